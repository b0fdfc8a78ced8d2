// The DOS attribute bits of host entries: kept in the extended attribute
// user.DOSATTRIB as Samba keeps them, derived from the entry without it; the
// attribute service (4300h, 4301h).
#include "dos/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

namespace dos::disk {
namespace {

constexpr const char* dosattrib_name = "user.DOSATTRIB";

// Samba keeps the attributes as text "0xNN" (Samba 3), or as an NDR blob:
// a NUL-terminated text (the same "0xNN" in early Samba 4, empty in later
// releases), then the version twice as 16-bit words, then that version's info
// aligned to 4 bytes: the attribute word first in versions 1 and 3, second in
// 2, second and valid when bit 0 of the first word is set in 4 and 5.
bool read_dosattrib(const std::string& host_path, uint8_t& attributes) {
    char buf[256];
    ssize_t n = ::lgetxattr(host_path.c_str(), dosattrib_name, buf, sizeof buf);
    if (n <= 0) return false;
    std::string_view v(buf, size_t(n));
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        unsigned long value = 0;
        size_t digits = 0;
        for (size_t i = 2; i < v.size() && std::isxdigit(uint8_t(v[i])); ++i, ++digits)
            value = value * 16 + unsigned(std::isdigit(uint8_t(v[i])) ? v[i] - '0' : (v[i] | 0x20) - 'a' + 10);
        if (digits == 0) return false;
        attributes = uint8_t(value);
        return true;
    }
    size_t text_end = v.find('\0');
    if (text_end == std::string_view::npos) return false;
    size_t at = (text_end + 2) & ~size_t(1);
    if (at + 4 > v.size()) return false;
    unsigned version = uint8_t(v[at]) | (uint8_t(v[at + 1]) << 8);
    at = (at + 4 + 3) & ~size_t(3);
    if (at + 8 > v.size()) return false;
    switch (version) {
    case 1:
    case 3: attributes = uint8_t(v[at]); return true;
    case 2: attributes = uint8_t(v[at + 4]); return true;
    case 4:
    case 5:
        if (!(uint8_t(v[at]) & 1)) return false;
        attributes = uint8_t(v[at + 4]);
        return true;
    default: return false;
    }
}

// Written in the text form, NUL included, which every Samba release reads.
std::string dosattrib_text(uint8_t attributes) {
    char text[8];
    int len = std::snprintf(text, sizeof text, "0x%x", attributes);
    return std::string(text, size_t(len + 1));
}

int write_dosattrib(const std::string& host_path, uint8_t attributes) {
    std::string text = dosattrib_text(attributes);
    if (::lsetxattr(host_path.c_str(), dosattrib_name, text.data(), text.size(), 0) != 0) return errno;
    return 0;
}

bool refuses_xattrs(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM || err == EACCES; }

uint8_t stored_form(uint8_t attributes, bool directory) {
    return uint8_t((attributes & (attr::read_only | attr::hidden | attr::system | attr::archive)) |
                   (directory ? attr::directory : 0));
}

mode_t with_owner_write(mode_t mode, uint8_t attributes) {
    mode &= 07777;
    return (attributes & attr::read_only) ? (mode & ~mode_t(S_IWUSR)) : (mode | S_IWUSR);
}

// The permissions of a regular file or directory (`st` as looked up) set
// to `mode` unless they are that already (`now`); false when the call has
// failed and is answered.
bool change_mode(regs& r, int drive, const std::string& path, struct stat& st, mode_t& now, mode_t mode,
                 int& attempts) {
    if (mode == now) return true;
    const bool was_directory = S_ISDIR(st.st_mode);
    while (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
        // Without /proc the C library cannot refuse a link itself: look again.
        if (errno == ENOTSUP || errno == EOPNOTSUPP) {
            if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) != was_directory ||
                !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
                fail(r, error::access_denied);
                return false;
            }
            if (::chmod(path.c_str(), mode) == 0) break;
        }
        if (host_failed(r, errno, drive, io::writing, attempts)) return false;
    }
    now = mode;
    return true;
}

// A path that reaches an entry through its reopened directory, for calls
// that only take paths; the looked-up path where /proc is missing.
std::string entry_path(const parent_dir& dir, const resolved& res) {
    if (res.last.empty() || dir.fd < 0) return res.host;
    std::string via = "/proc/self/fd/" + std::to_string(dir.fd);
    struct stat st;
    if (::stat(via.c_str(), &st) != 0) return res.host;
    return via + "/" + res.host_name;
}

