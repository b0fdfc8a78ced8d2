// fendo, the archive finder: finds a file by name among the members of the
// *.ZIP archives of the current directory or of the whole current drive, and
// optionally among the drive's ordinary files.
//
// The finder's run state, one struct that the main routine creates fresh and
// hands down, and the subroutines that the main routine, the directory walk,
// the archive scan and the name pattern share.
#pragma once

#include "dos/dos.h"
#include "zipfmt/zipfmt.h"

#include <cstdint>
#include <string>
#include <vector>

namespace finder {

// ---------------------------------------------------------------------------
// Sought-name pattern (pattern.cpp)

// The sought name as a DOS 8.3 pattern, built once per search.  The fixed-size
// name buffers of the DOS program are strings here, so no name, path or
// pattern can overflow them.
struct sought_pattern {
    std::string name_pattern;   // at most 9 characters, "?" for any one
    std::string ext_pattern;    // at most 3 characters
    int16_t has_wildcards = 0;  // the sought name is a pattern
};

// What match_pattern answers, with the DOS program's return values.
enum class pattern_match : int { matches = 0, differs = -1 };

// Upper-cases the name in place and appends "*" when it has no dot.
sought_pattern parse_pattern(std::string& name);
void upper_case(std::string& text);  // in place: a to z become A to Z
pattern_match match_pattern(const sought_pattern& pattern, const std::string& file_name);

// ---------------------------------------------------------------------------
// Run state

// Where the directory walk stands (walk.cpp).
struct walk_state {
    uint8_t start_drive = 0;
    std::string start_dir;
    bool start_saved = false;  // a search has taken the start drive and directory
    std::string cur_path;
    std::string entry_name;
    // One find record per level of the drive walk, grown as deep as the drive goes.
    std::vector<dos::find_record> dir_stack = std::vector<dos::find_record>(12);
    int depth = 0;
};

// zip_total before any archive search: the archive total line is left out.
constexpr int no_archive_search = -1;

// Everything one run of the finder knows, zeroed at start.
struct state {
    int16_t opt_disk = 0;   // /D: search the whole current drive
    int16_t opt_show = 0;   // /S: live display of what is being searched
    int16_t opt_both = 0;   // /B: archives and ordinary files
    int16_t opt_files = 0;  // /F: ordinary files only
    int16_t opt_any_case = 0;  // /I: member names match in any case
    int zip_total = 0;      // matches in archives, or no_archive_search
    int dos_total = 0;      // matches among ordinary files
    std::string sought_name;   // first argument, upper-cased
    std::string heading_text;  // "\nSearching for NAME"
    sought_pattern pattern;
    walk_state walk;
    std::string last_listed_dir;  // the cur_path of the last ordinary-file heading
    bool stopping = false;        // the run ends: a break now is let go
};

// ---------------------------------------------------------------------------
// Main routine's helpers (finder.cpp)

void print_totals(state& s);
void show_usage(state& s);
[[noreturn]] void stop_search(state& s);
// Ctrl-Break from now on leads to stop_search on this state.
void install_break_handler(state& s);
void unscramble_line(char* line);
extern const char* const closing_lines[12];  // banner, ten scrambled closing lines, null

// printf-style text to standard output (DOS handle 1).
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Directory tree walk (walk.cpp)

void search_current_dir(state& s, std::string& name);
void search_drive(state& s, std::string& name, uint8_t drive);
void save_start_dir(state& s, std::string& name);
void restore_start_dir(const walk_state& walk);
void list_zip_files(state& s);
void walk_drive(state& s, const std::string& name, uint8_t drive);
void check_entry(state& s);

// ---------------------------------------------------------------------------
// Archive directory scan (scan.cpp) and match reports (report.cpp)

// What belongs to the scan of one archive alone.
struct archive_scan {
    int archive_matches = 0;
    // Where member names are shown with /S, and the row a report blanks (0-based).
    uint8_t display_x = 0, display_y = 0;
};

// One member as its local header gives it.
struct archive_member {
    zipfmt::local_header header{};
    std::string stored_name;  // as stored, up to its first NUL byte
    std::string member_name;  // what follows the stored name's last "/"
};

// Opens walk.entry_name in the current directory and scans it.
void search_archive(state& s);
void scan_archive(state& s, uint16_t handle, uint64_t archive_length);
void report_member(state& s, archive_scan& scan, const archive_member& member);
void report_dos_file(state& s);

// Goes to a new line when the last text left the cursor inside a line (the
// /S directory line has no newline of its own).
void new_line_if_needed();

// Texts of a report.  Sizes are unsigned 32-bit, so 2 GiB and more show as
// they are; years from 2000 on show in four digits.
std::string format_size(uint32_t value);
std::string right_justify(const std::string& text, size_t width);
std::string pad_right(const std::string& text, char fill, size_t width);
std::string time_text(uint16_t time);
std::string month_text(uint16_t date);
std::string year_text(uint16_t date);
std::string date_text(uint16_t date);  // "Jan  5 1994"

}  // namespace finder
