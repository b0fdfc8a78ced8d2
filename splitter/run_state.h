// brisel's run state: everything one run of the splitter holds, from the
// command line through the loaded source to the volume being written, in one
// struct that main owns and hands to each step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "splitter/exit_code.h"
#include "splitter/io_block.h"
#include "zipfmt/reader.h"

namespace brisel {

// What the command line settles.
struct settings {
    std::string source_word;       // the source archive as typed (a host path: its DOS path)
    bool source_exact = false;     // source_word names the file exactly (no ".ZIP" added)
    std::string destination;       // the prefix of every volume name, as typed (a host path: its DOS path)
    std::string zipbase = "NEWZIP";
    std::string maxspace;          // the text after -m, for messages
    bool gave_limit = false;
    uint32_t real_limit = 0;       // the -m value
    bool interactive = true;       // cleared by -n
};

// One central directory entry held in memory, with its true sizes and
// offsets and its local record as the reader measured them.
using central_dir = zipfmt::entry;

// The bytes an entry adds to a volume: its local and its central record.
inline uint64_t bmove(const central_dir& d) { return uint64_t(d.local_size) + d.central_size(); }

// The source archive as loaded: its central directory (the entries in its
// order, their names, extra fields and comments), the open handle and the
// entry table after ordering.
struct source_archive : zipfmt::directory {
    std::string input_fname;
    uint16_t r_handle = 0;
    bool open = false;
    uint32_t cur_rec = 0;         // the entries of the archive
    std::vector<uint32_t> table;  // indices into entries, largest csize first

    std::string_view fname(const central_dir& d) const { return name(d); }
};

// The volume being written.
struct volume_state {
    std::string fname;         // its name
    uint16_t w_handle = 0;     // the volume
    uint16_t rw_handle = 0;    // the scratch file C_DIR.CDR
    std::string source_true;   // the source's canonical name; empty when unknown
    bool volume_open = false;  // w_handle is open: the volume is unfinished
    bool scratch_open = false; // rw_handle is open
};

// What the steps of writing the volumes work with: the settings and the
// source, which they only read, and their own state, the volume being
// written and the I/O block that copies pass through.
struct volume_writer {
    const settings& options;
    const source_archive& source;
    volume_state& volume;
    io_block& io;
};

struct run_state {
    settings options;
    io_block io;
    source_archive source;
    volume_state volume;
    bool stopping = false;  // a break is being acted on
};

}  // namespace brisel
