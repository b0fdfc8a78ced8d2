// The swapping child launcher: start-up, the six operations, the swap stores,
// the vector snapshots and the handlers in force while a child runs.
//
// The launcher's buffers, messages and snapshots lie in the machine's memory
// at their places in the image (layout in launcher.h); its scalars are kept
// here.  Everything the run needs while the image is swapped out lies below
// `swap_start`.
#include "launcher/launcher.h"

#include "dos/dos.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace launcher {
namespace {

using dos::far_ptr;
using dos::regs;

// Paragraphs of the image parts above the launcher's segment.
constexpr uint16_t strings_paragraphs = 2;
constexpr uint16_t checker_code_paragraphs = 0x0C00;  // run-time support and code, 48 KB
constexpr uint16_t checker_data_paragraphs = 0x0600;  // data and stack, 24 KB

constexpr int exec_slots = 10;  // the direct child and nine levels below it
constexpr uint16_t unit_bytes = 16384;
constexpr uint16_t unit_paragraphs = 1024;

// Entry points of the launcher's handlers in its resident code.
constexpr uint16_t int21_entry = layout::resident_code + 0x000;
constexpr uint16_t int29_entry = layout::resident_code + 0x080;
constexpr uint16_t int08_entry = layout::resident_code + 0x100;
constexpr uint16_t int09_entry = layout::resident_code + 0x140;
constexpr uint16_t int24_entry = layout::resident_code + 0x180;

enum kept { kept08, kept09, kept10, kept21, kept29 };
constexpr uint8_t kept_numbers[5] = {0x08, 0x09, 0x10, 0x21, 0x29};

state_t st;
bool crit_installed = false;
far_ptr crit_previous;
uint16_t columns = 80;
int exec_slot[exec_slots] = {};  // the caller's PSP at each nesting level

uint16_t seg() { return st.launcher_segment; }
far_ptr at(uint16_t offset) { return far_ptr{offset, seg()}; }

void int21(regs& r) { dos::intr(0x21, r); }

using dos::get_vector;
using dos::set_vector;

far_ptr kept_vector(kept k) {
    uint16_t off = uint16_t(layout::kept_vectors + 4 * k);
    return far_ptr{dos::peekw(seg(), off), dos::peekw(seg(), uint16_t(off + 2))};
}

void keep_vector(kept k, far_ptr v) {
    uint16_t off = uint16_t(layout::kept_vectors + 4 * k);
    dos::pokew(seg(), off, v.off);
    dos::pokew(seg(), uint16_t(off + 2), v.seg);
}

// Writes a '$'-terminated string of the image with DOS 09h.
void write_message(uint16_t offset) {
    regs r;
    r.ax = 0x0900;
    r.ds = seg();
    r.dx = offset;
    int21(r);
}

void put_text(uint16_t offset, std::string_view text) {
    dos::copy_in(at(offset), text.data(), uint32_t(text.size()));
}

// An EMS call, repeated for as long as the manager answers busy (82h).
void ems(regs& r) {
    regs asked = r;
    for (;;) {
        r = asked;
        dos::intr(0x67, r);
        if (r.ah() != 0x82) return;
    }
}

// Vector snapshots: vectors 00h to FEh, then the bytes 0000:0501-0521.
void take_snapshot(uint16_t offset) {
    dos::cli();
    dos::copy_out(dos::memory() + far_ptr{offset, seg()}.linear(), far_ptr{0, 0}, 1020);
    dos::copy_out(dos::memory() + far_ptr{uint16_t(offset + 1020), seg()}.linear(), far_ptr{0x0501, 0}, 33);
    dos::sti();
}

// Writing one back keeps the byte at 0000:0504 as it is now.
void restore_snapshot(uint16_t offset) {
    dos::cli();
    uint8_t keep = dos::memory()[0x0504];
    dos::copy_in(far_ptr{0, 0}, dos::memory() + far_ptr{offset, seg()}.linear(), 1020);
    dos::copy_in(far_ptr{0x0501, 0}, dos::memory() + far_ptr{uint16_t(offset + 1020), seg()}.linear(), 33);
    dos::memory()[0x0504] = keep;
    dos::sti();
}

// The critical-error handler guards every swap-file call: it records the
// code and fails the call, so that no prompt reaches the user.
void install_crit() {
    if (crit_installed) return;
    crit_previous = get_vector(0x24);
    st.crit_error = 0;
    set_vector(0x24, at(int24_entry));
    crit_installed = true;
}

void remove_crit() {
    if (!crit_installed) return;
    set_vector(0x24, crit_previous);
    crit_installed = false;
}

// The value of a swap-file call: 256 + the DOS code, the code the handler
// recorded for a call DOS called good, or 0.
int16_t file_result(const regs& r) {
    if (r.carry()) return int16_t(256 + r.al());
    return int16_t(st.crit_error);
}

void sizes() {
    uint32_t total = uint32_t(st.stack_segment) + st.keep_size - st.psp_segment;
    constexpr uint32_t resident_bytes = layout::startup_code;
    st.resident_size = uint16_t((resident_bytes + 15) / 16 + 16 + 5);
    st.swap_start = uint16_t(st.psp_segment + st.resident_size);
    uint32_t region = total > st.resident_size ? total - st.resident_size : 0;
    st.swap_units = uint16_t(region / unit_paragraphs + 1);
    dos::pokew(seg(), layout::keep_size_word, st.keep_size);
    dos::pokew(seg(), layout::resident_size_word, st.resident_size);
}

// EMS copy through physical page 0 of the frame.
bool ems_copy(bool out) {
    for (uint16_t i = 0; i < st.ems_pages; ++i) {
        regs r;
        r.ax = 0x4400;
        r.bx = i;
        r.dx = st.ems_handle;
        ems(r);
        if (r.ah() != 0) return false;
        uint8_t* frame = dos::memory() + far_ptr{0, st.ems_frame}.linear();
        // A unit past the end of the 1 MB wraps, as the PC's addresses do.
        uint32_t from = far_ptr{0, uint16_t(st.swap_start + unit_paragraphs * i)}.linear();
        if (out) dos::copy_out(frame, far_ptr{uint16_t(from & 15), uint16_t(from >> 4)}, unit_bytes);
        else dos::copy_in(far_ptr{uint16_t(from & 15), uint16_t(from >> 4)}, frame, unit_bytes);
    }
    return true;
}

// DOS paths name the same file whatever the case of their letters.
bool same_path(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
    });
}

