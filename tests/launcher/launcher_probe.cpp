// A stand-in for the checker in whole-process tests of the launcher:
//   launcher_probe run PROGRAM [WORD...]   run PROGRAM with the words as its tail
//   launcher_probe uninit PROGRAM          run_child before the start-up ran
//   launcher_probe start                   the start-up, then "checker started"
//   launcher_probe fatal-ems | fatal-disk | fatal-memory
//                                          a child that breaks the swap-in, with
//                                          a takeover of 4Ch that would give 5
//   launcher_probe delete-swap             a child that deletes the swap file by
//                                          its name, which the held file outlives
// Each run prints "error_level=N shell_error=M".
#include "dos/dos.h"
#include "dos/testing.h"
#include "launcher/launcher.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> words;

std::string dos_tail(const std::string& text) {
    return std::string(1, char(text.size())) + text + "\r";
}

void report(int16_t error_level, int16_t shell_error) {
    std::printf("error_level=%d shell_error=%d\n", error_level, shell_error);
    std::fflush(stdout);
}

void run(const std::string& program, const std::string& text) {
    int16_t error_level = 0, shell_error = 0;
    launcher::run_child(program, dos_tail(text), error_level, shell_error);
    report(error_level, shell_error);
}

// What the checker does before a run: give memory back and measure the top.
void prepare(bool disk) {
    launcher::release_heap(640000);
    uint16_t top = 0;
    int16_t error = 0;
    launcher::measure_image_top(top, error);
    if (disk) {
        launcher::forbid_ems();
        launcher::open_swap_file(std::string_view("DRAVNIK.$$$\0", 12), error);
        if (error != 0) {
            std::printf("no swap file: %d\n", error);
            dos::terminate(3);
        }
    }
}

void checker() {
    const std::string& mode = words.at(1);
    if (mode == "start") {
        std::printf("checker started\n");
        return;
    }
    if (mode == "run") {
        std::string text;
        for (size_t i = 3; i < words.size(); ++i) text += " " + words[i];
        prepare(false);
        run(words.at(2), text);
        launcher::reclaim_heap(800000);
        return;
    }
    // The checker's takeover of the terminate request, as it keeps its own
    // exit level: every end of the program would give 5 through it.
    static dos::far_ptr previous21{dos::peekw(0, 0x21 * 4), dos::peekw(0, 0x21 * 4 + 2)};
    const dos::far_ptr takeover{0x0000, 0xC100};
    dos::place_handler(takeover, [](dos::regs& r) {
        if (r.ah() == 0x4C) r.set_al(5);
        dos::call_far(previous21, r);
    });
    dos::pokew(0, 0x21 * 4, takeover.off);
    dos::pokew(0, 0x21 * 4 + 2, takeover.seg);
    if (mode == "fatal-ems") {
        dos::register_program("C:\\BREAK.EXE", [] {
            dos::ems_fail_mappings_after(0);
            return 0;
        });
        prepare(false);
    } else if (mode == "fatal-disk") {
        // The child closes the handle it inherited, so the image cannot be
        // read back.
        dos::register_program("C:\\BREAK.EXE", [] {
            dos::regs r;
            r.ax = 0x3E00;
            r.bx = launcher::state().swap_handle;
            dos::intr(0x21, r);
            return 0;
        });
        prepare(true);
    } else if (mode == "delete-swap") {
        dos::register_program("C:\\BREAK.EXE", [] {
            dos::regs r;
            r.ax = 0x4100;
            r.ds = launcher::state().launcher_segment;
            r.dx = launcher::layout::swap_path;
            dos::intr(0x21, r);
            return 0;
        });
        prepare(true);
    } else if (mode == "fatal-memory") {
        dos::register_program("C:\\BREAK.EXE", [] {
            // A block left behind as a resident program leaves one: owned
            // by DOS (8), so that the end of this child does not free it.
            uint16_t segment = 0, largest = 0;
            (void)dos::resize_memory(dos::get_psp(), 0x0100, largest);  // the allocation answers for it
            if (dos::allocate_memory(0x0100, segment, largest) == dos::error::none)
                dos::pokew(uint16_t(segment - 1), 1, 0x0008);
            return 0;
        });
        prepare(false);
    }
    run("C:\\BREAK.EXE", "");
    std::printf("checker went on\n");
}

}  // namespace

int main(int argc, char** argv) {
    dos::start(argc, argv);
    words = dos::arguments();
    if (words.size() >= 3 && words[1] == "uninit") {
        run(words[2], "");
        return 0;
    }
    launcher::start(checker);
}
