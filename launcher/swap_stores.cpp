// The two stores that hold the swapped-out image: an EMS handle, used one
// 16 KB page at a time through physical page 0 of the frame, and the swap
// file that `open_swap_file` creates.  Every swap-file call runs with the
// launcher's critical-error handler in place; it goes through INT 21h, so
// that handler sees it.
//
// The swap file is held open with deny-all sharing from its creation to its
// deletion, the image's time on the disk included: another run started in
// the same directory can then neither open, truncate nor (on a layer that
// refuses it) delete it, and one left behind by a run that died is held by
// nobody and simply made anew.
#include <algorithm>
#include <cctype>

#include "launcher/internal.h"

namespace launcher {

namespace internal {

namespace {

bool critical_error_handler_installed = false;
far_ptr critical_error_previous;

// Unit i of the swap region.  A unit past the end of the 1 MB wraps, as the
// PC's addresses do.
far_ptr swap_unit(uint16_t i) { return far_ptr{0, uint16_t(st.swap_start + unit_paragraphs * i)}; }

// The value of a swap-file call: 256 + the DOS code (its low byte, AL), the
// code the handler recorded for a call DOS called good, or 0.
int16_t swap_file_result(dos::error dos_error) {
    if (dos_error != dos::error::none) return int16_t(swap_file_error_base + (dos::code(dos_error) & 0xFF));
    return int16_t(st.crit_error);
}

// swap_path in the resident data, as DOS calls take it: ASCIIZ.
void put_swap_path(const std::string& path) { put_text(layout::swap_path, path + '\0'); }

// swap_path as the resident data holds it: the path the swap-file calls use.
std::string swap_path_in_image() { return dos::read_asciiz(image_at(layout::swap_path), 65); }

// DOS paths name the same file whatever the case of their letters.
bool same_path(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
    });
}

// The full path of the swap file for `name`: on the drive it names, else
// the current one; in the current directory of that drive unless the name
// holds a backslash.  0, or the value of a failed call.
int16_t build_swap_path(std::string_view name, std::string& path) {
    std::string_view rest = name;
    uint8_t drive = 0;  // 1 = A
    if (name.size() >= 2 && name[1] == ':') {
        drive = uint8_t(std::toupper(static_cast<unsigned char>(name[0])) - 'A' + 1);
        path = std::string(name.substr(0, 2));
        rest = name.substr(2);
    } else {
        uint8_t current = dos::current_drive();
        drive = uint8_t(current + 1);
        path = std::string(1, char('A' + current)) + ":";
    }
    if (rest.find('\\') != std::string_view::npos) {
        path += rest;
        return 0;
    }
    std::string dir;
    if (dos::error refused = dos::get_current_directory(drive, dir); refused != dos::error::none)
        return swap_file_result(refused);
    path += "\\" + dir + (dir.empty() ? "" : "\\") + std::string(rest);
    return 0;
}

// Creates the file at swap_path (an existing one is truncated), closes it
// and opens it again for reading and writing, denying all others.  0, or
// the value of the failed call (256 + 32 when another live run holds it).
int16_t create_swap_file(uint16_t& handle) {
    uint16_t created = 0;
    dos::error create_error = dos::create(swap_path_in_image(), 0, created);
    int16_t error = swap_file_result(create_error);
    // An empty file, opened again at once: that open answers for it.
    if (create_error == dos::error::none) (void)dos::close(created);
    if (error != 0) return error;
    constexpr uint8_t held = dos::open_mode::read_write | dos::open_mode::deny_all;
    return swap_file_result(dos::open(swap_path_in_image(), held, handle));
}

}  // namespace

void release_ems_handle() {
    // A handle the manager will not take back stays its own until it starts
    // afresh; the run has nothing else to do with it.
    (void)until_not_busy([] { return dos::ems_deallocate(st.ems_handle); });
    st.ems_handle = 0;
}

