// Code page 437 against UTF-8: the code page's table, the UTF-8 encoder and
// decoder, DOS's upper case.
#include "dos/console/cp437.h"

namespace dos::internal {
namespace {

// Glyphs of 00h-1Fh (00h shows as a blank).
constexpr char32_t low_glyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char32_t delete_glyph = 0x2302;  // 7Fh

// Code points of 80h-FFh.
constexpr char32_t high_glyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The length of the UTF-8 sequence that begins with `lead`, 0 when it is none.
size_t utf8_length(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

char32_t cp437_code_point(uint8_t c) {
    if (c < 0x20) return low_glyphs[c];
    if (c == 0x7F) return delete_glyph;
    if (c < 0x80) return c;
    return high_glyphs[c - 0x80];
}

int cp437_of_code_point(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return int(cp);
    for (int c = 1; c < 256; ++c)
        if (cp437_code_point(uint8_t(c)) == cp) return c;
    return -1;
}

char32_t cp437_text_code_point(uint8_t c) { return c < 0x80 ? c : high_glyphs[c - 0x80]; }

bool cp437_text_byte(char32_t cp, uint8_t& c) {
    if (cp < 0x80) {
        c = uint8_t(cp);
        return true;
    }
    for (size_t k = 0; k < 128; ++k)
        if (high_glyphs[k] == cp) {
            c = uint8_t(0x80 + k);
            return true;
        }
    return false;
}

std::string utf8_of(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s.push_back(char(cp));
    } else if (cp < 0x800) {
        s.push_back(char(0xC0 | (cp >> 6)));
        s.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        s.push_back(char(0xE0 | (cp >> 12)));
        s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        s.push_back(char(0xF0 | (cp >> 18)));
        s.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(char(0x80 | (cp & 0x3F)));
    }
    return s;
}

utf8_form utf8_sequence(std::string_view s, size_t& length, char32_t& cp) {
    if (s.empty()) return utf8_form::incomplete;
    auto lead = uint8_t(s[0]);
    length = utf8_length(lead);
    if (length == 0) return utf8_form::malformed;
    if (s.size() < length) return utf8_form::incomplete;
    cp = length == 1 ? lead : lead & (0xFFu >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
        auto c = uint8_t(s[k]);
        if ((c & 0xC0) != 0x80) return utf8_form::malformed;
        cp = (cp << 6) | (c & 0x3F);
    }
    return utf8_form::complete;
}

bool next_code_point(std::string_view s, size_t& i, char32_t& cp) {
    size_t length = 0;
    char32_t spelled = 0;
    if (utf8_sequence(s.substr(i), length, spelled) != utf8_form::complete) return false;
    // The least code point that needs each length: anything below is overlong.
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (spelled < least[length] || spelled > 0x10FFFF || (spelled >= 0xD800 && spelled <= 0xDFFF)) return false;
    cp = spelled;
    i += length;
    return true;
}

bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        if (!next_code_point(s, i, cp)) return false;
    }
    return true;
}

bool utf8_to_cp437(std::string_view utf8, std::string& cp437) {
    cp437.clear();
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        uint8_t c;
        if (!next_code_point(utf8, i, cp) || !cp437_text_byte(cp, c)) return false;
        cp437.push_back(char(c));
    }
    return true;
}

std::string cp437_to_utf8(std::string_view cp437) {
    std::string out;
    for (char c : cp437) out += utf8_of(cp437_text_code_point(uint8_t(c)));
    return out;
}

uint8_t dos_upper(uint8_t c) {
    if (c >= 'a' && c <= 'z') return uint8_t(c - 32);
    // Code page 437's small letters that have a capital in the code page.
    switch (c) {
    case 0x81: return 0x9A;  // ü
    case 0x82: return 0x90;  // é
    case 0x84: return 0x8E;  // ä
    case 0x86: return 0x8F;  // å
    case 0x87: return 0x80;  // ç
    case 0x91: return 0x92;  // æ
    case 0x94: return 0x99;  // ö
    case 0xA4: return 0xA5;  // ñ
    // The rest have no capital of their own; DOS's upper-case table for code
    // page 437 gives them the plain letter.
    case 0x83: case 0x85: case 0xA0: return 'A';            // â à á
    case 0x88: case 0x89: case 0x8A: return 'E';            // ê ë è
    case 0x8B: case 0x8C: case 0x8D: case 0xA1: return 'I'; // ï î ì í
    case 0x93: case 0x95: case 0xA2: return 'O';            // ô ò ó
    case 0x96: case 0x97: case 0xA3: return 'U';            // û ù ú
    case 0x98: return 'Y';                                   // ÿ
    default: return c;
    }
}

std::string dos_upper(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = char(dos_upper(uint8_t(c)));
    return out;
}

}  // namespace dos::internal
