// The keyboard: host input to BIOS keys, the BIOS buffer in the data area,
// raw mode on a terminal, INT 09h and 16h, Ctrl-Break.
#include "dos/console/console_parts.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <functional>

namespace dos {
namespace internal {

bool extended_break_checking = false;

namespace {

// Scan codes of the US layout for 20h-7Fh, unshifted and shifted alike.
constexpr uint8_t scan_of_ascii[96] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // 20-2F
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 30-3F
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // 40-4F
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // 50-5F
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // 60-6F
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29, 0x0E,  // 70-7F
};

// Cursor and editing keys: plain, Ctrl and Alt scan codes (character code 0).
struct editing_key { char final; int number; uint8_t plain, ctrl, alt; };
constexpr editing_key editing_keys[] = {
    {'A', 0, 0x48, 0x8D, 0x98}, {'B', 0, 0x50, 0x91, 0xA0}, {'C', 0, 0x4D, 0x74, 0x9D},
    {'D', 0, 0x4B, 0x73, 0x9B}, {'H', 0, 0x47, 0x77, 0x97}, {'F', 0, 0x4F, 0x75, 0x9F},
    {'~', 1, 0x47, 0x77, 0x97}, {'~', 2, 0x52, 0x92, 0xA2}, {'~', 3, 0x53, 0x93, 0xA3},
    {'~', 4, 0x4F, 0x75, 0x9F}, {'~', 5, 0x49, 0x84, 0x99}, {'~', 6, 0x51, 0x76, 0xA1},
    {'~', 7, 0x47, 0x77, 0x97}, {'~', 8, 0x4F, 0x75, 0x9F},
};

// Function keys F1-F12: plain, Shift, Ctrl, Alt.
constexpr uint8_t function_scans[12][4] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
};

// The number of a function key in the "ESC [ n ~" form, 0 when none.
int function_of_tilde(int n) {
    switch (n) {
    case 11: return 1; case 12: return 2; case 13: return 3; case 14: return 4;
    case 15: return 5; case 17: return 6; case 18: return 7; case 19: return 8;
    case 20: return 9; case 21: return 10; case 23: return 11; case 24: return 12;
    default: return 0;
    }
}

// xterm's modifier parameter: 2 Shift, 3 Alt, 5 Ctrl (and sums of them + 1).
enum class mod { none, shift, ctrl, alt };
mod modifier_of(int m) {
    if (m <= 1) return mod::none;
    int bits = m - 1;
    if (bits & 4) return mod::ctrl;
    if (bits & 2) return mod::alt;
    if (bits & 1) return mod::shift;
    return mod::none;
}

uint16_t function_key(int f, mod m) {
    int column = m == mod::shift ? 1 : m == mod::ctrl ? 2 : m == mod::alt ? 3 : 0;
    return uint16_t(function_scans[f - 1][column] << 8);
}

uint16_t editing(char final, int number, mod m) {
    for (const editing_key& k : editing_keys) {
        if (k.final != final || k.number != number) continue;
        uint8_t scan = m == mod::ctrl ? k.ctrl : m == mod::alt ? k.alt : k.plain;
        return uint16_t(scan << 8);
    }
    return 0;
}

// One escape sequence at the front of `s` (which starts with ESC): its length
// and key (0: a sequence of no key), or length 0 when it is not complete yet.
size_t decode_escape(const std::string& s, uint16_t& key) {
    key = 0;
    if (s.size() < 2) return 0;
    uint8_t second = uint8_t(s[1]);
    if (second == 'O') {
        if (s.size() < 3) return 0;
        char c = s[2];
        if (c >= 'P' && c <= 'S') key = function_key(c - 'P' + 1, mod::none);
        else key = editing(c, 0, mod::none);
        return 3;
    }
    if (second == '[') {
        // Parameters (digits and ';') up to a final byte 40h-7Eh.
        size_t i = 2;
        if (i < s.size() && s[i] == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
            if (s.size() < 4) return 0;
            char c = s[3];
            if (c >= 'A' && c <= 'E') key = function_key(c - 'A' + 1, mod::none);
            return 4;
        }
        int params[2] = {0, 0};
        int count = 0;
        for (; i < s.size(); ++i) {
            char c = s[i];
            if (c >= '0' && c <= '9') {
                if (count < 2) params[count] = params[count] * 10 + (c - '0');
                if (params[0] > 1000 || params[1] > 1000) params[0] = params[1] = 1000;
            } else if (c == ';') {
                ++count;
            } else if (uint8_t(c) >= 0x40 && uint8_t(c) <= 0x7E) {
                int number = params[0];
                mod m = modifier_of(count >= 1 ? params[1] : 0);
                if (c == '~') {
                    int f = function_of_tilde(number);
                    key = f ? function_key(f, m) : editing('~', number, m);
                } else if (c >= 'P' && c <= 'S') {
                    key = function_key(c - 'P' + 1, m);
                } else {
                    key = editing(c, 0, m);
                }
                return i + 1;
            } else if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) {
                return i;  // broken off: drop what came so far
            }
        }
        return 0;
    }
    // Esc and a letter or digit: the terminal's Alt key.
    if ((second >= 'a' && second <= 'z') || (second >= 'A' && second <= 'Z') ||
        (second >= '0' && second <= '9')) {
        key = uint16_t(key_for_byte(second) & 0xFF00);
        if (second >= '1' && second <= '9') key = uint16_t((0x78 + (second - '1')) << 8);
        if (second == '0') key = 0x8100;
        return 2;
    }
    key = 0x011B;  // Esc, then the byte that followed on its own
    return 1;
}

