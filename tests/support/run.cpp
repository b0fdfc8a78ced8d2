#include "tests/support/run.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace support {

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
        // added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

int shell(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1) return -1;
    // The wait status: exit code in the second byte, a signal in the first.
    if ((status & 0x7F) != 0) return 128 + (status & 0x7F);
    // An exit code of 3 arrives as status 0x0300 and is returned as 3.
    return (status >> 8) & 0xFF;
}

std::string bin(const std::string& name) { return std::string(SUITE_BIN_DIR) + "/" + name; }
std::string source_path(const std::string& rel) { return std::string(SUITE_SOURCE_DIR) + "/" + rel; }

std::filesystem::path temp_dir(const std::string& tag) {
    static std::mt19937_64 rng{std::random_device{}()};
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto p = base / ("suite-" + tag + "-" + std::to_string(rng() % 100000000));
        // create_directory returns false when the directory already exists, so a name in use leads
        // to another draw instead of a shared directory.
        if (std::filesystem::create_directory(p)) return p;
    }
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

run_result run(const run_request& request) {
    auto io = temp_dir("io");
    std::map<std::string, std::string> env = {{"DOS_COLOR", "never"}, {"DOS_SPEAKER", "off"}};
    for (const char* keep : {"PATH", "HOME", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = std::getenv(keep)) env[keep] = v;
    for (const auto& [k, v] : request.env) env[k] = v;

    std::string cmd;
    if (request.held_stdin) {
        // The shell holds the pipe's writing end open on descriptor 3 while
        // the program runs; the program itself gets none of it.
        write_file(io / "keys", request.keys);
        const std::string fifo = shell_quote((io / "fifo").string());
        cmd += "mkfifo " + fifo + " && exec 3<>" + fifo + " && cat " + shell_quote((io / "keys").string()) +
               " >&3 && ";
    }
    if (!request.cwd.empty()) cmd += "cd " + shell_quote(request.cwd.string()) + " && ";
    // A session of its own: output that goes to the terminal when there is one
    // must come out on the captured standard output here.
    cmd += "setsid -w timeout -s KILL " + std::to_string(request.timeout_seconds) + " env -i";
    for (const auto& [k, v] : env) cmd += " " + shell_quote(k + "=" + v);
    std::string program = request.program.find('/') == std::string::npos ? bin(request.program) : request.program;
    cmd += " " + shell_quote(program);
    for (const auto& a : request.args) cmd += " " + shell_quote(a);
    if (request.held_stdin) {
        cmd += " <" + shell_quote((io / "fifo").string()) + " 3>&-";
    } else if (request.no_stdin) {
        cmd += " </dev/null";
    } else {
        write_file(io / "keys", request.keys);
        cmd += " <" + shell_quote((io / "keys").string());
    }
    cmd += " >" + shell_quote((io / "out").string()) + " 2>" + shell_quote((io / "err").string());

    run_result r;
    r.exit_code = shell(cmd);
    if (r.exit_code == 128 + 9) r.exit_code = 124;
    r.out = read_file(io / "out");
    r.err = read_file(io / "err");
    std::filesystem::remove_all(io);
    return r;
}

}  // namespace support
