// Screen, keyboard, clock and speaker: their start, the DOS console functions
// (INT 21h 01h-0Ch, 33h) and the typed console calls.
#include "dos/console/console_parts.h"

#include <array>
#include <cstdlib>

namespace dos {
namespace internal {

namespace {

void write_stdout(uint8_t ch) { screen_write_handle(1, &ch, 1); }

void dos_read_echo(regs& r) { r.set_al(dos_read_char(true, true)); }  // 01h

void dos_display(regs& r) {  // 02h
    check_break();
    write_stdout(r.dl());
}

void dos_direct_io(regs& r) {  // 06h: no break check
    if (r.dl() != 0xFF) {
        write_stdout(r.dl());
        r.set_al(r.dl());
        return;
    }
    uint8_t ch = 0;
    bool got = dos_direct_input(ch);
    r.set_zero(!got);
    r.set_al(got ? ch : 0);
}

void dos_read_raw(regs& r) { r.set_al(dos_read_char(false, false)); }     // 07h
void dos_read_checked(regs& r) { r.set_al(dos_read_char(true, false)); }  // 08h

void dos_print_string(regs& r) {  // 09h: up to '$'
    check_break();
    far_ptr at{r.dx, r.ds};
    for (uint32_t i = 0; i < 0x10000; ++i) {
        uint8_t c = memory()[(at.linear() + i) & (memory_size - 1)];
        if (c == '$') break;
        write_stdout(c);
    }
    r.set_al('$');
}

// 0Ah: an edited line into DS:DX (byte 0 room, byte 1 count, then the text
// and a carriage return).
void dos_buffered_input(regs& r) {
    uint32_t at = far_ptr{r.dx, r.ds}.linear();
    uint8_t room = memory()[at];
    // Without room there is no wait, only the break check that each of its
    // reads makes.
    if (room == 0) return check_break();
    auto next = [](const std::string&) {
        int ch = dos_next_char(true, false);
        if (ch == 0) dos_next_char(false, false);  // the second code of an extended key
        return ch;
    };
    std::string typed;
    // The last byte of the room is the CR; the bell when full, as DOS.  A
    // break gives the line up: it comes back empty.
    if (!edit_line(next, room - 1u, true, typed)) typed.clear();
    write_stdout(0x0D);
    memory()[(at + 1) & (memory_size - 1)] = uint8_t(typed.size());
    for (size_t i = 0; i < typed.size(); ++i) memory()[(at + 2 + i) & (memory_size - 1)] = uint8_t(typed[i]);
    memory()[(at + 2 + typed.size()) & (memory_size - 1)] = 0x0D;
}

void dos_key_status(regs& r) {  // 0Bh
    check_break();
    r.set_al(dos_key_waiting() ? 0xFF : 0x00);
}

void dos_flush_and_read(regs& r) {  // 0Ch
    check_break();
    dos_flush_input();
    uint8_t fn = r.al();
    switch (fn) {
    case 0x01: dos_read_echo(r); break;
    case 0x06: dos_direct_io(r); break;
    case 0x07: dos_read_raw(r); break;
    case 0x08: dos_read_checked(r); break;
    case 0x0A: dos_buffered_input(r); break;
    default: r.set_al(0); break;
    }
}

// With BREAK ON every DOS function looks for a break first.  The functions
// are wrapped when checking is first turned on, by then all are registered.
std::array<service, 256> unchecked{};

void checked_function(regs& r) {
    if (extended_break_checking) check_break();
    unchecked[r.ah()](r);
}

void set_extended_checking(bool on) {
    extended_break_checking = on;
    if (!on) return;
    for (int ah = 0; ah < 256; ++ah) {
        service fn = get_dos_function(uint8_t(ah));
        if (!fn || fn == checked_function) continue;
        unchecked[size_t(ah)] = fn;
        set_dos_function(uint8_t(ah), checked_function);
    }
}

void dos_break_state(regs& r) {  // 33h
    switch (r.al()) {
    case 0x00: r.set_dl(extended_break_checking ? 1 : 0); break;
    case 0x01: set_extended_checking(r.dl() != 0); break;
    case 0x02: {
        bool old = extended_break_checking;
        set_extended_checking(r.dl() != 0);
        r.set_dl(old ? 1 : 0);
        break;
    }
    case 0x05: r.set_dl(3); break;  // booted from C:
    case 0x06:
        r.set_bl(settings().version_major);
        r.set_bh(settings().version_minor);
        r.dx = 0;
        break;
    default: r.set_al(0xFF); break;
    }
}

// DOS's fast console output.
void fast_console(regs& r) { write_stdout(r.al()); }

void console_poll() {
    clock_poll();
    keyboard_poll();
    screen_flush_if_stale();
}

void console_exit() {
    speaker_finish();
    screen_finish();
    terminal_restore();
}

// Text through 40h in pieces; what a short write leaves is offered again
// until nothing more goes.
void write_handle(uint16_t handle, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        auto n = uint16_t(std::min<size_t>(text.size() - done, 0x8000));
        uint16_t put = 0;
        if (write_through_transfer(handle, text.data() + done, n, put) != error::none || put == 0) break;
        done += put;
    }
}

}  // namespace

size_t console_write(int handle, const uint8_t* data, size_t count) {
    // Writing to the console is one of the moments DOS looks for a break.
    check_break();
    screen_write_handle(handle, data, count);
    return count;
}

void console_start() {
    screen_start();
    keyboard_start();
    clock_start();
    speaker_start();
    set_dos_functions({
        {0x01, dos_read_echo}, {0x02, dos_display}, {0x06, dos_direct_io}, {0x07, dos_read_raw},
        {0x08, dos_read_checked}, {0x09, dos_print_string}, {0x0A, dos_buffered_input}, {0x0B, dos_key_status},
        {0x0C, dos_flush_and_read}, {0x33, dos_break_state},
    });
    set_builtin_interrupt(0x29, fast_console);
    add_poll_hook(console_poll);
    add_exit_hook(console_exit);
    // A program that returns from main, or calls exit, also gives the terminal back.
    std::atexit(console_exit);
}

}  // namespace internal

void print(std::string_view text) { internal::write_handle(1, text); }
void print_error(std::string_view text) { internal::write_handle(2, text); }

void print_string(far_ptr text) { internal::call(0x21, {.ax = 0x0900, .dx = text.off, .ds = text.seg}); }
uint8_t read_key_no_echo() { return internal::call(0x21, {.ax = 0x0700}).al(); }
uint8_t read_key_no_echo_checked() { return internal::call(0x21, {.ax = 0x0800}).al(); }
bool key_waiting() { return internal::call(0x21, {.ax = 0x0B00}).al() != 0; }
void set_break_checking(bool on) { internal::call(0x21, {.ax = 0x3301, .dx = uint16_t(on ? 1 : 0)}); }

}  // namespace dos
