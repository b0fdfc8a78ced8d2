// The launcher in process: sizes, swap round trips, every shell_error value,
// the one-shot options, what a run puts back, the run handlers and the
// start-up's DOS, EMS and mouse cases.
#include "launcher/launcher.h"

#include "tests/launcher/machine_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using launcher::state;

// A small screen behind INT 10h and INT 29h, so that what the run handlers
// ask of the BIOS can be seen.
struct fake_screen {
    uint8_t row = 0, column = 0;
    std::vector<std::string> calls;  // scrolls and cursor moves asked for
    uint8_t mode = 3, columns = 80, rows = 25;
    bool ega = true;  // answers 12h with BL = 10h

    void teletype(uint8_t ch) {
        if (ch == '\r') column = 0;
        else if (ch == '\n') row = uint8_t(std::min(row + 1, rows - 1));
        else column = uint8_t(std::min(column + 1, columns - 1));
    }
    void bios(dos::regs& r) {
        switch (r.ah()) {
        case 0x0F: r.ax = uint16_t((columns << 8) | mode); r.bx = 0; break;
        case 0x12: if (r.bl() == 0x10 && ega) r.bx = 0x0003; break;
        case 0x11: if (r.al() == 0x30) r.dx = uint16_t(rows - 1); break;
        case 0x03: r.dx = uint16_t((row << 8) | column); break;
        case 0x02:
            row = r.dh();
            column = r.dl();
            calls.push_back("cursor " + std::to_string(row) + "," + std::to_string(column));
            break;
        case 0x06:
            calls.push_back("scroll " + std::to_string(r.al()) + " attr " + std::to_string(r.bh()) + " " +
                            std::to_string(r.cx) + "-" + std::to_string(r.dx));
            break;
        case 0x0E: teletype(r.al()); break;
        default: break;
        }
    }
};

fake_screen screen;

dos::regs call21(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    dos::regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    dos::intr(0x21, r);
    return r;
}

const std::string empty_tail("\0\r", 2);

uint8_t pattern(uint32_t i) { return uint8_t((i * 2654435761u) >> 13); }

// A child that proves it got the swap region and writes over all of it.
void overwrite_own_block() {
    uint16_t psp = dos::get_psp();
    uint32_t from = uint32_t(psp) << 4, to = uint32_t(dos::peekw(psp, dos::psp_top_of_memory)) << 4;
    std::fill(dos::memory() + from, dos::memory() + to, 0x5A);
}

struct Launcher : ::testing::Test {
    fs::path dir;  // host directory of the test's own current DOS directory
    std::string dos_dir;

