// PKUNZIP.EXE, the checker's unpacker, on libarchive.
//
//   PKUNZIP.EXE -d ARCHIVE TARGET
//
// Unpacks the whole archive into TARGET (made when missing), recreating the
// directories stored in it.  One reading of the archive lists, judges and
// writes every entry, so what is judged is exactly what is unpacked.  It
// reads every kind libarchive knows among those a BBS receives: ZIP (ZIP64,
// every method libarchive decodes; a stub before it is allowed), 7z, RAR 4
// and 5, LHA, CAB, ISO 9660, tar and cpio, each also compressed, and a
// single file compressed with gzip, bzip2, xz, lzma, zstd, lz4 or lzip
// (unpacked under the archive's name without its suffix).
//
// Exit codes:
//   0  every entry unpacked, every checksum the archive stores right;
//   1  not unpacked: refused, damaged, truncated, encrypted, an unsupported
//      method, an archive of a kind it cannot read (ARJ, ZOO, ARC, ACE), or
//      a failure of its own; nothing of the archive is left;
//   100  the file is no archive at all (the checker scans it as it is): a
//        code no unpacker of the DOS era gives, so theirs keep their meaning.
// With DRAVNIK_REASON naming a file, every ending but 0 writes there one line
// of a few words saying why ("encrypted", "damaged", "truncated", ...).
//
// An archive is refused whole, and whatever it left removed, when an entry
// could land outside TARGET or hide another one: an absolute name (leading /
// or \, or a drive letter), a ".." component (/ and \ both count as
// separators), a name with control characters or one the host cannot hold
// (a component longer than it allows), a link (symbolic or hard), a device,
// a pipe or a socket, an encrypted entry, or two entries the host would
// write as one file (the second would replace the first unscanned): names
// are compared as the host writes them, "./A", "D//A" and "D/./A" as "A" and
// "D/A".  Stripping such a name instead would hide a
// hostile archive from the operator.
//
// The archive is the file named and nothing else: it is opened without
// following a link in its place, and the name must still lead to the file
// opened (same device and inode).  Every entry is written through
// directories opened from TARGET one by one, none of them followed through
// a link, each file created new.  An empty TARGET (the checker's work
// directories always are) takes the archive directly; one that holds
// entries already gets it in a fresh directory inside it first, moved in
// only where it meets none of them.  What comes out is readable and
// writable for its owner, whatever modes the archive stores, so that it can
// be scanned and deleted, and writable for nobody else, so that nobody
// changes it between the unpacking and the scan.
//
// Stopped by a signal (SIGINT, SIGTERM, SIGHUP), it removes what it had
// unpacked so far and ends with exit code 1.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/child.h"

namespace fs = std::filesystem;
using adapter::print;

namespace {

constexpr int not_unpacked = 1, no_archive = 100;

// Where this run's entries lie until they are all accepted: a stage of its
// own inside the target, or the target itself, which was empty.
struct placement {
    int target = -1;    // the target, opened
    std::string stage;  // the stage's name in it; empty: the target itself
    int fd = -1;        // where the entries go: the stage or the target, opened
};
std::optional<placement> unpacked;

// The names in the directory `dir`, but "." and "..".
std::vector<std::string> names_in(int dir) {
    std::vector<std::string> names;
    DIR* d = ::fdopendir(::dup(dir));
    if (!d) return names;
    ::rewinddir(d);
    while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

// Removes everything below the directory `dir`, every directory entered
// from its parent's descriptor and never through a link, so that nothing
// but this run's own entries can go.
void empty_directory(int dir) {
    for (const std::string& name : names_in(dir)) {
        int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            empty_directory(sub);
            ::close(sub);
            ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(dir, name.c_str(), 0);
        }
    }
}

// Removes what this run unpacked: the stage, or the target's entries.
void clear_unpacked() {
    if (!unpacked) return;
    empty_directory(unpacked->fd);
    ::close(unpacked->fd);
    if (!unpacked->stage.empty()) ::unlinkat(unpacked->target, unpacked->stage.c_str(), AT_REMOVEDIR);
    ::close(unpacked->target);
    unpacked.reset();
    adapter::hold_stop(false);
}

// The reason channel: one line for the checker's log, when it asks for one.
void write_reason(std::string_view reason) {
    const char* path = std::getenv("DRAVNIK_REASON");
    if (!path || !*path) return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::string line = std::string(reason) + "\n";
    (void)!::write(fd, line.data(), line.size());  // the exit code says it all the same
    ::close(fd);
}

// Every way out but success removes what was unpacked; a stop that came
// meanwhile ends with its own line.
[[noreturn]] void finish(int code) {
    clear_unpacked();
    if (adapter::stop_signal()) {
        write_reason("stopped");
        adapter::end_stopped();
    }
    std::_Exit(code);
}

// `why` on the screen, `reason` (a few words) for the log.
[[noreturn]] void fail(const std::string& why, std::string_view reason, int code = not_unpacked) {
    if (!adapter::stop_signal()) {
        print("PKUNZIP: " + why);
        write_reason(reason);
    }
    finish(code);
}

struct arguments {
    std::string archive;
    std::string target;
};

arguments read_arguments(int argc, char** argv) {
    arguments a;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!arg.empty() && arg.front() == '-') continue;  // -d: directories are always recreated
        if (a.archive.empty()) a.archive = arg;
        else if (a.target.empty()) a.target = arg;
        else fail("too many arguments", "usage");
    }
    if (a.archive.empty() || a.target.empty()) fail("usage: PKUNZIP.EXE -d ARCHIVE TARGET", "usage");
    return a;
}

