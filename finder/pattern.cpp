// The sought name as a DOS 8.3 pattern: a name part and an extension part,
// "?" standing for any one character.
#include "finder/finder.h"

#include <cctype>

namespace finder {

namespace {

// The DOS program kept the name part in 10 bytes and the extension in 5;
// characters beyond what those hold are passed over.
constexpr size_t name_pattern_max = 9;
constexpr size_t ext_pattern_max = 3;
constexpr size_t star_fill = 8;  // a "*" fills the name part up to 8 places

// A position past the end of a pattern or name reads as its terminator.
char at(const std::string& s, size_t i) { return i < s.size() ? s[i] : '\0'; }

}  // namespace

void upper_case(std::string& text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
}

sought_pattern parse_pattern(std::string& name) {
    upper_case(name);
    sought_pattern pattern;
    std::string& name_part = pattern.name_pattern;
    std::string& ext_part = pattern.ext_pattern;

    size_t i = 0;
    for (; i < name.size() && name[i] != '.'; ++i) {
        char c = name[i];
        if (c == '*') {
            while (name_part.size() < star_fill) {
                name_part.push_back('?');
                pattern.has_wildcards = 1;
            }
        } else if (name_part.size() < name_pattern_max) {
            name_part.push_back(c);
            if (c == '?') pattern.has_wildcards = 1;
        }
    }

    if (i < name.size()) {
        ++i;  // over the dot
    } else {
        // No dot: every extension matches, none included.
        name.push_back('*');
    }

    for (; i < name.size() && ext_part.size() < ext_pattern_max; ++i) {
        char c = name[i];
        if (c == '*') {
            while (ext_part.size() < ext_pattern_max) {
                ext_part.push_back('?');
                pattern.has_wildcards = 1;
            }
        } else {
            ext_part.push_back(c);
            if (c == '?') pattern.has_wildcards = 1;
        }
    }
    return pattern;
}

pattern_match match_pattern(const sought_pattern& pattern, const std::string& file_name) {
    size_t i = 0;
    for (; i < file_name.size() && file_name[i] != '.'; ++i) {
        char p = at(pattern.name_pattern, i);
        if (p != '?' && p != file_name[i]) return pattern_match::differs;
    }
    // Only the one position where the name part ends is looked at.
    if (at(pattern.name_pattern, i) != '\0' && at(pattern.name_pattern, i) != '?') return pattern_match::differs;

    size_t ext = i < file_name.size() ? i + 1 : file_name.size();
    size_t j = 0;
    for (; ext + j < file_name.size() && file_name[ext + j] != '.'; ++j) {
        char p = at(pattern.ext_pattern, j);
        if (p != '?' && p != file_name[ext + j]) return pattern_match::differs;
    }
    if (at(pattern.ext_pattern, j) != '\0' && at(pattern.ext_pattern, j) != '?') return pattern_match::differs;
    return pattern_match::matches;
}

}  // namespace finder
