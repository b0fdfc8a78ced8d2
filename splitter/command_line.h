// brisel's command line: brisel {zipfile} {destination path} [options], the
// options -b{basename}, -m{limit} and -n standing anywhere among the words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "splitter/run_state.h"

namespace brisel {

// A host path (the program given one by a host program or a shell): a word
// that begins with "/" and holds another "/" further on, which no option
// does.  It is neither an option nor split at blanks.
bool is_host_path(std::string_view word);

// The words of the host's command line as a DOS C runtime splits the
// command tail, at blanks and tabs, except that a host path given as one
// argument stays one word, blanks and all.  Word 0 is the program's name.
std::vector<std::string> command_words(int argc, char** argv);

// Reorders positions 1..args of arglist so that the non-option words come
// first in the order typed, drops each option's delimiter ('-' or '/'), and
// returns the number of non-option words.
int16_t parse_args(int args, std::vector<std::string>& arglist);

// The -m text as a C runtime's strtol reads a 32-bit long (blanks, a sign,
// digits up to the first non-digit, clamped at the long's range), taken as
// its unsigned 32-bit value.
uint32_t convert_limit(std::string_view text);

// Reads the words of the command line (position 0 the program name) into
// `options`; a host path as the source or the destination becomes the DOS
// path of the same file or directory.  A bad command line gets the usage text, a bad option its
// message; both end the run with exit_code::failure.
exit_code read_command_line(std::vector<std::string> arglist, settings& options);

}  // namespace brisel