    void SetUp() override {
        fixture::reset_machine();
        screen = fake_screen{};
        fixture::hook(0x10, 0x0200, [](dos::regs& r, dos::far_ptr) { screen.bios(r); });
        fixture::hook(0x29, 0x0210, [](dos::regs& r, dos::far_ptr) { screen.teletype(r.al()); });
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    void start(const std::function<void()>& before = {}) {
        if (before) before();
        launcher::initialise();
    }
    // A fresh current directory of 8.3 name under drive C:, for the swap file.
    bool enter_own_directory() {
        static std::mt19937 rng{std::random_device{}()};
        const char* root = std::getenv("DOS_DRIVE_C");
        if (!root) return false;
        std::string name = 'T' + std::to_string(rng() % 10000000);
        dir = fs::path(root) / name;
        fs::create_directory(dir);
        dos_dir = "C:\\" + name;
        call21(0x0E02, 0, 0, 2);  // drive C:
        return fixture::change_directory(dos_dir);
    }
    void support_script() {
        std::ofstream(dir / "CHILD.SH") << "#!/bin/sh\nexit 4\n";
        fs::permissions(dir / "CHILD.SH", fs::perms::owner_all);
    }
    // What the checker does before a run.
    void prepare() {
        launcher::release_heap(640000);
        uint16_t top = 0;
        int16_t error = 0;
        launcher::measure_image_top(top, error);
        ASSERT_EQ(error, 0);
        int16_t flag = 0;
        launcher::ems_too_small(flag);
    }
    struct result {
        int16_t error_level = -99, shell_error = -99;
    };
    result run(std::string_view program, const std::string& tail = empty_tail) {
        result r;
        launcher::run_child(program, tail, r.error_level, r.shell_error);
        return r;
    }
    uint32_t swap_bytes() const { return uint32_t(state().swap_units) * 16384; }
    uint8_t* swap_region() const { return dos::memory() + (uint32_t(state().swap_start) << 4); }
    // Fills the checker's part of the image, up to the control block of the
    // free memory at its top, and returns what the swap units hold then (the
    // launcher's own swapped part, that control block and the memory past
    // the top included).
    // Bytes of the swap units that differ from `before`, from the checker's
    // part to the end of the last unit.  The launcher's own swapped data
    // changes in a run (the saved directory), and so do the two paragraphs
    // where the control block of the free memory moves up by one.
    uint32_t bytes_changed(const std::vector<uint8_t>& before) const {
        uint32_t start = uint32_t(state().swap_start) << 4;
        uint32_t from = (uint32_t(state().checker_segment) << 4) - start;
        uint32_t mcb = ((uint32_t(state().stack_segment) + state().keep_size - 1) << 4) - start;
        uint32_t wrong = 0;
        for (uint32_t i = from; i < before.size(); ++i)
            if (i < mcb || i >= mcb + 32) wrong += swap_region()[i] != before[i];
        return wrong;
    }
    std::vector<uint8_t> fill_program_image() {
        uint32_t top = uint32_t(state().stack_segment) + state().keep_size;
        uint8_t* from = dos::memory() + (uint32_t(state().checker_segment) << 4);
        uint8_t* to = dos::memory() + ((top - 1) << 4);
        for (uint8_t* p = from; p < to; ++p) *p = pattern(uint32_t(p - from));
        return std::vector<uint8_t>(swap_region(), swap_region() + swap_bytes());
    }
    // What the checker does to swap to the disk: EMS forbidden and its swap
    // file opened in the current directory.  The error of the open.
    int16_t swap_to_disk() {
        launcher::forbid_ems();
        int16_t error = -1;
        launcher::open_swap_file(std::string_view("DRAVNIK.$$$\0", 12), error);
        return error;
    }
    // After a run, or a swap-out that failed: the swap file is deleted and
    // no handle marks it.
    void expect_swap_file_gone() const {
        EXPECT_FALSE(fs::exists(dir / "DRAVNIK.$$$"));
        EXPECT_EQ(state().swap_handle, 0);
    }
    // Fills the program's image and runs C:\CHILD.EXE, which does `during`
    // and then writes over all the memory it got: the run succeeds and the
    // image comes back whole.
    void expect_image_back_whole(const std::function<void()>& during) {
        std::vector<uint8_t> before = fill_program_image();
        dos::register_program("C:\\CHILD.EXE", [&] {
            during();
            overwrite_own_block();
            return 0;
        });
        result r = run("C:\\CHILD.EXE");
        EXPECT_EQ(r.shell_error, 0);
        EXPECT_EQ(bytes_changed(before), 0u);
    }
};

// The blocks in use (free ones may stay split where a probe was).
std::vector<std::pair<uint16_t, uint16_t>> owned_blocks() {
    std::vector<std::pair<uint16_t, uint16_t>> v;
    for (const dos::memory_block& b : dos::memory_blocks())
        if (b.owner) v.emplace_back(b.segment, b.paragraphs);
    return v;
}


TEST_F(Launcher, ResidentPartAndSizes) {
    start();
    prepare();
    const auto& s = state();
    EXPECT_EQ(s.launcher_segment, s.psp_segment + 16);
    EXPECT_EQ(s.resident_size, (launcher::layout::startup_code + 15) / 16 + 16 + 5);
    EXPECT_LT(s.resident_size * 16, 5 * 1024) << "the resident part stays below 5 KB";
    EXPECT_EQ(s.swap_start, s.psp_segment + s.resident_size);
    EXPECT_LT(s.launcher_segment, s.strings_segment);
    EXPECT_LT(s.strings_segment, s.checker_segment);
    EXPECT_LT(s.checker_segment, s.stack_segment);
    EXPECT_LT(s.stack_segment, s.heap_segment);

    // A region of k x 1024 paragraphs takes k + 1 units.  The image top lies
    // above the checker's data at least: k starts at k0.
    const uint32_t k0 = (uint32_t(s.heap_segment) - s.swap_start + 1023) / 1024;
    struct size_case {
        int32_t beyond;  // paragraphs past k0 x 1024
        uint16_t units;  // past k0
    } cases[] = {{-1, 0}, {0, 1}, {1, 1}, {1023, 1}, {1024, 2}, {2047, 2}, {2048, 3}, {20 * 1024, 21}};
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.beyond);
        uint32_t region = uint32_t(int32_t(k0 * 1024) + c.beyond);
        uint16_t largest = 0;
        // The first free block then starts right at the end of the region.
        ASSERT_EQ(dos::resize_memory(s.psp_segment, uint16_t(s.swap_start + region - 1 - s.psp_segment), largest), 0);
        uint16_t top = 0;
        int16_t error = -1, flag = -1;
        launcher::measure_image_top(top, error);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(top, s.swap_start + region - s.stack_segment);
        EXPECT_EQ(s.keep_size, top);
        launcher::ems_too_small(flag);
        EXPECT_EQ(s.swap_units, k0 + c.units);
        EXPECT_EQ(flag, 0);
    }
}

TEST_F(Launcher, EmsTooSmallWhenFewerPagesThanUnitsOrNoEms) {
    dos::ems_controls c;
    c.free_pages = 3;
    start([&] { dos::ems_reset(c); });
    int16_t flag = -1;
    launcher::release_heap(640000);
    launcher::ems_too_small(flag);
    EXPECT_GT(state().swap_units, 3);
    EXPECT_EQ(flag, 1);
    c.present = false;
    c.free_pages = 2048;
    start([&] { dos::ems_reset(c); });
    launcher::ems_too_small(flag);
    EXPECT_EQ(flag, 1);
}

