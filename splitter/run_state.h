// brisel's run state: everything one run of the splitter holds, from the
// command line through the loaded source to the volume being written, in one
// struct that main owns and hands to each step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "splitter/exit_code.h"
#include "splitter/io_block.h"
#include "zipfmt/zipfmt.h"

namespace brisel {

// What the command line settles.
struct settings {
    std::string source_word;       // the source archive as typed
    std::string destination;       // the prefix of every volume name, as typed
    std::string zipbase = "NEWZIP";
    std::string maxspace;          // the text after -m, for messages
    bool gave_limit = false;
    uint32_t real_limit = 0;       // the -m value
    bool interactive = true;       // cleared by -n
};

// One central directory entry held in memory, with the length of the name and
// extra field of its own local header (which may differ from the central ones).
struct central_dir {
    zipfmt::central_header header;
    std::string fname;
    std::string efield;
    std::string comment;
    uint32_t local_size = 0;  // the local record: fixed header, local name and extra field, csize

    uint32_t central_size() const { return uint32_t(header.size()); }
    // The bytes the entry adds to a volume: its local and its central record.
    uint64_t bmove() const { return uint64_t(local_size) + central_size(); }
};

// The source archive as loaded: open handle, counted records and the entries
// in the order of the central directory, and the entry table after ordering.
struct source_archive {
    std::string input_fname;
    uint16_t r_handle = 0;
    bool open = false;
    uint16_t cur_rec = 0;         // local records counted
    uint32_t cur_loc = 0;         // just past the last local record
    std::vector<central_dir> entries;
    std::vector<uint32_t> table;  // indices into entries, largest csize first
    uint32_t memory_used = 0;     // taken from the records' memory pool
    // The headers are read through the I/O block as a window on the file.
    uint32_t read_pos = 0;                    // where the next read starts
    uint64_t window_pos = 0, window_len = 0;  // the file bytes the block holds
};

// The volume being written.
struct volume_state {
    std::string fname;         // its name
    uint16_t w_handle = 0;     // the volume
    uint16_t rw_handle = 0;    // the scratch file C_DIR.CDR
    std::string source_true;   // the source's canonical name; empty when unknown
};

struct run_state {
    settings options;
    io_block io;
    source_archive source;
    volume_state volume;
};

}  // namespace brisel
