/*
 * Converts ZIP records between structs and their little-endian images, and locates records inside
 * larger byte ranges. The fixed-layout records share one pair of templates: a record's field list
 * is expanded into calls that each move one field and advance a shared cursor, so list order is
 * file order. Data descriptors and ZIP64 extra data vary in form, so they are parsed by hand from
 * flags the caller supplies. Lengths are checked before bytes are read, and a failed check yields
 * an empty optional.
 */
#include "zipfmt/zipfmt.h"

#include <algorithm>
#include <cassert>

namespace zipfmt {

namespace {

// The overload is chosen by the field's type, so the declared width of a field decides how many
// bytes it consumes. No bounds are checked here; callers do that first.
void take(const uint8_t*& p, uint16_t& v) {
    v = get16(p);
    p += 2;
}
void take(const uint8_t*& p, uint32_t& v) {
    v = get32(p);
    p += 4;
}
void take(const uint8_t*& p, uint64_t& v) {
    v = get64(p);
    p += 8;
}
void give(uint8_t*& p, uint16_t v) {
    put16(p, v);
    p += 2;
}
void give(uint8_t*& p, uint32_t v) {
    put32(p, v);
    p += 4;
}
void give(uint8_t*& p, uint64_t v) {
    put64(p, v);
    p += 8;
}

template <class Record> bool image_matches(std::span<const uint8_t> bytes, signature_check check) {
    if (bytes.size() < Record::fixed_size) return false;
    constexpr std::array<uint8_t, 4> expected = signature_bytes(Record::signature_value);
    // With kind_bytes, both ranges start at index 2, so only the last two signature bytes are
    // compared.
    const size_t from = check == signature_check::kind_bytes ? 2 : 0;
    return std::equal(expected.begin() + from, expected.end(), bytes.begin() + from);
}

template <class Record> std::optional<Record> read_image(std::span<const uint8_t> bytes, signature_check check) {
    if (!image_matches<Record>(bytes, check)) return std::nullopt;
    Record r;
    const uint8_t* p = bytes.data();
    // A comma fold runs left to right, which keeps the cursor in step with the field list.
    Record::fields(r, [&p](auto&... field) { (take(p, field), ...); });
    return r;
}

template <class Record> void write_image(const Record& r, std::span<uint8_t> out) {
    // The assert vanishes under NDEBUG, so the caller must guarantee the room.
    assert(out.size() >= Record::fixed_size);
    uint8_t* p = out.data();
    Record::fields(r, [&p](const auto&... field) { (give(p, field), ...); });
}

}  // namespace

// Each record's reading and writing, over its fields.
#define ZIPFMT_DEFINE_RECORD_IMAGE(Record)                                                                   \
    bool Record::matches(std::span<const uint8_t> b, signature_check c) { return image_matches<Record>(b, c); } \
    std::optional<Record> Record::read(std::span<const uint8_t> b, signature_check c) {                      \
        return read_image<Record>(b, c);                                                                     \
    }                                                                                                        \
    void Record::write(std::span<uint8_t> out) const { write_image(*this, out); }

ZIPFMT_DEFINE_RECORD_IMAGE(local_header)
ZIPFMT_DEFINE_RECORD_IMAGE(central_header)
ZIPFMT_DEFINE_RECORD_IMAGE(end_record)
ZIPFMT_DEFINE_RECORD_IMAGE(zip64_end_record)
ZIPFMT_DEFINE_RECORD_IMAGE(zip64_locator)

std::optional<data_descriptor> data_descriptor::read(std::span<const uint8_t> bytes, bool has_signature,
                                                     bool zip64) {
    // The form is set first because size() depends on it: 12 or 16 bytes with 32-bit sizes, 20 or
    // 24 with 64-bit ones, the larger when signed.
    data_descriptor d{.has_signature = has_signature, .zip64 = zip64};
    if (bytes.size() < d.size()) return std::nullopt;
    const uint8_t* p = bytes.data();
    if (has_signature) {
        if (get32(p) != signature_value) return std::nullopt;
        p += 4;
    }
    d.crc = get32(p);
    // Offsets count from the CRC, since p has already passed any signature.
    d.csize = zip64 ? get64(p + 4) : get32(p + 4);
    d.usize = zip64 ? get64(p + 12) : get32(p + 8);
    return d;
}

std::optional<extra_block> find_extra_block(std::span<const uint8_t> extra, uint16_t tag) {
    size_t at = 0;
    while (extra.size() - at >= extra_block::header_size) {
        const uint16_t this_tag = get16(extra.data() + at), length = get16(extra.data() + at + 2);
        const size_t data_at = at + extra_block::header_size;
        // Comparing with the remainder keeps `at` within the field, so the loop's unsigned
        // subtraction can't wrap. In a 9-byte field, a first block of length 5 just fits and moves
        // `at` to 9, ending the search.
        if (length > extra.size() - data_at) return std::nullopt;
        if (this_tag == tag) return extra_block{tag, at, extra.subspan(data_at, length)};
        at = data_at + length;
    }
    return std::nullopt;
}

std::optional<zip64_extra> zip64_extra::read(std::span<const uint8_t> data, bool want_usize, bool want_csize,
                                             bool want_offset, bool want_disk) {
    zip64_extra z;
    size_t at = 0;
    auto take64 = [&](std::optional<uint64_t>& v) {
        if (data.size() - at < 8) return false;
        v = get64(data.data() + at);
        at += 8;
        return true;
    };
    // Values are packed without gaps, so the order of these tests matters: if only usize and the
    // offset are wanted, they are taken from bytes 0 and 8. Surplus bytes are ignored.
    if (want_usize && !take64(z.usize)) return std::nullopt;
    if (want_csize && !take64(z.csize)) return std::nullopt;
    if (want_offset && !take64(z.local_offset)) return std::nullopt;
    if (want_disk) {
        if (data.size() - at < 4) return std::nullopt;
        z.disk = get32(data.data() + at);
    }
    return z;
}

void zip64_extra::write(std::span<uint8_t> out) const {
    assert(out.size() >= extra_block::header_size + data_size());
    uint8_t* p = out.data();
    give(p, tag);
    // The length excludes the 4-byte header, and the cast selects the 2-byte overload.
    give(p, uint16_t(data_size()));
    for (const std::optional<uint64_t>* v : {&usize, &csize, &local_offset})
        if (*v) give(p, **v);
    if (disk) give(p, *disk);
}

std::optional<size_t> find_end_record(std::span<const uint8_t> tail) {
    if (tail.size() < end_record::fixed_size) return std::nullopt;
    // Scans backwards so that the match nearest the end wins. The decrement sits in the condition,
    // so position 0 is tried too: a 30-byte tail is tested from 8 down to 0.
    for (size_t at = tail.size() - end_record::fixed_size + 1; at-- > 0;) {
        const std::optional<end_record> e = end_record::read(tail.subspan(at));
        // Bytes may remain after the comment; only a record running past the tail is rejected.
        if (e && e->size() <= tail.size() - at) return at;
    }
    return std::nullopt;
}

// The fields must fill the fixed part exactly, or an offset is wrong.
template <class Record> constexpr size_t image_width() {
    size_t width = 0;
    Record r;
    // Sums the field widths rather than taking sizeof the struct, which may include padding. For
    // local_header: 4 + 5*2 + 3*4 + 2*2 = 30.
    Record::fields(r, [&width](const auto&... field) { width = (sizeof field + ...); });
    return width;
}
static_assert(image_width<local_header>() == local_header::fixed_size);
static_assert(image_width<central_header>() == central_header::fixed_size);
static_assert(image_width<end_record>() == end_record::fixed_size);
static_assert(image_width<zip64_end_record>() == zip64_end_record::fixed_size);
static_assert(image_width<zip64_locator>() == zip64_locator::fixed_size);

std::string shown_name(std::string_view name) {
    std::string shown(name);
    // Replacement is byte for byte, so the length is kept, and bytes from 80h up pass unchanged.
    std::replace_if(shown.begin(), shown.end(), is_control_byte, '?');
    return shown;
}

}  // namespace zipfmt
