// The machine the launcher swaps out of: memory control blocks, the program
// segment prefix, EXEC of programs inside the machine, EMS and the mouse.
#include "tests/launcher/machine_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using fixture::reset_machine;

// Fixture for the tests below: SetUp calls reset_machine() before each one, so a test that leaves
// blocks allocated, the chain broken or a driver installed does not pass that on to the next.
struct Machine : ::testing::Test {
    void SetUp() override { reset_machine(); }
    // Stays 0 until shrink_program() or the test itself fills it in; the EMS and mouse tests never
    // need it.
    uint16_t psp = 0;
    // Gives the program's block back down to `paragraphs`, as a program's
    // start-up code does, so that there is free memory above it.
    void shrink_program(uint16_t paragraphs) {
        psp = dos::get_psp();
        uint16_t largest = 0;
        // A failed ASSERT returns from this helper only; the calling test carries on with its next
        // line.
        ASSERT_EQ(dos::resize_memory(psp, paragraphs, largest), 0);
    }
};

TEST_F(Machine, ProgramStartsWithEnvironmentPspAndAllMemory) {
    psp = dos::get_psp();
    EXPECT_EQ(dos::peekw(psp, dos::psp_top_of_memory), dos::conventional_top);
    EXPECT_EQ(dos::peekb(psp, 0), 0xCD);  // INT 20h
    // The tail's text runs from offset 0x81 to the end of the 256-byte PSP at 0xFF, which leaves
    // room for 127 bytes.
    std::string tail = dos::command_tail().substr(0, 127);
    EXPECT_EQ(dos::peekb(psp, dos::psp_tail), tail.size());
    for (size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(dos::peekb(psp, uint16_t(0x81 + i)), uint8_t(tail[i]));
    uint16_t env = dos::peekw(psp, dos::psp_environment);
    EXPECT_EQ(dos::read_asciiz(dos::far_ptr{0, env}), "COMSPEC=C:\\COMMAND.COM");

    std::vector<dos::memory_block> blocks = dos::memory_blocks();
    // Fatal on a mismatch, because the lines below index both blocks.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].segment, env);
    EXPECT_EQ(blocks[0].owner, psp);
    EXPECT_EQ(blocks[1].segment, psp);
    EXPECT_EQ(blocks[1].owner, psp);
    // The program's block reaches the top of memory, so nothing is free until the program shrinks
    // it.
    EXPECT_EQ(blocks[1].segment + blocks[1].paragraphs, dos::conventional_top);
    // The environment ends with the count word 1 and the program's path.
    uint32_t at = uint32_t(env) << 4;
    while (dos::memory()[at] || dos::memory()[at + 1]) ++at;
    // The loop stops at the first of the two zero bytes that end the strings, so the count word is
    // at +2 and the path at +4.
    EXPECT_EQ(dos::memory()[at + 2], 1);
    // Splits a linear address into offset and segment, offset first: 0x12345 would become offset 5
    // in segment 0x1234.
    EXPECT_EQ(dos::read_asciiz(dos::far_ptr{uint16_t((at + 4) & 15), uint16_t((at + 4) >> 4)}),
              "C:\\LAUNCHER.EXE");
}

TEST_F(Machine, AllocateFreeAndResizeFollowDosRules) {
    shrink_program(0x1000);
    // The 1 is the paragraph taken by the free block's own header, which sits at psp + 0x1000.
    uint16_t free_above = uint16_t(dos::conventional_top - (psp + 0x1000) - 1);
    uint16_t a = 0, b = 0, largest = 0;

    // More than the machine can have, so the call fails with 8 and reports the largest free block
    // instead.
    EXPECT_EQ(dos::allocate_memory(0xFFFF, a, largest), 8);
    EXPECT_EQ(largest, free_above);
    ASSERT_EQ(dos::allocate_memory(0x100, a, largest), 0);
    ASSERT_EQ(dos::allocate_memory(0x100, b, largest), 0);
    // First fit takes the bottom of the free block; its header is at psp + 0x1000 and the usable
    // memory starts one paragraph later.
    EXPECT_EQ(a, psp + 0x1000 + 1);
    EXPECT_EQ(b, a + 0x100 + 1);
    EXPECT_EQ(dos::memory_blocks().back().owner, 0);

    // Growing a block stops at the next block in use: the most it can have.
    EXPECT_EQ(dos::resize_memory(a, 0x200, largest), 8);
    EXPECT_EQ(largest, 0x100);
    // Freed neighbours join: a block can then grow over them.
    EXPECT_EQ(dos::free_memory(b), 0);
    // Freeing b also gives back its header: 0x100 + 1 + 0x100 is 0x201 paragraphs, enough for
    // 0x200 even without the free memory above.
    EXPECT_EQ(dos::resize_memory(a, 0x200, largest), 0);
    EXPECT_EQ(dos::resize_memory(a, 0x80, largest), 0);
    EXPECT_EQ(dos::allocate_memory(0x7F, b, largest), 0);
    EXPECT_EQ(b, a + 0x81);  // first fit, in the room the shrink gave back

    // Addresses that are no block, and a broken chain.
    EXPECT_EQ(dos::free_memory(uint16_t(a + 1)), 9);
    EXPECT_EQ(dos::resize_memory(uint16_t(a + 1), 1, largest), 9);
    EXPECT_EQ(dos::free_memory(a), 0);
    EXPECT_EQ(dos::free_memory(b), 0);
    uint16_t all = 0;
    // The request is for exactly the first free size, so a single header left between the freed
    // pieces would make it fail.
    EXPECT_EQ(dos::allocate_memory(free_above, all, largest), 0) << "free blocks did not join";
    // The header is the paragraph below the block and its first byte is the chain's signature, M
    // or Z. Any other letter breaks the chain, and both calls below then answer 7.
    dos::pokeb(uint16_t(all - 1), 0, 'X');
    EXPECT_EQ(dos::allocate_memory(1, a, largest), 7);
    EXPECT_EQ(dos::free_memory(all), 7);
}

TEST_F(Machine, ChildInsideTheMachineGetsTheLargestBlockAndGivesItBack) {
    shrink_program(0x1000);
    std::vector<dos::memory_block> before = dos::memory_blocks();
    // What lay in the free memory is overwritten by the child's load.
    uint32_t free_start = (uint32_t(psp) + 0x1000 + 1) << 4;
    // Filling starts above the free block's header, so the chain itself stays intact.
    std::fill(dos::memory() + free_start, dos::memory() + 0xA0000, 0xAA);

    uint16_t child_psp = 0, child_top = 0, child_env = 0;
    std::string child_tail, child_env_text;
    // The return type is spelled out because the body ends in terminate() and has no return
    // statement to deduce int from.
    dos::register_program("C:\\BIN\\CHILD.EXE", [&]() -> int {
        child_psp = dos::get_psp();
        child_top = dos::peekw(child_psp, dos::psp_top_of_memory);
        child_env = dos::peekw(child_psp, dos::psp_environment);
        child_env_text = dos::read_asciiz(dos::far_ptr{0, child_env});
        uint8_t n = dos::peekb(child_psp, dos::psp_tail);
        // Runs to i == n on purpose: the byte after the counted text is the carriage return, so a
        // count of 5 reads 6 bytes.
        for (uint8_t i = 0; i <= n; ++i) child_tail.push_back(char(dos::peekb(child_psp, uint16_t(0x81 + i))));
        // The 16 paragraphs skipped are the PSP; the 256 bytes after it must no longer hold the
        // 0xAA filler.
        for (uint32_t i = 0; i < 0x100; ++i)
            EXPECT_NE(dos::memory()[(uint32_t(child_psp + 16) << 4) + i], 0xAA);
        dos::terminate(42);
    });
    // The tail is passed in its PSP form: count byte 5, five characters, carriage return, 7 bytes
    // in all.
    ASSERT_EQ(dos::exec("C:\\BIN\\CHILD.EXE", std::string("\x05 A B1\r", 7)), 0);
    EXPECT_EQ(dos::get_return_code(), 42);
    EXPECT_EQ(dos::get_return_code(), 0) << "DOS answers the return code once";

    EXPECT_EQ(child_env, psp + 0x1000 + 1);  // the environment first, then the PSP
    EXPECT_GT(child_psp, child_env);
    EXPECT_EQ(child_top, dos::conventional_top);
    EXPECT_EQ(child_env_text, "COMSPEC=C:\\COMMAND.COM");
    EXPECT_EQ(child_tail, " A B1\r");
    EXPECT_EQ(dos::get_psp(), psp);
    std::vector<dos::memory_block> after = dos::memory_blocks();
    ASSERT_EQ(after.size(), before.size() + 1) << "the child's two blocks stay split but free";
    // Before the call the chain was environment, program, free. The child split the free block in
    // two, so indexes 2 and 3 must both be free.
    for (size_t i = before.size() - 1; i < after.size(); ++i) EXPECT_EQ(after[i].owner, 0);
    uint16_t largest = 0, all = 0;
    // Neither of the two free blocks is this large alone, so the allocation succeeds only if they
    // are joined for it.
    EXPECT_EQ(dos::allocate_memory(before.back().paragraphs, all, largest), 0);
}

TEST_F(Machine, ChildEndsByTerminateReturnOrNestedExec) {
    shrink_program(0x1000);
    std::vector<std::string> trail;
    dos::register_program("C:\\GRAND.EXE", [&]() -> int {
        trail.push_back("grandchild");
        // A Ctrl-Break vector of its own, put back when it ends.
        dos::pokew(0, 0x23 * 4, 0x1234);
        dos::terminate(3);
    });
    dos::register_program("C:\\CHILD.EXE", [&] {
        trail.push_back("child");
        uint16_t largest = 0;
        EXPECT_EQ(dos::resize_memory(dos::get_psp(), 0x100, largest), 0);  // room for the grandchild
        dos::far_ptr before = fixture::vector(0x23);
        EXPECT_EQ(dos::exec("C:\\GRAND.EXE", std::string("\0\r", 2)), 0);
        EXPECT_EQ(dos::get_return_code(), 3);
        EXPECT_EQ(fixture::vector(0x23), before);
        trail.push_back("child again");
        return 9;  // returning ends it with that code
    });
    ASSERT_EQ(dos::exec("C:\\CHILD.EXE", std::string("\0\r", 2)), 0);
    EXPECT_EQ(dos::get_return_code(), 9);
    EXPECT_EQ(trail, (std::vector<std::string>{"child", "grandchild", "child again"}));
}

TEST_F(Machine, ExecRefusesWithDosCodes) {
    shrink_program(0x1000);
    EXPECT_EQ(dos::exec("C:\\NO\\SUCH\\DIR\\X.EXE", std::string("\0\r", 2)), 3);
    EXPECT_EQ(dos::exec("C:\\NO_SUCH.EXE", std::string("\0\r", 2)), 2);
    // No memory left for the child.
    uint16_t all = 0, largest = 0;
    (void)dos::allocate_memory(0xFFFF, all, largest);  // refused: it tells the largest block
    ASSERT_EQ(dos::allocate_memory(largest, all, largest), 0);
    bool ran = false;
    dos::register_program("C:\\CHILD.EXE", [&] { ran = true; return 0; });
    EXPECT_EQ(dos::exec("C:\\CHILD.EXE", std::string("\0\r", 2)), 8);
    EXPECT_FALSE(ran);
}

// A program named relative to a current directory deeper than DOS's 64
// bytes is found there as by its full path.
TEST_F(Machine, ExecFindsAProgramBelowADeepCurrentDirectory) {
    shrink_program(0x1000);
    std::string dir = "C:";
    for (int i = 0; i < 8; ++i) {
        dir += "\\DEEPDIR" + std::to_string(i);
        ASSERT_EQ(dos::make_directory(dir), 0) << dir;
    }
    // Each of the 8 levels adds 9 characters to the 2 of the drive, which makes 74.
    ASSERT_GT(dir.size(), 70u);
    int ran = 0;
    dos::register_program(dir + "\\CHILD.EXE", [&] { ++ran; return 0; });
    ASSERT_EQ(dos::change_directory(dir), 0);
    EXPECT_EQ(dos::exec("CHILD.EXE", std::string("\0\r", 2)), 0);
    EXPECT_EQ(ran, 1);
    // DOS does not remove the current directory, so the test leaves it first.
    EXPECT_EQ(dos::change_directory("C:\\"), 0);
    for (int i = 7; i >= 0; --i) {
        EXPECT_EQ(dos::remove_directory(dir), 0);
        // Works from the innermost directory outwards, since only an empty directory can be
        // removed; each pass cuts one name off the path.
        dir.erase(dir.rfind('\\'));
    }
}

// 29h, as EXEC's callers fill the two FCBs from a command tail.
TEST_F(Machine, ParseFileNameIntoFcb) {
    struct parse_case {
        const char* text;
        // 0 when the text names no drive, else 1 for A: upwards, so C: is 3 and Q: is 17.
        uint8_t drive;
        const char* name;  // 11 characters, blank-padded
        // 0 for a plain name, 1 when it holds wildcards, 0xFF for an invalid drive; the Q: row
        // shows that the name is still filled in then.
        uint8_t al;
        // In the first row, two blanks and the seven characters of foo.txt give 9; a leading slash
        // ends parsing at once and gives 0.
        uint16_t stop;     // where DS:SI is left
    } cases[] = {
        {"  foo.txt BAR", 0, "FOO     TXT", 0, 9},
        {"C:*.ZIP", 3, "????????ZIP", 1, 7},
        {"A?C", 0, "A?C        ", 1, 3},
        {"Q:X", 17, "X          ", 0xFF, 3},
        {"/a", 0, "           ", 0, 0},
    };
    dos::far_ptr text{0x0100, 0xC000}, fcb{0x0200, 0xC000};
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.text);
        dos::copy_in(text, c.text, uint32_t(std::strlen(c.text) + 1));
        dos::regs r;
        // Function 29h with bit 0 of AL set, which skips leading separators such as the blanks of
        // the first row.
        r.ax = 0x2901;
        r.ds = text.seg;
        r.si = text.off;
        r.es = fcb.seg;
        r.di = fcb.off;
        dos::intr(0x21, r);
        EXPECT_EQ(r.al(), c.al);
        EXPECT_EQ(r.si - text.off, c.stop);
        EXPECT_EQ(dos::peekb(fcb.seg, fcb.off), c.drive);
        std::string name(11, ' ');
        // The name follows the drive byte: 8 characters and 3 of extension, with no dot stored.
        dos::copy_out(name.data(), dos::far_ptr{uint16_t(fcb.off + 1), fcb.seg}, 11);
        EXPECT_EQ(name, c.name);
    }
}

