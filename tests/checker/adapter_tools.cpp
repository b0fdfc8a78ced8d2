#include "tests/checker/adapter_tools.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/checker/fixtures.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace adapters {

namespace {

using clock = std::chrono::steady_clock;

clock::time_point after(double seconds) {
    return clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
}

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

// The environment the checker's children see in the tests: the host's PATH,
// HOME and LANG, and the settings given.
std::vector<std::string> environment(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> all;
    for (const char* keep : {"PATH", "HOME", "LANG"})
        if (const char* v = std::getenv(keep)) all[keep] = v;
    // Copied last, so a given setting replaces the host's value under the same name; the map keeps
    // one entry per name.
    for (const auto& [k, v] : env) all[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : all) out.push_back(k + "=" + v);
    return out;
}

// The pointers lead into `strings`, which must stay alive and unchanged until the spawn is done.
// The closing null marks the end, as exec-style argument and environment arrays require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A TCP port on 127.0.0.1 that nothing listens on at this moment.
int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // The port in `a` is still 0 at the bind, which lets the kernel choose a free one; getsockname
    // reads back which. If any step fails the result is 0.
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0) ::close(s);
    return port;
}

// execl searches no PATH, so the search is done here, with the sbin directories added because an
// ordinary user's PATH often lacks them.
fs::path clamd_program() {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/usr/local/sbin";
    // `<=` lets an empty last element be looked at too; at the end `at` becomes size + 1 and the
    // loop stops. An empty element gives a path without a parent and is passed over, so the
    // current directory is not searched by accident.
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find(':', at);
        if (end == std::string::npos) end = path.size();
        fs::path p = fs::path(path.substr(at, end - at)) / "clamd";
        if (!p.parent_path().empty() && ::access(p.c_str(), X_OK) == 0) return p;
        at = end + 1;
    }
    return "clamd";
}

}  // namespace

// `env` goes into the command line unquoted so that it can hold several assignments; callers quote
// the values themselves. The tool and its arguments are quoted here. A tool that hangs is killed
// after 60 seconds.
tool_result run_tool(const std::string& tool, const std::vector<std::string>& args, const std::string& env) {
    auto io = support::temp_dir("tool");
    std::string cmd = env + " timeout -s KILL 60 " + support::shell_quote(support::bin("tools/" + tool));
    for (const auto& a : args) cmd += " " + support::shell_quote(a);
    cmd += " </dev/null >" + support::shell_quote((io / "out").string()) + " 2>&1";
    tool_result r{support::shell(cmd), ""};
    r.out = support::read_file(io / "out");
    fs::remove_all(io);
    return r;
}

