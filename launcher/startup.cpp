// The launcher's start-up, the program's entry: the image laid out in
// memory, the DOS version check, the mouse test, the start-up snapshot of
// the vectors and the EMS tests, then the hand-over to the checker.
#include "launcher/internal.h"

namespace launcher {

namespace internal {

state_t st;

}  // namespace internal

using namespace internal;

namespace {

// Paragraphs of the image parts above the launcher's segment.
constexpr uint16_t strings_paragraphs = 2;
constexpr uint16_t checker_code_paragraphs = 0x0C00;  // run-time support and code, 48 KB
constexpr uint16_t checker_data_paragraphs = 0x0600;  // data and stack, 24 KB

// The image as it lies in memory: the launcher's fixed data.
void lay_out_image() {
    st.launcher_segment = uint16_t(st.psp_segment + 16);
    st.strings_segment = uint16_t(st.launcher_segment + (layout::segment_bytes + 15) / 16);
    st.checker_segment = uint16_t(st.strings_segment + strings_paragraphs);
    st.stack_segment = uint16_t(st.checker_segment + checker_code_paragraphs);
    st.heap_segment = uint16_t(st.stack_segment + checker_data_paragraphs);
    const uint8_t entry_jump[3] = {0xE9, uint8_t(layout::startup_code - 3),
                                   uint8_t((layout::startup_code - 3) >> 8)};
    dos::copy_in(image_at(0), entry_jump, 3);
    put_text(layout::ems_message, "EMS memory problem$");
    put_text(layout::disk_message, "Can't open disk file$");
    put_text(layout::memory_message, std::string(memory_in_use_message) + "$");
    put_text(layout::line_end, "\a\r\n$");
    put_text(layout::version_message, "DOS 3.00 or later required$");
    put_text(layout::version_line_end, "\a\r\n$");
    put_text(layout::device_name, std::string_view("EMMXXXX0\0", 9));
}

// A mouse driver is there unless the vector is null or a bare IRET at
// offset 0; one that answers the reset is present.
void find_mouse() {
    far_ptr driver = dos::get_vector(0x33);
    bool none = driver.seg == 0 || (driver.off == 0 && dos::peekb(driver.seg, driver.off) == 0xCF);
    if (!none) st.mouse_present = mouse(mouse_reset) != 0;
}

// The EMS tests; any that fails leaves no usable EMS (no free pages).
void find_ems() {
    uint16_t handle = 0;
    if (dos::open(dos::read_asciiz(image_at(layout::device_name), 9), dos::open_mode::read, handle) !=
        dos::error::none)
        return;
    uint8_t ready = 0;
    dos::error status_error = dos::output_status(handle, ready);  // only whether it answers counts
    (void)dos::close(handle);  // a device opened for reading: nothing to lose
    if (status_error != dos::error::none) return;
    if (dos::get_vector(0x67).seg == 0) return;
    constexpr dos::ems_code success = dos::ems_code::success;
    if (until_not_busy(dos::ems_status) != success) return;
    uint8_t version = 0;  // BCD
    if (until_not_busy([&] { return dos::ems_version(version); }) != success || version < 0x32) return;
    if (until_not_busy([] { return dos::ems_page_frame(st.ems_frame); }) != success) return;
    uint16_t total_pages = 0;
    if (until_not_busy([&] { return dos::ems_page_counts(st.ems_free_pages, total_pages); }) != success)
        st.ems_free_pages = 0;
}

}  // namespace

const state_t& state() { return st; }

void initialise() {
    remove_critical_error_handler();
    st = state_t{};
    st.psp_segment = dos::get_psp();
    st.env_segment = dos::peekw(st.psp_segment, dos::psp_environment);
    lay_out_image();
    place_handlers();

    if ((dos::get_version() & 0xFF) < 3) {
        write_message(layout::version_message);
        write_message(layout::version_line_end);
        dos::terminate(1);
    }
    find_mouse();
    take_snapshot(layout::startup_snapshot);
    find_ems();
    dos::copy_memory(image_at(layout::psp_copy), far_ptr{0, st.psp_segment}, 256);
}

void start(void (*checker_start)()) {
    initialise();
    checker_start();
    dos::terminate(0);
}

}  // namespace launcher
