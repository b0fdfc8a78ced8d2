// The console's services inside one process: conversions, the cursor model,
// BIOS video answers, the keyboard buffer with redirected input, breaks, and
// the tick clock.  Standard input is a file of 20 keys; the clock runs at
// 1000 ticks a second (see CMakeLists.txt).
#include "dos/console/console_parts.h"
#include "dos/dos.h"
#include "dos/testing.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace {

const std::string piped_keys = "abcdefghijklmnopqrst";

void drain_keys() {
    while (dos::key_waiting()) dos::bios_read_key();
}

void poke_vector(uint8_t n, dos::far_ptr at) {
    dos::cli();
    dos::pokew(0, uint16_t(n * 4), at.off);
    dos::pokew(0, uint16_t(n * 4 + 2), at.seg);
    dos::sti();
}

dos::far_ptr vector(uint8_t n) { return {dos::peekw(0, uint16_t(n * 4)), dos::peekw(0, uint16_t(n * 4 + 2))}; }

// --- Code page 437 ---

TEST(CodePage, GlyphsOfControlAndHighBytes) {
    struct row { uint8_t byte; const char* utf8; } rows[] = {
        {0x01, "\u263A"}, {0x03, "\u2665"}, {0x10, "\u25BA"}, {0x1B, "\u2190"}, {0x7F, "\u2302"},
        {0x41, "A"},      {0x80, "\u00C7"}, {0x9E, "\u20A7"}, {0xB3, "\u2502"}, {0xC9, "\u2554"},
        {0xCD, "\u2550"}, {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xE6, "\u00B5"}, {0xFE, "\u25A0"},
        {0xFF, "\u00A0"}, {0x00, " "},
    };
    for (const row& r : rows)
        EXPECT_EQ(dos::internal::utf8_of(dos::internal::cp437_code_point(r.byte)), r.utf8) << int(r.byte);
}

TEST(CodePage, EveryByteHasItsOwnGlyphAndComesBackFromIt) {
    std::set<char32_t> seen;
    for (int c = 1; c < 256; ++c) {
        char32_t cp = dos::internal::cp437_code_point(uint8_t(c));
        EXPECT_TRUE(seen.insert(cp).second) << c;
        EXPECT_EQ(dos::internal::cp437_of_code_point(cp), c) << c;
    }
    EXPECT_EQ(dos::internal::cp437_of_code_point(0x20AC), -1);  // the euro sign is not in it
}

// --- Colours ---

TEST(Colour, PcAttributesBecomeAnsiSgr) {
    struct row { uint8_t attribute; const char* sgr; } rows[] = {
        {0, "\x1b[0;30m"},  {1, "\x1b[0;34m"},  {2, "\x1b[0;32m"},  {3, "\x1b[0;36m"},
        {4, "\x1b[0;31m"},  {5, "\x1b[0;35m"},  {6, "\x1b[0;33m"},  {7, "\x1b[0;37m"},
        {8, "\x1b[0;90m"},  {10, "\x1b[0;92m"}, {11, "\x1b[0;96m"}, {12, "\x1b[0;91m"},
        {13, "\x1b[0;95m"}, {14, "\x1b[0;93m"}, {15, "\x1b[0;97m"}, {28, "\x1b[0;91;5m"},
        {0x17, "\x1b[0;37;5m"},
    };
    for (const row& r : rows) EXPECT_EQ(dos::internal::sgr_for_attribute(r.attribute), r.sgr) << int(r.attribute);
}

// --- Key decoding ---

