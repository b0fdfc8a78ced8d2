// A small program on the DOS layer for the console's whole-process tests.
//
//   dosdemo [keys [MAX]]   a line in colour, a cursor move, then the keys as
//                          DOS 08h hands them over ("key 61", "key 00 48"),
//                          until Esc, Ctrl-C or MAX keys (default 100)
//   dosdemo bios [MAX]     the keys as BIOS words from INT 16h ("bios 1E61")
//   dosdemo ticks N        the tick count before and after N ticks
//   dosdemo tone HZ N      one tone of N ticks, begun on a tick boundary
//   dosdemo chime          a four-tone chime (659, 523, 659, 523 Hz, a tick
//                          each, the speaker on throughout), played twice
//   dosdemo now            the DOS date and time ("2026-12-23 08:35:07")
//   dosdemo screen         clear, move, characters at the cursor (10h/09h),
//                          a scroll (10h/06h), then where the cursor is
//   dosdemo box            a line of box-drawing characters and a glyph
//   dosdemo tail ...       the command tail in brackets, then the words after "tail"
//   dosdemo exit N         ends with exit code N through 4Ch
//   dosdemo lines N        N reads of handle 0 after a prompt "> ", each
//                          line shown in brackets as it came
//   dosdemo wait KIND [own]  "waiting", then one key wait of KIND (01, 07,
//                          08, 0A, 3F, B00 or B10 for BIOS 16h 00h/10h) and
//                          what it gave ("got 00 00", "got line []", "got 0
//                          bytes", "got 0000"); with "own", a Ctrl-Break
//                          handler of its own that says "handler"
#include "dos/dos.h"

#include <cstdio>
#include <string>

