// The handle table of the running program: opening and creating files and
// devices under SHARE's rules, closing, seeking, a handle's date and time
// (57h) and device information (4400h); files_start, which brings up the file
// modules.
#include "dos/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dos {
namespace disk {
namespace {

// FILES=20, DOS's usual handle table.
constexpr int handle_count = 20;
open_file handles[handle_count];

int free_handle() {
    for (int h = 0; h < handle_count; ++h)
        if (handles[h].what == handle_kind::unused) return h;
    return -1;
}

// DOS devices exist in every directory, whatever extension follows.  A host
// file of such a name (an unpacked "aux.c") is still reached as a file: the
// device answers only where no entry of that name exists.
handle_kind device_named(std::string_view path) {
    size_t cut = path.find_last_of("\\/:");
    std::string base = dos_upper(path.substr(cut == std::string_view::npos ? 0 : cut + 1));
    base = base.substr(0, base.find('.'));
    if (base == "CON") return handle_kind::console;
    for (const char* name : {"NUL", "PRN", "AUX", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"})
        if (base == name) return handle_kind::null_device;
    return handle_kind::unused;
}

uint16_t open_device(handle_kind what, uint8_t mode, uint16_t& handle) {
    int h = free_handle();
    if (h < 0) return code(error::too_many_open_files);
    handles[h] = open_file{};
    handles[h].what = what;
    handles[h].mode = mode;
    handle = uint16_t(h);
    return 0;
}

int attach(int fd, uint8_t mode, int drive) {
    int h = free_handle();
    handles[h] = open_file{};
    handles[h].what = handle_kind::file;
    handles[h].fd = fd;
    handles[h].mode = mode;
    handles[h].drive = drive;
    return h;
}

void remember_file(open_file& f, int fd, sharing shared) {
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        f.dev = st.st_dev;
        f.ino = st.st_ino;
    }
    f.shared = shared;
}

// The host's part of SHARE's rules for a new open descriptor: when another
// process (or another handle) forbids `wanted`, the descriptor is closed and
// the call answered with 32.
bool refused_by_host(regs& r, int fd, sharing wanted, bool writable) {
    if (take_host_sharing(fd, wanted, writable) != host_sharing::refused) return false;
    ::close(fd);
    fail(r, error::sharing_violation);
    return true;
}

// Whether `name` in `dir` still is the file open on `fd`.
bool still_named(const parent_dir& dir, const std::string& name, int fd) {
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && ::fstatat(dir.fd, name.c_str(), &named, 0) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// 3Ch creates a file or truncates the one there; 5Bh (`new_only`) creates
// only a file that is not there yet and answers 80 (file exists) otherwise,
// so that two programs that make one file at the same moment never truncate
// what the other has written.
void create_file(regs& r, bool new_only) {
    std::string path = path_in_dx(r);
    resolved res;
    uint16_t resolved_err = resolve(path, res);
    if (handle_kind dev = device_named(path); dev != handle_kind::unused && !resolved_err && !res.exists) {
        uint16_t handle = 0;
        if (uint16_t err = open_device(dev, open_mode::read_write, handle)) return fail(r, err);
        r.ax = handle;
        return ok(r);
    }
    if (resolved_err) return fail(r, resolved_err);
    if (r.cx & (attr::volume | attr::directory)) return fail(r, error::access_denied);
    if (res.last.empty()) return fail(r, error::access_denied);
    if (free_handle() < 0) return fail(r, error::too_many_open_files);
    int flags = O_RDWR | O_NOFOLLOW;
    if (res.exists && new_only) return fail(r, error::file_exists);
    if (res.exists) {
        struct stat st;
        // Never through a link, never over a directory or a read-only file.
        if (::lstat(res.host.c_str(), &st) != 0) return fail(r, dos_error(errno));
        if (!S_ISREG(st.st_mode) || dos_read_only(res.host, res.parent)) return fail(r, error::access_denied);
        if (held_here(res.host, creating)) return fail(r, error::sharing_violation);
    } else {
        if (!valid_new_name(res.last)) return fail(r, error::path_not_found);
        flags |= O_CREAT | O_EXCL;
    }
    int fd = -1;
    parent_dir dir(res);
    for (int attempts = 0; (fd = open_host(dir, res.host_name, flags)) < 0;) {
        if (new_only && errno == EEXIST) return fail(r, error::file_exists);
        // A directory that went away since the lookup is a path not found.
        if (host_failed(r, errno == EEXIST ? EACCES : errno == ENOENT ? ENOTDIR : errno, res.drive, io::other, attempts,
                        false))
            return;
    }
    if (!res.exists) changed(res.parent);
    // Truncated only once no other process's open forbids it.
    if (refused_by_host(r, fd, creating, true)) return;
    for (int attempts = 0; res.exists && ::ftruncate(fd, 0) != 0;)
        if (host_failed(r, errno, res.drive, io::writing, attempts, false)) return void(::close(fd));
    if (r.cx & (attr::read_only | attr::hidden | attr::system)) apply_attributes(fd, uint8_t(r.cx));
    int h = attach(fd, open_mode::read_write, res.drive);
    handles[h].written = true;
    remember_file(handles[h], fd, creating);
    r.ax = uint16_t(h);
    ok(r);
}

void dos_create(regs& r) { create_file(r, false); }
void dos_create_new(regs& r) { create_file(r, true); }

void dos_open(regs& r) {
    std::string path = path_in_dx(r);
    uint8_t mode = r.al() & 7;
    uint8_t share = r.al() & 0x70;
    if (mode > open_mode::read_write || share > open_mode::deny_none) return fail(r, error::invalid_access);
    resolved res;
    uint16_t resolved_err = resolve(path, res);
    if (handle_kind dev = device_named(path); dev != handle_kind::unused && !resolved_err && !res.exists) {
        uint16_t handle = 0;
        if (uint16_t err = open_device(dev, mode, handle)) return fail(r, err);
        r.ax = handle;
        return ok(r);
    }
    if (resolved_err) return fail(r, resolved_err);
    if (res.last.empty()) return fail(r, error::access_denied);
    if (!res.exists) return fail(r, error::file_not_found);
    if (free_handle() < 0) return fail(r, error::too_many_open_files);
    struct stat st;
    if (::lstat(res.host.c_str(), &st) != 0) return fail(r, dos_error(errno));
    bool writing = mode != open_mode::read;
    // A link may be read through, never written through.
    if (writing && (S_ISLNK(st.st_mode) || dos_read_only(res.host, res.parent))) return fail(r, error::access_denied);
    sharing wanted = sharing_of(mode, share);
    if (held_here(res.host, wanted)) return fail(r, error::sharing_violation);
    // Open for writing also for reading where the host allows it, so that the
    // descriptor can take the shared locks of the sharing rules (the handle's
    // mode still refuses what it does not allow).
    int flags = writing ? O_RDWR | O_NOFOLLOW : O_RDONLY;
    parent_dir dir(res);
    auto open_it = [&] {
        int fd = open_host(dir, res.host_name, flags);
        if (fd < 0 && errno == EACCES && mode == open_mode::write)
            fd = open_host(dir, res.host_name, O_WRONLY | O_NOFOLLOW);
        return fd;
    };
    int fd = -1;
    for (int attempts = 0; (fd = open_it()) < 0;)
        if (host_failed(r, errno, res.drive, writing ? io::writing : io::reading, attempts, false)) return;
    if (refused_by_host(r, fd, wanted, writing)) return;
    // A delete of another process may have taken the name between the open
    // and the sharing: a handle on a file that no name reaches any more
    // would hold nothing that others can see, so the file counts as gone.
    if (!still_named(dir, res.host_name, fd)) {
        ::close(fd);
        return fail(r, error::file_not_found);
    }
    int h = attach(fd, mode, res.drive);
    remember_file(handles[h], fd, wanted);
    r.ax = uint16_t(h);
    ok(r);
}

void close_handle(open_file& f) {
    if (f.what == handle_kind::file) {
        if (f.time_set) {
            struct timespec times[2] = {{0, UTIME_OMIT}, f.stamp};
            ::futimens(f.fd, times);
        }
        ::close(f.fd);
    }
    f = open_file{};
}

void dos_close(regs& r) {
    open_file* f = handle_of(r.bx);
    if (!f) return fail(r, error::invalid_handle);
    close_handle(*f);
    ok(r);
}

void dos_seek(regs& r) {
    open_file* f = handle_of(r.bx);
    if (!f) return fail(r, error::invalid_handle);
    uint8_t from = r.al();
    if (from > seek_from::end) return fail(r, error::invalid_function);
    uint32_t raw = (uint32_t(r.cx) << 16) | r.dx;
    if (f->what != handle_kind::file) {
        r.ax = 0;
        r.dx = 0;
        return ok(r);
    }
    // From the start the offset is unsigned, otherwise signed, as DOS takes it.
    off_t at = from == seek_from::start ? off_t(raw) : off_t(int32_t(raw));
    if (from == seek_from::current) {
        at += f->position;
    } else if (from == seek_from::end) {
        struct stat st{};
        if (::fstat(f->fd, &st) != 0) return fail(r, dos_error(errno));
        at += st.st_size;
    }
    if (at < 0) return fail(r, dos_error(EINVAL));  // before the start, as the host refuses it
    f->position = at;
    r.ax = uint16_t(at);
    r.dx = uint16_t(uint64_t(at) >> 16);
    ok(r);
}

time_t unpack_time(uint16_t time, uint16_t date) {
    struct tm tm{};
    tm.tm_year = (date >> 9) + 80;
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    tm.tm_isdst = -1;
    return ::mktime(&tm);
}

void dos_file_time(regs& r) {
    open_file* f = handle_of(r.bx);
    if (!f) return fail(r, error::invalid_handle);
    if (r.al() > 1) return fail(r, error::invalid_function);
    if (f->what != handle_kind::file) {
        if (r.al() == 0) pack_time(::time(nullptr), r.cx, r.dx);
        return ok(r);
    }
    if (r.al() == 0) {
        struct stat st;
        if (::fstat(f->fd, &st) != 0) return fail(r, dos_error(errno));
        time_t t = f->time_set ? f->stamp.tv_sec : st.st_mtime;
        pack_time(t, r.cx, r.dx);
        return ok(r);
    }
    time_t t = unpack_time(r.cx, r.dx);
    if (t == time_t(-1)) return fail(r, error::invalid_parameter);
    f->stamp = {t, 0};
    f->time_set = true;
    struct timespec times[2] = {{0, UTIME_OMIT}, f->stamp};
    int attempts = 0;
    while (::futimens(f->fd, times) != 0)
        if (host_failed(r, errno, f->drive, io::writing, attempts)) return;
    ok(r);
}

// 4406h: whether input can still come from a handle.  FFh: it can (a
// terminal always, a pipe or file with bytes to come); 00h: at its end (a
// file read to its end, an input that was closed or whose writer is gone,
// the null device), so that a program waiting for a key knows none comes.
void input_status(regs& r, const open_file& f) {
    bool ended = true;
    switch (f.what) {
    case handle_kind::console: ended = internal::console_input_ended(); break;
    case handle_kind::null_device: break;
    default: {
        struct stat st;
        ended = ::fstat(f.fd, &st) != 0 || f.position >= st.st_size;
        break;
    }
    }
    r.set_al(ended ? 0x00 : 0xFF);
    ok(r);
}

void dos_ioctl(regs& r) {
    if (r.al() != 0 && r.al() != 6) return fail(r, error::invalid_function);
    open_file* f = handle_of(r.bx);
    if (!f) return fail(r, error::invalid_handle);
    if (r.al() == 6) return input_status(r, *f);
    switch (f->what) {
    case handle_kind::console: r.dx = 0x80D3; break;      // device: console in and out
    case handle_kind::null_device: r.dx = 0x8084; break;  // device: NUL
    default: r.dx = uint16_t((f->drive & 0x3F) | (f->written ? 0 : 0x40)); break;
    }
    r.ax = r.dx;
    ok(r);
}

}  // namespace

// SHARE's rules among this program's open handles: a file open with a mode
// that denies writing (or reading) cannot be opened again for that, and a new
// open cannot deny what an open handle already does.
bool held_here(const std::string& host, sharing wanted, bool follow) {
    struct stat st;
    if ((follow ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st)) != 0) return false;
    for (const open_file& f : handles)
        if (f.what == handle_kind::file && f.dev == st.st_dev && f.ino == st.st_ino && wanted.conflicts(f.shared))
            return true;
    return false;
}

int open_host(const parent_dir& dir, const std::string& name, int flags) {
    if (dir.fd < 0) {
        errno = ENOTDIR;
        return -1;
    }
    // O_NONBLOCK so that a FIFO cannot hang the open; only regular files pass.
    int fd = ::openat(dir.fd, name.c_str(), flags | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

open_file* handle_of(uint16_t h) {
    if (h >= handle_count || handles[h].what == handle_kind::unused) return nullptr;
    return &handles[h];
}

void pack_time(time_t t, uint16_t& time, uint16_t& date) {
    struct tm tm;
    if (!::localtime_r(&t, &tm) || tm.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;
        return;
    }
    if (tm.tm_year > 207) {
        time = uint16_t((23 << 11) | (59 << 5) | 29);
        date = uint16_t((127 << 9) | (12 << 5) | 31);
        return;
    }
    time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace disk

namespace internal {

void files_start() {
    disk::paths_start();
    for (auto& f : disk::handles) f = disk::open_file{};
    disk::handles[0].what = disk::handle_kind::console;
    disk::handles[0].mode = open_mode::read;
    disk::handles[1].what = disk::handle_kind::console;
    disk::handles[1].mode = open_mode::write;
    disk::handles[2].what = disk::handle_kind::console;
    disk::handles[2].mode = open_mode::write;
    disk::handles[3].what = disk::handle_kind::null_device;  // AUX: no serial port
    disk::handles[3].mode = open_mode::read_write;
    disk::handles[4].what = disk::handle_kind::null_device;  // PRN: no printer
    disk::handles[4].mode = open_mode::write;
    set_dos_functions({
        {0x3C, disk::dos_create}, {0x5B, disk::dos_create_new}, {0x3D, disk::dos_open}, {0x3E, disk::dos_close},
        {0x42, disk::dos_seek},
        {0x44, disk::dos_ioctl}, {0x57, disk::dos_file_time},
    });
    disk::file_io_start();
    disk::entries_start();
    disk::attributes_start();
    disk::search_start();
    disk::errors_start();
}

}  // namespace internal
}  // namespace dos