TEST(Keys, BytesAndTerminalSequencesBecomeBiosKeys) {
    struct row { std::string typed; std::vector<uint16_t> keys; } rows[] = {
        {"a", {0x1E61}},           {"A", {0x1E41}},          {"1!", {0x0231, 0x0221}},
        {"\r", {0x1C0D}},          {"\x7f", {0x0E08}},       {"\b", {0x0E08}},
        {"\t", {0x0F09}},          {"\x03", {0x2E03}},       {" ", {0x3920}},
        {"/?", {0x352F, 0x353F}},  {"\x1b[A", {0x4800}},     {"\x1b[B", {0x5000}},
        {"\x1b[C", {0x4D00}},      {"\x1b[D", {0x4B00}},     {"\x1bOA", {0x4800}},
        {"\x1b[H", {0x4700}},      {"\x1b[F", {0x4F00}},     {"\x1b[2~", {0x5200}},
        {"\x1b[3~", {0x5300}},     {"\x1b[5~", {0x4900}},    {"\x1b[6~", {0x5100}},
        {"\x1bOP", {0x3B00}},      {"\x1bOS", {0x3E00}},     {"\x1b[15~", {0x3F00}},
        {"\x1b[21~", {0x4400}},    {"\x1b[24~", {0x8600}},   {"\x1b[1;5C", {0x7400}},
        {"\x1b[1;2P", {0x5400}},   {"\x1b[5;5~", {0x8400}},  {"\x1b[[A", {0x3B00}},
        {"\x1bx", {0x2D00}},       {"x\x1b[Ay", {0x2D78, 0x4800, 0x1579}},
        {"\xc3\xa9", {0x0082}},    {"\xe2\x94\x82", {0x00B3}}, {"\xe2\x82\xac", {}},
        {"\x1b[99~", {}},
    };
    for (const row& r : rows) {
        std::string pending = r.typed;
        std::vector<uint16_t> keys;
        dos::internal::decode_terminal_keys(pending, false, false, keys);
        EXPECT_EQ(keys, r.keys) << r.typed;
        EXPECT_TRUE(pending.empty()) << r.typed;
    }
}