namespace {

std::string hex(unsigned v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

int number(const std::vector<std::string>& args, size_t i, int fallback) {
    if (i >= args.size()) return fallback;
    try {
        return std::stoi(args[i]);
    } catch (...) {
        return fallback;
    }
}

void wait_ticks(int n) {
    for (int i = 0; i < n; ++i) {
        uint8_t low = dos::peekb(dos::bios_data_segment, dos::bda_tick_count);
        while (dos::peekb(dos::bios_data_segment, dos::bda_tick_count) == low) dos::idle();
    }
}

void play(const std::vector<int>& tones) {
    wait_ticks(1);
    for (int hz : tones) {
        auto divisor = uint16_t(1190000 / hz);
        dos::outb(0x43, 0xB6);
        dos::outb(0x42, uint8_t(divisor));
        dos::outb(0x42, uint8_t(divisor >> 8));
        dos::outb(0x61, uint8_t(dos::inb(0x61) | 3));
        wait_ticks(1);
    }
    dos::outb(0x61, uint8_t(dos::inb(0x61) & ~3));
}

void show_keys(int max) {
    dos::set_text_attribute(10);
    dos::print("DOSDEMO\r\n");
    dos::set_text_attribute(7);
    uint8_t row = 0, col = 0;
    dos::get_cursor(row, col);
    dos::set_cursor(row, 4);
    dos::print("keys:\r\n");
    for (int i = 0; i < max; ++i) {
        uint8_t c = dos::read_key_no_echo_checked();
        if (c == 0) {
            uint8_t scan = dos::read_key_no_echo_checked();
            dos::print("key 00 " + hex(scan, 2) + "\n");
            continue;
        }
        dos::print("key " + hex(c, 2) + "\n");
        if (c == 0x1B || c == 0x03) break;
    }
}

void show_bios_keys(int max) {
    for (int i = 0; i < max; ++i) {
        uint16_t k = dos::bios_read_key();
        dos::print("bios " + hex(k, 4) + "\n");
        if (k == 0x011B || (k & 0xFF) == 0x03) break;
    }
}

// One key wait of the kind named, and what it gave.
std::string wait_once(const std::string& kind) {
    if (kind == "01" || kind == "07" || kind == "08") {
        uint16_t ah = uint16_t(std::stoi(kind, nullptr, 16) << 8);
        auto read = [ah] {
            dos::regs r;
            r.ax = ah;
            dos::intr(0x21, r);
            return r.al();
        };
        uint8_t c = read();
        return "got " + hex(c, 2) + (c == 0 ? " " + hex(read(), 2) : "");
    }
    if (kind == "0A") {  // room for 15 characters and the CR
        const dos::far_ptr at{0x0000, 0x3100};
        dos::pokeb(at.seg, at.off, 16);
        dos::regs r{.ax = 0x0A00, .dx = at.off, .ds = at.seg};
        dos::intr(0x21, r);
        return "got line [" + std::string(reinterpret_cast<char*>(dos::memory() + at.linear() + 2),
                                          dos::peekb(at.seg, uint16_t(at.off + 1))) + "]";
    }
    if (kind == "3F") {
        char line[64];
        uint32_t done = 0;
        (void)dos::read(0, line, sizeof line, done);  // a failed read shows as the bytes it got
        return "got " + std::to_string(done) + " bytes";
    }
    dos::regs r;
    r.ax = kind == "B10" ? 0x1000 : 0x0000;
    dos::intr(0x16, r);
    return "got " + hex(r.ax, 4);
}

void wait_for_a_key(const std::vector<std::string>& args) {
    if (args.size() > 3 && args[3] == "own") {
        dos::far_ptr entry{0x0100, dos::get_psp()};
        dos::place_handler(entry, [](dos::regs&) { dos::print("handler\n"); });
        dos::set_vector(0x23, entry);
    }
    dos::print("waiting\n");
    std::string got = wait_once(args.size() > 2 ? args[2] : "08");
    dos::print(got + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    dos::start(argc, argv);
    const auto& args = dos::arguments();
    std::string mode = args.size() > 1 ? args[1] : "keys";
    if (mode == "keys") {
        show_keys(number(args, 2, 100));
    } else if (mode == "bios") {
        show_bios_keys(number(args, 2, 100));
    } else if (mode == "ticks") {
        uint32_t before = dos::tick_count();
        wait_ticks(number(args, 2, 1));
        dos::print("ticks " + std::to_string(before) + " " + std::to_string(dos::tick_count()) + "\n");
    } else if (mode == "tone") {
        int hz = number(args, 2, 440);
        wait_ticks(1);
        auto divisor = uint16_t(1193182 / (hz > 18 ? hz : 19));
        dos::outb(0x43, 0xB6);
        dos::outb(0x42, uint8_t(divisor));
        dos::outb(0x42, uint8_t(divisor >> 8));
        dos::outb(0x61, uint8_t(dos::inb(0x61) | 3));
        wait_ticks(number(args, 3, 1));
        dos::outb(0x61, uint8_t(dos::inb(0x61) & ~3));
    } else if (mode == "chime") {
        play({659, 523, 659, 523});
        play({659, 523, 659, 523});
    } else if (mode == "now") {
        dos::date d = dos::get_date();
        dos::time t = dos::get_time();
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u\n", unsigned(d.year), unsigned(d.month),
                      unsigned(d.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
        dos::print(buf);
    } else if (mode == "screen") {
        dos::clear_screen();
        dos::set_cursor(2, 5);
        dos::print("x");
        dos::regs r;
        r.ax = 0x092D;  // three '-' in attribute 7
        r.bx = 0x0007;
        r.cx = 3;
        dos::intr(0x10, r);
        r = {};
        r.ax = 0x0601;  // the whole screen up one line
        r.bx = 0x0700;
        r.cx = 0x0000;
        r.dx = 0x184F;
        dos::intr(0x10, r);
        uint8_t row = 0, col = 0;
        dos::get_cursor(row, col);
        dos::print("at " + std::to_string(row) + " " + std::to_string(col) + "\r\n");
    } else if (mode == "box") {
        dos::print("\xC9\xCD\xBB\x01\x1B\r\n");
    } else if (mode == "tail") {
        dos::print("[" + dos::command_tail() + "]\n");
        for (size_t i = 2; i < args.size(); ++i) dos::print("<" + args[i] + ">");
        dos::print("\n");
    } else if (mode == "lines") {
        for (int i = 0; i < number(args, 2, 1); ++i) {
            dos::print("> ");
            char line[256];
            uint32_t done = 0;
            (void)dos::read(0, line, sizeof line, done);  // a failed read shows as the bytes it got
            dos::print("[" + std::string(line, done) + "]\r\n");
        }
    } else if (mode == "wait") {
        wait_for_a_key(args);
    } else if (mode == "exit") {
        dos::terminate(uint8_t(number(args, 2, 0)));
    } else {
        dos::print_error("dosdemo: unknown mode " + mode + "\n");
        dos::terminate(1);
    }
    dos::terminate(0);
}