// The archive, opened as exactly the file its name leads to.
int open_archive(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) fail("cannot open " + name + ": " + std::strerror(errno), "archive not found");
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) fail(name + " is no file", "archive not found");
    if (::lstat(name.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        fail(name + " changed while it was opened", "archive changed");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

// ---------------------------------------------------------------------------
// What kind of file it is, by its first bytes

namespace {

struct signature {
    size_t at;
    std::string_view bytes;
    bool readable;  // a kind libarchive reads (else it is only recognised)
};
using namespace std::string_view_literals;
constexpr signature signatures[] = {
    {0, "PK\x03\x04"sv, true},         {0, "PK\x05\x06"sv, true},        {0, "PK\x07\x08"sv, true},
    {0, "7z\xBC\xAF\x27\x1C"sv, true}, {0, "Rar!\x1A\x07"sv, true},      {0, "MSCF\0\0\0\0"sv, true},
    {257, "ustar"sv, true},            {0, "070707"sv, true},             {0, "070701"sv, true},
    {0, "070702"sv, true},             {0x8001, "CD001"sv, true},         {0, "\x1F\x8B\x08"sv, true},
    {0, "\xFD" "7zXZ\0"sv, true},      {0, "\x28\xB5\x2F\xFD"sv, true}, {0, "\x04\x22\x4D\x18"sv, true},
    {0, "LZIP"sv, true},               {20, "\xDC\xA7\xC4\xFD"sv, false}, {7, "**ACE**"sv, false},
};

enum class kind { none, readable, unreadable };

// A ZIP's end record among the last bytes, whole, its comment inside the
// file: a ZIP behind a stub.
bool ends_like_zip(int fd) {
    static char tail[65535 + 22];
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 22) return false;
    size_t n = std::min(sizeof tail, size_t(st.st_size));
    if (::pread(fd, tail, n, st.st_size - off_t(n)) != ssize_t(n)) return false;
    for (size_t at = n - 22 + 1; at-- > 0;) {
        if (std::memcmp(tail + at, "PK\x05\x06", 4) != 0) continue;
        size_t comment = size_t(uint8_t(tail[at + 20])) | size_t(uint8_t(tail[at + 21])) << 8;
        if (at + 22 + comment <= n) return true;
    }
    return false;
}

// The kind by the first bytes: a known signature, an LHA header ("-lh?-"
// or "-lz?-" at 2), a bzip2 stream's first block, an ARJ header (60h EAh
// and a header size an ARJ can have), an ARC header (1Ah, a method byte, a
// name of at most 12 characters), an lzma stream's header (its usual
// properties, a dictionary of a power of two), or a ZIP's end.
kind kind_of(int fd) {
    char head[512] = {};
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    std::string_view start(head, n > 0 ? size_t(n) : 0);
    char iso[5] = {};
    bool iso_read = ::pread(fd, iso, sizeof iso, 0x8001) == sizeof iso;
    for (const signature& s : signatures) {
        if (s.at == 0x8001) {
            if (iso_read && std::string_view(iso, sizeof iso) == s.bytes) return kind::readable;
        } else if (start.size() >= s.at + s.bytes.size() && start.substr(s.at, s.bytes.size()) == s.bytes) {
            return s.readable ? kind::readable : kind::unreadable;
        }
    }
    const auto at = [&](size_t i, std::string_view bytes) { return start.substr(std::min(i, start.size()), bytes.size()) == bytes; };
    if ((at(2, "-lh") || at(2, "-lz")) && at(6, "-")) return kind::readable;
    if (at(0, "BZh") && start.size() > 3 && start[3] >= '1' && start[3] <= '9' && at(4, "1AY&SY")) return kind::readable;
    if (at(0, "\x60\xEA") && start.size() >= 4) {
        size_t header = size_t(uint8_t(start[2])) | size_t(uint8_t(start[3])) << 8;
        if (header > 0 && header <= 2600) return kind::unreadable;
    }
    if (start.size() >= 29 && start[0] == '\x1A' && start[1] >= 1 && start[1] <= 11 &&
        std::memchr(start.data() + 2, '\0', 13) != nullptr && std::isprint(static_cast<unsigned char>(start[2])))
        return kind::unreadable;
    if (start.size() >= 13 && start[0] == '\x5D' && start[1] == 0) {
        uint32_t dict = uint32_t(uint8_t(start[1])) | uint32_t(uint8_t(start[2])) << 8 |
                        uint32_t(uint8_t(start[3])) << 16 | uint32_t(uint8_t(start[4])) << 24;
        if (dict >= 4096 && (dict & (dict - 1)) == 0) return kind::readable;
    }
    return ends_like_zip(fd) ? kind::readable : kind::none;
}

// A few words for the log from libarchive's message.
std::string reason_of(const char* message) {
    std::string m = message ? message : "";
    std::string lower = m;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const auto has = [&](const char* word) { return lower.find(word) != std::string::npos; };
    if (has("encrypt") || has("passphrase") || has("password")) return "encrypted";
    if (has("truncat") || has("premature") || has("unexpected end") || has("eof")) return "truncated";
    if (has("unsupported") || has("not supported") || has("unknown compression") || has("unimplemented") ||
        has("support for"))
        return "unsupported method";
    return "damaged";
}

}  // namespace

// ---------------------------------------------------------------------------
// gzip's checksums, which libarchive's gzip reader does not check

namespace {

// Every member of the gzip file read through, its CRC-32 and length checked
// by zlib; what follows the last member is left to the whole file's scan.
// Empty when all is right, else what is wrong.
std::string gzip_fault(int fd) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "cannot check";
    static unsigned char in[64 * 1024], out[256 * 1024];
    off_t at = 0;
    int r = Z_OK;
    bool in_member = true;
    for (;;) {
        if (z.avail_in == 0) {
            ssize_t n = ::pread(fd, in, sizeof in, at);
            if (n < 0 && errno == EINTR && !adapter::stop_signal()) continue;
            if (n <= 0) break;
            at += n;
            z.next_in = in;
            z.avail_in = uInt(n);
        }
        if (!in_member) {
            // Another member only where gzip's first bytes begin one.
            if (z.avail_in < 2 || z.next_in[0] != 0x1F || z.next_in[1] != 0x8B) break;
            inflateReset(&z);
            in_member = true;
        }
        z.next_out = out;
        z.avail_out = sizeof out;
        r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_STREAM_END) in_member = false;
        else if (r != Z_OK && r != Z_BUF_ERROR) break;
        if (adapter::stop_signal()) break;
    }
    std::string fault = in_member ? (r == Z_DATA_ERROR ? std::string("gzip: ") + (z.msg ? z.msg : "damaged")
                                                       : std::string("truncated gzip data"))
                                  : "";
    inflateEnd(&z);
    return fault;
}

}  // namespace

