// The typed calls of the file services: each one service through INT 21h,
// so that a program's takeover of the vector sees it.
#include "dos/files/files.h"

#include <algorithm>

namespace dos {

using disk::call_with_path;
using internal::call;
using internal::result;

namespace {

// Bytes per INT 21h read or write call: well inside the transfer area.
constexpr uint32_t transfer_chunk = 0x8000;

// 3Fh or 40h with the buffer in PC memory.
error move_far(uint16_t ax, uint16_t handle, far_ptr buffer, uint16_t count, uint16_t& done) {
    regs r = call(0x21, {.ax = ax, .bx = handle, .cx = count, .dx = buffer.off, .ds = buffer.seg});
    done = r.carry() ? 0 : r.ax;
    return result(r);
}

// 3Ch or 3Dh: a path in, a handle out.
error open_call(uint16_t ax, std::string_view path, uint16_t cx, uint16_t& handle) {
    regs r{.cx = cx};
    error err = call_with_path(ax, path, r);
    if (err == error::none) handle = r.ax;
    return err;
}

}  // namespace

namespace internal {

error write_through_transfer(uint16_t handle, const void* data, uint16_t count, uint16_t& done) {
    far_ptr at = transfer_push(count);
    copy_in(at, data, count);
    error err = move_far(0x4000, handle, at, count, done);
    transfer_pop(at);
    return err;
}

}  // namespace internal

error create(std::string_view path, uint16_t attributes, uint16_t& handle) {
    return open_call(0x3C00, path, attributes, handle);
}

error create_new(std::string_view path, uint16_t attributes, uint16_t& handle) {
    return open_call(0x5B00, path, attributes, handle);
}

error open(std::string_view path, uint8_t mode, uint16_t& handle) {
    return open_call(uint16_t(0x3D00 | mode), path, 0, handle);
}

error close(uint16_t handle) { return result(call(0x21, {.ax = 0x3E00, .bx = handle})); }

error read(uint16_t handle, void* buffer, uint32_t count, uint32_t& done) {
    done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        uint32_t want = std::min(count - done, transfer_chunk);
        far_ptr at = internal::transfer_push(want);
        uint16_t got = 0;
        error err = move_far(0x3F00, handle, at, uint16_t(want), got);
        uint32_t taken = std::min<uint32_t>(got, want);
        copy_out(out + done, at, taken);
        internal::transfer_pop(at);
        if (err != error::none) return err;
        done += taken;
        if (taken < want) break;
    }
    return error::none;
}

error write(uint16_t handle, const void* buffer, uint32_t count, uint32_t& done) {
    done = 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    do {
        uint32_t want = std::min(count - done, transfer_chunk);
        uint16_t written = 0;
        error err = internal::write_through_transfer(handle, in + done, uint16_t(want), written);
        if (err != error::none) return err;
        uint32_t put = std::min<uint32_t>(written, want);
        done += put;
        if (put < want) break;
    } while (done < count);
    return error::none;
}

error read_far(uint16_t handle, far_ptr buffer, uint16_t count, uint16_t& done) {
    return move_far(0x3F00, handle, buffer, count, done);
}

error write_far(uint16_t handle, far_ptr buffer, uint16_t count, uint16_t& done) {
    return move_far(0x4000, handle, buffer, count, done);
}

error input_status(uint16_t handle, uint8_t& status) {
    regs r = call(0x21, {.ax = 0x4406, .bx = handle});
    if (!r.carry()) status = r.al();
    return result(r);
}

error output_status(uint16_t handle, uint8_t& status) {
    regs r = call(0x21, {.ax = 0x4407, .bx = handle});
    if (!r.carry()) status = r.al();
    return result(r);
}

error seek(uint16_t handle, uint8_t from, int32_t offset, uint32_t& position) {
    auto raw = uint32_t(offset);
    regs r = call(0x21, {.ax = uint16_t(0x4200 | from), .bx = handle, .cx = uint16_t(raw >> 16), .dx = uint16_t(raw)});
    if (!r.carry()) position = (uint32_t(r.dx) << 16) | r.ax;
    return result(r);
}

