// The reports of what was found: an archive member, with its pause, and an
// ordinary file; and the size, time and date texts that both show.
#include "finder/finder.h"
#include "zipfmt/zipfmt.h"

#include <cstdio>

namespace finder {

namespace {

constexpr uint8_t key_esc = 27;
constexpr uint8_t bell = 7;
// A report blanks the row of the archive's /S line, 79 columns of it.
constexpr int blanked_columns = 79;
constexpr size_t size_columns = 15;       // the size text is right-justified in these
constexpr size_t file_name_columns = 13;  // an ordinary file's name is padded to these
const char* const star_line = "*********************************************\n";
const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void blank_row(uint8_t row) {
    dos::set_cursor(row, 0);
    for (int i = 0; i < blanked_columns; ++i) dos::bios_write_char(' ');
    dos::set_cursor(row, 0);
}

struct time_and_date {
    uint16_t time = 0, date = 0;  // DOS packed words
};

// An ordinary file's time and date: those the open file gives, or, when it
// cannot be opened, those of its directory entry.
time_and_date file_time_and_date(const std::string& name, const dos::find_record& record) {
    time_and_date stamp{record.time(), record.date()};
    uint16_t handle = 0;
    if (dos::open(name, dos::open_mode::read, handle) != dos::error::none) return stamp;
    uint16_t time = 0, date = 0;
    if (dos::get_file_time(handle, time, date) == dos::error::none) stamp = {time, date};
    (void)dos::close(handle);  // opened for reading only
    return stamp;
}

}  // namespace

void new_line_if_needed() {
    uint8_t row = 0, column = 0;
    dos::get_cursor(row, column);
    if (column != 0) say("\n");
}

void report_member(state& s, archive_scan& scan, const archive_member& member) {
    const zipfmt::local_header& header = member.header;
    dos::bios_write_char(bell);
    ++s.zip_total;
    ++scan.archive_matches;
    blank_row(scan.display_y);

    say("%s", s.opt_show ? star_line : "\n*** ");
    // The fourth field is the member's whole stored path, which the shown
    // name lacks and which a user needs to extract it.
    say("   Located %s in %s%s   %s\n", zipfmt::shown_name(member.member_name).c_str(), s.walk.cur_path.c_str(),
        s.walk.entry_name.c_str(), zipfmt::shown_name(member.stored_name).c_str());
    std::string size = right_justify(format_size(header.usize), size_columns);
    say("\t %s Bytes   %s %2u %s   %s\n", size.c_str(), month_text(header.fdate).c_str(),
        zipfmt::dos_day(header.fdate), year_text(header.fdate).c_str(),
        time_text(header.ftime).c_str());
    if (s.opt_show) say("%s", star_line);

    say("Strike Esc to Quit or any other key to continue\n");
    uint8_t key = dos::read_key_no_echo();
    say("\n");
    if (key == key_esc) stop_search(s);
}

void report_dos_file(state& s) {
    const walk_state& walk = s.walk;
    const std::string& cur_path = walk.cur_path;
    ++s.dos_total;
    new_line_if_needed();
    if (cur_path != s.last_listed_dir) {
        say("%s\n", cur_path.substr(0, cur_path.empty() ? 0 : cur_path.size() - 1).c_str());
        s.last_listed_dir = cur_path;
    }

    const dos::find_record& record = walk.dir_stack[size_t(walk.depth)];
    time_and_date stamp = file_time_and_date(walk.entry_name, record);
    std::string size = right_justify(format_size(record.file_size()), size_columns);
    say("     %s %s Bytes  %s  %s\n", pad_right(walk.entry_name, ' ', file_name_columns).c_str(),
        size.c_str(), time_text(stamp.time).c_str(), date_text(stamp.date).c_str());
}

std::string date_text(uint16_t date) {
    char day[32];
    std::snprintf(day, sizeof day, "%2u", zipfmt::dos_day(date));
    return month_text(date) + " " + day + " " + year_text(date);
}

std::string format_size(uint32_t value) {
    std::string digits = std::to_string(value);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

std::string right_justify(const std::string& text, size_t width) {
    if (text.size() >= width) return text;
    return std::string(width - text.size(), ' ') + text;
}

std::string pad_right(const std::string& text, char fill, size_t width) {
    std::string padded = text;
    if (padded.size() < width) padded.append(width - padded.size(), fill);
    return padded;
}

std::string time_text(uint16_t time) {
    unsigned hour = zipfmt::dos_hour(time);
    unsigned minute = zipfmt::dos_minute(time);
    const char* suffix = "am";
    if (hour >= 12) suffix = "pm";
    if (hour > 12) hour -= 12;
    char text[32];
    std::snprintf(text, sizeof text, "%2u:%2u %s", hour, minute, suffix);
    // The hour keeps its blank; the minutes always show two digits.
    for (int i = 1; i <= 4 && text[i]; ++i)
        if (text[i] == ' ') text[i] = '0';
    return text;
}

std::string month_text(uint16_t date) {
    unsigned month = zipfmt::dos_month(date);
    // A month field outside 1 to 12 names no month.
    if (month < 1 || month > 12) return "???";
    return month_names[month - 1];
}

std::string year_text(uint16_t date) {
    unsigned field = zipfmt::dos_year_field(date);
    char text[32];
    if (field < 20)
        std::snprintf(text, sizeof text, "19%2u", field + 80);
    else
        std::snprintf(text, sizeof text, "%u", field + 1980);
    return text;
}

}  // namespace finder
