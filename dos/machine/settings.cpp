// The layer's settings: environment variables read once at start.
#include "dos/machine/internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace dos {
namespace {

settings_t current;

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v;
}

[[noreturn]] void bad(const char* name, const std::string& value, const char* why) {
    internal::refuse_start(std::string("dos: ") + name + "=" + value + ": " + why);
}

void read_drives(settings_t& s) {
    bool any_drive = false;
    for (int d = 0; d < 26; ++d) {
        std::string name = std::string("DOS_DRIVE_") + char('A' + d);
        const char* v = env(name.c_str());
        if (!v) continue;
        std::string root = v;
        if (root.empty() || root[0] != '/') bad(name.c_str(), root, "must be an absolute host directory");
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        struct stat st {};
        if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) bad(name.c_str(), root, "no such directory");
        s.drive_root[d] = root;
        any_drive = true;
    }
    if (!any_drive) s.drive_root[2].assign(1, '/');
}

void read_color(settings_t& s) {
    const char* v = env("DOS_COLOR");
    if (!v) return;
    std::string c = v;
    if (c == "always") s.color = settings_t::color_mode::always;
    else if (c == "never") s.color = settings_t::color_mode::never;
    else if (c == "auto") s.color = settings_t::color_mode::automatic;
    else bad("DOS_COLOR", c, "must be always, never or auto");
}

void read_charset(settings_t& s) {
    const char* v = env("DOS_CHARSET");
    if (!v) return;
    std::string c = v;
    if (c == "utf8") s.charset_cp437 = false;
    else if (c == "cp437") s.charset_cp437 = true;
    else bad("DOS_CHARSET", c, "must be utf8 or cp437");
}

void read_tick_rate(settings_t& s) {
    const char* v = env("DOS_TICK_HZ");
    if (!v) return;
    std::string c = v;
    char* end = nullptr;
    errno = 0;
    double hz = std::strtod(v, &end);
    if (c.empty() || *end != '\0' || errno != 0 || !std::isfinite(hz) || hz <= 0 || hz > 1e7)
        bad("DOS_TICK_HZ", c, "must be a positive number of ticks per second");
    s.tick_hz = hz;
}

void read_speaker(settings_t& s) {
    // The screen is standard output, or the terminal when standard output is
    // redirected and one exists: where the BIOS output and the bell go.
    bool screen_is_terminal = ::isatty(1);
    if (!screen_is_terminal) {
        int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        screen_is_terminal = tty >= 0;
        if (tty >= 0) ::close(tty);
    }
    s.speaker = screen_is_terminal ? settings_t::speaker_mode::bell : settings_t::speaker_mode::off;
    const char* v = env("DOS_SPEAKER");
    if (!v) return;
    std::string c = v;
    if (c == "off") s.speaker = settings_t::speaker_mode::off;
    else if (c == "bell") s.speaker = settings_t::speaker_mode::bell;
    else if (c.rfind("log:", 0) == 0 && c.size() > 4) {
        s.speaker = settings_t::speaker_mode::log;
        s.speaker_log = c.substr(4);
    } else bad("DOS_SPEAKER", c, "must be off, bell or log:PATH");
}

void read_ems(settings_t& s) {
    // 2048 pages: 32 MB of expanded memory, the most an EMS 4.0 board offered.
    s.ems_present = true;
    s.ems_pages = 2048;
    const char* v = env("DOS_EMS");
    if (!v) return;
    std::string c = v;
    if (c == "off") {
        s.ems_present = false;
        s.ems_pages = 0;
        return;
    }
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(v, &end, 10);
    if (c.empty() || *end != '\0' || errno != 0 || n < 0 || n > 0x7FFF)
        bad("DOS_EMS", c, "must be off or a number of 16 KB pages from 0 to 32767");
    s.ems_pages = uint16_t(n);
}

void read_version(settings_t& s) {
    const char* v = env("DOS_VERSION");
    if (!v) return;
    // "3.3" is DOS 3.30, as DOS reports its minor version in hundredths.
    std::string c = v;
    size_t dot = c.find('.');
    std::string major = c.substr(0, dot == std::string::npos ? c.size() : dot);
    std::string minor = dot == std::string::npos ? "" : c.substr(dot + 1);
    auto digits = [](const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(major) || !digits(minor) || major.size() > 2 || minor.size() > 2)
        bad("DOS_VERSION", c, "must be major.minor, for example 6.22");
    s.version_major = uint8_t(std::stoi(major));
    s.version_minor = uint8_t(std::stoi(minor) * (minor.size() == 1 ? 10 : 1));
}

}  // namespace

const settings_t& settings() { return current; }

namespace internal {

settings_t& mutable_settings() { return current; }

// Each setting in turn; the first that makes no sense ends the program.
void settings_start() {
    settings_t s;
    read_drives(s);
    read_color(s);
    read_charset(s);
    read_tick_rate(s);
    read_speaker(s);
    read_ems(s);
    read_version(s);
    current = s;
}

}  // namespace internal
}  // namespace dos
