// The checker's archive loop: every *.ZIP of a directory (or a one-upload
// run's upload, of any archive kind) is unpacked by PKUNZIP.EXE into the
// work directory beside a whole copy of it, scanned by SCAN.EXE (the work
// directory and each of its subdirectories) and classified by the two exit
// codes; archives of any kind found in what was unpacked are tested one
// level down the same way, and the work directory is removed after every
// archive.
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
    std::string reason;  // why it did not succeed, in a few words; empty when unknown
};

// One archive under test, at any level.
struct archive_test {
    const std::string& archive;
    int16_t top;                    // flag: a main archive
    child_result child;
    bool counted_untested = false;  // it counts once in untested_count, however many scans fail
    bool copy_beside = false;       // the upload's whole copy lies beside what was unpacked
};

// What happened last in the main archive's tree, and why.
void set_main_outcome(run_tallies& tally, outcome event, const std::string& reason) {
    tally.main_outcome = event;
    tally.main_reason = reason;
}

}  // namespace

std::string logged_name(const run_options& options, const run_tallies& tally, const std::string& archive,
                        const std::string& reason) {
    if (options.upload == upload_kind::none) return archive;
    std::string name = archive;
    const std::string& tree = tally.top_work_dir;
    if (archive == options.test_path + options.upload_name) name = options.upload_given;
    else if (!tree.empty() && archive.compare(0, tree.size() + 1, tree + "\\") == 0)
        name = options.upload_given + " > " + archive.substr(tree.size() + 1);
    return reason.empty() ? name : name + " (" + reason + ")";
}