started start_tool(const std::string& tool, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const fs::path& out) {
    std::vector<std::string> argv_strings = {support::bin("tools/" + tool)};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = environment(env);
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added: descriptor 1 must already be the output file
    // when 2 is made a copy of it. Both then share one file offset and do not overwrite each
    // other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_init(&attributes);
    // Ignored signals and the signal mask are inherited through exec. Without this reset, a test
    // program started with SIGINT ignored, say, would pass that on and the tool could not be
    // stopped by it.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);  // out of reach of a terminal's keys
    // Each attribute set above takes effect only when its flag is given here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    started s;
    s.out = out;
    if (::posix_spawn(&s.pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) s.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return s;
}

int wait_for(pid_t pid, double seconds) {
    auto deadline = after(seconds);
    int status = 0;
    for (;;) {
        // The child is polled before the deadline is looked at, so one that has already ended
        // gives its exit code even when the time is up.
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return -1;  // not a child of ours (any more)
        if (clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        pause_briefly();
    }
    // A child ended by SIGKILL (9) gives 137, as a shell would report it.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

pid_t child_named(pid_t parent, const std::string& name, double seconds) {
    auto deadline = after(seconds);
    while (clock::now() <= deadline) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc", ec)) {
            const std::string pid = e.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            // /proc/PID/stat: "PID (comm) state PPID ..."; comm may hold blanks.
            std::string stat = support::read_file(e.path() / "stat");
            // The last parenthesis is sought because the name may itself hold one. In "42 (unzip)
            // S 17 ..." the parent's PID starts four characters after it: past the parenthesis, a
            // blank, the state letter and another blank. The kernel cuts the name to 15
            // characters, so a longer `name` never matches.
            size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::string comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
            int ppid = std::atoi(stat.c_str() + close + 4);
            if (ppid == parent && comm == name) return pid_t(std::atoi(pid.c_str()));
        }
        pause_briefly();
    }
    return -1;
}

// Signal 0 sends nothing and only checks. A process that has ended but was not yet waited for by
// its parent still counts as existing.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

bool clamd::start(const fs::path& dir, const std::string& settings) {
    dir_ = dir;
    fs::create_directories(dir_ / "db");
    fs::create_directories(dir_ / "tmp");
    fixtures::write_eicar_database(dir_ / "db");
    const fs::path program = clamd_program();
    const std::string conf_arg = "--config-file=" + (dir_ / "clamd.conf").string();
    // A port picked now may be taken before the daemon binds it: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_port();
        support::write_file(dir_ / "clamd.conf", "LocalSocket " + socket().string() + "\n" +
                                                    "TCPSocket " + std::to_string(port_) + "\nTCPAddr 127.0.0.1\n" +
                                                    "DatabaseDirectory " + (dir_ / "db").string() + "\n" +
                                                    "TemporaryDirectory " + (dir_ / "tmp").string() + "\n" +
                                                    "Foreground yes\n" + settings);
        // Taken before the fork, for the child to compare with its parent.
        const pid_t self = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Gone with the test program, however that ends.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, no death signal would ever come; a
            // changed parent PID shows that. The signal is tied to the thread that forked, so
            // `start` belongs on a thread that outlives the daemon.
            if (::getppid() != self) ::_exit(127);
            int in = ::open("/dev/null", O_RDONLY);
            // Appending keeps the output of earlier attempts, so `log()` shows why each of them
            // failed.
            int out = ::open((dir_ / "clamd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execl(program.c_str(), "clamd", conf_arg.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ > 0 && up(30)) return true;
        stop();
    }
    return false;
}

bool clamd::up(double seconds) {
    auto deadline = after(seconds);
    // Names of their own keep these ping files from replacing the local.conf and tcp.conf a test
    // may have written.
    const fs::path local = local_conf("", ".ping-local.conf"), tcp = tcp_conf("", ".ping-tcp.conf");
    auto answers = [](const fs::path& conf) {
        return support::shell("clamdscan --config-file=" + support::shell_quote(conf.string()) +
                              " --ping 1 </dev/null >/dev/null 2>&1") == 0;
    };
    while (clock::now() <= deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != 0) {  // ended: the port was taken, or worse
            // The daemon has been reaped here, so its PID may be reused; forgetting it keeps
            // `stop()` from signalling a stranger.
            pid_ = -1;
            return false;
        }
        if (answers(local) && answers(tcp)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void clamd::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    wait_for(pid_, 10);  // killed when it has not ended by then
    pid_ = -1;
}

fs::path clamd::local_conf(const std::string& settings, const std::string& name) const {
    support::write_file(dir_ / name, "LocalSocket " + socket().string() + "\n" + settings);
    return dir_ / name;
}

fs::path clamd::tcp_conf(const std::string& settings, const std::string& name) const {
    support::write_file(dir_ / name, "TCPSocket " + std::to_string(port_) + "\nTCPAddr 127.0.0.1\n" + settings);
    return dir_ / name;
}

std::string clamd::log() const { return support::read_file(dir_ / "clamd.out"); }

bool fake_clamd::start(const fs::path& socket, const std::string& reply, manner answering) {
    reply_ = reply;
    answering_ = answering;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (socket.string().size() >= sizeof a.sun_path) return false;
    std::strcpy(a.sun_path, socket.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0)
        return false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

namespace {

// One byte from `c`, keeping a descriptor that comes with it in `fd`.
bool receive_byte(int c, char& byte, int& fd) {
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (::recvmsg(c, &m, 0) != 1) return false;
    for (cmsghdr* h = CMSG_FIRSTHDR(&m); h; h = CMSG_NXTHDR(&m, h)) {
        if (fd >= 0) ::close(fd);
        std::memcpy(&fd, CMSG_DATA(h), sizeof fd);
    }
    return true;
}

// What an alerting ClamAV finds in the tests SCAN.EXE makes of a daemon;
// empty for anything else.
std::string daemon_test_finding(int fd) {
    std::string data(1 << 16, '\0');
    ssize_t n = ::pread(fd, data.data(), data.size(), 0);
    data.resize(n > 0 ? size_t(n) : 0);
    if (data.size() > 8 && data.compare(0, 4, "PK\3\4") == 0 && (data[6] & 1)) return "Heuristics.Encrypted.Zip";
    size_t headers = 0;
    for (size_t at = 0; (at = data.find("PK\3\4", at)) != std::string::npos; ++at) ++headers;
    return headers > 8 ? "Heuristics.Limits.Exceeded.MaxRecursion" : "";
}

}  // namespace

void fake_clamd::answer(int c, const std::string& text, bool daemon_test) {
    if (answering_ == manner::answer || (answering_ == manner::trickle && daemon_test) ||
        (answering_ == manner::silent_to_tests && !daemon_test)) {
        ::send(c, text.c_str(), text.size() + 1, MSG_NOSIGNAL);
        ::close(c);
    } else if (answering_ != manner::trickle) {
        held_.push_back(c);
    } else {
        tricklers_.emplace_back([this, c, text] {
            for (size_t i = 0; !stopping_; ++i) {
                if (::send(c, &text[i % text.size()], 1, MSG_NOSIGNAL) != 1) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            ::close(c);
        });
    }
}

void fake_clamd::serve() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // The command up to its NUL; for zFILDES, one byte beside the descriptor.
        std::string command;
        char byte = 1;
        int fd = -1;
        while (byte != '\0' && command.size() < 32 && receive_byte(c, byte, fd)) command.push_back(byte);
        if (command == std::string("zPING", 6)) {
            ::send(c, "PONG", 5, MSG_NOSIGNAL);
            ::close(c);
            continue;
        }
        if (command == std::string("zFILDES", 8)) receive_byte(c, byte, fd);
        if (fd >= 0) ++handed_;
        std::string finding = fd >= 0 ? daemon_test_finding(fd) : "";
        if (finding.empty()) {
            ++taken_;
            if (on_file) on_file();
        }
        if (fd >= 0) ::close(fd);
        answer(c, finding.empty() ? reply_ : "fd[9]: " + finding + " FOUND", !finding.empty());
    }
}

void fake_clamd::stop() {
    if (listener_ < 0) return;
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& t : tricklers_) t.join();
    tricklers_.clear();
    for (int c : held_) ::close(c);
    held_.clear();
    ::close(listener_);
    listener_ = -1;
}

}  // namespace adapters
