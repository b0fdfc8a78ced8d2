// GNU's --help and --version, as a Linux user types them.  The layer owns the
// host's arguments (a program sees only the DOS command tail made of them,
// in which `--help` and `"--help "` look alike) and the settings, so it owns
// the answer; each program brings its own usage text.
#include "dos/console/cp437.h"
#include "dos/dos.h"

#include <string>

namespace dos {
namespace {

// The layer's settings, as the manual pages describe them.
constexpr std::string_view settings_text =
    "Settings of the DOS layer (environment variables, read at start):\n"
    "  DOS_DRIVE_A ... DOS_DRIVE_Z  host directory that is the root of that drive\n"
    "               (default: only C:, rooted at the host's /)\n"
    "  DOS_COLOR    always, never or auto (default auto: colour on a terminal,\n"
    "               unless NO_COLOR is set)\n"
    "  DOS_CHARSET  utf8 or cp437: how code page 437 text is written (default utf8)\n"
    "  DOS_TICK_HZ  BIOS clock ticks per real second (default 18.2065)\n"
    "  DOS_SPEAKER  off, bell or log:PATH (default bell on a terminal, else off)\n"
    "  DOS_EMS      off, or the free 16 KB pages of expanded memory (default 2048)\n"
    "  DOS_VERSION  the DOS version reported to programs, major.minor (default 6.22)\n";

// The drives as this start mapped them, so that a DOS path can be written.
std::string drive_map() {
    std::string text = "Drives now:";
    for (int d = 0; d < 26; ++d) {
        const std::string& root = settings().drive_root[d];
        // A host name is UTF-8; the screen takes code page 437 text.
        std::string shown;
        if (!internal::utf8_to_cp437(root, shown)) shown = root;
        if (!root.empty()) text += std::string(" ") + char('A' + d) + ": is " + shown + ",";
    }
    text.back() = '\n';
    return text;
}

}  // namespace

void answer_gnu_option(int argc, char** argv, std::string_view name, std::string_view usage) {
    if (argc != 2) return;
    const std::string_view option = argv[1];
    if (option == "--version") {
        print(std::string(name) + " (QUINDARA ZIP suite) " SUITE_VERSION "\n");
    } else if (option == "--help") {
        print(usage);
        print("\n");
        print(settings_text);
        print(drive_map());
        print("\nThe manual page " + std::string(name) + "(1) tells more.\n");
    } else {
        return;
    }
    terminate(0);
}

}  // namespace dos
