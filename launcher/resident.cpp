// The launcher's resident part: what runs while the checker's image is
// swapped out.  The vector snapshots and their write-back, the kept vectors,
// the screen geometry and the four handlers in force while a child runs, the
// critical-error handler of the swap-file calls, and the fatal path taken
// when the image cannot come back.
#include "launcher/internal.h"

namespace launcher::internal {

namespace {

using dos::regs;

constexpr int exec_slots = 10;  // the direct child and nine levels below it

// Vector snapshots: vectors 00h to FEh, then the bytes 0000:0501-0521.
constexpr far_ptr vector_table{0x0000, 0x0000}, low_dos_bytes{0x0501, 0x0000}, kept_byte{0x0504, 0x0000};
constexpr uint16_t vector_table_bytes = 1020, low_dos_byte_count = 33;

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

// INT 21h: only EXEC (4B00h) is taken, to count the nesting of children.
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
                       uint16_t((st.last_row << 8) | uint8_t(st.columns - 1)));
            bios_video(0x0200, 0, 0, uint16_t((st.last_row - 1) << 8));
            if (st.mouse_present) mouse(mouse_show_pointer);
        }
    }
    dos::call_far(kept_vector(kept29), r);
}

void run_int08(regs& r) { dos::call_far(kept_vector(kept08), r); }
void run_int09(regs& r) { dos::call_far(kept_vector(kept09), r); }

// INT 24h around the swap-file calls: the code is recorded and the call
// fails, so that no prompt reaches the user.
void run_int24(regs& r) {
    st.crit_error = uint16_t(r.di & 0xFF);
    r.set_al(3);  // fail the call
}

}  // namespace

far_ptr kept_vector(kept k) {
    uint16_t off = uint16_t(layout::kept_vectors + 4 * k);
    return far_ptr{dos::peekw(st.launcher_segment, off), dos::peekw(st.launcher_segment, uint16_t(off + 2))};
}

void keep_vector(kept k, far_ptr v) {
    uint16_t off = uint16_t(layout::kept_vectors + 4 * k);
    dos::pokew(st.launcher_segment, off, v.off);
    dos::pokew(st.launcher_segment, uint16_t(off + 2), v.seg);
}

void take_snapshot(uint16_t offset) {
    dos::cli();
    dos::copy_memory(image_at(offset), vector_table, vector_table_bytes);
    dos::copy_memory(image_at(uint16_t(offset + vector_table_bytes)), low_dos_bytes, low_dos_byte_count);
    dos::sti();
}

void restore_snapshot(uint16_t offset) {
    dos::cli();
    uint8_t keep = dos::peekb(kept_byte.seg, kept_byte.off);
    dos::copy_memory(vector_table, image_at(offset), vector_table_bytes);
    dos::copy_memory(low_dos_bytes, image_at(uint16_t(offset + vector_table_bytes)), low_dos_byte_count);
    dos::pokeb(kept_byte.seg, kept_byte.off, keep);
    dos::sti();
}

// The rows follow the font on an EGA or VGA in the text modes 0 to 4 (one
// that answers 12h with BL = 10h by changing BL), else they are 25.
void screen_geometry() {
    regs mode = bios_video(0x0F00);
    st.columns = mode.ah() ? mode.ah() : 80;
    uint16_t rows = 25;
    if ((mode.al() & 0x7F) <= 4 && bios_video(0x1200, 0x0010).bl() != 0x10)
        rows = uint16_t(bios_video(0x1130).dl() + 1);
    st.last_row = uint16_t(rows - 1);
}

void place_handlers() {
    dos::place_handler(image_at(int21_entry), run_int21);
    dos::place_handler(image_at(int29_entry), run_int29);
    dos::place_handler(image_at(int08_entry), run_int08);
    dos::place_handler(image_at(int09_entry), run_int09);
    dos::place_handler(image_at(int24_entry), run_int24);
}

uint16_t mouse(uint16_t function) {
    regs r;
    r.ax = function;
    dos::intr(0x33, r);
    return r.ax;
}

// Nothing of the checker may run any more: its image is not back.
void fatal(uint16_t message) {
    write_message(message);
    write_message(layout::line_end);
    for (int k = 0; k < kept_count; ++k) dos::set_vector(kept_numbers[k], kept_vector(kept(k)));
    dos::terminate(2);
}

}  // namespace launcher::internal