TEST(Keys, LoneEscWaitsForAPauseAndSplitSequencesWaitForTheirRest) {
    std::string pending = "\x1b";
    std::vector<uint16_t> keys;
    dos::internal::decode_terminal_keys(pending, false, false, keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(pending, "\x1b");
    dos::internal::decode_terminal_keys(pending, false, true, keys);
    EXPECT_EQ(keys, std::vector<uint16_t>{0x011B});

    pending = "\x1b[1";
    keys.clear();
    dos::internal::decode_terminal_keys(pending, false, false, keys);
    EXPECT_TRUE(keys.empty());
    pending += "5~";
    dos::internal::decode_terminal_keys(pending, false, false, keys);
    EXPECT_EQ(keys, std::vector<uint16_t>{0x3F00});

    // Half a UTF-8 character waits too; with DOS_CHARSET=cp437 bytes are codes.
    pending = "\xc3";
    keys.clear();
    dos::internal::decode_terminal_keys(pending, false, false, keys);
    EXPECT_TRUE(keys.empty());
    pending += "\xa9";
    dos::internal::decode_terminal_keys(pending, false, false, keys);
    EXPECT_EQ(keys, std::vector<uint16_t>{0x0082});
    pending = "\xc3\xa9";
    keys.clear();
    dos::internal::decode_terminal_keys(pending, true, false, keys);
    EXPECT_EQ(keys, (std::vector<uint16_t>{0x00C3, 0x00A9}));
}

// --- Redirected input and the BIOS buffer ---

uint16_t buffered_keys() {
    uint16_t head = dos::peekw(dos::bios_data_segment, dos::bda_keyboard_head);
    uint16_t tail = dos::peekw(dos::bios_data_segment, dos::bda_keyboard_tail);
    return uint16_t(((tail + 32 - head) % 32) / 2);
}

// Runs first: the 20 piped keys are still all there.
TEST(Keyboard, PipedKeysFillTheBufferWaitBehindItAndEndInEnter) {
    EXPECT_EQ(buffered_keys(), 15);  // the BIOS buffer's room; the rest wait
    uint16_t key = 0;
    ASSERT_TRUE(dos::bios_peek_key(key));
    EXPECT_EQ(key, 0x1E61);
    ASSERT_TRUE(dos::bios_peek_key(key));  // looking does not take it
    EXPECT_EQ(key, 0x1E61);
    EXPECT_EQ(dos::bios_read_key(), 0x1E61);

    // Emptying the buffer as a program does it: head = tail = 1Eh.
    dos::cli();
    dos::pokew(dos::bios_data_segment, dos::bda_keyboard_head, 0x1E);
    dos::pokew(dos::bios_data_segment, dos::bda_keyboard_tail, 0x1E);
    dos::sti();
    // The keys that did not fit were never dropped: p to t follow.
    for (char c : std::string("pqrst")) {
        ASSERT_TRUE(dos::key_waiting());
        EXPECT_EQ(dos::bios_read_key() & 0xFF, uint8_t(c));
    }
    // Input at its end: nothing waits, and a wait is answered with Enter.
    EXPECT_FALSE(dos::key_waiting());
    EXPECT_FALSE(dos::bios_peek_key(key));
    EXPECT_EQ(dos::bios_read_key(), 0x1C0D);
    EXPECT_EQ(dos::read_key_no_echo(), 0x0D);
    EXPECT_EQ(dos::read_key_no_echo_checked(), 0x0D);
}

TEST(Keyboard, ExtendedKeysReachDosAsTwoCodes) {
    drain_keys();
    dos::regs r;
    r.ax = 0x0500;  // store a key, as a program may
    r.cx = 0x4800;
    dos::intr(0x16, r);
    EXPECT_EQ(r.al(), 0);
    EXPECT_TRUE(dos::key_waiting());
    EXPECT_EQ(dos::read_key_no_echo(), 0x00);
    EXPECT_TRUE(dos::key_waiting());  // the second code waits
    EXPECT_EQ(dos::read_key_no_echo(), 0x48);
    EXPECT_FALSE(dos::key_waiting());
}

void store_keys(const std::string& typed) {
    for (char c : typed) {
        dos::regs r;
        r.ax = 0x0500;
        r.cx = dos::internal::key_for_byte(uint8_t(c));
        dos::intr(0x16, r);
    }
}

TEST(Keyboard, ConsoleReadGivesRedirectedBytesThenEnd) {
    drain_keys();
    store_keys("xy\r");
    uint8_t got[8] = {};
    EXPECT_EQ(dos::internal::console_read(got, sizeof got), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 3), "xy\r");
    EXPECT_EQ(dos::internal::console_read(got, sizeof got), 0u);  // end of input
}

TEST(Keyboard, BufferedInputEditsALine) {
    drain_keys();
    store_keys("ab\bc\r");
    uint8_t area[8] = {5};
    dos::far_ptr at{0x0000, 0x3100};
    dos::copy_in(at, area, sizeof area);
    dos::regs r;
    r.ax = 0x0A00;
    r.ds = at.seg;
    r.dx = at.off;
    dos::intr(0x21, r);
    dos::copy_out(area, at, sizeof area);
    EXPECT_EQ(area[1], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area + 2), 3), "ac\r");
    dos::print("\r\n");
}

// The room counts the CR: with room 4, three characters; the rest are
// refused.  An extended key is no character of the line.
TEST(Keyboard, BufferedInputKeepsToItsRoomAndPassesOverExtendedKeys) {
    drain_keys();
    store_keys("ab");
    dos::regs k;
    k.ax = 0x0500;
    k.cx = 0x4B00;  // Left
    dos::intr(0x16, k);
    store_keys("\bcdef\r");
    uint8_t area[8] = {4, 0, '-', '-', '-', '-', '-', '-'};
    const dos::far_ptr at{0x0000, 0x3100};
    dos::copy_in(at, area, sizeof area);
    dos::internal::call(0x21, {.ax = 0x0A00, .dx = at.off, .ds = at.seg});
    dos::copy_out(area, at, sizeof area);
    EXPECT_EQ(area[1], 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area + 2), 5), "acd\r-");
    EXPECT_FALSE(dos::key_waiting());  // the refused ones were taken all the same
    dos::print("\r\n");
}

