// What the launcher's own files share: its state, addresses in its segment,
// the vectors kept while a run lasts, and the pieces that the run sequence
// (run_child.cpp) is built from: the swap stores (swap_stores.cpp) and the
// resident snapshots, handlers and fatal path (resident.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/dos.h"
#include "launcher/launcher.h"

namespace launcher::internal {

using dos::far_ptr;

// The launcher's state; start-up (startup.cpp) begins it afresh.
extern state_t st;

// A swap unit: 16 KB, one EMS page, one DOS read or write.
constexpr uint16_t unit_bytes = 16384;
constexpr uint16_t unit_paragraphs = 1024;

// Addresses in the launcher's segment, and text put there.
inline far_ptr image_at(uint16_t offset) { return far_ptr{offset, st.launcher_segment}; }
inline void put_text(uint16_t offset, std::string_view text) {
    dos::copy_in(image_at(offset), text.data(), uint32_t(text.size()));
}
// Writes a '$'-terminated string of the image with DOS 09h.
inline void write_message(uint16_t offset) { dos::print_string(image_at(offset)); }

// Entry points of the launcher's handlers in its resident code.
constexpr uint16_t int21_entry = layout::resident_code + 0x000;
constexpr uint16_t int29_entry = layout::resident_code + 0x080;
constexpr uint16_t int08_entry = layout::resident_code + 0x100;
constexpr uint16_t int09_entry = layout::resident_code + 0x140;
constexpr uint16_t int24_entry = layout::resident_code + 0x180;

// The vectors kept while a run lasts, in their order in `kept_vectors`.
enum kept { kept08, kept09, kept10, kept21, kept29, kept_count };
constexpr uint8_t kept_numbers[kept_count] = {0x08, 0x09, 0x10, 0x21, 0x29};
far_ptr kept_vector(kept k);
void keep_vector(kept k, far_ptr v);

// Every EMS call is asked again for as long as the manager answers busy.
template <class Call>
[[nodiscard]] dos::ems_code until_not_busy(Call call) {
    dos::ems_code status = dos::ems_code::success;
    do status = call();
    while (status == dos::ems_code::busy);
    return status;
}

// The swap stores.
void release_ems_handle();
bool ems_copy(bool out);  // false when a page cannot be mapped
void install_critical_error_handler();
void remove_critical_error_handler();
void delete_swap_file();
int16_t disk_copy(bool write);  // 0 or the value of the failed call
bool read_image_from_swap_file();  // the swap-in: read back through the held handle, deleted

// The resident part: vector snapshots, the screen geometry of the run
// handlers, the handlers themselves, and the fatal path.
void take_snapshot(uint16_t offset);
void restore_snapshot(uint16_t offset);  // keeps the byte at 0000:0504
void screen_geometry();
void place_handlers();
constexpr uint16_t mouse_reset = 0x0000, mouse_show_pointer = 0x0001, mouse_hide_pointer = 0x0002;
uint16_t mouse(uint16_t function);  // INT 33h: the driver's answer in AX
[[noreturn]] void fatal(uint16_t message);

}  // namespace launcher::internal
