// dravnik, the upload virus checker: unpacks every *.ZIP of a directory with
// PKUNZIP.EXE into a work directory, has SCAN.EXE scan what came out, tests
// archives found inside the same way, logs every finding, removes the work
// directory and ends with a summary and an exit code for batch files
// (0 clean, 1 suspected virus, 2 something not tested or the run stopped).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checker/helpers.h"
#include "checker/usage.h"
#include "dos/dos.h"
#include "launcher/launcher.h"

namespace {

using namespace checker;

// Run state, shared by every nesting level.
char start_drive = 'C';
std::string start_directory;
std::string log_path;
std::string test_path;     // always ends in "\"
std::string work_path;     // never ends in "\"
std::string scan_program;
std::string unzip_program;
int16_t infected_count = 0;   // scans that reported a virus
int16_t untested_count = 0;   // archives that could not be tested
int32_t zips_found = 0;       // archives found, all levels
int16_t abort_requested = 0;  // -1: Ctrl-C between archives
int16_t main_outcome = 0;     // 0, -1 virus, -2 not tested, -3 abnormal scan
int16_t first_call = 0;       // -1 only for the outermost archive loop

std::string command_line;             // upper-cased, leading blanks removed
std::vector<std::string> failed_logs; // log files already said to be unwritable

constexpr std::string_view work_name = "\\QMR.$$$";
constexpr size_t longest_tail_text = 126;  // DOS: count byte + 126 + CR

// ---------------------------------------------------------------------------
// Screen and text

void colour(uint8_t c) { dos::set_text_attribute(c); }
void say(std::string_view line) { dos::print(std::string(line) + "\r\n"); }

// Numbers in messages: a leading blank for values of 0 and more.
std::string number(long n) { return (n >= 0 ? " " : "") + std::to_string(n); }

bool has_option(std::string_view keyword) { return command_line.find(keyword) != std::string::npos; }

// The value after the first occurrence of a keyword, up to the next blank;
// false when the keyword is absent.
bool option_value(std::string_view keyword, std::string& value) {
    size_t p = command_line.find(keyword);
    if (p == std::string::npos) return false;
    size_t end = command_line.find(' ', p);
    if (end == std::string::npos) end = command_line.size();
    value = command_line.substr(p + keyword.size(), end - p - keyword.size());
    return true;
}

// Ends the run; the exit code is the last exit level set, else 0.
[[noreturn]] void end_run() { dos::terminate(0); }

// ---------------------------------------------------------------------------
// Logs

// Seconds since midnight, rounded to the nearest second.
long seconds_of_day() {
    dos::time t = dos::get_time();
    long s = t.hour * 3600L + t.minute * 60L + t.second + (t.hundredths >= 50 ? 1 : 0);
    return s < 86400 ? s : 86399;
}

std::string two_digits(long n) { return std::string(1, char('0' + n / 10 % 10)) + char('0' + n % 10); }

// One dated line, CR LF ended; the file is opened and closed for each line,
// so every line written is on the disk whatever happens later.
void append_log_line(const std::string& path, std::string_view label, std::string_view subject) {
    dos::date d = dos::get_date();
    long s = seconds_of_day();
    std::string line = two_digits(d.month) + "-" + two_digits(d.day) + "-" + std::to_string(d.year) + " " +
                       two_digits(s / 3600) + ":" + two_digits(s / 60 % 60) + ":" + two_digits(s % 60) +
                       std::string(label) + std::string(subject) + "\r\n";
    uint16_t handle = 0;
    uint16_t error = dos::open(path, dos::open_mode::write, handle);
    if (error == 2) error = dos::create(path, 0, handle);
    if (error == 0) {
        uint32_t position = 0, done = 0;
        error = dos::seek(handle, dos::seek_from::end, 0, position);
        if (error == 0) error = dos::write(handle, line.data(), uint32_t(line.size()), done);
        if (error == 0 && done != line.size()) error = 39;  // disk full
        uint16_t closed = dos::close(handle);
        if (error == 0) error = closed;
    }
    if (error == 0) return;
    // A lost log line is said once per file; the run and its exit code go on.
    for (const auto& p : failed_logs)
        if (p == path) return;
    failed_logs.push_back(path);
    uint8_t before = dos::text_attribute();
    colour(light_red);
    say("Unable to write log file " + path + "!");
    colour(before);
}

// ---------------------------------------------------------------------------
// Children

// Runs an outside program with a DOS command tail built from `text`.  A tail
// that would not fit in DOS's 126 characters is never cut: the program is
// not run.  Afterwards the cursor goes where the child left it.
void run_tool(const std::string& program, const std::string& text, int16_t& error_level,
              int16_t& shell_error) {
    if (text.size() > longest_tail_text) {
        shell_error = launcher::tail_too_long;
    } else {
        std::string tail = char(uint8_t(text.size())) + text + '\r';
        launcher::run_child(program, tail, error_level, shell_error);
        renew_takeovers();
        launcher::reclaim_heap(800000);
        int16_t row = 1, column = 1;
        launcher::child_cursor(row, column);
        if (row >= 1 && column >= 1) dos::set_cursor(uint8_t(row - 1), uint8_t(column - 1));
    }
    say("");
}

// ---------------------------------------------------------------------------
// Work directories

void delete_tree(const std::string& path) {
    bool debug = has_option("/DEBUG");
    // A directory restored read-only from an archive would keep its files.
    set_attributes(path, 0);
    int16_t nd = count_directories(path + "\\*.*");
    if (debug) say("DIR COUNT - " + number(nd));
    if (nd > 0) {
        std::vector<name_slot> dirs(static_cast<size_t>(nd));
        list_directories(path + "\\*.*", dirs.data(), dirs.size());
        for (const name_slot& slot : dirs)
            delete_tree(path + "\\" + trim_blanks(std::string_view(slot.text, sizeof slot.text)));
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
            std::string file = path + "\\" + trim_blanks(std::string_view(slot.text, sizeof slot.text));
            set_attributes(file, 0);
            if (debug) say("DELETING - " + file);
            delete_file(file);
        }
    }
    change_directory(path.substr(0, 1) + ":\\");
    remove_directory(path);
    if (debug) {
        say("END DELETE FILES ");
        const int16_t forty = 40;
        pause_ticks(forty);
    }
}

