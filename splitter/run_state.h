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

// One central directory entry held in memory.  Its name, extra field and
// comment stand one after the other in the source's `parts`.  The sizes and
// offsets are the true ones: a field that holds the ZIP64 marker has its
// value from the entry's ZIP64 extra field.
struct central_dir {
    zipfmt::central_header header;  // as the source's central directory holds it
    uint32_t parts_at = 0;          // where its name begins in source_archive::parts
    uint32_t csize = 0;             // compressed size
    uint32_t local_offset = 0;      // where its local header begins in the source file
    // The local record: fixed header, the local name and extra field (which
    // may differ from the central ones), the data and its data descriptor.
    uint32_t local_size = 0;
    // The extra field as the volumes hold it: the source's, less the local
    // header offset of a ZIP64 extra field (a volume's offsets fit 32 bits).
    uint16_t volume_eflen = 0;

    uint32_t central_size() const {
        return uint32_t(zipfmt::central_header::fixed_size) + header.fnlen + volume_eflen + header.comlen;
    }
    // The bytes the entry adds to a volume: its local and its central record.
    uint64_t bmove() const { return uint64_t(local_size) + central_size(); }
};

// The source archive as loaded: open handle, the entries in the order of the
// central directory, and the entry table after ordering.
struct source_archive {
    std::string input_fname;
    uint16_t r_handle = 0;
    bool open = false;
    uint32_t cur_rec = 0;         // the entries of the archive
    uint32_t cur_loc = 0;         // where the local header walk ended
    std::vector<central_dir> entries;
    std::string parts;            // every entry's name, extra field and comment
    std::vector<uint32_t> table;  // indices into entries, largest csize first

    std::string_view fname(const central_dir& d) const { return {parts.data() + d.parts_at, d.header.fnlen}; }
    std::string_view efield(const central_dir& d) const {
        return {parts.data() + d.parts_at + d.header.fnlen, d.header.eflen};
    }
    std::string_view comment(const central_dir& d) const {
        return {parts.data() + d.parts_at + d.header.fnlen + d.header.eflen, d.header.comlen};
    }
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

struct run_state {
    settings options;
    io_block io;
    source_archive source;
    volume_state volume;
    bool stopping = false;  // a break is being acted on
};

}  // namespace brisel
