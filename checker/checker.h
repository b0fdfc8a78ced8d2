// The checker's run state and what its parts give each other: the screen
// lines, the archive loop with its nested archives and clean-up
// (archive_loop.cpp) and the report with its logs (report.cpp).  The main
// flow (dravnik.cpp) fills the state and calls them in turn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checker/helpers.h"
#include "dos/dos.h"

namespace checker {

// A flag is -1 when set and 0 when clear.
constexpr int16_t flag_set = -1;

// What happened last in the tree of the main archive under test: set at any
// nesting level, reported and cleared by the outermost loop.
enum class outcome : int16_t { nothing = 0, virus = -1, not_unpacked = -2, abnormal_scan = -3 };

// The exit levels a calling batch file tests.
enum class exit_level : int16_t { clean = 0, suspected_virus = 1, not_tested = 2 };
inline void set_exit_level(exit_level level) { set_exit_level(static_cast<int16_t>(level)); }

// The work directory's name under a work path.
constexpr std::string_view work_name = "\\QMR.$$$";

// Nested archives tested in the tree of one main archive, unless "/NEST:"
// says otherwise.
constexpr int32_t default_nested_limit = 1000;

// What a one-upload run ("/FILE:") tests: an archive of any kind by its
// contents, whatever its name, or a file that is none, scanned as it is.
enum class upload_kind : uint8_t { none, zip_archive, plain_file };

// PKUNZIP.EXE's exit code for a file that is no archive at all.
constexpr int16_t no_archive_level = 100;

// A file PKUNZIP.EXE is to unpack: named *.ZIP, or an archive of a kind it
// knows by its bytes (kinds.cpp).
bool holds_archive(const std::string& path);

// The outermost work directory of a run is its own while it runs: a lock
// file beside it, held with deny-all sharing, tells a live run's directory
// from one left behind by a run that died.
struct work_claim {
    bool owned = false;      // the run uses the directory (also where no lock could be made)
    uint16_t handle = 0;
    std::string lock_path;   // empty: no lock held
    std::string own_parent;  // a one-upload run's directory of its own, removed at the end
    std::string work_path;   // the work path in use: the one given, or that directory of its own
};

// What the command line settles: filled by the main flow's command-line
// steps, only read from then on.
struct run_options {
    char start_drive = 'C';
    std::string start_directory;  // "\" or "\BBS\UP"
    std::string log_path;
    std::string test_path;        // always ends in "\"
    std::string work_path;        // never ends in "\"
    std::string scan_program;
    std::string unzip_program;
    std::string command_line;     // upper-cased, leading blanks removed
    std::string typed_line;       // the same as typed, letter for letter
    size_t line_offset = 0;       // where both begin in the command tail

    // At most `nested_limit` nested archives in the tree of one main
    // archive; beyond it the tree is not unpacked further and not tested.
    int32_t nested_limit = default_nested_limit;

    // A one-upload run: the upload's name in `test_path` (8.3, as the
    // directory lists it), its name as the caller gave it, and where a
    // failed upload is moved ("/FAIL:", empty: it stays).
    upload_kind upload = upload_kind::none;
    std::string upload_given;     // the "/FILE:" value as the caller gave it (a host path from a BBS)
    bool upload_cut = false;      // a word without "/" followed it: the rest of a path cut at a blank
    std::string upload_name;
    std::string upload_given_name;
    std::string fail_path;
    std::string fail_given;       // the "/FAIL:" value as the caller gave it

    // "/DIZ:": where a one-upload run that passed writes the description
    // found in its upload's top directory.
    std::string diz_path;

    // An option is its keyword anywhere in the command line.
    bool has_option(std::string_view keyword) const { return command_line.find(keyword) != std::string::npos; }
};

// What the run has found and counted so far: shared by every nesting level
// of the archive loop, read by the report.
struct run_tallies {
    // Wider than DOS's 16 bits: an archive can hold more directories, and
    // so more findings, than 32,767, and a count that wrapped would pass it.
    int32_t infected_count = 0;   // scans that reported a virus
    int32_t untested_count = 0;   // archives that could not be tested
    int32_t zips_found = 0;       // archives found, all levels
    int16_t abort_requested = 0;  // flag: Ctrl-C between archives
    outcome main_outcome = outcome::nothing;
    std::string main_reason;      // why, in a few words, when known
    int16_t first_call = 0;       // flag: set only for the outermost archive loop
    std::vector<std::string> failed_logs;  // log files already said to be unwritable

