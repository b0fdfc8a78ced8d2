// The swapping child launcher: the program's entry, and the six operations
// through which the checker runs an outside program with the rest of its
// image swapped out to expanded memory or a disk file and back.
#pragma once

#include <cstdint>
#include <string_view>

namespace launcher {

// shell_error values of the launcher's own (besides 0, DOS error codes,
// 256 + a DOS code for swap-file calls, and the critical-error code).
constexpr int16_t ems_copy_failed = -2;
constexpr int16_t probe_not_released = -3;
constexpr int16_t not_initialised = -4;
constexpr int16_t abnormal_end = -5;     // the child did not end normally (signal, type not 0)
constexpr int16_t tail_too_long = -6;    // a command tail of more than 128 bytes: nothing run

// The program's entry: DOS version check, mouse test, the start-up vector
// snapshot, the EMS tests, then the hand-over to the checker's own start.
// Never returns (the checker's start ends the program).
[[noreturn]] void start(void (*checker_start)());

void measure_image_top(uint16_t& top, int16_t& error);
void ems_too_small(int16_t& flag);
void forbid_ems();
void open_swap_file(std::string_view name, int16_t& error);
// `tail` is a DOS command tail: count byte, text, carriage return.
void run_child(std::string_view program, std::string_view tail, int16_t& error_level,
               int16_t& shell_error);
void child_cursor(int16_t& row, int16_t& column);

// The checker's run-time support in the image: giving dynamic memory back to
// DOS before a child run and taking it back afterwards, at most `bytes`.
void release_heap(uint32_t bytes);
void reclaim_heap(uint32_t bytes);

}  // namespace launcher
