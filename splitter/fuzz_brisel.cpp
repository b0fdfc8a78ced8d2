// libFuzzer target: the reading of a source archive as brisel reads it (the
// end record search, the ZIP64 records, the shift of data before the
// archive, the central directory read by its size, the local records with
// their data descriptors, the walk of an archive without an end record), on
// any bytes held in memory, and the ordering and the volume records made of
// what it read.  A directory the reader accepts must hold:
// - the count it announced, equal to the records it read;
// - every local record inside the file, before the central directory, no
//   two sharing a byte; every name, extra field and comment inside `parts`;
// - an order by size that takes every entry once;
// - a volume of all its entries that the reader accepts again, with the
//   same entries in the same order (unless the volume's last bytes before
//   its end record look like a ZIP64 locator).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "splitter/size_order.h"
#include "zipfmt/reader.h"
#include "zipfmt/writer.h"

namespace {

struct counting_progress final : zipfmt::read_progress {
    uint64_t announced = 0;
    bool counted(uint64_t entries) override {
        announced = entries;
        return true;
    }
};

void require(bool holds) {
    if (!holds) std::abort();
}

void check_records(const zipfmt::directory& dir, uint64_t file_size, uint64_t announced) {
    require(dir.entries.size() == announced);
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    uint64_t parts = 0;
    for (const zipfmt::entry& e : dir.entries) {
        require(e.header.has_whole_signature());
        require(uint64_t(e.local_offset) + e.local_size <= dir.start);
        require(e.local_size >= zipfmt::local_header::fixed_size + uint64_t(e.csize));
        require(e.volume_eflen <= e.header.eflen);
        require(e.parts_at == parts);
        parts += e.header.size() - zipfmt::central_header::fixed_size;
        spans.emplace_back(e.local_offset, uint64_t(e.local_offset) + e.local_size);
    }
    require(parts == dir.parts.size());
    require(dir.start <= file_size);
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) require(spans[i - 1].second <= spans[i].first);
}

// A volume holding every entry in the directory's order, as brisel writes one.
std::string volume_of(const zipfmt::directory& dir, const uint8_t* data) {
    std::string volume;
    std::vector<uint8_t> central;
    for (const zipfmt::entry& e : dir.entries) {
        zipfmt::append_central_record(dir, e, uint32_t(volume.size()), central);
        volume.append(reinterpret_cast<const char*>(data) + e.local_offset, e.local_size);
    }
    const uint32_t cd_offset = uint32_t(volume.size());
    volume.append(central.begin(), central.end());
    uint8_t end[zipfmt::end_records_largest];
    const size_t n = zipfmt::write_end_records(end, dir.entries.size(), uint32_t(central.size()), cd_offset);
    volume.append(reinterpret_cast<const char*>(end), n);
    return volume;
}

void check_volume(const zipfmt::directory& dir, const uint8_t* data) {
    const std::string volume = volume_of(dir, data);
    // The last central record may end in bytes that look like a ZIP64
    // locator before a classic end record; every reader takes them for one.
    constexpr size_t locator_at = zipfmt::end_record::fixed_size + zipfmt::zip64_locator::fixed_size;
    if (dir.entries.size() <= zipfmt::zip64_marker16 && volume.size() >= locator_at &&
        volume.compare(volume.size() - locator_at, 4, "PK\6\7") == 0)
        return;
    zipfmt::memory_source source(std::span(reinterpret_cast<const uint8_t*>(volume.data()), volume.size()));
    counting_progress progress;
    const zipfmt::read_result again = zipfmt::read_directory(source, progress);
    require(!again.failure);
    require(again.dir.entries.size() == dir.entries.size());
    for (size_t i = 0; i < dir.entries.size(); ++i) {
        const zipfmt::entry &was = dir.entries[i], &is = again.dir.entries[i];
        require(dir.name(was) == again.dir.name(is));
        require(was.csize == is.csize && was.usize == is.usize && was.header.crc == is.header.crc);
        require(was.local_size == is.local_size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zipfmt::memory_source source(std::span(data, size));
    counting_progress progress;
    const zipfmt::read_result read = zipfmt::read_directory(source, progress);
    if (read.failure) return 0;
    check_records(read.dir, size, progress.announced);
    std::vector<uint32_t> sizes;
    for (const zipfmt::entry& e : read.dir.entries) sizes.push_back(e.csize);
    const std::vector<uint32_t> table = brisel::size_order(sizes);
    std::vector<bool> seen(sizes.size());
    require(table.size() == sizes.size());
    for (uint32_t slot : table) {
        require(slot < sizes.size() && !seen[slot]);
        seen[slot] = true;
    }
    if (!read.dir.entries.empty()) check_volume(read.dir, data);
    return 0;
}