error server_copy(uint16_t from, uint16_t to, uint32_t from_offset, uint32_t to_offset, uint32_t count,
                     uint32_t& copied) {
    uint8_t request[16];
    const uint32_t fields[] = {from | uint32_t(to) << 16, from_offset, to_offset, count};
    for (int i = 0; i < 16; ++i) request[i] = uint8_t(fields[i / 4] >> (8 * (i % 4)));
    far_ptr at = internal::transfer_push(sizeof request);
    copy_in(at, request, sizeof request);
    regs r = call(0x21, {.ax = 0xF300, .di = at.off, .es = at.seg});
    internal::transfer_pop(at);
    copied = std::min((uint32_t(r.dx) << 16) | r.cx, count);
    return result(r);
}

error remove(std::string_view path) { return call_with_path(0x4100, path); }

error rename(std::string_view from, std::string_view to) {
    far_ptr target = disk::push_string(to);
    regs r{.di = target.off, .es = target.seg};
    error err = call_with_path(0x5600, from, r);
    internal::transfer_pop(target);
    return err;
}

error get_attributes(std::string_view path, uint16_t& attributes) {
    regs r;
    error err = call_with_path(0x4300, path, r);
    if (err == error::none) attributes = r.cx;
    return err;
}

error set_attributes(std::string_view path, uint16_t attributes) {
    regs r{.cx = attributes};
    return call_with_path(0x4301, path, r);
}

error get_file_time(uint16_t handle, uint16_t& time, uint16_t& date) {
    regs r = call(0x21, {.ax = 0x5700, .bx = handle});
    if (!r.carry()) {
        time = r.cx;
        date = r.dx;
    }
    return result(r);
}

error set_file_time(uint16_t handle, uint16_t time, uint16_t date) {
    return result(call(0x21, {.ax = 0x5701, .bx = handle, .cx = time, .dx = date}));
}

error truename(std::string_view path, std::string& canonical) {
    constexpr uint32_t room = 0x4000;
    far_ptr in = disk::push_string(path);
    far_ptr out = internal::transfer_push(room);
    pokeb(out.seg, out.off, 0);
    regs r = call(0x21, {.ax = 0x6000, .si = in.off, .di = out.off, .ds = in.seg, .es = out.seg});
    if (!r.carry()) canonical = read_asciiz(out, room);
    internal::transfer_pop(in);
    return result(r);
}

void set_dta(far_ptr area) {
    call(0x21, {.ax = 0x1A00, .dx = area.off, .ds = area.seg});
}

far_ptr get_dta() {
    regs r = call(0x21, {.ax = 0x2F00});
    return far_ptr{r.bx, r.es};
}

namespace {

// One find call with the record in a transfer area of its own as the DTA;
// the program's DTA is put back afterwards.
error find_call(uint16_t ax, std::string_view pattern, uint16_t attributes, find_record& record) {
    far_ptr kept = get_dta();
    bool kept_default = disk::dta_is_default();
    far_ptr area = internal::transfer_push(find_record::size);
    copy_in(area, record.bytes, find_record::size);
    set_dta(area);
    regs r{.cx = attributes};
    error err = ax == 0x4E00 ? call_with_path(ax, pattern, r) : result(call(0x21, {.ax = ax, .cx = attributes}));
    copy_out(record.bytes, area, find_record::size);
    set_dta(kept);
    if (kept_default) disk::use_default_dta();  // a default DTA stays the running PSP's
    internal::transfer_pop(area);
    return err;
}

}  // namespace

error find_first(std::string_view pattern, uint16_t attributes, find_record& record) {
    return find_call(0x4E00, pattern, attributes, record);
}

error find_next(find_record& record) { return find_call(0x4F00, {}, 0, record); }

}  // namespace dos