// --- State ---

bool input_is_terminal = false;
bool raw_active = false;
struct termios saved_mode {};
bool have_saved_mode = false;

std::string pending_bytes;                 // undecoded terminal input
std::chrono::steady_clock::time_point last_byte_at;
std::deque<uint16_t> host_keys;            // keys that did not fit the BIOS buffer yet
bool host_at_end = false;

// The key that INT 09h finds at the keyboard controller.
uint16_t latched_key = 0;
bool latched_taken = false;

// Ctrl-Break from outside: the signal of a break not yet delivered to INT
// 23h (0: none), and whether a key wait is still to end on a break.
volatile sig_atomic_t break_signal = 0;
volatile sig_atomic_t break_ends_wait = 0;
// What the break being delivered came from, for DOS's default handler: the
// signal, SIGINT for a typed Ctrl-C.
int break_cause = SIGINT;
// SIGTSTP stopped the program in raw mode: SIGCONT takes it again.
volatile sig_atomic_t raw_after_stop = 0;
uint16_t pending_scan_for_dos = 0;  // second code of an extended key for 01h/07h/08h

// The key that the BIOS puts into its buffer on Ctrl-Break.
constexpr uint16_t ctrl_break_key = 0x0000;
constexpr uint8_t ctrl_c = 0x03;
constexpr uint16_t enter_key = 0x1C0D;

constexpr auto lone_esc_wait = std::chrono::milliseconds(30);

uint16_t word_at(uint16_t off) { return uint16_t(memory()[0x400 + off] | (memory()[0x401 + off] << 8)); }
void set_word_at(uint16_t off, uint16_t v) {
    memory()[0x400 + off] = uint8_t(v);
    memory()[0x401 + off] = uint8_t(v >> 8);
}

uint16_t next_slot(uint16_t p) {
    p = uint16_t(p + 2);
    return p >= bda_keyboard_end ? bda_keyboard_buffer : p;
}

bool valid_slot(uint16_t p) {
    return p >= bda_keyboard_buffer && p < bda_keyboard_end && (p & 1) == 0;
}

