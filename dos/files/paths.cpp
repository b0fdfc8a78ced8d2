// Drives, current directories and the one resolver from DOS paths to host
// entries; the directory and drive services of INT 21h.
#include "dos/files/disk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace dos {
namespace disk {
namespace {

drive_state drives[26];
int current = 2;

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : s) {
        if (c == sep) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf)) return buf;
    return p;
}

int drive_from_dl(uint8_t dl) { return dl == 0 ? current : dl - 1; }

bool mapped(int d) { return d >= 0 && d < 26 && !drives[d].root.empty(); }

// Every path error of a directory service: the missing element decides.
uint16_t resolve_directory(std::string_view path, resolved& res, std::string& host) {
    if (uint16_t err = resolve(path, res)) return err;
    if (res.last.empty()) {  // "X\" or "..": the directory named by its own path
        host = res.parent;
        return res.host_dirs.empty() || enterable(host, parent_of(host)) ? 0 : code(error::path_not_found);
    }
    if (!res.exists) return code(error::path_not_found);
    host = res.host;
    return enterable(host, res.parent) ? 0 : code(error::path_not_found);
}

void dos_current_drive(regs& r) { r.set_al(uint8_t(current)); }

void dos_select_drive(regs& r) {
    if (mapped(r.dl())) current = r.dl();
    r.set_al(26);  // LASTDRIVE=Z
}

void dos_get_current_directory(regs& r) {
    int d = drive_from_dl(r.dl());
    if (!mapped(d)) return fail(r, error::invalid_drive);
    // The names each directory had when it was entered: an alias does not
    // change while its entry exists, and one gone since is shown as it was
    // called.
    std::string path;
    for (auto& name : drives[d].dos_dirs) path += (path.empty() ? "" : "\\") + name;
    copy_in(far_ptr{r.si, r.ds}, path.c_str(), uint32_t(path.size() + 1));
    r.ax = 0x0100;
    ok(r);
}

void dos_change_directory(regs& r) {
    resolved res;
    std::string host;
    if (uint16_t err = resolve_directory(path_in_dx(r), res, host)) return fail(r, err);
    if (!res.last.empty()) {
        res.host_dirs.push_back(res.host_name);
        res.dos_dirs.push_back(res.dos_name);
    }
    drives[res.drive].host_dirs = std::move(res.host_dirs);
    drives[res.drive].dos_dirs = std::move(res.dos_dirs);
    ok(r);
}

void dos_make_directory(regs& r) {
    resolved res;
    if (uint16_t err = resolve(path_in_dx(r), res)) return fail(r, err);
    if (res.last.empty() || res.exists) return fail(r, error::access_denied);
    if (!valid_new_name(res.last)) return fail(r, error::path_not_found);
    parent_dir dir(res);
    if (dir.fd < 0) return fail(r, error::path_not_found);
    for (int attempts = 0; ::mkdirat(dir.fd, res.host_name.c_str(), 0777) != 0;)
        if (host_failed(r, errno == ENOENT ? ENOTDIR : errno, res.drive, io::other, attempts)) return;
    changed(res.parent);
    ok(r);
}

void dos_remove_directory(regs& r) {
    resolved res;
    std::string host;
    if (uint16_t err = resolve_directory(path_in_dx(r), res, host)) return fail(r, err);
    if (res.last.empty() && res.host_dirs.empty()) return fail(r, error::access_denied);  // the root
    // The current directory of any drive, also of another drive whose root
    // lies inside this one.
    for (auto& other : drives)
        if (!other.root.empty() && join(other.root, other.host_dirs) == host) return fail(r, error::current_directory);
    if (res.last.empty()) {  // "X\": the directory named by its own path
        for (int attempts = 0; ::rmdir(host.c_str()) != 0;)
            if (host_failed(r, errno, res.drive, io::other, attempts)) return;
    } else {
        parent_dir dir(res);
        if (dir.fd < 0) return fail(r, error::path_not_found);
        for (int attempts = 0; ::unlinkat(dir.fd, res.host_name.c_str(), AT_REMOVEDIR) != 0;)
            if (host_failed(r, errno, res.drive, io::other, attempts)) return;
    }
    changed(parent_of(host));
    ok(r);
}

void dos_free_space(regs& r) {
    int d = drive_from_dl(r.dl());
    struct statvfs vfs;
    if (!mapped(d) || ::statvfs(drives[d].root.c_str(), &vfs) != 0) {
        r.ax = 0xFFFF;
        return;
    }
    // Clusters of 64 sectors of 512 bytes, at most 65535 of them: about
    // 2 GB, as DOS reports a larger disk.
    constexpr uint64_t cluster = 64 * 512;
    auto clusters = [&](uint64_t blocks) {
        return uint16_t(std::min<uint64_t>(65535, blocks * uint64_t(vfs.f_frsize) / cluster));
    };
    r.ax = 64;
    r.bx = clusters(uint64_t(vfs.f_bavail));
    r.cx = 512;
    r.dx = clusters(uint64_t(vfs.f_blocks));
}

}  // namespace

