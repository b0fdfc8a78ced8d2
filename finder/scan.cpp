// The scan of one archive: its members are found by searching the file for
// the local header signature, never through the central directory, and each
// member whose name matches is reported with a pause.
#include "finder/finder.h"
#include "zipfmt/zipfmt.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace finder {

namespace {

// The archive is read forward through a buffer; member data is passed over
// by seeking, so a scan reads a few hundred bytes per member.  A search that
// finds no header in its first read doubles each further read, so a long run
// without headers (member data of unknown size, a file that is no archive)
// costs few read calls.
constexpr uint32_t stream_buffer_size = 256;
constexpr uint32_t stream_buffer_max = 64 * 1024;

// The local header's signature, "PK" 03h 04h, searched for byte by byte.
constexpr std::array<uint8_t, 4> signature = zipfmt::signature_bytes(zipfmt::local_header::signature_value);

// The next search starts at least this far after a member's header.
constexpr uint32_t smallest_step = 10;
// /S shows each member name right-justified in this many columns.
constexpr size_t name_columns = 12;
// "Comparing " ends the /S line of an archive; its count is written over it.
constexpr uint8_t comparing_width = 10;

// How a search for the next local header ends; the numbers are the ones the
// DOS program kept in scan_pos for them.
enum class signature_search : int {
    found = 0,
    none_further = -1,  // the scan ends as at the end of the archive
    stop_archive = -2,  // the scan ends without its /S count
};

// The open archive, searched through its buffer.
struct archive_stream {
    uint16_t handle = 0;
    uint64_t archive_length = 0;
    // Left unfilled until read into.
    std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(stream_buffer_max);
    uint32_t read_size = stream_buffer_size;  // bytes asked for by the next read
    uint32_t filled = 0;  // bytes in buffer
    uint32_t next = 0;    // index of the next byte to hand out
    uint64_t position = 0;  // file position of the next byte to hand out
    uint64_t scan_pos = 0;  // just after the signature the last search found
};

// Reads one byte through the buffer; false at the end of the file.
bool next_byte(archive_stream& stream, uint8_t& byte) {
    if (stream.next == stream.filled) {
        uint32_t done = 0;
        if (dos::read(stream.handle, stream.buffer.get(), stream.read_size, done) != 0 || done == 0)
            return false;
        stream.filled = done;
        stream.next = 0;
        if (stream.read_size < stream_buffer_max) stream.read_size *= 2;
    }
    byte = stream.buffer[stream.next++];
    ++stream.position;
    return true;
}

// Forward byte search for the signature at or after start, wholly inside the file.
signature_search find_signature(archive_stream& stream, uint64_t start) {
    if (start >= stream.archive_length) return signature_search::none_further;
    uint32_t ignored = 0;
    if (dos::seek(stream.handle, dos::seek_from::start, int32_t(uint32_t(start)), ignored) != 0)
        return signature_search::stop_archive;
    stream.filled = stream.next = 0;
    stream.read_size = stream_buffer_size;
    stream.position = start;

    size_t matched = 0;
    uint8_t byte = 0;
    while (next_byte(stream, byte)) {
        // No byte of the signature after the first is a "P", so a mismatch
        // restarts the match at this byte or not at all.
        if (byte == signature[matched]) {
            if (++matched == signature.size()) {
                stream.scan_pos = stream.position;
                return signature_search::found;
            }
        } else {
            matched = byte == signature[0] ? 1 : 0;
        }
    }
    return signature_search::none_further;
}

// Reads exactly count bytes at the file's position; false when the file ends first.
bool read_exactly(const archive_stream& stream, void* buffer, uint32_t count) {
    uint32_t done = 0;
    return dos::read(stream.handle, buffer, count, done) == 0 && done == count;
}

// Reads the member whose header the file's position is at; false when the
// header or its name is cut short by the end of the file.
bool read_member(const archive_stream& stream, archive_member& m) {
    uint8_t image[zipfmt::local_header::fixed_size];
    if (!read_exactly(stream, image, sizeof image)) return false;
    // read checks the signature as well, which the search found right there.
    std::optional<zipfmt::local_header> header = zipfmt::local_header::read(image);
    if (!header) return false;
    m.header = *header;
    m.stored_name.assign(m.header.fnlen, '\0');
    if (!read_exactly(stream, m.stored_name.data(), m.header.fnlen)) return false;
    // The name is a DOS string: it ends at its first NUL byte, if any.
    m.stored_name.resize(std::min(m.stored_name.find('\0'), m.stored_name.size()));
    size_t slash = m.stored_name.rfind('/');
    m.member_name = slash == std::string::npos ? m.stored_name : m.stored_name.substr(slash + 1);
    return true;
}

// A directory entry (its stored name ends in "/") is no file.
bool is_directory_entry(const archive_member& m) {
    return !m.stored_name.empty() && m.stored_name.back() == '/';
}

// The sought name itself, or, when it is a pattern, a name the pattern takes.
// The sought name is upper case; with /I so is the member's name for the
// compare (archives of today store "readme.txt").
bool is_sought(const state& s, const std::string& member_name) {
    std::string compared = member_name;
    if (s.opt_any_case) upper_case(compared);
    return compared == s.sought_name ||
           (s.pattern.has_wildcards && match_pattern(s.pattern, compared) == pattern_match::matches);
}

// The member at the signature just found: shown, compared, reported; then
// the search for the next one.
signature_search scan_member(state& s, archive_scan& scan, archive_stream& stream) {
    uint64_t header_at = stream.scan_pos - signature.size();
    uint32_t ignored = 0;
    if (dos::seek(stream.handle, dos::seek_from::start, int32_t(uint32_t(header_at)), ignored) != 0)
        return signature_search::stop_archive;
    // A header or name cut short by the end of the file is no member.
    archive_member m;
    if (!read_member(stream, m)) return signature_search::none_further;

    // The step is formed without wrapping, so the search never goes back.
    uint64_t next_start = header_at + std::max(m.header.csize, smallest_step);
    // A directory entry is neither shown nor compared; the search goes on
    // behind it as behind any member.
    if (is_directory_entry(m)) return find_signature(stream, next_start);

    dos::set_cursor(scan.display_y, scan.display_x);
    if (s.opt_show) say("%s", right_justify(zipfmt::shown_name(m.member_name), name_columns).c_str());

    if (is_sought(s, m.member_name)) {
        report_member(s, scan, m);
        // A name without wildcards is reported once per archive.
        if (!s.pattern.has_wildcards) return signature_search::stop_archive;
        if (s.opt_show)
            say("Continuing %s%s......Comparing ", s.walk.cur_path.c_str(), s.walk.entry_name.c_str());
        dos::get_cursor(scan.display_y, scan.display_x);
    }
    return find_signature(stream, next_start);
}

// The start of an archive's /S line; the display position follows it.
void show_searching(const state& s, archive_scan& scan) {
    dos::get_cursor(scan.display_y, scan.display_x);
    if (!s.opt_show) return;
    dos::set_cursor(scan.display_y, 0);
    say("Searching %s%s......Comparing ", s.walk.cur_path.c_str(), s.walk.entry_name.c_str());
    dos::get_cursor(scan.display_y, scan.display_x);
}

// The end of an archive's /S line, over "Comparing ".
void show_count(const state& s, const archive_scan& scan) {
    if (scan.display_x >= comparing_width)
        dos::set_cursor(scan.display_y, uint8_t(scan.display_x - comparing_width));
    if (!s.opt_show) return;
    if (scan.archive_matches == 0)
        say(" No match found here!!\n");
    else
        say(" %d matches found here!!\n", scan.archive_matches);
}

}  // namespace