// Head and tail as the program left them; pointers outside the buffer (a
// program's stray write) empty it rather than read other BIOS data as keys.
void buffer_pointers(uint16_t& head, uint16_t& tail) {
    head = word_at(bda_keyboard_head);
    tail = word_at(bda_keyboard_tail);
    if (!valid_slot(head) || !valid_slot(tail)) {
        head = tail = bda_keyboard_buffer;
        set_word_at(bda_keyboard_head, head);
        set_word_at(bda_keyboard_tail, tail);
    }
}

bool buffer_full() {
    uint16_t head, tail;
    buffer_pointers(head, tail);
    return next_slot(tail) == head;
}

bool buffer_pop(uint16_t& key) {
    uint16_t head, tail;
    buffer_pointers(head, tail);
    if (head == tail) return false;
    key = word_at(head);
    set_word_at(bda_keyboard_head, next_slot(head));
    return true;
}

void add_host_bytes(const char* p, size_t n) {
    if (!input_is_terminal) {
        // Redirected input: every byte is one key, as typed.
        for (size_t i = 0; i < n; ++i) host_keys.push_back(key_for_byte(uint8_t(p[i])));
        return;
    }
    pending_bytes.append(p, n);
    last_byte_at = std::chrono::steady_clock::now();
    std::vector<uint16_t> keys;
    decode_terminal_keys(pending_bytes, settings().charset_cp437, false, keys);
    host_keys.insert(host_keys.end(), keys.begin(), keys.end());
}

