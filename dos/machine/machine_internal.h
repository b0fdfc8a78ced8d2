// What the machine's modules (memory, EXEC, EMS and mouse) share.
#pragma once

#include "dos/machine/internal.h"

#include <string>
#include <string_view>

namespace dos::internal {

// Memory control blocks (machine.cpp).  The first block of the chain lies
// above the DOS kernel; the chain ends at the 640 KB line.
constexpr uint16_t first_mcb_segment = 0x0800;

// 48h, 49h, 4Ah on behalf of `owner` (a PSP segment): 0 or a DOS error code.
uint16_t mcb_allocate(uint16_t paragraphs, uint16_t owner, uint16_t& segment, uint16_t& largest);
uint16_t mcb_free(uint16_t segment);
uint16_t mcb_resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest);
// Frees every block owned by a program that ends.
void mcb_free_owned(uint16_t owner);
void mcb_set_owner(uint16_t segment, uint16_t owner);
// Size of the largest free block, 0 when there is none or the chain is broken.
uint16_t mcb_largest_free();

uint16_t running_psp();
void set_running_psp(uint16_t segment);

// Builds a program segment prefix at `segment` for a block ending at `top`.
// `tail` is a DOS command tail as stored at 80h: count byte, text, CR.
void build_psp(uint16_t segment, uint16_t parent, uint16_t top, uint16_t environment,
               std::string_view tail);
// Writes an environment block: NUL-separated strings, an empty one, the word
// 1 and the program's path.  Returns its size in bytes.
uint32_t environment_bytes(std::string_view strings, std::string_view program_path,
                           std::string& block);

// The modules' parts of machine_start().
void exec_start();
void ems_start();
void mouse_start();

}  // namespace dos::internal
