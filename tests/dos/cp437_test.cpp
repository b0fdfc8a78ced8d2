// Code page 437 against UTF-8: the table both ways, the decoder's judgement
// of broken input, and DOS's upper case.
#include "dos/console/cp437.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace dos::internal;

namespace {

std::string all_bytes() {
    std::string s;
    for (int c = 0; c < 256; ++c) s.push_back(char(c));
    return s;
}

}  // namespace

TEST(Cp437, EveryByteOfTextComesBackFromUtf8) {
    std::string bytes = all_bytes();
    std::string utf8 = cp437_to_utf8(bytes);
    EXPECT_TRUE(valid_utf8(utf8));
    std::string back;
    ASSERT_TRUE(utf8_to_cp437(utf8, back));
    EXPECT_EQ(back, bytes);
    // In text, 00h-7Fh are ASCII itself, control characters included; on the
    // screen the control characters are glyphs.
    for (int c = 0; c < 0x80; ++c) EXPECT_EQ(cp437_text_code_point(uint8_t(c)), char32_t(c)) << c;
    for (int c = 0x80; c < 0x100; ++c)
        EXPECT_EQ(cp437_text_code_point(uint8_t(c)), cp437_code_point(uint8_t(c))) << c;
    EXPECT_EQ(cp437_code_point(0x01), U'\u263A');
    uint8_t byte = 0;
    EXPECT_FALSE(cp437_text_byte(U'\u263A', byte));  // a glyph is no character of a name
    EXPECT_EQ(cp437_of_code_point(U' '), 0x20);      // the blank is 20h, never 00h
    EXPECT_EQ(cp437_of_code_point(U'\n'), -1);
}

TEST(Cp437, BoxDrawingBothWays) {
    struct row { uint8_t byte; const char* utf8; } rows[] = {
        {0xC4, "\u2500"}, {0xB3, "\u2502"}, {0xDA, "\u250C"}, {0xBF, "\u2510"}, {0xC0, "\u2514"},
        {0xD9, "\u2518"}, {0xC3, "\u251C"}, {0xB4, "\u2524"}, {0xC2, "\u252C"}, {0xC1, "\u2534"},
        {0xC5, "\u253C"}, {0xCD, "\u2550"}, {0xBA, "\u2551"}, {0xC9, "\u2554"}, {0xBB, "\u2557"},
        {0xC8, "\u255A"}, {0xBC, "\u255D"}, {0xCC, "\u2560"}, {0xB9, "\u2563"}, {0xCB, "\u2566"},
        {0xCA, "\u2569"}, {0xCE, "\u256C"}, {0xB0, "\u2591"}, {0xB1, "\u2592"}, {0xB2, "\u2593"},
        {0xDB, "\u2588"}, {0xDC, "\u2584"}, {0xDF, "\u2580"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(utf8_of(cp437_code_point(r.byte)), r.utf8) << int(r.byte);
        std::string back;
        ASSERT_TRUE(utf8_to_cp437(r.utf8, back)) << int(r.byte);
        EXPECT_EQ(back, std::string(1, char(r.byte)));
        EXPECT_EQ(cp437_of_code_point(cp437_code_point(r.byte)), r.byte);
    }
}

TEST(Cp437, Utf8OfEveryLength) {
    EXPECT_EQ(utf8_of(U'A'), "A");
    EXPECT_EQ(utf8_of(U'\u00E9'), "\xC3\xA9");
    EXPECT_EQ(utf8_of(U'\u2302'), "\xE2\x8C\x82");
    EXPECT_EQ(utf8_of(U'\U0001F600'), "\xF0\x9F\x98\x80");
}

TEST(Cp437, BrokenUtf8IsRefused) {
    // What the shape of the bytes says (the keyboard's test), and whether
    // they are valid UTF-8 (the names' test).
    struct row { const char* bytes; utf8_form form; bool valid; };
    const row rows[] = {
        {"\xC3\xA9", utf8_form::complete, true},
        {"\xF0\x9F\x98\x80", utf8_form::complete, true},   // valid, though not in the code page
        {"\x80", utf8_form::malformed, false},             // a continuation byte first
        {"\xC0\x80", utf8_form::malformed, false},         // C0h and C1h never lead
        {"\xC1\xBF", utf8_form::malformed, false},
        {"\xF5\x80\x80\x80", utf8_form::malformed, false}, // beyond 10FFFFh by its lead
        {"\xFF", utf8_form::malformed, false},
        {"\xC3\x41", utf8_form::malformed, false},         // no continuation byte
        {"\xE2\x41\x41", utf8_form::malformed, false},
        {"\xC3", utf8_form::incomplete, false},
        {"\xE2\x94", utf8_form::incomplete, false},
        {"\xE2\x41", utf8_form::incomplete, false},        // too short before it is wrong
        {"\xE0\x81\x81", utf8_form::complete, false},      // overlong 'A': its shape is whole
        {"\xED\xA0\x80", utf8_form::complete, false},      // a surrogate
        {"\xF4\x90\x80\x80", utf8_form::complete, false},  // 110000h
    };
    for (const row& r : rows) {
        size_t length = 0;
        char32_t cp = 0;
        EXPECT_EQ(utf8_sequence(r.bytes, length, cp), r.form) << r.bytes;
        EXPECT_EQ(valid_utf8(r.bytes), r.valid) << r.bytes;
        std::string text;
        if (!r.valid) {
            EXPECT_FALSE(utf8_to_cp437(r.bytes, text)) << r.bytes;
        }
    }
    size_t length = 0;
    char32_t cp = 0;
    ASSERT_EQ(utf8_sequence("\xE0\x81\x81", length, cp), utf8_form::complete);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(cp, U'A');
    size_t at = 1;
    EXPECT_FALSE(next_code_point("a\xE0\x81\x81", at, cp));
    EXPECT_EQ(at, 1u);  // left where it stood
    std::string text;
    EXPECT_FALSE(utf8_to_cp437("\u20AC", text));  // valid, but the euro sign is not in the code page
    EXPECT_EQ(cp437_to_utf8("caf\x82"), "caf\u00E9");
}

TEST(Cp437, UpperCaseAsDos) {
    // Every byte that changes; all others stay as they are.
    std::map<uint8_t, uint8_t> changed = {
        {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F}, {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99},
        {0xA4, 0xA5}, {0x83, 'A'},  {0x85, 'A'},  {0xA0, 'A'},  {0x88, 'E'},  {0x89, 'E'},  {0x8A, 'E'},
        {0x8B, 'I'},  {0x8C, 'I'},  {0x8D, 'I'},  {0xA1, 'I'},  {0x93, 'O'},  {0x95, 'O'},  {0xA2, 'O'},
        {0x96, 'U'},  {0x97, 'U'},  {0xA3, 'U'},  {0x98, 'Y'},
    };
    for (int c = 'a'; c <= 'z'; ++c) changed[uint8_t(c)] = uint8_t(c - 32);
    for (int c = 0; c < 256; ++c) {
        auto it = changed.find(uint8_t(c));
        EXPECT_EQ(dos_upper(uint8_t(c)), it == changed.end() ? c : it->second) << c;
    }
    EXPECT_EQ(dos_upper(std::string_view("m\x81nchen.z\x84p")), "M\x9AN" "CHEN.Z\x8EP");
    EXPECT_EQ(dos_upper(uint8_t(0xE1)), 0xE1);  // sharp s has no capital
}
