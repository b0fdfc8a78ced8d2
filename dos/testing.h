// What tests control of the machine, and what they may look at.  Programs
// never include this header.
#pragma once

#include "dos/dos.h"

#include <functional>
#include <string_view>
#include <vector>

namespace dos {

// The chain of memory control blocks as it stands.
struct memory_block {
    uint16_t segment = 0;     // first paragraph of the block (after its control block)
    uint16_t owner = 0;       // PSP segment of its program; 0 = free
    uint16_t paragraphs = 0;
};
std::vector<memory_block> memory_blocks();

// Programs that tests give to the machine: EXEC of this DOS path runs `main`
// inside the machine, with a PSP of its own, instead of a host program.  Its
// return value is its exit code, as is the code of a 4Ch it makes.
using machine_program = std::function<int()>;
void register_program(std::string_view dos_path, machine_program main);
void unregister_programs();

// Expanded memory (INT 67h, EMS 4.0) as tests shape it.  Each call starts the
// manager afresh: every handle is freed.
struct ems_controls {
    bool present = true;          // false: no device and a null INT 67h vector
    uint8_t version = 0x40;       // BCD, 32h = 3.2
    uint16_t free_pages = 2048;   // 16 KB pages
    bool refuse_allocation = false;   // 43h answers 88h whatever is asked
    int mappings_before_failure = -1; // 44h fails (80h) after this many; -1 never
    int busy_answers = 0;             // the next calls answer 82h (busy)
};
void ems_reset(const ems_controls& controls);
// Change what the running manager does, keeping its handles.
void ems_fail_mappings_after(int mappings);   // -1: never
void ems_answer_busy(int calls);
uint16_t ems_free_page_count();
uint16_t ems_open_handles();
// The mouse driver (INT 33h): absent (a null vector) unless a test installs
// one.  `calls` lists the functions it was asked for, in order.
enum class mouse_kind { absent_null_vector, absent_bare_iret, present };
void mouse_install(mouse_kind kind);
const std::vector<uint16_t>& mouse_calls();

// The host's file locks as on a file system without them (false), or as the
// host has them (true, the default): without, the sharing modes hold among
// the program's own handles only.
void host_file_locks(bool available);

}  // namespace dos
