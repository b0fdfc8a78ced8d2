/*
 * Asks a ClamAV daemon about an open file over a fresh connection. `scan` connects, hands the file
 * over as a descriptor on a local socket or as length-prefixed chunks over TCP, then reads one
 * reply and sorts it into an `answer`. `answers` takes the same path with a ping, under time
 * limits. The helpers report failure as -1, false or nothing, and the two public functions turn
 * that into a result. A `clean` or `found` reply counts only when the whole file was sent.
 */
#include "tools/scan/clamd_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace clamd_client {

namespace {

using kind = answer::kind;

constexpr int ping_seconds = 5;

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

int connect_local(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path needs room for its NUL as well: with the 108 bytes Linux has here, 107 characters
    // still fit.
    if (path.size() >= sizeof a.sun_path) return -1;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    while (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno == EINTR) continue;
        ::close(s);
        return -1;
    }
    return s;
}

int connect_tcp_one(const char* host, const std::string& port) {
    // AI_PASSIVE stays unset, which is what makes a null host mean loopback rather than the
    // wildcard address.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, port.c_str(), &hints, &found) != 0) return -1;
    int s = -1;
    for (addrinfo* a = found; a && s < 0; a = a->ai_next) {
        s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) continue;
        int r;
        while ((r = ::connect(s, a->ai_addr, a->ai_addrlen)) != 0 && errno == EINTR) {
        }
        if (r != 0) {
            ::close(s);
            // Back to -1 so that the loop goes on to the next address; it ends at the first one
            // that connects.
            s = -1;
        }
    }
    ::freeaddrinfo(found);
    return s;
}

int connect_to(const address& daemon) {
    // A local socket that is set but refuses the connection is final: TCP is not tried. `scan`
    // picks its command by the same test, so the two must stay in step.
    if (!daemon.local_socket.empty()) return connect_local(daemon.local_socket);
    if (daemon.tcp_addresses.empty()) return connect_tcp_one(nullptr, daemon.tcp_port);  // this machine's loopback
    for (const auto& host : daemon.tcp_addresses) {
        int s = connect_tcp_one(host.c_str(), daemon.tcp_port);
        if (s >= 0) return s;
    }
    return -1;
}

bool send_all(int s, const void* data, size_t size) {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a connection closed by the daemon into a false return instead of a
        // SIGPIPE that would end the process.
        ssize_t n = ::send(s, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool send_text(int s, std::string_view command) { return send_all(s, command.data(), command.size()); }

// The descriptor itself, beside one byte of data.
bool send_descriptor(int s, int fd) {
    // On a Linux stream socket a descriptor travels only along with at least one byte of real
    // data.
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
    ssize_t n;
    while ((n = ::sendmsg(s, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return n == 1;
}

// The file's bytes in chunks, each after its length (4 bytes, network
// order), ended by a chunk of length 0.
bool send_stream(int s, int fd) {
    // The file is read in behind the space for the length, so both go out together: 10 bytes read
    // make 14 bytes sent. At the end of the file n is 0, and the same code sends the four zero
    // bytes that close the stream. Reading starts at the descriptor's current offset.
    char chunk[4 + 8188];
    for (;;) {
        ssize_t n = ::read(fd, chunk + 4, sizeof chunk - 4);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        uint32_t length = htonl(static_cast<uint32_t>(n));
        std::memcpy(chunk, &length, 4);
        if (!send_all(s, chunk, 4 + static_cast<size_t>(n))) return false;
        if (n == 0) return true;
    }
}

// The daemon's reply: up to its NUL or the end of the connection.
std::optional<std::string> reply(int s) {
    constexpr size_t longest = 4096;
    std::string out;
    char buffer[512];
    for (;;) {
        ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Bytes that came before the connection failed still count as the reply.
        if (n < 0) return out.empty() ? std::nullopt : std::optional<std::string>(out);
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
        if (size_t nul = out.find('\0'); nul != std::string::npos) {
            out.resize(nul);
            break;
        }
        // Only a reply still without its NUL is measured, so an endless one is given up.
        if (out.size() > longest) return std::nullopt;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // A connection closed without a byte gives an empty string, not nothing; `judge_reply` words
    // that case.
    return out;
}

// "fd[N]: OK", "stream: NAME FOUND"; everything else is an error.
answer judge_reply(const std::string& text) {
    size_t colon = text.find(": ");
    std::string_view head = std::string_view(text).substr(0, colon);
    // For "fd[12]" the first non-digit from position 3 is at 5, the last character, so it passes;
    // for "fd[1x]" it is at 4, and the text becomes an error.
    bool ours = colon != std::string::npos &&
                (head == "stream" || (head.substr(0, 3) == "fd[" && head.back() == ']' &&
                                      head.find_first_not_of("0123456789", 3) == head.size() - 1));
    if (!ours) return {kind::error, text.empty() ? "no answer from the ClamAV daemon" : text};
    std::string_view rest = std::string_view(text).substr(colon + 2);
    constexpr std::string_view found = " FOUND";
    if (rest == "OK") return {kind::clean, ""};
    // The name must be non-empty and free of spaces: in "Eicar FOUND" the first space is at 5,
    // which is 11 - 6. "A B FOUND" has its first space at 1, not 3, and is an error.
    if (rest.size() > found.size() && rest.substr(rest.size() - found.size()) == found &&
        rest.find(' ') == rest.size() - found.size())
        return {kind::found, std::string(rest.substr(0, rest.size() - found.size()))};
    return {kind::error, std::string(rest)};
}

}  // namespace

answer scan(const address& daemon, int fd) {
    connection c(connect_to(daemon));
    if (c.fd() < 0) return {kind::no_answer, std::strerror(errno)};
    // The lengths count the literal's own NUL (9 + 1 and 7 + 1), because a command that starts
    // with "z" is ended by NUL.
    bool sent = daemon.local_socket.empty() ? send_text(c.fd(), std::string_view("zINSTREAM", 10)) &&
                                                  send_stream(c.fd(), fd)
                                            : send_text(c.fd(), std::string_view("zFILDES", 8)) &&
                                                  send_descriptor(c.fd(), fd);
    // A daemon that will not take the whole file (over its StreamMaxLength)
    // says so and closes the connection: its reply still counts.
    auto text = reply(c.fd());
    if (!text) return {kind::error, sent ? "the connection to the ClamAV daemon broke" : std::strerror(errno)};
    answer a = judge_reply(*text);
    if (!sent && a.what != kind::error) return {kind::error, "the file did not reach the ClamAV daemon"};
    return a;
}

bool answers(const address& daemon) {
    connection c(connect_to(daemon));
    // A daemon that hangs counts as none, as for clamdscan --ping.
    timeval limit{ping_seconds, 0};
    // The limits are set once connected, so they cover each send and receive but not the
    // connecting itself.
    if (c.fd() < 0 || ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(c.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        !send_text(c.fd(), std::string_view("zPING", 6)))
        return false;
    auto text = reply(c.fd());
    return text && *text == "PONG";
}

}  // namespace clamd_client
