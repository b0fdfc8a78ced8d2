// The operations through which the checker runs an outside program: the
// sizes of a run and the memory top, the one-shot options, and `run_child`,
// which swaps the image above the resident part out, runs the child with
// the vectors of program start, and brings everything back.  Also the
// checker's run-time support that gives its heap back to DOS and takes it
// again.
#include <algorithm>

#include "launcher/internal.h"

namespace launcher {

using namespace internal;

namespace {

enum class medium { none, ems, disk };

// The sizes of a run (paragraphs, units), also written into the image.
void compute_sizes() {
    uint32_t total = uint32_t(st.stack_segment) + st.keep_size - st.psp_segment;
    constexpr uint32_t resident_bytes = layout::startup_code;
    st.resident_size = uint16_t((resident_bytes + 15) / 16 + 16 + 5);
    st.swap_start = uint16_t(st.psp_segment + st.resident_size);
    uint32_t region = total > st.resident_size ? total - st.resident_size : 0;
    st.swap_units = uint16_t(region / unit_paragraphs + 1);
    dos::pokew(st.launcher_segment, layout::keep_size_word, st.keep_size);
    dos::pokew(st.launcher_segment, layout::resident_size_word, st.resident_size);
}

// 4Ah with FFFFh paragraphs, which DOS refuses: the size the program's block
// can grow to now.
uint16_t largest_program_block() {
    uint16_t largest = 0xFFFF;
    (void)dos::resize_memory(st.psp_segment, 0xFFFF, largest);  // refused: the answer is `largest`
    return largest;
}

void resize_program_block(uint16_t paragraphs) {
    uint16_t largest = 0;
    // A size the block can take: smaller than now, or at most what DOS just
    // reported it can grow to.  What a refusal leaves, EXEC or the check
    // of the swap-in's reach reports.
    (void)dos::resize_memory(st.psp_segment, paragraphs, largest);
}

// Why a run may not start (11, -4, -6), or 0.
int16_t refusal(std::string_view program, std::string_view tail) {
    if (program.empty() || program.size() > 64) return bad_program_path;
    if (st.psp_segment == 0) return not_initialised;
    // The tail buffer holds 128 bytes: a longer tail is refused, not cut.
    if (tail.size() > 128) return tail_too_long;
    return 0;
}

// The memory top: the first free block above the program (released at once;
// false when it cannot be), or the PSP's top of memory.  `reach` is how far
// the program's block could grow now: after the child it must reach as far
// again wherever the image comes back.
bool find_memory_top(uint32_t& reach) {
    uint16_t probe = 0, largest = 0;
    if (dos::allocate_memory(2000, probe, largest) == dos::error::none) {
        st.top_segment = probe;
        if (dos::free_memory(probe) != dos::error::none) return false;
    } else {
        st.top_segment = dos::peekw(st.psp_segment, dos::psp_top_of_memory);
    }
    reach = uint32_t(st.psp_segment) + largest_program_block();
    return true;
}

// The drive and directory, behind a backslash.  The image has DOS's 64
// bytes for the directory; the layer's may be deeper, so the run goes back
// to the whole of it, and the image's copy never runs past its end.
void save_drive_and_directory() {
    dos::pokeb(st.launcher_segment, layout::saved_drive, dos::current_drive());
    std::string directory;
    (void)dos::get_current_directory(0, directory);  // the current drive always answers
    st.saved_directory = "\\" + directory;
    put_text(layout::saved_directory, st.saved_directory.substr(0, 64) + '\0');
}

// To the swap file when one is open, else to EMS unless it is forbidden or
// short of pages, else nothing.  0, or the value of a failed swap-out.
int16_t swap_out(medium& swap) {
    if (st.swap_handle != 0) {
        compute_sizes();
        if (int16_t error = disk_copy(true)) return error;
        swap = medium::disk;
    } else if (!st.no_ems) {
        compute_sizes();
        if (st.ems_free_pages < st.swap_units) return 0;
        if (until_not_busy([] { return dos::ems_allocate(st.swap_units, st.ems_handle); }) != dos::ems_code::success)
            return 0;
        st.ems_pages = st.swap_units;
        if (!ems_copy(true)) {
            release_ems_handle();
            return ems_copy_failed;
        }
        swap = medium::ems;
    }
    return 0;
}

// The EXEC buffers in the resident data: tail, the two FCBs parsed from it,
// the parameter block, the program path.
void fill_exec_buffers(std::string_view program, std::string_view tail) {
    constexpr uint8_t skip_leading_separators = 0x01;
    const uint16_t seg = st.launcher_segment;
    dos::copy_in(image_at(layout::command_tail), tail.data(), uint32_t(tail.size()));
    far_ptr after_first{}, after_second{};
    dos::parse_filename(image_at(uint16_t(layout::command_tail + 1)), image_at(layout::fcb1),
                        skip_leading_separators, after_first);
    dos::parse_filename(after_first, image_at(layout::fcb2), skip_leading_separators, after_second);
    const uint16_t block[7] = {st.env_segment, layout::command_tail, seg, layout::fcb1, seg, layout::fcb2, seg};
    for (int i = 0; i < 7; ++i) dos::pokew(seg, uint16_t(layout::exec_block + 2 * i), block[i]);
    put_text(layout::program_path, std::string(program) + '\0');
}

// Every child starts with the vectors of program start and the launcher's
// handlers; the checker's own vectors wait in the run snapshot.
void set_run_vectors() {
    take_snapshot(layout::run_snapshot);
    restore_snapshot(layout::startup_snapshot);
    keep_vector(kept10, dos::get_vector(0x10));
    screen_geometry();
    struct run_handler {
        kept slot;
        uint16_t entry;
    };
    for (const run_handler& h : {run_handler{kept21, int21_entry}, run_handler{kept29, int29_entry},
                                 run_handler{kept08, int08_entry}, run_handler{kept09, int09_entry}}) {
        keep_vector(h.slot, dos::get_vector(kept_numbers[h.slot]));
        dos::set_vector(kept_numbers[h.slot], image_at(h.entry));
    }
}

// The block shrunk to the resident part (to the whole program when nothing
// was swapped out), then EXEC; true when the child did not end normally.
bool run(medium swap) {
    uint32_t whole = uint32_t(st.stack_segment) + st.keep_size - st.psp_segment;
    resize_program_block(swap == medium::none ? uint16_t(std::min<uint32_t>(whole, 0xFFFF)) : st.resident_size);
    st.nesting_level = -1;
    dos::error refused = dos::exec(image_at(layout::program_path), image_at(layout::exec_block));
    if (refused != dos::error::none) {
        st.exec_error = dos::code(refused);
        return false;
    }
    uint16_t code = dos::get_return_code();
    st.child_exit_code = uint8_t(code);
    st.exec_error = 0;
    return (code >> 8) != 0;  // the termination type
}

// The block grown as far as DOS allows, and the image copied back.  Memory
// that the child left in use inside the region the image comes back to
// would be overwritten, and an image that cannot come back leaves nothing
// to return to: both end the program.
void swap_in(medium swap, uint32_t reach_before) {
    resize_program_block(largest_program_block());
    if (swap == medium::none) return;
    uint32_t image_end = uint32_t(st.swap_start) + uint32_t(st.swap_units) * unit_paragraphs;
    if (uint32_t(st.psp_segment) + largest_program_block() < std::min(image_end, reach_before)) {
        if (swap == medium::ems) release_ems_handle();
        else delete_swap_file();
        fatal(layout::memory_message);
    }
    if (swap == medium::ems) {
        bool good = ems_copy(false);
        release_ems_handle();
        if (!good) fatal(layout::ems_message);
    } else if (!read_image_from_swap_file()) {
        fatal(layout::disk_message);
    }
}

// The block back to the memory top, the checker's vectors, the one-shot
// options cleared, the drive and directory of before the run.
void restore() {
    resize_program_block(uint16_t(st.top_segment - st.psp_segment));
    restore_snapshot(layout::run_snapshot);
    st.nesting_level = -1;
    st.no_ems = 0;
    dos::select_drive(dos::peekb(st.launcher_segment, layout::saved_drive));
    // A directory the child removed cannot be gone back to: the run goes on
    // where the child left it, as DOS's own shell does.
    (void)dos::change_directory(st.saved_directory);
}

}  // namespace

void measure_image_top(uint16_t& top, int16_t& error) {
    uint16_t block = 0, largest = 0;
    if (dos::error refused = dos::allocate_memory(1000, block, largest); refused != dos::error::none) {
        error = int16_t(dos::code(refused));
        top = largest;
        return;
    }
    if (dos::error refused = dos::free_memory(block); refused != dos::error::none) {
        error = int16_t(dos::code(refused));
        top = 0;
        return;
    }
    st.keep_size = uint16_t(block - st.stack_segment);
    top = st.keep_size;
    error = 0;
}

void ems_too_small(int16_t& flag) {
    compute_sizes();
    flag = st.ems_free_pages < st.swap_units ? 1 : 0;
}

void forbid_ems() { st.no_ems = 1; }

void run_child(std::string_view program, std::string_view tail, int16_t& error_level,
               int16_t& shell_error) {
    if (int16_t refused = refusal(program, tail)) {
        shell_error = refused;
        return;
    }
    uint32_t reach_before = 0;
    if (!find_memory_top(reach_before)) {
        shell_error = probe_not_released;
        return;
    }
    save_drive_and_directory();
    medium swap = medium::none;
    if (int16_t error = swap_out(swap)) {
        shell_error = error;
        return;
    }
    fill_exec_buffers(program, tail);
    set_run_vectors();
    bool abnormal = run(swap);
    swap_in(swap, reach_before);
    restore();

    error_level = st.child_exit_code;
    uint8_t row = 0, column = 0;
    dos::get_cursor(row, column);
    st.saved_cursor = uint16_t((row << 8) | column);
    if (st.exec_error != 0) shell_error = int16_t(st.exec_error);
    else shell_error = abnormal ? abnormal_end : 0;
}

void child_cursor(int16_t& row, int16_t& column) {
    row = int16_t((st.saved_cursor >> 8) + 1);
    column = int16_t((st.saved_cursor & 0xFF) + 1);
}

// The heap lies above the checker's data and stack segment, up to the end
// of the program's block; giving it back shrinks the block.
void release_heap(uint32_t bytes) {
    if (st.psp_segment == 0) return;
    uint16_t size = dos::peekw(uint16_t(st.psp_segment - 1), 3);
    uint32_t end = uint32_t(st.psp_segment) + size;
    uint32_t spare = end > st.heap_segment ? end - st.heap_segment : 0;
    uint32_t give = std::min(spare, bytes / 16);
    resize_program_block(uint16_t(size - give));
}

void reclaim_heap(uint32_t bytes) {
    if (st.psp_segment == 0) return;
    uint16_t size = dos::peekw(uint16_t(st.psp_segment - 1), 3);
    uint32_t want = std::min<uint32_t>(uint32_t(size) + bytes / 16, largest_program_block());
    resize_program_block(uint16_t(want));
}

}  // namespace launcher