TEST_F(Launcher, MeasureImageTopReportsLargestBlockWhenNoRoom) {
    start();
    uint16_t top = 1, largest = 0, all = 0;
    int16_t error = 0;
    // The program holds all memory at start: no block of 1000 paragraphs.
    launcher::measure_image_top(top, error);
    EXPECT_EQ(error, 8);
    EXPECT_EQ(top, 0);
    EXPECT_EQ(state().keep_size, 4096);
    launcher::release_heap(640000);
    (void)dos::allocate_memory(0xFFFF, all, largest);  // refused: it tells the largest block
    ASSERT_EQ(dos::allocate_memory(uint16_t(largest - 500), all, largest), 0);
    launcher::measure_image_top(top, error);
    EXPECT_EQ(error, 8);
    EXPECT_EQ(top, 499);
}

TEST_F(Launcher, ImageComesBackWholeFromEms) {
    start();
    prepare();
    uint16_t child_env = 0;
    expect_image_back_whole([&] {
        child_env = dos::peekw(dos::get_psp(), dos::psp_environment);
        EXPECT_EQ(dos::ems_open_handles(), 1);
    });
    EXPECT_EQ(child_env, state().swap_start + 1) << "the child did not get the swap region";
    EXPECT_EQ(dos::ems_open_handles(), 0);
    EXPECT_EQ(dos::ems_free_page_count(), 2048);
    EXPECT_EQ(state().ems_handle, 0);
}

// A busy manager (82h) is asked again, on the way out and on the way back.
TEST_F(Launcher, BusyEmsManagerIsWaitedOutInARun) {
    start();
    prepare();
    bool ems_used = false;
    dos::ems_answer_busy(3);  // the allocation
    expect_image_back_whole([&] {
        ems_used = dos::ems_open_handles() == 1;
        dos::ems_answer_busy(5);  // the first mapping of the swap-in
    });
    EXPECT_TRUE(ems_used);
    EXPECT_EQ(dos::ems_open_handles(), 0);
}

TEST_F(Launcher, ImageComesBackWholeFromTheSwapFile) {
    start();
    ASSERT_TRUE(enter_own_directory());
    prepare();
    ASSERT_EQ(swap_to_disk(), 0);
    EXPECT_EQ(state().swap_path, dos_dir + "\\DRAVNIK.$$$");
    EXPECT_TRUE(fs::exists(dir / "DRAVNIK.$$$"));
    uint32_t n = swap_bytes();
    uintmax_t size_during = 0;
    expect_image_back_whole([&] {
        size_during = fs::exists(dir / "DRAVNIK.$$$") ? fs::file_size(dir / "DRAVNIK.$$$") : 0;
        EXPECT_EQ(dos::ems_open_handles(), 0);
    });
    EXPECT_EQ(size_during, n);
    expect_swap_file_gone();
}

// A host child's load overwrites its block too (its PSP, environment, the
// program file's bytes and zeros behind them); the image comes back from
// either store.
TEST_F(Launcher, ImageComesBackWholeAfterAHostChild) {
    start();
    ASSERT_TRUE(enter_own_directory());
    support_script();
    for (bool disk : {false, true}) {
        SCOPED_TRACE(disk ? "swap file" : "EMS");
        prepare();
        if (disk) {
            ASSERT_EQ(swap_to_disk(), 0);
        }
        // One free block from the image top to the 640 KB line (a failed
        // request joins the free blocks), marked past the last unit.
        uint16_t ignored = 0, largest = 0;
        (void)dos::allocate_memory(0xFFFF, ignored, largest);  // refused: only its joining counts
        std::vector<uint8_t> before = fill_program_image();
        uint32_t past_units = (uint32_t(state().swap_start) << 4) + swap_bytes();
        std::fill(dos::memory() + past_units, dos::memory() + 0xA0000, 0xAA);
        result r = run(dos_dir + "\\CHILD.SH");
        EXPECT_EQ(r.shell_error, 0);
        EXPECT_EQ(r.error_level, 4);
        EXPECT_EQ(bytes_changed(before), 0u);
        EXPECT_EQ(dos::memory()[past_units], 0) << "the child's load did not reach past the image";
        EXPECT_EQ(dos::ems_open_handles(), 0);
        EXPECT_FALSE(fs::exists(dir / "DRAVNIK.$$$"));
    }
}

