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

// The run state: written by the main flow up to the archive loop, shared by
// every nesting level of it, read by the report.
struct run_state {
    char start_drive = 'C';
    std::string start_directory;  // "\" or "\BBS\UP"
    std::string log_path;
    std::string test_path;        // always ends in "\"
    std::string work_path;        // never ends in "\"
    std::string scan_program;
    std::string unzip_program;
    int16_t infected_count = 0;   // scans that reported a virus
    int16_t untested_count = 0;   // archives that could not be tested
    int32_t zips_found = 0;       // archives found, all levels
    int16_t abort_requested = 0;  // flag: Ctrl-C between archives
    outcome main_outcome = outcome::nothing;
    int16_t first_call = 0;       // flag: set only for the outermost archive loop
    std::string command_line;     // upper-cased, leading blanks removed
    std::vector<std::string> failed_logs;  // log files already said to be unwritable

    // An option is its keyword anywhere in the command line.
    bool has_option(std::string_view keyword) const { return command_line.find(keyword) != std::string::npos; }
};

// Screen lines: the text colour, a line ended by CR LF, and numbers as the
// messages write them (a leading blank for values of 0 and more).
inline void colour(uint8_t c) { dos::set_text_attribute(c); }
inline void say(std::string_view line) { dos::print(std::string(line) + "\r\n"); }
inline std::string number(long n) { return (n >= 0 ? " " : "") + std::to_string(n); }

// Ends the run; the exit code is the last exit level set, else 0.
[[noreturn]] inline void end_run() { dos::terminate(0); }

// The archive loop over the *.ZIP files of `test_dir` (ending in "\"), with
// the work directory under `work`; it calls itself for nested archives.
void test_zip_directory(run_state& run, const std::string& test_dir, const std::string& work);
// Removes `path` with everything below it.
void delete_tree(const run_state& run, const std::string& path);

// One dated line appended to a log file.
void append_log_line(run_state& run, const std::string& path, std::string_view label, std::string_view subject);
// The summary after the archive loop; it sets the exit level.
void show_summary(run_state& run);

}  // namespace checker
