// The 80x25 text screen: code page 437 text to the host, the cursor model,
// colours, and BIOS video (INT 10h).
#include "dos/console/console_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace dos {
namespace internal {

namespace {

constexpr int columns = 80, rows = 25;

// Where text goes.  The BIOS screen is the terminal when standard output is
// redirected and /dev/tty opens, else it shares standard output.
struct sink {
    int fd = -1;
    bool control = false;     // colours and cursor movement written
    int emitted_attribute = -1;  // last SGR written to this sink, -1 none
};
enum { sink_out = 0, sink_err = 1, sink_tty = 2 };
sink sinks[3];
int bios_sink = sink_out;

// One buffer for all sinks, flushed whenever the target changes, so that the
// order of text between the sinks is kept.
std::string buffer;
int buffer_fd = -1;
std::chrono::steady_clock::time_point buffered_since;
constexpr size_t buffer_limit = 8192;
// Output that waits longer than this is written at the next poll, so that a
// line printed before a long computation or pause shows.
constexpr auto stale_after = std::chrono::milliseconds(30);

int cursor_row = 0, cursor_col = 0;
uint8_t attribute = 0x07;

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;  // a closed or full output loses the text, as the console would
        }
        p += w;
        n -= size_t(w);
    }
}

sink& target(int s) { return sinks[s == sink_tty ? bios_sink : s]; }

void emit(int s, std::string_view bytes) {
    int fd = target(s).fd;
    if (fd != buffer_fd) {
        screen_flush();
        buffer_fd = fd;
    }
    if (buffer.empty()) buffered_since = std::chrono::steady_clock::now();
    buffer.append(bytes);
    if (buffer.size() >= buffer_limit) screen_flush();
}

void sync_bda_cursor() {
    memory()[0x450] = uint8_t(cursor_col);
    memory()[0x451] = uint8_t(cursor_row);
}

void next_line() {
    if (cursor_row < rows - 1) ++cursor_row;
    cursor_col = 0;
}

void emit_attribute(int s) {
    sink& k = target(s);
    if (!k.control || k.emitted_attribute == attribute) return;
    emit(s, sgr_for_attribute(attribute));
    k.emitted_attribute = attribute;
}

void emit_glyph(int s, uint8_t c) {
    if (settings().charset_cp437) {
        char b = char(c);
        emit(s, std::string_view(&b, 1));
    } else {
        emit(s, utf8_of(cp437_code_point(c)));
    }
}

// The model's column 80 wraps at once, where a terminal waits or is wider:
// with screen control on, a line end keeps the two together.
void advance(int s) {
    if (++cursor_col < columns) return;
    next_line();
    if (target(s).control) emit(s, "\r\n");
}

void put(int s, uint8_t c, bool controls) {
    if (controls) {
        switch (c) {
        case 0x07: emit(s, "\a"); return;
        case 0x08:
            if (cursor_col > 0) --cursor_col;
            emit(s, "\b");
            return;
        case 0x09: {
            emit(s, "\t");
            int stop = (cursor_col / 8 + 1) * 8;
            cursor_col = stop - 1;
            advance(s);
            return;
        }
        // A terminal's output processing turns the line feed into a new line.
        case 0x0A: next_line(); emit(s, "\n"); return;
        case 0x0D: cursor_col = 0; emit(s, "\r"); return;
        default: break;
        }
    }
    emit_attribute(s);
    emit_glyph(s, c);
    advance(s);
}

// Cursor movement relative to where the model is, as the terminal's origin
// need not be the model's.
void emit_move(int to_row, int to_col) {
    sink& k = target(sink_tty);
    if (!k.control) return;
    std::string seq = "\r";
    if (to_row < cursor_row) seq += "\x1b[" + std::to_string(cursor_row - to_row) + "A";
    if (to_row > cursor_row) seq += "\x1b[" + std::to_string(to_row - cursor_row) + "B";
    if (to_col > 0) seq += "\x1b[" + std::to_string(to_col) + "C";
    emit(sink_tty, seq);
}

