#include "zipfmt/zipfmt.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each record against a byte image written out by hand: every field at its
// offset, little-endian, with distinct values so a swapped field shows.
TEST(Records, LocalHeaderFieldsSitAtTheirOffsets) {
    const std::vector<uint8_t> image = {0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x08, 0x00, 0x08, 0x00,
                                        0x21, 0x43, 0x65, 0x87, 0x78, 0x56, 0x34, 0x12, 0x04, 0x03,
                                        0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x0a, 0x00, 0x1c, 0x00};
    ASSERT_EQ(image.size(), zipfmt::local_header_size);
    zipfmt::local_header h = zipfmt::read_local(image.data());
    EXPECT_EQ(h.signature, zipfmt::local_sig);
    EXPECT_EQ(h.vneed, 0x14);
    EXPECT_EQ(h.bflag, 0x08);
    EXPECT_EQ(h.method, 8);
    EXPECT_EQ(h.ftime, 0x4321);
    EXPECT_EQ(h.fdate, 0x8765);
    EXPECT_EQ(h.crc, 0x12345678u);
    EXPECT_EQ(h.csize, 0x01020304u);
    EXPECT_EQ(h.usize, 0x05060708u);
    EXPECT_EQ(h.fnlen, 10);
    EXPECT_EQ(h.eflen, 28);
    std::vector<uint8_t> out(image.size(), 0xEE);
    zipfmt::write_local(out.data(), h);
    EXPECT_EQ(out, image);
}

TEST(Records, CentralHeaderFieldsSitAtTheirOffsets) {
    std::vector<uint8_t> image(zipfmt::central_header_size);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i + 1);
    zipfmt::central_header h = zipfmt::read_central(image.data());
    EXPECT_EQ(h.central_sig, 0x04030201u);
    EXPECT_EQ(h.vmade, 0x0605);
    EXPECT_EQ(h.vneed, 0x0807);
    EXPECT_EQ(h.bflag, 0x0a09);
    EXPECT_EQ(h.method, 0x0c0b);
    EXPECT_EQ(h.ftime, 0x0e0d);
    EXPECT_EQ(h.fdate, 0x100f);
    EXPECT_EQ(h.crc, 0x14131211u);
    EXPECT_EQ(h.csize, 0x18171615u);
    EXPECT_EQ(h.usize, 0x1c1b1a19u);
    EXPECT_EQ(h.fnlen, 0x1e1d);
    EXPECT_EQ(h.eflen, 0x201f);
    EXPECT_EQ(h.comlen, 0x2221);
    EXPECT_EQ(h.dnum_st, 0x2423);
    EXPECT_EQ(h.iatt, 0x2625);
    EXPECT_EQ(h.xatt, 0x2a292827u);
    EXPECT_EQ(h.local_offset, 0x2e2d2c2bu);
    std::vector<uint8_t> out(image.size(), 0);
    zipfmt::write_central(out.data(), h);
    EXPECT_EQ(out, image);
}

TEST(Records, EndRecordFieldsSitAtTheirOffsets) {
    std::vector<uint8_t> image(zipfmt::end_record_size);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(0x80 + i);
    zipfmt::end_record e = zipfmt::read_end(image.data());
    EXPECT_EQ(e.signature, 0x83828180u);
    EXPECT_EQ(e.disk, 0x8584);
    EXPECT_EQ(e.cd_disk, 0x8786);
    EXPECT_EQ(e.disk_entries, 0x8988);
    EXPECT_EQ(e.total_entries, 0x8b8a);
    EXPECT_EQ(e.cd_size, 0x8f8e8d8cu);
    EXPECT_EQ(e.cd_offset, 0x93929190u);
    EXPECT_EQ(e.comment_len, 0x9594);
    std::vector<uint8_t> out(image.size(), 0);
    zipfmt::write_end(out.data(), e);
    EXPECT_EQ(out, image);
}

TEST(Records, SignaturesAreThePkBytes) {
    uint8_t b[4];
    zipfmt::put32(b, zipfmt::local_sig);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{'P', 'K', 3, 4}));
    zipfmt::put32(b, zipfmt::central_sig);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{'P', 'K', 1, 2}));
    zipfmt::put32(b, zipfmt::end_sig);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{'P', 'K', 5, 6}));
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
