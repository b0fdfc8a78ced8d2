// SCAN.EXE, the checker's virus scanner, on ClamAV.
//
//   SCAN.EXE DIRECTORY [/a] [/NOMEM]
//
// Exit code 0: no virus found; 1: a virus found; 2: the scan could not be
// completed (no signature database, an unreadable file, a missing directory,
// content ClamAV could not open or did not look at whole, a daemon that does
// not answer or is not set up to say so, a full temporary directory, a
// signal).  A virus is the stronger finding: a scan that finds one and also
// could not look at something else ends with 1.
//
// The checker runs the scanner over its work directory and then over each
// first-level subdirectory of it, so a work directory (named QMR.$$$) is
// scanned for its own files alone and any other directory with everything
// below it: every unpacked file is scanned, none twice.  A subdirectory
// named QMR.$$$ that came out of the archive is scanned whole with the work
// directory holding it, since the checker makes its own nested work
// directory under that name and would clear it before its turn.  A work
// directory without files of its own (only subdirectories) is answered at
// once, without asking ClamAV.
//
// Which ClamAV scans:
// - DRAVNIK_CLAMD_CONF names the clamd.conf of the daemon to use: its
//   LocalSocket (a daemon on this machine, files passed by descriptor) or
//   else its TCPSocket and TCPAddr (a daemon on another machine, files sent
//   over the connection).  That daemon or none: one that does not answer is
//   a scan not completed.
// - DRAVNIK_CLAMAV_DB names signature databases (a file or a directory,
//   several joined by ":") for clamscan instead of ClamAV's default; a daemon
//   keeps its own databases, so with the variable set clamscan is always used
//   (and DRAVNIK_CLAMD_CONF must not be set as well).
// - Neither set: the daemon of the system's clamd.conf when it answers,
//   clamscan otherwise.
// A daemon applies its own limits and passes what lies beyond them as clean
// unless its configuration says otherwise, so it is used only when its
// clamd.conf, read as clamd reads it (clamd_conf.h), sets it up to report
// whatever it does not look at, and when the running daemon shows that it
// does (daemon_proof.h: its file may have been changed since it started);
// else the scan is refused as not completed, naming the settings to add.
// DRAVNIK_CLAMD_TIMEOUT (seconds, default 300) bounds each file's exchange
// with a daemon: past it the scan is not completed.
//
// Only the files listed are scanned: each is opened (or, for clamscan,
// checked after its run) as the very file the listing saw, never through a
// link, and clamscan gets the names through its file list alone.
//
// When DRAVNIK_REASON names a file, a scan that does not end clean writes
// there one line saying why: "virus: " and the names ClamAV gave, "timeout",
// "daemon refused: ...", or "scan not completed: ...".
//
// ClamAV reports the limits it hits and content it cannot open as findings
// named Heuristics.Limits.Exceeded.* and Heuristics.Encrypted.*: those are a
// scan not completed, with the file and the reason; every other finding is a
// virus.
//
// The checker starts this twice per archive, so it is a program of its own
// rather than a script around clamdscan and clamconf: it talks to the daemon
// itself (clamd_client.h) and runs nothing on that path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/child.h"
#include "tools/scan/clamd_client.h"
#include "tools/scan/clamd_conf.h"
#include "tools/scan/daemon_proof.h"

namespace fs = std::filesystem;
using adapter::print;