void move_cursor(int row, int col) {
    if (row < 0 || row >= rows || col < 0 || col >= columns) return;  // off screen: ignored
    emit_move(row, col);
    cursor_row = row;
    cursor_col = col;
    sync_bda_cursor();
}

void clear() {
    if (target(sink_tty).control) emit(sink_tty, "\x1b[2J\x1b[H");
    cursor_row = cursor_col = 0;
    sync_bda_cursor();
}

// 10h/09h: characters at the cursor, which does not move; no control codes.
void write_at_cursor(uint8_t c, uint8_t attr, int count) {
    int room = columns - cursor_col;
    bool control = target(sink_tty).control;
    if (control && count > room) count = room;  // kept to the cursor's row on a terminal
    uint8_t kept = attribute;
    attribute = attr & 0x1F;
    for (int i = 0; i < count; ++i) {
        emit_attribute(sink_tty);
        emit_glyph(sink_tty, c);
    }
    attribute = kept;
    if (control) {
        std::string back = "\r";
        if (cursor_col > 0) back += "\x1b[" + std::to_string(cursor_col) + "C";
        emit(sink_tty, back);
    }
}

// 10h/06h: the model's cursor stays; a terminal scrolls the rows of the window.
void scroll_up(int lines, int top, int left, int bottom, int right) {
    if (!target(sink_tty).control) return;
    if (top > bottom || left > right || bottom >= rows) return;
    int height = bottom - top + 1;
    if (lines == 0 || lines > height) lines = height;
    std::string seq = "\x1b" "7";
    if (left == 0 && right >= columns - 1) {
        seq += "\x1b[" + std::to_string(top + 1) + ";" + std::to_string(bottom + 1) + "r";
        seq += "\x1b[" + std::to_string(lines) + "S";
        seq += "\x1b[r";
    } else {
        // A part of a row cannot be scrolled by a terminal: the rows that
        // would come free are blanked.
        int width = std::min(right, columns - 1) - left + 1;
        for (int r = bottom - lines + 1; r <= bottom; ++r)
            seq += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(left + 1) + "H" +
                   std::string(size_t(width), ' ');
    }
    seq += "\x1b" "8";
    emit(sink_tty, seq);
}

void video(regs& r) {
    switch (r.ah()) {
    case 0x00:  // set mode: every text mode is the 80x25 screen here
        clear();
        break;
    case 0x01:  // cursor shape: nothing to show
        break;
    case 0x02: move_cursor(r.dh(), r.dl()); break;
    case 0x03:
        screen_flush();
        r.set_dh(uint8_t(cursor_row));
        r.set_dl(uint8_t(cursor_col));
        r.cx = 0x0607;
        break;
    case 0x05: break;  // one page only
    case 0x06: scroll_up(r.al(), r.ch(), r.cl(), r.dh(), r.dl()); break;
    case 0x08:  // the model keeps no characters: a blank in the normal colour
        r.ax = 0x0720;
        break;
    case 0x09:
    case 0x0A: write_at_cursor(r.al(), r.ah() == 0x09 ? r.bl() : attribute, r.cx); break;
    case 0x0E: screen_teletype(r.al()); break;
    case 0x0F:
        r.ax = uint16_t((columns << 8) | 0x03);
        r.set_bh(0);
        break;
    case 0x11:
        if (r.al() == 0x30) {  // font information: 8x16 characters, 25 rows
            r.cx = 16;
            r.set_dl(rows - 1);
            r.es = 0xC000;
            r.bp = 0;
        }
        break;
    case 0x12:
        if (r.bl() == 0x10) {  // EGA information, as a VGA with colour and 256 KB answers
            r.set_bh(0);
            r.set_bl(3);
            r.set_ch(0);
            r.set_cl(9);
        }
        break;
    default: break;
    }
}

}  // namespace

std::string sgr_for_attribute(uint8_t attr) {
    // PC colour bits are blue 1, green 2, red 4; ANSI's are red 1, green 2, blue 4.
    static constexpr int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int colour = ansi_of_pc[attr & 7];
    // Bright colours as the 90-97 set, so that bold type does not change the font.
    int code = (attr & 8) ? 90 + colour : 30 + colour;
    std::string s = "\x1b[0;" + std::to_string(code);
    if (attr & 0x10) s += ";5";
    return s + "m";
}

