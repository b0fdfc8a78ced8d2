#include "zipfmt/zipfmt.h"

#include <algorithm>
#include <cassert>

namespace zipfmt {

namespace {

void take(const uint8_t*& p, uint16_t& v) {
    v = get16(p);
    p += 2;
}
void take(const uint8_t*& p, uint32_t& v) {
    v = get32(p);
    p += 4;
}
void give(uint8_t*& p, uint16_t v) {
    put16(p, v);
    p += 2;
}
void give(uint8_t*& p, uint32_t v) {
    put32(p, v);
    p += 4;
}

template <class Record> bool image_matches(std::span<const uint8_t> bytes, signature_check check) {
    if (bytes.size() < Record::fixed_size) return false;
    constexpr std::array<uint8_t, 4> expected = signature_bytes(Record::signature_value);
    const size_t from = check == signature_check::kind_bytes ? 2 : 0;
    return std::equal(expected.begin() + from, expected.end(), bytes.begin() + from);
}

template <class Record> std::optional<Record> read_image(std::span<const uint8_t> bytes, signature_check check) {
    if (!image_matches<Record>(bytes, check)) return std::nullopt;
    Record r;
    const uint8_t* p = bytes.data();
    Record::fields(r, [&p](auto&... field) { (take(p, field), ...); });
    return r;
}

template <class Record> void write_image(const Record& r, std::span<uint8_t> out) {
    assert(out.size() >= Record::fixed_size);
    uint8_t* p = out.data();
    Record::fields(r, [&p](const auto&... field) { (give(p, field), ...); });
}

}  // namespace

bool local_header::matches(std::span<const uint8_t> b, signature_check c) {
    return image_matches<local_header>(b, c);
}
bool central_header::matches(std::span<const uint8_t> b, signature_check c) {
    return image_matches<central_header>(b, c);
}
bool end_record::matches(std::span<const uint8_t> b, signature_check c) {
    return image_matches<end_record>(b, c);
}

std::optional<local_header> local_header::read(std::span<const uint8_t> b, signature_check c) {
    return read_image<local_header>(b, c);
}
std::optional<central_header> central_header::read(std::span<const uint8_t> b, signature_check c) {
    return read_image<central_header>(b, c);
}
std::optional<end_record> end_record::read(std::span<const uint8_t> b, signature_check c) {
    return read_image<end_record>(b, c);
}

void local_header::write(std::span<uint8_t> out) const { write_image(*this, out); }
void central_header::write(std::span<uint8_t> out) const { write_image(*this, out); }
void end_record::write(std::span<uint8_t> out) const { write_image(*this, out); }

// The fields must fill the fixed part exactly, or an offset is wrong.
template <class Record> constexpr size_t image_width() {
    size_t width = 0;
    Record r;
    Record::fields(r, [&width](const auto&... field) { width = (sizeof field + ...); });
    return width;
}
static_assert(image_width<local_header>() == local_header::fixed_size);
static_assert(image_width<central_header>() == central_header::fixed_size);
static_assert(image_width<end_record>() == end_record::fixed_size);

}  // namespace zipfmt
