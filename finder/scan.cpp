// The scan of one archive: its members are found by searching the file for
// the local header signature, never through the central directory, and each
// member whose name matches is reported with a pause.  Also the report of an
// ordinary file that matched, and the size, time and date texts of both.
#include "finder/finder.h"
#include "zipfmt/zipfmt.h"

#include <algorithm>
#include <cstdio>

namespace finder {

std::string last_listed_dir;

namespace {

// The archive is read forward through a buffer; member data is passed over
// by seeking, so a scan reads a few hundred bytes per member.  A search that
// finds no header in its first read doubles each further read, so a long run
// without headers (member data of unknown size, a file that is no archive)
// costs few read calls.
constexpr uint32_t stream_buffer_size = 256;
constexpr uint32_t stream_buffer_max = 64 * 1024;

struct archive_stream {
    uint16_t handle = 0;
    uint8_t buffer[stream_buffer_max] = {};
    uint32_t read_size = stream_buffer_size;  // bytes asked for by the next read
    uint32_t filled = 0;  // bytes in buffer
    uint32_t next = 0;    // index of the next byte to hand out
    uint64_t position = 0;  // file position of the next byte to hand out
};

archive_stream stream;
uint64_t archive_length = 0;
// 0 or more: position just after a found signature; -1: no further
// signature; -2: stop this archive (a seek failed, or an exact name was found).
int64_t scan_pos = 0;
int archive_matches = 0;
// Where member names are shown with /S and the row a report blanks (0-based).
uint8_t display_x = 0, display_y = 0;

constexpr uint8_t key_esc = 27;
constexpr uint32_t smallest_step = 10;
const char* const star_line = "*********************************************\n";
const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads one byte through the buffer; false at the end of the file.
bool next_byte(uint8_t& byte) {
    if (stream.next == stream.filled) {
        uint32_t done = 0;
        if (dos::read(stream.handle, stream.buffer, stream.read_size, done) != 0 || done == 0)
            return false;
        stream.filled = done;
        stream.next = 0;
        if (stream.read_size < stream_buffer_max) stream.read_size *= 2;
    }
    byte = stream.buffer[stream.next++];
    ++stream.position;
    return true;
}

// Forward byte search for "PK" 03h 04h at or after start, wholly inside the file.
int find_signature(uint64_t start) {
    static const uint8_t signature[4] = {'P', 'K', 3, 4};
    if (start >= archive_length) {
        scan_pos = -1;
        return -1;
    }
    uint32_t ignored = 0;
    if (dos::seek(stream.handle, dos::seek_from::start, int32_t(uint32_t(start)), ignored) != 0) {
        scan_pos = -2;
        return -2;
    }
    stream.filled = stream.next = 0;
    stream.read_size = stream_buffer_size;
    stream.position = start;

    size_t matched = 0;
    uint8_t byte = 0;
    while (next_byte(byte)) {
        // No byte of the signature after the first is a "P", so a mismatch
        // restarts the match at this byte or not at all.
        if (byte == signature[matched]) {
            if (++matched == 4) {
                scan_pos = int64_t(stream.position);
                return 0;
            }
        } else {
            matched = byte == signature[0] ? 1 : 0;
        }
    }
    scan_pos = -1;
    return -1;
}

// Reads exactly count bytes at the file's position; false when the file ends first.
bool read_exactly(void* buffer, uint32_t count) {
    uint32_t done = 0;
    return dos::read(stream.handle, buffer, count, done) == 0 && done == count;
}

// Goes to a new line when the last text left the cursor inside a line (the
// /S directory line has no newline of its own).
void new_line_if_needed() {
    uint8_t row = 0, column = 0;
    dos::get_cursor(row, column);
    if (column != 0) say("\n");
}

}  // namespace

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

void search_archive() {
    uint16_t handle = 0;
    if (dos::open(entry_name, dos::open_mode::read, handle) != 0) {
        // One unreadable archive must not end the search of all the others.
        new_line_if_needed();
        say("   Unable to open %s%s%s\n", cur_path.c_str(),
            !cur_path.empty() && cur_path.back() == '\\' ? "" : "\\", entry_name.c_str());
        return;
    }
    uint32_t length = 0;
    dos::seek(handle, dos::seek_from::end, 0, length);
    archive_length = length;
    scan_archive(handle);
    dos::close(handle);
}

void scan_archive(uint16_t handle) {
    stream.handle = handle;
    stream.filled = stream.next = 0;
    stream.position = 0;
    archive_matches = 0;
    scan_pos = 0;
    if (cur_path.empty() || cur_path.back() != '\\') cur_path.push_back('\\');

    dos::get_cursor(display_y, display_x);
    if (opt_show) {
        dos::set_cursor(display_y, 0);
        say("Searching %s%s......Comparing ", cur_path.c_str(), entry_name.c_str());
        dos::get_cursor(display_y, display_x);
    }

    find_signature(0);
    while (scan_pos >= 0) {
        uint64_t header_at = uint64_t(scan_pos) - 4;
        uint32_t ignored = 0;
        if (dos::seek(handle, dos::seek_from::start, int32_t(uint32_t(header_at)), ignored) != 0) {
            scan_pos = -2;
            break;
        }
        // A header or name cut short by the end of the file is no member:
        // the scan ends as at the end of the archive.
        uint8_t image[zipfmt::local_header::fixed_size];
        std::optional<zipfmt::local_header> found;
        if (!read_exactly(image, sizeof image) || !(found = zipfmt::local_header::read(image))) {
            scan_pos = -1;
            break;
        }
        const zipfmt::local_header& header = *found;
        std::string stored_name(header.fnlen, '\0');
        if (!read_exactly(stored_name.data(), header.fnlen)) {
            scan_pos = -1;
            break;
        }
        // The name is a DOS string: it ends at its first NUL byte, if any.
        stored_name.resize(std::min(stored_name.find('\0'), stored_name.size()));
        size_t slash = stored_name.rfind('/');
        std::string member_name = slash == std::string::npos ? stored_name : stored_name.substr(slash + 1);

        dos::set_cursor(display_y, display_x);
        if (opt_show) say("%s", right_justify(member_name, 12).c_str());

        if (member_name == sought_name || (has_wildcards && match_pattern(member_name) == 0)) {
            report_member(stored_name, member_name, header);
            if (!has_wildcards) {
                // A name without wildcards is reported once per archive.
                scan_pos = -2;
                break;
            }
            if (opt_show)
                say("Continuing %s%s......Comparing ", cur_path.c_str(), entry_name.c_str());
            dos::get_cursor(display_y, display_x);
        }

        // The step is formed without wrapping, so the search never goes back.
        uint64_t step = header.csize > smallest_step ? header.csize : smallest_step;
        find_signature(header_at + step);
    }

    if (scan_pos == -2) return;
    if (display_x >= 10) dos::set_cursor(display_y, uint8_t(display_x - 10));
    if (opt_show) {
        if (archive_matches == 0)
            say(" No match found here!!\n");
        else
            say(" %d matches found here!!\n", archive_matches);
    }
}

void report_member(const std::string& stored_name, const std::string& member_name,
                   const zipfmt::local_header& header) {
    dos::bios_write_char(7);
    ++zip_total;
    ++archive_matches;

    dos::set_cursor(display_y, 0);
    for (int i = 0; i < 79; ++i) dos::bios_write_char(' ');
    dos::set_cursor(display_y, 0);

    say("%s", opt_show ? star_line : "\n*** ");
    // The fourth field is the member's whole stored path, which the shown
    // name lacks and which a user needs to extract it.
    say("   Located %s in %s%s   %s\n", member_name.c_str(), cur_path.c_str(), entry_name.c_str(),
        stored_name.c_str());
    std::string size = right_justify(format_size(header.usize), 15);
    say("\t %s Bytes   %s %2u %s   %s\n", size.c_str(), month_text(header.fdate).c_str(),
        zipfmt::dos_day(header.fdate), year_text(header.fdate).c_str(),
        time_text(header.ftime).c_str());
    if (opt_show) say("%s", star_line);

    say("Strike Esc to Quit or any other key to continue\n");
    uint8_t key = dos::read_key_no_echo();
    say("\n");
    if (key == key_esc) stop_search();
}

void report_dos_file() {
    ++dos_total;
    new_line_if_needed();
    if (cur_path != last_listed_dir) {
        say("%s\n", cur_path.substr(0, cur_path.empty() ? 0 : cur_path.size() - 1).c_str());
        last_listed_dir = cur_path;
    }

    const dos::find_record& record = dir_stack[size_t(depth)];
    // A file that cannot be opened shows the date and time of its directory entry.
    uint16_t time = record.time(), date = record.date();
    uint16_t handle = 0;
    if (dos::open(entry_name, dos::open_mode::read, handle) == 0) {
        uint16_t file_time = 0, file_date = 0;
        if (dos::get_file_time(handle, file_time, file_date) == 0) {
            time = file_time;
            date = file_date;
        }
        dos::close(handle);
    }

    std::string size = right_justify(format_size(record.file_size()), 15);
    say("     %s %s Bytes  %s  %s\n", pad_right(entry_name, ' ', 13).c_str(), size.c_str(),
        time_text(time).c_str(), date_text(date).c_str());
}

}  // namespace finder
