#include "tools/scan/clamd_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace clamd_client {

namespace {

using kind = answer::kind;
using clock = std::chrono::steady_clock;

// A socket that closes itself.
class connection {
public:
    explicit connection(int fd) : fd_(fd) {}
    // A copy would close the same descriptor a second time, perhaps after it was given to
    // something else.
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
    ~connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// How a wait for the socket ended.
enum class waited { ready, timeout, interrupted, failed };

// Waits until `s` is ready for `events` or the deadline has passed.  A
// signal ends the wait (poll is never restarted): the caller looks at why.
waited wait_until(int s, short events, deadline until) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
        if (left <= 0) return waited::timeout;
        pollfd p{s, events, 0};
        int r = ::poll(&p, 1, left > 60000 ? 60000 : static_cast<int>(left) + 1);
        if (r < 0) return errno == EINTR ? waited::interrupted : waited::failed;
        if (r > 0) return waited::ready;
    }
}

// The outcome of one step of an exchange.
struct step {
    waited how;
    bool ok() const { return how == waited::ready; }
};

// Connects the non-blocking socket `s` to `a`.  A local socket whose queue
// is full says EAGAIN at once: tried again until the deadline.
step connect_socket(int s, const sockaddr* a, socklen_t size, deadline until) {
    for (;;) {
        if (::connect(s, a, size) == 0) return {waited::ready};
        if (errno == EAGAIN && a->sa_family == AF_UNIX) {
            if (clock::now() >= until) return {waited::timeout};
            if (::poll(nullptr, 0, 5) < 0 && errno == EINTR) return {waited::interrupted};
            continue;
        }
        if (errno != EINPROGRESS && errno != EINTR) return {waited::failed};
        waited w = wait_until(s, POLLOUT, until);
        if (w != waited::ready) return {w};
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return {waited::failed};
        errno = error;
        return {error == 0 ? waited::ready : waited::failed};
    }
}

int new_socket(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
}

// A connected socket, or -1 with the step that failed.
int connect_local(const std::string& path, deadline until, step& how) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    how = {waited::failed};
    if (path.size() >= sizeof a.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int s = new_socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0) return -1;
    how = connect_socket(s, reinterpret_cast<sockaddr*>(&a), sizeof a, until);
    if (how.ok()) return s;
    int saved = errno;
    ::close(s);
    errno = saved;
    return -1;
}

int connect_tcp_one(const char* host, const std::string& port, deadline until, step& how) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    how = {waited::failed};
    if (::getaddrinfo(host, port.c_str(), &hints, &found) != 0) {
        errno = EHOSTUNREACH;
        return -1;
    }
    int s = -1;
    for (addrinfo* a = found; a && s < 0 && how.how != waited::timeout && how.how != waited::interrupted;
         a = a->ai_next) {
        s = new_socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s < 0) continue;
        how = connect_socket(s, a->ai_addr, a->ai_addrlen, until);
        if (!how.ok()) {
            int saved = errno;
            ::close(s);
            errno = saved;
            s = -1;
        }
    }
    ::freeaddrinfo(found);
    return s;
}

int connect_to(const address& daemon, deadline until, step& how) {
    if (!daemon.local_socket.empty()) return connect_local(daemon.local_socket, until, how);
    if (daemon.tcp_addresses.empty()) return connect_tcp_one(nullptr, daemon.tcp_port, until, how);  // loopback
    for (const auto& host : daemon.tcp_addresses) {
        int s = connect_tcp_one(host.c_str(), daemon.tcp_port, until, how);
        if (s >= 0 || how.how == waited::timeout || how.how == waited::interrupted) return s;
    }
    return -1;
}

step send_all(int s, const void* data, size_t size, deadline until) {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(s, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            waited w = wait_until(s, POLLOUT, until);
            if (w != waited::ready) return {w};
            continue;
        }
        if (n <= 0) return {waited::failed};
        p += n;
        size -= static_cast<size_t>(n);
    }
    return {waited::ready};
}

step send_text(int s, std::string_view command, deadline until) {
    return send_all(s, command.data(), command.size(), until);
}

// The descriptor itself, beside one byte of data.
step send_descriptor(int s, int fd, deadline until) {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    for (;;) {
        ssize_t n = ::sendmsg(s, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == 1) return {waited::ready};
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            waited w = wait_until(s, POLLOUT, until);
            if (w != waited::ready) return {w};
            continue;
        }
        return {waited::failed};
    }
}

// The file's bytes in chunks, each after its length (4 bytes, network
// order), ended by a chunk of length 0.
step send_stream(int s, int fd, deadline until) {
    char chunk[4 + 8188];
    for (;;) {
        ssize_t n = ::read(fd, chunk + 4, sizeof chunk - 4);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {waited::failed};
        uint32_t length = htonl(static_cast<uint32_t>(n));
        std::memcpy(chunk, &length, 4);
        step sent = send_all(s, chunk, 4 + static_cast<size_t>(n), until);
        if (!sent.ok() || n == 0) return sent;
    }
}