TEST_F(Launcher, ShellErrorOfEveryRefusal) {
    // Each case: what to arrange, the program, the expected value, and
    // whether the child may have run.
    struct refusal {
        const char* what;
        std::function<void(Launcher&)> arrange;
        std::string program;
        std::string tail;
        int16_t shell_error;
    };
    std::string path64 = "C:\\" + std::string(57, 'D') + ".EXE";  // 64 characters
    const refusal cases[] = {
        {"empty program path", nullptr, "", empty_tail, 11},
        {"program path of 65 characters", nullptr, path64 + "X", empty_tail, 11},
        {"tail of 129 bytes", nullptr, "C:\\CHILD.EXE", std::string(1, char(127)) + std::string(127, 'A') + "\r",
         launcher::tail_too_long},
        {"no such program", nullptr, "C:\\NONE.EXE", empty_tail, 2},
        {"no such directory", nullptr, "C:\\NODIR\\NONE.EXE", empty_tail, 3},
        {"copy to EMS fails",
         [](Launcher&) { dos::ems_fail_mappings_after(0); }, "C:\\CHILD.EXE", empty_tail,
         launcher::ems_copy_failed},
        {"probe block not released",
         [](Launcher&) {
             fixture::hook(0x21, 0x0400, [](dos::regs& r, dos::far_ptr previous) {
                 if (r.ah() == 0x49) {
                     r.ax = 9;
                     r.set_carry(true);
                     return;
                 }
                 dos::call_far(previous, r);
             });
         },
         "C:\\CHILD.EXE", empty_tail, launcher::probe_not_released},
    };
    int runs = 0;
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::reset_machine();
        start();
        prepare();
        dos::register_program("C:\\CHILD.EXE", [&] { ++runs; return 0; });
        dos::register_program(path64, [&] { return 0; });
        // A first child leaves 5: a refused run repeats it only when it
        // reached EXEC, and never changes it otherwise.
        dos::register_program("C:\\FIVE.EXE", [] { return 5; });
        ASSERT_EQ(run("C:\\FIVE.EXE").error_level, 5);
        runs = 0;
        if (c.arrange) c.arrange(*this);
        dos::far_ptr vector_21 = fixture::vector(0x21);
        auto blocks = owned_blocks();
        // A run leaves the program's block reaching to the probe's block,
        // over the one paragraph of its control block.
        if (c.shell_error == 2 || c.shell_error == 3) blocks.back().second++;
        result r = run(c.program, c.tail);
        EXPECT_EQ(r.shell_error, c.shell_error);
        EXPECT_EQ(runs, 0);
        EXPECT_EQ(fixture::vector(0x21), vector_21);
        EXPECT_EQ(dos::ems_open_handles(), 0);
        EXPECT_EQ(state().nesting_level, -1);
        if (c.shell_error == 2 || c.shell_error == 3) {
            EXPECT_EQ(r.error_level, 5) << "a refused EXEC repeats the last child's code";
        } else {
            EXPECT_EQ(r.error_level, -99);
        }
        if (c.shell_error != launcher::probe_not_released) {
            EXPECT_EQ(owned_blocks(), blocks);
        }
    }
    // The longest path runs.
    fixture::reset_machine();
    start();
    prepare();
    dos::register_program(path64, [&] { return 0; });
    EXPECT_EQ(run(path64).shell_error, 0);
}

TEST_F(Launcher, CopyToEmsFailingReleasesTheHandle) {
    start();
    prepare();
    bool ran = false;
    dos::register_program("C:\\CHILD.EXE", [&] { ran = true; return 0; });
    dos::ems_fail_mappings_after(2);
    result r = run("C:\\CHILD.EXE");
    EXPECT_EQ(r.shell_error, launcher::ems_copy_failed);
    EXPECT_FALSE(ran);
    EXPECT_EQ(dos::ems_open_handles(), 0);
    EXPECT_EQ(dos::ems_free_page_count(), 2048);
    // EMS that refuses the allocation, or has too few pages: no swap at all.
    dos::ems_fail_mappings_after(-1);
    dos::ems_controls c;
    c.refuse_allocation = true;
    dos::ems_reset(c);
    uint16_t child_env = 0;
    dos::register_program("C:\\CHILD.EXE", [&] {
        child_env = dos::peekw(dos::get_psp(), dos::psp_environment);
        return 0;
    });
    EXPECT_EQ(run("C:\\CHILD.EXE").shell_error, 0);
    EXPECT_GT(child_env, state().stack_segment + state().keep_size) << "only memory above the program top";
    // Fewer free pages at start than the run needs units: no swap either,
    // and no pages are asked for.
    c = dos::ems_controls{};
    c.free_pages = 3;
    start([&] { dos::ems_reset(c); });
    prepare();
    int handles_during = -1;
    dos::register_program("C:\\CHILD.EXE", [&] {
        child_env = dos::peekw(dos::get_psp(), dos::psp_environment);
        handles_during = dos::ems_open_handles();
        return 0;
    });
    EXPECT_EQ(run("C:\\CHILD.EXE").shell_error, 0);
    EXPECT_GT(state().swap_units, 3);
    EXPECT_EQ(handles_during, 0);
    EXPECT_EQ(dos::ems_free_page_count(), 3);
    EXPECT_GT(child_env, state().stack_segment + state().keep_size) << "only memory above the program top";
}

TEST_F(Launcher, DiskSwapOutFailures) {
    start();
    ASSERT_TRUE(enter_own_directory());
    // The write of the first unit: fails with a code, moves too little, or
    // succeeds after the critical-error handler recorded a code.
    struct failure {
        const char* what;
        int mode;
        int16_t shell_error;
    } cases[] = {{"write fails", 0, 256 + 5}, {"disk full", 1, 10}, {"critical error", 2, 0x0C}};
    for (const failure& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        ASSERT_EQ(swap_to_disk(), 0);
        bool ran = false;
        dos::register_program("C:\\CHILD.EXE", [&] { ran = true; return 0; });
        int mode = c.mode;
        dos::far_ptr crit_before = fixture::vector(0x24);
        dos::far_ptr kept = fixture::hook(0x21, 0x0500, [mode](dos::regs& r, dos::far_ptr previous) {
            if (r.ah() != 0x40) return dos::call_far(previous, r);
            if (mode == 0) {
                r.ax = 5;
                r.set_carry(true);
            } else if (mode == 1) {
                r.ax = 100;
                r.set_carry(false);
            } else {
                dos::regs e;
                e.di = 0x0C;
                dos::intr(0x24, e);
                dos::call_far(previous, r);
            }
        });
        result r = run("C:\\CHILD.EXE");
        dos::pokew(0, 0x21 * 4, kept.off);
        dos::pokew(0, 0x21 * 4 + 2, kept.seg);
        EXPECT_EQ(r.shell_error, c.shell_error);
        EXPECT_FALSE(ran);
        expect_swap_file_gone();
        EXPECT_EQ(state().no_ems, 1) << "an early return leaves no_ems set";
        EXPECT_EQ(fixture::vector(0x24), crit_before) << "the critical-error handler is gone";
    }
}

