// fendo: the main routine.  Reads the name and the options, announces the
// search mode, runs one search, prints the totals.  Always ends with 0.
#include "finder/finder.h"
#include "finder/help_pages.h"

#include <cctype>

using namespace finder;

namespace {

void upper_case(std::string& text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
}

}  // namespace

int main(int argc, char** argv) {
    dos::start(argc, argv);
    dos::answer_gnu_option(argc, argv, "fendo", help_text());

    opt_show = opt_disk = opt_files = has_wildcards = opt_both = 0;
    zip_total = dos_total = 0;

    say(" \n");
    say("%s\n", closing_lines[0]);

    install_break_handler();

    std::vector<std::string> args = dos::arguments();
    if (args.size() < 2) {
        show_usage();
        dos::terminate(0);
    }

    std::string& name = args[1];
    upper_case(name);
    sought_name = name;

    // Options are slash-letter groups after the name; anything else is passed over.
    for (size_t i = 2; i < args.size(); ++i) {
        std::string& arg = args[i];
        upper_case(arg);
        if (arg.empty() || arg[0] != '/') continue;
        for (size_t k = 1; k < arg.size(); ++k) {
            switch (arg[k]) {
            case 'D': opt_disk = 1; break;
            case 'S': opt_show = 1; break;
            case 'B': opt_both = 1; break;
            case 'F': opt_files = 1; break;
            default: break;
            }
        }
    }

    heading_text = "\nSearching for " + name;

    uint8_t drive = dos::current_drive();
    if (opt_files) {
        say("%s as DOS Files across current Disk\n", heading_text.c_str());
        search_drive(name, drive);
    } else if (opt_both && opt_disk) {
        say("%s in both ZIP files and DOS Files ", heading_text.c_str());
        say("across current Disk\n");
        search_drive(name, drive);
    } else if (opt_both) {
        say("%s in both ZIP files and DOS Files ", heading_text.c_str());
        say("in Current Directory\n");
        search_current_dir(name);
    } else if (opt_disk) {
        say("%s in .ZIP files ", heading_text.c_str());
        say("across current Disk\n");
        search_drive(name, drive);
    } else {
        say("%s in .ZIP files ", heading_text.c_str());
        say("in Current Directory\n");
        search_current_dir(name);
    }

    print_totals();
    say(" \n");
    dos::terminate(0);
}