// EMS 4.0 functions and their status codes.
struct ems_call {
    const char* what;
    uint16_t ax, bx, dx;
    uint8_t status;
};

// Issues one INT 67h call and returns the status from AH. The function number is the high byte of
// ax; for 44h the low byte is the physical page. With `out`, the caller also gets the registers,
// whatever the status.
uint8_t ems(uint16_t ax, uint16_t bx, uint16_t dx, dos::regs* out = nullptr) {
    dos::regs r;
    r.ax = ax;
    r.bx = bx;
    r.dx = dx;
    dos::intr(0x67, r);
    if (out) *out = r;
    return r.ah();
}

TEST_F(Machine, ExpandedMemoryFunctionsAndStatusCodes) {
    dos::ems_reset(dos::ems_controls{true, 0x40, 8, false, -1, 0});
    dos::regs r;
    EXPECT_EQ(ems(0x4000, 0, 0), 0);
    EXPECT_EQ(ems(0x4100, 0, 0, &r), 0);
    EXPECT_EQ(r.bx, dos::ems_frame_segment);
    EXPECT_EQ(ems(0x4200, 0, 0, &r), 0);
    // BX is the number of free pages and DX the total; they agree because nothing is allocated
    // yet.
    EXPECT_EQ(r.bx, 8);
    EXPECT_EQ(r.dx, 8);
    EXPECT_EQ(ems(0x4600, 0, 0, &r), 0);
    EXPECT_EQ(r.al(), 0x40);
    ASSERT_EQ(ems(0x4300, 3, 0, &r), 0);
    uint16_t handle = r.dx;
    EXPECT_EQ(dos::ems_free_page_count(), 5);

    // With 3 of 8 pages taken, 9 exceeds the total (0x87) while 6 exceeds only the 5 still free
    // (0x88). The handle's logical pages are 0 to 2, and the frame's physical pages 0 to 3.
    const ems_call refused[] = {
        {"allocate no pages", 0x4300, 0, 0, 0x89},
        {"allocate more than there are", 0x4300, 9, 0, 0x87},
        {"allocate more than are free", 0x4300, 6, 0, 0x88},
        {"map with a handle never given", 0x4400, 0, 77, 0x83},
        {"map a page the handle lacks", 0x4400, 3, handle, 0x8A},
        {"map into physical page 4", 0x4404, 0, handle, 0x8B},
        {"free a handle never given", 0x4500, 0, 77, 0x83},
        {"undefined function", 0x5F00, 0, 0, 0x84},
    };
    for (const ems_call& c : refused) EXPECT_EQ(ems(c.ax, c.bx, c.dx), c.status) << c.what;

    // Pages keep their bytes while other pages are mapped into the frame.
    uint8_t* frame = dos::memory() + (uint32_t(dos::ems_frame_segment) << 4);
    // All three logical pages go through physical page 0 in turn, filled with 0x10, 0x11 and 0x12.
    for (uint16_t page = 0; page < 3; ++page) {
        ASSERT_EQ(ems(0x4400, page, handle), 0);
        std::fill(frame, frame + 16384, uint8_t(0x10 + page));
    }
    // Page 2 is still mapped from the loop above, so starting with page 1 forces a real change of
    // the frame.
    for (uint16_t page : {uint16_t(1), uint16_t(0), uint16_t(2)}) {
        ASSERT_EQ(ems(0x4400, page, handle), 0);
        EXPECT_EQ(frame[0], 0x10 + page);
        EXPECT_EQ(frame[16383], 0x10 + page);
    }
    EXPECT_EQ(dos::ems_open_handles(), 1);
    EXPECT_EQ(ems(0x4500, 0, handle), 0);
    EXPECT_EQ(dos::ems_open_handles(), 0);
    EXPECT_EQ(dos::ems_free_page_count(), 8);
}