TEST(Keyboard, DirectInputDoesNotWaitAndFlushEmptiesTheBuffer) {
    drain_keys();
    dos::regs r;
    r.ax = 0x0600;
    r.dx = 0x00FF;
    dos::intr(0x21, r);
    EXPECT_TRUE(r.zero());  // nothing waits
    store_keys("k");
    r = {};
    r.ax = 0x0600;
    r.dx = 0x00FF;
    dos::intr(0x21, r);
    EXPECT_FALSE(r.zero());
    EXPECT_EQ(r.al(), 'k');

    store_keys("zz");
    r = {};
    r.ax = 0x0C07;  // empty the buffer, then 07h: the input is at its end
    dos::intr(0x21, r);
    EXPECT_EQ(r.al(), 0x0D);
    EXPECT_FALSE(dos::key_waiting());
}

// --- Ctrl-C and Ctrl-Break ---

// Without a handler of the program's, DOS's own ends the program at the
// next break check with 128 + the signal, a typed Ctrl-C counting as SIGINT.
// A wait that makes no check (the BIOS, 07h) only ends, with the BIOS's
// Ctrl-Break key; the check after it ends the program.  Each row runs in a
// child process of its own, which ends with 0 when the program was not ended.
TEST(Break, WithoutAHandlerOfTheProgramABreakEndsItAtTheNextCheck) {
    drain_keys();
    auto ctrl_c = [] {
        dos::regs r;
        r.ax = 0x0500;
        r.cx = 0x2E03;
        dos::intr(0x16, r);
    };
    struct row {
        const char* what;
        std::function<void()> run;
        int status;
    } rows[] = {
        {"SIGTERM, then 0Bh", [] { std::raise(SIGTERM); dos::key_waiting(); }, 143},
        {"SIGINT, then 08h", [] { std::raise(SIGINT); dos::read_key_no_echo_checked(); }, 130},
        {"SIGTERM, then output", [] { std::raise(SIGTERM); dos::print("x"); }, 143},
        {"a typed Ctrl-C, then 0Bh", [&] { ctrl_c(); dos::key_waiting(); }, 130},
        {"SIGTERM at the BIOS wait, then 0Bh",
         [] {
             std::raise(SIGTERM);
             if (dos::bios_read_key() != 0x0000) std::_Exit(1);
             dos::key_waiting();
         },
         143},
        {"SIGINT at 07h (two codes), then 0Bh",
         [] {
             std::raise(SIGINT);
             if (dos::read_key_no_echo() != 0 || dos::read_key_no_echo() != 0) std::_Exit(1);
             dos::key_waiting();
         },
         130},
        // 07h takes a typed Ctrl-C as a key, and the checks after it find none.
        {"a typed Ctrl-C read by 07h", [&] { ctrl_c(); if (dos::read_key_no_echo() == 3) dos::key_waiting(); }, 0},
    };
    for (const row& r : rows)
        EXPECT_EXIT({ r.run(); std::_Exit(0); }, ::testing::ExitedWithCode(r.status), "") << r.what;
}

TEST(Break, ProgramHandlerGetsSignalsAndTypedCtrlCButNot07h) {
    drain_keys();
    int calls = 0;
    dos::far_ptr mine{0x0100, 0x3000};
    dos::far_ptr kept = vector(0x23);
    dos::place_handler(mine, [&](dos::regs&) { ++calls; });
    poke_vector(0x23, mine);

    std::raise(SIGINT);
    EXPECT_FALSE(dos::key_waiting());
    EXPECT_EQ(calls, 1);

    dos::regs r;
    r.ax = 0x0500;
    r.cx = 0x2E03;
    dos::intr(0x16, r);
    EXPECT_EQ(dos::read_key_no_echo(), 0x03);  // 07h takes Ctrl-C as a key
    EXPECT_EQ(calls, 1);

    r.ax = 0x0500;
    r.cx = 0x2E03;
    dos::intr(0x16, r);
    EXPECT_FALSE(dos::key_waiting());  // taken from the buffer for the handler
    EXPECT_EQ(calls, 2);

    // With extended checking every DOS call is a break check.
    dos::set_break_checking(true);
    std::raise(SIGTERM);
    dos::get_version();
    EXPECT_EQ(calls, 3);
    dos::set_break_checking(false);

    poke_vector(0x23, kept);
    dos::remove_handler(mine);
}

