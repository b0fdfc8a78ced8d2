// PKUNZIP.EXE, the checker's unpacker, on Info-ZIP unzip.
//
//   PKUNZIP.EXE -d ARCHIVE TARGET
//
// Unpacks the whole archive into TARGET (made when missing), recreating the
// directories stored in it.  Exit code 0 only when every entry was unpacked.
// Nothing is ever asked: the input is closed and a password is always given,
// so an encrypted archive fails instead of prompting.
//
// An archive is refused whole, before anything is written (exit code 1), when
// an entry could land outside TARGET or hide another one: an absolute name
// (leading / or \, or a drive letter), a ".." component (/ and \ both count as
// separators), a symbolic link, an encrypted entry, or two entries of the same
// name (the second would replace the first unscanned).  Stripping such a name
// instead would hide a hostile archive from the operator.  The entries are
// judged as zipinfo lists them: Info-ZIP's own reading of the archive, the
// one unzip acts on.
//
// unzip itself makes some different names into one (it drops control
// characters, "./" and doubled slashes), so unless every file entry became a
// file of its own and nothing but files and directories came out, the
// archive is refused too, and what it left is removed.  An empty TARGET (the
// checker's work directories always are) takes the archive directly; one
// that holds entries already gets it in a fresh directory inside it first,
// moved in only where it meets none of them.  What comes out is made
// readable and writable for its owner, whatever modes the archive stores, so
// that it can be scanned and deleted, and writable for nobody else, so that
// nobody changes it between the unpacking and the scan.
//
// Stopped by a signal (SIGINT, SIGTERM, SIGHUP), it stops unzip, removes what
// it had unpacked so far and ends with exit code 1.
//
// The checker starts this once per archive, so it is a program rather than
// a script: it runs zipinfo and unzip and nothing else.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/child.h"

namespace fs = std::filesystem;
using adapter::print;

namespace {

constexpr int not_unpacked = 1;

// Where this run's entries lie until they are all accepted: a stage of its
// own inside the target, or the target itself, which was empty.
struct placement {
    fs::path into;
    bool staged = false;
};
std::optional<placement> unpacked;

// Gives the owner back whatever the archive's modes keep from it, in every
// directory below `dir` (links are never followed), so that all of it can
// be removed.
void open_up(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->symlink_status(ec).type() != fs::file_type::directory) continue;
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        open_up(it->path());
    }
}

// Removes what this run unpacked: the stage, or the target's entries.
void clear_unpacked() {
    if (!unpacked) return;
    std::error_code ec;
    fs::permissions(unpacked->into, fs::perms::owner_all, fs::perm_options::add, ec);
    open_up(unpacked->into);
    if (unpacked->staged) {
        fs::remove_all(unpacked->into, ec);
    } else {
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(unpacked->into, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        for (const auto& e : entries) fs::remove_all(e, ec);
    }
    unpacked.reset();
    adapter::hold_stop(false);
}

// Every way out but success removes what was unpacked; a stop that came
// meanwhile ends with its own line.
[[noreturn]] void finish(int code) {
    clear_unpacked();
    if (adapter::stop_signal()) adapter::end_stopped();
    std::_Exit(code);
}

[[noreturn]] void fail(const std::string& why, int code = not_unpacked) {
    if (!adapter::stop_signal()) print("PKUNZIP: " + why);
    finish(code);
}

struct arguments {
    std::string archive;
    std::string target;
};

arguments read_arguments(int argc, char** argv) {
    arguments a;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!arg.empty() && arg.front() == '-') continue;  // -d (recreate directories) is what unzip does anyway
        if (a.archive.empty()) a.archive = arg;
        else if (a.target.empty()) a.target = arg;
        else fail("too many arguments");
    }
    if (a.archive.empty() || a.target.empty()) fail("usage: PKUNZIP.EXE -d ARCHIVE TARGET");
    std::error_code ec;
    if (!fs::is_regular_file(a.archive, ec)) fail("archive not found: " + a.archive);
    return a;
}

}  // namespace

// ---------------------------------------------------------------------------
// The archive's directory

