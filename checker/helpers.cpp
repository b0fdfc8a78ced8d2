#include "checker/helpers.h"

#include <algorithm>
#include <cstring>

#include "dos/dos.h"
#include "launcher/launcher.h"

namespace checker {

namespace {

// The checker's own interrupt handlers lie in its code segment, above the
// launcher's resident part, so that they are swapped out while a child runs.
dos::far_ptr handler_address(uint16_t slot) {
    return dos::far_ptr{uint16_t(slot * 16), launcher::state().checker_segment};
}
constexpr uint16_t critical_error_slot = 0, terminate_slot = 1, break_slot = 2;

using dos::get_vector;
using dos::set_vector;

// Runs one DOS operation with the helpers' critical-error handler in place:
// it answers "fail" (3), so the call returns an error instead of asking.
template <class Op>
auto guarded(Op op) {
    dos::far_ptr previous = get_vector(0x24);
    dos::far_ptr mine = handler_address(critical_error_slot);
    dos::place_handler(mine, [](dos::regs& r) { r.set_al(3); });
    set_vector(0x24, mine);
    auto result = op();
    set_vector(0x24, previous);
    return result;
}

// A path the helpers will not hand to DOS.
bool unusable(std::string_view path) { return path.empty(); }

constexpr uint16_t file_mask = 0x27;       // read-only, hidden, system, archive
constexpr uint16_t directory_mask = 0x13;  // directory, hidden, read-only

// One search: hands every entry that qualifies to `take`, in the order the
// search returns them, until `take` answers false.  Directories count only
// with the directory bit set and a name not beginning with "." (so "." and
// ".." and plain files that the mask lets through are skipped).
template <class Take>
void search(std::string_view pattern, bool directories, Take take) {
    if (unusable(pattern)) return;
    guarded([&] {
        dos::find_record record;
        dos::error error = dos::find_first(pattern, directories ? directory_mask : file_mask, record);
        while (error == dos::error::none) {
            std::string name = record.name();
            bool counts = !directories || ((record.attribute() & dos::attr::directory) && !name.empty() && name[0] != '.');
            if (counts && !take(name)) break;
            error = dos::find_next(record);
        }
        return 0;
    });
}

// The 16-bit count of a search, which stops at 32,767, and the names of the
// first `slots` entries.
int16_t count_and_list(std::string_view pattern, bool directories, name_slot* first, size_t slots) {
    int16_t count = 0;
    search(pattern, directories, [&](const std::string& name) {
        if (first && size_t(count) < slots) {
            name_slot& slot = first[count];
            std::memset(slot.text, ' ', sizeof slot.text);
            std::memcpy(slot.text, name.data(), std::min(name.size(), sizeof slot.text));
        }
        return ++count < INT16_MAX;
    });
    return count;
}

std::vector<std::string> all_names(std::string_view pattern, bool directories) {
    std::vector<std::string> names;
    search(pattern, directories, [&](const std::string& name) {
        names.push_back(name);
        return true;
    });
    return names;
}

uint8_t exit_level = 0;
bool unattended = false;
bool terminate_taken = false;
bool break_taken = false;
int16_t break_seen = 0;

// The Ctrl-Break takeover: the break is noted and the program goes on.
void break_takeover(dos::regs&) { break_seen = -1; }
dos::far_ptr terminate_previous;

// The takeover of INT 21h: a terminate request (4Ch) is carried out with the
// remembered exit level, and the takeover is undone first.
void terminate_takeover(dos::regs& r) {
    if (r.ah() == 0x4C) {
        r.set_al(exit_level);
        dos::regs restore;
        restore.ax = 0x2521;
        restore.ds = terminate_previous.seg;
        restore.dx = terminate_previous.off;
        dos::call_far(terminate_previous, restore);
        terminate_taken = false;
    }
    dos::call_far(terminate_previous, r);
}

}  // namespace

char current_drive() { return guarded([] { return char('A' + dos::current_drive()); }); }

std::string current_directory(std::string_view drive) {
    uint8_t number = 0;
    if (!drive.empty()) {
        char letter = drive[0];
        if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
        number = uint8_t(letter - 0x40);
    }
    return guarded([&] {
        std::string directory;
        if (dos::get_current_directory(number, directory) != 0) return std::string();
        return "\\" + directory;
    });
}

void set_drive(std::string_view drive) {
    if (drive.empty()) return;
    char letter = drive[0];
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return;
    guarded([&] {
        dos::select_drive(uint8_t(letter - 'A'));
        return dos::current_drive();
    });
}

void change_directory(std::string_view path) {
    if (!unusable(path)) guarded([&] { return dos::change_directory(path); });
}
bool enter_directory(std::string_view path) {
    return !unusable(path) && guarded([&] { return dos::change_directory(path); }) == 0;
}
void make_directory(std::string_view path) {
    if (!unusable(path)) guarded([&] { return dos::make_directory(path); });
}
void remove_directory(std::string_view path) {
    if (!unusable(path)) guarded([&] { return dos::remove_directory(path); });
}
void delete_file(std::string_view path) {
    if (!unusable(path)) guarded([&] { return dos::remove(path); });
}
void set_attributes(std::string_view path, uint16_t attributes) {
    if (!unusable(path)) guarded([&] { return dos::set_attributes(path, attributes); });
}

bool copy_file(std::string_view from, std::string_view to, bool* taken) {
    if (unusable(from) || unusable(to)) return false;
    return guarded([&] {
        uint16_t source = 0, target = 0;
        if (dos::open(from, dos::open_mode::read | dos::open_mode::deny_write, source) != 0) return false;
        // Made only where nothing is: two runs never write one copy.
        const dos::error refused = dos::create_new(to, 0, target);
        if (taken) *taken = refused == dos::error::file_exists;
        bool made = refused == dos::error::none;
        bool whole = made;
        // DOS's file offsets end at 4 GB: a file that goes on past them is
        // not copied whole.
        for (uint32_t at = 0, copied = 1; whole && copied != 0; at += copied) {
            constexpr uint32_t piece = 1u << 30;
            whole = dos::server_copy(source, target, at, at, piece, copied) == 0 && copied <= UINT32_MAX - at;
        }
        (void)dos::close(source);  // opened for reading only
        if (made && dos::close(target) != dos::error::none) whole = false;
        // A part copy that stays is all that is left to do about it: the
        // caller reports the file as not copied.
        if (made && !whole) (void)dos::remove(to);
        return whole;
    });
}

int16_t file_exists(std::string_view pattern) {
    bool found = false;
    search(pattern, false, [&](const std::string&) { return !(found = true); });
    return found ? -1 : 0;
}
int16_t count_files(std::string_view pattern) { return count_and_list(pattern, false, nullptr, 0); }
int16_t count_directories(std::string_view pattern) { return count_and_list(pattern, true, nullptr, 0); }
void list_files(std::string_view pattern, name_slot* first, size_t slots) {
    count_and_list(pattern, false, first, slots);
}
void list_directories(std::string_view pattern, name_slot* first, size_t slots) {
    count_and_list(pattern, true, first, slots);
}
std::vector<std::string> file_names(std::string_view pattern) { return all_names(pattern, false); }
std::vector<std::string> directory_names(std::string_view pattern) { return all_names(pattern, true); }

std::string trim_blanks(std::string_view text) {
    size_t begin = text.find_first_not_of(std::string_view(" \0", 2));
    if (begin == std::string_view::npos) return "";
    size_t end = text.find_last_not_of(std::string_view(" \0", 2));
    return std::string(text.substr(begin, end - begin + 1));
}

int16_t peek_key() {
    uint16_t key = 0;
    if (!dos::bios_peek_key(key)) return 0;
    if (key & 0xFF) return int16_t(key & 0xFF);
    return int16_t(-(key >> 8));
}

void clear_keyboard() {
    dos::cli();
    dos::pokew(dos::bios_data_segment, dos::bda_keyboard_head, dos::bda_keyboard_buffer);
    dos::pokew(dos::bios_data_segment, dos::bda_keyboard_tail, dos::bda_keyboard_buffer);
    dos::sti();
}

void run_unattended() { unattended = true; }
bool running_unattended() { return unattended; }

bool keys_ended() {
    uint16_t key = 0;
    uint8_t status = 0xFF;
    return !dos::bios_peek_key(key) && dos::input_status(0, status) == 0 && status == 0x00;
}

void pause_ticks(int16_t n) {
    if (unattended) return;
    // Each change of the low byte is counted by how far it moved, so that a
    // look that comes late (a busy host, a fast clock) still ends on time.
    // Once the break is taken over, a break ends the pause at once, so that
    // a run asked to stop never waits out a pause first.
    int32_t passed = 0;
    uint8_t seen = dos::peekb(dos::bios_data_segment, dos::bda_tick_count);
    while (passed < n) {
        if (break_taken && break_requested()) return;
        uint8_t now = dos::peekb(dos::bios_data_segment, dos::bda_tick_count);
        if (now == seen) {
            dos::idle();
            continue;
        }
        passed += uint8_t(now - seen);
        seen = now;
    }
}

void chime(int16_t n) {
    struct tone { uint16_t frequency; int16_t ticks; };
    static const std::vector<tone> sequences[10] = {
        {{100, 5}},
        {{200, 5}},
        {{400, 5}},
        {{800, 5}},
        {{1600, 5}},
        {{659, 1}, {523, 1}, {659, 1}, {523, 1}},
        {{300, 1}, {350, 1}, {400, 1}, {450, 1}, {500, 1}, {550, 1}, {600, 1}, {650, 1}, {700, 1}, {750, 1}},
        {{1000, 1}, {1100, 1}, {1200, 1}, {1300, 1}, {1400, 1}, {1500, 1}, {1600, 1}, {1700, 1}},
        {{200, 1}, {400, 1}, {800, 1}, {1600, 1}, {3200, 1}, {6400, 1}},
        {{220, 1}, {330, 1}, {440, 1}, {660, 1}, {880, 1}, {1319, 1}, {1760, 1}},
    };
    pause_ticks(1);  // start on a tick boundary
    if (n < 1 || n > 10) return;
    // The speaker stays on from one tone to the next; unattended, each tone
    // is struck and not waited out.
    for (const tone& t : sequences[n - 1]) {
        start_tone(t.frequency);
        pause_ticks(t.ticks);
        if (unattended) stop_tone();
    }
    stop_tone();
}

void start_tone(uint16_t frequency) {
    // Control byte B6h: channel 2, square wave, divisor low byte first.
    uint16_t divisor = uint16_t(1190000 / frequency);
    dos::outb(0x43, 0xB6);
    dos::outb(0x42, uint8_t(divisor & 0xFF));
    dos::outb(0x42, uint8_t(divisor >> 8));
    dos::outb(0x61, uint8_t(dos::inb(0x61) | 0x03));
}

void stop_tone() { dos::outb(0x61, uint8_t(dos::inb(0x61) & ~0x03)); }

void set_exit_level(int16_t n) {
    exit_level = uint8_t(n & 0xFF);
    if (terminate_taken) return;
    terminate_previous = get_vector(0x21);
    dos::far_ptr mine = handler_address(terminate_slot);
    dos::place_handler(mine, terminate_takeover);
    set_vector(0x21, mine);
    terminate_taken = true;
}

void take_over_break() {
    dos::far_ptr mine = handler_address(break_slot);
    dos::place_handler(mine, break_takeover);
    set_vector(0x23, mine);
    break_taken = true;
}

int16_t exit_level_set() { return exit_level; }


int16_t break_requested() {
    dos::key_waiting();  // one of the moments at which DOS looks for a break
    return break_seen;
}

void renew_takeovers() {
    if (terminate_taken) dos::place_handler(handler_address(terminate_slot), terminate_takeover);
    if (break_taken) dos::place_handler(handler_address(break_slot), break_takeover);
}

}  // namespace checker