// swap_path in the resident data, as DOS calls take it: ASCIZ.
void put_swap_path(const std::string& path) {
    std::string asciiz = path + '\0';
    dos::copy_in(at(layout::swap_path), asciiz.data(), uint32_t(asciiz.size()));
}

void delete_swap_file() {
    regs r;
    r.ax = 0x4100;
    r.ds = seg();
    r.dx = layout::swap_path;
    int21(r);
    st.swap_handle = 0;
}

// Disk copy: the whole swap region through `swap_handle`, 16 KB a call.
int16_t disk_copy(bool write) {
    install_crit();
    int16_t error = 0;
    regs r;
    r.ax = 0x4200;
    r.bx = st.swap_handle;
    int21(r);
    error = file_result(r);
    for (uint16_t i = 0; error == 0 && i < st.swap_units; ++i) {
        regs q;
        q.ax = write ? 0x4000 : 0x3F00;
        q.bx = st.swap_handle;
        q.cx = unit_bytes;
        q.ds = uint16_t(st.swap_start + unit_paragraphs * i);
        q.dx = 0;
        int21(q);
        error = file_result(q);
        if (error == 0 && q.ax < unit_bytes) error = 10;
    }
    regs c;
    c.ax = 0x3E00;
    c.bx = st.swap_handle;
    int21(c);
    if (!write || error != 0) delete_swap_file();
    remove_crit();
    return error;
}

