// Lists the central directory of a ZIP file as the suite's reader reads it,
// one line an entry: the name in hexadecimal, the CRC, the compressed and
// uncompressed sizes and the local header's offset in the file, in the
// directory's order; or "fault KIND ENTRY" when the reader refuses it.  The
// corpus test holds this against Python's zipfile.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "zipfmt/reader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: list_directory FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "list_directory: cannot read %s\n", argv[1]);
        return 2;
    }
    zipfmt::memory_source source(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    zipfmt::read_progress quiet;
    const zipfmt::read_result r = zipfmt::read_directory(source, quiet);
    if (r.failure) {
        std::printf("fault %d %" PRIu64 "\n", int(r.failure->kind), r.failure->entry);
        return 0;
    }
    for (const zipfmt::entry& e : r.dir.entries) {
        std::string hex;
        for (unsigned char c : r.dir.name(e)) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", c);
            hex += two;
        }
        std::printf("%s %" PRIu32 " %" PRIu32 " %" PRIu64 " %" PRIu32 "\n", hex.empty() ? "-" : hex.c_str(),
                    e.header.crc, e.csize, e.usize, e.local_offset);
    }
    return 0;
}
