// The checker's report: the dated log lines and the summary at the end of a
// run, with the siren under the suspected-virus box.
#include <cstdint>
#include <string>
#include <string_view>

#include "checker/checker.h"
#include "dos/dos.h"

namespace checker {

namespace {

// Seconds since midnight, rounded to the nearest second.
long seconds_of_day() {
    dos::time t = dos::get_time();
    long s = t.hour * 3600L + t.minute * 60L + t.second + (t.hundredths >= 50 ? 1 : 0);
    return s < 86400 ? s : 86399;
}

std::string two_digits(long n) { return std::string(1, char('0' + n / 10 % 10)) + char('0' + n % 10); }

// The line of a log: date MM-DD-YYYY, time HH:MM:SS, label, subject, CR LF.
std::string dated_line(std::string_view label, std::string_view subject) {
    dos::date d = dos::get_date();
    long s = seconds_of_day();
    return two_digits(d.month) + "-" + two_digits(d.day) + "-" + std::to_string(d.year) + " " +
           two_digits(s / 3600) + ":" + two_digits(s / 60 % 60) + ":" + two_digits(s % 60) + std::string(label) +
           std::string(subject) + "\r\n";
}

// Opens the log for writing, made when missing, with no other run let in
// while this one writes: runs that end lines into one log at the same time
// take turns, so that every line is whole and none is lost.  A log held by
// another run is asked for again until it is free; one that another run
// makes at the same moment is opened as that run made it.
uint16_t open_log(const std::string& path, uint16_t& handle) {
    constexpr uint8_t alone = dos::open_mode::write | dos::open_mode::deny_all;
    constexpr int tries = 20000, makes = 3;  // a moment each: a line is written in far less
    uint16_t error = 0;
    for (int i = 0, made = 0; i < tries; ++i) {
        error = dos::code(dos::open(path, alone, handle));
        if (error == dos::error::sharing_violation) {
            dos::idle();
            continue;
        }
        if (error != dos::error::file_not_found || made++ == makes) return error;
        uint16_t fresh = 0;
        // An empty file, opened again at once: that open answers for it.
        if (dos::create_new(path, 0, fresh) == dos::error::none) (void)dos::close(fresh);
    }
    return error;
}

// Appends one line, opening and closing the file; 0 or the DOS error that
// kept it from the disk.
uint16_t append_to_file(const std::string& path, const std::string& line) {
    constexpr uint16_t disk_full = 39;
    uint16_t handle = 0;
    uint16_t error = open_log(path, handle);
    if (error != 0) return error;
    uint32_t position = 0, done = 0;
    error = dos::code(dos::seek(handle, dos::seek_from::end, 0, position));
    if (error == 0) error = dos::code(dos::write(handle, line.data(), uint32_t(line.size()), done));
    if (error == 0 && done != line.size()) error = disk_full;
    const uint16_t closed = dos::code(dos::close(handle));
    return error != 0 ? error : closed;
}

// The siren under the suspected-virus box: a 400-600 Hz sweep for the first
// 30 seconds, then silence until 60 seconds have passed; any key ends it at
// once and is taken, and so does a break.  Past midnight the time of day
// starts again from 0, and the minute is still counted from the start, so
// that an unattended run never waits for a key that does not come.
// An unattended run shows the box and goes on, and so does any run whose
// input has ended: no key can come, and the minute would pass as it will.
void siren() {
    constexpr uint32_t tone_microseconds = 4394;  // 0.08 of a 1/18.2 s tick
    uint16_t frequency = 400;
    long start = seconds_of_day();
    if (running_unattended()) return;
    for (;;) {
        uint16_t key = 0;
        if (dos::bios_peek_key(key)) {
            dos::bios_read_key();
            break;
        }
        if (break_requested() || keys_ended()) break;
        long elapsed = seconds_of_day() - start;
        if (elapsed < 0) elapsed += 86400;
        if (elapsed > 60) break;
        if (elapsed < 30) {
            start_tone(frequency);
            dos::wait_microseconds(tone_microseconds);
            stop_tone();
            if (++frequency > 600) frequency = 400;
        } else {
            dos::idle();
        }
    }
}

// The blinking box of a run in which a scan found a virus.
void show_virus_box(int32_t infected_count) {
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
}

}  // namespace

// Every line written is on the disk whatever happens later.  A line that
// cannot be written is said once per file, in light red; the run and its
// exit code go on.
void append_log_line(run_tallies& tally, const std::string& path, std::string_view label, std::string_view subject) {
    if (append_to_file(path, dated_line(label, subject)) == 0) return;
    for (const auto& p : tally.failed_logs)
        if (p == path) return;
    tally.failed_logs.push_back(path);
    uint8_t before = dos::text_attribute();
    colour(light_red);
    say("Unable to write log file " + path + "!");
    colour(before);
}

void show_summary(const run_options& options, run_tallies& tally) {
    if (tally.infected_count > 0) {
        show_virus_box(tally.infected_count);
        // Set first: a break during the siren ends the run with it.
        set_exit_level(exit_level::suspected_virus);
        siren();
    } else if (tally.untested_count > 0) {
        chime(2);
        colour(light_red);
        say("Abnormal Results, " + number(tally.untested_count) + " file(s) not tested!");
        say("Consult " + options.log_path + " for list of these files!");
        set_exit_level(exit_level::not_tested);
    } else {
        chime(5);
        colour(bright_white);
        say(number(tally.zips_found) + " Zip files verified!");
        set_exit_level(exit_level::clean);
        append_log_line(tally, options.log_path, "  Dravnik Successfully Processed ",
                        number(tally.zips_found) + " Zips Found!");
    }
}

}  // namespace checker
