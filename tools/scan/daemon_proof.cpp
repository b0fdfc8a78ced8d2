#include "tools/scan/daemon_proof.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace daemon_proof {

namespace {

// ---------------------------------------------------------------------------
// Archives made in memory: stored members, as small as a ZIP gets.

std::string random_bytes(size_t n) {
    std::string out(n, '\0');
    for (size_t got = 0; got < n;) {
        ssize_t r = ::getrandom(out.data() + got, n - got, 0);
        if (r > 0) got += static_cast<size_t>(r);
        else if (errno != EINTR) break;
    }
    return out;
}

uint32_t crc32(std::string_view data) {
    uint32_t crc = 0xffffffffu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

struct entry {
    std::string name;
    std::string data;       // as stored
    uint32_t crc = 0;       // of the content
    uint32_t size = 0;      // of the content
    bool encrypted = false;
};

entry plain(std::string name, std::string data) {
    entry e{std::move(name), std::move(data)};
    e.crc = crc32(e.data);
    e.size = static_cast<uint32_t>(e.data.size());
    return e;
}

// An entry marked encrypted (traditional PKWARE): its 12-byte header and
// content random, so that no password the daemon tries opens it.
entry encrypted(std::string name) {
    entry e{std::move(name), random_bytes(12 + 16)};
    e.size = 16;
    e.crc = crc32(random_bytes(4));
    e.encrypted = true;
    return e;
}

void put_header(std::string& out, const entry& e) {
    put16(out, 20);                   // version needed
    put16(out, e.encrypted ? 1 : 0);  // flags
    put16(out, 0);                    // stored
    put16(out, 0);                    // time
    put16(out, 0x21);                 // date: 1 January 1980
    put32(out, e.crc);
    put32(out, static_cast<uint32_t>(e.data.size()));
    put32(out, e.size);
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, 0);  // extra field
}

std::string zip(const std::vector<entry>& entries) {
    std::string out, directory;
    for (const auto& e : entries) {
        const auto offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034b50);
        put_header(out, e);
        out += e.name + e.data;
        put32(directory, 0x02014b50);
        put16(directory, 20);  // made by
        put_header(directory, e);
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += e.name;
    }
    const auto at = static_cast<uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(directory.size()));
    put32(out, at);
    put16(out, 0);
    return out;
}

// Four encrypted members: a password the daemon tries passes the check of
// one member's header by chance (1 in 256), never of all four.
std::string encrypted_archive() {
    return zip({encrypted("A.TXT"), encrypted("B.TXT"), encrypted("C.TXT"), encrypted("D.TXT")});
}

std::string nested_archive(int depth) {
    std::string data = random_bytes(16), name = "A.TXT";
    for (int level = 0; level < depth; ++level) {
        data = zip({plain(name, data)});
        name = "A.ZIP";
    }
    return data;
}

// ---------------------------------------------------------------------------
// Asking the daemon

// A file in memory holding `bytes`, read from its start; -1 when none.
int memory_file(const std::string& bytes) {
    int fd = ::memfd_create("dravnik-daemon-test", MFD_CLOEXEC);
    if (fd < 0) return -1;
    for (std::string_view rest = bytes; !rest.empty();) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The daemon's finding for `bytes`; `expected` the start of the name it
// must give.  Nothing when it did give it.
std::optional<outcome> expect(const clamd_client::address& daemon, const std::string& bytes,
                              std::string_view expected, const std::string& lacks, clamd_client::deadline until) {
    using kind = clamd_client::answer::kind;
    int fd = memory_file(bytes);
    if (fd < 0) return outcome{outcome::kind::failed, "cannot make a file in memory"};
    clamd_client::answer a = clamd_client::scan(daemon, fd, until);
    ::close(fd);
    switch (a.what) {
        case kind::found:
            if (a.text.compare(0, expected.size(), expected) == 0) return std::nullopt;
            return outcome{outcome::kind::failed, a.text + " FOUND"};
        case kind::clean: return outcome{outcome::kind::refused, lacks};
        case kind::timeout: return outcome{outcome::kind::timeout, a.text};
        case kind::interrupted: return outcome{outcome::kind::interrupted, a.text};
        case kind::error:
        case kind::no_answer: break;
    }
    return outcome{outcome::kind::failed, a.text};
}

// ---------------------------------------------------------------------------
// The daemons that passed

constexpr size_t remembered_most = 32;

// This user's directory for it, or empty when it is not this user's alone
// (someone else made it first).
std::string cache_directory() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = std::string(t && *t ? t : "/tmp") + "/dravnik-clamd-" + std::to_string(::geteuid());
    (void)::mkdir(dir.c_str(), 0700);  // there already, or checked below
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
        return "";
    return dir;
}

std::vector<std::string> remembered_lines(const std::string& file) {
    std::vector<std::string> lines;
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return lines;
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size < 65536) {
        char buffer[8192];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

std::string key(const std::string& socket, const std::string& instance) {
    if (instance.empty() || socket.find_first_of("\t\n") != std::string::npos) return "";
    return socket + "\t" + instance;
}

}  // namespace

outcome prove(const clamd_client::address& daemon, int max_recursion, clamd_client::deadline until) {
    // A limit the configuration does not give (0: none) is tried at the
    // deepest nesting tested; a daemon without a limit below it is refused.
    constexpr int deepest = 100;
    const int depth = max_recursion > 0 && max_recursion < deepest ? max_recursion + 1 : deepest;
    if (auto o = expect(daemon, encrypted_archive(), "Heuristics.Encrypted.", "AlertEncrypted yes", until)) return *o;
    auto o = expect(daemon, nested_archive(depth), "Heuristics.Limits.Exceeded.", "AlertExceedsMax yes", until);
    outcome out = o ? *o : outcome{outcome::kind::proven, ""};
    out.depth = depth;
    return out;
}

bool remembered(const std::string& socket, const std::string& instance) {
    const std::string k = key(socket, instance), dir = k.empty() ? "" : cache_directory();
    if (dir.empty()) return false;
    auto lines = remembered_lines(dir + "/proven");
    return std::find(lines.begin(), lines.end(), k) != lines.end();
}

void remember(const std::string& socket, const std::string& instance) {
    const std::string k = key(socket, instance), dir = k.empty() ? "" : cache_directory();
    if (dir.empty()) return;
    auto lines = remembered_lines(dir + "/proven");
    lines.erase(std::remove(lines.begin(), lines.end(), k), lines.end());
    lines.push_back(k);
    if (lines.size() > remembered_most) lines.erase(lines.begin(), lines.end() - remembered_most);
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    // Written aside and renamed: a reader sees the old list or the new one.
    std::string temporary = dir + "/proven.XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return;
    bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0 || !whole || ::rename(temporary.c_str(), (dir + "/proven").c_str()) != 0)
        (void)::unlink(temporary.c_str());  // the list stays as it was
}

}  // namespace daemon_proof
