// The PC speaker: timer channel 2 (ports 42h, 43h) and port 61h, heard as the
// terminal bell or written to a log.
//
// The log (DOS_SPEAKER=log:PATH) gets one line per tone, appended when the
// tone ends: "FREQ TICKS\n", FREQ = round(1193182 / divisor) in Hz and TICKS
// the number of BIOS ticks it sounded (the difference of the tick count
// between its start and its end), so a tone held for a 5-tick wait that
// began on a tick boundary is "FREQ 5".
#include "dos/console/console_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace dos {
namespace internal {

namespace {

constexpr double timer_hz = 1193182.0;

uint8_t port61 = 0;
uint32_t divisor = 0x10000;     // channel 2's count; 0 written stands for 65536
uint8_t divisor_low = 0;
bool expect_high = false;       // lobyte/hibyte access: the low byte came
bool sounding = false;
uint32_t tone_divisor = 0;
uint32_t tone_start = 0;
std::chrono::steady_clock::time_point last_bell{};
bool log_failed = false;
std::string log_path;  // made absolute at start: the log stays where it was named

uint32_t ticks_now() {
    const uint8_t* m = memory() + 0x400 + bda_tick_count;
    return uint32_t(m[0]) | (uint32_t(m[1]) << 8) | (uint32_t(m[2]) << 16) | (uint32_t(m[3]) << 24);
}

void append_log(const std::string& line) {
    const std::string& path = log_path;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    int err = errno;
    if (fd >= 0) ::close(fd);
    if (!ok && !log_failed) {
        log_failed = true;  // said once; the program goes on silently
        screen_flush();
        std::string msg = "dos: DOS_SPEAKER=log:" + path + ": " + std::strerror(err) + "\n";
        ssize_t ignored = ::write(2, msg.data(), msg.size());
        (void)ignored;
    }
}

void tone_ends() {
    if (!sounding) return;
    sounding = false;
    if (settings().speaker == settings_t::speaker_mode::log) {
        uint32_t now = ticks_now();
        uint32_t length = now >= tone_start ? now - tone_start : now + ticks_per_day - tone_start;
        append_log(speaker_log_line(tone_divisor, length));
    }
}

void tone_starts(bool from_silence) {
    sounding = true;
    tone_divisor = divisor;
    tone_start = ticks_now();
    if (settings().speaker != settings_t::speaker_mode::bell || !from_silence) return;
    // At most two bells a second, so that a tune is not a burst of bells.
    auto now = std::chrono::steady_clock::now();
    if (now - last_bell < std::chrono::milliseconds(500)) return;
    last_bell = now;
    screen_bell();
}

bool speaker_on() { return (port61 & 0x03) == 0x03; }

void divisor_changed(uint32_t value) {
    if (value == divisor) return;
    divisor = value;
    if (speaker_on()) {
        tone_ends();
        tone_starts(false);
    }
}

}  // namespace

std::string speaker_log_line(uint32_t div, uint32_t ticks) {
    if (div == 0) div = 0x10000;
    auto hz = long(std::lround(timer_hz / double(div)));
    return std::to_string(hz) + " " + std::to_string(ticks) + "\n";
}

void speaker_start() {
    log_path = settings().speaker_log;
    if (!log_path.empty()) {
        std::error_code ignored;
        auto absolute = std::filesystem::absolute(log_path, ignored);
        if (!ignored) log_path = absolute.string();
    }
    port61 = 0;
    divisor = 0x10000;
    expect_high = false;
    sounding = false;
}

void speaker_finish() { tone_ends(); }

}  // namespace internal

void outb(uint16_t port, uint8_t value) {
    using namespace internal;
    switch (port) {
    case 0x43:
        // Channel 2 with low-then-high access (B6h and its kin) resets the byte order.
        if ((value & 0xC0) == 0x80) expect_high = false;
        break;
    case 0x42:
        if (!expect_high) {
            divisor_low = value;
            expect_high = true;
        } else {
            expect_high = false;
            uint32_t d = uint32_t(divisor_low) | (uint32_t(value) << 8);
            divisor_changed(d == 0 ? 0x10000 : d);
        }
        break;
    case 0x61: {
        bool was_on = speaker_on();
        port61 = value;
        bool on = speaker_on();
        if (on && !was_on) tone_starts(true);
        if (!on && was_on) tone_ends();
        break;
    }
    default: break;
    }
}

uint8_t inb(uint16_t port) {
    using namespace internal;
    switch (port) {
    case 0x61: {
        // Bit 4 toggles as the refresh signal does, for delay loops that watch it.
        static uint8_t refresh = 0;
        refresh ^= 0x10;
        return uint8_t((port61 & 0x0F) | refresh);
    }
    case 0x42: return uint8_t(divisor);
    default: return 0xFF;
    }
}

}  // namespace dos
