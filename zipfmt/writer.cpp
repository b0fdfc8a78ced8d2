#include "zipfmt/writer.h"

#include <algorithm>
#include <cassert>
#include <string>

namespace zipfmt {

namespace {

// The extra field of an entry as the new archive holds it: the source's,
// with the local header offset taken out of its ZIP64 extra field (and the
// block dropped when nothing else is left in it).
std::string rewritten_extra(const directory& dir, const entry& e) {
    const std::string_view extra = dir.extra(e);
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(extra.data()), extra.size());
    const auto block = find_extra_block(bytes, zip64_extra::tag);
    const central_header& h = e.header;
    // The reader took the offset from this block: it is there and long enough.
    zip64_extra z = *zip64_extra::read(block->data, h.usize == zip64_marker32, h.csize == zip64_marker32, true,
                                       h.dnum_st == zip64_marker16);
    z.local_offset.reset();
    std::string out(extra.substr(0, block->at));
    if (z.data_size() != 0) {
        std::vector<uint8_t> image(extra_block::header_size + z.data_size());
        z.write(image);
        out.append(image.begin(), image.end());
    }
    out += extra.substr(block->at + extra_block::header_size + block->data.size());
    return out;
}

}  // namespace

void append_central_record(const directory& dir, const entry& e, uint32_t local_offset, std::vector<uint8_t>& out) {
    central_header h = e.header;
    h.local_offset = local_offset;
    h.eflen = e.volume_eflen;
    const size_t at = out.size();
    out.resize(at + e.central_size());
    h.write(std::span(out).subspan(at));
    auto name_at = out.begin() + std::ptrdiff_t(at + central_header::fixed_size);
    const std::string_view name = dir.name(e), comment = dir.comment(e);
    std::copy(name.begin(), name.end(), name_at);
    if (e.volume_eflen == e.header.eflen) {
        const std::string_view extra = dir.extra(e);
        std::copy(extra.begin(), extra.end(), name_at + h.fnlen);
    } else {
        const std::string extra = rewritten_extra(dir, e);
        std::copy(extra.begin(), extra.end(), name_at + h.fnlen);
    }
    std::copy(comment.begin(), comment.end(), name_at + h.fnlen + h.eflen);
}

size_t write_end_records(std::span<uint8_t> out, uint64_t entries, uint32_t cd_size, uint32_t cd_offset) {
    assert(out.size() >= end_records_largest);
    end_record e;
    e.disk_entries = e.total_entries = uint16_t(std::min<uint64_t>(entries, zip64_marker16));
    e.cd_size = cd_size;
    e.cd_offset = cd_offset;
    const bool zip64 = entries > zip64_marker16 || cd_offset == zip64_marker32 || cd_size == zip64_marker32;
    size_t size = 0;
    if (zip64) {
        zip64_end_record z;
        z.disk_entries = z.total_entries = entries;
        z.cd_size = cd_size;
        z.cd_offset = cd_offset;
        z.write(out);
        zip64_locator locator;
        locator.end_offset = uint64_t(cd_offset) + cd_size;
        locator.write(out.subspan(zip64_end_record::fixed_size));
        size = zip64_end_record::fixed_size + zip64_locator::fixed_size;
    }
    e.write(out.subspan(size));
    return size + end_record::fixed_size;
}

}  // namespace zipfmt