// Fatal path: the image cannot come back, so nothing of the checker may run.
[[noreturn]] void fatal(uint16_t message) {
    write_message(message);
    write_message(layout::line_end);
    for (int k = 0; k < 5; ++k) set_vector(kept_numbers[k], kept_vector(kept(k)));
    regs r;
    r.ax = 0x4C02;
    int21(r);
    dos::terminate(2);
}

void screen_geometry() {
    regs r;
    r.ax = 0x0F00;
    dos::call_far(kept_vector(kept10), r);
    columns = r.ah() ? r.ah() : 80;
    uint8_t mode = uint8_t(r.al() & 0x7F);
    uint16_t rows = 25;
    if (mode <= 4) {
        regs e;
        e.ax = 0x1200;
        e.bx = 0x0010;
        dos::call_far(kept_vector(kept10), e);
        if (e.bl() != 0x10) {
            regs f;
            f.ax = 0x1130;
            f.bx = 0;
            dos::call_far(kept_vector(kept10), f);
            rows = uint16_t(f.dl() + 1);
        }
    }
    st.last_row = uint16_t(rows - 1);
}

// The run handlers.  INT 21h counts the nesting of EXEC calls.
void run_int21(regs& r) {
    if (r.ax != 0x4B00) return dos::call_far(kept_vector(kept21), r);
    if (st.nesting_level + 1 >= exec_slots) {
        r.ax = 8;  // no slot for an eleventh level
        r.set_carry(true);
        return;
    }
    ++st.nesting_level;
    exec_slot[st.nesting_level] = dos::get_psp();
    dos::call_far(kept_vector(kept21), r);
    --st.nesting_level;
}

// INT 29h: a carriage return of the direct child on the last row scrolls
// the screen first, so that the line feed after it stays on the screen.
void run_int29(regs& r) {
    if (st.nesting_level == 0 && r.al() == 0x0D) {
        regs c;
        c.ax = 0x0300;
        c.bx = 0;
        dos::call_far(kept_vector(kept10), c);
        uint16_t row = c.dh();
        if (row + 1 > st.last_row) {
            if (st.mouse_present) {
                regs m;
                m.ax = 0x0002;
                dos::intr(0x33, m);
            }
            regs s;
            s.ax = uint16_t(0x0600 | uint8_t(row + 1 - st.last_row));
            s.bx = 0x0700;
            s.cx = 0;
            s.dx = uint16_t((st.last_row << 8) | uint8_t(columns - 1));
            dos::call_far(kept_vector(kept10), s);
            regs p;
            p.ax = 0x0200;
            p.bx = 0;
            p.dx = uint16_t((st.last_row - 1) << 8);
            dos::call_far(kept_vector(kept10), p);
            if (st.mouse_present) {
                regs m;
                m.ax = 0x0001;
                dos::intr(0x33, m);
            }
        }
    }
    dos::call_far(kept_vector(kept29), r);
}

void run_int08(regs& r) { dos::call_far(kept_vector(kept08), r); }
void run_int09(regs& r) { dos::call_far(kept_vector(kept09), r); }

void run_int24(regs& r) {
    st.crit_error = uint16_t(r.di & 0xFF);
    r.set_al(3);  // fail the call
}

void place_handlers() {
    dos::place_handler(at(int21_entry), run_int21);
    dos::place_handler(at(int29_entry), run_int29);
    dos::place_handler(at(int08_entry), run_int08);
    dos::place_handler(at(int09_entry), run_int09);
    dos::place_handler(at(int24_entry), run_int24);
}

