// The finder's pure pieces: the sought-name pattern, the size, time and date
// texts, and the closing block's scrambling.
#include "finder/finder.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace finder;

namespace {

// Each row holds one input and the four results a single parse_pattern call must give for it.
struct pattern_case {
    const char* sought;
    const char* name_part;
    const char* ext_part;
    bool wildcards;
    const char* altered;  // the sought name as parse_pattern leaves it
};

TEST(Pattern, ParsesSoughtNames) {
    const pattern_case cases[] = {
        {"FOO.TXT", "FOO", "TXT", false, "FOO.TXT"},
        {"*.TXT", "????????", "TXT", true, "*.TXT"},
        {"FOO.*", "FOO", "???", true, "FOO.*"},
        {"README", "README", "???", true, "README*"},
        {"A?C.D*", "A?C", "D??", true, "A?C.D*"},
        {"FOO.", "FOO", "", false, "FOO."},
        {".TXT", "", "TXT", false, ".TXT"},
        {"LONGNAME.TEXT", "LONGNAME", "TEX", false, "LONGNAME.TEXT"},
        {"*", "????????", "???", true, "**"},
        {"*.*", "????????", "???", true, "*.*"},
        {"ABCDEFGH*.X", "ABCDEFGH", "X", false, "ABCDEFGH*.X"},
        {"A*B", "A???????B", "???", true, "A*B*"},
        {"readme.txt", "README", "TXT", false, "README.TXT"},
        // Name parts beyond the nine places the pattern holds are passed over.
        {"A*BC.TXT", "A???????B", "TXT", true, "A*BC.TXT"},
        {"ABCDEFGHIJKLMNOP.TXT", "ABCDEFGHI", "TXT", false, "ABCDEFGHIJKLMNOP.TXT"},
        {"ABCDEFGHI?.TXT", "ABCDEFGHI", "TXT", false, "ABCDEFGHI?.TXT"},
        {"A.B.C", "A", "B.C", false, "A.B.C"},
    };
    for (const auto& c : cases) {
        // parse_pattern rewrites its argument, so it gets a fresh copy, and c.sought stays intact
        // for the failure messages.
        std::string sought = c.sought;
        sought_pattern pattern = parse_pattern(sought);
        EXPECT_EQ(pattern.name_pattern, c.name_part) << c.sought;
        EXPECT_EQ(pattern.ext_pattern, c.ext_part) << c.sought;
        EXPECT_EQ(pattern.has_wildcards != 0, c.wildcards) << c.sought;
        EXPECT_EQ(sought, c.altered) << c.sought;
    }
}

struct match_case {
    const char* sought;
    const char* file_name;
    bool matches;
};

TEST(Pattern, MatchesFileNames) {
    const match_case cases[] = {
        {"FOO.TXT", "FOO.TXT", true},
        {"FOO.TXT", "FOO.TX", false},
        {"FOO.TXT", "FOOD.TXT", false},
        {"FOO.TXT", "FO.TXT", false},
        {"*.TXT", "README.TXT", true},
        {"*.TXT", "README", false},
        {"README", "README", true},
        {"README", "README.DOC", true},
        {"README", "README.", true},
        {"README", "READMEX.DOC", false},
        {"FOO.", "FOO", true},
        {"FOO.", "FOO.TXT", false},
        // Only the first pattern place after the name part is looked at.
        {"AB?C.TXT", "AB.TXT", true},
        {"AB?C.TXT", "ABX.TXT", false},
        {"A?C.D*", "ABC.DOC", true},
        {"A?C.D*", "AC.D", false},
        // The extension ends at a second dot.
        {"FOO.T*", "FOO.TXT.BAK", true},
        {"*.*", "ANYTHING.ZIP", true},
        {"*.*", "NOEXT", true},
        {"*.*", "LONGERNAME.TXT", false},
        {"README.TXT", "readme.txt", false},
        {"A*BC.TXT", "AXYZ.TXT", true},
        {"ABCDEFGHIJKLMNOP.TXT", "ABCDEFGHI.TXT", true},
        {"ABCDEFGHIJKLMNOP.TXT", "ABCDEFGHIJ.TXT", false},
        {"*", "", true},
        {"", "", true},
        {"", "X", false},
    };
    for (const auto& c : cases) {
        std::string sought = c.sought;
        sought_pattern pattern = parse_pattern(sought);
        EXPECT_EQ(match_pattern(pattern, c.file_name) == pattern_match::matches, c.matches) << c.sought << " vs " << c.file_name;
    }
}

// The values from 2147483648 up would turn negative if the size passed through a signed 32-bit
// type.
TEST(ReportTexts, SizesHaveCommaGroupsAndStayUnsigned) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234, "1,234"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {2147483647u, "2,147,483,647"},
        {2147483648u, "2,147,483,648"},
        {4294967295u, "4,294,967,295"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_size(value), text) << value;
    // The width counts the commas: nine characters in a field of 15 get six leading spaces. Text
    // longer than its field comes back whole, here and in pad_right.
    EXPECT_EQ(right_justify(format_size(1234567), 15), "      1,234,567");
    EXPECT_EQ(right_justify("1234567890123456", 15), "1234567890123456");
    EXPECT_EQ(pad_right("A.ZIP", ' ', 13), "A.ZIP        ");
    EXPECT_EQ(pad_right("ABCDEFGH.ZIPXY", ' ', 13), "ABCDEFGH.ZIPXY");
}

