/*
 * Runs child programs and turns stop signals into an orderly end. The signal handler and the main
 * flow share `stopped`, `holding` and `child`: the handler records the signal, then passes a stop
 * on to a running child, or leaves the end to the caller while `holding` is set, or prints the
 * stop line and exits. `run` sets `child` and `reap` clears it, both with the stop signals
 * blocked, so the handler finds either no PID or one that still belongs to the child. The prefix
 * and exit code come from `catch_stop_signals`, which also installs the handler.
 */
#include "tools/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace adapter {

namespace {

volatile sig_atomic_t stopped = 0;
volatile sig_atomic_t holding = 0;
volatile pid_t child = 0;
const char* stop_prefix = "stopped by ";
int stop_code = 1;

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

const char* signal_name(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// The stop's line, from constants alone (it is written in the handler too).
void write_stop_line() {
    const char* name = signal_name(stopped);
    write_all(STDOUT_FILENO, std::string_view(stop_prefix, std::strlen(stop_prefix)));
    write_all(STDOUT_FILENO, std::string_view(name, std::strlen(name)));
    write_all(STDOUT_FILENO, "\n");
}

// Only async-signal-safe calls.
void on_stop(int sig) {
    int saved = errno;
    // The first signal is kept: SIGINT followed by SIGTERM is still reported as SIGINT.
    if (!stopped) stopped = sig;
    pid_t running = child;
    // With a child running the handler does not exit, even when nothing is held; `run` returns
    // once the child ends, and the caller has to check `stop_signal()`.
    if (running > 0) {
        ::kill(running, SIGTERM);
        ::kill(running, SIGCONT);  // also one that was itself stopped
    } else if (!holding) {
        write_stop_line();
        ::_exit(stop_code);
    }
    // `kill` may change errno, and the interrupted code may be about to test it, as the EINTR
    // loops here do.
    errno = saved;
}

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : stop_signals) sigaddset(&set, s);
    return set;
}

// Splits what arrives on `fd` into lines until its end.
void read_lines(int fd, const std::function<void(std::string_view)>& line) {
    std::string pending;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            line(std::string_view(pending).substr(start, end - start));
        // Keeps only the unfinished line: "ab\ncd" followed by "e\n" gives "ab", then "cde". The
        // views handed to `line` point into `pending`, so they are valid only during the call.
        pending.erase(0, start);
    }
    if (!pending.empty()) line(pending);
}

// Waits for `pid` to end; the PID is forgotten, with the stop signals held
// back, only once nothing can be sent to it any more (a PID that ended is
// free for another process).
int reap(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, so its PID stays taken; the long wait runs with
    // signals let through, so a stop still reaches the child.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    sigset_t set = stop_set(), old;
    ::sigprocmask(SIG_BLOCK, &set, &old);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child = 0;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    // A child killed by SIGTERM (15) gives 143.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace

void print(std::string_view line) { write_all(STDOUT_FILENO, std::string(line) + "\n"); }
void print_error(std::string_view line) { write_all(STDERR_FILENO, std::string(line) + "\n"); }

void catch_stop_signals(const char* prefix, int exit_code) {
    // Set before the handler is installed, since it reads both. Only the pointer is kept, so the
    // text must outlive every later stop.
    stop_prefix = prefix;
    stop_code = exit_code;
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    for (int s : stop_signals) sigaddset(&action.sa_mask, s);
    for (int s : stop_signals) ::sigaction(s, &action, nullptr);
}

// Lifting the hold does not replay a stop that came during it; the caller must ask
// `stop_signal()`.
void hold_stop(bool hold) { holding = hold ? 1 : 0; }
int stop_signal() { return stopped; }

void end_stopped() {
    write_stop_line();
    ::_exit(stop_code);
}

int run(const std::vector<std::string>& argv, const run_options& how,
        const std::function<void(std::string_view)>& line) {
    int out[2] = {-1, -1};
    if (how.output && ::pipe2(out, O_CLOEXEC) != 0) return -1;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (how.output) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (how.errors && how.output) posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    if (how.quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (how.directory) posix_spawn_file_actions_addchdir_np(&actions, how.directory);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The stop signals are held back from here until the PID is known, so
    // that a stop never misses the program; the program itself starts with
    // them let through.
    sigset_t set = stop_set(), old;
    ::sigprocmask(SIG_BLOCK, &set, &old);
    posix_spawnattr_setsigmask(&attributes, &old);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // Tested with the signals blocked: an earlier stop prevents the start, and a later one stays
    // pending until `child` is set.
    int failed = stopped ? ECANCELED : ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    if (!failed) child = pid;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's write end must go, or `read_lines` would never see the end of the output.
    if (how.output) ::close(out[1]);
    if (failed) {
        if (how.output) ::close(out[0]);
        // Set after the closes, which could overwrite it; `posix_spawnp` returns its error instead
        // of setting errno.
        errno = failed;
        return -1;
    }
    if (how.output) {
        read_lines(out[0], line);
        ::close(out[0]);
    }
    return reap(pid);
}

}  // namespace adapter
