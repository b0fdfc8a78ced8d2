// The BIOS tick clock (INT 08h, 1Ah), DOS date and time, delays and idling.
#include "dos/console/console_parts.h"

#include <time.h>

#include <chrono>
#include <cmath>

namespace dos {
namespace internal {

namespace {

using steady = std::chrono::steady_clock;

steady::time_point started_at;
double rate = nominal_tick_hz;
uint64_t ticks_delivered = 0;          // INT 08h raised since start
std::chrono::sys_days start_day{};     // the host's local date at start
uint32_t midnights = 0;                 // days the tick count has rolled over

uint32_t bda_ticks() {
    const uint8_t* m = memory() + 0x400 + bda_tick_count;
    return uint32_t(m[0]) | (uint32_t(m[1]) << 8) | (uint32_t(m[2]) << 16) | (uint32_t(m[3]) << 24);
}

void set_bda_ticks(uint32_t t) {
    uint8_t* m = memory() + 0x400 + bda_tick_count;
    for (int i = 0; i < 4; ++i) m[i] = uint8_t(t >> (8 * i));
}

double seconds_since_start() {
    return std::chrono::duration<double>(steady::now() - started_at).count();
}

void timer_interrupt(regs&) {
    uint32_t t = bda_ticks() + 1;
    if (t >= ticks_per_day) {
        t = 0;
        memory()[0x400 + bda_midnight] = 1;
        ++midnights;
    }
    set_bda_ticks(t);
    regs user;
    intr(0x1C, user);  // the user timer hook, as the BIOS calls it
}

uint8_t bcd(int v) { return uint8_t(((v / 10) << 4) | (v % 10)); }

std::chrono::year_month_day today() {
    return std::chrono::year_month_day{start_day + std::chrono::days{midnights}};
}

void bios_clock(regs& r) {
    poll_hardware();
    switch (r.ah()) {
    case 0x00: {
        uint32_t t = bda_ticks();
        r.cx = uint16_t(t >> 16);
        r.dx = uint16_t(t);
        r.set_al(memory()[0x400 + bda_midnight]);
        memory()[0x400 + bda_midnight] = 0;
        break;
    }
    case 0x01:
        set_bda_ticks((uint32_t(r.cx) << 16 | r.dx) % ticks_per_day);
        break;
    case 0x02: {
        time t = time_of_ticks(bda_ticks());
        r.set_ch(bcd(t.hour));
        r.set_cl(bcd(t.minute));
        r.set_dh(bcd(t.second));
        r.set_dl(0);
        r.set_carry(false);
        break;
    }
    case 0x04: {
        auto d = today();
        int y = int(d.year());
        r.set_ch(bcd(y / 100));
        r.set_cl(bcd(y % 100));
        r.set_dh(bcd(int(unsigned(d.month()))));
        r.set_dl(bcd(int(unsigned(d.day()))));
        r.set_carry(false);
        break;
    }
    default: break;
    }
}

void dos_get_date(regs& r) {
    poll_hardware();
    auto d = today();
    r.cx = uint16_t(int(d.year()));
    r.set_dh(uint8_t(unsigned(d.month())));
    r.set_dl(uint8_t(unsigned(d.day())));
    r.set_al(uint8_t(std::chrono::weekday{std::chrono::sys_days{d}}.c_encoding()));
}

void dos_get_time(regs& r) {
    poll_hardware();
    time t = time_of_ticks(bda_ticks());
    r.set_ch(t.hour);
    r.set_cl(t.minute);
    r.set_dh(t.second);
    r.set_dl(t.hundredths);
}

// Waits `us` microseconds of PC time: at a faster tick rate the wait is as
// much shorter, so that it stays the same number of ticks.
void wait_pc_microseconds(uint32_t us) {
    double real = double(us) * 1e-6 * nominal_tick_hz / rate;
    auto until = steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(real));
    for (;;) {
        poll_hardware();
        auto now = steady::now();
        if (now >= until) break;
        screen_flush();
        long left = long(std::chrono::duration_cast<std::chrono::microseconds>(until - now).count());
        sleep_real_microseconds(std::min(left, long(ms_to_next_tick()) * 1000));
    }
    poll_hardware();
}

void bios_services(regs& r) {
    if (r.ah() == 0x86) {
        wait_pc_microseconds(uint32_t(r.cx) << 16 | r.dx);
        r.set_carry(false);
        return;
    }
    r.set_ah(0x86);  // function not supported
    r.set_carry(true);
}

// 1680h: give up the time slice, until the next tick or about a millisecond.
void release_time_slice() {
    poll_hardware();
    screen_flush();
    sleep_real_microseconds(std::min(long(ms_to_next_tick()) * 1000, 1000L));
    poll_hardware();
}

void multiplex(regs& r) {
    if (r.ax == 0x1680) {
        release_time_slice();
        r.set_al(0);
    }
}

}  // namespace

time time_of_ticks(uint32_t ticks) {
    uint64_t hundredths = uint64_t(ticks) * 6553600 / 1193182;
    time t{};
    t.hour = uint8_t(hundredths / 360000 % 24);
    t.minute = uint8_t(hundredths / 6000 % 60);
    t.second = uint8_t(hundredths / 100 % 60);
    t.hundredths = uint8_t(hundredths % 100);
    return t;
}

uint32_t ticks_of_seconds(double seconds) {
    auto t = uint32_t(std::floor(seconds * nominal_tick_hz));
    return t >= ticks_per_day ? ticks_per_day - 1 : t;
}

void clock_start() {
    rate = settings().tick_hz;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    started_at = steady::now();
    struct tm local {};
    ::localtime_r(&now.tv_sec, &local);
    double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + double(now.tv_nsec) * 1e-9;
    set_bda_ticks(ticks_of_seconds(seconds));
    memory()[0x400 + bda_midnight] = 0;
    start_day = std::chrono::sys_days{std::chrono::year{local.tm_year + 1900} /
                                      std::chrono::month{unsigned(local.tm_mon + 1)} /
                                      std::chrono::day{unsigned(local.tm_mday)}};
    ticks_delivered = 0;
    midnights = 0;
    set_builtin_interrupt(0x08, timer_interrupt);
    set_builtin_interrupt(0x1A, bios_clock);
    set_builtin_interrupt(0x15, bios_services);
    set_builtin_interrupt(0x2F, multiplex);
    set_dos_functions({{0x2A, dos_get_date}, {0x2C, dos_get_time}});
}

// A few ticks late (the process was not scheduled for a moment) come one per
// poll, so that a program counting changes of the tick count sees each of
// them; a long absence (a child ran) is made up at once.
constexpr uint64_t catch_up_one_by_one = 8;

void clock_poll() {
    auto due = uint64_t(seconds_since_start() * rate);
    if (ticks_delivered >= due) return;
    uint64_t deliver = due - ticks_delivered <= catch_up_one_by_one ? 1 : due - ticks_delivered;
    for (uint64_t i = 0; i < deliver; ++i) {
        ++ticks_delivered;
        regs r;
        intr(0x08, r);
    }
}

int ms_to_next_tick() {
    double next = double(ticks_delivered + 1) / rate;
    double left = next - seconds_since_start();
    int ms = int(std::ceil(left * 1000.0));
    return std::clamp(ms, 1, 50);
}

void sleep_real_microseconds(long us) {
    if (us <= 0) return;
    struct timespec t {us / 1000000, (us % 1000000) * 1000};
    ::nanosleep(&t, nullptr);  // a signal ends it early; callers look again
}

}  // namespace internal

date get_date() {
    regs r = internal::call(0x21, {.ax = 0x2A00});
    return date{r.cx, r.dh(), r.dl(), r.al()};
}

time get_time() {
    regs r = internal::call(0x21, {.ax = 0x2C00});
    return time{r.ch(), r.cl(), r.dh(), r.dl()};
}

uint32_t tick_count() {
    peekb(bios_data_segment, bda_tick_count);  // brings the count up to date
    return internal::bda_ticks();
}

double tick_rate() { return internal::rate; }

void wait_microseconds(uint32_t us) {
    internal::call(0x15, {.ax = 0x8600, .cx = uint16_t(us >> 16), .dx = uint16_t(us)});
}
void idle() { internal::call(0x2F, {.ax = 0x1680}); }

}  // namespace dos