void dos_attributes(regs& r) {
    if (r.al() > 1) return fail(r, error::invalid_function);
    resolved res;
    if (uint16_t err = resolve(path_in_dx(r), res)) return fail(r, err);
    if (!res.exists) return fail(r, error::file_not_found);
    uint8_t a = 0;
    if (!entry_attributes(res.host, res.last.empty() ? res.host : res.parent, a)) return fail(r, error::file_not_found);
    if (r.al() == 0) {
        r.cx = a;
        r.ax = a;
        return ok(r);
    }
    bool directory = a & attr::directory;
    if ((r.cx & attr::volume) || ((r.cx & attr::directory) && !directory)) return fail(r, error::access_denied);
    parent_dir dir(res);
    if (!res.last.empty() && dir.fd < 0) return fail(r, error::path_not_found);
    std::string path = entry_path(dir, res);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return fail(r, dos_error(errno));
    if (S_ISLNK(st.st_mode)) return fail(r, error::access_denied);  // never what a link points to
    int attempts = 0;
    // The owner's write permission follows the read-only bit, for directories
    // too: clearing the attributes of a directory lets its entries be
    // deleted.  A DOS directory can always be listed and entered, so its
    // owner may read and search it as well.  What the new attributes give is
    // given before the attribute is written (the host asks for write
    // permission to write it), what they take away after.
    const bool permissions = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
    mode_t now = st.st_mode & 07777;
    const mode_t wanted = with_owner_write(st.st_mode, uint8_t(r.cx)) | (S_ISDIR(st.st_mode) ? S_IRUSR | S_IXUSR : 0);
    if (permissions && !change_mode(r, res.drive, path, st, now, now | wanted, attempts)) return;
    for (int err; (err = write_dosattrib(path, stored_form(uint8_t(r.cx), directory))) != 0 && !refuses_xattrs(err);)
        if (host_failed(r, err, res.drive, io::writing, attempts)) return;
    if (permissions && !change_mode(r, res.drive, path, st, now, wanted, attempts)) return;
    ok(r);
}

}  // namespace

uint8_t attributes_of(const std::string& host_path, const struct stat& st, bool directory) {
    uint8_t a = 0;
    if (!S_ISLNK(st.st_mode) && read_dosattrib(host_path, a)) {
        a &= attr::read_only | attr::hidden | attr::system | attr::archive;
    } else {
        size_t slash = host_path.rfind('/');
        std::string_view name = std::string_view(host_path).substr(slash == std::string::npos ? 0 : slash + 1);
        a = 0;
        if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) a |= attr::read_only;
        if (!name.empty() && name[0] == '.') a |= attr::hidden;
        if (!directory) a |= attr::archive;
    }
    if (directory) a |= attr::directory;
    return a;
}

bool entry_attributes(const std::string& host_path, const std::string& parent, uint8_t& attributes) {
    struct stat st, parent_st;
    // A directory named by its own path (a drive's root) is followed, as the
    // resolver follows a root that is a link.
    const bool itself = host_path == parent;
    if ((itself ? ::stat(host_path.c_str(), &st) : ::lstat(host_path.c_str(), &st)) != 0) return false;
    // A directory on another file system than its parent is a mount point.
    bool directory = S_ISDIR(st.st_mode) && (itself || (::stat(parent.c_str(), &parent_st) == 0 &&
                                                                      parent_st.st_dev == st.st_dev));
    attributes = attributes_of(host_path, st, directory);
    return true;
}

bool dos_read_only(const std::string& host, const std::string& parent) {
    uint8_t a = 0;
    return entry_attributes(host, parent, a) && (a & attr::read_only);
}

void apply_attributes(int fd, uint8_t attributes) {
    std::string text = dosattrib_text(stored_form(attributes, false));
    ::fsetxattr(fd, dosattrib_name, text.data(), text.size(), 0);
    struct stat st;
    if (::fstat(fd, &st) == 0) ::fchmod(fd, with_owner_write(st.st_mode, attributes));
}

void attributes_start() { internal::set_dos_function(0x43, dos_attributes); }

}  // namespace dos::disk
