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

uint16_t seg() { return st.launcher_segment; }
far_ptr at(uint16_t offset) { return far_ptr{offset, seg()}; }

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
void write_message(uint16_t offset) { dos::print_string(at(offset)); }

void put_text(uint16_t offset, std::string_view text) {
    dos::copy_in(at(offset), text.data(), uint32_t(text.size()));
}

// Every EMS call is asked again for as long as the manager answers busy.
constexpr uint8_t ems_busy = 0x82;
template <class Call>
uint8_t until_not_busy(Call call) {
    uint8_t status = 0;
    do status = call();
    while (status == ems_busy);
    return status;
}

void release_ems_handle() {
    until_not_busy([] { return dos::ems_deallocate(st.ems_handle); });
    st.ems_handle = 0;
}

// Vector snapshots: vectors 00h to FEh, then the bytes 0000:0501-0521.
constexpr far_ptr vector_table{0x0000, 0x0000}, low_dos_bytes{0x0501, 0x0000}, kept_byte{0x0504, 0x0000};
constexpr uint16_t vector_table_bytes = 1020, low_dos_byte_count = 33;

void take_snapshot(uint16_t offset) {
    dos::cli();
    dos::copy_memory(at(offset), vector_table, vector_table_bytes);
    dos::copy_memory(at(uint16_t(offset + vector_table_bytes)), low_dos_bytes, low_dos_byte_count);
    dos::sti();
}