// Packs hour, minute and halved seconds from the top bit down, so 9:05 gives 18432 + 160 = 18592.
// Nothing is masked: an hour above 31 or a minute above 63 would spoil the result.
uint16_t dos_time(unsigned hour, unsigned minute, unsigned second = 0) {
    return uint16_t(hour << 11 | minute << 5 | second / 2);
}
// The year field counts from 1980, so 14 means 1994. Month has four bits and day five.
uint16_t dos_date(unsigned year_field, unsigned month, unsigned day) {
    return uint16_t(year_field << 9 | month << 5 | day);
}

// Midnight shows as hour 0, not 12. Hours above 12 lose 12, which is how the out-of-range 31
// becomes 19.
TEST(ReportTexts, TimesShowTwelveHourClock) {
    const std::pair<uint16_t, const char*> cases[] = {
        {dos_time(9, 5), " 9:05 am"},
        {dos_time(12, 30), "12:30 pm"},
        {dos_time(23, 59, 58), "11:59 pm"},
        {dos_time(0, 15), " 0:15 am"},
        {dos_time(0, 5), " 0:05 am"},
        {dos_time(13, 0), " 1:00 pm"},
        {dos_time(11, 59), "11:59 am"},
        // Fields a clock never shows still give a text of the same form.
        {dos_time(31, 63), "19:63 pm"},
    };
    for (const auto& [time, text] : cases) EXPECT_EQ(time_text(time), text) << time;
}

TEST(ReportTexts, DatesShowTheTrueYearAndANeutralBadMonth) {
    const std::pair<uint16_t, const char*> cases[] = {
        {dos_date(0, 1, 1), "Jan  1 1980"},
        {dos_date(14, 3, 17), "Mar 17 1994"},
        {dos_date(19, 12, 31), "Dec 31 1999"},
        {dos_date(20, 1, 1), "Jan  1 2000"},
        {dos_date(44, 6, 9), "Jun  9 2024"},
        {dos_date(127, 12, 31), "Dec 31 2107"},
        {dos_date(14, 0, 5), "???  5 1994"},
        {dos_date(14, 13, 5), "???  5 1994"},
        {dos_date(14, 15, 0), "???  0 1994"},
    };
    for (const auto& [date, text] : cases) EXPECT_EQ(date_text(date), text) << date;
}

// Entry 0 is readable as stored, entries 1 to 10 need unscramble_line, and a null pointer ends the
// table.
TEST(ClosingBlock, LinesAreStoredScrambledAndShowAsText) {
    EXPECT_EQ(std::strncmp(closing_lines[0], "FENDO.EXE v2.0", 14), 0);
    EXPECT_EQ(closing_lines[11], nullptr);
    for (int i = 1; i <= 10; ++i) {
        std::string stored = closing_lines[i];
        std::string shown = stored;
        // The change is made in place, so shown keeps the length of stored.
        unscramble_line(shown.data());
        ASSERT_FALSE(shown.empty());
        EXPECT_NE(shown, stored) << i;
        EXPECT_LE(shown.size(), 79u) << i;
        // A newline inside a stored line would also fail here, since unscrambling stops at it and
        // leaves it in the text.
        for (char c : shown) EXPECT_TRUE(c >= ' ' && c <= '~') << "line " << i << ": " << shown;
    }
    std::string first = closing_lines[1];
    unscramble_line(first.data());
    EXPECT_EQ(first, std::string(first.size(), '-'));
}

TEST(ClosingBlock, UnscramblingStopsAtANewline) {
    std::string stored = closing_lines[1];
    // The same two stored characters stand on both sides of the newline, so the first pair must
    // turn into dashes while the second stays as stored.
    std::string text = stored.substr(0, 2) + "\n" + stored.substr(0, 2);
    unscramble_line(text.data());
    EXPECT_EQ(text, "--\n" + stored.substr(0, 2));
}

}  // namespace
