// What the console's modules (screen, keyboard, clock, speaker) share among
// themselves, and the pure conversions that their tests check directly.
#pragma once

#include "dos/console/cp437.h"
#include "dos/machine/internal.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dos::internal {

// --- Conversions (no state) ---

// The ANSI SGR sequence for a PC text attribute (foreground 0-15, +16 blink;
// the background bits are not used).
std::string sgr_for_attribute(uint8_t attribute);

// The BIOS key (scan code << 8 | character code) that a byte typed on a US
// keyboard gives: 'a' 1E61h, Enter 1C0Dh, Ctrl-C 2E03h.  Bytes above 7Fh
// have scan code 0.
uint16_t key_for_byte(uint8_t byte);

// Terminal input to BIOS keys: escape sequences of cursor and function keys
// become keys with character code 0, UTF-8 characters that code page 437 has
// become their codes (unless `cp437`, where bytes are taken as they are).
// Takes what it can from the front of `pending` and appends the keys; an
// incomplete sequence at the end stays in `pending`, unless `at_pause` (no
// more bytes came for a while), when a lone Esc is the Esc key.
void decode_terminal_keys(std::string& pending, bool cp437, bool at_pause,
                          std::vector<uint16_t>& keys);

// One line of the speaker log: "FREQ TICKS\n", FREQ the tone in Hz rounded
// from the timer divisor (0 stands for 65536), TICKS its length in BIOS ticks.
std::string speaker_log_line(uint32_t divisor, uint32_t ticks);

// Ticks since midnight at the nominal 1193182 / 65536 ticks a second.
constexpr double nominal_tick_hz = 1193182.0 / 65536.0;
constexpr uint32_t ticks_per_day = 0x1800B0;
// Time of day for a tick count, as DOS 2Ch gives it.
time time_of_ticks(uint32_t ticks);
uint32_t ticks_of_seconds(double seconds_since_midnight);

// --- Screen (screen.cpp) ---

void screen_start();
// Text written through handle 1 (stdout) or 2 (stderr), control codes acting.
void screen_write_handle(int handle, const uint8_t* data, size_t count);
// One character through the BIOS teletype (10h/0Eh), control codes acting.
void screen_teletype(uint8_t ch);
// The bell through the BIOS screen.
void screen_bell();
void screen_flush();
// Flush when output has waited a while (called from the poll hook).
void screen_flush_if_stale();
void screen_finish();   // at a way out: reset colours, flush
void screen_flush_for_signal();  // what is buffered, with nothing but write(2)

// --- Keyboard (keyboard.cpp) ---

void keyboard_start();
void keyboard_poll();             // host bytes -> keys -> BIOS buffer
bool keyboard_peek(uint16_t& key); // the next key in the BIOS buffer
// A key wait, and what it checks for at every turn: nothing (the BIOS, 07h),
// breaks from outside (a console read of redirected input), or those and a
// typed Ctrl-C.  A break from outside ends every wait, after the program's
// handler when it is checked for.
enum class break_checks { none, signals, all };
enum class wait_end { key, input_end, ctrl_break };
wait_end wait_for_key(break_checks checks, uint16_t& key);
// The BIOS's wait (16h/00h): Enter at once when input is exhausted, the
// BIOS's Ctrl-Break key 0000h when a break ends it.
uint16_t keyboard_take();
bool keyboard_exhausted();         // host input at end and the BIOS buffer empty
bool keyboard_push(uint16_t key);  // into the BIOS buffer; false when full
// Sleep until host input may have arrived, at most `ms` milliseconds.
void keyboard_sleep(int ms);
// Break checks where DOS makes them: a pending Ctrl-Break or a Ctrl-C as the
// next key (taken from the buffer) calls INT 23h.  DOS's own handler ends
// the program with 128 + the signal, a typed Ctrl-C counting as SIGINT.
void check_break();
extern bool extended_break_checking;
void terminal_restore();          // give the terminal back (signal safe)
// DOS console input: 01h/07h/08h (an extended key as two codes), 06h's
// input side, 0Bh, and 0Ch's emptying of the buffer.  A wait that a break
// ends gives the BIOS's Ctrl-Break key (00h twice), or -1 from dos_next_char.
int dos_next_char(bool checked, bool echo);
uint8_t dos_read_char(bool checked, bool echo);
// DOS's line editing, for 0Ah and for reads of the console on a terminal:
// each character echoed, Backspace rubbing the last one out, Enter ending the
// line (its CR not kept).  `next` gives the next character from what was
// typed so far: 0 for a key that is no character (passed over), -1 to give
// the line up (false).  A character beyond `most` is refused, with the bell
// when `bell_when_full`.
bool edit_line(const std::function<int(const std::string&)>& next, size_t most, bool bell_when_full,
               std::string& typed);
bool dos_direct_input(uint8_t& ch);
bool dos_key_waiting();
void dos_flush_input();

// --- Clock (clock.cpp) ---

void clock_start();
void clock_poll();                  // raise INT 08h for every tick passed
int ms_to_next_tick();              // real milliseconds until the next tick is due (at least 1)
void sleep_real_microseconds(long us);

// --- Speaker (speaker.cpp) ---

void speaker_start();
void speaker_finish();   // a tone still sounding ends here

}  // namespace dos::internal