namespace {

enum class exit_code : int { clean = 0, virus = 1, not_completed = 2 };

// The configuration clamdscan and clamd read when none is named (Debian's
// and ClamAV's own packages put it there).
constexpr const char* system_conf = "/etc/clamav/clamd.conf";

// clamscan's limits: the largest file ClamAV can scan (2 GB), room for such a
// file inside an archive, and counts, depths and times far beyond any honest
// upload.  Whatever lies beyond them is reported, never passed.
constexpr const char* clamscan_limits[] = {"--max-filesize=2047M", "--max-files=100000", "--max-recursion=64",
                                           "--max-scansize=4095M", "--max-scantime=600000"};

// This run's scratch directory (clamscan's file list and temporary files,
// or clamconf's view of a configuration), removed on every way out.
std::string scratch;

void remove_scratch() {
    if (scratch.empty()) return;
    std::error_code ec;
    fs::remove_all(scratch, ec);
    scratch.clear();
    adapter::hold_stop(false);
}

// Why the scan did not end clean, for the file DRAVNIK_REASON names.
std::string reason = "scan not completed";

// Writes the reason, one line of printable characters, when it is asked for.
void write_reason() {
    const char* path = std::getenv("DRAVNIK_REASON");
    if (!path || !*path) return;
    std::string line = reason.substr(0, 400);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    line.push_back('\n');
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // A reason that cannot be written leaves the exit code to say it all.
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

// Every way out: a stop that came meanwhile ends the scan as not completed.
[[noreturn]] void finish(exit_code code) {
    remove_scratch();
    if (adapter::stop_signal()) {
        reason = "scan not completed: stopped";
        write_reason();
        adapter::end_stopped();
    }
    if (code != exit_code::clean) write_reason();
    std::_Exit(static_cast<int>(code));
}

// Ends the scan as not completed: `why` on the screen, `short_reason` (a
// few words) for DRAVNIK_REASON.
[[noreturn]] void not_completed(const std::string& why, const std::string& short_reason = "") {
    if (!adapter::stop_signal()) print("SCAN: scan not completed: " + why);
    reason = short_reason.empty() ? "scan not completed" : short_reason;
    finish(exit_code::not_completed);
}

void check_stop() {
    if (adapter::stop_signal()) finish(exit_code::not_completed);
}

// Makes the scratch directory in the temporary directory.
void make_scratch() {
    const char* t = std::getenv("TMPDIR");
    std::string tmp = t && *t ? t : "/tmp";
    adapter::hold_stop(true);
    std::string name = tmp + "/dravnik-scan.XXXXXX";
    if (!::mkdtemp(name.data())) {
        adapter::hold_stop(false);
        not_completed("cannot make a directory in " + tmp, "scan not completed: temporary directory full");
    }
    scratch = name;
    check_stop();
}

// The directory to scan, from the command line.
std::string directory_argument(int argc, char** argv) {
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string upper = arg;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == "/A" || upper == "/NOMEM") continue;  // options of the DOS scanner
        if (!dir.empty()) not_completed("too many arguments", "scan not completed: bad arguments");
        dir = arg;
    }
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec))
        not_completed("no directory to scan: " + dir, "scan not completed: no directory to scan");
    // What a link points to is no unpacked archive, and its files are not listed.
    if (fs::is_symlink(dir, ec)) not_completed(dir + " is a symbolic link", "scan not completed: directory is a link");
    return dir;
}

bool is_work_directory(std::string name) {
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    name = name.substr(name.find_last_of('/') + 1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name == "QMR.$$$";
}

// A file to scan, and the file it is: whatever is opened or scanned under
// its name must still be that one.  Its device and inode say which file it
// is; its change time tells a new file from one removed before it that had
// the same inode number.
struct listed_file {
    std::string path;
    dev_t device;
    ino_t inode;
    timespec changed;
};

bool same_file(const listed_file& f, const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_dev == f.device && st.st_ino == f.inode &&
           st.st_ctim.tv_sec == f.changed.tv_sec && st.st_ctim.tv_nsec == f.changed.tv_nsec;
}

// Whether `path` names a regular file, not through a link; it is then
// added with its identity.
bool add_regular(const std::string& path, std::vector<listed_file>& files) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) files.push_back({path, st.st_dev, st.st_ino, st.st_ctim});
    return true;
}

// The regular files below `dir` (links are not followed), at any depth:
// ClamAV's own walk of a directory stops 15 levels down without a word.
bool add_tree(const fs::path& dir, std::vector<listed_file>& files) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::file_type type = it->symlink_status(ec).type();
        if (ec) return false;  // an entry it cannot look at; the next step would forget it
        if (type == fs::file_type::regular && !add_regular(it->path().string(), files)) return false;
    }
    return !ec;
}