TEST_F(Machine, ExpandedMemoryAsTestsShapeIt) {
    dos::ems_controls c;
    c.free_pages = 4;
    c.refuse_allocation = true;
    dos::ems_reset(c);
    // One page is asked for and four are free, so the status comes from refuse_allocation alone.
    EXPECT_EQ(ems(0x4300, 1, 0), 0x88);

    c.refuse_allocation = false;
    // The next two calls answer busy, 0x82, which the two status calls below use up before the
    // allocation.
    c.busy_answers = 2;
    c.mappings_before_failure = 1;
    dos::ems_reset(c);
    EXPECT_EQ(ems(0x4000, 0, 0), 0x82);
    EXPECT_EQ(ems(0x4000, 0, 0), 0x82);
    dos::regs r;
    ASSERT_EQ(ems(0x4300, 2, 0, &r), 0);
    EXPECT_EQ(ems(0x4400, 0, r.dx), 0);
    EXPECT_EQ(ems(0x4400, 1, r.dx), 0x80);
    // -1 lifts the limit on mappings, and the very call that just failed goes through.
    dos::ems_fail_mappings_after(-1);
    EXPECT_EQ(ems(0x4400, 1, r.dx), 0);

    // Absent: a null vector, and no device to open.
    c = dos::ems_controls{};
    c.present = false;
    dos::ems_reset(c);
    EXPECT_EQ(fixture::vector(0x67), (dos::far_ptr{0, 0}));
}

