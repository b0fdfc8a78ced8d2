// libFuzzer target: brisel's reading of a source archive (the counting walk,
// the central directory, the local header checks and the ordering) on any
// bytes.  Each input is written to a file on drive C: and read through DOS.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dos/dos.h"
#include "splitter/read_zip.h"

namespace {
std::filesystem::path drive;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    drive = std::filesystem::temp_directory_path() / "fuzz_brisel_drive";
    std::filesystem::create_directories(drive);
    setenv("DOS_DRIVE_C", drive.c_str(), 1);
    static char name[] = "brisel";
    static char* argv[] = {name, nullptr};
    dos::start(1, argv);
    brisel::muted = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(drive / "INPUT.ZIP", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    brisel::source_archive src;
    int code = brisel::load_source("C:\\INPUT.ZIP", true, 100000, src);
    if (code == 0) {
        // A loaded archive is consistent: every entry has a slot, once.
        std::string seen(src.entries.size(), '\0');
        for (uint32_t slot : src.table) {
            if (slot >= src.entries.size() || seen[slot]) std::abort();
            seen[slot] = 1;
        }
        if (src.table.size() != src.cur_rec) std::abort();
    }
    brisel::close_source(src);
    return 0;
}
