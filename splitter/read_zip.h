// brisel's pieces that tests and the fuzz target call directly.  The program
// itself is read_zip.cpp; built with BRISEL_NO_MAIN it has no main routine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zipfmt/zipfmt.h"

namespace brisel {

// Reorders positions 1..args of arglist so that the non-option words come
// first in the order typed, drops each option's delimiter ('-' or '/'), and
// returns the number of non-option words.
int16_t parse_args(int args, std::vector<std::string>& arglist);

// The -m text as a C runtime's strtol reads a 32-bit long (blanks, a sign,
// digits up to the first non-digit, clamped at the long's range), taken as
// its unsigned 32-bit value.
uint32_t convert_limit(std::string_view text);

// The order in which the exchange sort (for each position p, for each later q:
// exchange when size[p] < size[q]) leaves entries of these compressed sizes:
// result[i] is the index of the entry that ends at position i.  Computed in
// O(n log n) plus at most O(n * sqrt(n)) steps for many tied sizes.
std::vector<uint32_t> size_order(const std::vector<uint32_t>& sizes);

// One central directory entry held in memory, with the length of the name and
// extra field of its own local header (which may differ from the central ones).
struct central_dir {
    zipfmt::central_header header;
    std::string fname;
    std::string efield;
    std::string comment;
    uint32_t local_size = 0;  // the local record: fixed header, local name and extra field, csize
};

// The source archive as loaded: open handle, counted records and the entries
// in the order of the central directory, and the entry table after ordering.
struct source_archive {
    std::string input_fname;
    uint16_t r_handle = 0;
    bool open = false;
    uint16_t cur_rec = 0;       // local records counted
    uint32_t cur_loc = 0;       // just past the last local record
    std::vector<central_dir> entries;
    std::vector<uint32_t> table;  // indices into entries, largest csize first
};

// Opens the source, counts its local records, loads and checks the central
// directory and orders it.  Returns 0, or the exit code after the message of
// the failure has been printed; the listing and the volumes are the caller's.
int load_source(const std::string& source_word, bool limit_given, uint32_t real_limit,
                source_archive& src);
void close_source(source_archive& src);

// When set, nothing is written to the screen (the fuzz target).
extern bool muted;

}  // namespace brisel
