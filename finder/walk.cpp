// The two searches: the *.ZIP files of the current directory, or every
// directory of the current drive from its root, depth first.
#include "finder/finder.h"

namespace finder {

uint8_t start_drive = 0;
std::string start_dir;
bool start_saved = false;
std::string cur_path;
std::string entry_name;
std::vector<dos::find_record> dir_stack(12);
int depth = 0;

namespace {

// Find-first attribute: read-only, directory, archive; hidden and system
// entries are neither listed nor entered.
constexpr uint16_t walk_attributes = 0x31;
constexpr uint16_t no_more_files = 18;  // DOS error of a finished search

// The current directory as DOS names it in full: "C:\" for the root,
// "C:\UTIL" below it.
std::string current_path() {
    std::string dir;
    dos::get_current_directory(0, dir);
    return std::string(1, char('A' + dos::current_drive())) + ":\\" + dir;
}

std::string with_closing_backslash(std::string path) {
    if (path.empty() || path.back() != '\\') path.push_back('\\');
    return path;
}

dos::find_record& level_record() {
    if (dir_stack.size() <= size_t(depth)) dir_stack.resize(size_t(depth) + 1);
    return dir_stack[size_t(depth)];
}

}  // namespace

void save_start_dir(std::string& name) {
    start_drive = dos::current_drive();
    start_dir = current_path();
    start_saved = true;
    parse_pattern(name);
}

void restore_start_dir() {
    dos::select_drive(start_drive);
    dos::change_directory(start_dir);
}

void search_current_dir(std::string& name) {
    save_start_dir(name);
    list_zip_files();
    restore_start_dir();
}

void search_drive(std::string& name, uint8_t drive) {
    save_start_dir(name);
    walk_drive(name, drive);
    restore_start_dir();
}

void list_zip_files() {
    cur_path = current_path();
    depth = 0;
    dos::find_record& record = level_record();
    for (uint16_t found = dos::find_first("*.ZIP", 0, record); found == 0;
         found = dos::find_next(record)) {
        entry_name = record.name();
        check_entry();
    }
}

void walk_drive(const std::string& name, uint8_t drive) {
    dos::select_drive(drive);
    if (dos::current_drive() != drive) return;

    depth = 0;
    dos::change_directory("\\");
    cur_path = with_closing_backslash(current_path());
    uint16_t found = dos::find_first("*.*", walk_attributes, level_record());

    for (;;) {
        while (found == 0) {
            entry_name = level_record().name();
            if (entry_name == "." || entry_name == "..") {
                found = dos::find_next(level_record());
                continue;
            }
            if (dos::change_directory(entry_name) != 0) {
                check_entry();
                found = dos::find_next(level_record());
                continue;
            }
            ++depth;
            // A waiting key leaves the subdirectory unlisted and stays unread.
            if (dos::key_waiting()) {
                found = no_more_files;
                break;
            }
            cur_path = current_path();
            if (opt_show) say("\nSearching for %s files in %s", name.c_str(), cur_path.c_str());
            cur_path = with_closing_backslash(cur_path);
            found = dos::find_first("*.*", walk_attributes, level_record());
        }

        --depth;
        if (depth < 0) return;
        dos::change_directory("..");
        cur_path = with_closing_backslash(current_path());
        found = dos::find_next(level_record());
    }
}

void check_entry() {
    size_t dot = entry_name.find('.');
    std::string extension = dot == std::string::npos ? "" : entry_name.substr(dot);
    if (!opt_files) {
        if (extension == ".ZIP") {
            search_archive();
            return;
        }
        if (!opt_both) return;
    }
    if (match_pattern(entry_name) == 0) report_dos_file();
}

}  // namespace finder
