// What the layer's modules share among themselves (not for programs).
#pragma once

#include "dos/dos.h"

#include <cstdio>
#include <string>

namespace dos::internal {

// The INT 21h kernel dispatches on AH to one function per service; each
// module of the layer registers the services it provides.  A function that is
// not registered answers with carry set and AX = 1 (invalid function).
using service = void (*)(regs&);
void set_dos_function(uint8_t ah, service fn);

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

}  // namespace dos::internal