// Reads what the host has for standard input, waiting at most `ms`.
void read_host(int ms) {
    if (host_at_end) {
        if (ms > 0) sleep_real_microseconds(long(ms) * 1000);
        return;
    }
    struct pollfd p {0, POLLIN, 0};
    int n = ::poll(&p, 1, ms);
    if (n < 0) return;  // a signal: the caller looks at the break
    if (n == 0) {
        if (!pending_bytes.empty() && std::chrono::steady_clock::now() - last_byte_at >= lone_esc_wait) {
            std::vector<uint16_t> keys;
            decode_terminal_keys(pending_bytes, settings().charset_cp437, true, keys);
            host_keys.insert(host_keys.end(), keys.begin(), keys.end());
        }
        return;
    }
    if (p.revents & POLLNVAL) {
        host_at_end = true;
        return;
    }
    char data[4096];
    ssize_t got = ::read(0, data, sizeof data);
    if (got > 0) {
        add_host_bytes(data, size_t(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        host_at_end = true;
        if (!pending_bytes.empty()) {
            std::vector<uint16_t> keys;
            decode_terminal_keys(pending_bytes, settings().charset_cp437, true, keys);
            host_keys.insert(host_keys.end(), keys.begin(), keys.end());
        }
    }
}

// Keys from the host into the BIOS buffer, each through INT 09h.  A key that
// does not fit waits for room.
void move_keys_in() {
    while (!host_keys.empty()) {
        latched_key = host_keys.front();
        latched_taken = false;
        bool was_full = buffer_full();
        regs r;
        intr(0x09, r);
        if (!latched_taken && was_full) break;
        host_keys.pop_front();  // stored, or taken by a program's own handler
    }
}

void keyboard_interrupt(regs&) {
    uint16_t head, tail;
    buffer_pointers(head, tail);
    if (next_slot(tail) == head) return;  // full: the key waits at the controller
    set_word_at(tail, latched_key);
    set_word_at(bda_keyboard_tail, next_slot(tail));
    latched_taken = true;
}

// DOS's own Ctrl-Break handler: the program ends, with the status a shell
// shows for the signal.
void break_interrupt(regs&) { end_by_break(uint8_t(128 + break_cause)); }

void deliver_break(int cause) {
    break_cause = cause;
    regs r;
    intr(0x23, r);
}

// A break from outside that has come, delivered: true when there was one.
// No key wait ends on it after that (a handler of the program's may wait
// for a key of its own).
bool deliver_signal_break() {
    int sig = break_signal;
    if (!sig) return false;
    break_ends_wait = 0;
    break_signal = 0;
    deliver_break(sig);
    return true;
}

// A Ctrl-C as the next key: taken, as DOS takes it, for the handler.
void deliver_typed_break() {
    uint16_t head, tail;
    buffer_pointers(head, tail);
    if (head == tail || uint8_t(word_at(head)) != ctrl_c) return;
    uint16_t key;
    buffer_pop(key);
    deliver_break(SIGINT);
}

void on_break_signal(int sig) {
    break_signal = sig;
    break_ends_wait = 1;
}

bool in_foreground() { return input_is_terminal && ::tcgetpgrp(0) == ::getpgrp(); }

// SIGTSTP: the terminal back as it was, then the stop itself.
void on_stop_signal(int sig) {
    int saved = errno;
    if (raw_active) raw_after_stop = 1;
    terminal_restore();
    struct sigaction stop {}, mine {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(sig, &stop, &mine);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);  // stopped here until SIGCONT
    ::sigaction(sig, &mine, nullptr);
    errno = saved;
}

// SIGCONT: raw mode again, unless the program goes on in the background,
// where the terminal is not its own; then when it is back in front.
void take_raw_again() {
    if ((raw_after_stop || raw_active) && in_foreground()) {
        raw_after_stop = 0;
        terminal_raw();
    }
}

void on_continue_signal(int) {
    int saved = errno;
    take_raw_again();
    errno = saved;
}

void on_fatal_signal(int sig) {
    screen_flush_for_signal();
    terminal_restore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void bios_keyboard(regs& r) {
    switch (r.ah()) {
    case 0x00:
    case 0x10:
        r.ax = keyboard_take();
        break;
    case 0x01:
    case 0x11: {
        uint16_t key = 0;
        bool waiting = keyboard_peek(key);
        r.set_zero(!waiting);
        if (waiting) r.ax = key;
        break;
    }
    case 0x02:
    case 0x12:
        r.set_al(memory()[0x417]);
        break;
    case 0x05:  // store a key: AL 0 done, 1 buffer full
        r.set_al(keyboard_push(r.cx) ? 0 : 1);
        break;
    default: break;
    }
}

// DOS console input: 01h, 06h, 07h, 08h hand an extended key over as two codes.
// E0h is an extended key only with a scan code; without one it is the
// character (alpha) typed or piped.
uint8_t dos_char_of(uint16_t key) {
    uint8_t ch = uint8_t(key);
    if (ch == 0 || (ch == 0xE0 && (key >> 8) != 0)) {
        pending_scan_for_dos = uint16_t(0x100 | (key >> 8));
        return 0;
    }
    return ch;
}

}  // namespace

uint16_t key_for_byte(uint8_t b) {
    switch (b) {
    case 0x00: return 0x0300;  // Ctrl-@
    case 0x08: return 0x0E08;  // Backspace as terminals send it
    case 0x09: return 0x0F09;
    case 0x0A: return 0x1C0A;  // Ctrl-Enter
    case 0x0D: return 0x1C0D;
    case 0x1B: return 0x011B;
    case 0x1C: return 0x2B1C;
    case 0x1D: return 0x1B1D;
    case 0x1E: return 0x071E;
    case 0x1F: return 0x0C1F;
    case 0x7F: return 0x0E08;  // the Backspace key of most terminals
    default: break;
    }
    if (b < 0x20) return uint16_t((scan_of_ascii['a' + b - 1 - 0x20] << 8) | b);  // Ctrl-letter
    if (b < 0x80) return uint16_t((scan_of_ascii[b - 0x20] << 8) | b);
    return b;
}

void decode_terminal_keys(std::string& pending, bool cp437, bool at_pause, std::vector<uint16_t>& keys) {
    size_t i = 0;
    while (i < pending.size()) {
        uint8_t b = uint8_t(pending[i]);
        if (b == 0x1B) {
            std::string rest = pending.substr(i, 16);
            uint16_t key = 0;
            size_t used = decode_escape(rest, key);
            if (used == 0) {
                if (!at_pause && pending.size() - i < 16) break;  // wait for the rest
                key = 0x011B;  // a lone Esc
                used = 1;
            }
            if (key) keys.push_back(key);
            i += used;
            continue;
        }
        if (b >= 0x80 && !cp437) {
            size_t len = 0;
            char32_t cp = 0;
            utf8_form form = utf8_sequence(std::string_view(pending).substr(i), len, cp);
            if (form == utf8_form::incomplete && !at_pause) break;
            if (form != utf8_form::complete) {  // not UTF-8: taken as a code page byte
                keys.push_back(b);
                ++i;
                continue;
            }
            int code = cp437_of_code_point(cp);
            if (code >= 0) keys.push_back(code < 0x80 ? key_for_byte(uint8_t(code)) : uint16_t(code));
            i += len;  // a character code page 437 lacks is not a key
            continue;
        }
        keys.push_back(key_for_byte(b));
        ++i;
    }
    pending.erase(0, i);
}

namespace {

// SIGINT, SIGTERM, SIGHUP and SIGQUIT are Ctrl-Break.
void take_break_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_break_signal;
    sigemptyset(&sa.sa_mask);
    // File reads and writes go on after a break; waits (poll, nanosleep) end
    // early all the same, so that a checked wait sees it at once.
    sa.sa_flags = SA_RESTART;
    // SIGHUP (the terminal or the caller hung up) and SIGQUIT are breaks
    // like SIGTERM, so that a program cleans up as it would after one.  A
    // hang-up ignored by the parent (nohup) stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        if (sig == SIGHUP && ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

// Job control: stopped with the terminal given back, raw again when continued.
void take_job_control() {
    struct sigaction old_stop {};
    ::sigaction(SIGTSTP, nullptr, &old_stop);
    if (old_stop.sa_handler == SIG_DFL && !(old_stop.sa_flags & SA_SIGINFO)) {
        struct sigaction stop {};
        stop.sa_handler = on_stop_signal;
        sigemptyset(&stop.sa_mask);
        stop.sa_flags = SA_RESTART;
        ::sigaction(SIGTSTP, &stop, nullptr);
    }
    struct sigaction resume {};
    resume.sa_handler = on_continue_signal;
    sigemptyset(&resume.sa_mask);
    resume.sa_flags = SA_RESTART;
    ::sigaction(SIGCONT, &resume, nullptr);
}

// Every signal whose default ends the process gives the terminal back
// first; a file size limit fails the write instead.
void take_fatal_signals() {
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGPIPE,
                    SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGTRAP, SIGSYS}) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // as the parent wanted it
        // A handler installed before us (a sanitizer's) keeps its signal.
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL) continue;
        if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction != nullptr) continue;
        struct sigaction fatal {};
        fatal.sa_handler = on_fatal_signal;
        sigemptyset(&fatal.sa_mask);
        fatal.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &fatal, nullptr);
    }
    // A file size limit fails the write (a write fault, as a full disk does)
    // instead of ending the program with nothing said.
    ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