TEST_F(Machine, ExpandedMemoryDeviceOpensWithOutputStatus) {
    dos::far_ptr name = {0x0100, 0xC000};
    for (const char* path : {"EMMXXXX0", "C:\\DEV\\EMMXXXX0"}) {
        SCOPED_TRACE(path);
        dos::copy_in(name, path, uint32_t(std::strlen(path) + 1));
        dos::regs r;
        r.ax = 0x3D00;
        r.ds = name.seg;
        r.dx = name.off;
        dos::intr(0x21, r);
        // AX holds a file handle only when carry is clear, so the calls below depend on this.
        ASSERT_FALSE(r.carry());
        dos::regs s;
        // Asks for the handle's output status, where 0xFF means ready.
        s.ax = 0x4407;
        s.bx = r.ax;
        dos::intr(0x21, s);
        EXPECT_FALSE(s.carry());
        EXPECT_EQ(s.al(), 0xFF);
        dos::regs c;
        c.ax = 0x3E00;
        c.bx = r.ax;
        dos::intr(0x21, c);
        EXPECT_FALSE(c.carry());
    }
}

TEST_F(Machine, MouseDriverOnlyWhereInstalled) {
    // Without a driver the vector is null, which a program has to check before it calls INT 33h.
    EXPECT_EQ(fixture::vector(0x33), (dos::far_ptr{0, 0}));
    dos::mouse_install(dos::mouse_kind::present);
    dos::regs r;
    r.ax = 0;
    dos::intr(0x33, r);
    EXPECT_EQ(r.ax, 0xFFFF);
    r.ax = 2;
    dos::intr(0x33, r);
    r.ax = 1;
    dos::intr(0x33, r);
    // The record holds the AX of each call in order, the reset included.
    EXPECT_EQ(dos::mouse_calls(), (std::vector<uint16_t>{0, 2, 1}));
}

}  // namespace