// DOS's handler ends the running program, and a child run in the machine is
// that program: it ends with Ctrl-Break's termination type, and its parent
// goes on.
TEST(Break, WithoutAHandlerABreakEndsAChildOfTheMachineAndNotItsParent) {
    drain_keys();
    uint16_t largest = 0;
    ASSERT_EQ(dos::resize_memory(dos::get_psp(), 0x1000, largest), 0);
    bool after_break = false;
    dos::register_program("C:\\BREAKS.EXE", [&] {
        std::raise(SIGTERM);
        dos::key_waiting();
        after_break = true;
        return 0;
    });
    ASSERT_EQ(dos::exec("C:\\BREAKS.EXE", std::string("\0\r", 2)), 0);
    EXPECT_FALSE(after_break);
    EXPECT_EQ(dos::get_return_code(), 0x0100 | 143);
    EXPECT_FALSE(dos::key_waiting());  // the parent found no break of its own
    dos::unregister_programs();
}

// A break from outside ends every kind of key wait, also with keys to come:
// a wait that checks for breaks calls the program's handler in it, one that
// does not leaves the break to the next check.  Each answers the BIOS's
// Ctrl-Break key (00h twice through DOS), an empty line, or no bytes.
TEST(Break, ABreakEndsEveryKindOfKeyWait) {
    int calls = 0;
    dos::far_ptr mine{0x0100, 0x3000};
    dos::far_ptr kept = vector(0x23);
    dos::place_handler(mine, [&](dos::regs&) { ++calls; });
    poke_vector(0x23, mine);
    const dos::far_ptr line{0x0000, 0x3100};
    auto ah = [](uint8_t fn) { return dos::internal::call(0x21, {.ax = uint16_t(fn << 8)}).al(); };
    auto bios = [](uint8_t fn) { return dos::internal::call(0x16, {.ax = uint16_t(fn << 8)}).ax; };
    struct row {
        const char* what;
        std::function<bool()> wait;  // true: the wait gave the break's answer
        bool checks;
    } rows[] = {
        {"01h", [&] { return ah(0x01) == 0 && ah(0x01) == 0; }, true},
        {"07h", [&] { return ah(0x07) == 0 && ah(0x07) == 0; }, false},
        {"08h", [&] { return ah(0x08) == 0 && ah(0x08) == 0; }, true},
        {"0Ah",
         [&] {
             uint8_t area[4] = {3, 9, '-', '-'};
             dos::copy_in(line, area, sizeof area);
             dos::internal::call(0x21, {.ax = 0x0A00, .dx = line.off, .ds = line.seg});
             dos::copy_out(area, line, sizeof area);
             return area[1] == 0 && area[2] == '\r';
         },
         true},
        {"3Fh of the console",
         [] {
             uint8_t got[4] = {};
             return dos::internal::console_read(got, sizeof got) == 0;
         },
         true},
        {"BIOS 00h", [&] { return bios(0x00) == 0x0000; }, false},
        {"BIOS 10h", [&] { return bios(0x10) == 0x0000; }, false},
    };
    for (const row& r : rows) {
        store_keys("k");  // a key behind the wait does not hold the break back
        calls = 0;
        std::raise(SIGTERM);
        EXPECT_TRUE(r.wait()) << r.what;
        EXPECT_EQ(calls, r.checks ? 1 : 0) << r.what;
        EXPECT_TRUE(dos::key_waiting()) << r.what;
        EXPECT_EQ(calls, 1) << r.what;
        EXPECT_EQ(dos::bios_read_key(), 0x256B) << r.what;  // the key stays for a later wait
    }
    poke_vector(0x23, kept);
    dos::remove_handler(mine);
}

