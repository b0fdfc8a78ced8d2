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
using zipfmt::zip64_end_record;
using zipfmt::zip64_locator;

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

TEST(Records, Zip64EndRecordAndLocatorFieldsSitAtTheirOffsets) {
    std::vector<uint8_t> image = counting(zip64_end_record::fixed_size, 0x10);
    image[0] = 'P', image[1] = 'K', image[2] = 6, image[3] = 6;
    expect_round_trip(image, zip64_end_record{.signature = zip64_end_record::signature_value,
                                              .record_size = 0x1b1a191817161514ull, .vmade = 0x1d1c,
                                              .vneed = 0x1f1e, .disk = 0x23222120u, .cd_disk = 0x27262524u,
                                              .disk_entries = 0x2f2e2d2c2b2a2928ull,
                                              .total_entries = 0x3736353433323130ull,
                                              .cd_size = 0x3f3e3d3c3b3a3938ull, .cd_offset = 0x4746454443424140ull});
    image = counting(zip64_locator::fixed_size, 0x60);
    image[0] = 'P', image[1] = 'K', image[2] = 6, image[3] = 7;
    expect_round_trip(image, zip64_locator{.signature = zip64_locator::signature_value, .end_disk = 0x67666564u,
                                           .end_offset = 0x6f6e6d6c6b6a6968ull, .total_disks = 0x73727170u});
    // A fresh ZIP64 end record counts the bytes after its size field.
    EXPECT_EQ(zip64_end_record{}.record_size, 44u);
}

// The four forms of a data descriptor, each read from bytes laid out by hand.
TEST(Records, DataDescriptorForms) {
    using zipfmt::data_descriptor;
    const std::vector<uint8_t> bytes = {'P', 'K', 7, 8, 0x11, 0x22, 0x33, 0x44, 1, 2, 3, 4, 5, 6, 7, 8,
                                        9, 10, 11, 12, 13, 14, 15, 16};
    struct row {
        size_t from;  // where the descriptor starts in `bytes`
        bool has_signature, zip64;
        std::optional<data_descriptor> expected;
    };
    const row rows[] = {
        {0, true, false, data_descriptor{true, false, 0x44332211u, 0x04030201u, 0x08070605u}},
        {0, true, true, data_descriptor{true, true, 0x44332211u, 0x0807060504030201ull, 0x100f0e0d0c0b0a09ull}},
        {4, false, false, data_descriptor{false, false, 0x44332211u, 0x04030201u, 0x08070605u}},
        {4, false, true, data_descriptor{false, true, 0x44332211u, 0x0807060504030201ull, 0x100f0e0d0c0b0a09ull}},
        {1, true, false, std::nullopt},  // no signature there
        {12, false, true, std::nullopt},  // 12 bytes left: too few for 64-bit sizes
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "from " << r.from << " signature " << r.has_signature << " zip64 "
                                        << r.zip64);
        const auto got = data_descriptor::read(std::span(bytes).subspan(r.from), r.has_signature, r.zip64);
        EXPECT_EQ(got, r.expected);
        if (got) {
            EXPECT_EQ(got->size(), size_t(r.has_signature ? 4 : 0) + (r.zip64 ? 20 : 12));
        }
    }
}

// An extra field of three blocks; the ZIP64 block holds only the fields its
// header marks, in their fixed order.
TEST(Records, Zip64ExtraFieldInAnExtraField) {
    const std::vector<uint8_t> extra = {0x55, 0x54, 1, 0, 0xAA,                    // a timestamp block
                                        0x01, 0x00, 12, 0, 1, 0, 0, 0, 1, 0, 0, 0,  // ZIP64: 2^32 + 1
                                        7, 0, 0, 0,                                 // disk 7
                                        0x75, 0x78, 0, 0};                          // an empty block
    const auto block = zipfmt::find_extra_block(extra, zipfmt::zip64_extra::tag);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->at, 5u);
    EXPECT_EQ(block->data.size(), 12u);
    const auto offset_and_disk = zipfmt::zip64_extra::read(block->data, false, false, true, true);
    ASSERT_TRUE(offset_and_disk.has_value());
    EXPECT_EQ(offset_and_disk->local_offset, 0x100000001ull);
    EXPECT_EQ(offset_and_disk->disk, 7u);
    EXPECT_FALSE(offset_and_disk->usize.has_value());
    // The same 8 bytes are the uncompressed size when only that is marked.
    EXPECT_EQ(zipfmt::zip64_extra::read(block->data, true, false, false, false)->usize, 0x100000001ull);
    // Asked for more than the block holds.
    EXPECT_FALSE(zipfmt::zip64_extra::read(block->data, true, true, false, false).has_value());
    EXPECT_TRUE(zipfmt::find_extra_block(extra, 0x7875).has_value());
    EXPECT_FALSE(zipfmt::find_extra_block(extra, 0x000a).has_value());
    // A block that claims more than the field holds ends the search.
    const std::vector<uint8_t> cut = {0x01, 0x00, 16, 0, 1, 2, 3};
    EXPECT_FALSE(zipfmt::find_extra_block(cut, zipfmt::zip64_extra::tag).has_value());
    // Written back, the block is what was read.
    std::vector<uint8_t> out(16, 0xEE);
    offset_and_disk->write(out);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()),
              std::vector<uint8_t>(extra.begin() + 5, extra.begin() + 21));
}

// The end record is the last signature whose record and comment fit in the
// file; a signature inside the comment, or one whose comment would run past
// the end, is not it.
TEST(Records, EndRecordIsFoundBehindItsComment) {
    auto end_with_comment = [](const std::string& comment) {
        std::vector<uint8_t> r(end_record::fixed_size);
        end_record{.comment_len = uint16_t(comment.size())}.write(r);
        r.insert(r.end(), comment.begin(), comment.end());
        return r;
    };
    std::vector<uint8_t> file(100, 'x');
    const std::vector<uint8_t> plain = end_with_comment("");
    const std::vector<uint8_t> fake = end_with_comment("12345");  // its comment runs past the end
    struct row {
        const char* what;
        std::vector<uint8_t> tail;
        std::optional<size_t> at;
    };
    std::vector<row> rows;
    rows.push_back({"no comment", file, std::nullopt});
    rows.back().tail.insert(rows.back().tail.end(), plain.begin(), plain.end());
    rows.back().at = 100;
    std::vector<uint8_t> commented = end_with_comment("a comment");
    rows.push_back({"a comment", file, 100});
    rows.back().tail.insert(rows.back().tail.end(), commented.begin(), commented.end());
    std::vector<uint8_t> with_fake = end_with_comment(std::string(fake.begin(), fake.begin() + 22));
    rows.push_back({"a cut signature in the comment", file, 100});
    rows.back().tail.insert(rows.back().tail.end(), with_fake.begin(), with_fake.end());
    rows.push_back({"trailing bytes after the comment", rows[1].tail, 100});
    rows.back().tail.insert(rows.back().tail.end(), {'j', 'u', 'n', 'k'});
    rows.push_back({"none", file, std::nullopt});
    rows.push_back({"shorter than a record", std::vector<uint8_t>(plain.begin(), plain.end() - 1), std::nullopt});
    for (const row& r : rows) EXPECT_EQ(zipfmt::find_end_record(r.tail), r.at) << r.what;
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
    expect_refusals<zip64_end_record>("ZIP64 end record");
    expect_refusals<zip64_locator>("ZIP64 locator");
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