// Writing one back keeps the byte at 0000:0504 as it is now.
void restore_snapshot(uint16_t offset) {
    dos::cli();
    uint8_t keep = dos::peekb(kept_byte.seg, kept_byte.off);
    dos::copy_memory(vector_table, at(offset), vector_table_bytes);
    dos::copy_memory(low_dos_bytes, at(uint16_t(offset + vector_table_bytes)), low_dos_byte_count);
    dos::pokeb(kept_byte.seg, kept_byte.off, keep);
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

// The value of a swap-file call: 256 + the DOS code (its low byte, AL), the
// code the handler recorded for a call DOS called good, or 0.
int16_t file_result(uint16_t dos_error) {
    if (dos_error != 0) return int16_t(swap_file_error_base + (dos_error & 0xFF));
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

// Unit i of the swap region.  A unit past the end of the 1 MB wraps, as the
// PC's addresses do.
far_ptr swap_unit(uint16_t i) { return far_ptr{0, uint16_t(st.swap_start + unit_paragraphs * i)}; }

// EMS copy through physical page 0 of the frame.
bool ems_copy(bool out) {
    const far_ptr frame{0, st.ems_frame};
    for (uint16_t i = 0; i < st.ems_pages; ++i) {
        if (until_not_busy([i] { return dos::ems_map_page(0, i, st.ems_handle); }) != 0) return false;
        if (out) dos::copy_memory(frame, swap_unit(i), unit_bytes);
        else dos::copy_memory(swap_unit(i), frame, unit_bytes);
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

// swap_path as the resident data holds it: the path the swap-file calls use.
std::string swap_path_in_image() { return dos::read_asciiz(at(layout::swap_path), 65); }

void delete_swap_file() {
    dos::remove(swap_path_in_image());
    st.swap_handle = 0;
}

// Disk copy: the whole swap region through `swap_handle`, 16 KB a call.
int16_t disk_copy(bool write) {
    install_crit();
    uint32_t position = 0;
    int16_t error = file_result(dos::seek(st.swap_handle, dos::seek_from::start, 0, position));
    for (uint16_t i = 0; error == 0 && i < st.swap_units; ++i) {
        uint16_t done = 0;
        uint16_t dos_error = write ? dos::write_far(st.swap_handle, swap_unit(i), unit_bytes, done)
                                   : dos::read_far(st.swap_handle, swap_unit(i), unit_bytes, done);
        error = file_result(dos_error);
        if (error == 0 && done < unit_bytes) error = short_swap_transfer;
    }
    dos::close(st.swap_handle);
    if (!write || error != 0) delete_swap_file();
    remove_crit();
    return error;
}

// Fatal path: the image cannot come back, so nothing of the checker may run.
[[noreturn]] void fatal(uint16_t message) {
    write_message(message);
    write_message(layout::line_end);
    for (int k = 0; k < 5; ++k) set_vector(kept_numbers[k], kept_vector(kept(k)));
    dos::terminate(2);
}

// The handlers' BIOS video calls go to the INT 10h vector kept for the run.
regs bios_video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    dos::call_far(kept_vector(kept10), r);
    return r;
}

// INT 33h: the mouse driver's answer in AX.
uint16_t mouse(uint16_t function) {
    regs r;
    r.ax = function;
    dos::intr(0x33, r);
    return r.ax;
}
constexpr uint16_t mouse_reset = 0x0000, mouse_show_pointer = 0x0001, mouse_hide_pointer = 0x0002;

// The rows follow the font on an EGA or VGA in the text modes 0 to 4 (one
// that answers 12h with BL = 10h by changing BL), else they are 25.
void screen_geometry() {
    regs mode = bios_video(0x0F00);
    columns = mode.ah() ? mode.ah() : 80;
    uint16_t rows = 25;
    if ((mode.al() & 0x7F) <= 4 && bios_video(0x1200, 0x0010).bl() != 0x10)
        rows = uint16_t(bios_video(0x1130).dl() + 1);
    st.last_row = uint16_t(rows - 1);
}

// The run handlers.  INT 21h counts the nesting of EXEC calls.
void run_int21(regs& r) {
    if (r.ax != 0x4B00) return dos::call_far(kept_vector(kept21), r);
    if (st.nesting_level + 1 >= exec_slots) {
        r.ax = dos::code(dos::error::insufficient_memory);  // no slot for an eleventh level
        r.set_carry(true);
        return;
    }
    ++st.nesting_level;
    dos::call_far(kept_vector(kept21), r);
    --st.nesting_level;
}

// INT 29h: a carriage return of the direct child on the last row scrolls
// the screen first, so that the line feed after it stays on the screen.
void run_int29(regs& r) {
    if (st.nesting_level == 0 && r.al() == 0x0D) {
        uint16_t row = bios_video(0x0300).dh();
        if (row + 1 > st.last_row) {
            if (st.mouse_present) mouse(mouse_hide_pointer);
            bios_video(uint16_t(0x0600 | uint8_t(row + 1 - st.last_row)), 0x0700, 0,
                       uint16_t((st.last_row << 8) | uint8_t(columns - 1)));
            bios_video(0x0200, 0, 0, uint16_t((st.last_row - 1) << 8));
            if (st.mouse_present) mouse(mouse_show_pointer);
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
    uint16_t handle = 0;
    if (dos::open(dos::read_asciiz(at(layout::device_name), 9), dos::open_mode::read, handle) != 0) return;
    uint8_t ready = 0;
    uint16_t status_error = dos::output_status(handle, ready);  // only whether it answers counts
    dos::close(handle);
    if (status_error != 0) return;
    if (get_vector(0x67).seg == 0) return;
    if (until_not_busy(dos::ems_status) != 0) return;
    uint8_t version = 0;  // BCD
    until_not_busy([&] { return dos::ems_version(version); });
    if (version < 0x32) return;
    until_not_busy([] { return dos::ems_page_frame(st.ems_frame); });
    uint16_t total_pages = 0;
    until_not_busy([&] { return dos::ems_page_counts(st.ems_free_pages, total_pages); });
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
    far_ptr driver = get_vector(0x33);
    bool none = driver.seg == 0 || (driver.off == 0 && dos::peekb(driver.seg, driver.off) == 0xCF);
    if (!none) st.mouse_present = mouse(mouse_reset) != 0;

    take_snapshot(layout::startup_snapshot);
    find_ems();
    dos::copy_memory(at(layout::psp_copy), far_ptr{0, st.psp_segment}, 256);
}

void start(void (*checker_start)()) {
    initialise();
    checker_start();
    dos::terminate(0);
}

void measure_image_top(uint16_t& top, int16_t& error) {
    uint16_t block = 0, largest = 0;
    if (uint16_t refused = dos::allocate_memory(1000, block, largest)) {
        error = int16_t(refused);
        top = largest;
        return;
    }
    if (uint16_t refused = dos::free_memory(block)) {
        error = int16_t(refused);
        top = 0;
        return;
    }
    st.keep_size = uint16_t(block - st.stack_segment);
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
        uint8_t current = dos::current_drive();
        drive = uint8_t(current + 1);
        path = std::string(1, char('A' + current)) + ":";
    }
    if (rest.find('\\') != std::string_view::npos) {
        path += rest;
    } else {
        std::string dir;
        if (uint16_t refused = dos::get_current_directory(drive, dir)) {
            error = int16_t(swap_file_error_base + (refused & 0xFF));
            return;
        }
        path += "\\" + dir + (dir.empty() ? "" : "\\") + std::string(rest);
    }
    // swap_path has room for 64 characters: a longer path is refused, as
    // DOS refuses one (path not found), and the run then does not swap.
    if (path.size() > 64) {
        error = int16_t(swap_file_error_base + dos::code(dos::error::path_not_found));
        return;
    }
    put_swap_path(path);

    install_crit();
    uint16_t created = 0;
    uint16_t create_error = dos::create(swap_path_in_image(), 0, created);
    error = file_result(create_error);
    if (create_error == 0) dos::close(created);
    if (error == 0) {
        uint16_t handle = 0;
        error = file_result(dos::open(swap_path_in_image(), dos::open_mode::read_write, handle));
        if (error == 0) {
            // A file of an earlier call that no run used is given up, so
            // that it never stays behind in a directory of the user's.
            if (st.swap_handle != 0) {
                dos::close(st.swap_handle);
                if (!same_path(st.swap_path, path)) dos::remove(st.swap_path);
            }
            st.swap_handle = handle;
            st.swap_path = path;
        }
    }
    // A call that failed leaves the earlier file, if any, as the run's.
    if (error != 0 && st.swap_handle != 0) put_swap_path(st.swap_path);
    remove_crit();
}

// 4Ah with FFFFh paragraphs, which DOS refuses: the size the program's block
// can grow to now.
uint16_t largest_program_block() {
    uint16_t largest = 0xFFFF;
    dos::resize_memory(st.psp_segment, 0xFFFF, largest);
    return largest;
}

void resize_program_block(uint16_t paragraphs) {
    uint16_t largest = 0;
    dos::resize_memory(st.psp_segment, paragraphs, largest);
}

void run_child(std::string_view program, std::string_view tail, int16_t& error_level,
               int16_t& shell_error) {
    if (program.empty() || program.size() > 64) {
        shell_error = bad_program_path;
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
    uint16_t probe = 0, largest = 0;
    if (dos::allocate_memory(2000, probe, largest) == 0) {
        st.top_segment = probe;
        if (dos::free_memory(probe) != 0) {
            shell_error = probe_not_released;
            return;
        }
    } else {
        st.top_segment = dos::peekw(st.psp_segment, dos::psp_top_of_memory);
    }
    // How far the program's block could grow now: after the child it must
    // reach as far again wherever the image comes back.
    uint32_t reach_before = uint32_t(st.psp_segment) + largest_program_block();

    // The drive and directory, behind a backslash.  The image has DOS's 64
    // bytes for the directory; the layer's may be deeper, so the run goes
    // back to the whole of it, and the image's copy never runs past its end.
    dos::pokeb(seg(), layout::saved_drive, dos::current_drive());
    std::string directory;
    dos::get_current_directory(0, directory);
    st.saved_directory = "\\" + directory;
    put_text(layout::saved_directory, st.saved_directory.substr(0, 64) + '\0');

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
        if (st.ems_free_pages >= st.swap_units &&
            until_not_busy([] { return dos::ems_allocate(st.swap_units, st.ems_handle); }) == 0) {
            st.ems_pages = st.swap_units;
            if (!ems_copy(true)) {
                release_ems_handle();
                shell_error = ems_copy_failed;
                return;
            }
            swap = medium::ems;
        }
    }

    // The EXEC buffers: tail, FCBs parsed from it, parameter block, path.
    dos::copy_in(at(layout::command_tail), tail.data(), uint32_t(tail.size()));
    far_ptr after_first{}, after_second{};
    dos::parse_filename(at(uint16_t(layout::command_tail + 1)), at(layout::fcb1), 0x01, after_first);
    dos::parse_filename(after_first, at(layout::fcb2), 0x01, after_second);
    const uint16_t block[7] = {st.env_segment, layout::command_tail, seg(), layout::fcb1, seg(),
                               layout::fcb2, seg()};
    for (int i = 0; i < 7; ++i) dos::pokew(seg(), uint16_t(layout::exec_block + 2 * i), block[i]);
    put_text(layout::program_path, std::string(program) + '\0');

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
    resize_program_block(swap == medium::none ? uint16_t(std::min<uint32_t>(whole, 0xFFFF)) : st.resident_size);

    st.nesting_level = -1;
    bool abnormal = false;
    if (uint16_t refused = dos::exec(at(layout::program_path), at(layout::exec_block))) {
        st.exec_error = refused;
    } else {
        uint16_t code = dos::get_return_code();
        st.child_exit_code = uint8_t(code);
        st.exec_error = 0;
        abnormal = (code >> 8) != 0;
    }

    resize_program_block(largest_program_block());
    if (swap != medium::none) {
        // Memory that the child left in use inside the region the image
        // comes back to would be overwritten: end instead.
        uint32_t image_end = uint32_t(st.swap_start) + uint32_t(st.swap_units) * unit_paragraphs;
        if (uint32_t(st.psp_segment) + largest_program_block() < std::min(image_end, reach_before)) {
            if (swap == medium::ems) release_ems_handle();
            else delete_swap_file();
            fatal(layout::memory_message);
        }
    }

    if (swap == medium::ems) {
        bool good = ems_copy(false);
        release_ems_handle();
        if (!good) fatal(layout::ems_message);
    } else if (swap == medium::disk) {
        install_crit();
        uint16_t handle = 0;
        if (file_result(dos::open(swap_path_in_image(), dos::open_mode::read, handle)) != 0) {
            remove_crit();
            fatal(layout::disk_message);
        }
        st.swap_handle = handle;
        int16_t error = disk_copy(false);
        remove_crit();
        if (error != 0) fatal(layout::disk_message);
    }

    resize_program_block(uint16_t(st.top_segment - st.psp_segment));
    restore_snapshot(layout::run_snapshot);
    st.nesting_level = -1;
    st.no_ems = 0;

    dos::select_drive(dos::peekb(seg(), layout::saved_drive));
    dos::change_directory(st.saved_directory);

    error_level = st.child_exit_code;
    uint8_t row = 0, column = 0;
    dos::get_cursor(row, column);
    st.saved_cursor = uint16_t((row << 8) | column);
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
    resize_program_block(uint16_t(size - give));
}

void reclaim_heap(uint32_t bytes) {
    if (st.psp_segment == 0) return;
    uint16_t size = dos::peekw(uint16_t(st.psp_segment - 1), 3);
    uint32_t want = std::min<uint32_t>(uint32_t(size) + bytes / 16, largest_program_block());
    resize_program_block(uint16_t(want));
}

}  // namespace launcher
