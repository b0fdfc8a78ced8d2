#include "zipfmt/zipfmt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

using zipfmt::central_header;
using zipfmt::end_record;
using zipfmt::local_header;
using zipfmt::signature_check;

// An image counting up from `first`, one byte a position.
std::vector<uint8_t> counting(size_t size, uint8_t first) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = uint8_t(first + i);
    return image;
}

// The record read from `image` holds `expected`, and written back it gives
// the image again, every byte of the fixed part.
template <class Record>
void expect_round_trip(const std::vector<uint8_t>& image, const Record& expected,
                       signature_check check = signature_check::whole) {
    ASSERT_EQ(image.size(), Record::fixed_size);
    std::optional<Record> got = Record::read(image, check);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, expected);
    std::vector<uint8_t> out(image.size(), 0xEE);
    got->write(out);
    EXPECT_EQ(out, image);
}

// Each record against a byte image written out by hand: every field at its
// offset, little-endian, with distinct values so a swapped field shows.
TEST(Records, LocalHeaderFieldsSitAtTheirOffsets) {
    const std::vector<uint8_t> image = {0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x08, 0x00, 0x08, 0x00,
                                        0x21, 0x43, 0x65, 0x87, 0x78, 0x56, 0x34, 0x12, 0x04, 0x03,
                                        0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x0a, 0x00, 0x1c, 0x00};
    expect_round_trip(image, local_header{.signature = local_header::signature_value, .vneed = 0x14,
                                          .bflag = 0x08, .method = 8, .ftime = 0x4321, .fdate = 0x8765,
                                          .crc = 0x12345678u, .csize = 0x01020304u, .usize = 0x05060708u,
                                          .fnlen = 10, .eflen = 28});
}

// Bytes 0 and 1 of this image are not "PK": recognised by its kind bytes, the
// header keeps them in its signature as they stood.
TEST(Records, CentralHeaderFieldsSitAtTheirOffsets) {
    std::vector<uint8_t> image = counting(central_header::fixed_size, 1);
    image[2] = 0x01;
    image[3] = 0x02;
    expect_round_trip(image,
                      central_header{.signature = 0x02010201u, .vmade = 0x0605, .vneed = 0x0807, .bflag = 0x0a09,
                                     .method = 0x0c0b, .ftime = 0x0e0d, .fdate = 0x100f, .crc = 0x14131211u,
                                     .csize = 0x18171615u, .usize = 0x1c1b1a19u, .fnlen = 0x1e1d, .eflen = 0x201f,
                                     .comlen = 0x2221, .dnum_st = 0x2423, .iatt = 0x2625, .xatt = 0x2a292827u,
                                     .local_offset = 0x2e2d2c2bu},
                      signature_check::kind_bytes);
    EXPECT_FALSE(central_header::read(image, signature_check::kind_bytes)->has_whole_signature());
}

TEST(Records, EndRecordFieldsSitAtTheirOffsets) {
    std::vector<uint8_t> image = counting(end_record::fixed_size, 0x80);
    const std::array<uint8_t, 4> pk = zipfmt::signature_bytes(end_record::signature_value);
    std::copy(pk.begin(), pk.end(), image.begin());
    expect_round_trip(image, end_record{.signature = end_record::signature_value, .disk = 0x8584,
                                        .cd_disk = 0x8786, .disk_entries = 0x8988, .total_entries = 0x8b8a,
                                        .cd_size = 0x8f8e8d8cu, .cd_offset = 0x93929190u, .comment_len = 0x9594});
}

TEST(Records, SignaturesAreThePkBytes) {
    using bytes = std::array<uint8_t, 4>;
    EXPECT_EQ(zipfmt::signature_bytes(local_header::signature_value), (bytes{'P', 'K', 3, 4}));
    EXPECT_EQ(zipfmt::signature_bytes(central_header::signature_value), (bytes{'P', 'K', 1, 2}));
    EXPECT_EQ(zipfmt::signature_bytes(end_record::signature_value), (bytes{'P', 'K', 5, 6}));
    // A record built afresh carries its signature.
    EXPECT_EQ(local_header{}.signature, local_header::signature_value);
    EXPECT_TRUE(central_header{}.has_whole_signature());
    EXPECT_EQ(end_record{}.signature, end_record::signature_value);
}

