// The machine for in-process tests: started once per process, put back to
// its state at start before every test.
#pragma once

#include "dos/dos.h"
#include "dos/testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace fixture {

inline std::vector<uint8_t>& pristine() {
    static std::vector<uint8_t> copy;
    return copy;
}

// Conventional memory from the vector table to the 640 KB line, as at start
// (the BIOS data area excepted: the clock and keyboard live there).
inline void reset_machine() {
    static bool started = false;
    if (!started) {
        static char name[] = "launcher_test";
        static char* argv[] = {name, nullptr};
        dos::start(1, argv);
        pristine().assign(dos::memory(), dos::memory() + 0xA0000);
        started = true;
    }
    std::memcpy(dos::memory(), pristine().data(), 0x400);
    std::memcpy(dos::memory() + 0x500, pristine().data() + 0x500, 0xA0000 - 0x500);
    dos::unregister_programs();
    dos::ems_reset(dos::ems_controls{});
    dos::mouse_install(dos::mouse_kind::absent_null_vector);
}

// A handler placed in memory that no program uses (the C000h ROM area) and
// hooked onto vector n; the previous vector is given to it for chaining.
inline dos::far_ptr hook(uint8_t n, uint16_t offset,
                         std::function<void(dos::regs&, dos::far_ptr previous)> h) {
    dos::far_ptr at{offset, 0xC000};
    dos::far_ptr previous{dos::peekw(0, uint16_t(n * 4)), dos::peekw(0, uint16_t(n * 4 + 2))};
    dos::place_handler(at, [h, previous](dos::regs& r) { h(r, previous); });
    dos::pokew(0, uint16_t(n * 4), at.off);
    dos::pokew(0, uint16_t(n * 4 + 2), at.seg);
    return previous;
}

// 3Bh with the path in memory that no program uses; true when DOS took it.
inline bool change_directory(const std::string& path) {
    dos::far_ptr at{0x0300, 0xC000};
    std::string z = path + '\0';
    dos::copy_in(at, z.data(), uint32_t(z.size()));
    dos::regs r;
    r.ax = 0x3B00;
    r.ds = at.seg;
    r.dx = at.off;
    dos::intr(0x21, r);
    return !r.carry();
}

inline dos::far_ptr vector(uint8_t n) {
    return dos::far_ptr{dos::peekw(0, uint16_t(n * 4)), dos::peekw(0, uint16_t(n * 4 + 2))};
}

}  // namespace fixture