// ---------------------------------------------------------------------------
// The archive loop

void test_zip_directory(const std::string& test_dir, const std::string& unzip, const std::string& scan,
                        const std::string& work, const std::string& log, int16_t& untested,
                        int16_t& first, int16_t& infected);

void test_archive(const std::string& archive, const std::string& unzip, const std::string& scan,
                  const std::string& work_dir, const std::string& log, int16_t& untested, int16_t& first,
                  int16_t& infected, const int16_t& top) {
    std::string scan_dir = work_dir;
    int16_t error_level = 0, shell_error = 0;
    const int16_t zero = 0;
    set_exit_level(zero);

    // The launcher is prepared once per archive, with the heap given back.
    {
        std::string scratch(8192, ' ');
        launcher::release_heap(640000);
        uint16_t image_top = 0;
        int16_t error = 0;
        launcher::measure_image_top(image_top, error);
    }
    int16_t flag = 0;
    launcher::ems_too_small(flag);
    if (has_option("/NOEMS")) flag = -1;
    if (flag != 0) {
        launcher::forbid_ems();
        int16_t error = 0;
        launcher::open_swap_file(std::string_view("DRAVNIK.$$$\0", 12), error);
    }

    say("UnZipping - " + archive);
    run_tool(unzip, " -d " + archive + " " + scan_dir, error_level, shell_error);
    // A child that could not run, or ended abnormally, unpacked nothing.
    if (shell_error != 0 || error_level >= 1) {
        colour(light_red);
        ++untested;
        main_outcome = -2;
        say("ERROR UnZipping File - " + archive);
        append_log_line(log, "  Unable to test: ", archive);
        const int16_t one = 1;
        chime(one);
        return;
    }

    int16_t n = count_directories(scan_dir + "\\*.*");
    std::vector<name_slot> subdirectories(size_t(n > 0 ? n : 0));
    if (n > 0) list_directories(scan_dir + "\\*.*", subdirectories.data(), subdirectories.size());
    int runs = n > 0 ? n + 1 : 1;
    bool counted_untested = false;

    const std::string base = scan_dir;
    for (int r = 1; r <= runs; ++r) {
        if (r > 1) {
            const name_slot& slot = subdirectories[size_t(r - 2)];
            scan_dir = base + "\\" + trim_blanks(std::string_view(slot.text, sizeof slot.text));
        }
        say("Testing - " + archive);
        run_tool(scan, " " + scan_dir + " /a /NOMEM", error_level, shell_error);
        if (has_option("/DEBUG")) {
            colour(bright_white);
            say("DEBUG MODE / ERROR LEVEL - " + number(error_level));
            say("           / SHELL ERROR - " + number(shell_error));
            const int16_t forty = 40;
            pause_ticks(forty);
        }
        // A scanner that could not run, or ended abnormally, tested nothing:
        // the archive counts once as not tested, and no PASSED line follows.
        bool scanned = shell_error == 0;
        if (!scanned) {
            if (!counted_untested) {
                colour(light_red);
                ++untested;
                main_outcome = -2;
                say("Unable to test - " + archive);
                append_log_line(log, "  Unable to test: ", archive);
                const int16_t one = 1;
                chime(one);
                counted_untested = true;
            }
            colour(yellow);
        } else if (error_level >= 1) {
            if (error_level == 1) {
                ++infected;
                main_outcome = -1;
                if (top != -1) {
                    colour(light_red);
                    say("FAILED VIRUS TEST - " + archive);
                }
                append_log_line(log, "  VIRUS DETECTED IN: ", archive);
                const int16_t seven = 7, twenty_five = 25;
                chime(seven);
                pause_ticks(twenty_five);
                colour(yellow);
            } else if (error_level == 2) {
                colour(light_red);
                if (top != -1) say("INCOMPLETE VIRUS TEST - " + archive);
                colour(yellow);
                main_outcome = -3;
                append_log_line(log, "  ABNORMAL SCAN: ", archive);
            }
            set_exit_level(zero);
        }

        int16_t m = count_files(scan_dir + "\\*.ZIP");
        if (m > 0) {
            if (scanned && error_level == 0) {
                colour(light_green);
                if (top != -1) say("PASSED INITIAL VIRUS TEST - " + archive);
                colour(yellow);
            }
            test_zip_directory(scan_dir + "\\", unzip, scan, scan_dir, log, untested, first, infected);
            if (abort_requested) break;
        } else if (scanned && error_level == 0) {
            colour(light_green);
            if (top != -1) say("PASSED VIRUS TEST - " + archive);
            colour(yellow);
        }
    }
    scan_dir = base;
    launcher::reclaim_heap(800000);
}