namespace {

// One entry of zipinfo's short listing.
struct entry {
    std::string name;  // as stored, control characters shown as ^X
    bool link;         // Unix mode of a symbolic link
    bool encrypted;    // text/binary mark in upper case
};

// "yy-Mmm-dd hh:mm " (zipinfo's date and time, always in this form) at `at`.
bool date_and_time_at(std::string_view line, size_t at) {
    constexpr std::string_view form = "00-Aaa-00 00:00 ";
    if (at == 0 || line[at - 1] != ' ' || line.size() - at < form.size()) return false;
    for (size_t i = 0; i < form.size(); ++i) {
        auto c = static_cast<unsigned char>(line[at + i]);
        bool fits = form[i] == '0' ? std::isdigit(c) : form[i] == 'A' || form[i] == 'a' ? std::isalpha(c)
                                                                                       : c == form[i];
        if (!fits) return false;
    }
    return true;
}

// "MODE  VER OS SIZE MARK METHOD DATE TIME NAME": the name is everything
// after the first date and time, which nothing before it can look like.  A
// long mode (from VMS) can take the version's place, so the words before
// are counted from the date back: method, mark, size.
std::optional<entry> entry_line(std::string_view line) {
    size_t at = 1;
    while (at < line.size() && !date_and_time_at(line, at)) ++at;
    if (at >= line.size()) return std::nullopt;
    std::vector<std::string_view> words;
    for (size_t w = 0; w < at;) {
        size_t end = std::min(line.find(' ', w), at);
        if (end > w) words.push_back(line.substr(w, end - w));
        w = end + 1;
    }
    if (words.size() < 5) return std::nullopt;
    std::string_view mode = words.front(), size = words[words.size() - 3], mark = words[words.size() - 2];
    if (size.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    constexpr size_t date_and_time = 16;
    return entry{std::string(line.substr(at + date_and_time)), mode.front() == 'l',
                 mark.front() == 'T' || mark.front() == 'B'};
}

// zipinfo -s: "Archive:  NAME", "Zip file size: N bytes, number of entries:
// M", one line per entry, a summary.  Nothing when the listing is of another
// form.
std::optional<std::vector<entry>> read_listing(const std::vector<std::string>& lines) {
    constexpr std::string_view count_prefix = "number of entries: ";
    if (lines.size() < 2 || lines[1].compare(0, 15, "Zip file size: ") != 0) return std::nullopt;
    size_t at = lines[1].find(count_prefix);
    if (at == std::string::npos) return std::nullopt;
    std::string count = lines[1].substr(at + count_prefix.size());
    if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // The count is the end record's, which may be short by multiples of
    // 65536: every line between the heading and the summary is an entry.
    size_t n = std::stoul(count);
    if (lines.size() < n + 3) return std::nullopt;
    std::vector<entry> entries;
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        auto e = entry_line(lines[i]);
        if (!e) return std::nullopt;
        entries.push_back(std::move(*e));
    }
    return entries;
}

bool is_absolute_name(const std::string& name) {
    if (name.empty()) return false;
    bool drive = name.size() > 1 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
    return name[0] == '/' || name[0] == '\\' || drive;
}

bool leaves_target(const std::string& name) {
    for (size_t at = 0; at <= name.size();) {
        size_t end = name.find_first_of("/\\", at);
        if (end == std::string::npos) end = name.size();
        if (name.compare(at, end - at, "..") == 0 && end - at == 2) return true;
        at = end + 1;
    }
    return false;
}

// Why the archive is refused, for the first entry that makes it so; empty
// when none does.
std::string refusal(const std::vector<entry>& entries) {
    std::set<std::string_view> seen;
    for (const auto& e : entries) {
        if (is_absolute_name(e.name)) return "absolute name: " + e.name;
        if (leaves_target(e.name)) return "name leaves the target: " + e.name;
        if (!seen.insert(e.name).second) return "two entries named " + e.name;
        if (e.link) return "symbolic link: " + e.name;
        if (e.encrypted) return "encrypted entry: " + e.name;
    }
    return "";
}

// The number of file entries (names ending in / are directories), once
// every entry passed.
size_t checked_files(const std::string& archive) {
    std::vector<std::string> lines;
    adapter::run_options how;
    how.quiet = true;
    int status = adapter::run({"zipinfo", "-s", archive}, how, [&](std::string_view l) { lines.emplace_back(l); });
    if (adapter::stop_signal()) finish(not_unpacked);
    if (status < 0) fail(std::string("cannot run zipinfo: ") + std::strerror(errno));
    if (status != 0) fail("cannot read the directory of " + archive, status);
    auto entries = read_listing(lines);
    if (!entries) fail("refused " + archive + ": unreadable listing");
    std::string why = refusal(*entries);
    if (!why.empty()) fail("refused " + archive + ": " + why);
    size_t files = 0;
    for (const auto& e : *entries)
        if (e.name.empty() || e.name.back() != '/') ++files;
    return files;
}

}  // namespace

// ---------------------------------------------------------------------------
// Unpacking

