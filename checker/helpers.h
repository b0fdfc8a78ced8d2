// The checker's console and directory helpers: each a thin layer over one or
// two DOS or BIOS services.  None reports a failure: a failed operation has
// no effect and a function gives its neutral result (0, "", nothing listed).
// DOS critical errors during a helper are answered by the helper itself, so
// no abort/retry/ignore question ever reaches the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace checker {

// A name as the directory search returns it (8.3, upper case), blank-padded
// to 12 characters.
struct name_slot {
    char text[12];
};

// Text colours (PC foreground numbers; 16 added blinks).
constexpr uint8_t light_green = 10, light_cyan = 11, light_red = 12, light_magenta = 13,
                  yellow = 14, bright_white = 15, light_red_blinking = 28;

char current_drive();                                   // letter of the current drive
std::string current_directory(std::string_view drive);  // "\" or "\BBS\UP"; "" on failure
void set_drive(std::string_view drive);
void change_directory(std::string_view path);
bool enter_directory(std::string_view path);            // change_directory, true when it went there
void make_directory(std::string_view path);
void remove_directory(std::string_view path);
void delete_file(std::string_view path);
// A copy of a file under a new name, made only where no entry of that name
// is (DOS's create-new); false, with no copy left, when it could not be made
// whole.  `taken`, when given: set when an entry had that name already.
bool copy_file(std::string_view from, std::string_view to, bool* taken = nullptr);
void set_attributes(std::string_view path, uint16_t attributes);
int16_t file_exists(std::string_view pattern);          // -1 or 0
int16_t count_files(std::string_view pattern);
int16_t count_directories(std::string_view pattern);
// Write at most `slots` names, in the order the search returns them.
void list_files(std::string_view pattern, name_slot* first, size_t slots);
void list_directories(std::string_view pattern, name_slot* first, size_t slots);
// Every name a search finds: a 16-bit count stops at 32,767, and what lies
// beyond it must be tested and deleted too.
std::vector<std::string> file_names(std::string_view pattern);
std::vector<std::string> directory_names(std::string_view pattern);
std::string trim_blanks(std::string_view text);

int16_t peek_key();       // 0, the character code, or minus the scan code; not taken
// No key waits and none can come: standard input has ended (closed, the
// null device, a pipe whose writer is gone).  A terminal never ends.
bool keys_ended();
// A run nobody watches (a BBS's one-upload call): from now on no pause is
// made and no tone waited out; the lines and colours stay.
void run_unattended();
bool running_unattended();
void clear_keyboard();
void pause_ticks(int16_t n);      // n ticks of the BIOS clock; none for 0 or less; a break ends it
void chime(int16_t n);            // tone sequence n (1 to 10)
void set_exit_level(int16_t n);   // the low byte is the program's exit code
// The PC speaker through timer channel 2: a square wave of `frequency` Hz
// until stop_tone.
void start_tone(uint16_t frequency);
void stop_tone();
// Ctrl-Break (INT 23h) taken over for the archive loop: a break, a Ctrl-C
// that DOS finds first in the keyboard buffer or a break signal from
// outside, is remembered, where it would otherwise become a Ctrl-C key
// queued behind keys already waiting and never be seen.
void take_over_break();
int16_t break_requested();  // -1 once a break has come since the takeover
// The exit level last set, 0 when none was.
int16_t exit_level_set();
// After a child has run: put the takeovers' handlers back in place should
// the child have placed code of its own at their addresses.
void renew_takeovers();

}  // namespace checker