bool ems_copy(bool out) {
    const far_ptr frame{0, st.ems_frame};
    for (uint16_t i = 0; i < st.ems_pages; ++i) {
        if (until_not_busy([i] { return dos::ems_map_page(0, i, st.ems_handle); }) != dos::ems_code::success)
            return false;
        if (out) dos::copy_memory(frame, swap_unit(i), unit_bytes);
        else dos::copy_memory(swap_unit(i), frame, unit_bytes);
    }
    return true;
}

// Installing it clears the code it records; it is installed only once.
void install_critical_error_handler() {
    if (critical_error_handler_installed) return;
    critical_error_previous = dos::get_vector(0x24);
    st.crit_error = 0;
    dos::set_vector(0x24, image_at(int24_entry));
    critical_error_handler_installed = true;
}

void remove_critical_error_handler() {
    if (!critical_error_handler_installed) return;
    dos::set_vector(0x24, critical_error_previous);
    critical_error_handler_installed = false;
}

// A swap file is deleted while still held, so that the name never removes
// another run's file; where the layer refuses to delete an open file, after
// the close.
void delete_held(const std::string& path, uint16_t handle) {
    dos::error refused = dos::remove(path);
    (void)dos::close(handle);  // a file being deleted: its data no longer matters
    // The last try: the launcher has nowhere to report a swap file that
    // stays behind.
    if (refused != dos::error::none) (void)dos::remove(path);
}

void delete_swap_file() {
    delete_held(swap_path_in_image(), st.swap_handle);
    st.swap_handle = 0;
}

// The whole swap region through `swap_handle`, 16 KB a call.  After a failed
// write, and after every read, the file is deleted; after a good write it
// stays on disk, still held, and `swap_handle` marks that the image is there.
int16_t disk_copy(bool write) {
    install_critical_error_handler();
    uint32_t position = 0;
    int16_t error = swap_file_result(dos::seek(st.swap_handle, dos::seek_from::start, 0, position));
    for (uint16_t i = 0; error == 0 && i < st.swap_units; ++i) {
        uint16_t done = 0;
        dos::error dos_error = write ? dos::write_far(st.swap_handle, swap_unit(i), unit_bytes, done)
                                   : dos::read_far(st.swap_handle, swap_unit(i), unit_bytes, done);
        error = swap_file_result(dos_error);
        if (error == 0 && done < unit_bytes) error = short_swap_transfer;
    }
    if (!write || error != 0) delete_swap_file();
    remove_critical_error_handler();
    return error;
}

bool read_image_from_swap_file() { return disk_copy(false) == 0; }

}  // namespace internal

using namespace internal;

void open_swap_file(std::string_view name, int16_t& error) {
    if (size_t nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
    std::string path;
    if ((error = build_swap_path(name, path)) != 0) return;
    // swap_path has room for 64 characters: a longer path is refused, as
    // DOS refuses one (path not found), and the run then does not swap.
    if (path.size() > 64) {
        error = int16_t(swap_file_error_base + dos::code(dos::error::path_not_found));
        return;
    }
    // The same file again: given up first, since it is held, and made anew.
    if (st.swap_handle != 0 && same_path(st.swap_path, path)) {
        (void)dos::close(st.swap_handle);  // made anew below, truncated
        st.swap_handle = 0;
    }
    put_swap_path(path);
    install_critical_error_handler();
    uint16_t handle = 0;
    error = create_swap_file(handle);
    if (error == 0) {
        // A file of an earlier call that no run used is given up, so that it
        // never stays behind in a directory of the user's.
        if (st.swap_handle != 0) delete_held(st.swap_path, st.swap_handle);
        st.swap_handle = handle;
        st.swap_path = path;
    }
    // A call that failed leaves the earlier file, if any, as the run's.
    if (error != 0 && st.swap_handle != 0) put_swap_path(st.swap_path);
    remove_critical_error_handler();
}

void discard_swap_file() {
    if (st.swap_handle == 0) return;
    install_critical_error_handler();
    delete_swap_file();
    remove_critical_error_handler();
}

}  // namespace launcher
