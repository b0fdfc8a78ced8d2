// fendo, the archive finder: finds a file by name among the members of the
// *.ZIP archives of the current directory or of the whole current drive, and
// optionally among the drive's ordinary files.
//
// The program-wide state and the subroutines that the main routine, the
// directory walk, the archive scan and the name pattern share.
#pragma once

#include "dos/dos.h"
#include "zipfmt/zipfmt.h"

#include <cstdint>
#include <string>
#include <vector>

namespace finder {

// ---------------------------------------------------------------------------
// Finder state, zeroed at start.  The fixed-size name buffers of the DOS
// program are strings here, so no name, path or pattern can overflow them.

extern int16_t opt_disk;       // /D: search the whole current drive
extern int16_t opt_show;       // /S: live display of what is being searched
extern int16_t opt_both;       // /B: archives and ordinary files
extern int16_t opt_files;      // /F: ordinary files only
extern int16_t has_wildcards;  // the sought name is a pattern
extern int zip_total;          // matches in archives; -1: no archive search took place
extern int dos_total;          // matches among ordinary files
extern std::string sought_name;   // first argument, upper-cased
extern std::string heading_text;  // "\nSearching for NAME"

// ---------------------------------------------------------------------------
// Main routine's helpers

void print_totals();
void show_usage();
[[noreturn]] void stop_search();
void install_break_handler();
void unscramble_line(char* line);
extern char* closing_lines[12];  // banner, ten scrambled closing lines, null

// printf-style text to standard output (DOS handle 1).
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Directory tree walk

extern uint8_t start_drive;
extern std::string start_dir;
extern bool start_saved;          // a search has taken the start drive and directory
extern std::string cur_path;
extern std::string entry_name;
// One find record per level of the drive walk, grown as deep as the drive goes.
extern std::vector<dos::find_record> dir_stack;
extern int depth;

void search_current_dir(std::string& name);
void search_drive(std::string& name, uint8_t drive);
void save_start_dir(std::string& name);
void restore_start_dir();
void list_zip_files();
void walk_drive(const std::string& name, uint8_t drive);
void check_entry();

// ---------------------------------------------------------------------------
// Archive directory scan and match report

extern std::string last_listed_dir;

void search_archive();
void scan_archive(uint16_t handle);
void report_member(const std::string& stored_name, const std::string& member_name,
                   const zipfmt::local_header& header);
void report_dos_file();

// Texts of a report.  Sizes are unsigned 32-bit, so 2 GiB and more show as
// they are; years from 2000 on show in four digits.
std::string format_size(uint32_t value);
std::string right_justify(const std::string& text, size_t width);
std::string pad_right(const std::string& text, char fill, size_t width);
std::string time_text(uint16_t time);
std::string month_text(uint16_t date);
std::string year_text(uint16_t date);
std::string date_text(uint16_t date);  // "Jan  5 1994"

// ---------------------------------------------------------------------------
// Sought-name pattern

extern std::string name_pattern;  // at most 9 characters, "?" for any one
extern std::string ext_pattern;   // at most 3 characters

void parse_pattern(std::string& name);
int match_pattern(const std::string& file_name);

}  // namespace finder
