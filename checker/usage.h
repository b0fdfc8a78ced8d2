// dravnik's usage: the box an empty command line shows, and what --help adds.
#pragma once

#include <string>
#include <vector>

namespace checker {

// The fifteen lines of the usage box, in code page 437.
const std::vector<std::string>& usage_box();
// The usage box and a word on the unpacker and scanner, for --help.
std::string help_text();

}  // namespace checker