// What a reader refuses: a span shorter than the fixed part, and a signature
// that is not the record's.  A kind-bytes check looks at bytes 2 and 3 only.
template <class Record> void expect_refusals(const char* what) {
    SCOPED_TRACE(what);
    std::vector<uint8_t> image(Record::fixed_size + 5, 0);
    Record{}.write(image);
    struct refusal {
        size_t length;
        int changed_byte;  // -1: none
        bool whole, kind_bytes;  // accepted by each check
    };
    const refusal rows[] = {
        {Record::fixed_size + 5, -1, true, true},  // longer spans are fine
        {Record::fixed_size, -1, true, true},
        {Record::fixed_size - 1, -1, false, false},
        {0, -1, false, false},
        {Record::fixed_size, 0, false, true},
        {Record::fixed_size, 1, false, true},
        {Record::fixed_size, 2, false, false},
        {Record::fixed_size, 3, false, false},
    };
    for (const refusal& r : rows) {
        std::vector<uint8_t> bytes(image.begin(), image.begin() + std::ptrdiff_t(r.length));
        if (r.changed_byte >= 0) bytes[size_t(r.changed_byte)] ^= 0x40;
        SCOPED_TRACE(testing::Message() << "length " << r.length << ", byte " << r.changed_byte);
        EXPECT_EQ(Record::matches(bytes), r.whole);
        EXPECT_EQ(Record::read(bytes).has_value(), r.whole);
        EXPECT_EQ(Record::matches(bytes, signature_check::kind_bytes), r.kind_bytes);
        EXPECT_EQ(Record::read(bytes, signature_check::kind_bytes).has_value(), r.kind_bytes);
    }
}

TEST(Records, ReadRefusesShortSpansAndOtherSignatures) {
    expect_refusals<local_header>("local header");
    expect_refusals<central_header>("central header");
    expect_refusals<end_record>("end record");
}

// Each record's size takes in its variable parts, without wrapping at 32 bits.
TEST(Records, SizeIncludesTheVariableParts) {
    EXPECT_EQ((local_header{.csize = 1000, .fnlen = 5, .eflen = 7}).size(), 30u + 5 + 7 + 1000);
    EXPECT_EQ((central_header{.csize = 1000, .fnlen = 5, .eflen = 7, .comlen = 9}).size(), 46u + 5 + 7 + 9);
    EXPECT_EQ((end_record{.comment_len = 14}).size(), 22u + 14);
    EXPECT_EQ((local_header{.csize = 0xFFFFFFFFu, .fnlen = 0xFFFF, .eflen = 0xFFFF}).size(),
              30u + 0xFFFFull + 0xFFFF + 0xFFFFFFFFull);
    EXPECT_EQ(local_header{}.size(), local_header::fixed_size);
    EXPECT_EQ(central_header{}.size(), central_header::fixed_size);
    EXPECT_EQ(end_record{}.size(), end_record::fixed_size);
}

TEST(DosDateTime, FieldsOfPackedWords) {
    // 2024-02-29 13:45:58
    const uint16_t date = uint16_t((44 << 9) | (2 << 5) | 29), time = uint16_t((13 << 11) | (45 << 5) | 29);
    EXPECT_EQ(zipfmt::dos_year_field(date), 44u);
    EXPECT_EQ(zipfmt::dos_month(date), 2u);
    EXPECT_EQ(zipfmt::dos_day(date), 29u);
    EXPECT_EQ(zipfmt::dos_hour(time), 13u);
    EXPECT_EQ(zipfmt::dos_minute(time), 45u);
    EXPECT_EQ(zipfmt::dos_second(time), 58u);
}

}  // namespace
