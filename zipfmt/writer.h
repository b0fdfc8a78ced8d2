// The suite's ZIP writer: the records of an archive made from the entries of
// another (a volume of a split), whose offsets are all 32-bit.  Entries keep
// their fields; only where each local header now stands changes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zipfmt/reader.h"

namespace zipfmt {

// Entry `e` of `dir`'s central record, its local header at `local_offset`,
// put behind what `out` holds: the header with that offset, then the name,
// the extra field (less a ZIP64 local header offset, which the new archive
// does not need) and the comment.  It takes e.central_size() bytes.
void append_central_record(const directory& dir, const entry& e, uint32_t local_offset, std::vector<uint8_t>& out);

// The most bytes write_end_records puts out.
constexpr size_t end_records_largest = zip64_end_record::fixed_size + zip64_locator::fixed_size + end_record::fixed_size;

// The end of an archive of `entries` entries whose central directory of
// `cd_size` bytes begins at `cd_offset`: the end record, with no comment,
// and before it, where the archive needs the ZIP64 form (more entries than
// 16 bits count, or a field that would hold its marker), the ZIP64 end
// record and its locator.  Returns the bytes written to `out`.
size_t write_end_records(std::span<uint8_t> out, uint64_t entries, uint32_t cd_size, uint32_t cd_offset);

}  // namespace zipfmt