// --- Screen ---

TEST(Screen, CursorFollowsWhatIsWritten) {
    struct row { std::string text; uint8_t row, col; } rows[] = {
        {"abc", 0, 3},
        {"abc\r", 0, 0},
        {"abc\r\n", 1, 0},
        {"ab\n", 1, 0},
        {"abc\b", 0, 2},
        {"\b", 0, 0},
        {"a\tb", 0, 9},
        {"abcdefgh\t", 0, 16},
        {std::string(79, 'x') + "\t", 1, 0},
        {std::string(80, 'x'), 1, 0},
        {std::string(81, 'x'), 1, 1},
        {"\a\x01\x1b", 0, 2},
        {std::string(30, '\n'), 24, 0},
        {std::string(30, '\n') + std::string(85, 'y'), 24, 5},
    };
    for (const row& r : rows) {
        dos::clear_screen();
        dos::print(r.text);
        uint8_t y = 99, x = 99;
        dos::get_cursor(y, x);
        EXPECT_EQ(y, r.row) << r.text;
        EXPECT_EQ(x, r.col) << r.text;
    }
    dos::print("\r\n");
}

TEST(Screen, CursorMovesAndBiosWrites) {
    dos::clear_screen();
    dos::set_cursor(5, 10);
    uint8_t y = 0, x = 0;
    dos::get_cursor(y, x);
    EXPECT_EQ(y, 5);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(dos::peekb(dos::bios_data_segment, 0x50), 10);  // the BIOS data area agrees
    EXPECT_EQ(dos::peekb(dos::bios_data_segment, 0x51), 5);
    dos::set_cursor(7, 200);  // off the screen: ignored
    dos::get_cursor(y, x);
    EXPECT_EQ(y, 5);
    EXPECT_EQ(x, 10);
    dos::bios_write_char('Z');
    dos::bios_write_char('\a');  // the bell does not move
    dos::get_cursor(y, x);
    EXPECT_EQ(x, 11);
    dos::regs r;
    r.ax = 0x0920;  // 79 blanks at the cursor, which stays
    r.bx = 0x0007;
    r.cx = 79;
    dos::intr(0x10, r);
    dos::get_cursor(y, x);
    EXPECT_EQ(y, 5);
    EXPECT_EQ(x, 11);
    dos::print("\r\n");
}

TEST(Screen, VideoQueriesAnswerAsAVgaInMode3) {
    dos::regs r;
    r.ax = 0x0F00;
    dos::intr(0x10, r);
    EXPECT_EQ(r.al(), 3);
    EXPECT_EQ(r.ah(), 80);
    EXPECT_EQ(r.bh(), 0);
    r = {};
    r.ax = 0x1200;
    r.bx = 0x0010;
    dos::intr(0x10, r);
    EXPECT_NE(r.bl(), 0x10);
    r = {};
    r.ax = 0x1130;
    dos::intr(0x10, r);
    EXPECT_EQ(r.dl(), 24);
    EXPECT_EQ(r.cx, 16);
}

TEST(Screen, TextAttributeIsKept) {
    dos::set_text_attribute(28);
    EXPECT_EQ(dos::text_attribute(), 28);
    dos::set_text_attribute(7);
}

// --- Clock ---

