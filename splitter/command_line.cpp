#include "splitter/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "dos/dos.h"
#include "splitter/screen.h"
#include "splitter/usage.h"

namespace brisel {

namespace {

constexpr int fewest_words = 2, most_words = 5;  // after the program name
constexpr int16_t required_words = 2;             // the source and the destination
constexpr int first_option = required_words + 1;  // position of the first option once reordered
constexpr size_t max_base_length = 6;

void usage() {
    say("\a");
    say(usage_text());
}

// The options from their first letter, case-sensitive; the last of a kind
// wins, other letters are ignored.
void scan_options(const std::vector<std::string>& arglist, settings& options) {
    for (size_t i = first_option; i < arglist.size(); ++i) {
        const std::string& word = arglist[i];
        // A delimiter typed alone is an empty word by now and matches no letter.
        const char letter = word.empty() ? '\0' : word[0];
        if (letter == 'b') {
            options.zipbase = word.substr(1);
        } else if (letter == 'm') {
            options.maxspace = word.substr(1);
            options.gave_limit = true;
        } else if (letter == 'n') {
            options.interactive = false;
        }
    }
}

exit_code check_options(settings& options) {
    if (!options.gave_limit && !options.interactive) {
        say("\awarning:  non-interactive mode requires the -m option\n");
        return exit_code::failure;
    }
    if (options.gave_limit) {
        options.real_limit = convert_limit(options.maxspace);
        // A bare -m or text without leading digits converts to 0 too, so it is refused here.
        if (options.real_limit == 0) {
            say(format("A maximum file space of %s is not valid.\n", options.maxspace.c_str()));
            return exit_code::failure;
        }
    }
    if (options.zipbase.size() > max_base_length) {
        say(format("Truncating %s to ", options.zipbase.c_str()));
        options.zipbase.resize(max_base_length);
        say(format("%s.\n", options.zipbase.c_str()));
    }
    return exit_code::success;
}

// The DOS path of a host path, each component under the name its directory
// lists for it; a component not there yet (the destination's prefix) as
// spelled.  False when no drive holds the path.
bool dos_path_of(const std::string& host, bool must_exist, std::string& dos_path) {
    std::string path = host;
    const bool directory = path.size() > 1 && path.back() == '/';
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const dos::error error = dos::dos_path_of_host(path, dos_path);
    if (error != dos::error::none && (must_exist || error != dos::error::file_not_found)) return false;
    if (directory) dos_path += '\\';
    return true;
}

// The source and the destination as typed, or, for a host path, the DOS
// path that names the same file or directory.  A host source names its
// file exactly: no ".ZIP" is added to it.
exit_code take_paths(const std::string& source, const std::string& destination, settings& options) {
    options.source_word = source;
    options.destination = destination;
    if (is_host_path(source)) {
        if (!dos_path_of(source, true, options.source_word))
            return fail(format("File %s not found.\n", source.c_str()));
        options.source_exact = true;
    }
    if (is_host_path(destination) && !dos_path_of(destination, false, options.destination))
        return fail(format("The destination %s is on no DOS drive.\n", destination.c_str()));
    return exit_code::success;
}

}  // namespace

bool is_host_path(std::string_view word) { return word.size() > 1 && word[0] == '/' && word.find('/', 1) != word.npos; }

std::vector<std::string> command_words(int argc, char** argv) {
    std::vector<std::string> words = {argc > 0 ? argv[0] : ""};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (is_host_path(arg)) {
            words.emplace_back(arg);
            continue;
        }
        // As a DOS C runtime splits the command line: at blanks and tabs.
        for (size_t at = 0; at < arg.size();) {
            const size_t end = std::min(arg.find_first_of(" \t", at), arg.size());
            if (end > at) words.emplace_back(arg.substr(at, end - at));
            at = end + 1;
        }
    }
    return words;
}

int16_t parse_args(int args, std::vector<std::string>& arglist) {
    auto is_option = [&](int i) {
        return !arglist[i].empty() && (arglist[i][0] == '-' || arglist[i][0] == '/') && !is_host_path(arglist[i]);
    };
    for (;;) {
        int i = 1;
        while (i <= args && !is_option(i)) ++i;
        if (i == first_option) break;
        int j = i;
        while (j <= args && is_option(j)) ++j;
        if (j > args) break;
        std::swap(arglist[i], arglist[j]);
    }
    int16_t count = 0;
    for (int i = 1; i <= args; ++i) {
        if (is_option(i)) arglist[i].erase(0, 1);
        else ++count;
    }
    return count;
}

uint32_t convert_limit(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(uint8_t(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(uint8_t(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap keeps the next multiplication within 64 bits, yet lies beyond the long's range,
        // so the clamp still applies: 5000000000 ends as 2147483647.
        if (value > int64_t(1) << 32) value = int64_t(1) << 32;  // saturates below
    }
    if (negative) value = -value;
    value = std::clamp<int64_t>(value, INT32_MIN, INT32_MAX);
    // A negative value wraps: -1 gives 4294967295.
    return uint32_t(int32_t(value));
}

exit_code read_command_line(std::vector<std::string> arglist, settings& options) {
    const int args = int(arglist.size()) - 1;
    const bool bad_command_line =
        args < fewest_words || args > most_words || parse_args(args, arglist) != required_words;
    if (bad_command_line) {
        usage();
        return exit_code::failure;
    }
    scan_options(arglist, options);
    if (exit_code code = check_options(options); code != exit_code::success) return code;
    return take_paths(arglist[1], arglist[2], options);
}

}  // namespace brisel