// The files the scan is about: a work directory's own and those of any
// QMR.$$$ inside it, else the whole tree.
std::vector<listed_file> list_files(const std::string& dir) {
    std::vector<listed_file> files;
    bool listed = true;
    if (!is_work_directory(dir)) {
        listed = add_tree(dir, files);
    } else {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        for (; listed && !ec && it != end; it.increment(ec)) {
            fs::file_type type = it->symlink_status(ec).type();
            if (ec) break;
            if (type == fs::file_type::regular)
                listed = add_regular(it->path().string(), files);
            else if (type == fs::file_type::directory && is_work_directory(it->path().filename().string()))
                listed = add_tree(it->path(), files);
        }
        listed = listed && !ec;
    }
    if (!listed) not_completed("cannot list the files of " + dir, "scan not completed: unreadable directory");
    return files;
}

// What the scan found, file by file.
struct tally {
    bool virus = false;
    bool unseen = false;               // something ClamAV did not look at (whole)
    int errors = 0;                    // files ClamAV could not scan
    int status = 0;                    // clamscan's exit code
    std::vector<std::string> viruses;  // the names found, each once
    std::string unseen_why;            // the first thing not looked at, in a few words
};

// A finding for `file`: a virus, or a line that says what was not looked at.
void judge_finding(tally& t, const std::string& file, const std::string& name) {
    constexpr std::string_view limits = "Heuristics.Limits.Exceeded.", encrypted = "Heuristics.Encrypted.";
    if (name.compare(0, limits.size(), limits) == 0) {
        std::string limit = name.substr(limits.size());
        limit = limit.substr(0, limit.find('('));  // a daemon's extended detection information
        print("SCAN: not scanned whole: " + file + ": beyond the scanner's " + limit + " limit (" + name + ")");
        if (!t.unseen) t.unseen_why = "beyond the scanner's " + limit + " limit";
        t.unseen = true;
    } else if (name.compare(0, encrypted.size(), encrypted) == 0) {
        print("SCAN: not scanned: " + file + ": encrypted, unreadable to the scanner (" + name + ")");
        if (!t.unseen) t.unseen_why = "encrypted";
        t.unseen = true;
    } else {
        t.virus = true;
        if (std::find(t.viruses.begin(), t.viruses.end(), name) == t.viruses.end()) t.viruses.push_back(name);
    }
}

// The names, one after another, between commas.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Choosing the daemon