void keyboard_start() {
    set_word_at(bda_keyboard_head, bda_keyboard_buffer);
    set_word_at(bda_keyboard_tail, bda_keyboard_buffer);
    set_word_at(0x80, bda_keyboard_buffer);  // the buffer's bounds, as AT BIOSes keep them
    set_word_at(0x82, bda_keyboard_end);
    memory()[0x417] = 0;
    memory()[0x418] = 0;
    memory()[0x471] = 0;

    take_break_signals();
    take_job_control();
    take_fatal_signals();

    input_is_terminal = ::isatty(0);
    if (input_is_terminal && ::tcgetattr(0, &saved_mode) == 0) {
        have_saved_mode = true;
        terminal_raw();
    }
    set_builtin_interrupt(0x09, keyboard_interrupt);
    set_builtin_interrupt(0x16, bios_keyboard);
    set_builtin_interrupt(0x23, break_interrupt);
}

void keyboard_poll() {
    if (raw_after_stop) take_raw_again();
    // Every DOS call polls; the host is asked at most every 200 microseconds.
    static std::chrono::steady_clock::time_point last_asked{};
    auto now = std::chrono::steady_clock::now();
    if (now - last_asked >= std::chrono::microseconds(200)) {
        last_asked = now;
        read_host(0);
    }
    move_keys_in();
}

