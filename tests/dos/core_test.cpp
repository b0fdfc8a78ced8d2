/*
 * Runs interrupt dispatch and the version call on a live DOS machine inside the test process;
 * start_machine starts that machine on its first call only, so each test calls it first and can
 * run alone or in any order.
 */
#include "dos/dos.h"

#include <gtest/gtest.h>

namespace {

void start_machine() {
    static bool started = false;
    if (started) return;
    static char name[] = "core_test";
    static char* argv[] = {name, nullptr};
    dos::start(1, argv);
    started = true;
}

TEST(Dispatch, PlacedHandlerRunsAndChainsToKeptVector) {
    start_machine();
    const uint8_t n = 0x60;
    dos::far_ptr first{0x0010, 0x2000}, second{0x0020, 0x2000};
    int calls = 0;
    dos::place_handler(first, [&](dos::regs& r) { calls += 1; r.bx = 7; });
    dos::far_ptr kept = first;
    dos::place_handler(second, [&](dos::regs& r) { calls += 10; dos::call_far(kept, r); });
    dos::pokew(0, n * 4, second.off);
    dos::pokew(0, n * 4 + 2, second.seg);
    dos::regs r;
    dos::intr(n, r);
    // 11 is 10 from the second handler plus 1 from the first, reached through kept; BX = 7 comes
    // back through both.
    EXPECT_EQ(calls, 11);
    EXPECT_EQ(r.bx, 7);
}

TEST(Dispatch, UnclaimedVectorReturnsRegistersUnchanged) {
    start_machine();
    dos::regs r;
    r.ax = 0x1234;
    dos::intr(0x66, r);
    EXPECT_EQ(r.ax, 0x1234);
    EXPECT_EQ(dos::peekb(dos::builtin_vector(0x66).seg, dos::builtin_vector(0x66).off), 0xCF);
}

TEST(Kernel, VersionComesFromTheSettings) {
    start_machine();
    uint16_t v = dos::get_version();
    EXPECT_EQ(v & 0xFF, 6);
    EXPECT_EQ(v >> 8, 22);
}

}  // namespace
