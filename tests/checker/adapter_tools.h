// Running the shipped unpacker and scanner (tools/PKUNZIP.EXE, tools/SCAN.EXE)
// as the checker runs them, stopping them with signals, and a ClamAV daemon
// of the tests' own.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace adapters {

struct tool_result {
    int exit_code;
    std::string out;  // standard output and standard error
};

// Runs a tool to its end with no input; `env` is a shell prefix of settings.
tool_result run_tool(const std::string& tool, const std::vector<std::string>& args, const std::string& env = "");

// A tool started in the background with default signal handling (as the
// checker starts its children), no input, its output into `out`.
struct started {
    pid_t pid = -1;
    std::filesystem::path out;
};
started start_tool(const std::string& tool, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::filesystem::path& out);
// The exit code of a started tool (128 + the signal that ended it), or -1
// when it has not ended within `seconds` (it is then killed).
int wait_for(pid_t pid, double seconds);
// The first child of `parent` running the program `name`, or -1 when none
// appears within `seconds`.
pid_t child_named(pid_t parent, const std::string& name, double seconds);
bool process_exists(pid_t pid);

// A clamd started by the tests in a directory of its own: its configuration
// file, a local socket there, a TCP port on 127.0.0.1, the EICAR-only
// database; stopped by its PID (and when the test program dies).
class clamd {
public:
    // `settings` are clamd.conf lines added to the daemon's own; false when
    // it did not come up (`log()` says why).
    bool start(const std::filesystem::path& dir, const std::string& settings);
    void stop();
    ~clamd() { stop(); }

    // Client configurations naming this daemon with `settings` (the lines
    // SCAN.EXE checks): by its local socket alone, by its TCP port alone.
    std::filesystem::path local_conf(const std::string& settings, const std::string& name = "local.conf") const;
    std::filesystem::path tcp_conf(const std::string& settings, const std::string& name = "tcp.conf") const;
    std::filesystem::path socket() const { return dir_ / "clamd.sock"; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string log() const;

private:
    bool up(double seconds);
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A stand-in for clamd on a local socket, to see what SCAN.EXE makes of
// answers no real daemon gives.  It answers PING; for each file handed over
// it reports, as a daemon set up as SCAN.EXE requires does, an encrypted
// archive and an archive nested deeper than 8 (SCAN.EXE's tests of the
// daemon) and answers `reply` (a NUL follows) for any other; `answering`
// says how it answers what comes after PING.
class fake_clamd {
public:
    enum class manner {
        answer,   // at once
        silent,   // never: the connection stays open without a word
        trickle,  // the tests at once; for a file a byte of the reply every 200 ms, over and over, never its NUL
        silent_to_tests,  // a file at once, the tests never
    };
    bool start(const std::filesystem::path& socket, const std::string& reply, manner answering = manner::answer);
    void stop();
    ~fake_clamd() { stop(); }
    // The files handed over (the daemon tests apart).
    int connections() const { return taken_; }
    // Every file handed over, the daemon tests too.
    int handed() const { return handed_; }
    // Run when a file (no daemon test) has arrived, before it is answered.
    std::function<void()> on_file;

private:
    void serve();
    void answer(int connection, const std::string& text, bool daemon_test);
    int listener_ = -1;
    std::thread thread_;
    std::string reply_;
    manner answering_ = manner::answer;
    std::atomic<int> taken_{0};
    std::atomic<int> handed_{0};
    std::atomic<bool> stopping_{false};
    std::vector<int> held_;
    std::vector<std::thread> tricklers_;
};

// The settings a daemon needs for SCAN.EXE to trust it.
inline const std::string trusted_settings = "AlertExceedsMax yes\nAlertEncrypted yes\n";

}  // namespace adapters