bool keyboard_peek(uint16_t& key) {
    poll_hardware();
    keyboard_poll();
    uint16_t head, tail;
    buffer_pointers(head, tail);
    if (head == tail) return false;
    key = word_at(head);
    return true;
}

bool console_input_ended() {
    read_host(0);
    move_keys_in();
    return !input_is_terminal && keyboard_exhausted();
}

bool keyboard_exhausted() {
    uint16_t head, tail;
    buffer_pointers(head, tail);
    return host_at_end && host_keys.empty() && pending_bytes.empty() && head == tail;
}

wait_end wait_for_key(break_checks checks, uint16_t& key) {
    for (;;) {
        if (checks != break_checks::none) {
            keyboard_poll();
            // The program's handler came back: the wait is over.
            if (deliver_signal_break()) return wait_end::ctrl_break;
            if (checks == break_checks::all) deliver_typed_break();
        }
        if (break_ends_wait) {
            break_ends_wait = 0;
            return wait_end::ctrl_break;
        }
        if (keyboard_peek(key)) {
            buffer_pop(key);
            // A Ctrl-C that came after the check above is found all the same.
            if (checks == break_checks::all && uint8_t(key) == ctrl_c) {
                deliver_break(SIGINT);
                continue;
            }
            return wait_end::key;
        }
        if (keyboard_exhausted()) return wait_end::input_end;
        screen_flush();
        keyboard_sleep(ms_to_next_tick());
    }
}

uint16_t keyboard_take() {
    uint16_t key = 0;
    switch (wait_for_key(break_checks::none, key)) {
    case wait_end::key: return key;
    case wait_end::input_end: return enter_key;  // a closed input never leaves a program waiting
    case wait_end::ctrl_break: break;
    }
    return ctrl_break_key;
}

bool keyboard_push(uint16_t key) {
    uint16_t head, tail;
    buffer_pointers(head, tail);
    if (next_slot(tail) == head) return false;
    set_word_at(tail, key);
    set_word_at(bda_keyboard_tail, next_slot(tail));
    return true;
}

void keyboard_sleep(int ms) {
    if (!pending_bytes.empty()) ms = std::min(ms, int(lone_esc_wait.count()));
    read_host(std::max(ms, 1));
    move_keys_in();
}

void check_break() {
    keyboard_poll();
    if (!deliver_signal_break()) deliver_typed_break();
}

void terminal_restore() {
    if (raw_active && have_saved_mode) ::tcsetattr(0, TCSANOW, &saved_mode);
    raw_active = false;
}

void terminal_normal() {
    screen_flush();
    terminal_restore();
}

void terminal_raw() {
    if (!have_saved_mode) return;
    struct termios raw = saved_mode;
    raw.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(0, TCSANOW, &raw) == 0) raw_active = true;
}

// --- DOS console input (INT 21h) ---

int dos_next_char(bool checked, bool echo) {
    if (pending_scan_for_dos) {
        uint8_t scan = uint8_t(pending_scan_for_dos);
        pending_scan_for_dos = 0;
        return scan;
    }
    uint16_t key = 0;
    switch (wait_for_key(checked ? break_checks::all : break_checks::none, key)) {
    case wait_end::key: break;
    case wait_end::input_end: key = enter_key; break;
    case wait_end::ctrl_break: return -1;
    }
    uint8_t ch = dos_char_of(key);
    if (echo && ch) screen_write_handle(1, &ch, 1);
    return ch;
}