namespace {

// The reason file beside the outermost work directory, named to every child
// in DRAVNIK_REASON.
void take_reasons(run_tallies& tally, const work_claim& claim, const std::string& work_dir) {
    tally.top_work_dir = work_dir;
    tally.reason_path = claim.work_path + "\\QMR.WHY";
    if (dos::set_child_path_variable("DRAVNIK_REASON", tally.reason_path) != 0) tally.reason_path.clear();
}

// A break is acted on before every child run: the run stops there.
bool stopping(run_tallies& tally) {
    if (tally.abort_requested) return true;
    if (!break_requested()) return false;
    tally.abort_requested = flag_set;
    return true;
}

// The line a child wrote to the reason file, made fit for a log line: its
// first line, control bytes as '?', at most 120 characters; empty when it
// wrote none.
std::string reason_written(const run_tallies& tally) {
    constexpr uint32_t longest = 120;
    uint16_t handle = 0;
    if (tally.reason_path.empty() || dos::open(tally.reason_path, dos::open_mode::read, handle) != 0) return "";
    char text[longest] = {};
    uint32_t done = 0;
    (void)dos::read(handle, text, longest, done);  // a short or failed read leaves what came
    (void)dos::close(handle);
    std::string line(text, done);
    line = line.substr(0, line.find_first_of("\r\n"));
    for (char& c : line)
        if (uint8_t(c) < 0x20) c = '?';
    return trim_blanks(line);
}

// The last element of a DOS path: a program's or an archive's own name.
std::string last_name(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

// Runs an outside program with a DOS command tail built from `text`.  A tail
// that would not fit in DOS's 126 characters is never cut: the program is
// not run, and the screen says so.  Afterwards the cursor goes where the
// child left it.  A child that did not succeed says why in the reason file
// (DRAVNIK_REASON); what the checker knows itself stands where it wrote
// nothing.
void run_tool(const run_tallies& tally, const std::string& program, const std::string& text, child_result& child) {
    child.reason.clear();
    if (text.size() > longest_tail_text) {
        child.shell_error = launcher::tail_too_long;
        child.reason = "command tail too long";
        say("Command tail too long (" + std::to_string(text.size()) + " characters), " + last_name(program) +
            " not run");
    } else {
        if (!tally.reason_path.empty()) delete_file(tally.reason_path);
        std::string tail = char(uint8_t(text.size())) + text + '\r';
        launcher::run_child(program, tail, child.error_level, child.shell_error);
        renew_takeovers();
        launcher::reclaim_heap(heap_taken_back);
        int16_t row = 1, column = 1;
        launcher::child_cursor(row, column);
        if (row >= 1 && column >= 1) dos::set_cursor(uint8_t(row - 1), uint8_t(column - 1));
        if (child.shell_error != 0 || child.error_level != 0) child.reason = reason_written(tally);
        if (child.reason.empty() && child.shell_error == launcher::abnormal_end)
            child.reason = last_name(program) + " ended abnormally";
        else if (child.reason.empty() && child.shell_error != 0)
            child.reason = last_name(program) + " could not be run";
    }
    say("");
}

// The launcher is prepared once per archive, with the heap given back; short
// EMS or "/NOEMS" swaps the first child to the disk.
void prepare_launcher(const run_options& options) {
    launcher::release_heap(heap_given_back);
    uint16_t image_top = 0;
    int16_t error = 0;
    launcher::measure_image_top(image_top, error);
    int16_t flag = 0;
    launcher::ems_too_small(flag);
    if (options.has_option("/NOEMS")) flag = flag_set;
    if (flag != 0) {
        launcher::forbid_ems();
        launcher::open_swap_file(std::string_view("DRAVNIK.$$$\0", 12), error);
    }
}

// An archive counts once in untested_count, however many of its scans fail;
// a main archive's count is shared with the refusal of its tree.
void count_once(run_tallies& tally, archive_test& test) {
    bool& counted = test.top == flag_set ? tally.main_counted : test.counted_untested;
    if (!counted) ++tally.untested_count;
    counted = test.counted_untested = true;
}

// An archive that could not be tested (not unpacked, or a scan that could
// not run): counted, said in light red, logged, chime 1.
void count_untested(const run_options& options, run_tallies& tally, archive_test& test, std::string_view message) {
    colour(light_red);
    count_once(tally, test);
    set_main_outcome(tally, outcome::not_unpacked, test.child.reason);
    say(std::string(message) + test.archive);
    append_log_line(tally, options.log_path, "  Unable to test: ",
                    logged_name(options, tally, test.archive, test.child.reason));
    chime(1);
}

// What PKUNZIP.EXE made of an archive.
enum class unpacking { unpacked, no_archive, failed };

// Unpacks the archive into the work directory.  A child that could not run,
// or ended abnormally, unpacked nothing.
unpacking unpack(const run_options& options, run_tallies& tally, archive_test& test, const std::string& work_dir) {
    say("UnZipping - " + test.archive);
    run_tool(tally, options.unzip_program, " -d " + test.archive + " " + work_dir, test.child);
    if (test.child.shell_error == 0 && test.child.error_level < 1) return unpacking::unpacked;
    if (test.child.shell_error == 0 && test.child.error_level == no_archive_level) return unpacking::no_archive;
    if (test.child.reason.empty()) test.child.reason = "not unpacked, exit code" + number(test.child.error_level);
    count_untested(options, tally, test, "ERROR UnZipping File - ");
    return unpacking::failed;
}

// The upload as it is, whole, in the work directory, so that the scan of the
// work directory's own files also covers whatever lies outside its members
// (a comment, gaps, data after a member): under its own name, or a free one
// where a member has that name.
bool place_whole_copy(const run_options& options, run_tallies& tally, archive_test& test, const std::string& work_dir) {
    const std::string name = last_name(test.archive);
    for (int n = 0; n < 100; ++n) {
        std::string copy = work_dir + "\\" + (n == 0 ? name : "UPLOAD" + (n == 1 ? "" : std::to_string(n)) + ".$$$");
        uint16_t attributes = 0;
        if (dos::get_attributes(copy, attributes) != dos::error::file_not_found) continue;
        if (!copy_file(test.archive, copy)) break;
        tally.whole_copy = copy;
        return true;
    }
    count_untested(options, tally, test, "Unable to test - ");
    return false;
}

// The line of a file that is no archive, scanned as it is.
void say_no_archive(const archive_test& test) { say("No ZIP archive, tested as it is - " + test.archive); }

// An upload that is no archive is scanned as it is: a copy of it, alone in
// the work directory.
bool place_upload(const run_options& options, run_tallies& tally, archive_test& test, const std::string& work_dir) {
    say_no_archive(test);
    make_directory(work_dir);
    return place_whole_copy(options, tally, test, work_dir);
}

// The work directory filled for the scans; false when nothing is to be
// scanned.  A main archive's upload is scanned whole too: beside what was
// unpacked, or alone when it is no archive.  One that could not be unpacked
// is not tested, whatever a scan would say.  A nested file that is no
// archive was scanned whole in its directory already.
bool fill_work_directory(const run_options& options, run_tallies& tally, archive_test& test,
                         const std::string& work_dir) {
    if (test.top != flag_set) {
        unpacking done = unpack(options, tally, test, work_dir);
        if (done == unpacking::no_archive) say_no_archive(test);
        return done == unpacking::unpacked;
    }
    if (options.upload == upload_kind::plain_file) return place_upload(options, tally, test, work_dir);
    unpacking done = unpack(options, tally, test, work_dir);
    if (done == unpacking::unpacked) {
        take_description(options, tally, work_dir);
        return test.copy_beside = place_whole_copy(options, tally, test, work_dir);
    }
    if (done == unpacking::failed) return false;
    delete_tree(options, work_dir);
    return place_upload(options, tally, test, work_dir);
}

// The archives among the files of `dir`: named *.ZIP, or one by their
// bytes; the upload's own copy is none.
std::vector<std::string> archives_in(const run_tallies& tally, const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& name : file_names(dir + "\\*.*")) {
        const std::string path = dir + "\\" + name;
        if (path == tally.whole_copy) continue;
        bool zip_name = name.size() > 4 && name.compare(name.size() - 4, 4, ".ZIP") == 0;
        if (zip_name || holds_archive(path)) found.push_back(name);
    }
    return found;
}

// The directories a scan is run over: the work directory itself, then each
// of its first-level subdirectories in the order listed, however many.
std::vector<std::string> scan_directories(const std::string& work_dir) {
    std::vector<std::string> directories = {work_dir};
    for (const std::string& name : directory_names(work_dir + "\\*.*")) directories.push_back(work_dir + "\\" + name);
    return directories;
}

void show_debug_levels(const run_options& options, const child_result& child) {
    if (!options.has_option("/DEBUG")) return;
    colour(bright_white);
    say("DEBUG MODE / ERROR LEVEL - " + number(child.error_level));
    say("           / SHELL ERROR - " + number(child.shell_error));
    pause_ticks(40);
}

// Scans one directory and classifies what the scanner answered; true only
// when the scanner ran and answered 0.  A scanner that could not run, or
// ended abnormally, tested nothing; one that answered 2 (the scan was
// abnormal or incomplete) or any code the contract does not know did not
// finish either.  Such an archive counts once as not tested, and no PASSED
// line follows.
bool scan_directory(const run_options& options, run_tallies& tally, archive_test& test, const std::string& scan_dir) {
    if (stopping(tally)) return false;
    const std::string& archive = test.archive;
    say("Testing - " + archive);
    run_tool(tally, options.scan_program, " " + scan_dir + " /a /NOMEM", test.child);
    show_debug_levels(options, test.child);
    const int16_t level = test.child.error_level;
    if (test.child.shell_error != 0) {
        if (!test.counted_untested) count_untested(options, tally, test, "Unable to test - ");
        colour(yellow);
        return false;
    }
    if (level == 1) {
        ++tally.infected_count;
        set_main_outcome(tally, outcome::virus, test.child.reason);
        if (test.top != flag_set) {
            colour(light_red);
            say("FAILED VIRUS TEST - " + archive);
        }
        append_log_line(tally, options.log_path, "  VIRUS DETECTED IN: ",
                        logged_name(options, tally, archive, test.child.reason));
        chime(7);
        pause_ticks(25);
        colour(yellow);
    } else if (level >= 2) {
        colour(light_red);
        if (test.top != flag_set) say("INCOMPLETE VIRUS TEST - " + archive);
        colour(yellow);
        std::string& why = test.child.reason;
        if (why.empty()) why = level == 2 ? "scan not completed" : "scan not completed, exit code" + number(level);
        set_main_outcome(tally, outcome::abnormal_scan, why);
        append_log_line(tally, options.log_path, "  ABNORMAL SCAN: ", logged_name(options, tally, archive, why));
        count_once(tally, test);
    }
    if (level >= 1) set_exit_level(exit_level::clean);
    return level == 0;
}

// The green line of a directory whose scan found nothing.
void say_passed(std::string_view message, const std::string& archive, int16_t top) {
    colour(light_green);
    if (top != flag_set) say(std::string(message) + archive);
    colour(yellow);
}

// Tests one archive: unpack (or, for an upload that is no archive, copy),
// then scan every directory planned and test the archives of any kind found
// in each one level down.
void test_archive(const run_options& options, run_tallies& tally, work_claim& claim, const std::string& archive,
                  const std::string& work_dir, int16_t top) {
    archive_test test{archive, top, {}, false, false};
    if (stopping(tally)) return;
    set_exit_level(exit_level::clean);
    prepare_launcher(options);
    if (!fill_work_directory(options, tally, test, work_dir)) {
        launcher::discard_swap_file();
        return;
    }
    for (const std::string& scan_dir : scan_directories(work_dir)) {
        bool clean = scan_directory(options, tally, test, scan_dir);
        // The copy beside what was unpacked has had its scan, with the work
        // directory's own files: what follows sees only the unpacked tree.
        if (test.copy_beside) delete_file(tally.whole_copy);
        test.copy_beside = false;
        if (tally.abort_requested) break;
        tally.nested_found = archives_in(tally, scan_dir);
        if (!tally.nested_found.empty()) {
            if (clean) say_passed("PASSED INITIAL VIRUS TEST - ", archive, top);
            test_zip_directory(options, tally, claim, scan_dir + "\\", scan_dir);
            if (tally.abort_requested) break;
        } else if (clean) {
            say_passed("PASSED VIRUS TEST - ", archive, top);
        }
    }
    launcher::discard_swap_file();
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
void report_main_archive(const run_options& options, run_tallies& tally, const std::string& archive,
                         const std::string& all_log_path) {
    if (tally.main_outcome == outcome::nothing) {
        colour(light_green);
        say("PASSED VIRUS TEST, COMPLETE FILE - " + archive);
        colour(yellow);
    }
    if (options.has_option("/ALL"))
        append_log_line(tally, all_log_path, "  Dravnik Processed: ", logged_name(options, tally, archive, ""));
    for (const main_report& report : main_reports) {
        if (report.event != tally.main_outcome) continue;
        colour(light_red);
        say(std::string(report.shown) + archive);
        if (report.back_to_yellow) colour(yellow);
        append_log_line(tally, options.log_path, report.label, logged_name(options, tally, archive, tally.main_reason));
        if (report.chime) chime(report.chime);
        if (report.pause) pause_ticks(report.pause);
    }
    set_main_outcome(tally, outcome::nothing, "");
}

// A nested level within the limit of its main archive's tree.  Past the
// limit the tree is unpacked no further and the main archive counts once as
// not tested, said and logged once.
bool within_nested_limit(const run_options& options, run_tallies& tally, int32_t count) {
    if (tally.tree_refused) return false;
    tally.tree_archives += count;
    if (tally.tree_archives <= options.nested_limit) return true;
    tally.tree_refused = true;
    colour(light_red);
    say("TOO MANY NESTED ZIP FILES (more than" + number(options.nested_limit) + "), not tested - " +
        tally.main_archive);
    const std::string why = "more than" + number(options.nested_limit) + " nested archives";
    append_log_line(tally, options.log_path, "  Too many nested Zips: ",
                    logged_name(options, tally, tally.main_archive, why));
    if (!tally.main_counted) ++tally.untested_count;
    tally.main_counted = true;
    set_main_outcome(tally, outcome::not_unpacked, why);
    chime(1);
    colour(yellow);
    return false;
}

// The main archive under test: its tree's nested archives are counted
// afresh.
void start_main_archive(run_tallies& tally, const std::string& archive) {
    tally.main_archive = archive;
    tally.whole_copy.clear();
    tally.tree_archives = 0;
    tally.tree_refused = false;
    tally.main_counted = false;
}

}  // namespace

void test_zip_directory(const run_options& options, run_tallies& tally, work_claim& claim, const std::string& test_dir,
                        const std::string& work) {
    const int16_t top_level = tally.first_call == flag_set ? flag_set : 0;
    tally.first_call = 0;
    const std::string& log = options.log_path;
    const std::string all_log_path = log.substr(0, log.size() >= 3 ? log.size() - 3 : 0) + "ALL";

    // A one-upload run tests its upload alone, whatever its name.
    std::vector<std::string> names = !top_level ? std::move(tally.nested_found)
                                     : options.upload != upload_kind::none
                                         ? std::vector<std::string>{options.upload_name}
                                         : file_names(test_dir + "*.ZIP");
    tally.nested_found.clear();
    const int32_t count = int32_t(names.size());
    if (!top_level && !within_nested_limit(options, tally, count)) return;
    tally.zips_found += count;
    say("  " + number(count) + " Zip files found and will be processed, PLEASE WAIT! (CTRL-C Aborts)");
    pause_ticks(top_level ? 60 : 20);
    colour(yellow);
    if (count <= 0) {
        if (top_level) end_run(options, tally);
        return;  // the level above has just counted archives here
    }
    std::string work_dir = work + std::string(work_name);
    if (top_level && !claim_work_directory(options, tally, claim, work, work_dir)) return;
    if (top_level) take_reasons(tally, claim, work_dir);

    delete_tree(options, work_dir);
    make_directory(work_dir);
    for (const std::string& name : names) {
        if (break_requested() || peek_key() == 3) {
            delete_tree(options, work_dir);
            clear_keyboard();
            tally.abort_requested = flag_set;
            break;
        }
        const std::string archive = test_dir + name;
        if (top_level) start_main_archive(tally, archive);
        test_archive(options, tally, claim, archive, work_dir, top_level);
        if (tally.abort_requested) break;
        if (top_level) report_main_archive(options, tally, archive, all_log_path);
        delete_tree(options, work_dir);
    }
    change_directory(work_dir.substr(0, 1) + ":\\");
    remove_directory(work_dir);
    if (options.has_option("/DEBUG")) say("DIR DELETED - " + work_dir);
}

namespace {

// Empties the current directory of `drive` ("C:", or "" for the current
// drive), depth first: subdirectories are emptied and removed before any
// file of the directory itself is touched.  Every name is relative to the
// directory being emptied, so no path grows with the depth of the tree, and
// none is followed through a link (the layer enters none).  `shown` is the
// directory's full path, for the messages.
void empty_current_directory(const std::string& drive, const std::string& shown, bool debug) {
    std::vector<std::string> directories = directory_names(drive + "*.*");
    if (debug) say("DIR COUNT - " + number(long(directories.size())));
    for (const std::string& name : directories) {
        const std::string sub = drive + name;
        set_attributes(sub, 0);  // a directory restored read-only would keep its files
        if (enter_directory(sub)) {
            empty_current_directory(drive, shown + "\\" + name, debug);
            change_directory(drive + "..");
        }
        remove_directory(sub);
        if (debug) {
            say("END DELETE FILES ");
            pause_ticks(40);
        }
    }
    std::vector<std::string> files = file_names(drive + "*.*");
    if (files.empty()) return;
    colour(light_magenta);
    say("Deleting temp " + shown + " directory/files...");
    colour(yellow);
    if (debug) say("FILE COUNT - " + number(long(files.size())));
    for (const std::string& name : files) {
        set_attributes(drive + name, 0);
        if (debug) say("DELETING - " + shown + "\\" + name);
        delete_file(drive + name);
    }
}

}  // namespace

// The directory is entered and emptied with names relative to it; then the
// current directory of its drive is back where it was, and, as DOS leaves
// it, the drive's root (for a relative path, whose first letter names no
// drive, the change fails and the directory stays where it was), and the
// directory itself is removed.
void delete_tree(const run_options& options, const std::string& path) {
    const bool debug = options.has_option("/DEBUG");
    const std::string drive = path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : "";
    const std::string before = current_directory(drive);
    set_attributes(path, 0);
    if (enter_directory(path)) {
        empty_current_directory(drive, path, debug);
        if (!before.empty()) change_directory(drive + before);
    } else if (debug) {
        say("DIR COUNT - " + number(0));
    }
    change_directory(path.substr(0, 1) + ":\\");
    remove_directory(path);
    if (debug) {
        say("END DELETE FILES ");
        pause_ticks(40);
    }
}

}  // namespace checker