void screen_start() {
    const settings_t& s = settings();
    bool out_tty = ::isatty(1);
    bool on = s.color == settings_t::color_mode::always ||
              (s.color == settings_t::color_mode::automatic && out_tty && !std::getenv("NO_COLOR"));
    sinks[sink_out] = {1, on, -1};
    sinks[sink_err] = {2, on && (s.color == settings_t::color_mode::always || ::isatty(2)), -1};
    bios_sink = sink_out;
    if (!out_tty) {
        int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            sinks[sink_tty] = {fd, on, -1};
            bios_sink = sink_tty;
        }
    }
    cursor_row = cursor_col = 0;
    attribute = 0x07;
    // The BIOS data area's video fields: mode 3, 80 columns, 25 rows, page 0.
    uint8_t* m = memory();
    m[0x449] = 0x03;
    m[0x44A] = columns;
    m[0x44B] = 0;
    m[0x462] = 0;
    m[0x463] = 0xD4;
    m[0x464] = 0x03;
    m[0x484] = rows - 1;
    m[0x485] = 16;
    m[0x410] = uint8_t((m[0x410] & ~0x30) | 0x20);  // 80x25 colour
    sync_bda_cursor();
    set_builtin_interrupt(0x10, video);
}

void screen_write_handle(int handle, const uint8_t* data, size_t count) {
    int s = handle == 2 ? sink_err : sink_out;
    for (size_t i = 0; i < count;) {
        // Printable ASCII is the same byte in code page 437 and UTF-8: a run of
        // it up to the line's end goes out whole, as put() would send it.
        size_t run = 0;
        while (i + run < count && run < size_t(columns - cursor_col) && data[i + run] >= 0x20 && data[i + run] < 0x7F)
            ++run;
        if (run == 0) {
            put(s, data[i++], true);
            continue;
        }
        emit_attribute(s);
        emit(s, std::string_view(reinterpret_cast<const char*>(data + i), run));
        cursor_col += int(run) - 1;
        advance(s);
        i += run;
    }
    sync_bda_cursor();
}

void screen_teletype(uint8_t ch) {
    if (ch == 0x07) {
        screen_bell();
        return;
    }
    put(sink_tty, ch, true);
    sync_bda_cursor();
}

void screen_bell() { emit(sink_tty, "\a"); }

void screen_flush() {
    if (!buffer.empty() && buffer_fd >= 0) write_all(buffer_fd, buffer.data(), buffer.size());
    buffer.clear();
}

void screen_flush_for_signal() {
    if (!buffer.empty() && buffer_fd >= 0) write_all(buffer_fd, buffer.data(), buffer.size());
}

void screen_flush_if_stale() {
    if (!buffer.empty() && std::chrono::steady_clock::now() - buffered_since >= stale_after)
        screen_flush();
}

void screen_finish() {
    for (int s : {sink_out, sink_err, sink_tty}) {
        sink& k = sinks[s];
        if (k.fd >= 0 && k.control && k.emitted_attribute >= 0) {
            emit(s, "\x1b[0m");
            k.emitted_attribute = -1;
        }
    }
    screen_flush();
}

}  // namespace internal

void set_text_attribute(uint8_t a) { internal::attribute = a; }
uint8_t text_attribute() { return internal::attribute; }

void clear_screen() { internal::call(0x10, {.ax = 0x0003}); }
void set_cursor(uint8_t row, uint8_t column) {
    internal::call(0x10, {.ax = 0x0200, .dx = uint16_t((row << 8) | column)});
}

void get_cursor(uint8_t& row, uint8_t& column) {
    regs r = internal::call(0x10, {.ax = 0x0300});
    row = r.dh();
    column = r.dl();
}

void bios_write_char(uint8_t ch) { internal::call(0x10, {.ax = uint16_t(0x0E00 | ch)}); }

}  // namespace dos