void test_zip_directory(const std::string& test_dir, const std::string& unzip, const std::string& scan,
                        const std::string& work, const std::string& log, int16_t& untested,
                        int16_t& first, int16_t& infected) {
    const int16_t top_level = first == -1 ? -1 : 0;
    first = 0;
    const std::string work_dir = work + std::string(work_name);
    const std::string pattern = test_dir + "*.ZIP";
    const std::string all_log_path = log.substr(0, log.size() >= 3 ? log.size() - 3 : 0) + "ALL";

    int16_t count = count_files(pattern);
    zips_found += count;
    say("  " + number(count) + " Zip files found and will be processed, PLEASE WAIT! (CTRL-C Aborts)");
    const int16_t pause = top_level ? 60 : 20;
    pause_ticks(pause);
    colour(yellow);
    if (count <= 0) {
        if (top_level) end_run();
        return;  // the level above has just counted archives here
    }
    std::vector<name_slot> names(static_cast<size_t>(count));
    list_files(pattern, names.data(), names.size());

    delete_tree(work_dir);
    make_directory(work_dir);
    for (const name_slot& slot : names) {
        if (break_requested() || peek_key() == 3) {
            delete_tree(work_dir);
            clear_keyboard();
            abort_requested = -1;
            break;
        }
        const std::string archive = test_dir + trim_blanks(std::string_view(slot.text, sizeof slot.text));
        test_archive(archive, unzip, scan, work_dir, log, untested, first, infected, top_level);
        if (abort_requested) break;
        if (top_level) {
            if (main_outcome == 0) {
                colour(light_green);
                say("PASSED VIRUS TEST, COMPLETE FILE - " + archive);
                colour(yellow);
            }
            if (has_option("/ALL")) append_log_line(all_log_path, "  Dravnik Processed: ", archive);
            if (main_outcome == -1) {
                colour(light_red);
                say("FAILED VIRUS TEST, Main File - " + archive);
                colour(yellow);
                append_log_line(log, "  VIRUS DETECTED IN Main Zip: ", archive);
                const int16_t seven = 7, twenty_five = 25;
                chime(seven);
                pause_ticks(twenty_five);
                main_outcome = 0;
            } else if (main_outcome == -2) {
                colour(light_red);
                say("ERROR UnZipping File - " + archive);
                append_log_line(log, "  Unable to test Main Zip: ", archive);
                const int16_t one = 1;
                chime(one);
                main_outcome = 0;
            } else if (main_outcome == -3) {
                colour(light_red);
                say("INCOMPLETE VIRUS TEST - " + archive);
                colour(yellow);
                append_log_line(log, "  ABNORMAL SCAN Main Zip: ", archive);
                main_outcome = 0;
            }
        }
        delete_tree(work_dir);
    }
    change_directory(work_dir.substr(0, 1) + ":\\");
    remove_directory(work_dir);
    if (has_option("/DEBUG")) say("DIR DELETED - " + work_dir);
}