TEST(Clock, TicksPassAtTheRateAndEachRaisesInt08) {
    EXPECT_EQ(dos::tick_rate(), 1000.0);
    static int hooked = 0;
    dos::far_ptr mine{0x0200, 0x3000};
    dos::far_ptr kept = vector(0x08);
    dos::place_handler(mine, [kept](dos::regs& r) {
        ++hooked;
        dos::call_far(kept, r);
    });
    poke_vector(0x08, mine);
    uint32_t start = dos::tick_count();  // a tick that reading it delivers counts in start
    hooked = 0;
    uint32_t now = start;
    auto real_start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000000 && now - start < 100; ++i) {
        dos::idle();
        now = dos::tick_count();
    }
    double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start).count();
    poke_vector(0x08, kept);
    dos::remove_handler(mine);
    EXPECT_GE(now - start, 100u);
    EXPECT_EQ(uint32_t(hooked), now - start);  // chained: the count saw every tick
    // 100 ticks at 1000 a second are a tenth of a second of real time (5.5 s
    // at the normal rate); the bounds leave room for a loaded machine.
    EXPECT_GT(real, 0.05);
    EXPECT_LT(real, 2.0);
}

TEST(Clock, WaitIsInPcTime) {
    // 200 ms of PC time is 3.6 ticks at any rate.
    uint32_t start = dos::tick_count();
    dos::wait_microseconds(200000);
    uint32_t passed = dos::tick_count() - start;
    EXPECT_GE(passed, 3u);
}

TEST(Clock, TimeOfDayFromTicks) {
    struct row { double seconds; int h, m, s; } rows[] = {
        {0, 0, 0, 0}, {3600.5, 1, 0, 0}, {45296.5, 12, 34, 56}, {86399.5, 23, 59, 59},
    };
    for (const row& r : rows) {
        dos::time t = dos::internal::time_of_ticks(dos::internal::ticks_of_seconds(r.seconds));
        EXPECT_EQ(t.hour, r.h) << r.seconds;
        EXPECT_EQ(t.minute, r.m) << r.seconds;
        EXPECT_EQ(t.second, r.s) << r.seconds;
    }
    EXPECT_LT(dos::internal::ticks_of_seconds(86399.99), dos::internal::ticks_per_day);
}

TEST(Clock, MidnightRollsTheDateOver) {
    dos::date before = dos::get_date();
    dos::regs r;
    r.ax = 0x0100;  // set the count just before midnight
    r.cx = uint16_t((dos::internal::ticks_per_day - 2) >> 16);
    r.dx = uint16_t(dos::internal::ticks_per_day - 2);
    dos::intr(0x1A, r);
    uint32_t now = dos::tick_count();
    for (int i = 0; i < 1000000 && now >= 100; ++i) {
        dos::idle();
        now = dos::tick_count();
    }
    ASSERT_LT(now, 100u);
    dos::date after = dos::get_date();
    EXPECT_EQ((after.weekday + 7 - before.weekday) % 7, 1);
    EXPECT_TRUE(after.day == before.day + 1 || after.day == 1);
    r = {};
    r.ax = 0x0000;
    dos::intr(0x1A, r);
    EXPECT_EQ(r.al(), 1);  // the midnight flag, cleared by reading it
    r = {};
    dos::intr(0x1A, r);
    EXPECT_EQ(r.al(), 0);
}

// --- Speaker ---

TEST(Speaker, LogLineIsFrequencyAndTicks) {
    struct row { uint32_t divisor, ticks; const char* line; } rows[] = {
        {2711, 5, "440 5\n"}, {1193182 / 1000, 1, "1000 1\n"}, {0, 3, "18 3\n"}, {1, 0, "1193182 0\n"},
        {1190000 / 659, 1, "661 1\n"},
    };
    for (const row& r : rows) EXPECT_EQ(dos::internal::speaker_log_line(r.divisor, r.ticks), r.line);
}

}  // namespace

int main(int argc, char** argv) {
    auto dir = support::temp_dir("console-keys");
    support::write_file(dir / "keys", piped_keys);
    bool redirected = std::freopen((dir / "keys").c_str(), "rb", stdin) != nullptr;
    std::filesystem::remove_all(dir);  // the open file stays readable
    if (!redirected) return 2;
    static char name[] = "console_test";
    static char* args[] = {name, nullptr};
    dos::start(1, args);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
