// libFuzzer target: brisel's reading of a source archive (the end record
// search, the ZIP64 records, the shift of data before the archive, the
// central directory, the local records with their data descriptors, the walk
// of an archive without an end record, and the ordering) on any bytes.  Each input is written to a file and read through DOS from drive C:
// (the host's / when no DOS_DRIVE_C is set).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <string>

#include "dos/dos.h"
#include "splitter/read_zip.h"
#include "splitter/screen.h"

namespace {
std::filesystem::path input;  // host path of the input file
std::string dos_input;        // the same on drive C:, which is rooted at the host's /
// One run state for all inputs: the I/O block is obtained once.
brisel::run_state run;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "fuzzbris";
    std::filesystem::create_directories(dir);
    input = std::filesystem::absolute(dir / "INPUT.ZIP");
    dos_input = "C:" + input.string();
    std::replace(dos_input.begin(), dos_input.end(), '/', '\\');
    static char name[] = "brisel";
    static char* argv[] = {name, nullptr};
    dos::start(1, argv);
    brisel::muted = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    run.options.source_word = dos_input;
    run.options.gave_limit = true;
    run.options.real_limit = 100000;
    const brisel::source_archive& src = run.source;
    if (brisel::load_source(run) == brisel::exit_code::success) {
        // A loaded archive is consistent: every entry has a slot, once.
        std::string seen(src.entries.size(), '\0');
        for (uint32_t slot : src.table) {
            if (slot >= src.entries.size() || seen[slot]) std::abort();
            seen[slot] = 1;
        }
        if (src.table.size() != src.cur_rec) std::abort();
        // Their central headers go to the volumes as they stand, and every
        // local record to be copied lies inside the file.
        for (const brisel::central_dir& d : src.entries) {
            if (!d.header.has_whole_signature()) std::abort();
            if (uint64_t(d.local_offset) + d.local_size > size) std::abort();
            if (d.volume_eflen > d.header.eflen) std::abort();
        }
    }
    brisel::close_source(run.source);
    return 0;
}