// ---------------------------------------------------------------------------
// Report

// The siren under the suspected-virus box: a 400-600 Hz sweep for the first
// 30 seconds, then silence until 60 seconds have passed; any key ends it at
// once and is taken.  Past midnight the time of day starts again from 0, and
// the minute is still counted from the start, so that an unattended run
// never waits for a key that does not come.
void siren() {
    constexpr uint32_t tone_microseconds = 4394;  // 0.08 of a 1/18.2 s tick
    uint16_t frequency = 400;
    long start = seconds_of_day();
    for (;;) {
        uint16_t key = 0;
        if (dos::bios_peek_key(key)) {
            dos::bios_read_key();
            break;
        }
        long elapsed = seconds_of_day() - start;
        if (elapsed < 0) elapsed += 86400;
        if (elapsed > 60) break;
        if (elapsed < 30) {
            uint16_t divisor = uint16_t(1190000 / frequency);
            dos::outb(0x43, 0xB6);
            dos::outb(0x42, uint8_t(divisor & 0xFF));
            dos::outb(0x42, uint8_t(divisor >> 8));
            dos::outb(0x61, uint8_t(dos::inb(0x61) | 0x03));
            dos::wait_microseconds(tone_microseconds);
            dos::outb(0x61, uint8_t(dos::inb(0x61) & ~0x03));
            if (++frequency > 600) frequency = 400;
        } else {
            dos::idle();
        }
    }
}

void show_summary() {
    if (infected_count > 0) {
        colour(light_red_blinking);
        std::string field = std::to_string(infected_count);
        if (field.size() < 3) field += std::string(3 - field.size(), ' ');
        const std::string rule(58, '\xCD');
        const std::string blank = "\xB3" + std::string(58, ' ') + "\xB3";
        say("\xD5" + rule + "\xB8");
        say(blank);
        say("\xB3     " + field + " FILE(S) ARE SUSPECTED TO BE VIRUS INFECTED!!     \xB3");
        say(blank);
        say("\xB3       CONSULT DRAVNIK.LOG in default drive/directory     \xB3");
        say("\xB3       for the names of the suspect file(s).              \xB3");
        say(blank);
        say("\xB3            HIT   ANY   KEY   TO   CONTINUE               \xB3");
        say("\xD4" + rule + "\xBE");
        siren();
        const int16_t one = 1;
        set_exit_level(one);
    } else if (untested_count > 0) {
        const int16_t two = 2;
        chime(two);
        colour(light_red);
        say("Abnormal Results, " + number(untested_count) + " file(s) not tested!");
        say("Consult " + log_path + " for list of these files!");
        set_exit_level(two);
    } else {
        const int16_t five = 5, zero = 0;
        chime(five);
        colour(bright_white);
        say(number(zips_found) + " Zip files verified!");
        set_exit_level(zero);
        append_log_line(log_path, "  Dravnik Successfully Processed ", number(zips_found) + " Zips Found!");
    }
}

