// brisel's screen output.  Text is gathered and handed to DOS in larger
// writes; it is flushed before every key is read, before standard error is
// written and at the end, so what the user sees comes out in the same order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brisel {

void say(std::string_view text);
// A member name from the archive, byte for byte as code page 437 text, except
// control bytes: on a console they would move the cursor or start escape
// sequences, so they show as '?'.
void say_name(std::string_view name);
// A number in decimal with leading zeros to at least `width` digits, as
// "%5.5u" prints it: the counters that run once per entry.
void say_number(uint64_t value, int width);
// A line on standard error, after what standard output has gathered.
void say_error(std::string_view text);
void flush_out();
// Waits for a key and reads it without echo, the screen brought up to date.
// The wait checks for a break, so that one at a prompt ends the run at once.
uint8_t wait_key();

[[gnu::format(printf, 1, 2)]] std::string format(const char* f, ...);

}  // namespace brisel