drive_state& drive(int d) { return drives[d]; }
int current_drive_index() { return current; }
void set_current_drive(int d) { current = d; }

std::string join(const std::string& root, const std::vector<std::string>& parts) {
    std::string p = root;
    for (auto& part : parts) {
        if (p.empty() || p.back() != '/') p.push_back('/');
        p += part;
    }
    return p;
}

parent_dir::parent_dir(const resolved& res) {
    int root = ::open(drives[res.drive].root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0 || res.host_dirs.empty()) {
        fd = root;
        return;
    }
    std::string rel;
    for (auto& part : res.host_dirs) rel += (rel.empty() ? "" : "/") + part;
    struct open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long got = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    if (got < 0 && (errno == ENOSYS || errno == EPERM)) {
        // Kernels before 5.6 (or a filter that hides openat2): the lookup's
        // own checks stand, and the last directory is at least no link.
        got = ::openat(root, rel.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    }
    int saved = errno;
    ::close(root);
    errno = saved == EXDEV ? ENOTDIR : saved;  // an escape is a path not found
    fd = int(got);
}

parent_dir::~parent_dir() {
    if (fd >= 0) ::close(fd);
}

bool enterable(const std::string& host_path, const std::string& parent_path) {
    struct stat st, parent;
    if (::lstat(host_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // A directory on another file system is a mount point: never made the
    // current directory, so that a walk of a drive stays on its disk.
    return ::stat(parent_path.c_str(), &parent) == 0 && parent.st_dev == st.st_dev;
}

std::string parent_of(const std::string& host_path) {
    size_t slash = host_path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : host_path.substr(0, slash);
}

bool valid_new_name(std::string_view name) {
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return uint8_t(c) < 0x20 || c == '*' || c == '?'; });
}

namespace {

// The drive a DOS path names (its letter taken off `p`), else the current
// one; -1 for a letter that is none.
int drive_of(std::string& p) {
    if (p.size() < 2 || p[1] != ':') return current;
    char letter = p[0];
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 32);
    if (letter < 'A' || letter > 'Z') return -1;
    p.erase(0, 2);
    return letter - 'A';
}

// The directory elements of a DOS path without its drive, and in `last` the
// name it ends in (empty where it names a directory).
std::vector<std::string> path_elements(const std::string& p, std::string& last) {
    bool names_directory = p.empty() || p.back() == '\\';
    std::vector<std::string> parts = split(p, '\\');
    // "README." is README: DOS drops the dot of an empty extension.
    for (auto& part : parts)
        if (part != "." && part != "..")
            while (part.size() > 1 && part.back() == '.') part.pop_back();
    if (!names_directory && !parts.empty()) {
        last = parts.back();
        parts.pop_back();
    }
    if (last == "." || last == "..") {
        parts.push_back(last);
        last.clear();
    }
    return parts;
}

}  // namespace

