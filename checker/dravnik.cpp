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
void record_start_directory(run_state& run) {
    run.start_drive = current_drive();
    run.start_directory = current_directory(std::string(1, run.start_drive));
    run.log_path = std::string(1, run.start_drive) + ":" + (run.start_directory == "\\" ? "" : run.start_directory) +
                   "\\Dravnik.LOG";
}

// The command line as typed: the command tail without its leading blanks,
// cut at the first CR or NUL.  The options are searched in it upper-cased.
void read_command_line(run_state& run) {
    std::string& line = run.typed_line;
    const std::string& tail = dos::command_tail();
    size_t begin = tail.find_first_not_of(' ');
    if (begin != std::string::npos) {
        run.line_offset = begin;
        size_t end = tail.find_first_of(std::string_view("\r\0", 2), begin);
        line = tail.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    run.command_line = line;
    for (char& c : run.command_line)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
}

// Where the value after the first occurrence of a keyword lies, up to the
// next blank, or with `whole` to the end of the host argument it arrives in
// (a BBS hands an upload's path over as one argument, blanks and all);
// false when the keyword is absent.
bool option_span(const run_state& run, std::string_view keyword, size_t& from, size_t& to, bool whole = false) {
    const std::string& line = run.command_line;
    size_t p = line.find(keyword);
    if (p == std::string::npos) return false;
    size_t end = line.find(' ', p);
    from = p + keyword.size();
    to = end == std::string::npos ? line.size() : end;
    if (whole) to = std::min(line.size(), dos::host_argument_end(run.line_offset + p) - run.line_offset);
    return true;
}

// A value taken out of the command line: blanked, so that nothing in it is
// read as another keyword, and every other value stays where it lies.
void blank_out(run_state& run, size_t from, size_t to) {
    for (std::string* line : {&run.command_line, &run.typed_line})
        line->replace(from, to - from, to - from, ' ');
}

// The value of a keyword, upper-cased; false when the keyword is absent.
bool option_value(const run_state& run, std::string_view keyword, std::string& value) {
    size_t from = 0, to = 0;
    if (!option_span(run, keyword, from, to)) return false;
    value = run.command_line.substr(from, to - from);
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
bool path_value(run_state& run, std::string_view keyword, std::string& value, bool whole,
                std::string* as_typed = nullptr) {
    size_t from = 0, to = 0;
    const bool one_upload = run.upload != upload_kind::none;
    if (!option_span(run, keyword, from, to, one_upload)) return false;
    std::string typed = run.typed_line.substr(from, to - from);
    if (as_typed) *as_typed = typed;
    bool host = one_upload && !typed.empty() && typed[0] == '/';
    value = host ? directory_of_host(typed, whole) : run.command_line.substr(from, to - from);
    if (one_upload) blank_out(run, from - keyword.size(), to);
    return true;
}

// Ends the run with its message: light red, chime 7, exit level 2, since
// nothing was tested and a caller takes 0 for all uploads clean.
[[noreturn]] void refuse(run_state& run, std::string_view message) {
    colour(light_red);
    chime(7);
    say(message);
    set_exit_level(exit_level::not_tested);
    end_run(run);
}

// The usage box of an empty command line, a pause, exit level 2 (set first,
// so that a break that ends the pause ends the run with it).
[[noreturn]] void show_usage(run_state& run) {
    for (const std::string& line : usage_box()) say(line);
    set_exit_level(exit_level::not_tested);
    pause_ticks(25);
    end_run(run);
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
void take_upload(run_state& run) {
    size_t from = 0, to = 0;
    constexpr std::string_view keyword = "/FILE:";
    if (!option_span(run, keyword, from, to, true)) return;
    run.upload_given = run.typed_line.substr(from, to - from);
    // Every option begins with "/", and no part of a name can: a word that
    // follows without one is the rest of a path the caller cut at a blank,
    // and the part before it may name another file.
    size_t next = run.typed_line.find_first_not_of(' ', to);
    run.upload_cut = next != std::string::npos && run.typed_line[next] != '/';
    blank_out(run, from - keyword.size(), to);
    run.upload = upload_kind::plain_file;
    run_unattended();
}

// The upload named: its directory is the test directory, and the upload is
// tested there alone.
void name_upload(run_state& run) {
    if (run.upload == upload_kind::none) return;
    const std::string& given = run.upload_given;
    std::string canonical;
    if (!run.upload_cut && !given.empty()) {
        if (given[0] == '/') canonical = upload_of_host(given);
        else if (dos::truename(given, canonical) != 0 || file_exists(canonical) == 0) canonical.clear();
    }
    if (canonical.empty()) {
        const char* why = run.upload_cut ? " (the path came in pieces: give it as one argument)" : " (no such file)";
        append_log_line(run, run.log_path, "  Unable to test: ", given + why);
        refuse(run, "INVALID FILE PATH");
    }
    size_t cut = canonical.rfind('\\');
    run.test_path = canonical.substr(0, cut + 1);
    run.upload_name = canonical.substr(cut + 1);
    size_t typed_cut = given.find_last_of("\\/:");
    run.upload_given_name = typed_cut == std::string::npos ? given : given.substr(typed_cut + 1);
    bool zip_name = run.upload_name.size() > 4 && run.upload_name.compare(run.upload_name.size() - 4, 4, ".ZIP") == 0;
    if (zip_name || holds_archive(canonical)) run.upload = upload_kind::zip_archive;
}

// The test directory, always ending in "\"; a one-upload run has it from
// its upload.
void take_test_path(run_state& run) {
    if (run.upload != upload_kind::none) return;
    if (!option_value(run, "/TEST:", run.test_path)) refuse(run, "INVALID TEST PATH");
    run.test_path = with_backslash(run.test_path);
}

// The work path, by default the test directory, and for a one-upload run a
// short one of its own on the host's temporary directory, so that a deep
// upload directory never makes a child's command tail too long; never
// ending in "\".
void take_work_path(run_state& run) {
    if (!path_value(run, "/WORK:", run.work_path, false)) {
        std::string temporary;
        bool own = run.upload != upload_kind::none && dos::temporary_drive(temporary) == 0;
        run.work_path = own ? temporary : run.test_path;
    }
    if (!run.work_path.empty() && run.work_path.back() == '\\') run.work_path.pop_back();
}

// The tool paths: "/UTIL", or the "/SCAN:" directory with "/ZIP:" defaulting
// to it.  A one-upload run without either takes them from where the package
// installs them.
void take_tool_paths(run_state& run) {
    if (run.has_option("/UTIL")) {
        run.unzip_program = "C:\\UTIL\\PKUNZIP.EXE";
        run.scan_program = "C:\\UTIL\\SCAN.EXE";
        return;
    }
    std::string scan_dir;
    if (!option_value(run, "/SCAN:", scan_dir)) {
        if (run.upload == upload_kind::none) refuse(run, "INVALID SCAN PATH");
        scan_dir = std::string(default_tools);
    }
    scan_dir = with_backslash(scan_dir);
    run.unzip_program = scan_dir;
    run.scan_program = scan_dir + "SCAN.EXE";
    option_value(run, "/ZIP:", run.unzip_program);
    run.unzip_program = with_backslash(run.unzip_program) + "PKUNZIP.EXE";
}

// "/NEST:n", the nested archives tested in one main archive's tree.
void take_nested_limit(run_state& run) {
    std::string value;
    if (!option_value(run, "/NEST:", value)) return;
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
        refuse(run, "INVALID NEST LIMIT");
    run.nested_limit = std::stoi(value);
}

// "/FAIL:", the directory a failed upload of a one-upload run is moved to.
void take_fail_path(run_state& run) {
    if (!path_value(run, "/FAIL:", run.fail_path, true, &run.fail_given)) return;
    while (run.fail_path.size() > 3 && run.fail_path.back() == '\\') run.fail_path.pop_back();
    uint16_t attributes = 0;
    if (run.upload == upload_kind::none || run.fail_path.empty() ||
        dos::get_attributes(run.fail_path, attributes) != 0 || !(attributes & dos::attr::directory)) {
        run.fail_path.clear();
        refuse(run, "INVALID FAIL PATH");
    }
}

// "/DIZ:", where a one-upload run that passed writes its upload's
// description.
void take_diz_path(run_state& run) {
    if (!path_value(run, "/DIZ:", run.diz_path, false)) return;
    if (run.upload == upload_kind::none || run.diz_path.empty()) {
        run.diz_path.clear();
        refuse(run, "INVALID DIZ PATH");
    }
}

// Both tools must be there before anything is unpacked.
void check_tools_exist(run_state& run) {
    if (!file_exists(run.scan_program)) refuse(run, "SCAN.EXE could not be found!");
    if (!file_exists(run.unzip_program)) refuse(run, "PKUNZIP.EXE could not be found!");
}

// The ending after Ctrl-C or a break; the start directory is not restored.
[[noreturn]] void end_by_user(run_state& run) {
    colour(light_red);
    say("Program Terminated By User!");
    set_exit_level(exit_level::not_tested);
    end_run(run);
}

// The normal end: back to the drive and directory of the start.
[[noreturn]] void return_to_start_directory(run_state& run) {
    set_drive(std::string(1, run.start_drive));
    change_directory(std::string(1, run.start_drive) + ":" + run.start_directory);
    end_run(run);
}

void checker_start() {
    run_state run;
    // Taken over before the first line: a Ctrl-C typed ahead is then noted,
    // for the first archive to find, instead of ending the program at the
    // banner as DOS's own handler would.
    // From then on a break is noted, and acted on where the run can stop.
    take_over_break();
    show_banner();
    record_start_directory(run);
    read_command_line(run);
    if (run.command_line.empty()) show_usage(run);
    take_upload(run);
    take_fail_path(run);
    take_diz_path(run);
    name_upload(run);
    take_test_path(run);
    take_work_path(run);
    take_tool_paths(run);
    take_nested_limit(run);
    check_tools_exist(run);

    run.first_call = flag_set;
    test_zip_directory(run, run.test_path, run.work_path);
    if (run.claim.owned) delete_tree(run, run.work_path + std::string(work_name));
    if (!run.reason_path.empty()) delete_file(run.reason_path);
    release_work_directory(run);
    if (run.abort_requested || break_requested()) end_by_user(run);
    show_summary(run);
    return_to_start_directory(run);
}

}  // namespace

namespace {

constexpr int fail_names = 1000;  // the upload's own name, then -1 to -999

// The n-th name for the upload in the "/FAIL:" directory: its own name, then
// with -1, -2, ... before its extension.
std::string fail_name(const std::string& directory, const std::string& name, int n) {
    size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos) dot = name.size();
    return directory + "\\" + (n == 0 ? name : name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot));
}

// Renames `from` to the first free name for the upload in the "/FAIL:"
// directory.  A rename never replaces an entry, so a name that another run
// took a moment ago is refused, and the next one is tried: none with `target`,
// or the refusal (17 when `from` lies on another drive).
dos::error rename_to_free_name(const run_state& run, const std::string& from, std::string& target) {
    for (int n = 0; n < fail_names; ++n) {
        target = fail_name(run.fail_path, run.upload_given_name, n);
        const dos::error refused = dos::rename(from, target);
        uint16_t attributes = 0;
        if (refused != dos::error::access_denied || dos::get_attributes(target, attributes) != dos::error::none)
            return refused;
    }
    return dos::error::access_denied;
}

// A whole copy of the upload under a temporary name of the "/FAIL:"
// directory, the first UPLDn.$$$ that no other run is making (each copy is
// made with create-new).  False, with nothing left, when none could be made.
bool copy_to_temporary(const run_state& run, const std::string& upload, std::string& temporary) {
    for (int n = 1; n < fail_names; ++n) {
        temporary = run.fail_path + "\\UPLD" + std::to_string(n) + ".$$$";
        bool taken = false;
        if (copy_file(upload, temporary, &taken)) return true;
        if (!taken) return false;  // no room, no right, a source that cannot be read
    }
    return false;
}

// Across drives: the copy gets a free name only once it is whole, and the
// upload is removed only after that; where it cannot be removed, the copy
// goes again, so that the upload is in one place, once.
dos::error copy_to_free_name(const run_state& run, const std::string& upload, std::string& target) {
    std::string temporary;
    if (!copy_to_temporary(run, upload, temporary)) return dos::error::access_denied;
    dos::error refused = rename_to_free_name(run, temporary, target);
    if (refused != dos::error::none) {
        delete_file(temporary);
        return refused;
    }
    refused = dos::remove(upload);
    if (refused != dos::error::none) delete_file(target);
    return refused;
}

// Where the upload went, as the log names it: under the "/FAIL:" directory
// as the caller gave it when that was a host path, else as DOS names it.
std::string moved_name(const run_state& run, const std::string& target) {
    const std::string& given = run.fail_given;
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
void move_upload_aside(run_state& run) {
    const std::string upload = run.test_path + run.upload_name;
    std::string target;
    std::string reason;
    dos::error refused = rename_to_free_name(run, upload, target);
    bool link = false;
    if (refused == dos::error::not_same_device && dos::entry_is_link(upload, link) == dos::error::none && link) {
        reason = " (a symbolic link, not copied to another drive)";
    } else if (refused == dos::error::not_same_device) {
        refused = copy_to_free_name(run, upload, target);
    }
    if (refused == dos::error::none) {
        colour(light_red);
        say("Moved to " + target);
        append_log_line(run, run.log_path, "  Moved failed upload to: ", moved_name(run, target));
        return;
    }
    colour(light_red);
    say("Unable to move " + upload + " to " + run.fail_path + "!" + reason);
    append_log_line(run, run.log_path, "  Unable to move failed upload: ", logged_name(run, upload, "") + reason);
}

}  // namespace

void end_run(run_state& run) {
    if (run.upload != upload_kind::none && exit_level_set() == 0) write_description(run);
    if (run.upload != upload_kind::none && !run.upload_name.empty() && !run.fail_path.empty() && exit_level_set() != 0)
        move_upload_aside(run);
    dos::terminate(0);
}

}  // namespace checker

int main(int argc, char** argv) {
    dos::start(argc, argv);
    dos::answer_gnu_option(argc, argv, "dravnik", checker::help_text());
    launcher::start(checker::checker_start);
}