namespace {

// A daemon to scan with, how messages name its configuration, the
// recursion limit that configuration gives, and how long one file's
// exchange with it may take.
struct daemon_choice {
    clamd_client::address address;
    std::string where;
    int max_recursion = 0;
    int timeout = 0;  // seconds
};

std::optional<std::string> read_text(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    if (n < 0) return std::nullopt;
    return text;
}

// Writes `text` to a new file `path`; false when not all of it got there.
bool write_text(const std::string& path, std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return ::close(fd) == 0 && text.empty();
}

// clamconf's reading of `conf`, through a directory of this run that holds
// it under the name clamconf looks for; its error lines go to standard
// error, naming `conf`.
std::optional<clamd_conf::options> read_with_clamconf(const std::string& conf) {
    make_scratch();
    const std::string dir = scratch + "/conf", link = dir + "/clamd.conf";
    std::error_code ec;
    fs::create_directory(dir, ec);
    if (!ec) fs::create_symlink(conf, link, ec);
    if (ec) not_completed("cannot make a directory in " + scratch, "scan not completed: temporary directory full");
    std::string report;
    adapter::run_options how;
    how.errors = true;
    int status = adapter::run({"clamconf", "--config-dir=" + dir}, how,
                              [&](std::string_view line) { report.append(line).push_back('\n'); });
    int failure = errno;
    check_stop();
    remove_scratch();
    if (status == -1 && failure == ENOENT)
        not_completed("cannot check the configuration of the ClamAV daemon: clamconf is not installed",
                      "scan not completed: clamconf not installed");
    std::string errors;
    auto values = clamd_conf::read_report(report, errors);
    for (size_t at; (at = errors.find(link)) != std::string::npos;) errors.replace(at, link.size(), conf);
    if (!errors.empty()) adapter::print_error(errors.substr(0, errors.size() - 1));
    return values;
}

// The daemon `conf` names, read in plain form or else by clamconf; nothing
// when the configuration cannot be read.
std::optional<clamd_conf::daemon> read_daemon(const std::string& conf) {
    auto text = read_text(conf);
    if (!text) return std::nullopt;
    auto values = clamd_conf::read_plain(*text);
    if (!values) values = read_with_clamconf(conf);
    if (!values) return std::nullopt;
    return clamd_conf::judge(*values);
}

// How long one file's exchange with a daemon may take, in seconds:
// DRAVNIK_CLAMD_TIMEOUT, or 5 minutes (a large upload on a busy daemon).
int timeout_setting() {
    constexpr int fallback = 300, longest = 86400;
    const char* t = std::getenv("DRAVNIK_CLAMD_TIMEOUT");
    if (!t || !*t) return fallback;
    std::string_view v = t;
    if (v.size() > 5 || v.find_first_not_of("0123456789") != std::string_view::npos || std::atoi(t) < 1 ||
        std::atoi(t) > longest)
        not_completed("DRAVNIK_CLAMD_TIMEOUT is to be a number of seconds from 1 to 86400, not " + std::string(v),
                      "scan not completed: bad DRAVNIK_CLAMD_TIMEOUT");
    return std::atoi(t);
}

clamd_client::deadline after(int seconds) { return std::chrono::steady_clock::now() + std::chrono::seconds(seconds); }

// Refuses a daemon whose configuration would pass anything unscanned.
daemon_choice trusted(const clamd_conf::daemon& d, const std::string& where) {
    if (d.local_socket.empty() && d.tcp_port.empty())
        not_completed(where + " names no ClamAV daemon (neither LocalSocket nor TCPSocket)",
                      "daemon refused: no LocalSocket or TCPSocket");
    if (!d.lacks.empty()) {
        const std::string lacks = joined(d.lacks);
        not_completed("the ClamAV daemon of " + where +
                          " would pass what it does not look at as clean; it is used once its configuration has " +
                          lacks,
                      "daemon refused: needs " + lacks);
    }
    return {{d.local_socket, d.tcp_port, d.tcp_addresses}, where, d.max_recursion, timeout_setting()};
}

[[noreturn]] void gave_no_answer(const daemon_choice& daemon, const std::string& what) {
    check_stop();
    not_completed("the ClamAV daemon of " + daemon.where + " gave no answer within " +
                      std::to_string(daemon.timeout) + " seconds (DRAVNIK_CLAMD_TIMEOUT): " + what,
                  "timeout");
}

// Tests what the running daemon does, once per start of a daemon on a
// local socket (daemon_proof.h); refuses one that would pass unscanned
// content as clean.
void prove(const daemon_choice& daemon, const std::string& instance) {
    const std::string& socket = daemon.address.local_socket;
    if (!socket.empty() && daemon_proof::remembered(socket, instance)) return;
    using kind = daemon_proof::outcome::kind;
    daemon_proof::outcome o = daemon_proof::prove(daemon.address, daemon.max_recursion, after(daemon.timeout));
    check_stop();
    if (o.what == kind::timeout || o.what == kind::interrupted)
        gave_no_answer(daemon, o.text + ", testing what it reports");
    if (o.what == kind::refused) {
        const std::string passes = o.text == "AlertEncrypted yes"
                                       ? "an encrypted archive"
                                       : "an archive nested " + std::to_string(o.depth) + " deep";
        not_completed("the running ClamAV daemon of " + daemon.where + " passes " + passes +
                          " as clean, whatever its clamd.conf says now: add " + o.text +
                          " to the clamd.conf it was started with and restart the daemon",
                      "daemon refused: needs " + o.text + " and a restart");
    }
    if (o.what != kind::proven)
        not_completed("the ClamAV daemon of " + daemon.where + " could not be tested: " + o.text,
                      "scan not completed: daemon test failed");
    // Remembered only when the daemon that passed is still the one seen.
    std::string now;
    if (!instance.empty() &&
        clamd_client::ping(daemon.address, after(daemon.timeout), &now).what == clamd_client::answer::kind::clean &&
        now == instance)
        daemon_proof::remember(socket, instance);
}

bool readable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// The daemon to scan with, its configuration checked; nothing: clamscan.
std::optional<daemon_choice> choose_daemon() {
    const char* c = std::getenv("DRAVNIK_CLAMD_CONF");
    const char* b = std::getenv("DRAVNIK_CLAMAV_DB");
    std::string conf = c ? c : "", db = b ? b : "";
    if (!conf.empty()) {
        if (!db.empty())
            not_completed("DRAVNIK_CLAMD_CONF and DRAVNIK_CLAMAV_DB are both set (a daemon keeps its own databases)",
                          "scan not completed: DRAVNIK_CLAMD_CONF and DRAVNIK_CLAMAV_DB both set");
        std::error_code ec;
        if (conf.front() != '/') conf = fs::current_path(ec).string() + "/" + conf;
        if (!readable_file(conf))
            not_completed("cannot read DRAVNIK_CLAMD_CONF " + conf, "scan not completed: cannot read clamd.conf");
        auto d = read_daemon(conf);
        if (!d)
            not_completed("cannot read the configuration of the ClamAV daemon: " + conf,
                          "scan not completed: cannot read clamd.conf");
        return trusted(*d, conf);
    }
    if (!db.empty() || !readable_file(system_conf)) return std::nullopt;
    auto d = read_daemon(system_conf);
    if (!d || (d->local_socket.empty() && d->tcp_port.empty()) ||
        clamd_client::ping({d->local_socket, d->tcp_port, d->tcp_addresses}, after(5)).what !=
            clamd_client::answer::kind::clean) {
        check_stop();
        return std::nullopt;
    }
    return trusted(*d, "the system's clamd.conf");
}

}  // namespace