// open_swap_file's own DOS calls failing: the create, the reopen, or a
// critical error behind a create that DOS calls good.
TEST_F(Launcher, OpenSwapFileFailures) {
    start();
    ASSERT_TRUE(enter_own_directory());
    struct failure {
        const char* what;
        uint16_t call;  // AX of the call that fails
        int mode;       // 0: carry with code 5, 1: critical error 0Ch, then DOS's answer
        int16_t error;
        bool file_left;  // created, empty, and left on disk
    } cases[] = {
        {"create refused", 0x3C00, 0, 256 + 5, false},
        {"reopen refused", 0x3D12, 0, 256 + 5, true},  // read and write, deny all
        {"critical error behind the create", 0x3C00, 1, 0x0C, true},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(c.what);
        dos::far_ptr crit_before = fixture::vector(0x24);
        dos::far_ptr kept = fixture::hook(0x21, 0x0700, [c](dos::regs& r, dos::far_ptr previous) {
            if (r.ax != c.call) return dos::call_far(previous, r);
            if (c.mode == 0) {
                r.ax = 5;
                r.set_carry(true);
                return;
            }
            dos::regs e;
            e.di = 0x0C;
            dos::intr(0x24, e);
            dos::call_far(previous, r);
        });
        int16_t error = -1;
        launcher::open_swap_file(std::string_view("DRAVNIK.$$$\0", 12), error);
        dos::pokew(0, 0x21 * 4, kept.off);
        dos::pokew(0, 0x21 * 4 + 2, kept.seg);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(state().swap_handle, 0);
        EXPECT_EQ(fs::exists(dir / "DRAVNIK.$$$"), c.file_left);
        if (c.file_left) {
            EXPECT_EQ(fs::file_size(dir / "DRAVNIK.$$$"), 0u);
        }
        EXPECT_EQ(fixture::vector(0x24), crit_before) << "the critical-error handler is gone";
        fs::remove(dir / "DRAVNIK.$$$");
    }
}

TEST_F(Launcher, OneShotOptions) {
    start();
    prepare();
    uint16_t child_env = 0;
    bool ems_used = false;
    dos::register_program("C:\\CHILD.EXE", [&] {
        child_env = dos::peekw(dos::get_psp(), dos::psp_environment);
        ems_used = dos::ems_open_handles() == 1;
        return 0;
    });
    // no_ems survives an early return and holds for the next run only.
    launcher::forbid_ems();
    EXPECT_EQ(run("").shell_error, 11);
    EXPECT_EQ(state().no_ems, 1);
    EXPECT_EQ(run("C:\\CHILD.EXE").shell_error, 0);
    EXPECT_FALSE(ems_used);
    EXPECT_GT(child_env, state().stack_segment + state().keep_size) << "no swap: only memory above the top";
    EXPECT_EQ(state().no_ems, 0);
    EXPECT_EQ(run("C:\\CHILD.EXE").shell_error, 0);
    EXPECT_TRUE(ems_used);
    EXPECT_EQ(child_env, state().swap_start + 1);

    ASSERT_TRUE(enter_own_directory());
    // One open_swap_file serves one run; the next one uses EMS.
    ASSERT_EQ(swap_to_disk(), 0);
    bool file_during = false;
    dos::register_program("C:\\CHILD.EXE", [&] {
        file_during = fs::exists(dir / "DRAVNIK.$$$");
        ems_used = dos::ems_open_handles() == 1;
        return 0;
    });
    EXPECT_EQ(run("C:\\CHILD.EXE").shell_error, 0);
    EXPECT_TRUE(file_during);
    EXPECT_FALSE(ems_used);
    EXPECT_EQ(run("C:\\CHILD.EXE").shell_error, 0);
    EXPECT_FALSE(file_during);
    EXPECT_TRUE(ems_used);
}

