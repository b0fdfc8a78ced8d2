// dravnik, the upload virus checker: unpacks every *.ZIP of a directory with
// PKUNZIP.EXE into a work directory, has SCAN.EXE scan what came out, tests
// archives found inside the same way, logs every finding, removes the work
// directory and ends with a summary and an exit code for batch files
// (0 clean, 1 suspected virus, 2 something not tested or the run stopped).
//
// This file holds the main flow, from the banner to the end of the run, and
// the command line; the launcher holds the program's entry.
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

// The command line the options are searched in: the command tail without
// its leading blanks, cut at the first CR or NUL, upper-cased.
std::string read_command_line() {
    std::string line;
    const std::string& tail = dos::command_tail();
    size_t begin = tail.find_first_not_of(' ');
    if (begin != std::string::npos) {
        size_t end = tail.find_first_of(std::string_view("\r\0", 2), begin);
        line = tail.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    for (char& c : line)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return line;
}

// The value after the first occurrence of a keyword, up to the next blank;
// false when the keyword is absent.
bool option_value(const run_state& run, std::string_view keyword, std::string& value) {
    const std::string& line = run.command_line;
    size_t p = line.find(keyword);
    if (p == std::string::npos) return false;
    size_t end = line.find(' ', p);
    if (end == std::string::npos) end = line.size();
    value = line.substr(p + keyword.size(), end - p - keyword.size());
    return true;
}

// The usage box of an empty command line, a pause, exit level 2.
[[noreturn]] void show_usage() {
    for (const std::string& line : usage_box()) say(line);
    pause_ticks(25);
    set_exit_level(exit_level::not_tested);
    end_run();
}

// An early ending of the command line: light red, chime 7, the message; the
// missing tools set exit level 2, the missing options leave it unset.
[[noreturn]] void refuse(std::string_view message, bool set_level) {
    colour(light_red);
    chime(7);
    say(message);
    if (set_level) set_exit_level(exit_level::not_tested);
    end_run();
}

std::string with_backslash(std::string path) {
    if (path.empty() || path.back() != '\\') path += '\\';
    return path;
}

// The test directory, always ending in "\".
void take_test_path(run_state& run) {
    if (!option_value(run, "/TEST:", run.test_path)) refuse("INVALID TEST PATH", false);
    run.test_path = with_backslash(run.test_path);
}

// The work path, by default the test directory; never ending in "\".
void take_work_path(run_state& run) {
    if (!option_value(run, "/WORK:", run.work_path)) run.work_path = run.test_path;
    if (!run.work_path.empty() && run.work_path.back() == '\\') run.work_path.pop_back();
}

// The tool paths: "/UTIL", or the "/SCAN:" directory with "/ZIP:" defaulting to it.
void take_tool_paths(run_state& run) {
    if (run.has_option("/UTIL")) {
        run.unzip_program = "C:\\UTIL\\PKUNZIP.EXE";
        run.scan_program = "C:\\UTIL\\SCAN.EXE";
        return;
    }
    std::string scan_dir;
    if (!option_value(run, "/SCAN:", scan_dir)) refuse("INVALID SCAN PATH", false);
    scan_dir = with_backslash(scan_dir);
    run.unzip_program = scan_dir;
    run.scan_program = scan_dir + "SCAN.EXE";
    option_value(run, "/ZIP:", run.unzip_program);
    run.unzip_program = with_backslash(run.unzip_program) + "PKUNZIP.EXE";
}

// Both tools must be there before anything is unpacked.
void check_tools_exist(const run_state& run) {
    if (!file_exists(run.scan_program)) refuse("SCAN.EXE could not be found!", true);
    if (!file_exists(run.unzip_program)) refuse("PKUNZIP.EXE could not be found!", true);
}

// The ending after Ctrl-C between archives; the start directory is not
// restored.
[[noreturn]] void end_by_user() {
    colour(light_red);
    say("Program Terminated By User!");
    set_exit_level(exit_level::not_tested);
    end_run();
}

// The normal end: back to the drive and directory of the start.
[[noreturn]] void return_to_start_directory(const run_state& run) {
    set_drive(std::string(1, run.start_drive));
    change_directory(std::string(1, run.start_drive) + ":" + run.start_directory);
    end_run();
}

void checker_start() {
    run_state run;
    // Taken over before the first line: a Ctrl-C typed ahead is then noted,
    // for the first archive to find, instead of ending the program at the
    // banner as DOS's own handler would.
    take_over_break();
    show_banner();
    record_start_directory(run);
    run.command_line = read_command_line();
    if (run.command_line.empty()) show_usage();
    take_test_path(run);
    take_work_path(run);
    take_tool_paths(run);
    check_tools_exist(run);

    run.first_call = flag_set;
    test_zip_directory(run, run.test_path, run.work_path);
    delete_tree(run, run.work_path + std::string(work_name));
    if (run.abort_requested) end_by_user();
    show_summary(run);
    return_to_start_directory(run);
}

}  // namespace

}  // namespace checker

int main(int argc, char** argv) {
    dos::start(argc, argv);
    dos::answer_gnu_option(argc, argv, "dravnik", checker::help_text());
    launcher::start(checker::checker_start);
}
