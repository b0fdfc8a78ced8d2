// The swapping child launcher: the program's entry, and the six operations
// through which the checker runs an outside program with the rest of its
// image swapped out to expanded memory or a disk file and back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

// shell_error values of the launcher's own, besides 0, DOS error codes and
// the critical-error code.  10 and 11 coincide with DOS error codes of EXEC.
constexpr int16_t short_swap_transfer = 10;   // a swap-out call moved fewer than 16384 bytes
constexpr int16_t bad_program_path = 11;      // empty or longer than 64 characters: nothing run
constexpr int16_t swap_file_error_base = 256; // plus the DOS code of a failed swap-file call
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
// A swap file that `open_swap_file` made and no run used (its first child
// was never run) is deleted, so that none stays behind.
void discard_swap_file();
// `tail` is a DOS command tail: count byte, text, carriage return.
void run_child(std::string_view program, std::string_view tail, int16_t& error_level,
               int16_t& shell_error);
void child_cursor(int16_t& row, int16_t& column);

// The checker's run-time support in the image: giving dynamic memory back to
// DOS before a child run and taking it back afterwards, at most `bytes`.
void release_heap(uint32_t bytes);
void reclaim_heap(uint32_t bytes);

// --- Additions: the start-up without the hand-over, and what the launcher
// knows of itself, for the checker's run-time support and for tests.

// Start-up steps up to the hand-over (version check, mouse, snapshot, EMS);
// `start` begins with it.  Calling it again starts the launcher afresh.
void initialise();

// The fatal path's message when a child left memory in use where the image
// must come back (the program then ends with exit code 2).
constexpr const char* memory_in_use_message = "Memory left in use by child program";

// The launcher's state and the image layout (segments are paragraph numbers).
struct state_t {
    // The image, from the PSP upward: the PSP (0 until start-up ran), the
    // launcher's code and data, the string-argument routine, the checker's
    // run-time support and code, its data and stack segment, and its heap
    // up to the block's end.
    uint16_t psp_segment = 0, launcher_segment = 0, strings_segment = 0, checker_segment = 0,
             stack_segment = 0, heap_segment = 0;
    // Recorded at start-up.
    uint16_t env_segment = 0;
    uint8_t mouse_present = 0;
    uint16_t ems_frame = 0, ems_free_pages = 0;
    // The sizes of a run (paragraphs above the stack segment that belong to
    // the program, paragraphs that stay, the first one swapped, 16 KB units)
    // and the memory top found at its start.
    uint16_t keep_size = 4096, resident_size = 0, swap_start = 0, swap_units = 0, top_segment = 0;
    // The stores: the swap file (handle 0: none) and EMS (handle 0: none).
    uint16_t swap_handle = 0;
    std::string swap_path;
    uint16_t ems_handle = 0, ems_pages = 0;
    // The one-shot option and what the last run left.
    uint8_t no_ems = 0, child_exit_code = 0;
    uint16_t exec_error = 0, saved_cursor = 0;
    std::string saved_directory;  // "\" and the directory, whole: the image holds 64 bytes of it
    // Kept by the handlers while a child runs: the EXEC nesting (-1: no
    // child), the code of the critical-error handler, the screen geometry.
    int16_t nesting_level = -1;
    uint16_t crit_error = 0, last_row = 24, columns = 80;
};
const state_t& state();

// Offsets in the launcher's segment of what lies in the machine's memory.
namespace layout {
constexpr uint16_t exec_block = 3;          // behind the entry jump
constexpr uint16_t swap_path = exec_block + 14;
constexpr uint16_t ems_message = swap_path + 65;        // "EMS memory problem$"
constexpr uint16_t disk_message = ems_message + 19;     // "Can't open disk file$"
constexpr uint16_t memory_message = disk_message + 21;  // memory_in_use_message + '$'
constexpr uint16_t line_end = memory_message + 36;      // bell, CR, LF, '$'
constexpr uint16_t program_path = line_end + 4;
constexpr uint16_t command_tail = program_path + 65;
constexpr uint16_t fcb1 = command_tail + 130;
constexpr uint16_t fcb2 = fcb1 + 37;
constexpr uint16_t run_state = fcb2 + 37;               // the launcher's scalars
constexpr uint16_t run_snapshot = run_state + 64;
constexpr uint16_t kept_vectors = run_snapshot + 1053;  // INT 08h, 09h, 10h, 21h, 29h
constexpr uint16_t kernel_stack = kept_vectors + 20;
constexpr uint16_t resident_code = kernel_stack + 198;  // the handlers and swap-in
constexpr uint16_t resident_code_size = 1280;
constexpr uint16_t startup_code = resident_code + resident_code_size;
constexpr uint16_t operations_code = startup_code + 384;
constexpr uint16_t startup_data = operations_code + 2304;
constexpr uint16_t saved_drive = startup_data;
constexpr uint16_t saved_directory = saved_drive + 1;   // '\' and 64 bytes
constexpr uint16_t version_message = saved_directory + 65;  // "DOS 3.00 or later required$"
constexpr uint16_t version_line_end = version_message + 27;
constexpr uint16_t device_name = version_line_end + 4;      // "EMMXXXX0", NUL
constexpr uint16_t keep_size_word = device_name + 9;
constexpr uint16_t resident_size_word = keep_size_word + 2;
constexpr uint16_t startup_snapshot = resident_size_word + 2;
constexpr uint16_t psp_copy = startup_snapshot + 1053;     // 256 bytes, the segment's end
constexpr uint16_t segment_bytes = psp_copy + 256;
constexpr uint16_t snapshot_bytes = 1053;
}  // namespace layout

}  // namespace launcher
