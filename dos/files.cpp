// Files, handles, attributes, searches and errors: the file services of
// INT 21h and the default critical-error handler (INT 24h).
#include "dos/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

namespace dos {
namespace internal {

uint16_t dos_error(int err, bool missing_path) {
    switch (err) {
    case 0: return code(error::none);
    case ENOENT: return code(missing_path ? error::path_not_found : error::file_not_found);
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return code(error::path_not_found);
    case EMFILE:
    case ENFILE: return code(error::too_many_open_files);
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case EEXIST:
    case EBUSY:
    case ETXTBSY:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return code(error::access_denied);
    case EBADF: return code(error::invalid_handle);
    case ENOMEM: return code(error::insufficient_memory);
    case EXDEV: return code(error::not_same_device);
    case EINVAL:
    case EOVERFLOW: return code(error::invalid_parameter);
    case EIO: return code(error::general_failure);
    default: return code(error::access_denied);
    }
}

}  // namespace internal

namespace disk {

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
int write_dosattrib(const std::string& host_path, uint8_t attributes) {
    char text[8];
    int len = std::snprintf(text, sizeof text, "0x%x", attributes);
    if (::lsetxattr(host_path.c_str(), dosattrib_name, text, size_t(len + 1), 0) != 0) return errno;
    return 0;
}

bool refuses_xattrs(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM || err == EACCES; }

// ---------------------------------------------------------------------------
// Critical errors

// The INT 24h code of a host failure of a device or medium, or -1.
int critical_code(int err, io kind) {
    if (err == EROFS) return 0x00;
    if (err == EIO) return kind == io::reading ? 0x0B : kind == io::writing ? 0x0A : 0x0C;
    // A full disk, a full quota and a file size limit all stop a write alike.
    if ((err == ENOSPC || err == EDQUOT || err == EFBIG) && kind == io::writing) return 0x0A;
    return -1;
}

enum class answer { not_critical, ignore, retry, fail };

answer ask_handler(int err, int drive, io kind) {
    int code = critical_code(err, kind);
    if (code < 0) return answer::not_critical;
    uint8_t action = internal::raise_critical_error(uint8_t(code), uint8_t(drive), kind == io::writing || err == EROFS);
    switch (action) {
    case 0: return answer::ignore;
    case 1: return answer::retry;
    case 2: terminate(2);  // abort: the program ends
    default: return answer::fail;
    }
}

// Retry answers are honoured this often, so that a handler that always says
// retry cannot hang the program on a dead medium.
constexpr int retry_limit = 100;

void default_critical_handler(regs& r) { r.set_al(3); }  // fail, never a prompt

}  // namespace

bool host_failed(regs& r, int err, int drive, io kind, int& attempts, bool ignorable) {
    answer a = ask_handler(err, drive, kind);
    if (a == answer::retry && ++attempts < retry_limit) return false;
    if (a == answer::ignore && ignorable) {
        r.set_carry(false);
        return true;
    }
    fail(r, a == answer::not_critical ? dos_error(err) : code(error::fail_on_int24));
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// Handles

enum class kind { unused, file, console, null_device };

struct open_file {
    kind what = kind::unused;
    int fd = -1;
    uint8_t mode = 0;
    int drive = 0;
    bool written = false;
    bool time_set = false;  // 5701h: the stamp survives later writes
    struct timespec stamp{};
    dev_t dev = 0;          // the host file, for the sharing rules
    ino_t ino = 0;
    uint8_t share = 0;      // sharing bits of the open mode (70h)
};

// FILES=20, DOS's usual handle table.
constexpr int handle_count = 20;
open_file handles[handle_count];

int free_handle() {
    for (int h = 0; h < handle_count; ++h)
        if (handles[h].what == kind::unused) return h;
    return -1;
}

open_file* handle_of(uint16_t h) {
    if (h >= handle_count || handles[h].what == kind::unused) return nullptr;
    return &handles[h];
}

// DOS devices exist in every directory, whatever extension follows.  A host
// file of such a name (an unpacked "aux.c") is still reached as a file: the
// device answers only where no entry of that name exists.
kind device_named(std::string_view path) {
    size_t cut = path.find_last_of("\\/:");
    std::string base = dos_upper(path.substr(cut == std::string_view::npos ? 0 : cut + 1));
    base = base.substr(0, base.find('.'));
    if (base == "CON") return kind::console;
    for (const char* name : {"NUL", "PRN", "AUX", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"})
        if (base == name) return kind::null_device;
    return kind::unused;
}

bool dos_read_only(const std::string& host, const std::string& parent) {
    uint8_t a = 0;
    return entry_attributes(host, parent, a) && (a & attr::read_only);
}

uint16_t open_device(kind what, uint8_t mode, uint16_t& handle) {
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
    handles[h].what = kind::file;
    handles[h].fd = fd;
    handles[h].mode = mode;
    handles[h].drive = drive;
    return h;
}

// SHARE's rules among this program's open handles: a file open with a mode
// that denies writing (or reading) cannot be opened again for that, and a new
// open cannot deny what an open handle already does.  Files are told apart by
// device and inode, so another name, another drive or a hard link of the
// same file counts as the same file.
bool sharing_forbids(const std::string& host, bool reading, bool writing, uint8_t share) {
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return false;
    auto denies_write = [](uint8_t s) { return s == open_mode::deny_all || s == open_mode::deny_write; };
    auto denies_read = [](uint8_t s) { return s == open_mode::deny_all || s == open_mode::deny_read; };
    for (const open_file& f : handles) {
        if (f.what != kind::file || f.dev != st.st_dev || f.ino != st.st_ino) continue;
        bool f_reads = f.mode != open_mode::write, f_writes = f.mode != open_mode::read;
        if ((writing && denies_write(f.share)) || (reading && denies_read(f.share))) return true;
        if ((f_writes && denies_write(share)) || (f_reads && denies_read(share))) return true;
    }
    return false;
}

void remember_file(open_file& f, int fd, uint8_t share) {
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        f.dev = st.st_dev;
        f.ino = st.st_ino;
    }
    f.share = share;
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

void apply_attributes(int fd, uint8_t attributes);

void dos_create(regs& r) {
    std::string path = read_asciiz(far_ptr{r.dx, r.ds}, 0xFFFF);
    resolved res;
    uint16_t resolved_err = resolve(path, res);
    if (kind dev = device_named(path); dev != kind::unused && !resolved_err && !res.exists) {
        uint16_t handle = 0;
        if (uint16_t err = open_device(dev, open_mode::read_write, handle)) return fail(r, err);
        r.ax = handle;
        return ok(r);
    }
    if (resolved_err) return fail(r, resolved_err);
    if (r.cx & (attr::volume | attr::directory)) return fail(r, error::access_denied);
    if (res.last.empty()) return fail(r, error::access_denied);
    if (free_handle() < 0) return fail(r, error::too_many_open_files);
    int flags = O_RDWR | O_TRUNC | O_NOFOLLOW;
    if (res.exists) {
        struct stat st;
        // Never through a link, never over a directory or a read-only file.
        if (::lstat(res.host.c_str(), &st) != 0) return fail(r, dos_error(errno));
        if (!S_ISREG(st.st_mode) || dos_read_only(res.host, res.parent)) return fail(r, error::access_denied);
        // Checked before the truncation: an open handle may forbid it.
        if (sharing_forbids(res.host, true, true, 0)) return fail(r, error::sharing_violation);
    } else {
        if (!valid_new_name(res.last)) return fail(r, error::path_not_found);
        flags |= O_CREAT | O_EXCL;
    }
    int fd = -1;
    parent_dir dir(res);
    for (int attempts = 0; (fd = open_host(dir, res.host_name, flags)) < 0;)
        // A directory that went away since the lookup is a path not found.
        if (host_failed(r, errno == EEXIST ? EACCES : errno == ENOENT ? ENOTDIR : errno, res.drive, io::other, attempts,
                        false))
            return;
    if (!res.exists) changed(res.parent);
    if (r.cx & (attr::read_only | attr::hidden | attr::system)) apply_attributes(fd, uint8_t(r.cx));
    int h = attach(fd, open_mode::read_write, res.drive);
    handles[h].written = true;
    remember_file(handles[h], fd, 0);
    r.ax = uint16_t(h);
    ok(r);
}

void dos_open(regs& r) {
    std::string path = read_asciiz(far_ptr{r.dx, r.ds}, 0xFFFF);
    uint8_t mode = r.al() & 7;
    uint8_t share = r.al() & 0x70;
    if (mode > open_mode::read_write || share > open_mode::deny_none) return fail(r, error::invalid_access);
    resolved res;
    uint16_t resolved_err = resolve(path, res);
    if (kind dev = device_named(path); dev != kind::unused && !resolved_err && !res.exists) {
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
    int flags = mode == open_mode::read ? O_RDONLY : mode == open_mode::write ? O_WRONLY : O_RDWR;
    if (writing) flags |= O_NOFOLLOW;
    if (sharing_forbids(res.host, mode != open_mode::write, writing, share)) return fail(r, error::sharing_violation);
    int fd = -1;
    parent_dir dir(res);
    for (int attempts = 0; (fd = open_host(dir, res.host_name, flags)) < 0;)
        if (host_failed(r, errno, res.drive, writing ? io::writing : io::reading, attempts, false)) return;
    int h = attach(fd, mode, res.drive);
    remember_file(handles[h], fd, share);
    r.ax = uint16_t(h);
    ok(r);
}

void close_handle(open_file& f) {
    if (f.what == kind::file) {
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

// Console bytes pass through a host buffer of this size per step.
constexpr size_t io_chunk = 0x4000;

// File data moves straight between the host and the PC's memory: the longest
// run from offset `done` of the caller's buffer that stays inside its segment
// (offsets wrap within a segment, as on DOS) and below the top of memory.
uint8_t* pc_run(far_ptr base, size_t done, size_t left, size_t& n) {
    far_ptr at{uint16_t(base.off + done), base.seg};
    n = std::min({left, size_t(0x10000 - at.off), size_t(memory_size - at.linear())});
    return memory() + at.linear();
}

// What a read or write of file data does after the host call failed (errno
// set): call again (interrupted, or the handler said retry), stop with the
// bytes moved so far (ignore), or fail the call, which is then answered.
enum class step { again, stop, failed };
step after_failed_move(regs& r, int drive, io kind, int& attempts) {
    if (errno == EINTR) return step::again;
    int err = errno;
    answer a = ask_handler(err, drive, kind);
    if (a == answer::retry && ++attempts < retry_limit) return step::again;
    if (a == answer::ignore) return step::stop;
    fail(r, a == answer::not_critical ? dos_error(err) : code(error::fail_on_int24));
    return step::failed;
}

void dos_read(regs& r) {
    open_file* f = handle_of(r.bx);
    if (!f) return fail(r, error::invalid_handle);
    if (f->mode == open_mode::write) return fail(r, error::access_denied);
    far_ptr to{r.dx, r.ds};
    size_t want = r.cx, done = 0;
    if (f->what == kind::console) {
        uint8_t buf[io_chunk];
        while (done < want) {
            size_t n = internal::console_read(buf, std::min(want - done, io_chunk));
            copy_in(far_ptr{uint16_t(to.off + done), to.seg}, buf, uint32_t(n));
            done += n;
            if (n == 0 || buf[n - 1] == '\n') break;  // the console hands over a line
        }
    } else if (f->what == kind::file) {
        int attempts = 0;
        while (done < want) {
            size_t run = 0;
            uint8_t* into = pc_run(to, done, want - done, run);
            ssize_t n = ::read(f->fd, into, run);
            if (n < 0) {
                step next = after_failed_move(r, f->drive, io::reading, attempts);
                if (next == step::again) continue;
                if (next == step::stop) break;
                return;
            }
            if (n == 0) break;
            done += size_t(n);
        }
    }
    r.ax = uint16_t(done);
    ok(r);
}

void dos_write(regs& r) {
    open_file* f = handle_of(r.bx);
    if (!f) return fail(r, error::invalid_handle);
    if (f->mode == open_mode::read) return fail(r, error::access_denied);
    far_ptr from{r.dx, r.ds};
    size_t want = r.cx, done = 0;
    if (f->what == kind::console) {
        uint8_t buf[io_chunk];
        while (done < want) {
            size_t n = std::min(want - done, io_chunk);
            copy_out(buf, far_ptr{uint16_t(from.off + done), from.seg}, uint32_t(n));
            size_t put = internal::console_write(r.bx == 2 ? 2 : 1, buf, n);
            done += put;
            if (put < n) break;
        }
    } else if (f->what == kind::null_device) {
        done = want;
    } else {
        f->written = true;
        int attempts = 0;
        if (want == 0) {  // a write of nothing sets the file's length here
            r.ax = 0;
            off_t at = ::lseek(f->fd, 0, SEEK_CUR);
            while (at < 0 || ::ftruncate(f->fd, at) != 0)
                if (host_failed(r, errno, f->drive, io::writing, attempts)) return;
        }
        while (done < want) {
            size_t run = 0;
            const uint8_t* out = pc_run(from, done, want - done, run);
            ssize_t put = ::write(f->fd, out, run);
            if (put < 0) {
                step next = after_failed_move(r, f->drive, io::writing, attempts);
                if (next == step::again) continue;
                if (next == step::stop) break;  // success with the count written so far
                return;
            }
            done += size_t(put);
        }
    }
    r.ax = uint16_t(done);
    ok(r);
}

// F3h, NetWare's file server copy: bytes of one open file into another
// without passing through the PC.  ES:DI points at the request: source
// handle, destination handle (words), source offset, destination offset and
// count (double words).  Neither handle's file pointer moves.  DX:CX says how
// many bytes were copied, also when the call fails (carry, AX the DOS error
// code); a copy that meets the end of the source stops there and succeeds.
// As a file server's copy, it raises no critical error: a caller that wants
// DOS's answer to a failure repeats the rest with reads and writes.
constexpr size_t copy_window = 256 * 1024;

void dos_server_copy(regs& r) {
    uint8_t request[16];
    copy_out(request, far_ptr{r.di, r.es}, sizeof request);
    auto word = [&](int at) { return uint16_t(request[at] | request[at + 1] << 8); };
    auto dword = [&](int at) { return uint32_t(word(at)) | uint32_t(word(at + 2)) << 16; };
    off_t from_at = dword(4), to_at = dword(8);
    const size_t want = dword(12);
    size_t done = 0;
    auto reply = [&](uint16_t err) {
        r.cx = uint16_t(done);
        r.dx = uint16_t(done >> 16);
        if (err) return fail(r, err);
        r.set_al(0);
        ok(r);
    };
    open_file* in = handle_of(word(0));
    open_file* out = handle_of(word(2));
    if (!in || !out) return reply(code(error::invalid_handle));
    if (in->what != kind::file || out->what != kind::file || in->mode == open_mode::write ||
        out->mode == open_mode::read)
        return reply(code(error::access_denied));
    out->written = true;
    // Through one host buffer, in pieces that end where the destination's
    // offset is a multiple of the buffer's size: the host's cache takes such
    // writes in large pages.
    // (The kernel's own file-to-file copy moves a page at a time, and is
    // slower wherever the two offsets are not aligned alike.)
    static std::vector<uint8_t> buf(copy_window);
    int attempts = 0;
    while (done < want) {
        size_t piece = std::min(want - done, copy_window - size_t(to_at % copy_window));
        ssize_t n = ::pread(in->fd, buf.data(), piece, from_at);
        if (n > 0) n = ::pwrite(out->fd, buf.data(), size_t(n), to_at);  // a short write: the rest next turn
        if (n < 0 && errno == EINTR && ++attempts < retry_limit) continue;
        if (n < 0) return reply(dos_error(errno));
        if (n == 0) break;  // the end of the source, or a write that took nothing
        from_at += n;
        to_at += n;
        done += size_t(n);
    }
    reply(0);
}

void dos_seek(regs& r) {
    open_file* f = handle_of(r.bx);
    if (!f) return fail(r, error::invalid_handle);
    uint8_t from = r.al();
    if (from > seek_from::end) return fail(r, error::invalid_function);
    uint32_t raw = (uint32_t(r.cx) << 16) | r.dx;
    if (f->what != kind::file) {
        r.ax = 0;
        r.dx = 0;
        return ok(r);
    }
    // From the start the offset is unsigned, otherwise signed, as DOS takes it.
    off_t offset = from == seek_from::start ? off_t(raw) : off_t(int32_t(raw));
    off_t at = ::lseek(f->fd, offset, from == seek_from::start ? SEEK_SET : from == seek_from::current ? SEEK_CUR : SEEK_END);
    if (at < 0) return fail(r, dos_error(errno));
    r.ax = uint16_t(at);
    r.dx = uint16_t(uint64_t(at) >> 16);
    ok(r);
}

void dos_delete(regs& r) {
    std::string path = read_asciiz(far_ptr{r.dx, r.ds}, 0xFFFF);
    resolved res;
    if (uint16_t err = resolve(path, res)) return fail(r, err);
    if (res.last.empty()) return fail(r, error::access_denied);
    if (!res.exists) return fail(r, error::file_not_found);
    struct stat st;
    if (::lstat(res.host.c_str(), &st) != 0) return fail(r, dos_error(errno));
    if (S_ISDIR(st.st_mode) || dos_read_only(res.host, res.parent)) return fail(r, error::access_denied);
    // unlink removes a symbolic link itself, never what it points to.
    parent_dir dir(res);
    if (dir.fd < 0) return fail(r, error::path_not_found);
    for (int attempts = 0; ::unlinkat(dir.fd, res.host_name.c_str(), 0) != 0;)
        if (host_failed(r, errno, res.drive, io::other, attempts)) return;
    changed(res.parent);
    ok(r);
}

void dos_rename(regs& r) {
    std::string from_path = read_asciiz(far_ptr{r.dx, r.ds}, 0xFFFF);
    std::string to_path = read_asciiz(far_ptr{r.di, r.es}, 0xFFFF);
    resolved from, to;
    if (uint16_t err = resolve(from_path, from)) return fail(r, err);
    if (from.last.empty()) return fail(r, error::path_not_found);
    if (!from.exists) return fail(r, error::file_not_found);
    if (uint16_t err = resolve(to_path, to)) return fail(r, err);
    if (to.drive != from.drive) return fail(r, error::not_same_device);
    if (to.last.empty()) return fail(r, error::access_denied);
    bool same_entry = to.exists && to.host == from.host;
    if (to.exists && !same_entry) return fail(r, error::access_denied);
    if (!valid_new_name(to.last)) return fail(r, error::path_not_found);
    std::string target = host_name_for(to.last);
    if (to.parent != from.parent || target != from.host_name) {
        parent_dir from_dir(from), to_dir(to);
        if (from_dir.fd < 0 || to_dir.fd < 0) return fail(r, error::path_not_found);
        auto move = [&](bool replace) {
            return ::renameat2(from_dir.fd, from.host_name.c_str(), to_dir.fd, target.c_str(),
                               replace ? 0 : RENAME_NOREPLACE);
        };
        // A change of case alone renames the entry onto itself.
        int rc = move(same_entry);
        if (rc != 0 && !same_entry && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without no-replace renames: look first.
            struct stat st;
            rc = ::fstatat(to_dir.fd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? (errno = EEXIST, -1)
                                                                                  : move(true);
        }
        for (int attempts = 0; rc != 0; rc = move(same_entry))
            if (host_failed(r, errno, from.drive, io::other, attempts)) return;
    }
    changed(from.parent);
    changed(to.parent);
    ok(r);
}

uint8_t stored_form(uint8_t attributes, bool directory) {
    return uint8_t((attributes & (attr::read_only | attr::hidden | attr::system | attr::archive)) |
                   (directory ? attr::directory : 0));
}

mode_t with_owner_write(mode_t mode, uint8_t attributes) {
    mode &= 07777;
    return (attributes & attr::read_only) ? (mode & ~mode_t(S_IWUSR)) : (mode | S_IWUSR);
}

// The attributes given to a new file, on its open descriptor.
void apply_attributes(int fd, uint8_t attributes) {
    char text[8];
    int len = std::snprintf(text, sizeof text, "0x%x", stored_form(attributes, false));
    ::fsetxattr(fd, dosattrib_name, text, size_t(len + 1), 0);
    struct stat st;
    if (::fstat(fd, &st) == 0) ::fchmod(fd, with_owner_write(st.st_mode, attributes));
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
    if (uint16_t err = resolve(read_asciiz(far_ptr{r.dx, r.ds}, 0xFFFF), res)) return fail(r, err);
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
    for (int err; (err = write_dosattrib(path, stored_form(uint8_t(r.cx), directory))) != 0 && !refuses_xattrs(err);)
        if (host_failed(r, err, res.drive, io::writing, attempts)) return;
    // The owner's write permission follows the read-only bit, for directories
    // too: clearing the attributes of a directory lets its entries be deleted.
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        mode_t mode = with_owner_write(st.st_mode, uint8_t(r.cx));
        const bool was_directory = S_ISDIR(st.st_mode);
        while (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
            // Without /proc the C library cannot refuse a link itself: look again.
            if (errno == ENOTSUP || errno == EOPNOTSUPP) {
                if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) != was_directory ||
                    !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
                    return fail(r, error::access_denied);
                if (::chmod(path.c_str(), mode) == 0) break;
            }
            if (host_failed(r, errno, res.drive, io::writing, attempts)) return;
        }
    }
    ok(r);
}

// DOS packed local date and time; DOS dates run from 1980 to 2107.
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
    if (f->what != kind::file) {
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

void dos_ioctl(regs& r) {
    if (r.al() != 0) return fail(r, error::invalid_function);
    open_file* f = handle_of(r.bx);
    if (!f) return fail(r, error::invalid_handle);
    switch (f->what) {
    case kind::console: r.dx = 0x80D3; break;      // device: console in and out
    case kind::null_device: r.dx = 0x8084; break;  // device: NUL
    default: r.dx = uint16_t((f->drive & 0x3F) | (f->written ? 0 : 0x40)); break;
    }
    r.ax = r.dx;
    ok(r);
}

std::string dos_name_in(const std::string& parent, const std::string& host_name) {
    listing_ptr view = list_directory(parent);
    const entry* e = view ? view->find_host(host_name) : nullptr;
    return e ? e->dos : dos_upper(host_name);
}

uint16_t canonical_name(std::string_view path, std::string& out) {
    resolved res;
    if (uint16_t err = resolve(path, res)) return err;
    std::string dirs;
    if (!dos_names(res.drive, res.host_dirs, dirs)) return code(error::path_not_found);
    out = std::string(1, char('A' + res.drive)) + ":\\" + dirs;
    if (!res.last.empty()) {
        if (!dirs.empty()) out += '\\';
        std::string cp;
        out += res.exists ? dos_name_in(res.parent, res.host_name)
                          : dos_upper(utf8_to_cp437(res.last, cp) ? cp : res.last);
    }
    return 0;
}

void dos_truename(regs& r) {
    std::string canonical;
    if (uint16_t err = canonical_name(read_asciiz(far_ptr{r.si, r.ds}, 0xFFFF), canonical)) return fail(r, err);
    copy_in(far_ptr{r.di, r.es}, canonical.c_str(), uint32_t(canonical.size() + 1));
    ok(r);
}

// ---------------------------------------------------------------------------
// Searches

// Until a program sets its own, the DTA is DOS's default at offset 80h of the
// running program's PSP (or a spare area of the BIOS segment with no PSP).
bool dta_set = false;
far_ptr dta_area{0x0100, bios_segment};

far_ptr dta() {
    if (dta_set) return dta_area;
    if (internal::service get_psp = internal::get_dos_function(0x62)) {
        regs r;
        r.ax = 0x6200;
        get_psp(r);
        if (!r.carry() && r.bx != 0) return far_ptr{0x0080, r.bx};
    }
    return dta_area;
}

void dos_set_dta(regs& r) {
    dta_area = far_ptr{r.dx, r.ds};
    dta_set = true;
}

void dos_get_dta(regs& r) {
    far_ptr at = dta();
    r.es = at.seg;
    r.bx = at.off;
}

// A search in progress.  Its record's reserved bytes carry its number; the
// rest lives here, so that any number of searches can run at once and each
// goes on from where its own record stopped.
struct search {
    std::string dir;      // host directory
    std::string pattern;  // upper case
    uint8_t mask = 0;
    int drive = 0;
    bool at_root = false;
    int dots_done = 0;       // "." then ".." come first below the root
    std::string last_host;   // host name of the last entry returned
    bool started = false;
    std::string exact;       // a name without wildcards: the entry it names
};

std::map<uint32_t, search> searches;
uint32_t next_search = 1;
// Searches that are never continued to their end stay here; the oldest go
// once there are this many.
constexpr size_t search_limit = 65536;

bool wanted(uint8_t attributes, uint8_t mask) {
    constexpr uint8_t only_when_asked = attr::hidden | attr::system | attr::directory;
    return (attributes & only_when_asked & ~mask) == 0;
}

void fill_record(uint32_t id, const search& s, std::string_view name, uint8_t attributes, const struct stat& st) {
    uint8_t rec[find_record::size] = {};
    rec[0] = uint8_t(s.drive + 1);
    std::string fcb = fcb_form(s.pattern);
    std::memcpy(rec + 1, fcb.data(), 11);
    rec[12] = s.mask;
    for (int k = 0; k < 4; ++k) rec[13 + k] = uint8_t(id >> (8 * k));
    rec[find_record::attribute_offset] = attributes;
    uint16_t time = 0, date = 0;
    pack_time(st.st_mtime, time, date);
    rec[find_record::time_offset] = uint8_t(time);
    rec[find_record::time_offset + 1] = uint8_t(time >> 8);
    rec[find_record::date_offset] = uint8_t(date);
    rec[find_record::date_offset + 1] = uint8_t(date >> 8);
    uint32_t size = (attributes & attr::directory) ? 0
                    : uint64_t(st.st_size) > 0xFFFFFFFFu ? 0xFFFFFFFFu
                                                         : uint32_t(st.st_size);
    for (int k = 0; k < 4; ++k) rec[find_record::size_offset + k] = uint8_t(size >> (8 * k));
    std::memcpy(rec + find_record::name_offset, name.data(), std::min<size_t>(name.size(), 12));
    copy_in(dta(), rec, find_record::size);
}

uint16_t search_next(uint32_t id) {
    auto it = searches.find(id);
    if (it == searches.end()) return code(error::no_more_files);
    search& s = it->second;
    while (!s.at_root && s.dots_done < 2) {
        const char* name = s.dots_done == 0 ? "." : "..";
        ++s.dots_done;
        struct stat st;
        std::string host = s.dots_done == 1 ? s.dir : parent_of(s.dir);
        if ((s.mask & attr::directory) && wildcard_match(s.pattern, name) && ::stat(host.c_str(), &st) == 0) {
            fill_record(id, s, name, attr::directory, st);
            return 0;
        }
    }
    struct stat dir_st;
    listing_ptr view;
    if (::stat(s.dir.c_str(), &dir_st) == 0) view = list_directory(s.dir, dir_st);
    if (view) {
        const auto& entries = view->entries;
        auto e = s.started ? std::upper_bound(entries.begin(), entries.end(), s.last_host,
                                              [](const std::string& v, const entry& x) { return v < x.host; })
                           : entries.begin();
        for (; e != entries.end(); ++e) {
            if (s.exact.empty() ? !wildcard_match(s.pattern, e->dos) : e->host != s.exact) continue;
            std::string host = join(s.dir, {e->host});
            // One lstat gives the attributes and, but for a link, the size and time.
            struct stat st;
            if (::lstat(host.c_str(), &st) != 0) continue;
            uint8_t a = attributes_of(host, st, S_ISDIR(st.st_mode) && st.st_dev == dir_st.st_dev);
            if (!wanted(a, s.mask)) continue;
            struct stat target;
            if (S_ISLNK(st.st_mode) && ::stat(host.c_str(), &target) == 0 && S_ISREG(target.st_mode)) st = target;
            s.started = true;
            s.last_host = e->host;
            fill_record(id, s, e->dos, a, st);
            return 0;
        }
    }
    searches.erase(it);
    return code(error::no_more_files);
}

void dos_find_first(regs& r) {
    resolved res;
    if (uint16_t err = resolve(read_asciiz(far_ptr{r.dx, r.ds}, 0xFFFF), res)) return fail(r, err);
    uint8_t mask = uint8_t(r.cx);
    // Volume labels only with the label bit alone; these drives carry none.
    if (res.last.empty() || mask == attr::volume) return fail(r, error::no_more_files);
    search s;
    s.dir = res.parent;
    std::string cp;
    s.pattern = dos_upper(utf8_to_cp437(res.last, cp) ? cp : res.last);
    s.mask = mask;
    s.drive = res.drive;
    s.at_root = res.host_dirs.empty();
    if (res.exists && res.last.find_first_of("*?") == std::string::npos) s.exact = res.host_name;
    if (searches.size() >= search_limit) searches.erase(searches.begin());
    uint32_t id = next_search++;
    if (next_search == 0) next_search = 1;
    searches[id] = std::move(s);
    if (uint16_t err = search_next(id)) return fail(r, err);
    ok(r);
}

void dos_find_next(regs& r) {
    uint8_t rec[find_record::size];
    copy_out(rec, dta(), find_record::size);
    uint32_t id = uint32_t(rec[13]) | (uint32_t(rec[14]) << 8) | (uint32_t(rec[15]) << 16) | (uint32_t(rec[16]) << 24);
    if (uint16_t err = search_next(id)) return fail(r, err);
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
    if (::lstat(host_path.c_str(), &st) != 0) return false;
    // A directory on another file system than its parent is a mount point.
    bool directory = S_ISDIR(st.st_mode) && (host_path == parent || (::stat(parent.c_str(), &parent_st) == 0 &&
                                                                      parent_st.st_dev == st.st_dev));
    attributes = attributes_of(host_path, st, directory);
    return true;
}

}  // namespace disk

namespace internal {

uint8_t raise_critical_error(uint8_t code, uint8_t drive, bool writing) {
    regs r;
    // AH: disk error in the data area; fail, retry and ignore allowed.
    uint8_t ah = uint8_t((writing ? 0x01 : 0x00) | 0x06 | 0x08 | 0x10 | 0x20);
    r.ax = uint16_t((ah << 8) | drive);
    r.di = code;
    intr(0x24, r);
    return r.al();
}

void files_start() {
    disk::paths_start();
    for (auto& f : disk::handles) f = disk::open_file{};
    disk::handles[0].what = disk::kind::console;
    disk::handles[0].mode = open_mode::read;
    disk::handles[1].what = disk::kind::console;
    disk::handles[1].mode = open_mode::write;
    disk::handles[2].what = disk::kind::console;
    disk::handles[2].mode = open_mode::write;
    disk::handles[3].what = disk::kind::null_device;  // AUX: no serial port
    disk::handles[3].mode = open_mode::read_write;
    disk::handles[4].what = disk::kind::null_device;  // PRN: no printer
    disk::handles[4].mode = open_mode::write;
    set_dos_function(0x3C, disk::dos_create);
    set_dos_function(0x3D, disk::dos_open);
    set_dos_function(0x3E, disk::dos_close);
    set_dos_function(0x3F, disk::dos_read);
    set_dos_function(0x40, disk::dos_write);
    set_dos_function(0x41, disk::dos_delete);
    set_dos_function(0x42, disk::dos_seek);
    set_dos_function(0x43, disk::dos_attributes);
    set_dos_function(0x44, disk::dos_ioctl);
    set_dos_function(0x56, disk::dos_rename);
    set_dos_function(0x57, disk::dos_file_time);
    set_dos_function(0x60, disk::dos_truename);
    set_dos_function(0xF3, disk::dos_server_copy);
    set_dos_function(0x1A, disk::dos_set_dta);
    set_dos_function(0x2F, disk::dos_get_dta);
    set_dos_function(0x4E, disk::dos_find_first);
    set_dos_function(0x4F, disk::dos_find_next);
    set_builtin_interrupt(0x24, disk::default_critical_handler);
}

}  // namespace internal

// ---------------------------------------------------------------------------
// The typed calls: each one service through INT 21h, so that a program's
// takeover of the vector sees it.

namespace {

uint16_t result(const regs& r) { return r.carry() ? r.ax : 0; }

// Bytes per INT 21h read or write call: well inside the transfer area.
constexpr uint32_t transfer_chunk = 0x8000;

}  // namespace

uint16_t create(std::string_view path, uint16_t attributes, uint16_t& handle) {
    regs r;
    r.cx = attributes;
    uint16_t err = disk::call_with_path(0x3C00, path, r);
    if (!err) handle = r.ax;
    return err;
}

uint16_t open(std::string_view path, uint8_t mode, uint16_t& handle) {
    regs r;
    uint16_t err = disk::call_with_path(uint16_t(0x3D00 | mode), path, r);
    if (!err) handle = r.ax;
    return err;
}

uint16_t close(uint16_t handle) {
    regs r;
    r.ax = 0x3E00;
    r.bx = handle;
    intr(0x21, r);
    return result(r);
}

uint16_t read(uint16_t handle, void* buffer, uint32_t count, uint32_t& done) {
    done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        uint32_t want = std::min(count - done, transfer_chunk);
        far_ptr at = internal::transfer_push(want);
        regs r;
        r.ax = 0x3F00;
        r.bx = handle;
        r.cx = uint16_t(want);
        r.ds = at.seg;
        r.dx = at.off;
        intr(0x21, r);
        uint32_t got = r.carry() ? 0 : std::min<uint32_t>(r.ax, want);
        copy_out(out + done, at, got);
        internal::transfer_pop(at);
        if (r.carry()) return r.ax;
        done += got;
        if (got < want) break;
    }
    return 0;
}

uint16_t write(uint16_t handle, const void* buffer, uint32_t count, uint32_t& done) {
    done = 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    do {
        uint32_t want = std::min(count - done, transfer_chunk);
        far_ptr at = internal::transfer_push(want);
        copy_in(at, in + done, want);
        regs r;
        r.ax = 0x4000;
        r.bx = handle;
        r.cx = uint16_t(want);
        r.ds = at.seg;
        r.dx = at.off;
        intr(0x21, r);
        internal::transfer_pop(at);
        if (r.carry()) return r.ax;
        uint32_t put = std::min<uint32_t>(r.ax, want);
        done += put;
        if (put < want) break;
    } while (done < count);
    return 0;
}

uint16_t read_far(uint16_t handle, far_ptr buffer, uint16_t count, uint16_t& done) {
    regs r;
    r.ax = 0x3F00;
    r.bx = handle;
    r.cx = count;
    r.ds = buffer.seg;
    r.dx = buffer.off;
    intr(0x21, r);
    done = r.carry() ? 0 : r.ax;
    return result(r);
}

uint16_t write_far(uint16_t handle, far_ptr buffer, uint16_t count, uint16_t& done) {
    regs r;
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = count;
    r.ds = buffer.seg;
    r.dx = buffer.off;
    intr(0x21, r);
    done = r.carry() ? 0 : r.ax;
    return result(r);
}

uint16_t output_status(uint16_t handle, uint8_t& status) {
    regs r;
    r.ax = 0x4407;
    r.bx = handle;
    intr(0x21, r);
    if (!r.carry()) status = r.al();
    return result(r);
}

uint16_t seek(uint16_t handle, uint8_t from, int32_t offset, uint32_t& position) {
    regs r;
    r.ax = uint16_t(0x4200 | from);
    r.bx = handle;
    r.cx = uint16_t(uint32_t(offset) >> 16);
    r.dx = uint16_t(uint32_t(offset));
    intr(0x21, r);
    if (!r.carry()) position = (uint32_t(r.dx) << 16) | r.ax;
    return result(r);
}

uint16_t server_copy(uint16_t from, uint16_t to, uint32_t from_offset, uint32_t to_offset, uint32_t count,
                     uint32_t& copied) {
    uint8_t request[16];
    const uint32_t fields[] = {from | uint32_t(to) << 16, from_offset, to_offset, count};
    for (int i = 0; i < 16; ++i) request[i] = uint8_t(fields[i / 4] >> (8 * (i % 4)));
    far_ptr at = internal::transfer_push(sizeof request);
    copy_in(at, request, sizeof request);
    regs r;
    r.ax = 0xF300;
    r.es = at.seg;
    r.di = at.off;
    intr(0x21, r);
    internal::transfer_pop(at);
    copied = std::min((uint32_t(r.dx) << 16) | r.cx, count);
    return result(r);
}

uint16_t remove(std::string_view path) {
    regs r;
    return disk::call_with_path(0x4100, path, r);
}

uint16_t rename(std::string_view from, std::string_view to) {
    far_ptr target = disk::push_string(to);
    regs r;
    r.es = target.seg;
    r.di = target.off;
    uint16_t err = disk::call_with_path(0x5600, from, r);
    internal::transfer_pop(target);
    return err;
}

uint16_t get_attributes(std::string_view path, uint16_t& attributes) {
    regs r;
    uint16_t err = disk::call_with_path(0x4300, path, r);
    if (!err) attributes = r.cx;
    return err;
}

uint16_t set_attributes(std::string_view path, uint16_t attributes) {
    regs r;
    r.cx = attributes;
    return disk::call_with_path(0x4301, path, r);
}

uint16_t get_file_time(uint16_t handle, uint16_t& time, uint16_t& date) {
    regs r;
    r.ax = 0x5700;
    r.bx = handle;
    intr(0x21, r);
    if (!r.carry()) {
        time = r.cx;
        date = r.dx;
    }
    return result(r);
}

uint16_t set_file_time(uint16_t handle, uint16_t time, uint16_t date) {
    regs r;
    r.ax = 0x5701;
    r.bx = handle;
    r.cx = time;
    r.dx = date;
    intr(0x21, r);
    return result(r);
}

uint16_t truename(std::string_view path, std::string& canonical) {
    constexpr uint32_t room = 0x4000;
    far_ptr in = disk::push_string(path);
    far_ptr out = internal::transfer_push(room);
    pokeb(out.seg, out.off, 0);
    regs r;
    r.ax = 0x6000;
    r.ds = in.seg;
    r.si = in.off;
    r.es = out.seg;
    r.di = out.off;
    intr(0x21, r);
    if (!r.carry()) canonical = read_asciiz(out, room);
    internal::transfer_pop(in);
    return result(r);
}

uint16_t set_dta(far_ptr area) {
    regs r;
    r.ax = 0x1A00;
    r.ds = area.seg;
    r.dx = area.off;
    intr(0x21, r);
    return 0;
}

far_ptr get_dta() {
    regs r;
    r.ax = 0x2F00;
    intr(0x21, r);
    return far_ptr{r.bx, r.es};
}

namespace {

// One find call with the record in a transfer area of its own as the DTA;
// the program's DTA is put back afterwards.
uint16_t find_call(uint16_t ax, std::string_view pattern, uint16_t attributes, find_record& record) {
    far_ptr kept = get_dta();
    bool kept_default = !disk::dta_set;
    far_ptr area = internal::transfer_push(find_record::size);
    copy_in(area, record.bytes, find_record::size);
    set_dta(area);
    regs r;
    r.cx = attributes;
    uint16_t err;
    if (ax == 0x4E00) {
        err = disk::call_with_path(ax, pattern, r);
    } else {
        r.ax = ax;
        intr(0x21, r);
        err = result(r);
    }
    copy_out(record.bytes, area, find_record::size);
    set_dta(kept);
    disk::dta_set = !kept_default;  // a default DTA stays the running PSP's
    internal::transfer_pop(area);
    return err;
}

}  // namespace

uint16_t find_first(std::string_view pattern, uint16_t attributes, find_record& record) {
    return find_call(0x4E00, pattern, attributes, record);
}

uint16_t find_next(find_record& record) { return find_call(0x4F00, {}, 0, record); }

}  // namespace dos
