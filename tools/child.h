// What both adapters need from the host: the programs they run (the
// scanner's clamscan and clamconf), the lines they print, and the signals
// that stop them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace adapter {

// One line on standard output or standard error, written at once (a line
// is never held in a buffer that a stop would lose).
void print(std::string_view line);
void print_error(std::string_view line);

// SIGINT, SIGTERM and SIGHUP stop the tool: a program it runs is stopped at
// once, and the tool ends with `exit_code` after the line `prefix` + the
// signal's name ("SIGTERM").  While `holding` (files of this run exist),
// the end is left to the main flow, which sees `stop_signal()` and removes
// them first.
void catch_stop_signals(const char* prefix, int exit_code);
void hold_stop(bool holding);
int stop_signal();  // 0 while no stop has come
[[noreturn]] void end_stopped();  // the stop's line and exit code

// How a program is run.
struct run_options {
    const char* directory = nullptr;  // where it runs; nullptr: here
    bool output = true;               // its standard output: to `line`, or else the tool's own
    bool errors = false;              // its standard error joins its output (else the tool's own)
    bool quiet = false;               // its standard error goes nowhere
};

// Runs `argv` (the program found through PATH) with no input.  The exit
// code, 128 + the signal that ended it, or -1 when it could not be started
// (errno says why) or a stop came first.
int run(const std::vector<std::string>& argv, const run_options& how,
        const std::function<void(std::string_view)>& line = {});

}  // namespace adapter
