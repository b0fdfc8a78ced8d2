#include "zipfmt/reader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zipfmt {

std::optional<size_t> memory_source::read_at(uint64_t offset, std::span<uint8_t> out) {
    if (offset >= bytes_.size()) return 0;
    const size_t n = size_t(std::min<uint64_t>(out.size(), bytes_.size() - offset));
    if (n != 0) std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
}

namespace {

// One reading of one source: each step returns the fault that ends it, or
// none to go on.
using step = std::optional<fault>;

struct reading {
    byte_source& source;
    read_progress& progress;
    uint64_t file_end = 0;
    uint64_t reserve_at_most = 0;
    std::array<uint8_t, zip64_end_record::fixed_size> image_buffer{};
    std::vector<uint8_t> local_record;  // a local header and its name

    // Up to `count` bytes at `at` into `out`; `got` says how many arrived.
    step read(uint64_t at, void* out, size_t count, size_t& got) {
        const std::optional<size_t> n = source.read_at(at, std::span(static_cast<uint8_t*>(out), count));
        if (!n) return fault{.kind = fault_kind::read_failed, .offset = at};
        got = *n;
        return std::nullopt;
    }
    // A record's fixed part at `at`: `image` holds the bytes that arrived.
    step read_image(uint64_t at, size_t size, std::span<const uint8_t>& image) {
        size_t got = 0;
        if (step f = read(at, image_buffer.data(), size, got)) return f;
        image = std::span<const uint8_t>(image_buffer.data(), got);
        return std::nullopt;
    }
};

fault at_entry(fault_kind kind, uint64_t k, uint64_t offset) { return {.kind = kind, .entry = k, .offset = offset}; }

// ---------------------------------------------------------------------------
// Where the central directory is: the end record, searched for back from the
// end of the file over an archive comment, and the ZIP64 end record that a
// locator before it names.  Offsets in these records count from the start of
// the archive, which lies `shift` bytes into the file when something (a
// self-extractor's stub) stands before it: the records at the end are where
// they are, and the difference from where they should be is the shift, as
// unzip works it out.

struct directory_place {
    uint32_t end_at = 0;   // the end record (the ZIP64 end record, if any)
    uint64_t entries = 0;  // central records, as the end record counts them
    bool zip64 = false;    // the count is the ZIP64 end record's, 64-bit
    uint64_t size = 0;     // bytes of the central directory
    uint32_t start = 0;    // the first central record, in the file
    uint32_t shift = 0;    // bytes before the archive's start
};

// The ZIP64 end record that the locator before the end record names: where
// the locator says, or right before the locator (where it stands in an
// archive that was shifted).  `found` is false when there is none.
step read_zip64_end(reading& in, uint32_t locator_at, zip64_end_record& z, uint32_t& z_at, bool& found) {
    found = false;
    std::span<const uint8_t> image;
    if (step f = in.read_image(locator_at, zip64_locator::fixed_size, image)) return f;
    const std::optional<zip64_locator> locator = zip64_locator::read(image);
    if (!locator) return std::nullopt;
    uint64_t places[2] = {locator->end_offset, locator_at - uint64_t(zip64_end_record::fixed_size)};
    const size_t place_count = locator_at >= zip64_end_record::fixed_size ? 2 : 1;
    for (size_t i = 0; i < place_count; ++i) {
        const uint64_t at = places[i];
        if (at > locator_at || locator_at - at < zip64_end_record::fixed_size) continue;  // never wraps
        if (step f = in.read_image(at, zip64_end_record::fixed_size, image)) return f;
        if (const std::optional<zip64_end_record> r = zip64_end_record::read(image)) {
            z = *r;
            z_at = uint32_t(at);
            found = true;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A directory that is where the offsets say, with other bytes between it
// and the end record, has no shift.
step settle_shift(reading& in, directory_place& place, uint32_t cd_offset) {
    if (place.shift == 0 || place.entries == 0) return std::nullopt;
    std::span<const uint8_t> image;
    if (step f = in.read_image(place.start, central_header::fixed_size, image)) return f;
    if (central_header::matches(image)) return std::nullopt;
    if (step f = in.read_image(cd_offset, central_header::fixed_size, image)) return f;
    if (central_header::matches(image)) {
        place.shift = 0;
        place.start = cd_offset;
    }
    return std::nullopt;
}

// The end record's values, replaced by the ZIP64 end record's where one stands.
step read_end_records(reading& in, std::span<const uint8_t> tail, size_t at, directory_place& place,
                      uint64_t& cd_offset) {
    const uint32_t end_at = uint32_t(in.file_end - tail.size() + at);
    const end_record e = *end_record::read(tail.subspan(at));
    uint64_t entries = e.total_entries, disk_entries = e.disk_entries;
    place.size = e.cd_size;
    cd_offset = e.cd_offset;
    bool other_disks = e.disk != 0 || e.cd_disk != 0;
    place.end_at = end_at;
    zip64_end_record z;
    uint32_t z_at = 0;
    bool zip64 = false;
    if (end_at >= zip64_locator::fixed_size)
        if (step f = read_zip64_end(in, end_at - uint32_t(zip64_locator::fixed_size), z, z_at, zip64)) return f;
    if (zip64) {
        entries = z.total_entries, disk_entries = z.disk_entries, place.size = z.cd_size, cd_offset = z.cd_offset;
        other_disks = z.disk != 0 || z.cd_disk != 0;
        place.end_at = z_at;
        place.zip64 = true;
    }
    if (other_disks || disk_entries != entries) return fault{.kind = fault_kind::spans_disks, .offset = end_at};
    if (place.size > place.end_at || cd_offset > place.end_at - place.size)
        return fault{.kind = fault_kind::directory_past_end, .offset = end_at, .values = {place.size, cd_offset}};
    place.entries = entries;
    return std::nullopt;
}

// `found` is false when the file has no end record.
step find_directory(reading& in, directory_place& place, bool& found) {
    found = false;
    const uint32_t tail_size = uint32_t(std::min<uint64_t>(in.file_end, end_search_span + zip64_locator::fixed_size));
    std::vector<uint8_t> tail(tail_size);
    size_t got = 0;
    if (step f = in.read(in.file_end - tail_size, tail.data(), tail_size, got)) return f;
    if (got != tail_size) return fault{.kind = fault_kind::read_failed, .offset = in.file_end - tail_size + got};
    const std::optional<size_t> at = find_end_record(tail);
    if (!at) return std::nullopt;
    found = true;
    uint64_t cd_offset = 0;
    if (step f = read_end_records(in, tail, *at, place, cd_offset)) return f;
    place.shift = uint32_t(place.end_at - (cd_offset + place.size));
    place.start = uint32_t(cd_offset) + place.shift;
    return settle_shift(in, place, uint32_t(cd_offset));
}

// ---------------------------------------------------------------------------
// An archive without an end record: the walk over the chain of local headers
// from the start of the file counts what there is, and its end says what is
// wrong.

fault walk_local_headers(reading& in) {
    std::span<const uint8_t> image;
    if (step f = in.read_image(0, local_header::fixed_size, image)) return *f;
    uint64_t record = 0, counted = 0;
    while (auto h = local_header::read(image, signature_check::kind_bytes)) {
        const uint64_t next = record + h->size();
        if (next > in.file_end) return at_entry(fault_kind::ends_inside_record, counted + 1, record);
        record = next;
        in.progress.local_record_counted(counted++);
        if (step f = in.read_image(record, local_header::fixed_size, image)) return *f;
        if (image.size() < local_header::fixed_size)
            return at_entry(fault_kind::ends_before_directory, counted, record);
    }
    return at_entry(fault_kind::no_end_record, counted, record);
}

// ---------------------------------------------------------------------------
// The number of entries: the end record's, unless it is a 16-bit count
// capped at 65535 or wrapped at 65536 by a writer that knew no ZIP64, below
// the whole records the directory's size holds.  Every reader of such an
// archive reads records until the size is used up.  A ZIP64 end record's
// 64-bit count is taken as it stands.

step records_in_directory(reading& in, const directory_place& place, uint64_t& records) {
    records = 0;
    const uint64_t end = uint64_t(place.start) + place.size;
    if (end > place.end_at) return std::nullopt;  // no size to go by
    // The directory is read a large piece at a time; of each record only its
    // signature and the lengths that say where the next one begins.
    std::vector<uint8_t> piece(size_t(std::min<uint64_t>(place.size, 1u << 16)));
    uint64_t piece_at = 0;
    size_t piece_len = 0;
    for (uint64_t at = place.start; at < end;) {
        if (at < piece_at || at + central_header::fixed_size > piece_at + piece_len) {
            if (step f = in.read(at, piece.data(), size_t(std::min<uint64_t>(piece.size(), end - at)), piece_len))
                return f;
            piece_at = at;
        }
        const std::span<const uint8_t> image(piece.data() + (at - piece_at), piece_len - size_t(at - piece_at));
        if (!central_header::matches(image)) break;
        const uint8_t* h = image.data();
        const uint64_t size = central_header::fixed_size + uint64_t(get16(h + 28)) + get16(h + 30) + get16(h + 32);
        if (size > end - at) break;
        at += size;
        ++records;
        if (at == end) return std::nullopt;
    }
    records = 0;  // not a run of whole records: the count stands
    return std::nullopt;
}

// A count that a 16-bit field may have capped or wrapped: 65535, or one
// that leaves room in the directory for another 65536 records.
bool count_may_be_cut(const directory_place& place) {
    constexpr uint64_t wrap = uint64_t(zip64_marker16) + 1;
    if (place.zip64) return false;
    return place.entries == zip64_marker16 || place.size / central_header::fixed_size >= place.entries + wrap;
}

step count_entries(reading& in, directory_place& place) {
    // Every central header takes 46 bytes: a count the directory cannot hold
    // is no count of it.
    if (place.entries > (place.end_at - place.start) / central_header::fixed_size)
        return fault{.kind = fault_kind::count_too_large, .offset = place.start, .values = {place.entries, 0}};
    if (!count_may_be_cut(place)) return std::nullopt;
    uint64_t records = 0;
    if (step f = records_in_directory(in, place, records)) return f;
    const bool capped = place.entries == zip64_marker16 && records > place.entries;
    const bool wrapped = records > place.entries && records % (uint64_t(zip64_marker16) + 1) == place.entries;
    if (capped || wrapped) place.entries = records;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Loading the central directory: every entry counted, each a whole central
// header with its name, extra field and comment inside the directory.

// The true sizes and local header offset of an entry whose header holds
// ZIP64 markers, from its ZIP64 extra field; the extra field's length in a
// 32-bit archive.  False when the field is missing or too short.
bool take_zip64_values(const directory& dir, entry& d) {
    const central_header& h = d.header;
    const bool want_usize = h.usize == zip64_marker32, want_csize = h.csize == zip64_marker32,
               want_offset = h.local_offset == zip64_marker32, want_disk = h.dnum_st == zip64_marker16;
    d.csize = h.csize;
    d.usize = h.usize;
    d.local_offset = h.local_offset;
    d.volume_eflen = h.eflen;
    if (!want_usize && !want_csize && !want_offset && !want_disk) return true;
    const std::string_view extra = dir.extra(d);
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(extra.data()), extra.size());
    const std::optional<extra_block> block = find_extra_block(bytes, zip64_extra::tag);
    if (!block) return false;
    std::optional<zip64_extra> z = zip64_extra::read(block->data, want_usize, want_csize, want_offset, want_disk);
    if (!z) return false;
    // Sizes and offsets beyond 32 bits lie outside a source that is read:
    // the checks of the local records refuse them.
    if (z->usize) d.usize = *z->usize;
    if (z->csize) d.csize = uint32_t(std::min<uint64_t>(*z->csize, largest_source));
    if (z->local_offset) {
        d.local_offset = uint32_t(std::min<uint64_t>(*z->local_offset, largest_source));
        z->local_offset.reset();
        const size_t kept = z->data_size() == 0 ? 0 : extra_block::header_size + z->data_size();
        d.volume_eflen = uint16_t(h.eflen - (extra_block::header_size + block->data.size()) + kept);
    }
    return true;
}

// The name, extra field and comment of the entry whose header is `d`, from
// `at` on, into dir.parts; its ZIP64 values.
step load_parts(reading& in, directory& dir, entry& d, uint64_t at, uint64_t k, uint64_t header_at) {
    const size_t parts_size = size_t(d.header.size() - central_header::fixed_size);
    d.parts_at = uint32_t(dir.parts.size());
    dir.parts.resize(dir.parts.size() + parts_size);
    size_t got = 0;
    if (step f = in.read(at, dir.parts.data() + d.parts_at, parts_size, got)) return f;
    if (got != parts_size) return at_entry(fault_kind::damaged_entry, k, header_at);
    if (!take_zip64_values(dir, d)) return at_entry(fault_kind::missing_zip64_field, k, header_at);
    return std::nullopt;
}

step load_central(reading& in, const directory_place& place, directory& dir) {
    // The count comes from the archive: memory for more entries than the
    // caller holds is never reserved.
    dir.entries.reserve(size_t(std::min(place.entries, in.reserve_at_most)));
    uint32_t at = place.start;
    for (uint64_t k = 1; k <= place.entries; ++k) {
        in.progress.loading(k);
        std::span<const uint8_t> image;
        if (step f = in.read_image(at, central_header::fixed_size, image)) return f;
        // Every part inside the directory, before the end record.
        const std::optional<central_header> header = central_header::read(image);
        if (!header || header->size() > place.end_at - at) return at_entry(fault_kind::damaged_entry, k, at);
        entry d;
        d.header = *header;
        if (!in.progress.header_read(k, d.header.size() - central_header::fixed_size))
            return at_entry(fault_kind::stopped, k, at);
        if (step f = load_parts(in, dir, d, at + central_header::fixed_size, k, at)) return f;
        dir.entries.push_back(d);
        at += uint32_t(d.header.size());
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The local records: each entry's local header where its offset (and the
// shift) puts it, agreeing with its central header, its data and data
// descriptor before the central directory, no two records sharing a byte.

// The data descriptor after an entry's data, in whichever form holds the
// entry's CRC and sizes; none when no form does.
step descriptor_size(reading& in, const entry& d, bool zip64, uint64_t at, uint64_t room, size_t& size) {
    size = 0;
    uint8_t bytes[data_descriptor::largest_size];
    size_t got = 0;
    if (step f = in.read(at, bytes, size_t(std::min<uint64_t>(room, sizeof bytes)), got)) return f;
    for (bool wide : {zip64, !zip64})
        for (bool signature : {true, false}) {
            const std::optional<data_descriptor> dd = data_descriptor::read(std::span(bytes, got), signature, wide);
            if (dd && dd->crc == d.header.crc && dd->csize == d.csize && dd->usize == d.usize) {
                size = dd->size();
                return std::nullopt;
            }
        }
    return std::nullopt;
}

// A ZIP64 member's descriptor has 8-byte sizes: its local header carries a
// ZIP64 extra field.
step local_zip64(reading& in, const local_header& h, uint64_t at, bool& zip64) {
    std::vector<uint8_t> extra(h.eflen);
    size_t got = 0;
    if (step f = in.read(at + local_header::fixed_size + h.fnlen, extra.data(), h.eflen, got)) return f;
    zip64 = find_extra_block(std::span(extra.data(), got), zip64_extra::tag).has_value();
    return std::nullopt;
}

// Without a data descriptor the local header holds the entry's facts as its
// central header does (a size holding the ZIP64 marker stands in the local
// extra field); the first field that differs, if any.
step first_disagreement(reading& in, const directory& dir, const entry& d, const local_header& h, uint64_t at,
                        fault& found) {
    const uint64_t local_values[] = {h.csize, h.usize, h.crc, h.method};
    const uint64_t central_values[] = {d.csize, d.usize, d.header.crc, d.header.method};
    const header_field fields[] = {header_field::compressed_size, header_field::uncompressed_size,
                                   header_field::crc, header_field::method};
    for (size_t i = 0; i < std::size(fields); ++i) {
        const bool marked = i < 2 && local_values[i] == zip64_marker32;
        if (!marked && local_values[i] != central_values[i]) {
            found = {.kind = fault_kind::local_central_disagree, .entry = 0, .offset = at, .which = fields[i],
                     .values = {local_values[i], central_values[i]}};
            return std::nullopt;
        }
    }
    const std::string_view central_name = dir.name(d);
    const std::string_view local_name(reinterpret_cast<const char*>(in.local_record.data()) + local_header::fixed_size,
                                      in.local_record.size() - local_header::fixed_size);
    if (h.fnlen != central_name.size() || local_name != central_name)
        found = {.kind = fault_kind::local_central_disagree, .offset = at, .which = header_field::name,
                 .values = {h.fnlen, central_name.size()}};
    return std::nullopt;
}

// The local header where entry `k` points, read with as much of the name
// as its central header's length, into in.local_record.
step read_local_header(reading& in, const directory_place& place, const entry& d, uint64_t k,
                       std::optional<local_header>& h) {
    const uint64_t shifted = uint64_t(d.local_offset) + place.shift;
    if (shifted + local_header::fixed_size <= place.start) {
        const size_t wanted = size_t(std::min<uint64_t>(local_header::fixed_size + d.header.fnlen, place.start - shifted));
        in.local_record.resize(wanted);
        size_t got = 0;
        if (step f = in.read(shifted, in.local_record.data(), wanted, got)) return f;
        in.local_record.resize(got);
        h = local_header::read(in.local_record);
    }
    if (!h) return at_entry(fault_kind::no_local_header, k, shifted);
    return std::nullopt;
}

// The local record of entry `k`: where it is and how long.  A local header
// that contradicts its central header in any field but the compressed size
// (which says where the next record begins) is kept in `disagreement`, the
// first of them, and refused once every record has been found where it is.
step measure_local_record(reading& in, const directory& dir, const directory_place& place, entry& d, uint64_t k,
                          std::optional<fault>& disagreement) {
    std::optional<local_header> h;
    if (step f = read_local_header(in, place, d, k, h)) return f;
    const uint32_t at = d.local_offset = d.local_offset + place.shift;
    const bool descriptor = (h->bflag | d.header.bflag) & flag_data_descriptor;
    if (!descriptor) {
        fault found{.kind = fault_kind::stopped};
        if (step f = first_disagreement(in, dir, d, *h, at, found)) return f;
        if (found.kind == fault_kind::local_central_disagree) {
            found.entry = k;
            if (found.which == header_field::compressed_size) return found;
            if (!disagreement) disagreement = found;
        }
    }
    const uint64_t data_end = uint64_t(at) + local_header::fixed_size + h->fnlen + h->eflen + d.csize;
    if (data_end > place.start)
        return fault{.kind = fault_kind::runs_into_directory, .entry = k, .offset = at, .values = {place.start, 0}};
    uint64_t size = data_end - at;
    if (descriptor) {
        bool zip64 = false;
        if (step f = local_zip64(in, *h, at, zip64)) return f;
        size_t dd_size = 0;
        if (step f = descriptor_size(in, d, zip64, data_end, place.start - data_end, dd_size)) return f;
        size += dd_size;
    }
    d.local_size = uint32_t(size);
    return std::nullopt;
}

step check_local_records(reading& in, directory& dir, const directory_place& place) {
    std::optional<fault> disagreement;
    for (size_t i = 0; i < dir.entries.size(); ++i)
        if (step f = measure_local_record(in, dir, place, dir.entries[i], i + 1, disagreement)) return f;
    std::vector<uint32_t> by_offset(dir.entries.size());
    for (uint32_t i = 0; i < by_offset.size(); ++i) by_offset[i] = i;
    std::sort(by_offset.begin(), by_offset.end(), [&](uint32_t a, uint32_t b) {
        return dir.entries[a].local_offset < dir.entries[b].local_offset;
    });
    for (size_t i = 1; i < by_offset.size(); ++i) {
        const entry &before = dir.entries[by_offset[i - 1]], &after = dir.entries[by_offset[i]];
        if (uint64_t(before.local_offset) + before.local_size > after.local_offset)
            return fault{.kind = fault_kind::overlap,
                         .entry = std::min(by_offset[i - 1], by_offset[i]) + 1u,
                         .other_entry = std::max(by_offset[i - 1], by_offset[i]) + 1u,
                         .offset = after.local_offset};
    }
    return disagreement;
}

step read_all(reading& in, directory& dir) {
    if (in.file_end > largest_source) return fault{.kind = fault_kind::too_large, .values = {in.file_end, 0}};
    directory_place place;
    bool found = false;
    if (step f = find_directory(in, place, found)) return f;
    if (!found) return walk_local_headers(in);
    if (step f = count_entries(in, place)) return f;
    if (!in.progress.counted(place.entries)) return fault{.kind = fault_kind::stopped};
    dir.start = place.start;
    dir.shift = place.shift;
    if (step f = load_central(in, place, dir)) return f;
    return check_local_records(in, dir, place);
}

}  // namespace

read_result read_directory(byte_source& source, read_progress& progress, uint64_t reserve_at_most) {
    reading in{source, progress, source.size(), reserve_at_most, {}, {}};
    read_result result;
    result.failure = read_all(in, result.dir);
    return result;
}

}  // namespace zipfmt
