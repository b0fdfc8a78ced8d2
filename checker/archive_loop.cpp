// The checker's archive loop: every *.ZIP of a directory is unpacked by
// PKUNZIP.EXE into the work directory, scanned by SCAN.EXE (the work
// directory and each of its subdirectories) and classified by the two exit
// codes; archives found in what was unpacked are tested one level down the
// same way, and the work directory is removed after every archive.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checker/checker.h"
#include "checker/helpers.h"
#include "launcher/launcher.h"

namespace checker {

namespace {

constexpr size_t longest_tail_text = 126;  // DOS: count byte + 126 + CR
constexpr uint32_t heap_given_back = 640000, heap_taken_back = 800000;  // bytes at the most

// What the launcher said of the last child.  `error_level` keeps its value
// when a run does not reach the child.
struct child_result {
    int16_t error_level = 0;
    int16_t shell_error = 0;
};

std::string slot_name(const name_slot& slot) { return trim_blanks(std::string_view(slot.text, sizeof slot.text)); }

// Runs an outside program with a DOS command tail built from `text`.  A tail
// that would not fit in DOS's 126 characters is never cut: the program is
// not run.  Afterwards the cursor goes where the child left it.
void run_tool(const std::string& program, const std::string& text, child_result& child) {
    if (text.size() > longest_tail_text) {
        child.shell_error = launcher::tail_too_long;
    } else {
        std::string tail = char(uint8_t(text.size())) + text + '\r';
        launcher::run_child(program, tail, child.error_level, child.shell_error);
        renew_takeovers();
        launcher::reclaim_heap(heap_taken_back);
        int16_t row = 1, column = 1;
        launcher::child_cursor(row, column);
        if (row >= 1 && column >= 1) dos::set_cursor(uint8_t(row - 1), uint8_t(column - 1));
    }
    say("");
}

// The launcher is prepared once per archive, with the heap given back; short
// EMS or "/NOEMS" swaps the first child to the disk.
void prepare_launcher(const run_state& run) {
    launcher::release_heap(heap_given_back);
    uint16_t image_top = 0;
    int16_t error = 0;
    launcher::measure_image_top(image_top, error);
    int16_t flag = 0;
    launcher::ems_too_small(flag);
    if (run.has_option("/NOEMS")) flag = flag_set;
    if (flag != 0) {
        launcher::forbid_ems();
        launcher::open_swap_file(std::string_view("DRAVNIK.$$$\0", 12), error);
    }
}

// An archive that could not be tested (not unpacked, or a scan that could
// not run): counted, said in light red, logged, chime 1.
void count_untested(run_state& run, std::string_view message, const std::string& archive) {
    colour(light_red);
    ++run.untested_count;
    run.main_outcome = outcome::not_unpacked;
    say(std::string(message) + archive);
    append_log_line(run, run.log_path, "  Unable to test: ", archive);
    chime(1);
}

// Unpacks the archive into the work directory; false when nothing may be
// scanned.  A child that could not run, or ended abnormally, unpacked nothing.
bool unpack(run_state& run, const std::string& archive, const std::string& work_dir, child_result& child) {
    say("UnZipping - " + archive);
    run_tool(run.unzip_program, " -d " + archive + " " + work_dir, child);
    if (child.shell_error == 0 && child.error_level < 1) return true;
    count_untested(run, "ERROR UnZipping File - ", archive);
    return false;
}

// The directories a scan is run over: the work directory itself, then each
// of its first-level subdirectories in the order listed.
std::vector<std::string> scan_directories(const std::string& work_dir) {
    int16_t n = count_directories(work_dir + "\\*.*");
    std::vector<name_slot> subdirectories(size_t(n > 0 ? n : 0));
    if (n > 0) list_directories(work_dir + "\\*.*", subdirectories.data(), subdirectories.size());
    std::vector<std::string> directories = {work_dir};
    for (const name_slot& slot : subdirectories) directories.push_back(work_dir + "\\" + slot_name(slot));
    return directories;
}

// Scans one directory and classifies what the scanner answered; true when
// the scanner ran.  A scanner that could not run, or ended abnormally,
// tested nothing: the archive counts once as not tested, and no PASSED line
// follows.  Exit codes of 3 and more are not acted upon.
bool scan_directory(run_state& run, const std::string& archive, const std::string& scan_dir, int16_t top,
                    child_result& child, bool& counted_untested) {
    say("Testing - " + archive);
    run_tool(run.scan_program, " " + scan_dir + " /a /NOMEM", child);
    if (run.has_option("/DEBUG")) {
        colour(bright_white);
        say("DEBUG MODE / ERROR LEVEL - " + number(child.error_level));
        say("           / SHELL ERROR - " + number(child.shell_error));
        pause_ticks(40);
    }
    if (child.shell_error != 0) {
        if (!counted_untested) count_untested(run, "Unable to test - ", archive);
        counted_untested = true;
        colour(yellow);
        return false;
    }
    if (child.error_level == 1) {
        ++run.infected_count;
        run.main_outcome = outcome::virus;
        if (top != flag_set) {
            colour(light_red);
            say("FAILED VIRUS TEST - " + archive);
        }
        append_log_line(run, run.log_path, "  VIRUS DETECTED IN: ", archive);
        chime(7);
        pause_ticks(25);
        colour(yellow);
    } else if (child.error_level == 2) {
        colour(light_red);
        if (top != flag_set) say("INCOMPLETE VIRUS TEST - " + archive);
        colour(yellow);
        run.main_outcome = outcome::abnormal_scan;
        append_log_line(run, run.log_path, "  ABNORMAL SCAN: ", archive);
    }
    if (child.error_level >= 1) set_exit_level(exit_level::clean);
    return true;
}

// The green line of a directory whose scan found nothing.
void say_passed(std::string_view message, const std::string& archive, int16_t top) {
    colour(light_green);
    if (top != flag_set) say(std::string(message) + archive);
    colour(yellow);
}

// Tests one archive: unpack, then scan every directory planned and test the
// archives found in each one level down.
void test_archive(run_state& run, const std::string& archive, const std::string& work_dir, int16_t top) {
    child_result child;
    set_exit_level(exit_level::clean);
    prepare_launcher(run);
    if (!unpack(run, archive, work_dir, child)) return;
    bool counted_untested = false;
    for (const std::string& scan_dir : scan_directories(work_dir)) {
        bool clean = scan_directory(run, archive, scan_dir, top, child, counted_untested) && child.error_level == 0;
        if (count_files(scan_dir + "\\*.ZIP") > 0) {
            if (clean) say_passed("PASSED INITIAL VIRUS TEST - ", archive, top);
            test_zip_directory(run, scan_dir + "\\", scan_dir);
            if (run.abort_requested) break;
        } else if (clean) {
            say_passed("PASSED VIRUS TEST - ", archive, top);
        }
    }
    launcher::reclaim_heap(heap_taken_back);
}

// How the outermost loop reports a main archive whose tree ended with an
// event: a line in light red (the colour going back to yellow, or staying
// light red after an unpacking failure), the log line, the chime and pause.
struct main_report {
    outcome event;
    std::string_view shown;
    bool back_to_yellow;
    std::string_view label;
    int16_t chime, pause;  // 0: none
};
constexpr main_report main_reports[] = {
    {outcome::virus, "FAILED VIRUS TEST, Main File - ", true, "  VIRUS DETECTED IN Main Zip: ", 7, 25},
    {outcome::not_unpacked, "ERROR UnZipping File - ", false, "  Unable to test Main Zip: ", 1, 0},
    {outcome::abnormal_scan, "INCOMPLETE VIRUS TEST - ", true, "  ABNORMAL SCAN Main Zip: ", 0, 0},
};

// The report of a main archive by the last event in its tree; it clears the
// outcome.
void report_main_archive(run_state& run, const std::string& archive, const std::string& all_log_path) {
    if (run.main_outcome == outcome::nothing) {
        colour(light_green);
        say("PASSED VIRUS TEST, COMPLETE FILE - " + archive);
        colour(yellow);
    }
    if (run.has_option("/ALL")) append_log_line(run, all_log_path, "  Dravnik Processed: ", archive);
    for (const main_report& report : main_reports) {
        if (report.event != run.main_outcome) continue;
        colour(light_red);
        say(std::string(report.shown) + archive);
        if (report.back_to_yellow) colour(yellow);
        append_log_line(run, run.log_path, report.label, archive);
        if (report.chime) chime(report.chime);
        if (report.pause) pause_ticks(report.pause);
    }
    run.main_outcome = outcome::nothing;
}

}  // namespace

void test_zip_directory(run_state& run, const std::string& test_dir, const std::string& work) {
    const int16_t top_level = run.first_call == flag_set ? flag_set : 0;
    run.first_call = 0;
    const std::string work_dir = work + std::string(work_name);
    const std::string pattern = test_dir + "*.ZIP";
    const std::string& log = run.log_path;
    const std::string all_log_path = log.substr(0, log.size() >= 3 ? log.size() - 3 : 0) + "ALL";

    int16_t count = count_files(pattern);
    run.zips_found += count;
    say("  " + number(count) + " Zip files found and will be processed, PLEASE WAIT! (CTRL-C Aborts)");
    pause_ticks(top_level ? 60 : 20);
    colour(yellow);
    if (count <= 0) {
        if (top_level) end_run();
        return;  // the level above has just counted archives here
    }
    std::vector<name_slot> names(static_cast<size_t>(count));
    list_files(pattern, names.data(), names.size());

    delete_tree(run, work_dir);
    make_directory(work_dir);
    for (const name_slot& slot : names) {
        if (break_requested() || peek_key() == 3) {
            delete_tree(run, work_dir);
            clear_keyboard();
            run.abort_requested = flag_set;
            break;
        }
        const std::string archive = test_dir + slot_name(slot);
        test_archive(run, archive, work_dir, top_level);
        if (run.abort_requested) break;
        if (top_level) report_main_archive(run, archive, all_log_path);
        delete_tree(run, work_dir);
    }
    change_directory(work_dir.substr(0, 1) + ":\\");
    remove_directory(work_dir);
    if (run.has_option("/DEBUG")) say("DIR DELETED - " + work_dir);
}

// Subdirectories are emptied and removed before any file of the directory
// itself is touched.
void delete_tree(const run_state& run, const std::string& path) {
    bool debug = run.has_option("/DEBUG");
    // A directory restored read-only from an archive would keep its files.
    set_attributes(path, 0);
    int16_t nd = count_directories(path + "\\*.*");
    if (debug) say("DIR COUNT - " + number(nd));
    if (nd > 0) {
        std::vector<name_slot> dirs(static_cast<size_t>(nd));
        list_directories(path + "\\*.*", dirs.data(), dirs.size());
        for (const name_slot& slot : dirs) delete_tree(run, path + "\\" + slot_name(slot));
    }
    int16_t nf = count_files(path + "\\*.*");
    if (nf != 0) {
        colour(light_magenta);
        say("Deleting temp " + path + " directory/files...");
        colour(yellow);
        std::vector<name_slot> files(size_t(nf > 0 ? nf : 0));
        list_files(path + "\\*.*", files.data(), files.size());
        if (debug) say("FILE COUNT - " + number(nf));
        for (const name_slot& slot : files) {
            std::string file = path + "\\" + slot_name(slot);
            set_attributes(file, 0);
            if (debug) say("DELETING - " + file);
            delete_file(file);
        }
    }
    change_directory(path.substr(0, 1) + ":\\");
    remove_directory(path);
    if (debug) {
        say("END DELETE FILES ");
        pause_ticks(40);
    }
}

}  // namespace checker