TEST_F(Launcher, SwapFilePathBuilding) {
    start();
    ASSERT_TRUE(enter_own_directory());
    // Drive D: has a current directory of its own, not the root.
    fs::path d_sub = fs::path(std::getenv("DOS_DRIVE_D")) / dir.filename();
    fs::create_directory(d_sub);
    using fixture::change_directory;
    std::string d_dir = "D:\\" + dir.filename().string();
    ASSERT_TRUE(change_directory(d_dir));
    std::string long_name(70, 'L');
    struct path_case {
        std::string name;
        std::string path;  // empty: refused
    } cases[] = {
        {std::string("DRAVNIK.$$$\0", 12), dos_dir + "\\DRAVNIK.$$$"},
        {std::string("C:DRAVNIK.$$$\0", 14), dos_dir + "\\DRAVNIK.$$$"},
        {std::string("c:DRAVNIK.$$$\0", 14), "c:" + dos_dir.substr(2) + "\\DRAVNIK.$$$"},
        {std::string("D:DRAVNIK.$$$\0", 14), d_dir + "\\DRAVNIK.$$$"},
        {std::string("C:\\DRAVNIK.$$$\0", 15), "C:\\DRAVNIK.$$$"},
        {std::string("") + dos_dir.substr(2) + "\\SWAP.$$$" + '\0', "C:" + dos_dir.substr(2) + "\\SWAP.$$$"},
        {long_name + '\0', ""},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t handle_before = state().swap_handle;
        int16_t error = -1;
        launcher::open_swap_file(c.name, error);
        if (c.path.empty()) {
            EXPECT_EQ(error, 256 + 3);
            EXPECT_EQ(state().swap_handle, handle_before);
            continue;
        }
        EXPECT_EQ(error, 0);
        EXPECT_EQ(state().swap_path, c.path);
        EXPECT_NE(state().swap_handle, 0);
    }
    fs::remove(fs::path(std::getenv("DOS_DRIVE_C")) / "DRAVNIK.$$$");
    EXPECT_TRUE(change_directory("D:\\"));
    fs::remove_all(d_sub);
    // A refused swap file: the run does not swap to disk.
    start();
    prepare();
    launcher::forbid_ems();
    int16_t error = 0;
    launcher::open_swap_file(long_name + '\0', error);
    EXPECT_EQ(error, 256 + 3);
    uint16_t child_env = 0;
    dos::register_program("C:\\CHILD.EXE", [&] {
        child_env = dos::peekw(dos::get_psp(), dos::psp_environment);
        return 0;
    });
    EXPECT_EQ(run("C:\\CHILD.EXE").shell_error, 0);
    EXPECT_GT(child_env, state().stack_segment + state().keep_size);
}

