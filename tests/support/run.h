// Running the built programs in whole-program tests: a command, its settings,
// keys on standard input, and what came out.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace support {

struct run_request {
    std::string program;                       // name in the build's bin/ or a path
    std::vector<std::string> args;
    std::map<std::string, std::string> env;    // added to a clean environment
    std::string keys;                          // standard input (a file, then closed)
    bool no_stdin = false;                     // standard input from /dev/null instead
    bool held_stdin = false;                   // the keys on a pipe whose writer stays until the end
    std::filesystem::path cwd;                 // host working directory
    double timeout_seconds = 60;               // killed after this, exit code 124
};

struct run_result {
    int exit_code = -1;
    std::string out;   // standard output, bytes as written
    std::string err;   // standard error
};

// The environment starts clean (PATH, HOME, LANG kept) with DOS_COLOR=never and
// DOS_SPEAKER=off unless the request says otherwise.
run_result run(const run_request& request);

std::string bin(const std::string& name);        // path of a built program
std::string source_path(const std::string& rel); // path inside the source tree
std::string shell_quote(const std::string& s);
int shell(const std::string& command);            // exit code of sh -c command

// A fresh empty directory under the system's temporary directory.
std::filesystem::path temp_dir(const std::string& tag);
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

}  // namespace support
