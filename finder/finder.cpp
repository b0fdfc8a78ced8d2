// The totals and closing block, the help pages, and the ways the program
// stops: Esc at a match prompt or Ctrl-Break at any time.
#include "finder/finder.h"
#include "finder/help_pages.h"

#include <cstdarg>
#include <cstdio>

namespace finder {

namespace {

// Every shown character of a closing line is stored raised by this offset,
// so the text does not stand readable in the program file.
constexpr unsigned char scramble_offset = 0x1D;

template <size_t N>
struct scrambled_line {
    char text[N];
    consteval scrambled_line(const char (&shown)[N]) : text{} {
        for (size_t i = 0; i + 1 < N; ++i) text[i] = char(static_cast<unsigned char>(shown[i]) + scramble_offset);
        text[N - 1] = '\0';
    }
};

const char banner[] = "FENDO.EXE v2.0  Finds files inside *.ZIP archives.  QUINDARA ZIP suite";

// Stored as the program holds them; print_totals shows unscrambled copies.
constexpr scrambled_line line1 = "----------------------------------------------------------------------";
constexpr scrambled_line line2 = " FENDO looks inside your *.ZIP files, so none needs unpacking to be";
constexpr scrambled_line line3 = " searched.  It reads only the member headers of each archive and";
constexpr scrambled_line line4 = " changes nothing: no file is written, moved or unpacked.";
constexpr scrambled_line line5 = " ";
constexpr scrambled_line line6 = " To fetch a file it located, unzip from the archive named in the";
constexpr scrambled_line line7 = " Located line the member path shown at that line's end.";
constexpr scrambled_line line8 = " ";
constexpr scrambled_line line9 = " FENDO may be used and passed on freely, unchanged, with this notice.";
constexpr scrambled_line line10 = "----------------------------------------------------------------------";

// Where the Ctrl-Break handler lies: the first code byte of the program's
// image, behind its program segment prefix.
constexpr uint16_t handler_offset = 0x0100;
constexpr uint8_t ctrl_break_vector = 0x23;

// A break while the program already stops is let go: the stop goes on.
void on_break(state& s) {
    if (s.stopping) return;
    stop_search(s);
}

void wait_for_key() { dos::read_key_no_echo(); }

void print_lines(const char* const* lines, size_t count) {
    for (size_t i = 0; i < count; ++i) say("%s\n", lines[i]);
}

// One total line: the matches among archive members or among ordinary files.
void print_total(int total, const char* name, const char* where) {
    if (total > 0)
        say("Located %d occurences of %s in %s\n", total, name, where);
    else
        say("No occurences of %s were found in %s\n", name, where);
}

}  // namespace

const char* const closing_lines[12] = {banner,     line1.text, line2.text, line3.text,
                                       line4.text, line5.text, line6.text, line7.text,
                                       line8.text, line9.text, line10.text, nullptr};

void say(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) return;
    if (size_t(length) < sizeof small) {
        dos::print(std::string_view(small, size_t(length)));
        return;
    }
    // Names and paths have no length limit: format again into room enough.
    std::string text(size_t(length) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.pop_back();
    dos::print(text);
}

void unscramble_line(char* line) {
    for (; *line != '\0' && *line != '\n'; ++line)
        *line = char(static_cast<unsigned char>(*line) - scramble_offset);
}

void print_totals(state& s) {
    // A break that came before the totals leads to stop_search now, by the
    // waiting-key test's break check; from here on the run ends, and a break
    // is let go.
    if (!s.stopping) dos::key_waiting();
    s.stopping = true;
    const char* name = s.sought_name.c_str();
    say("\n\n");
    if (s.zip_total >= 0 && (s.opt_both || !s.opt_files)) print_total(s.zip_total, name, "*.ZIP files");
    if (s.dos_total >= 0 && (s.opt_both || s.opt_files)) print_total(s.dos_total, name, "DOS Directories");
    say("\n");
    for (size_t i = 1; closing_lines[i] != nullptr; ++i) {
        std::string line = closing_lines[i];
        unscramble_line(line.data());
        say("%s\n", line.c_str());
    }
}

void show_usage(state& s) {
    // Set before the pages, so that a break during them ends as the help does.
    s.zip_total = no_archive_search;
    print_lines(help_page1, std::size(help_page1));
    wait_for_key();
    print_lines(help_page2, std::size(help_page2));
    wait_for_key();
    s.zip_total = no_archive_search;
    print_totals(s);
}

void stop_search(state& s) {
    s.stopping = true;
    print_totals(s);
    say(" \n");
    // A break during the help pages comes before any search left the start
    // directory: there is nothing to restore then.
    if (s.walk.start_saved) restore_start_dir(s.walk);
    dos::terminate(0);
}

void install_break_handler(state& s) {
    dos::far_ptr entry{handler_offset, dos::get_psp()};
    dos::place_handler(entry, [&s](dos::regs&) { on_break(s); });
    dos::set_vector(ctrl_break_vector, entry);
    // Every DOS call checks for a break, so one during a scan is seen at once.
    dos::set_break_checking(true);
}

}  // namespace finder
