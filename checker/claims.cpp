// What runs of the checker started at the same time keep apart: each run's
// outermost work directory.  A lock file beside the directory, held open
// with deny-all sharing for as long as the run uses the directory, says that
// a live run owns it; the layer lets go of it when its process ends, so a
// directory left behind by a run that died is held by nobody and is cleared
// and used again.
//
// A /TEST: run's work directory is QMR.$$$ under its work path, with the
// lock QMR.LCK: a second run over the same work path waits until the first
// has given it up.  A one-upload run (/FILE:) takes a directory of its own,
// QMRn.$$$ under its work path with the lock QMRn.LCK for the first n that
// no live run holds, and makes its work directory QMR.$$$ inside it.  Every
// run clears the QMRn.$$$ beside its own that runs which died left.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "checker/checker.h"
#include "checker/helpers.h"
#include "dos/dos.h"

namespace checker {

namespace {

constexpr int own_directories = 9999;  // QMR1 to QMR9999
constexpr int16_t wait_ticks = 18;     // between two looks at a busy lock
// How a lock is held: no other run opens it while this one lives.
constexpr uint8_t held = dos::open_mode::read_write | dos::open_mode::deny_all;

// Opens `path` so that no other run can open it while this one lives,
// making it when it is missing: 0, or the DOS error (32: a live run holds
// it).  Of two runs that make it at the same moment one makes it, both go
// on to open it, and the sharing modes let one of them in.  Runs that clear
// the locks of dead runs delete the name again and again while others make
// it: a file this run made is always opened (never left made and unheld),
// and a name that keeps changing under it counts as held (32), so that no
// run takes the directory without its lock.
uint16_t hold_file(const std::string& path, uint16_t& handle) {
    constexpr int tries = 1000;
    for (int i = 0; i < tries; ++i) {
        const uint16_t error = dos::code(dos::open(path, held, handle));
        if (error != dos::error::file_not_found) return error;
        if (i + 1 == tries) break;
        uint16_t made = 0;
        // An empty file, opened again at once: that open answers for it.
        const dos::error refused = dos::create_new(path, 0, made);
        if (refused == dos::error::none) (void)dos::close(made);
        else if (refused != dos::error::file_exists) return dos::code(refused);
    }
    return dos::code(dos::error::sharing_violation);
}

// A held file is deleted while it is still held, so that its name never
// removes another run's file; where the layer refuses to delete an open
// file, it is deleted after the close, unless another run holds it by then.
// A delete refused only by another run's open that is being refused in
// turn (it takes its sharing for a moment) is tried again: the name stays
// only while a live run holds it.
void let_go(const std::string& path, uint16_t handle) {
    constexpr int tries = 100;
    dos::error refused = dos::remove(path);
    (void)dos::close(handle);  // a file being deleted: its data no longer matters
    for (int i = 0; i < tries && refused == dos::error::sharing_violation; ++i) {
        refused = dos::remove(path);
        uint16_t again = 0;
        if (refused != dos::error::sharing_violation || dos::open(path, held, again) != dos::error::none) return;
        (void)dos::close(again);  // nobody holds it: deleted on the next turn
    }
}

void take(work_claim& claim, const std::string& lock_path, uint16_t handle) {
    claim.handle = handle;
    claim.lock_path = lock_path;
}

// QMR.$$$ under the work path: taken at once when no live run holds it, else
// waited for, one look a second, until a break or a Ctrl-C ends the wait.
bool claim_shared(run_tallies& tally, work_claim& claim, const std::string& work, const std::string& work_dir) {
    const std::string lock_path = work + "\\QMR.LCK";
    bool said = false;
    for (;;) {
        uint16_t handle = 0;
        uint16_t error = hold_file(lock_path, handle);
        if (error == 0) take(claim, lock_path, handle);
        // A lock that cannot be made at all guards nothing: the work
        // directory cannot be made there either, and the unpacking fails.
        if (error != dos::error::sharing_violation) return claim.owned = true;
        if (!said) {
            say("Work directory " + work_dir + " is in use by another run, waiting... (CTRL-C Aborts)");
            said = true;
        }
        pause_ticks(wait_ticks);
        if (break_requested() || peek_key() == 3) {
            clear_keyboard();
            tally.abort_requested = flag_set;
            return false;
        }
    }
}

// A directory of the run's own under the work path, never shared: the
// first QMRn.$$$ whose lock no live run holds, cleared of whatever a run
// that died left in it.
void claim_own(const run_options& options, work_claim& claim, const std::string& work) {
    for (int n = 1; n <= own_directories; ++n) {
        const std::string base = work + "\\QMR" + std::to_string(n);
        uint16_t handle = 0;
        uint16_t error = hold_file(base + ".LCK", handle);
        if (error == dos::error::sharing_violation) continue;
        if (error == 0) take(claim, base + ".LCK", handle);
        claim.own_parent = base + ".$$$";
        delete_tree(options, claim.own_parent);
        make_directory(claim.own_parent);
        claim.work_path = claim.own_parent;
        return;
    }
}

// The n of a name PREFIXn.EXT (QMRn.$$$, UPLDn.LCK) as the directory lists
// it, 0 for any other name.
int own_number(const std::string& name, std::string_view prefix, std::string_view extension) {
    const size_t fixed = prefix.size() + extension.size();
    const size_t digits = name.size() - std::min(name.size(), fixed);
    const size_t at = prefix.size();
    if (digits == 0 || digits > 4 || name.compare(0, at, prefix) != 0 || name.substr(at + digits) != extension ||
        name[at] == '0' || name.find_first_not_of("0123456789", at) != at + digits)
        return 0;
    return std::stoi(name.substr(at, digits));
}

// The numbers of every PREFIXn.EXT and PREFIXn.LCK in `directory`, of
// directories or of files.
std::set<int> numbers_in(const std::string& directory, std::string_view prefix, std::string_view extension,
                         bool directories) {
    std::set<int> numbers;
    const std::string base = directory + "\\" + std::string(prefix) + "*";
    const std::string pattern = base + std::string(extension);
    for (const std::string& name : directories ? directory_names(pattern) : file_names(pattern))
        numbers.insert(own_number(name, prefix, extension));
    for (const std::string& name : file_names(base + ".LCK")) numbers.insert(own_number(name, prefix, ".LCK"));
    numbers.erase(0);
    return numbers;
}

// Every QMRn.$$$ under the work path, or lock without one, that no live run
// holds: left by a run that died (killed), it is cleared with whatever it
// holds, so that none stays for ever beyond the numbers runs take.
void clear_dead_runs(const run_options& options, const work_claim& claim, const std::string& work) {
    for (int n : numbers_in(work, "QMR", ".$$$", true)) {
        const std::string base = work + "\\QMR" + std::to_string(n);
        uint16_t handle = 0;
        if (base + ".$$$" == claim.own_parent || hold_file(base + ".LCK", handle) != 0) continue;
        delete_tree(options, base + ".$$$");
        let_go(base + ".LCK", handle);
    }
}

}  // namespace

bool claim_work_directory(const run_options& options, run_tallies& tally, work_claim& claim, const std::string& work,
                          std::string& work_dir) {
    claim.work_path = work;  // a one-upload run then has a directory of its own under it
    if (options.upload == upload_kind::none && !claim_shared(tally, claim, work, work_dir)) return false;
    if (options.upload != upload_kind::none) {
        claim_own(options, claim, work);
        work_dir = claim.work_path + std::string(work_name);
        claim.owned = true;
    }
    clear_dead_runs(options, claim, work);
    return true;
}

uint16_t take_temporary(const std::string& directory, std::string_view prefix, int n, temporary_file& file) {
    const std::string base = directory + (directory.back() == '\\' ? "" : "\\") + std::string(prefix) + std::to_string(n);
    uint16_t handle = 0;
    if (const uint16_t error = hold_file(base + ".LCK", handle)) return error;
    file = temporary_file{base + ".$$$", base + ".LCK", handle};
    // Under this lock the name is this run's: a file there is a dead writer's.
    set_attributes(file.path, 0);
    delete_file(file.path);
    return 0;
}

void give_up_temporary(temporary_file& file) {
    if (!file.lock_path.empty()) let_go(file.lock_path, file.handle);
    file = temporary_file{};
}

void clear_dead_temporaries(const std::string& directory, std::string_view prefix) {
    for (int n : numbers_in(directory, prefix, ".$$$", false)) {
        temporary_file dead;
        if (take_temporary(directory, prefix, n, dead) == 0) give_up_temporary(dead);
    }
}

void release_work_directory(const run_options& options, work_claim& claim) {
    if (!claim.own_parent.empty()) delete_tree(options, claim.own_parent);
    if (!claim.lock_path.empty()) let_go(claim.lock_path, claim.handle);
    claim = work_claim{};
}

}  // namespace checker