uint8_t dos_read_char(bool checked, bool echo) {
    int ch = dos_next_char(checked, echo);
    return ch >= 0 ? uint8_t(ch) : dos_char_of(ctrl_break_key);
}

// 06h with DL = FFh: a key if one waits, without waiting.
bool dos_direct_input(uint8_t& ch) {
    if (pending_scan_for_dos) {
        ch = uint8_t(pending_scan_for_dos);
        pending_scan_for_dos = 0;
        return true;
    }
    uint16_t key = 0;
    if (!keyboard_peek(key)) return false;
    buffer_pop(key);
    ch = dos_char_of(key);
    return true;
}

bool dos_key_waiting() {
    if (pending_scan_for_dos) return true;
    uint16_t key = 0;
    return keyboard_peek(key);
}

void dos_flush_input() {
    pending_scan_for_dos = 0;
    keyboard_poll();
    set_word_at(bda_keyboard_head, bda_keyboard_buffer);
    set_word_at(bda_keyboard_tail, bda_keyboard_buffer);
}

bool edit_line(const std::function<int(const std::string&)>& next, size_t most, bool bell_when_full,
               std::string& typed) {
    typed.clear();
    for (;;) {
        int got = next(typed);
        if (got < 0) return false;
        auto ch = uint8_t(got);
        if (ch == 0x0D) return true;
        if (ch == 0) continue;
        if (ch == 0x08) {
            if (!typed.empty()) {
                typed.pop_back();
                const uint8_t rub[] = {0x08, ' ', 0x08};
                screen_write_handle(1, rub, 3);
            }
            continue;
        }
        if (typed.size() >= most) {
            if (bell_when_full) screen_bell();
            continue;
        }
        typed.push_back(char(ch));
        screen_write_handle(1, &ch, 1);
    }
}

// Handle 0 while it is the console.  Redirected input gives its bytes as they
// are; a terminal gives edited lines ending in CR LF, as DOS's CON does.
size_t console_read(uint8_t* data, size_t count) {
    static std::string line;  // the rest of an edited line
    if (count == 0) return 0;
    if (!input_is_terminal) {
        // A break from outside ends the wait for the first byte; the bytes
        // themselves are data, a 03h among them too.
        uint16_t key = 0;
        if (wait_for_key(break_checks::signals, key) != wait_end::key) return 0;
        size_t done = 0;
        data[done++] = uint8_t(key);
        while (done < count && keyboard_peek(key)) {
            buffer_pop(key);
            data[done++] = uint8_t(key);
        }
        return done;
    }
    if (line.empty()) {
        // A whole key at a time (an extended key is no character here), at
        // most 126 characters; nothing at all once the input has ended.
        auto next = [](const std::string& so_far) {
            uint16_t key = 0;
            switch (wait_for_key(break_checks::all, key)) {
            case wait_end::key: return int(uint8_t(key));
            case wait_end::input_end: return so_far.empty() ? -1 : int(uint8_t(enter_key));
            case wait_end::ctrl_break: break;
            }
            return -1;  // the line is given up
        };
        std::string typed;
        if (!edit_line(next, 126, false, typed)) return 0;
        const uint8_t crlf[] = {0x0D, 0x0A};
        screen_write_handle(1, crlf, 2);
        line = typed + "\r\n";
    }
    size_t n = std::min(count, line.size());
    std::copy(line.begin(), line.begin() + long(n), data);
    line.erase(0, n);
    return n;
}

}  // namespace internal

uint16_t bios_read_key() { return internal::call(0x16, {.ax = 0x0000}).ax; }

bool bios_peek_key(uint16_t& key) {
    regs r = internal::call(0x16, {.ax = 0x0100});
    if (r.zero()) return false;
    key = r.ax;
    return true;
}

}  // namespace dos