// The image as it lies in memory: the launcher's fixed data.
void lay_out_image() {
    st.launcher_segment = uint16_t(st.psp_segment + 16);
    st.strings_segment = uint16_t(st.launcher_segment + (layout::segment_bytes + 15) / 16);
    st.checker_segment = uint16_t(st.strings_segment + strings_paragraphs);
    st.stack_segment = uint16_t(st.checker_segment + checker_code_paragraphs);
    st.heap_segment = uint16_t(st.stack_segment + checker_data_paragraphs);
    const uint8_t entry_jump[3] = {0xE9, uint8_t(layout::startup_code - 3),
                                   uint8_t((layout::startup_code - 3) >> 8)};
    dos::copy_in(at(0), entry_jump, 3);
    put_text(layout::ems_message, "EMS memory problem$");
    put_text(layout::disk_message, "Can't open disk file$");
    put_text(layout::memory_message, std::string(memory_in_use_message) + "$");
    put_text(layout::line_end, "\a\r\n$");
    put_text(layout::version_message, "DOS 3.00 or later required$");
    put_text(layout::version_line_end, "\a\r\n$");
    put_text(layout::device_name, std::string_view("EMMXXXX0\0", 9));
}

// The EMS tests of start-up; any that fails leaves no usable EMS.
void find_ems() {
    regs r;
    r.ax = 0x3D00;
    r.ds = seg();
    r.dx = layout::device_name;
    int21(r);
    if (r.carry()) return;
    uint16_t handle = r.ax;
    regs s;
    s.ax = 0x4407;
    s.bx = handle;
    int21(s);
    regs c;
    c.ax = 0x3E00;
    c.bx = handle;
    int21(c);
    if (s.carry()) return;
    if (get_vector(0x67).seg == 0) return;
    regs e;
    e.ax = 0x4000;
    ems(e);
    if (e.ah() != 0) return;
    e.ax = 0x4600;
    ems(e);
    if (e.al() < 0x32) return;
    e.ax = 0x4100;
    ems(e);
    st.ems_frame = e.bx;
    e.ax = 0x4200;
    ems(e);
    st.ems_free_pages = e.bx;
}

}  // namespace

const state_t& state() { return st; }

void initialise() {
    remove_crit();
    st = state_t{};
    st.psp_segment = dos::get_psp();
    st.env_segment = dos::peekw(st.psp_segment, dos::psp_environment);
    lay_out_image();
    place_handlers();

    if ((dos::get_version() & 0xFF) < 3) {
        write_message(layout::version_message);
        write_message(layout::version_line_end);
        dos::terminate(1);
    }

    // A mouse driver is there unless the vector is null or a bare IRET.
    far_ptr mouse = get_vector(0x33);
    bool none = mouse.seg == 0 || (mouse.off == 0 && dos::peekb(mouse.seg, mouse.off) == 0xCF);
    if (!none) {
        regs r;
        r.ax = 0x0000;
        dos::intr(0x33, r);
        st.mouse_present = r.ax != 0;
    }

    take_snapshot(layout::startup_snapshot);
    find_ems();
    dos::copy_out(dos::memory() + at(layout::psp_copy).linear(), far_ptr{0, st.psp_segment}, 256);
}

void start(void (*checker_start)()) {
    initialise();
    checker_start();
    dos::terminate(0);
}

void measure_image_top(uint16_t& top, int16_t& error) {
    regs r;
    r.ax = 0x4800;
    r.bx = 1000;
    int21(r);
    if (r.carry()) {
        error = int16_t(r.ax);
        top = r.bx;
        return;
    }
    regs f;
    f.ax = 0x4900;
    f.es = r.ax;
    int21(f);
    if (f.carry()) {
        error = int16_t(f.ax);
        top = 0;
        return;
    }
    st.keep_size = uint16_t(r.ax - st.stack_segment);
    top = st.keep_size;
    error = 0;
}

void ems_too_small(int16_t& flag) {
    sizes();
    flag = st.ems_free_pages < st.swap_units ? 1 : 0;
}

void forbid_ems() { st.no_ems = 1; }

