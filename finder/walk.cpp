// The two searches: the *.ZIP files of the current directory, or every
// directory of the current drive from its root, depth first.
#include "finder/finder.h"

namespace finder {

namespace {

// Find-first attribute: read-only, directory, archive; hidden and system
// entries are neither listed nor entered.
constexpr uint16_t walk_attributes = dos::attr::read_only | dos::attr::directory | dos::attr::archive;

// The current directory as DOS names it in full: "C:\" for the root,
// "C:\UTIL" below it.
std::string current_path() {
    std::string dir;
    (void)dos::get_current_directory(0, dir);  // the current drive always answers
    return std::string(1, char('A' + dos::current_drive())) + ":\\" + dir;
}

std::string with_closing_backslash(std::string path) {
    if (path.empty() || path.back() != '\\') path.push_back('\\');
    return path;
}

// Grows the stack on the first visit to a depth. The depth must not be negative, and the walk asks
// again for each use instead of holding a reference across a resize.
dos::find_record& level_record(walk_state& walk) {
    if (walk.dir_stack.size() <= size_t(walk.depth)) walk.dir_stack.resize(size_t(walk.depth) + 1);
    return walk.dir_stack[size_t(walk.depth)];
}

}  // namespace

void save_start_dir(state& s, std::string& name) {
    s.walk.start_drive = dos::current_drive();
    s.walk.start_dir = current_path();
    s.walk.start_saved = true;
    s.pattern = parse_pattern(name);
}

void restore_start_dir(const walk_state& walk) {
    dos::select_drive(walk.start_drive);
    // Refused only when the directory went away during the search; the
    // program then ends where it is.
    (void)dos::change_directory(walk.start_dir);
}

void search_current_dir(state& s, std::string& name) {
    save_start_dir(s, name);
    list_zip_files(s);
    restore_start_dir(s.walk);
}

void search_drive(state& s, std::string& name, uint8_t drive) {
    save_start_dir(s, name);
    walk_drive(s, name, drive);
    restore_start_dir(s.walk);
}

void list_zip_files(state& s) {
    walk_state& walk = s.walk;
    walk.cur_path = current_path();
    walk.depth = 0;
    dos::find_record& record = level_record(walk);
    for (dos::error found = dos::find_first("*.ZIP", 0, record); found == 0;
         found = dos::find_next(record)) {
        walk.entry_name = record.name();
        check_entry(s);
    }
}

void walk_drive(state& s, const std::string& name, uint8_t drive) {
    walk_state& walk = s.walk;
    dos::select_drive(drive);
    if (dos::current_drive() != drive) return;

    walk.depth = 0;
    (void)dos::change_directory("\\");  // a selected drive's root is always there
    walk.cur_path = with_closing_backslash(current_path());
    dos::error found = dos::find_first("*.*", walk_attributes, level_record(walk));

    for (;;) {
        while (found == 0) {
            walk.entry_name = level_record(walk).name();
            if (walk.entry_name == "." || walk.entry_name == "..") {
                found = dos::find_next(level_record(walk));
                continue;
            }
            if (dos::change_directory(walk.entry_name) != 0) {
                check_entry(s);
                found = dos::find_next(level_record(walk));
                continue;
            }
            ++walk.depth;
            // A waiting key leaves the subdirectory unlisted and stays unread.
            if (dos::key_waiting()) {
                found = dos::error::no_more_files;
                break;
            }
            walk.cur_path = current_path();
            if (s.opt_show) say("\nSearching for %s files in %s", name.c_str(), walk.cur_path.c_str());
            walk.cur_path = with_closing_backslash(walk.cur_path);
            found = dos::find_first("*.*", walk_attributes, level_record(walk));
        }

        --walk.depth;
        if (walk.depth < 0) return;
        (void)dos::change_directory("..");  // the parent of a directory just walked
        walk.cur_path = with_closing_backslash(current_path());
        found = dos::find_next(level_record(walk));
    }
}

// With /F each file is compared by name, archives included. Otherwise a .ZIP file is searched
// inside and its own name is not compared; other files count only with /B.
void check_entry(state& s) {
    const std::string& entry_name = s.walk.entry_name;
    size_t dot = entry_name.find('.');
    std::string extension = dot == std::string::npos ? "" : entry_name.substr(dot);
    if (!s.opt_files) {
        if (extension == ".ZIP") {
            search_archive(s);
            return;
        }
        if (!s.opt_both) return;
    }
    if (match_pattern(s.pattern, entry_name) == pattern_match::matches) report_dos_file(s);
}

}  // namespace finder