// A second open_swap_file before a run: when it succeeds, the file of the
// first one does not stay behind; when it fails, the first file is still
// the run's.  Either way the image comes back whole and no file is left.
TEST_F(Launcher, SecondSwapFileBeforeARun) {
    start();
    ASSERT_TRUE(enter_own_directory());
    fs::path root = std::getenv("DOS_DRIVE_C");
    struct second_case {
        const char* what;
        std::string name;
        int16_t error;
        bool second;  // the run swaps to the second file, else to the first
    } cases[] = {
        {"second in another directory", "C:\\SECOND.$$$", 0, true},
        {"second the same file", std::string("c:") + dos_dir.substr(2) + "\\dravnik.$$$", 0, false},
        {"second cannot be created", "C:\\NODIR\\SECOND.$$$", 256 + 3, false},
        {"second path too long", std::string(70, 'L'), 256 + 3, false},
    };
    for (const second_case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        ASSERT_EQ(swap_to_disk(), 0);
        int16_t error = -1;
        launcher::open_swap_file(c.name + '\0', error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(fs::exists(dir / "DRAVNIK.$$$"), !c.second);
        bool file_during = false;
        expect_image_back_whole(
            [&] { file_during = fs::exists(c.second ? root / "SECOND.$$$" : dir / "DRAVNIK.$$$"); });
        EXPECT_TRUE(file_during);
        expect_swap_file_gone();
        EXPECT_FALSE(fs::exists(root / "SECOND.$$$"));
    }
}

TEST_F(Launcher, VectorsDriveAndDirectoryPutBack) {
    start();
    ASSERT_TRUE(enter_own_directory());
    prepare();
    // Vectors the checker set after start-up are out of the child's reach.
    dos::far_ptr checker_vector{0x0010, 0xC100};
    dos::place_handler(checker_vector, [](dos::regs&) {});
    dos::far_ptr at_start = fixture::vector(0x61);
    dos::pokew(0, 0x61 * 4, checker_vector.off);
    dos::pokew(0, 0x61 * 4 + 2, checker_vector.seg);
    dos::pokeb(0, 0x0504, 0x11);
    dos::pokeb(0, 0x0505, 0x11);
    dos::far_ptr v60 = fixture::vector(0x60);
    dos::far_ptr seen_61{};
    dos::register_program("C:\\CHILD.EXE", [&] {
        seen_61 = fixture::vector(0x61);
        dos::pokew(0, 0x60 * 4, 0x0000);
        dos::pokew(0, 0x60 * 4 + 2, dos::get_psp());
        dos::pokeb(0, 0x0504, 0x22);
        dos::pokeb(0, 0x0505, 0x22);
        fixture::change_directory("C:\\");
        call21(0x0E00, 0, 0, 3);  // drive D:
        EXPECT_EQ(call21(0x1900).al(), 3);
        return 0;
    });
    EXPECT_EQ(run("C:\\CHILD.EXE").shell_error, 0);
    EXPECT_EQ(seen_61, at_start);
    EXPECT_EQ(fixture::vector(0x61), checker_vector);
    EXPECT_EQ(fixture::vector(0x60), v60);
    EXPECT_EQ(dos::peekb(0, 0x0504), 0x22) << "the byte at 0000:0504 keeps the child's value";
    EXPECT_EQ(dos::peekb(0, 0x0505), 0x11);
    EXPECT_EQ(call21(0x1900).al(), 2);
    dos::far_ptr at{0x0300, 0xC000};
    dos::regs r;
    r.ax = 0x4700;
    r.dx = 0;
    r.ds = at.seg;
    r.si = at.off;
    dos::intr(0x21, r);
    EXPECT_EQ("C:\\" + dos::read_asciiz(at), dos_dir);
}

// A current directory deeper than the image's 64-byte place for it: the run
// comes back to it whole, and nothing of it spills into the launcher's data
// behind that place (the start-up snapshot of the vectors among them).
TEST_F(Launcher, DeepCurrentDirectoryComesBackWholeAndSpillsIntoNothing) {
    start();
    ASSERT_TRUE(enter_own_directory());
    prepare();
    std::string deep = dos_dir;
    fs::path host = dir;
    for (int i = 0; i < 20; ++i) {
        deep += "\\LEVEL" + std::to_string(10 + i);
        host /= "LEVEL" + std::to_string(10 + i);
    }
    fs::create_directories(host);
    ASSERT_GT(deep.size(), 150u);
    ASSERT_TRUE(fixture::change_directory(deep));
    std::vector<dos::far_ptr> at_start, seen;
    for (uint8_t n = 0; n < 0x20; ++n) at_start.push_back(fixture::vector(n));
    dos::register_program("C:\\CHILD.EXE", [&] {
        for (uint8_t n = 0; n < 0x20; ++n) seen.push_back(fixture::vector(n));
        return 0;
    });
    EXPECT_EQ(run("C:\\CHILD.EXE").shell_error, 0);
    ASSERT_EQ(seen.size(), at_start.size());
    for (uint8_t n = 0; n < 0x20; ++n) {
        if (n == 0x08 || n == 0x09) continue;  // the launcher's own during the run
        EXPECT_EQ(seen[n], at_start[n]) << "vector " << int(n);
    }
    std::string directory;
    ASSERT_EQ(dos::get_current_directory(0, directory), 0);
    EXPECT_EQ("C:\\" + directory, deep);
}

// The direct child writes CR LF on the last row: one scroll first.  A
// program that the child started does the same: no scroll of the launcher.
TEST_F(Launcher, CarriageReturnOnLastRowScrollsForTheDirectChildOnly) {
    start([] { dos::mouse_install(dos::mouse_kind::present); });
    EXPECT_EQ(state().mouse_present, 1);
    prepare();
    auto last_row_line = [] {
        dos::regs r;
        r.ax = 0x0200;
        r.dx = 0x1805;
        dos::intr(0x10, r);
        dos::fast_output('\r');
        dos::fast_output('\n');
    };
    dos::register_program("C:\\GRAND.EXE", [&] {
        screen.calls.clear();
        last_row_line();
        EXPECT_EQ(screen.calls, (std::vector<std::string>{"cursor 24,5"}));
        return 0;
    });
    dos::register_program("C:\\CHILD.EXE", [&] {
        screen.calls.clear();
        last_row_line();
        EXPECT_EQ(screen.calls,
                  (std::vector<std::string>{"cursor 24,5", "scroll 1 attr 7 0-6223", "cursor 23,0"}));
        EXPECT_EQ(screen.row, 24);
        EXPECT_EQ(screen.column, 0);
        uint16_t largest = 0;
        EXPECT_EQ(dos::resize_memory(dos::get_psp(), 0x100, largest), 0);
        EXPECT_EQ(dos::exec("C:\\GRAND.EXE", empty_tail), 0);
        return 0;
    });
    int16_t row = 0, column = 0;
    launcher::child_cursor(row, column);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(run("C:\\CHILD.EXE").shell_error, 0);
    EXPECT_EQ(dos::mouse_calls(), (std::vector<uint16_t>{0, 2, 1}));
    launcher::child_cursor(row, column);
    EXPECT_EQ(row, 25);
    EXPECT_EQ(column, 1);
}

// The last row that the INT 29h handler keeps free follows the video mode,
// the columns and, on an EGA or VGA in modes 0 to 4, the font's row count.
TEST_F(Launcher, ScreenGeometryOfTheCarriageReturnScroll) {
    struct geometry_case {
        const char* what;
        uint8_t mode, columns, rows;
        bool ega;
        uint8_t cursor_row;
        std::vector<std::string> calls;  // after the cursor is put on that row
    };
    const geometry_case cases[] = {
        {"EGA, 50 rows: row 24 is not the last", 3, 80, 50, true, 24, {}},
        {"EGA, 50 rows: the last row", 3, 80, 50, true, 49, {"scroll 1 attr 7 0-12623", "cursor 48,0"}},
        {"no EGA: 25 rows", 3, 80, 50, false, 24, {"scroll 1 attr 7 0-6223", "cursor 23,0"}},
        {"mode 7: 25 rows", 7, 80, 50, true, 24, {"scroll 1 attr 7 0-6223", "cursor 23,0"}},
        {"40 columns", 1, 40, 25, true, 24, {"scroll 1 attr 7 0-6183", "cursor 23,0"}},
    };
    for (const geometry_case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        prepare();
        screen.mode = c.mode;
        screen.columns = c.columns;
        screen.rows = c.rows;
        screen.ega = c.ega;
        std::vector<std::string> seen;
        dos::register_program("C:\\CHILD.EXE", [&] {
            dos::regs r;
            r.ax = 0x0200;
            r.dx = uint16_t(c.cursor_row << 8);
            dos::intr(0x10, r);
            screen.calls.clear();
            dos::fast_output('\r');
            seen = screen.calls;
            return 0;
        });
        EXPECT_EQ(run("C:\\CHILD.EXE").shell_error, 0);
        EXPECT_EQ(seen, c.calls);
    }
}

TEST_F(Launcher, EleventhNestedExecRefused) {
    start();
    prepare();
    int deepest = -1;
    uint16_t refused = 0;
    dos::register_program("C:\\NEST.EXE", [&] {
        deepest = state().nesting_level;
        uint16_t largest = 0;
        EXPECT_EQ(dos::resize_memory(dos::get_psp(), 0x100, largest), 0);
        uint16_t free_block = 0;
        EXPECT_EQ(dos::allocate_memory(0xFFFF, free_block, largest), 8);
        EXPECT_GT(largest, 0x200) << "memory enough for another level";
        uint16_t err = dos::code(dos::exec("C:\\NEST.EXE", empty_tail));
        if (err) refused = err;
        return 0;
    });
    EXPECT_EQ(run("C:\\NEST.EXE").shell_error, 0);
    EXPECT_EQ(deepest, 9);
    EXPECT_EQ(refused, 8);
    EXPECT_EQ(state().nesting_level, -1);
}

TEST_F(Launcher, StartUpFindsMouseOnlyWhereADriverAnswers) {
    int resets = 0;
    auto counting_driver = [&](dos::far_ptr at) {
        dos::place_handler(at, [&](dos::regs& r) {
            ++resets;
            r.ax = 0xFFFF;
        });
        dos::pokew(0, 0x33 * 4, at.off);
        dos::pokew(0, 0x33 * 4 + 2, at.seg);
    };
    start([] { dos::mouse_install(dos::mouse_kind::absent_null_vector); });
    EXPECT_EQ(state().mouse_present, 0);
    start([] { dos::mouse_install(dos::mouse_kind::absent_bare_iret); });
    EXPECT_EQ(state().mouse_present, 0);
    // A handler that sits behind a bare IRET at offset 0, or at segment 0,
    // is never asked.
    start([&] {
        counting_driver(dos::far_ptr{0x0000, 0xC200});
        dos::pokeb(0xC200, 0, 0xCF);
    });
    start([&] { counting_driver(dos::far_ptr{0x0600, 0x0000}); });
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(state().mouse_present, 0);
    start([&] { counting_driver(dos::far_ptr{0x0000, 0xC200}); });
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(state().mouse_present, 1);
}

TEST_F(Launcher, StartUpEmsTests) {
    struct ems_case {
        const char* what;
        dos::ems_controls controls;
        bool fail_output_status;
        uint16_t free_pages;
    };
    dos::ems_controls v30, v32, busy, absent;
    v30.version = 0x30;
    v32.version = 0x32;
    v32.free_pages = 100;
    busy.busy_answers = 7;
    busy.free_pages = 50;
    absent.present = false;
    const ems_case cases[] = {
        {"version 4.0", dos::ems_controls{}, false, 2048},
        {"version 3.0 counts as none", v30, false, 0},
        {"version 3.2", v32, false, 100},
        {"busy answers are waited out", busy, false, 50},
        {"absent", absent, false, 0},
        {"device without output status", dos::ems_controls{}, true, 0},
    };
    for (const ems_case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::reset_machine();
        start([&] {
            dos::ems_reset(c.controls);
            if (c.fail_output_status)
                fixture::hook(0x21, 0x0600, [](dos::regs& r, dos::far_ptr previous) {
                    if (r.ax == 0x4407) {
                        r.ax = 1;
                        r.set_carry(true);
                        return;
                    }
                    dos::call_far(previous, r);
                });
        });
        EXPECT_EQ(state().ems_free_pages, c.free_pages);
        if (c.free_pages) {
            EXPECT_EQ(state().ems_frame, dos::ems_frame_segment);
        }
    }
}

TEST_F(Launcher, ReleaseAndReclaimHeap) {
    start();
    const auto& s = state();
    auto block_end = [&] {
        return uint32_t(s.psp_segment) + dos::peekw(uint16_t(s.psp_segment - 1), 3);
    };
    EXPECT_EQ(block_end(), dos::conventional_top);
    launcher::release_heap(16 * 100);
    EXPECT_EQ(block_end(), dos::conventional_top - 100u);
    launcher::release_heap(640000);
    EXPECT_EQ(block_end(), s.heap_segment) << "the data segment is never given back";
    launcher::reclaim_heap(16 * 10);
    EXPECT_EQ(block_end(), s.heap_segment + 10u);
    launcher::reclaim_heap(800000);
    EXPECT_EQ(block_end(), dos::conventional_top);
}

}  // namespace