    // The tree of the main archive under test, against the nested limit.
    std::string main_archive;     // the main archive under test
    int32_t tree_archives = 0;    // nested archives found in its tree so far
    bool tree_refused = false;    // the limit was passed in its tree
    bool main_counted = false;    // it counts in untested_count already

    std::string top_work_dir;     // the outermost work directory
    std::string reason_path;      // where a child says why it failed (empty: nowhere)

    // The upload's copy, whole, in the outermost work directory (its scan
    // covers what lies outside the members): no nested archive, no
    // description.  The archives the directory just scanned holds, for its
    // nested loop.
    std::string whole_copy;
    std::vector<std::string> nested_found;

    // The description found in the upload's top directory, for "/DIZ:".
    std::string description;
    bool has_description = false;
};

// One run: its options, its tallies and its work directory's claim, each
// handed to the steps that read or change it.
struct run_state {
    run_options options;
    run_tallies tally;
    work_claim claim;
};

// Screen lines: the text colour, a line ended by CR LF, and numbers as the
// messages write them (a leading blank for values of 0 and more).
inline void colour(uint8_t c) { dos::set_text_attribute(c); }
inline void say(std::string_view line) { dos::print(std::string(line) + "\r\n"); }
inline std::string number(long n) { return n >= 0 ? ' ' + std::to_string(n) : std::to_string(n); }

// Ends the run; the exit code is the last exit level set, else 0.  A
// one-upload run that did not end clean first moves its upload aside when
// "/FAIL:" asks for it.
[[noreturn]] void end_run(const run_options& options, run_tallies& tally);

// The archive loop over the *.ZIP files of `test_dir` (ending in "\"), with
// the work directory under `work`; it calls itself for nested archives.
// It reads the options, keeps the tallies, and claims the work directory
// at its outermost level only.
void test_zip_directory(const run_options& options, run_tallies& tally, work_claim& claim, const std::string& test_dir,
                        const std::string& work);
// Removes `path` with everything below it.
void delete_tree(const run_options& options, const std::string& path);

// The outermost work directory under `work`: `work_dir` is claimed for this
// run (a one-upload run gets one of its own; a /TEST: run waits while a live
// run holds it).  False when the run was stopped while it waited.
bool claim_work_directory(const run_options& options, run_tallies& tally, work_claim& claim, const std::string& work,
                          std::string& work_dir);
// The claim given up, after the work directory has been removed.
void release_work_directory(const run_options& options, work_claim& claim);

// A temporary file that a run writes in a directory others write in too
// (the "/FAIL:" directory): PREFIXn.$$$, guarded by the lock PREFIXn.LCK
// that the run holds while the file is its own, so that a file whose
// writer died (killed) can be told from one being written.
struct temporary_file {
    std::string path;
    std::string lock_path;
    uint16_t handle = 0;
};
// Takes PREFIXn.$$$ in `directory`: its lock held, whatever a dead writer
// left under that name removed.  0, or the DOS error (32: a live run holds
// it).
uint16_t take_temporary(const std::string& directory, std::string_view prefix, int n, temporary_file& file);
// The lock let go (the file itself is the caller's to have moved or removed).
void give_up_temporary(temporary_file& file);
// Every PREFIXn.$$$ in `directory` whose lock no live run holds removed.
void clear_dead_temporaries(const std::string& directory, std::string_view prefix);

// An archive as a log line names it.  A /TEST: run names it by its DOS
// path, as always.  A one-upload run names its upload as the caller gave it
// (the host path a BBS hands over), an archive found inside it by that and
// its place in the unpacked tree, and adds `reason`, when known, in brackets.
std::string logged_name(const run_options& options, const run_tallies& tally, const std::string& archive,
                        const std::string& reason);
// The upload's description (FILE_ID.DIZ, else DESC.SDI) in the top
// directory of what was unpacked, kept for the end of the run; and written,
// once the run passed, where "/DIZ:" says.
void take_description(const run_options& options, run_tallies& tally, const std::string& work_dir);
void write_description(const run_options& options, const run_tallies& tally);

// One dated line appended to a log file.
void append_log_line(run_tallies& tally, const std::string& path, std::string_view label, std::string_view subject);
// The summary after the archive loop; it sets the exit level.
void show_summary(const run_options& options, run_tallies& tally);

}  // namespace checker
