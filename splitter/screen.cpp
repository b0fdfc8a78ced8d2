#include "splitter/screen.h"

#include "splitter/exit_code.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "dos/dos.h"
#include "zipfmt/zipfmt.h"

namespace brisel {

namespace {

std::string out_buf;
constexpr size_t flush_size = 4096;  // gathered text is written in pieces of about this

}  // namespace

void flush_out() {
    if (!out_buf.empty()) dos::print(out_buf);
    out_buf.clear();
}

void say(std::string_view text) {
    out_buf += text;
    if (out_buf.size() >= flush_size) flush_out();
}

void say_name(std::string_view name) {
    if (std::none_of(name.begin(), name.end(), zipfmt::is_control_byte)) return say(name);
    say(zipfmt::shown_name(name));
}

void say_number(uint64_t value, int width) {
    // Digits fill from the back: 42 with width 5 puts '2' in the last place, then '4', then three
    // zeros, giving "00042". A 64-bit value needs at most 20 places; width must not exceed 24.
    char digits[24];
    int n = 0;
    do {
        digits[sizeof digits - 1 - n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (; n < width; ++n) digits[sizeof digits - 1 - n] = '0';
    say(std::string_view(digits + sizeof digits - n, size_t(n)));
}

void say_error(std::string_view text) {
    flush_out();
    dos::print_error(text);
}

exit_code fail(std::string_view message) {
    say(message);
    return exit_code::failure;
}

uint8_t wait_key() {
    flush_out();
    return dos::read_key_no_echo_checked();
}

std::string format(const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    va_list again;
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, f, ap);
    va_end(ap);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    std::vsnprintf(s.data(), s.size() + 1, f, again);
    va_end(again);
    return s;
}

}  // namespace brisel
