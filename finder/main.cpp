// fendo: the main routine.  Reads the name and the options, announces the
// search mode, runs one search, prints the totals.  Always ends with 0.
#include "finder/finder.h"
#include "finder/help_pages.h"

using namespace finder;

namespace {

void print_start_lines() {
    say(" \n");
    say("%s\n", closing_lines[0]);
}

// Options are slash-letter groups after the name; anything else, a letter
// that names no option included, is passed over.
void scan_options(state& s, std::vector<std::string>& args) {
    for (size_t i = 2; i < args.size(); ++i) {
        std::string& arg = args[i];
        upper_case(arg);
        if (arg.empty() || arg[0] != '/') continue;
        for (size_t k = 1; k < arg.size(); ++k) {
            switch (arg[k]) {
            case 'D': s.opt_disk = 1; break;
            case 'S': s.opt_show = 1; break;
            case 'B': s.opt_both = 1; break;
            case 'F': s.opt_files = 1; break;
            case 'I': s.opt_any_case = 1; break;
            default: break;
            }
        }
    }
}

// Prints the heading of the mode the options choose, the first that fits,
// and runs its search from the current drive.
void start_search(state& s, std::string& name) {
    const char* heading = s.heading_text.c_str();
    uint8_t drive = dos::current_drive();
    if (s.opt_files) {
        say("%s as DOS Files across current Disk\n", heading);
        search_drive(s, name, drive);
    } else if (s.opt_both && s.opt_disk) {
        say("%s in both ZIP files and DOS Files ", heading);
        say("across current Disk\n");
        search_drive(s, name, drive);
    } else if (s.opt_both) {
        say("%s in both ZIP files and DOS Files ", heading);
        say("in Current Directory\n");
        search_current_dir(s, name);
    } else if (s.opt_disk) {
        say("%s in .ZIP files ", heading);
        say("across current Disk\n");
        search_drive(s, name, drive);
    } else {
        say("%s in .ZIP files ", heading);
        say("in Current Directory\n");
        search_current_dir(s, name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    dos::start(argc, argv);
    dos::answer_gnu_option(argc, argv, "fendo", help_text());
    // The whole run's state, zeroed; it lives until the program ends.
    state s;
    print_start_lines();
    install_break_handler(s);

    std::vector<std::string> args = dos::arguments();
    if (args.size() < 2) {
        show_usage(s);
        dos::terminate(0);
    }
    std::string& name = args[1];
    upper_case(name);
    s.sought_name = name;
    scan_options(s, args);
    s.heading_text = "\nSearching for " + name;

    start_search(s, name);
    print_totals(s);
    say(" \n");
    dos::terminate(0);
}