void show_usage() {
    for (const std::string& line : usage_box()) say(line);
    const int16_t wait = 25, two = 2;
    pause_ticks(wait);
    set_exit_level(two);
    end_run();
}

// An early ending of the command line: light red, chime 7, the message.
[[noreturn]] void refuse(std::string_view message, bool set_level) {
    colour(light_red);
    const int16_t seven = 7, two = 2;
    chime(seven);
    say(message);
    if (set_level) set_exit_level(two);
    end_run();
}

std::string with_backslash(std::string path) {
    if (path.empty() || path.back() != '\\') path += '\\';
    return path;
}

// ---------------------------------------------------------------------------
// The main flow

void checker_start() {
    dos::clear_screen();
    dos::print("\r\n");
    colour(light_cyan);
    say("\xFE\xC4 QUINDARA Zip File Virus Checker for BBS Uploads \xC4\xFE\xC4 Version 1.00 \xC4\xFE");
    colour(bright_white);

    start_drive = current_drive();
    start_directory = current_directory(std::string(1, start_drive));
    log_path = std::string(1, start_drive) + ":" + (start_directory == "\\" ? "" : start_directory) +
               "\\Dravnik.LOG";

    const std::string& tail = dos::command_tail();
    size_t begin = tail.find_first_not_of(' ');
    if (begin != std::string::npos) {
        size_t end = tail.find_first_of(std::string_view("\r\0", 2), begin);
        command_line = tail.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    for (char& c : command_line)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (command_line.empty()) show_usage();

    if (!option_value("/TEST:", test_path)) refuse("INVALID TEST PATH", false);
    test_path = with_backslash(test_path);

    if (!option_value("/WORK:", work_path)) work_path = test_path;
    if (!work_path.empty() && work_path.back() == '\\') work_path.pop_back();

    if (has_option("/UTIL")) {
        unzip_program = "C:\\UTIL\\PKUNZIP.EXE";
        scan_program = "C:\\UTIL\\SCAN.EXE";
    } else {
        std::string scan_dir;
        if (!option_value("/SCAN:", scan_dir)) refuse("INVALID SCAN PATH", false);
        scan_dir = with_backslash(scan_dir);
        unzip_program = scan_dir;
        scan_program = scan_dir + "SCAN.EXE";
        option_value("/ZIP:", unzip_program);
        unzip_program = with_backslash(unzip_program) + "PKUNZIP.EXE";
    }
    if (!file_exists(scan_program)) refuse("SCAN.EXE could not be found!", true);
    if (!file_exists(unzip_program)) refuse("PKUNZIP.EXE could not be found!", true);

    take_over_break();
    first_call = -1;
    test_zip_directory(test_path, unzip_program, scan_program, work_path, log_path, untested_count, first_call,
                       infected_count);
    delete_tree(work_path + std::string(work_name));
    if (abort_requested) {
        colour(light_red);
        say("Program Terminated By User!");
        const int16_t two = 2;
        set_exit_level(two);
        end_run();
    }
    show_summary();
    set_drive(std::string(1, start_drive));
    change_directory(std::string(1, start_drive) + ":" + start_directory);
    end_run();
}

}  // namespace

int main(int argc, char** argv) {
    dos::start(argc, argv);
    dos::answer_gnu_option(argc, argv, "dravnik", checker::help_text());
    launcher::start(checker_start);
}