// ---------------------------------------------------------------------------
// Scanning

namespace {

// The file `f` opened for reading, when it is still the file listed; -1
// with a line about it otherwise.
int open_listed(const listed_file& f) {
    int fd = ::open(f.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && same_file(f, st)) return fd;
    print(f.path + ": " + (fd < 0 ? std::strerror(errno) : "not the file listed any more") + " ERROR");
    if (fd >= 0) ::close(fd);
    return -1;
}

// Each file handed to the daemon by itself; lines as clamdscan prints them,
// for the files with a finding or an error.  The running daemon is tested
// once the first file's connection has shown which process it is (no
// connection of its own for that), before any answer counts.
tally scan_with_daemon(const std::vector<listed_file>& files, const daemon_choice& daemon) {
    using kind = clamd_client::answer::kind;
    tally t;
    bool proven = false;
    for (const auto& f : files) {
        int fd = open_listed(f);
        if (fd < 0) {
            ++t.errors;
            continue;
        }
        std::string instance;
        clamd_client::answer a = clamd_client::scan(daemon.address, fd, after(daemon.timeout), &instance);
        ::close(fd);
        check_stop();
        if (a.what == kind::timeout || a.what == kind::interrupted) gave_no_answer(daemon, a.text + " for " + f.path);
        if (a.what == kind::no_answer)
            not_completed("the ClamAV daemon of " + daemon.where + " does not answer",
                          "scan not completed: the daemon does not answer");
        if (!proven) prove(daemon, instance);
        proven = true;
        if (a.what == kind::found) {
            print(f.path + ": " + a.text + " FOUND");
            judge_finding(t, f.path, a.text);
        } else if (a.what != kind::clean) {
            const std::string_view e = " ERROR";
            bool marked = a.text.size() >= e.size() && a.text.compare(a.text.size() - e.size(), e.size(), e) == 0;
            print(f.path + ": " + a.text + (marked ? "" : " ERROR"));
            ++t.errors;
        }
    }
    return t;
}

// Whether every listed file is still the one listed: clamscan opens them
// by name, and what it scanned is judged only when that held.
bool still_listed(const std::vector<listed_file>& files) {
    for (const auto& f : files) {
        struct stat st {};
        if (::lstat(f.path.c_str(), &st) != 0 || !same_file(f, st)) return false;
    }
    return true;
}

// clamscan over the listed files, with its alerts on and its limits raised,
// its temporary files in this run's scratch directory.  The names reach it
// through its file list alone, never as arguments, and it follows no link.
tally scan_with_clamscan(const std::string& dir, const std::vector<listed_file>& files) {
    make_scratch();
    const std::string list = scratch + "/list", tmp = scratch + "/tmp";
    std::string names;
    for (const auto& f : files) {
        // clamscan's list is one name a line, a carriage return at a line's
        // end dropped: such a name would be another file, or none.
        if (f.path.find_first_of("\r\n") != std::string::npos)
            not_completed(f.path + ": a name clamscan cannot be given",
                          "scan not completed: a name clamscan cannot take");
        names.append(f.path).push_back('\n');
    }
    if (!write_text(list, names))
        not_completed("cannot list the files of " + dir + " into " + scratch,
                      "scan not completed: temporary directory full");
    if (::mkdir(tmp.c_str(), 0700) != 0)
        not_completed("cannot make a directory in " + scratch, "scan not completed: temporary directory full");
    std::vector<std::string> argv = {"clamscan", "--infected", "--no-summary"};
    argv.insert(argv.end(), std::begin(clamscan_limits), std::end(clamscan_limits));
    argv.insert(argv.end(), {"--alert-exceeds-max=yes", "--alert-encrypted=yes", "--follow-dir-symlinks=0",
                             "--follow-file-symlinks=0", "--tempdir=" + tmp, "--file-list=" + list});
    const char* b = std::getenv("DRAVNIK_CLAMAV_DB");
    for (std::string_view rest = b ? b : ""; !rest.empty();) {
        std::string_view one = rest.substr(0, rest.find(':'));
        rest.remove_prefix(std::min(rest.size(), one.size() + 1));
        if (!one.empty()) argv.push_back("--database=" + std::string(one));
    }
    tally t;
    t.status = adapter::run(argv, {}, [&](std::string_view line) {
        print(line);
        // "FILE: NAME FOUND"
        constexpr std::string_view found = " FOUND";
        if (line.size() <= found.size() || line.substr(line.size() - found.size()) != found) return;
        std::string_view head = line.substr(0, line.size() - found.size());
        size_t blank = head.rfind(' ');
        if (blank == std::string_view::npos || blank == 0 || head[blank - 1] != ':') return;
        judge_finding(t, std::string(head.substr(0, blank - 1)), std::string(head.substr(blank + 1)));
    });
    int failure = errno;
    check_stop();
    if (t.status == -1)
        not_completed(std::string("cannot run clamscan: ") + std::strerror(failure),
                      "scan not completed: cannot run clamscan");
    if (!t.virus && !still_listed(files))
        not_completed(dir + ": a file changed while clamscan scanned it",
                      "scan not completed: a file changed meanwhile");
    return t;
}

[[noreturn]] void report(const std::string& dir, const tally& t) {
    // A virus ClamAV counted but whose line was lost still counts.
    if (t.virus || (t.status == 1 && !t.unseen)) {
        print("SCAN: " + dir + ": VIRUS FOUND");
        reason = t.viruses.empty() ? "virus: a virus whose name was not given" : "virus: " + joined(t.viruses);
        finish(exit_code::virus);
    }
    if (t.unseen) not_completed(dir + ": not everything could be scanned", "scan not completed: " + t.unseen_why);
    if (t.errors > 0) not_completed(dir + ": not everything could be scanned", "scan not completed: scanner error");
    if (t.status != 0)
        not_completed(dir + " (exit code " + std::to_string(t.status) + ")",
                      "scan not completed: clamscan exit code " + std::to_string(t.status));
    print("SCAN: " + dir + ": no virus found");
    finish(exit_code::clean);
}

}  // namespace

int main(int argc, char** argv) {
    adapter::catch_stop_signals("SCAN: scan not completed: stopped by ", static_cast<int>(exit_code::not_completed));
    ::setenv("LC_ALL", "C", 1);  // ClamAV's messages as this reads them
    const std::string dir = directory_argument(argc, argv);
    const std::vector<listed_file> files = list_files(dir);
    if (files.empty()) {
        print("SCAN: " + dir + ": no files");
        finish(exit_code::clean);
    }
    auto daemon = choose_daemon();
    report(dir, daemon ? scan_with_daemon(files, *daemon) : scan_with_clamscan(dir, files));
}
