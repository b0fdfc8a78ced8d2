// The finder state, the totals and closing block, the help pages, and the
// ways the program stops: Esc at a match prompt or Ctrl-Break at any time.
#include "finder/finder.h"
#include "finder/help_pages.h"

#include <cstdarg>
#include <cstdio>

namespace finder {

int16_t opt_disk = 0;
int16_t opt_show = 0;
int16_t opt_both = 0;
int16_t opt_files = 0;
int16_t has_wildcards = 0;
int zip_total = 0;
int dos_total = 0;
std::string sought_name;
std::string heading_text;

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

char banner[] = "FENDO.EXE v2.0  Finds files inside *.ZIP archives.  QUINDARA ZIP suite";

scrambled_line line1 = "----------------------------------------------------------------------";
scrambled_line line2 = " FENDO looks inside your *.ZIP files, so none needs unpacking to be";
scrambled_line line3 = " searched.  It reads only the member headers of each archive and";
scrambled_line line4 = " changes nothing: no file is written, moved or unpacked.";
scrambled_line line5 = " ";
scrambled_line line6 = " To fetch a file it located, unzip from the archive named in the";
scrambled_line line7 = " Located line the member path shown at that line's end.";
scrambled_line line8 = " ";
scrambled_line line9 = " FENDO may be used and passed on freely, unchanged, with this notice.";
scrambled_line line10 = "----------------------------------------------------------------------";

// A break while the program already stops is let go: the stop goes on.
bool stopping = false;

// Where the Ctrl-Break handler lies: the first code byte of the program's
// image, behind its program segment prefix.
constexpr uint16_t handler_offset = 0x0100;

void on_break() {
    if (stopping) return;
    stop_search();
}

void wait_for_key() { dos::read_key_no_echo(); }

void print_lines(const char* const* lines, size_t count) {
    for (size_t i = 0; i < count; ++i) say("%s\n", lines[i]);
}

}  // namespace

char* closing_lines[12] = {banner,      line1.text, line2.text, line3.text,
                           line4.text,  line5.text, line6.text, line7.text,
                           line8.text,  line9.text, line10.text, nullptr};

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

void print_totals() {
    // The run ends from here on; a break now is let go, and the lines below
    // are unscrambled only once.
    stopping = true;
    say("\n\n");
    if (zip_total >= 0 && (opt_both || !opt_files)) {
        if (zip_total > 0)
            say("Located %d occurences of %s in *.ZIP files\n", zip_total, sought_name.c_str());
        else
            say("No occurences of %s were found in *.ZIP files\n", sought_name.c_str());
    }
    if (dos_total >= 0 && (opt_both || opt_files)) {
        if (dos_total > 0)
            say("Located %d occurences of %s in DOS Directories\n", dos_total, sought_name.c_str());
        else
            say("No occurences of %s were found in DOS Directories\n", sought_name.c_str());
    }
    say("\n");
    for (size_t i = 1; i <= 10; ++i) {
        unscramble_line(closing_lines[i]);
        std::string line = closing_lines[i];
        say("%s\n", line.c_str());
    }
}

void show_usage() {
    // Set before the pages, so that a break during them ends as the help does.
    zip_total = -1;
    print_lines(help_page1, std::size(help_page1));
    wait_for_key();
    print_lines(help_page2, std::size(help_page2));
    wait_for_key();
    zip_total = -1;
    print_totals();
}

void stop_search() {
    stopping = true;
    print_totals();
    say(" \n");
    // A break during the help pages comes before any search left the start
    // directory: there is nothing to restore then.
    if (start_saved) restore_start_dir();
    dos::terminate(0);
}

void install_break_handler() {
    dos::far_ptr entry{handler_offset, dos::get_psp()};
    dos::place_handler(entry, [](dos::regs&) { on_break(); });
    dos::set_vector(0x23, entry);
    // Every DOS call checks for a break, so one during a scan is seen at once.
    dos::set_break_checking(true);
}

}  // namespace finder