void open_swap_file(std::string_view name, int16_t& error) {
    if (size_t nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
    std::string path;
    std::string_view rest = name;
    uint8_t drive = 0;
    if (name.size() >= 2 && name[1] == ':') {
        drive = uint8_t(std::toupper(static_cast<unsigned char>(name[0])) - 'A' + 1);
        path = std::string(name.substr(0, 2));
        rest = name.substr(2);
    } else {
        regs r;
        r.ax = 0x1900;
        int21(r);
        drive = uint8_t(r.al() + 1);
        path = std::string(1, char('A' + r.al())) + ":";
    }
    if (rest.find('\\') != std::string_view::npos) {
        path += rest;
    } else {
        far_ptr dir_at = at(layout::saved_directory);  // scratch until the run saves there
        regs r;
        r.ax = 0x4700;
        r.dx = drive;
        r.ds = dir_at.seg;
        r.si = dir_at.off;
        dos::pokeb(dir_at.seg, dir_at.off, 0);
        int21(r);
        if (r.carry()) {
            error = int16_t(256 + r.al());
            return;
        }
        std::string dir = dos::read_asciiz(dir_at, 64);
        path += "\\" + dir + (dir.empty() ? "" : "\\") + std::string(rest);
    }
    // swap_path has room for 64 characters: a longer path is refused, as
    // DOS refuses one (path not found), and the run then does not swap.
    if (path.size() > 64) {
        error = 256 + 3;
        return;
    }
    put_swap_path(path);

    install_crit();
    regs c;
    c.ax = 0x3C00;
    c.cx = 0;
    c.ds = seg();
    c.dx = layout::swap_path;
    int21(c);
    error = file_result(c);
    if (!c.carry()) {
        regs k;
        k.ax = 0x3E00;
        k.bx = c.ax;
        int21(k);
    }
    if (error == 0) {
        regs o;
        o.ax = 0x3D02;
        o.ds = seg();
        o.dx = layout::swap_path;
        int21(o);
        error = file_result(o);
        if (error == 0) {
            // A file of an earlier call that no run used is given up, so
            // that it never stays behind in a directory of the user's.
            if (st.swap_handle != 0) {
                regs old;
                old.ax = 0x3E00;
                old.bx = st.swap_handle;
                int21(old);
                if (!same_path(st.swap_path, path)) {
                    put_swap_path(st.swap_path);
                    delete_swap_file();
                    put_swap_path(path);
                }
            }
            st.swap_handle = o.ax;
            st.swap_path = path;
        }
    }
    // A call that failed leaves the earlier file, if any, as the run's.
    if (error != 0 && st.swap_handle != 0) put_swap_path(st.swap_path);
    remove_crit();
}

void run_child(std::string_view program, std::string_view tail, int16_t& error_level,
               int16_t& shell_error) {
    if (program.empty() || program.size() > 64) {
        shell_error = 11;
        return;
    }
    if (st.psp_segment == 0) {
        shell_error = not_initialised;
        return;
    }
    // The tail buffer holds 128 bytes: a longer tail is refused, not cut.
    if (tail.size() > 128) {
        shell_error = tail_too_long;
        return;
    }

    // The memory top: the first free block above the program.
    regs probe;
    probe.ax = 0x4800;
    probe.bx = 2000;
    int21(probe);
    if (!probe.carry()) {
        st.top_segment = probe.ax;
        regs f;
        f.ax = 0x4900;
        f.es = probe.ax;
        int21(f);
        if (f.carry()) {
            shell_error = probe_not_released;
            return;
        }
    } else {
        st.top_segment = dos::peekw(st.psp_segment, dos::psp_top_of_memory);
    }
    // How far the program's block could grow now: after the child it must
    // reach as far again wherever the image comes back.
    regs reach;
    reach.ax = 0x4A00;
    reach.es = st.psp_segment;
    reach.bx = 0xFFFF;
    int21(reach);
    uint32_t reach_before = uint32_t(st.psp_segment) + reach.bx;

    // The drive and directory, behind a backslash.
    regs d;
    d.ax = 0x1900;
    int21(d);
    dos::pokeb(seg(), layout::saved_drive, d.al());
    dos::pokeb(seg(), layout::saved_directory, '\\');
    dos::pokeb(seg(), uint16_t(layout::saved_directory + 1), 0);
    regs g;
    g.ax = 0x4700;
    g.dx = 0;
    g.ds = seg();
    g.si = uint16_t(layout::saved_directory + 1);
    int21(g);

    enum class medium { none, ems, disk } swap = medium::none;
    if (st.swap_handle != 0) {
        sizes();
        if (int16_t error = disk_copy(true)) {
            shell_error = error;
            return;
        }
        swap = medium::disk;
    } else if (!st.no_ems) {
        sizes();
        if (st.ems_free_pages >= st.swap_units) {
            regs a;
            a.ax = 0x4300;
            a.bx = st.swap_units;
            ems(a);
            if (a.ah() == 0) {
                st.ems_handle = a.dx;
                st.ems_pages = st.swap_units;
                if (!ems_copy(true)) {
                    regs f;
                    f.ax = 0x4500;
                    f.dx = st.ems_handle;
                    ems(f);
                    st.ems_handle = 0;
                    shell_error = ems_copy_failed;
                    return;
                }
                swap = medium::ems;
            }
        }
    }

    // The EXEC buffers: tail, FCBs parsed from it, parameter block, path.
    dos::copy_in(at(layout::command_tail), tail.data(), uint32_t(tail.size()));
    regs p;
    p.ax = 0x2901;
    p.ds = seg();
    p.si = uint16_t(layout::command_tail + 1);
    p.es = seg();
    p.di = layout::fcb1;
    int21(p);
    p.ax = 0x2901;
    p.es = seg();
    p.di = layout::fcb2;
    int21(p);
    const uint16_t block[7] = {st.env_segment, layout::command_tail, seg(), layout::fcb1, seg(),
                               layout::fcb2, seg()};
    for (int i = 0; i < 7; ++i) dos::pokew(seg(), uint16_t(layout::exec_block + 2 * i), block[i]);
    std::string path(program);
    path.push_back('\0');
    dos::copy_in(at(layout::program_path), path.data(), uint32_t(path.size()));

    // Every child starts with the vectors of program start and the
    // launcher's handlers; the checker's own vectors wait in the snapshot.
    take_snapshot(layout::run_snapshot);
    restore_snapshot(layout::startup_snapshot);
    keep_vector(kept10, get_vector(0x10));
    screen_geometry();
    keep_vector(kept21, get_vector(0x21));
    set_vector(0x21, at(int21_entry));
    keep_vector(kept29, get_vector(0x29));
    set_vector(0x29, at(int29_entry));
    keep_vector(kept08, get_vector(0x08));
    set_vector(0x08, at(int08_entry));
    keep_vector(kept09, get_vector(0x09));
    set_vector(0x09, at(int09_entry));

    uint32_t whole = uint32_t(st.stack_segment) + st.keep_size - st.psp_segment;
    regs s;
    s.ax = 0x4A00;
    s.es = st.psp_segment;
    s.bx = swap == medium::none ? uint16_t(std::min<uint32_t>(whole, 0xFFFF)) : st.resident_size;
    int21(s);

    st.nesting_level = -1;
    regs x;
    x.ax = 0x4B00;
    x.ds = seg();
    x.dx = layout::program_path;
    x.es = seg();
    x.bx = layout::exec_block;
    int21(x);
    bool abnormal = false;
    if (x.carry()) {
        st.exec_error = x.ax;
    } else {
        regs rc;
        rc.ax = 0x4D00;
        int21(rc);
        st.child_exit_code = rc.al();
        st.exec_error = 0;
        abnormal = rc.ah() != 0;
    }

    regs grow;
    grow.ax = 0x4A00;
    grow.es = st.psp_segment;
    grow.bx = 0xFFFF;
    int21(grow);
    grow.ax = 0x4A00;
    grow.es = st.psp_segment;
    int21(grow);
    if (swap != medium::none) {
        // Memory that the child left in use inside the region the image
        // comes back to would be overwritten: end instead.
        regs now;
        now.ax = 0x4A00;
        now.es = st.psp_segment;
        now.bx = 0xFFFF;
        int21(now);
        uint32_t image_end = uint32_t(st.swap_start) + uint32_t(st.swap_units) * unit_paragraphs;
        if (uint32_t(st.psp_segment) + now.bx < std::min(image_end, reach_before)) {
            if (swap == medium::ems) {
                regs f;
                f.ax = 0x4500;
                f.dx = st.ems_handle;
                ems(f);
                st.ems_handle = 0;
            } else {
                delete_swap_file();
            }
            fatal(layout::memory_message);
        }
    }

    if (swap == medium::ems) {
        bool good = ems_copy(false);
        regs f;
        f.ax = 0x4500;
        f.dx = st.ems_handle;
        ems(f);
        st.ems_handle = 0;
        if (!good) fatal(layout::ems_message);
    } else if (swap == medium::disk) {
        install_crit();
        regs o;
        o.ax = 0x3D00;
        o.ds = seg();
        o.dx = layout::swap_path;
        int21(o);
        if (file_result(o) != 0) {
            remove_crit();
            fatal(layout::disk_message);
        }
        st.swap_handle = o.ax;
        int16_t error = disk_copy(false);
        remove_crit();
        if (error != 0) fatal(layout::disk_message);
    }

    regs back;
    back.ax = 0x4A00;
    back.es = st.psp_segment;
    back.bx = uint16_t(st.top_segment - st.psp_segment);
    int21(back);
    restore_snapshot(layout::run_snapshot);
    st.nesting_level = -1;
    st.no_ems = 0;

    regs sel;
    sel.ax = 0x0E00;
    sel.dx = dos::peekb(seg(), layout::saved_drive);
    int21(sel);
    regs cd;
    cd.ax = 0x3B00;
    cd.ds = seg();
    cd.dx = layout::saved_directory;
    int21(cd);

    error_level = st.child_exit_code;
    regs cur;
    cur.ax = 0x0300;
    cur.bx = 0;
    dos::intr(0x10, cur);
    st.saved_cursor = cur.dx;
    if (st.exec_error != 0) shell_error = int16_t(st.exec_error);
    else shell_error = abnormal ? abnormal_end : 0;
}

void child_cursor(int16_t& row, int16_t& column) {
    row = int16_t((st.saved_cursor >> 8) + 1);
    column = int16_t((st.saved_cursor & 0xFF) + 1);
}

// The heap lies above the checker's data and stack segment, up to the end
// of the program's block; giving it back shrinks the block.
void release_heap(uint32_t bytes) {
    if (st.psp_segment == 0) return;
    uint16_t size = dos::peekw(uint16_t(st.psp_segment - 1), 3);
    uint32_t end = uint32_t(st.psp_segment) + size;
    uint32_t spare = end > st.heap_segment ? end - st.heap_segment : 0;
    uint32_t give = std::min(spare, bytes / 16);
    regs r;
    r.ax = 0x4A00;
    r.es = st.psp_segment;
    r.bx = uint16_t(size - give);
    int21(r);
}

void reclaim_heap(uint32_t bytes) {
    if (st.psp_segment == 0) return;
    uint16_t size = dos::peekw(uint16_t(st.psp_segment - 1), 3);
    regs r;
    r.ax = 0x4A00;
    r.es = st.psp_segment;
    r.bx = 0xFFFF;
    int21(r);
    uint32_t most = r.carry() ? r.bx : size;
    uint32_t want = std::min<uint32_t>(uint32_t(size) + bytes / 16, most);
    r.ax = 0x4A00;
    r.es = st.psp_segment;
    r.bx = uint16_t(want);
    int21(r);
}

}  // namespace launcher