uint16_t resolve(std::string_view dos_path, resolved& out) {
    std::string p(dos_path);
    std::replace(p.begin(), p.end(), '/', '\\');
    out = resolved{};
    const int d = drive_of(p);
    if (d < 0) return code(error::path_not_found);
    if (!mapped(d)) return code(error::invalid_drive);
    out.drive = d;
    const std::string& root = drives[d].root;
    std::vector<std::string> dirs, names;  // host and DOS names below the root
    if (p.empty() || p[0] != '\\') {
        dirs = drives[d].host_dirs;
        names = drives[d].dos_dirs;
    }
    std::vector<std::string> parts = path_elements(p, out.last);
    // One stat per directory on the way: the directory we start from
    // (following links, as a drive's root may be one), then each element's
    // lstat, which both proves it an enterable directory and revalidates its
    // cached listing for the next step.  ".." is taken without looking, so
    // that it leads out of a directory that is gone.
    std::string here = join(root, dirs);
    struct stat st;
    bool known = false;
    auto look = [&] {
        known = known || (::stat(here.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        return known;
    };
    for (auto& part : parts) {
        if (part == ".") continue;
        if (part == "..") {
            if (dirs.empty()) continue;  // at the root, .. is the root
            dirs.pop_back();
            names.pop_back();
            here = join(root, dirs);
            known = false;
            continue;
        }
        entry found;
        struct stat child;
        if (!look() || !lookup(here, st, part, found, &child)) return code(error::path_not_found);
        // Never a link.  A mount point on the way is passed: a path that
        // names what lies beyond one (a work path on a file system of its
        // own) reaches it, while a walk, which changes into one directory
        // at a time, never enters one.
        if (!S_ISDIR(child.st_mode)) return code(error::path_not_found);
        dirs.push_back(found.host);
        names.push_back(found.dos);
        here = join(here, {found.host});
        st = child;
    }
    if (!look()) return code(error::path_not_found);
    out.host_dirs = std::move(dirs);
    out.dos_dirs = std::move(names);
    out.parent = here;
    if (out.last.empty()) {
        out.exists = true;
        out.host = out.parent;
        return 0;
    }
    entry found;
    out.exists = lookup(out.parent, st, out.last, found, nullptr);
    out.host_name = out.exists ? found.host : host_name_for(out.last);
    out.dos_name = found.dos;
    out.host = join(out.parent, {out.host_name});
    return 0;
}

bool dos_names(int d, const std::vector<std::string>& host_dirs, std::string& path) {
    path.clear();
    std::vector<std::string> walked;
    for (auto& h : host_dirs) {
        listing_ptr view = list_directory(join(drives[d].root, walked));
        const entry* e = view ? view->find_host(h) : nullptr;
        if (!e) return false;
        if (!path.empty()) path += '\\';
        path += e->dos;
        walked.push_back(h);
    }
    return true;
}

// The drive whose root holds the absolute host path most closely, with the
// rest of the path below that root; -1 when no drive holds it.  A root is
// taken as its settings spell it and as the host resolves it.
int drive_holding(const std::string& host_path, std::string& rest) {
    int best = -1;
    size_t best_len = 0;
    for (int d = 0; d < 26; ++d) {
        if (drives[d].root.empty()) continue;
        for (std::string root : {drives[d].root, real_path(drives[d].root)}) {
            while (root.size() > 1 && root.back() == '/') root.pop_back();
            const size_t len = root == "/" ? 0 : root.size();
            const bool holds = !host_path.empty() && host_path[0] == '/' &&
                               (len == 0 || host_path == root ||
                                (host_path.size() > len && host_path.compare(0, len, root) == 0 &&
                                 host_path[len] == '/'));
            if (holds && (best < 0 || len > best_len)) {
                best = d;
                best_len = len;
                rest = host_path.substr(len);
            }
        }
    }
    return best;
}

void paths_start() {
    char buf[PATH_MAX];
    std::string cwd = ::getcwd(buf, sizeof buf) ? buf : "";
    for (int d = 0; d < 26; ++d) {
        drives[d] = drive_state{};
        drives[d].root = settings().drive_root[d];
        if (drives[d].root.empty()) continue;
        struct stat st;
        if (::stat(drives[d].root.c_str(), &st) == 0) drives[d].root_dev = uint64_t(st.st_dev);
    }
    std::string best_rest;
    const int best = drive_holding(cwd, best_rest);
    if (best >= 0) {
        current = best;
        drives[best].host_dirs = split(best_rest, '/');
        std::string names;
        if (dos_names(best, drives[best].host_dirs, names)) {
            drives[best].dos_dirs = split(names, '\\');
        } else {  // a directory on the way that cannot be listed: its name as it stands
            for (auto& h : drives[best].host_dirs) drives[best].dos_dirs.push_back(dos_upper(h));
        }
    } else {
        current = 2;
        if (!mapped(current))
            for (int d = 0; d < 26; ++d)
                if (mapped(d)) {
                    current = d;
                    break;
                }
    }
    internal::set_dos_functions({
        {0x19, dos_current_drive}, {0x0E, dos_select_drive}, {0x47, dos_get_current_directory},
        {0x3B, dos_change_directory}, {0x39, dos_make_directory}, {0x3A, dos_remove_directory},
        {0x36, dos_free_space},
    });
}

// The DOS path naming the host entry at `host_path`: each component under
// the name its directory lists for exactly that host name (an alias where
// it has one), so that the path resolves to that entry and no other.  From
// the first component that is not listed on, the rest as spelled; 2 then.
uint16_t dos_path_of_host(std::string_view host_path, std::string& dos_path) {
    std::string rest;
    const int d = drive_holding(std::string(host_path), rest);
    if (d < 0) return code(error::path_not_found);
    dos_path = std::string(1, char('A' + d)) + ":\\";
    std::vector<std::string> walked;
    bool listed = true;
    for (const std::string& host_name : split(rest, '/')) {
        if (host_name == "." || host_name == "..") return code(error::path_not_found);
        const entry* e = nullptr;
        listing_ptr view;
        if (listed) {
            view = list_directory(join(drive(d).root, walked));
            e = view ? view->find_host(host_name) : nullptr;
            listed = e != nullptr;
        }
        if (dos_path.back() != '\\') dos_path += '\\';
        dos_path += e ? e->dos : host_name;
        walked.push_back(host_name);
    }
    return listed ? 0 : code(error::file_not_found);
}

// A drive of its own for a host directory: the drive already rooted exactly
// there, else the highest letter that no drive has.
uint16_t map_host_directory(std::string_view host_dir, std::string& root) {
    std::string dir(host_dir);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    struct stat st;
    if (dir.empty() || dir[0] != '/' || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return code(error::path_not_found);
    int d = -1;
    for (int i = 0; i < 26 && d < 0; ++i)
        if (drives[i].root == dir) d = i;
    for (int i = 25; i >= 2 && d < 0; --i)
        if (drives[i].root.empty()) d = i;
    if (d < 0) return code(error::invalid_drive);
    if (drives[d].root.empty()) {
        drives[d] = drive_state{};
        drives[d].root = dir;
        drives[d].root_dev = uint64_t(st.st_dev);
    }
    root = std::string(1, char('A' + d)) + ":\\";
    return 0;
}

// The program's own directory under the host's temporary directory, for the
// user alone: made when missing, refused when it is a link, is owned by
// another user or lets others in, so that nobody else can place or read
// files in it.
uint16_t temporary_drive(std::string& root) {
    const char* base = std::getenv("TMPDIR");
    std::string dir = base && base[0] == '/' ? base : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dir += "/dos-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dos_error(errno);
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0)
        return code(error::access_denied);
    return map_host_directory(dir, root);
}

far_ptr push_string(std::string_view s) {
    far_ptr at = internal::transfer_push(uint32_t(s.size() + 1));
    copy_in(at, s.data(), uint32_t(s.size()));
    pokeb(at.seg, uint16_t(at.off + s.size()), 0);
    return at;
}

error call_with_path(uint16_t ax, std::string_view path, regs& r) {
    far_ptr at = push_string(path);
    r.ax = ax;
    r.ds = at.seg;
    r.dx = at.off;
    intr(0x21, r);
    internal::transfer_pop(at);
    return internal::result(r);
}

error call_with_path(uint16_t ax, std::string_view path) {
    regs r;
    return call_with_path(ax, path, r);
}

}  // namespace disk

namespace internal {

uint16_t resolve_path(std::string_view dos_path, std::string& host_path) {
    disk::resolved res;
    if (uint16_t err = disk::resolve(dos_path, res)) return err;
    host_path = res.host;
    return 0;
}

std::string host_current_directory() {
    int d = disk::current_drive_index();
    return disk::join(disk::drive(d).root, disk::drive(d).host_dirs);
}

}  // namespace internal

error dos_path_of_host(std::string_view host_path, std::string& dos_path) {
    return error(disk::dos_path_of_host(host_path, dos_path));
}
error map_host_directory(std::string_view host_dir, std::string& root) {
    return error(disk::map_host_directory(host_dir, root));
}
error temporary_drive(std::string& root) { return error(disk::temporary_drive(root)); }

error make_directory(std::string_view path) { return disk::call_with_path(0x3900, path); }
error remove_directory(std::string_view path) { return disk::call_with_path(0x3A00, path); }
error change_directory(std::string_view path) { return disk::call_with_path(0x3B00, path); }

error get_current_directory(uint8_t drive, std::string& directory) {
    // The layer takes paths of any length; DOS's own buffer is 64 bytes.
    constexpr uint32_t room = 0x4000;
    far_ptr at = internal::transfer_push(room);
    pokeb(at.seg, at.off, 0);
    regs r = internal::call(0x21, {.ax = 0x4700, .dx = drive, .si = at.off, .ds = at.seg});
    if (!r.carry()) directory = read_asciiz(at, room);
    internal::transfer_pop(at);
    return internal::result(r);
}

uint8_t current_drive() { return internal::call(0x21, {.ax = 0x1900}).al(); }
uint8_t select_drive(uint8_t drive) { return internal::call(0x21, {.ax = 0x0E00, .dx = drive}).al(); }

disk_free get_free_space(uint8_t drive) {
    regs r = internal::call(0x21, {.ax = 0x3600, .dx = drive});
    disk_free f;
    f.sectors_per_cluster = r.ax;
    if (r.ax == 0xFFFF) return f;
    f.available_clusters = r.bx;
    f.bytes_per_sector = r.cx;
    f.total_clusters = r.dx;
    return f;
}

}  // namespace dos