// ---------------------------------------------------------------------------
// Judging an entry

namespace {

bool is_absolute_name(std::string_view name) {
    if (name.empty()) return false;
    bool drive = name.size() > 1 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
    return name[0] == '/' || name[0] == '\\' || drive;
}

// The name's components (/ and \ both separate them), without the empty
// and "." ones that name no directory of their own: "./A", "D//A" and
// "D/./A" are the host's "A" and "D/A", and meet those as duplicates.
std::vector<std::string> components(std::string_view name) {
    std::vector<std::string> parts;
    for (size_t at = 0; at <= name.size();) {
        size_t end = name.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(at, end - at);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        at = end + 1;
    }
    return parts;
}

// Why the entry is refused; empty when it is not.  `parts` are its
// components, `reason` the words for the log.
std::string refusal(archive_entry* e, std::string_view name, const std::vector<std::string>& parts,
                    std::string& reason) {
    std::string shown(name);
    reason = "names a file outside the target";
    if (is_absolute_name(name)) return "absolute name: " + shown;
    for (const std::string& p : parts)
        if (p == "..") return "name leaves the target: " + shown;
    reason = "name the host cannot hold";
    for (const std::string& p : parts) {
        if (p.size() > NAME_MAX) return "name too long for the host: " + shown;
        for (char c : p)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "control character in a name: " + shown;
    }
    if (name.size() >= PATH_MAX) return "name too long for the host: " + shown;
    if (archive_entry_filetype(e) != AE_IFDIR && !name.empty() && (name.back() == '/' || name.back() == '\\'))
        return "a file named as a directory: " + shown;
    reason = "encrypted";
    if (archive_entry_is_encrypted(e)) return "encrypted entry: " + shown;
    reason = "link";
    if (archive_entry_hardlink(e) || archive_entry_filetype(e) == AE_IFLNK) return "link: " + shown;
    reason = "device or special file";
    if (archive_entry_filetype(e) != AE_IFREG && archive_entry_filetype(e) != AE_IFDIR)
        return "device or special file: " + shown;
    return "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Unpacking

namespace {

// The target, made when missing, or a stage inside it when it holds
// entries already.
placement place(const std::string& archive, const fs::path& target) {
    std::error_code ec;
    // A link in the target's place (planted in an upload directory under the
    // work directory's name) would put the archive wherever it points.
    if (fs::is_symlink(target, ec))
        fail("refused " + archive + ": " + target.string() + " is a symbolic link", "target is a link");
    adapter::hold_stop(true);
    fs::create_directories(target, ec);
    placement p;
    p.target = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (p.target < 0) fail("cannot make the directory " + target.string(), "cannot make the target");
    if (names_in(p.target).empty()) {
        p.fd = ::dup(p.target);
        return p;
    }
    std::string stage = (target / ".unpack.XXXXXX").string();
    if (!::mkdtemp(stage.data())) fail("cannot make a directory in " + target.string(), "cannot make the target");
    p.stage = fs::path(stage).filename().string();
    p.fd = ::openat(p.target, p.stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (p.fd < 0) fail("cannot open " + stage, "cannot make the target");
    return p;
}

// An open descriptor that closes itself.
struct descriptor {
    int fd = -1;
    explicit descriptor(int f) : fd(f) {}
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

constexpr mode_t others_write = S_IWGRP | S_IWOTH;

// The directory `parts[0..count)` below `root`, made where missing, every
// component entered without following a link.  -1 when one is not a
// directory of this run's own.
int enter(int root, const std::vector<std::string>& parts, size_t count) {
    int at = ::dup(root);
    for (size_t i = 0; i < count && at >= 0; ++i) {
        const char* name = parts[i].c_str();
        if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST) {
            ::close(at);
            return -1;
        }
        int next = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    return at;
}

// The archive's name without the suffix of the compression around it: the
// name of a single compressed file's content.
std::string content_name(const std::string& archive) {
    std::string name = fs::path(archive).filename().string();
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<std::string_view, std::string_view> suffixes[] = {
        {".tgz", ".tar"}, {".tbz", ".tar"}, {".tbz2", ".tar"}, {".txz", ".tar"}, {".tzst", ".tar"},
        {".gz", ""}, {".bz2", ""}, {".xz", ""}, {".lzma", ""}, {".zst", ""}, {".lz4", ""}, {".lz", ""}};
    for (const auto& [suffix, instead] : suffixes)
        if (lower.size() > suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0)
            return name.substr(0, name.size() - suffix.size()) + std::string(instead);
    return name;
}

// One reading of the archive: every entry judged, then written.
class reader {
public:
    reader(const std::string& archive, int fd) : archive_(archive), fd_(fd), a_(archive_read_new()) {
        for (auto filter : {archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
                            archive_read_support_filter_xz, archive_read_support_filter_lzma,
                            archive_read_support_filter_zstd, archive_read_support_filter_lz4,
                            archive_read_support_filter_lzip})
            filter(a_);
        for (auto format : {archive_read_support_format_zip_seekable, archive_read_support_format_7zip,
                            archive_read_support_format_rar, archive_read_support_format_rar5,
                            archive_read_support_format_lha, archive_read_support_format_cab,
                            archive_read_support_format_iso9660, archive_read_support_format_tar,
                            archive_read_support_format_cpio, archive_read_support_format_raw,
                            archive_read_support_format_empty})
            format(a_);
    }
    ~reader() { archive_read_free(a_); }
    reader(const reader&) = delete;
    reader& operator=(const reader&) = delete;

    // Ends with exit code 100 when the file is no archive; the caller places
    // the target only then.
    void open() {
        if (archive_read_open_fd(a_, fd_, 64 * 1024) != ARCHIVE_OK) not_readable();
        int r = archive_read_next_header(a_, &first_);
        if (r == ARCHIVE_EOF) {
            // A file of no bytes is no archive.  An archive of no entries is
            // unpacked as nothing where its kind has a record that says so
            // (a ZIP's end record, tar's and cpio's end, an ISO's root); a
            // RAR, 7z, LHA or CAB reader that found nothing found damage.
            const int f = archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK;
            if (f == ARCHIVE_FORMAT_EMPTY) not_readable();
            if (f != ARCHIVE_FORMAT_ZIP && f != ARCHIVE_FORMAT_TAR && f != ARCHIVE_FORMAT_CPIO &&
                f != ARCHIVE_FORMAT_ISO9660)
                fail("cannot unpack " + archive_ + ": no entries", "damaged");
            first_ = nullptr;
            return;
        }
        if (r < ARCHIVE_WARN) not_readable();
        single_ = archive_format(a_) == ARCHIVE_FORMAT_RAW;
        if (single_ && archive_filter_count(a_) <= 1) not_readable();
        check_gzip();
    }

    void unpack_into(int root) {
        for (archive_entry* e = first_; e;) {
            write_entry(root, e);
            if (adapter::stop_signal()) finish(not_unpacked);
            int r = archive_read_next_header(a_, &e);
            if (r == ARCHIVE_EOF) break;
            if (r < ARCHIVE_WARN) damaged();
        }
        if (archive_read_has_encrypted_entries(a_) > 0) fail("refused " + archive_ + ": encrypted", "encrypted");
    }

private:
    // Nothing libarchive reads: no archive at all, unless its first bytes
    // are those of a kind it cannot read whole.
    [[noreturn]] void not_readable() {
        const kind k = kind_of(fd_);
        if (k == kind::none) fail(archive_ + " is no archive", "no archive", no_archive);
        if (k == kind::unreadable) fail("cannot unpack " + archive_ + ": unknown archive kind", "unknown archive kind");
        // libarchive's message tells more than the raw reader's, which is
        // all that was left to take it.
        const char* m = archive_format(a_) == ARCHIVE_FORMAT_RAW ? nullptr : archive_error_string(a_);
        fail("cannot unpack " + archive_ + ": " + (m ? m : "damaged or truncated"), m ? reason_of(m) : "damaged");
    }
    void check_gzip() {
        if (archive_filter_code(a_, archive_filter_count(a_) - 2) != ARCHIVE_FILTER_GZIP) return;
        std::string fault = gzip_fault(fd_);
        if (adapter::stop_signal()) finish(not_unpacked);
        if (!fault.empty()) fail("cannot unpack " + archive_ + ": " + fault, reason_of(fault.c_str()));
    }
    [[noreturn]] void damaged() {
        const char* m = archive_error_string(a_);
        fail("cannot unpack " + archive_ + ": " + (m ? m : "damaged"), reason_of(m));
    }

    void write_entry(int root, archive_entry* e) {
        const char* stored = archive_entry_pathname(e);
        std::string name = single_ ? content_name(archive_) : stored ? stored : "";
        if (name.empty()) fail("refused " + archive_ + ": an entry without a name", "name the host cannot hold");
        std::vector<std::string> parts = components(name);
        // "./" or "." (tar's and cpio's name for the top directory) is the
        // target itself.
        if (parts.empty() && archive_entry_filetype(e) == AE_IFDIR) return;
        if (parts.empty()) fail("refused " + archive_ + ": a file named " + name, "name the host cannot hold");
        std::string reason;
        std::string why = refusal(e, name, parts, reason);
        if (!why.empty()) fail("refused " + archive_ + ": " + why, reason);
        std::string joined;
        for (const auto& p : parts) joined += p + "/";
        if (!seen_.insert(joined).second) fail("refused " + archive_ + ": two entries named " + name, "duplicate name");
        const bool directory = archive_entry_filetype(e) == AE_IFDIR;
        const mode_t stored_mode = archive_entry_perm(e);
        descriptor dir(enter(root, parts, parts.size() - 1));
        if (dir.fd < 0) meets(name);
        if (directory) {
            descriptor made(enter(dir.fd, {parts.back()}, 1));
            if (made.fd < 0) meets(name);
            ::fchmod(made.fd, ((stored_mode & 0555) | 0700) & ~others_write);
            return;
        }
        mode_t mode = ((stored_mode & 0444) | 0600) & ~others_write;
        descriptor out(::openat(dir.fd, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                mode));
        if (out.fd < 0 && (errno == EEXIST || errno == ELOOP || errno == EISDIR)) meets(name);
        if (out.fd < 0) fail("cannot write " + name + ": " + std::strerror(errno), "cannot write");
        copy_data(out.fd, name);
    }

    // Every byte of the entry, its checksum checked by libarchive at the end.
    void copy_data(int out, const std::string& name) {
        static char buffer[256 * 1024];
        for (;;) {
            la_ssize_t n = archive_read_data(a_, buffer, sizeof buffer);
            if (adapter::stop_signal()) finish(not_unpacked);
            if (n == 0) return;
            if (n < 0) damaged();
            for (la_ssize_t done = 0; done < n;) {
                ssize_t w = ::write(out, buffer + done, size_t(n - done));
                if (w < 0 && errno == EINTR && !adapter::stop_signal()) continue;
                if (w <= 0) fail("cannot write " + name + ": " + std::strerror(errno), "cannot write");
                done += w;
            }
        }
    }

    // Two entries that the host would make into one (a file where another
    // entry needs a directory, or the other way round).
    [[noreturn]] void meets(const std::string& name) {
        fail("refused " + archive_ + ": two entries named " + name, "duplicate name");
    }

    std::string archive_;
    int fd_;
    archive* a_;
    archive_entry* first_ = nullptr;
    bool single_ = false;
    std::set<std::string> seen_;
};

// Moves the stage's entries into the target, none over one already there.
void move_in(const std::string& archive, const placement& p, const fs::path& target) {
    const std::vector<std::string> entries = names_in(p.fd);
    // A refusal moves nothing: every name is looked for first (the rename
    // below still refuses one that another program makes meanwhile).
    const auto taken = [&](const std::string& e) {
        struct stat st {};
        return ::fstatat(p.target, e.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    };
    const std::string met = "refused " + archive + ": entries meet files already in " + target.string();
    if (std::any_of(entries.begin(), entries.end(), taken)) fail(met, "meets files in the target");
    bool clash = false;
    for (const auto& e : entries) {
        if (::renameat2(p.fd, e.c_str(), p.target, e.c_str(), RENAME_NOREPLACE) == 0) continue;
        if (errno != EEXIST)
            fail("cannot move " + e + " into " + target.string() + ": " + std::strerror(errno), "cannot write");
        clash = true;
    }
    if (clash) fail(met, "meets files in the target");
    ::unlinkat(p.target, p.stage.c_str(), AT_REMOVEDIR);
}

}  // namespace

int main(int argc, char** argv) {
    adapter::catch_stop_signals("PKUNZIP: stopped by ", not_unpacked);
    // Names as stored, bytes for bytes: UTF-8 kept as it is, other bytes
    // passed through.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "C");
    const arguments a = read_arguments(argc, argv);
    const int fd = open_archive(a.archive);
    reader archive(a.archive, fd);
    archive.open();
    unpacked = place(a.archive, a.target);
    archive.unpack_into(unpacked->fd);
    if (!unpacked->stage.empty()) move_in(a.archive, *unpacked, a.target);
    if (adapter::stop_signal()) finish(not_unpacked);
    std::_Exit(0);  // a stop from here on comes too late to undo anything
}