void search_archive(state& s) {
    const std::string& cur_path = s.walk.cur_path;
    const std::string& entry_name = s.walk.entry_name;
    uint16_t handle = 0;
    uint32_t length = 0;
    const bool opened = dos::open(entry_name, dos::open_mode::read, handle) == dos::error::none;
    // An archive whose length cannot be had is as unreadable as one that
    // cannot be opened: scanned as empty, it would pass for one without
    // matches.
    if (!opened || dos::seek(handle, dos::seek_from::end, 0, length) != dos::error::none) {
        if (opened) (void)dos::close(handle);  // opened for reading only
        // One unreadable archive must not end the search of all the others.
        new_line_if_needed();
        say("   Unable to open %s%s%s\n", cur_path.c_str(),
            !cur_path.empty() && cur_path.back() == '\\' ? "" : "\\", entry_name.c_str());
        return;
    }
    scan_archive(s, handle, length);
    (void)dos::close(handle);  // opened for reading only
}

void scan_archive(state& s, uint16_t handle, uint64_t archive_length) {
    std::string& cur_path = s.walk.cur_path;
    if (cur_path.empty() || cur_path.back() != '\\') cur_path.push_back('\\');
    archive_scan scan;
    show_searching(s, scan);

    archive_stream stream;
    stream.handle = handle;
    stream.archive_length = archive_length;
    signature_search outcome = find_signature(stream, 0);
    while (outcome == signature_search::found) outcome = scan_member(s, scan, stream);
    if (outcome == signature_search::stop_archive) return;
    show_count(s, scan);
}

}  // namespace finder
