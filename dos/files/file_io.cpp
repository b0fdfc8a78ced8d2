// Moving file data: reads and writes of handles (3Fh, 40h), straight between
// the host and the PC's memory for files, through the console for it; and
// NetWare's file server copy (F3h) from one open file to another.
#include "dos/files/files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace dos::disk {
namespace {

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

// The open handle of a read or write, or null when it may not be used so
// (the error answered in `r`).
open_file* handle_to_move(regs& r, uint8_t refused_mode) {
    open_file* f = handle_of(r.bx);
    if (!f) {
        fail(r, error::invalid_handle);
    } else if (f->mode == refused_mode) {
        fail(r, error::access_denied);
        f = nullptr;
    }
    return f;
}

// File data in runs of the PC's memory, through `move` (the host's pread or
// pwrite at the handle's file pointer), until `want` bytes are moved or a
// read meets the end of the file; the file pointer moves on by what moved.
// False when a failed host call failed the call (answered in `r`).
template <class Move>
bool move_runs(regs& r, open_file& f, far_ptr buffer, size_t want, io kind, size_t& done, Move move) {
    int attempts = 0;
    while (done < want) {
        size_t run = 0;
        uint8_t* at = pc_run(buffer, done, want - done, run);
        ssize_t n = move(f.fd, at, run, f.position);
        if (n < 0) {
            step next = after_failed_move(r, f.drive, kind, attempts);
            if (next == step::again) continue;
            if (next == step::stop) break;  // success with the count moved so far
            return false;
        }
        if (n == 0 && kind == io::reading) break;
        done += size_t(n);
        f.position += n;
    }
    return true;
}

// The console hands over a line at a time.
size_t read_console(far_ptr to, size_t want) {
    uint8_t buf[io_chunk];
    size_t done = 0;
    while (done < want) {
        size_t n = internal::console_read(buf, std::min(want - done, io_chunk));
        copy_in(far_ptr{uint16_t(to.off + done), to.seg}, buf, uint32_t(n));
        done += n;
        if (n == 0 || buf[n - 1] == '\n') break;
    }
    return done;
}

size_t write_console(int handle, far_ptr from, size_t want) {
    uint8_t buf[io_chunk];
    size_t done = 0;
    while (done < want) {
        size_t n = std::min(want - done, io_chunk);
        copy_out(buf, far_ptr{uint16_t(from.off + done), from.seg}, uint32_t(n));
        size_t put = internal::console_write(handle, buf, n);
        done += put;
        if (put < n) break;
    }
    return done;
}

void dos_read(regs& r) {
    open_file* f = handle_to_move(r, open_mode::write);
    if (!f) return;
    far_ptr to{r.dx, r.ds};
    size_t done = 0;
    if (f->what == handle_kind::console) done = read_console(to, r.cx);
    else if (f->what == handle_kind::file && !move_runs(r, *f, to, r.cx, io::reading, done, ::pread)) return;
    r.ax = uint16_t(done);
    ok(r);
}

void dos_write(regs& r) {
    open_file* f = handle_to_move(r, open_mode::read);
    if (!f) return;
    far_ptr from{r.dx, r.ds};
    size_t want = r.cx, done = 0;
    if (f->what == handle_kind::console) {
        done = write_console(r.bx == 2 ? 2 : 1, from, want);
    } else if (f->what == handle_kind::null_device) {
        done = want;
    } else {
        f->written = true;
        if (want == 0) {  // a write of nothing sets the file's length here
            r.ax = 0;
            int attempts = 0;
            while (::ftruncate(f->fd, f->position) != 0)
                if (host_failed(r, errno, f->drive, io::writing, attempts)) return;
        }
        auto write = [](int fd, const uint8_t* data, size_t n, off_t at) { return ::pwrite(fd, data, n, at); };
        if (!move_runs(r, *f, from, want, io::writing, done, write)) return;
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
    if (in->what != handle_kind::file || out->what != handle_kind::file || in->mode == open_mode::write ||
        out->mode == open_mode::read)
        return reply(code(error::access_denied));
    out->written = true;
    // Through one host buffer, in pieces that end where the destination's
    // offset is a multiple of the buffer's size: the host's cache takes such
    // writes in large pages.
    // (The kernel's own file-to-file copy moves a page at a time, and is
    // slower wherever the two offsets are not aligned alike.)
    // Left unfilled: only the pages a copy reaches are ever touched.
    static const std::unique_ptr<uint8_t[]> buf(new uint8_t[copy_window]);
    int attempts = 0;
    while (done < want) {
        size_t piece = std::min(want - done, copy_window - size_t(to_at % copy_window));
        ssize_t n = ::pread(in->fd, buf.get(), piece, from_at);
        if (n > 0) n = ::pwrite(out->fd, buf.get(), size_t(n), to_at);  // a short write: the rest next turn
        if (n < 0 && errno == EINTR && ++attempts < retry_limit) continue;
        if (n < 0) return reply(dos_error(errno));
        if (n == 0) break;  // the end of the source, or a write that took nothing
        from_at += n;
        to_at += n;
        done += size_t(n);
    }
    reply(0);
}

}  // namespace

void file_io_start() {
    internal::set_dos_functions({{0x3F, dos_read}, {0x40, dos_write}, {0xF3, dos_server_copy}});
}

}  // namespace dos::disk
