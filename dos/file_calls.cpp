// The typed calls of the file services: each one service through INT 21h,
// so that a program's takeover of the vector sees it.
#include "dos/files.h"

#include <algorithm>

namespace dos {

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
    bool kept_default = disk::dta_is_default();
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
    if (kept_default) disk::use_default_dta();  // a default DTA stays the running PSP's
    internal::transfer_pop(area);
    return err;
}

}  // namespace

uint16_t find_first(std::string_view pattern, uint16_t attributes, find_record& record) {
    return find_call(0x4E00, pattern, attributes, record);
}

uint16_t find_next(find_record& record) { return find_call(0x4F00, {}, 0, record); }

}  // namespace dos
