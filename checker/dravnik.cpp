// dravnik, the upload virus checker: unpacks every *.ZIP of a directory (or
// one upload of any archive kind) with PKUNZIP.EXE into a work directory,
// has SCAN.EXE scan what came out and the upload whole, tests archives found
// inside the same way, logs every finding, removes the work
// directory and ends with a summary and an exit code for batch files
// (0 clean, 1 suspected virus, 2 something not tested or the run stopped).
//
// This file holds the main flow, from the banner to the end of the run, and
// the command line; the launcher holds the program's entry.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "checker/checker.h"
#include "checker/helpers.h"
#include "checker/usage.h"
#include "dos/dos.h"
#include "launcher/launcher.h"

namespace checker {

namespace {

// The banner in light cyan; bright white stays the text colour.
void show_banner() {
    dos::clear_screen();
    dos::print("\r\n");
    colour(light_cyan);
    say("\xFE\xC4 QUINDARA Zip File Virus Checker for BBS Uploads \xC4\xFE\xC4 Version 1.00 \xC4\xFE");
    colour(bright_white);
}

// The drive and directory the user started in, and the log path in them.
void record_start_directory(run_options& options) {
    options.start_drive = current_drive();
    options.start_directory = current_directory(std::string(1, options.start_drive));
    options.log_path = std::string(1, options.start_drive) + ":" +
                       (options.start_directory == "\\" ? "" : options.start_directory) + "\\Dravnik.LOG";
}

// The command line as typed: the command tail without its leading blanks,
// cut at the first CR or NUL.  The options are searched in it upper-cased.
void read_command_line(run_options& options) {
    std::string& line = options.typed_line;
    const std::string& tail = dos::command_tail();
    size_t begin = tail.find_first_not_of(' ');
    if (begin != std::string::npos) {
        options.line_offset = begin;
        size_t end = tail.find_first_of(std::string_view("\r\0", 2), begin);
        line = tail.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    options.command_line = line;
    for (char& c : options.command_line)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
}

// Where the value after the first occurrence of a keyword lies, up to the
// next blank, or with `whole` to the end of the host argument it arrives in
// (a BBS hands an upload's path over as one argument, blanks and all);
// false when the keyword is absent.
bool option_span(const run_options& options, std::string_view keyword, size_t& from, size_t& to, bool whole = false) {
    const std::string& line = options.command_line;
    size_t p = line.find(keyword);
    if (p == std::string::npos) return false;
    size_t end = line.find(' ', p);
    from = p + keyword.size();
    to = end == std::string::npos ? line.size() : end;
    if (whole) to = std::min(line.size(), dos::host_argument_end(options.line_offset + p) - options.line_offset);
    return true;
}

// A value taken out of the command line: blanked, so that nothing in it is
// read as another keyword, and every other value stays where it lies.
void blank_out(run_options& options, size_t from, size_t to) {
    for (std::string* line : {&options.command_line, &options.typed_line})
        line->replace(from, to - from, to - from, ' ');
}

// The value of a keyword, upper-cased; false when the keyword is absent.
bool option_value(const run_options& options, std::string_view keyword, std::string& value) {
    size_t from = 0, to = 0;
    if (!option_span(options, keyword, from, to)) return false;
    value = options.command_line.substr(from, to - from);
    return true;
}

// The DOS path of a host path ("/srv/bbs/files/up.zip"), through the names
// its directories list for exactly those host names, so that an uploader's
// name such as "ok.zip." or ".\ok.zip" cannot stand for another file.  With
// `whole`, empty unless every component is there; without, what is not
// there yet (a work path the unpacker makes) as spelled.
std::string dos_path_of_host(const std::string& host, bool whole) {
    std::string dos_path;
    const dos::error error = dos::dos_path_of_host(host, dos_path);
    return error == dos::error::none || (!whole && error == dos::error::file_not_found) ? dos_path : "";
}

// DOS's longest path: a path beyond it is reached through a drive of its
// own, so that the children's command tails stay short.
constexpr size_t longest_path = 64;

// The DOS path of a host directory: through the drives as they are where
// DOS reaches it so, in a path of DOS's length; else through a drive of its
// own (a link or a mount point on the way, no drive above it, a deep path).
// Without `whole`, one that is not there yet as spelled.  A drive of its
// own is named by its letter alone ("Y:", its current directory, which
// stays its root), so that a name joined behind a backslash reads right.
std::string directory_of_host(const std::string& host, bool whole) {
    std::string dos_path = dos_path_of_host(host, whole);
    uint16_t attributes = 0;
    if (!dos_path.empty() && dos_path.size() <= longest_path && dos::get_attributes(dos_path, attributes) == 0 &&
        (attributes & dos::attr::directory))
        return dos_path;
    std::string root;
    return dos::map_host_directory(host, root) == 0 ? root.substr(0, 2) : dos_path;
}

// The canonical DOS path of an upload named by its host path, as
// directories are reached above; empty when it cannot be named.
std::string upload_of_host(const std::string& host) {
    auto named = [&](std::string& canonical) {
        std::string dos_path = dos_path_of_host(host, true);
        return !dos_path.empty() && dos::truename(dos_path, canonical) == 0 && file_exists(canonical) != 0;
    };
    std::string canonical;
    const bool reached = named(canonical);
    if (reached && canonical.size() <= longest_path) return canonical;
    const size_t slash = host.rfind('/');
    std::string root, own;
    if (slash == std::string::npos || slash + 1 == host.size() ||
        dos::map_host_directory(slash == 0 ? "/" : host.substr(0, slash), root) != 0 || !named(own))
        return reached ? canonical : "";
    return own;
}

// A path option's value, taken out of the command line.  A one-upload run
// takes the whole host argument, and also a host path (one that begins with
// "/") as a BBS hands it over (`whole`: only one that is there); every other
// value is a DOS path, upper-cased.
bool path_value(run_options& options, std::string_view keyword, std::string& value, bool whole,
                std::string* as_typed = nullptr) {
    size_t from = 0, to = 0;
    const bool one_upload = options.upload != upload_kind::none;
    if (!option_span(options, keyword, from, to, one_upload)) return false;
    std::string typed = options.typed_line.substr(from, to - from);
    if (as_typed) *as_typed = typed;
    bool host = one_upload && !typed.empty() && typed[0] == '/';
    value = host ? directory_of_host(typed, whole) : options.command_line.substr(from, to - from);
    if (one_upload) blank_out(options, from - keyword.size(), to);
    return true;
}

// Ends the run with its message: light red, chime 7, exit level 2, since
// nothing was tested and a caller takes 0 for all uploads clean.
[[noreturn]] void refuse(const run_options& options, run_tallies& tally, std::string_view message) {
    colour(light_red);
    chime(7);
    say(message);
    set_exit_level(exit_level::not_tested);
    end_run(options, tally);
}

// The usage box of an empty command line, a pause, exit level 2 (set first,
// so that a break that ends the pause ends the run with it).
[[noreturn]] void show_usage(const run_options& options, run_tallies& tally) {
    for (const std::string& line : usage_box()) say(line);
    set_exit_level(exit_level::not_tested);
    pause_ticks(25);
    end_run(options, tally);
}

// Where a one-upload run finds its tools without "/SCAN:" or "/UTIL": the
// directory the package installs them in (/usr/libexec/dravnik on drive C:
// at the host's root).
constexpr std::string_view default_tools = "C:\\USR\\LIBEXEC\\DRAVNIK";

std::string with_backslash(std::string path) {
    if (path.empty() || path.back() != '\\') path += '\\';
    return path;
}

// "/FILE:": one upload, named by a DOS path or a host path, the whole host
// argument it arrives in.  Its value comes out of the command line before
// any other keyword is looked for, so that no name in it switches an option
// on.  A one-upload run is unattended: no pause, no key wait.
void take_upload(run_options& options) {
    size_t from = 0, to = 0;
    constexpr std::string_view keyword = "/FILE:";
    if (!option_span(options, keyword, from, to, true)) return;
    options.upload_given = options.typed_line.substr(from, to - from);
    // Every option begins with "/", and no part of a name can: a word that
    // follows without one is the rest of a path the caller cut at a blank,
    // and the part before it may name another file.
    size_t next = options.typed_line.find_first_not_of(' ', to);
    options.upload_cut = next != std::string::npos && options.typed_line[next] != '/';
    blank_out(options, from - keyword.size(), to);
    options.upload = upload_kind::plain_file;
    run_unattended();
}

// The upload named: its directory is the test directory, and the upload is
// tested there alone.
void name_upload(run_options& options, run_tallies& tally) {
    if (options.upload == upload_kind::none) return;
    const std::string& given = options.upload_given;
    std::string canonical;
    if (!options.upload_cut && !given.empty()) {
        if (given[0] == '/') canonical = upload_of_host(given);
        else if (dos::truename(given, canonical) != 0 || file_exists(canonical) == 0) canonical.clear();
    }
    if (canonical.empty()) {
        const char* why =
            options.upload_cut ? " (the path came in pieces: give it as one argument)" : " (no such file)";
        append_log_line(tally, options.log_path, "  Unable to test: ", given + why);
        refuse(options, tally, "INVALID FILE PATH");
    }
    size_t cut = canonical.rfind('\\');
    options.test_path = canonical.substr(0, cut + 1);
    options.upload_name = canonical.substr(cut + 1);
    // A host path's last name may hold "\\" and ":" (DOS separators).
    size_t typed_cut = given[0] == '/' ? given.rfind('/') : given.find_last_of("\\/:");
    options.upload_given_name = typed_cut == std::string::npos ? given : given.substr(typed_cut + 1);
    bool zip_name =
        options.upload_name.size() > 4 && options.upload_name.compare(options.upload_name.size() - 4, 4, ".ZIP") == 0;
    if (zip_name || holds_archive(canonical)) options.upload = upload_kind::zip_archive;
}

// The test directory, always ending in "\"; a one-upload run has it from
// its upload.
void take_test_path(run_options& options, run_tallies& tally) {
    if (options.upload != upload_kind::none) return;
    if (!option_value(options, "/TEST:", options.test_path)) refuse(options, tally, "INVALID TEST PATH");
    options.test_path = with_backslash(options.test_path);
}

// The work path, by default the test directory, and for a one-upload run a
// short one of its own on the host's temporary directory, so that a deep
// upload directory never makes a child's command tail too long; never
// ending in "\".
void take_work_path(run_options& options) {
    if (!path_value(options, "/WORK:", options.work_path, false)) {
        std::string temporary;
        bool own = options.upload != upload_kind::none && dos::temporary_drive(temporary) == 0;
        options.work_path = own ? temporary : options.test_path;
    }
    if (!options.work_path.empty() && options.work_path.back() == '\\') options.work_path.pop_back();
}

// The tool paths: "/UTIL", or the "/SCAN:" directory with "/ZIP:" defaulting
// to it.  A one-upload run without either takes them from where the package
// installs them.
void take_tool_paths(run_options& options, run_tallies& tally) {
    if (options.has_option("/UTIL")) {
        options.unzip_program = "C:\\UTIL\\PKUNZIP.EXE";
        options.scan_program = "C:\\UTIL\\SCAN.EXE";
        return;
    }
    std::string scan_dir;
    if (!option_value(options, "/SCAN:", scan_dir)) {
        if (options.upload == upload_kind::none) refuse(options, tally, "INVALID SCAN PATH");
        scan_dir = std::string(default_tools);
    }
    scan_dir = with_backslash(scan_dir);
    options.unzip_program = scan_dir;
    options.scan_program = scan_dir + "SCAN.EXE";
    option_value(options, "/ZIP:", options.unzip_program);
    options.unzip_program = with_backslash(options.unzip_program) + "PKUNZIP.EXE";
}

// "/NEST:n", the nested archives tested in one main archive's tree.
void take_nested_limit(run_options& options, run_tallies& tally) {
    std::string value;
    if (!option_value(options, "/NEST:", value)) return;
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
        refuse(options, tally, "INVALID NEST LIMIT");
    options.nested_limit = std::stoi(value);
}

// "/FAIL:", the directory a failed upload of a one-upload run is moved to.
// Whether `path` is a directory: listed with the directory attribute, or a
// mount point (which the layer lists as no directory, so that walks stay on
// one file system) whose names can be listed all the same.
bool is_directory(const std::string& path) {
    uint16_t attributes = 0;
    if (dos::get_attributes(path, attributes) != dos::error::none) return false;
    if (attributes & dos::attr::directory) return true;
    dos::find_record found;
    const dos::error listed =
        dos::find_first(path + "\\*.*", dos::attr::directory | dos::attr::hidden | dos::attr::system, found);
    return listed == dos::error::none || listed == dos::error::no_more_files;
}

void take_fail_path(run_options& options, run_tallies& tally) {
    if (!path_value(options, "/FAIL:", options.fail_path, true, &options.fail_given)) return;
    while (options.fail_path.size() > 3 && options.fail_path.back() == '\\') options.fail_path.pop_back();
    if (options.upload == upload_kind::none || options.fail_path.empty() || !is_directory(options.fail_path)) {
        options.fail_path.clear();
        refuse(options, tally, "INVALID FAIL PATH");
    }
}

// "/DIZ:", where a one-upload run that passed writes its upload's
// description.
void take_diz_path(run_options& options, run_tallies& tally) {
    if (!path_value(options, "/DIZ:", options.diz_path, false)) return;
    if (options.upload == upload_kind::none || options.diz_path.empty()) {
        options.diz_path.clear();
        refuse(options, tally, "INVALID DIZ PATH");
    }
}

// Both tools must be there before anything is unpacked.
void check_tools_exist(const run_options& options, run_tallies& tally) {
    if (!file_exists(options.scan_program)) refuse(options, tally, "SCAN.EXE could not be found!");
    if (!file_exists(options.unzip_program)) refuse(options, tally, "PKUNZIP.EXE could not be found!");
}

// The ending after Ctrl-C or a break; the start directory is not restored.
[[noreturn]] void end_by_user(const run_options& options, run_tallies& tally) {
    colour(light_red);
    say("Program Terminated By User!");
    set_exit_level(exit_level::not_tested);
    end_run(options, tally);
}

// The normal end: back to the drive and directory of the start.
[[noreturn]] void return_to_start_directory(const run_options& options, run_tallies& tally) {
    set_drive(std::string(1, options.start_drive));
    change_directory(std::string(1, options.start_drive) + ":" + options.start_directory);
    end_run(options, tally);
}

void checker_start() {
    run_state run;
    run_options& options = run.options;
    run_tallies& tally = run.tally;
    // Taken over before the first line: a Ctrl-C typed ahead is then noted,
    // for the first archive to find, instead of ending the program at the
    // banner as DOS's own handler would.
    // From then on a break is noted, and acted on where the run can stop.
    take_over_break();
    show_banner();
    record_start_directory(options);
    read_command_line(options);
    if (options.command_line.empty()) show_usage(options, tally);
    take_upload(options);
    take_fail_path(options, tally);
    take_diz_path(options, tally);
    name_upload(options, tally);
    take_test_path(options, tally);
    take_work_path(options);
    take_tool_paths(options, tally);
    take_nested_limit(options, tally);
    check_tools_exist(options, tally);

    tally.first_call = flag_set;
    test_zip_directory(options, tally, run.claim, options.test_path, options.work_path);
    if (run.claim.owned) delete_tree(options, run.claim.work_path + std::string(work_name));
    if (!tally.reason_path.empty()) delete_file(tally.reason_path);
    release_work_directory(options, run.claim);
    if (tally.abort_requested || break_requested()) end_by_user(options, tally);
    show_summary(options, tally);
    return_to_start_directory(options, tally);
}

}  // namespace

namespace {

constexpr int fail_names = 1000;  // the upload's own name, then -1 to -999

// The n-th name for the upload in the "/FAIL:" directory: its own name, then
// with -1, -2, ... before its extension.  A character that no DOS name can
// hold there (a wildcard, a control character, a separator of paths or of
// the drive, all of which a host name may hold) is spelled "_", so that an
// upload whatever its name is moved all the same.
std::string fail_name(const std::string& directory, const std::string& given, int n) {
    std::string name = given;
    for (char& c : name)
        if (uint8_t(c) < 0x20 || c == '*' || c == '?' || c == '\\' || c == ':') c = '_';
    size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos) dot = name.size();
    const char* separator = directory.back() == '\\' ? "" : "\\";  // a drive's root ends in one
    return directory + separator + (n == 0 ? name : name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot));
}

// Renames `from` to the first free name for the upload in the "/FAIL:"
// directory.  A rename never replaces an entry, so a name that another run
// took a moment ago is refused, and the next one is tried: none with `target`,
// or the refusal (17 when `from` lies on another drive).
dos::error rename_to_free_name(const run_options& options, const std::string& from, std::string& target) {
    for (int n = 0; n < fail_names; ++n) {
        target = fail_name(options.fail_path, options.upload_given_name, n);
        const dos::error refused = dos::rename(from, target);
        uint16_t attributes = 0;
        if (refused != dos::error::access_denied || dos::get_attributes(target, attributes) != dos::error::none)
            return refused;
    }
    return dos::error::access_denied;
}

// A whole copy of the upload under a temporary name of the "/FAIL:"
// directory, the first UPLDn.$$$ that no live run is writing (its lock
// held until the copy has its name or is gone; each copy made with
// create-new).  False, with nothing left, when none could be made.
bool copy_to_temporary(const run_options& options, const std::string& upload, temporary_file& temporary) {
    for (int n = 1; n < fail_names; ++n) {
        const uint16_t error = take_temporary(options.fail_path, "UPLD", n, temporary);
        if (error == dos::error::sharing_violation) continue;
        if (error != 0) return false;  // no lock can be made there, nor a copy
        bool taken = false;
        if (copy_file(upload, temporary.path, &taken)) return true;
        give_up_temporary(temporary);
        if (!taken) return false;  // no room, no right, a source that cannot be read
    }
    return false;
}

// Across drives: the copy gets a free name only once it is whole, and the
// upload is removed only after that; where it cannot be removed, the copy
// goes again, so that the upload is in one place, once.  Copies that runs
// killed meanwhile left are cleared first.
dos::error copy_to_free_name(const run_options& options, const std::string& upload, std::string& target) {
    clear_dead_temporaries(options.fail_path, "UPLD");
    temporary_file temporary;
    if (!copy_to_temporary(options, upload, temporary)) return dos::error::access_denied;
    dos::error refused = rename_to_free_name(options, temporary.path, target);
    if (refused != dos::error::none) delete_file(temporary.path);
    give_up_temporary(temporary);
    if (refused != dos::error::none) return refused;
    refused = dos::remove(upload);
    if (refused != dos::error::none) delete_file(target);
    return refused;
}

// Where the upload went, as the log names it: under the "/FAIL:" directory
// as the caller gave it when that was a host path, else as DOS names it.
std::string moved_name(const run_options& options, const std::string& target) {
    const std::string& given = options.fail_given;
    if (given.empty() || given[0] != '/') return target;
    return given + (given.back() == '/' ? "" : "/") + target.substr(target.rfind('\\') + 1);
}

// A one-upload run that did not end clean moves its upload into the
// "/FAIL:" directory, for BBS software that takes every upload its tester
// leaves in place.  Never deleted, never put over another file: renamed, or
// on another drive copied; what cannot be moved stays where it was.  A
// symbolic link is what was uploaded: renamed as a link, never copied as
// what it points to.  A break that comes meanwhile is only noted, so the
// move is finished first.
void move_upload_aside(const run_options& options, run_tallies& tally) {
    const std::string upload = options.test_path + options.upload_name;
    std::string target;
    std::string reason;
    dos::error refused = rename_to_free_name(options, upload, target);
    bool link = false;
    if (refused == dos::error::not_same_device && dos::entry_is_link(upload, link) == dos::error::none && link) {
        reason = " (a symbolic link, not copied to another drive)";
    } else if (refused == dos::error::not_same_device) {
        refused = copy_to_free_name(options, upload, target);
    }
    if (refused == dos::error::none) {
        colour(light_red);
        say("Moved to " + target);
        append_log_line(tally, options.log_path, "  Moved failed upload to: ", moved_name(options, target));
        return;
    }
    colour(light_red);
    say("Unable to move " + upload + " to " + options.fail_path + "!" + reason);
    append_log_line(tally, options.log_path, "  Unable to move failed upload: ",
                    logged_name(options, tally, upload, "") + reason);
}

}  // namespace

void end_run(const run_options& options, run_tallies& tally) {
    if (options.upload != upload_kind::none && exit_level_set() == 0) write_description(options, tally);
    if (options.upload != upload_kind::none && !options.upload_name.empty() && !options.fail_path.empty() &&
        exit_level_set() != 0)
        move_upload_aside(options, tally);
    dos::terminate(0);
}

}  // namespace checker

int main(int argc, char** argv) {
    dos::start(argc, argv);
    dos::answer_gnu_option(argc, argv, "dravnik", checker::help_text());
    launcher::start(checker::checker_start);
}
