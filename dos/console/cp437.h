// Code page 437, the PC's character set, against UTF-8, the host's: the one
// table of the code page, the UTF-8 encoder and decoder, and DOS's upper
// case.  The layer's own (names, screen, keyboard); not for programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dos::internal {

// --- The code page ---

// The code point that the screen shows for a byte: 00h-1Fh and 7Fh as their
// glyphs (00h as a blank), 20h-7Eh as ASCII, 80h-FFh as the code page has them.
char32_t cp437_code_point(uint8_t c);
// The byte that the screen shows as a code point, or -1 when the code page
// has none.  A control code point (below 20h, or 7Fh) has none.
int cp437_of_code_point(char32_t cp);
// A byte of text (a file name): 00h-7Fh as ASCII, control characters
// included, 80h-FFh as on the screen.
char32_t cp437_text_code_point(uint8_t c);
// The byte of text for a code point; false when the code page has none.
bool cp437_text_byte(char32_t cp, uint8_t& c);

// --- UTF-8 ---

// UTF-8 of a code point.
std::string utf8_of(char32_t cp);
// What the bytes at the front of `s` are, judged by the lead byte (C2h-F4h
// for a sequence) and the continuation bytes alone: `complete` with its
// length and the code point it spells, `incomplete` when the bytes end before
// the sequence does, `malformed` otherwise.  Overlong forms and surrogates
// pass here; next_code_point refuses them.
enum class utf8_form { complete, incomplete, malformed };
utf8_form utf8_sequence(std::string_view s, size_t& length, char32_t& cp);
// The valid UTF-8 character at s[i] (shortest form, no surrogate, at most
// 10FFFFh); advances i past it.  False, with i unchanged, when there is none.
bool next_code_point(std::string_view s, size_t& i, char32_t& cp);
bool valid_utf8(std::string_view s);

// --- Text ---

// Code page 437 text from UTF-8; false when it is not valid UTF-8 or holds a
// character the code page lacks.
bool utf8_to_cp437(std::string_view utf8, std::string& cp437);
// UTF-8 of code page 437 text, byte by byte as cp437_text_code_point reads it.
std::string cp437_to_utf8(std::string_view cp437);

// --- Case ---

// DOS's upper case of one code page 437 character and of a name.
uint8_t dos_upper(uint8_t c);
std::string dos_upper(std::string_view name);

}  // namespace dos::internal
