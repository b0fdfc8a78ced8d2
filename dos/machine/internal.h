// What the layer's modules share among themselves (not for programs).
#pragma once

#include "dos/dos.h"
#include "dos/testing.h"

#include <cstdio>
#include <initializer_list>
#include <string>

namespace dos::internal {

// The INT 21h kernel dispatches on AH to one function per service; each
// module of the layer registers the services it provides.  A function that is
// not registered answers with carry set and AX = 1 (invalid function).
using service = void (*)(regs&);
void set_dos_function(uint8_t ah, service fn);
service get_dos_function(uint8_t ah);  // to wrap a service with another

// Many services at once: each AH with its function.
struct dos_function {
    uint8_t ah;
    service fn;
};
void set_dos_functions(std::initializer_list<dos_function> table);

// One interrupt with the registers given, as the typed calls make it: the
// registers as it answers them.
inline regs call(uint8_t n, regs r) {
    intr(n, r);
    return r;
}
// A DOS call's answer as the typed calls give it: none, or with carry set the
// error code in AX.
inline error result(const regs& r) { return r.carry() ? error(r.ax) : error::none; }

// How a service answers: carry clear, or carry set with the DOS error code
// in AX.
inline void ok(regs& r) { r.set_carry(false); }
inline void fail(regs& r, uint16_t error_code) {
    r.ax = error_code;
    r.set_carry(true);
}
inline void fail(regs& r, error e) { fail(r, code(e)); }

// The one table from host errors (errno) to DOS error codes (errors.cpp), for
// every service of the layer.  `missing_path` chooses 3 (path not found) over 2
// (file not found) for ENOENT when a directory of the path was missing.
uint16_t dos_error(int err, bool missing_path = false);

// The layer's BIOS and driver interrupts (10h, 16h, 15h, 1Ah, 2Fh, 33h, 67h,
// 08h, 09h, 23h, 24h, 28h, 29h ...): one entry point each at builtin_vector(n).
void set_builtin_interrupt(uint8_t n, service fn);

// Each module's part of start(), called in this order: the settings (which
// may refuse to start), the drives and files, the console (screen, keyboard,
// clock, speaker), the machine (memory, program segment prefix, EMS, mouse).
// Each registers its services here.
void settings_start();
void files_start();
void console_start();
void machine_start();

// Run at every way out (normal end, terminate, fatal signal): give the
// terminal back, flush output.  Must be safe to call more than once.
using exit_hook = void (*)();
void add_exit_hook(exit_hook fn);
void run_exit_hooks();

// Called at every INT 21h entry and by peek* of the BIOS data area: brings the
// tick count up to date (raising INT 08h once per tick passed) and moves
// arrived keys into the BIOS buffer (raising INT 09h).
void poll_hardware();
using poll_hook = void (*)();
void add_poll_hook(poll_hook fn);

// Transfer area in upper memory for the typed calls: a stack of regions, so
// a handler that makes typed calls while another is under way uses fresh
// space.  Regions are released in reverse order.
far_ptr transfer_push(uint32_t bytes);
void transfer_pop(far_ptr region);

// Settings being read at start (phase 0): the settings module fills it.
settings_t& mutable_settings();

// A fatal problem at start: message on standard error, exit code 1.
[[noreturn]] void refuse_start(const std::string& message);

// --- Between the modules ---

// Console (console.cpp, keyboard.cpp): bytes written to handle 1 or 2 while
// that handle is the console, and bytes read from handle 0.  Returns the
// count moved.
size_t console_write(int handle, const uint8_t* data, size_t count);
size_t console_read(uint8_t* data, size_t count);
// Machine (exec.cpp): the end that DOS's default Ctrl-Break handler gives
// the running program, with this exit code and termination type 1; a child
// run by EXEC inside the machine returns to its parent.
[[noreturn]] void end_by_break(uint8_t exit_code);
// Before a host child runs: flush output, give the terminal its normal mode;
// after it: raw mode again.
// Standard input has ended and no key waits: no key can come any more (a
// terminal never ends).
bool console_input_ended();
void terminal_normal();
void terminal_raw();

// Files (paths.cpp): a DOS path as a host path under its drive's root, with
// 8.3 names and aliases mapped back to host entries.  0 or a DOS error code.
uint16_t resolve_path(std::string_view dos_path, std::string& host_path);
// The host directory of the current DOS directory of the current drive.
std::string host_current_directory();
// Files (file_calls.cpp): 40h with `count` bytes from the host, through the
// transfer area: 0 and the count written in `done`, or the DOS error code.
error write_through_transfer(uint16_t handle, const void* data, uint16_t count, uint16_t& done);
// Files (errors.cpp): raise INT 24h for a host failure of a device or medium
// (DOS critical-error code in DI's low byte: 00h write-protect, 0Ah write
// fault, 0Bh read fault, 0Ch general failure).  Returns the handler's action
// code in AL (the layer's default handler answers 3, fail).
uint8_t raise_critical_error(uint8_t code, uint8_t drive, bool writing);

}  // namespace dos::internal