namespace {

// The target, made when missing, or a stage inside it when it holds
// entries already.
placement place(const std::string& archive, const fs::path& target) {
    std::error_code ec;
    // A link in the target's place (planted in an upload directory under the
    // work directory's name) would put the archive wherever it points.
    if (fs::is_symlink(target, ec)) fail("refused " + archive + ": " + target.string() + " is a symbolic link");
    adapter::hold_stop(true);
    fs::create_directories(target, ec);
    if (ec || !fs::is_directory(target, ec)) fail("cannot make the directory " + target.string());
    if (fs::is_empty(target, ec) && !ec) return {target, false};
    std::string stage = (target / ".unpack.XXXXXX").string();
    if (!::mkdtemp(stage.data())) fail("cannot make a directory in " + target.string());
    return {stage, true};
}

// What came out, with the modes made those of a work copy on the way (a
// directory before it is entered): the owner may do everything the scan
// and the clean-up need, and nobody else may change it meanwhile.
struct outcome {
    size_t files = 0;
    bool other = false;       // a link, a device, a pipe: nothing unzip should make
    bool unreadable = false;  // the walk itself failed
};
void look_at(const fs::path& dir, outcome& o) {
    constexpr fs::perms others_write = fs::perms::group_write | fs::perms::others_write;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end && !o.other; it.increment(ec)) {
        fs::file_status st = it->symlink_status(ec);
        if (ec) break;
        const bool is_dir = st.type() == fs::file_type::directory;
        if (!is_dir && st.type() != fs::file_type::regular) {
            o.other = true;
            break;
        }
        fs::perms need = is_dir ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
        fs::perms wanted = (st.permissions() | need) & ~others_write;
        if (wanted != st.permissions()) fs::permissions(it->path(), wanted, fs::perm_options::replace, ec);
        if (ec) break;
        if (is_dir) look_at(it->path(), o);
        else ++o.files;
    }
    if (ec) o.unreadable = true;
}

// Moves the stage's entries into the target, none over one already there.
void move_in(const std::string& archive, const fs::path& stage, const fs::path& target) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(stage, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) fail("cannot look at what was unpacked into " + stage.string());
    // A refusal moves nothing: every name is looked for first (the rename
    // below still refuses one that another program makes meanwhile).
    const auto taken = [&](const fs::path& e) {
        std::error_code gone;
        return fs::symlink_status(target / e.filename(), gone).type() != fs::file_type::not_found;
    };
    if (std::any_of(entries.begin(), entries.end(), taken))
        fail("refused " + archive + ": entries meet files already in " + target.string());
    bool met = false;
    for (const auto& e : entries) {
        if (::renameat2(AT_FDCWD, e.c_str(), AT_FDCWD, (target / e.filename()).c_str(), RENAME_NOREPLACE) == 0)
            continue;
        if (errno != EEXIST)
            fail("cannot move " + e.string() + " into " + target.string() + ": " + std::strerror(errno));
        met = true;
    }
    if (met) fail("refused " + archive + ": entries meet files already in " + target.string());
    fs::remove(stage, ec);
}

// unzip in the directory it unpacks into, its output the checker's.
void unzip_into(const std::string& archive, const fs::path& into) {
    adapter::run_options how;
    how.directory = into.c_str();
    how.output = false;
    int status = adapter::run({"unzip", "-o", "-P", "dravnik-no-password", archive}, how);
    if (adapter::stop_signal()) finish(not_unpacked);
    if (status < 0) fail(std::string("cannot run unzip: ") + std::strerror(errno));
    if (status != 0)
        fail("unzip failed on " + archive + " (exit code " + std::to_string(status) + ")", status);
}

// Every file entry a file of its own, and nothing else unpacked.
void check_unpacked(const std::string& archive, const fs::path& into, size_t files) {
    outcome o;
    look_at(into, o);
    if (o.unreadable) fail("refused " + archive + ": cannot look at what was unpacked into " + into.string());
    // A link could only come from an entry the listing did not show as one.
    if (o.other) fail("refused " + archive + ": an entry was unpacked as a link or a special file");
    if (o.files != files)
        fail("refused " + archive + ": " + std::to_string(files) + " entries unpacked as " +
             std::to_string(o.files) + " files");
}

}  // namespace

int main(int argc, char** argv) {
    adapter::catch_stop_signals("PKUNZIP: stopped by ", not_unpacked);
    ::setenv("LC_ALL", "C", 1);  // zipinfo's listing as this reads it
    const arguments a = read_arguments(argc, argv);
    const size_t files = checked_files(a.archive);
    std::error_code ec;
    const std::string archive = fs::absolute(a.archive, ec).string();  // unzip runs in the target
    unpacked = place(archive, a.target);
    unzip_into(archive, unpacked->into);
    check_unpacked(archive, unpacked->into, files);
    if (unpacked->staged) move_in(archive, unpacked->into, a.target);
    if (adapter::stop_signal()) finish(not_unpacked);
    std::_Exit(0);  // a stop from here on comes too late to undo anything
}