// The daemon's reply: its text up to the NUL that ends it.  A reply that
// ends without its NUL, or runs on past what a reply holds, is none.
struct reply_text {
    waited how;
    std::optional<std::string> text;
};
reply_text reply(int s, deadline until) {
    constexpr size_t longest = 4096;
    std::string out;
    char buffer[512];
    for (;;) {
        waited w = wait_until(s, POLLIN, until);
        if (w != waited::ready) return {w, std::nullopt};
        ssize_t n = ::recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) return {waited::ready, std::nullopt};
        out.append(buffer, static_cast<size_t>(n));
        if (size_t nul = out.find('\0'); nul != std::string::npos) {
            out.resize(nul);
            return {waited::ready, out};
        }
        if (out.size() > longest) return {waited::ready, std::nullopt};
    }
}

// `head` + ": OK" or ": NAME FOUND", on one line; everything else is an
// error.  A descriptor's reply is "fd[N]" (N the daemon's own number for
// it), a stream's "stream".
answer judge_reply(const std::string& text, bool stream) {
    size_t colon = text.find(": ");
    std::string_view head = std::string_view(text).substr(0, colon);
    bool ours = colon != std::string::npos && text.find_first_of("\r\n") == std::string::npos &&
                (stream ? head == "stream"
                        : head.size() > 4 && head.substr(0, 3) == "fd[" && head.back() == ']' &&
                              head.find_first_not_of("0123456789", 3) == head.size() - 1);
    if (!ours) return {kind::error, text.empty() ? "no answer from the ClamAV daemon" : text};
    std::string_view rest = std::string_view(text).substr(colon + 2);
    constexpr std::string_view found = " FOUND";
    if (rest == "OK") return {kind::clean, ""};
    if (rest.size() > found.size() && rest.substr(rest.size() - found.size()) == found &&
        rest.find(' ') == rest.size() - found.size())
        return {kind::found, std::string(rest.substr(0, rest.size() - found.size()))};
    return {kind::error, std::string(rest)};
}

// The answer for a wait that did not end ready.
answer unready(waited how, const char* what) {
    if (how == waited::timeout) return {kind::timeout, what};
    if (how == waited::interrupted) return {kind::interrupted, what};
    return {kind::error, std::strerror(errno)};
}

std::string first_line(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char buffer[1024];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    return text.substr(0, text.find('\n'));
}

// The process at the other end of a local socket, as this boot, its PID
// and its start time: a daemon started again, even under the same PID, is
// another.  Empty when it cannot be seen (another PID namespace).
std::string peer_instance(int s) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0) return "";
    std::string stat = first_line("/proc/" + std::to_string(peer.pid) + "/stat");
    // "PID (comm) state ppid ...": the start time is the 20th field after comm.
    size_t at = stat.rfind(')');
    for (int field = 0; at != std::string::npos && field < 20; ++field) at = stat.find(' ', at + 1);
    if (at == std::string::npos) return "";
    std::string start = stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
    std::string boot = first_line("/proc/sys/kernel/random/boot_id");
    if (start.empty() || boot.empty()) return "";
    return boot + " " + std::to_string(peer.pid) + " " + start;
}

}  // namespace

answer scan(const address& daemon, int fd, deadline until, std::string* instance) {
    step how{waited::failed};
    connection c(connect_to(daemon, until, how));
    if (c.fd() < 0) {
        if (how.how == waited::failed) return {kind::no_answer, std::strerror(errno)};
        return unready(how.how, "connecting");
    }
    bool stream = daemon.local_socket.empty();
    if (instance) *instance = stream ? "" : peer_instance(c.fd());
    step sent = stream ? send_text(c.fd(), std::string_view("zINSTREAM", 10), until)
                       : send_text(c.fd(), std::string_view("zFILDES", 8), until);
    if (sent.ok()) sent = stream ? send_stream(c.fd(), fd, until) : send_descriptor(c.fd(), fd, until);
    if (!sent.ok() && sent.how != waited::failed) return unready(sent.how, "sending the file");
    // A daemon that will not take the whole file (over its StreamMaxLength)
    // says so and closes the connection: its reply still counts.
    reply_text r = reply(c.fd(), until);
    if (r.how != waited::ready) return unready(r.how, "waiting for the answer");
    if (!r.text)
        return {kind::error, sent.ok() ? "the connection to the ClamAV daemon broke" : std::strerror(errno)};
    answer a = judge_reply(*r.text, stream);
    if (!sent.ok() && a.what != kind::error) return {kind::error, "the file did not reach the ClamAV daemon"};
    return a;
}

answer ping(const address& daemon, deadline until, std::string* instance) {
    step how{waited::failed};
    connection c(connect_to(daemon, until, how));
    if (c.fd() < 0) return how.how == waited::failed ? answer{kind::no_answer, std::strerror(errno)}
                                                     : unready(how.how, "to PING");
    step sent = send_text(c.fd(), std::string_view("zPING", 6), until);
    if (!sent.ok()) return sent.how == waited::failed ? answer{kind::no_answer, std::strerror(errno)}
                                                      : unready(sent.how, "to PING");
    if (instance) *instance = daemon.local_socket.empty() ? "" : peer_instance(c.fd());
    // The instance read while the connection is open, then the answer: the
    // process that answers is the one seen.
    reply_text r = reply(c.fd(), until);
    if (r.how != waited::ready) return unready(r.how, "to PING");
    if (r.text && *r.text == "PONG") return {kind::clean, ""};
    return {kind::no_answer, r.text ? *r.text : "the connection broke"};
}

}  // namespace clamd_client
