// The reader on archives made byte by byte and then damaged one field at a
// time: each damage gives its own kind of fault, naming the entry (and the
// field) it lies in.
#include "zipfmt/reader.h"
#include "zipfmt/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/splitter/zip_fixture.h"

namespace {

using fixture::member;
using zipfmt::fault_kind;
using zipfmt::header_field;

zipfmt::read_result read_bytes(const std::string& bytes, zipfmt::read_progress& progress) {
    zipfmt::memory_source source(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return zipfmt::read_directory(source, progress);
}
zipfmt::read_result read_bytes(const std::string& bytes) {
    zipfmt::read_progress quiet;
    return read_bytes(bytes, quiet);
}

// Three stored members, "ONE", "TWO", "THREE": local records at 0, 35 and 71,
// the central directory at 110 (49 + 49 + 51 bytes), the end record at 259
// with its 14-byte comment.
const fixture::archive three = fixture::make_archive({{"ONE", "11"}, {"TWO", "222"}, {"THREE", "3333"}});
constexpr size_t second_local = 35, third_local = 71, directory_at = 110, second_central = 159,
                 end_at = 259;

struct damage {
    const char* what;
    std::function<void(std::string&)> apply;
    fault_kind kind;
    uint64_t entry = 0;
    header_field which = header_field::none;
};

const damage damages[] = {
    {"the end record gone, the central directory left", [](std::string& s) { s.resize(end_at); },
     fault_kind::no_end_record, 3},
    {"local records alone, cut inside the third", [](std::string& s) { s.resize(third_local + 20); },
     fault_kind::ends_before_directory, 2},
    {"local records alone, the third's data cut", [](std::string& s) { s.resize(third_local + 33); },
     fault_kind::ends_inside_record, 3},
    {"the end record names disk 1", [](std::string& s) { fixture::set16(s, end_at + 4, 1); },
     fault_kind::spans_disks},
    {"fewer entries on this disk than in all", [](std::string& s) { fixture::set16(s, end_at + 8, 2); },
     fault_kind::spans_disks},
    {"the directory's offset past the end record", [](std::string& s) { fixture::set32(s, end_at + 16, 200); },
     fault_kind::directory_past_end},
    {"a directory larger than the file", [](std::string& s) { fixture::set32(s, end_at + 12, 0x10000); },
     fault_kind::directory_past_end},
    {"four entries counted in 149 bytes",
     [](std::string& s) {
         fixture::set16(s, end_at + 8, 4);
         fixture::set16(s, end_at + 10, 4);
     },
     fault_kind::count_too_large},
    {"the second central header's kind bytes", [](std::string& s) { s[second_central + 2] = 3; },
     fault_kind::damaged_entry, 2},
    {"the third central record's name past the end record",
     [](std::string& s) { fixture::set16(s, second_central + 49 + 28, 200); }, fault_kind::damaged_entry, 3},
    {"a marked compressed size without a ZIP64 field",
     [](std::string& s) { fixture::set32(s, second_central + 20, 0xFFFFFFFF); }, fault_kind::missing_zip64_field,
     2},
    {"the second offset inside the first record", [](std::string& s) { fixture::set32(s, second_central + 42, 5); },
     fault_kind::no_local_header, 2},
    {"the second offset at the central directory",
     [](std::string& s) { fixture::set32(s, second_central + 42, directory_at); }, fault_kind::no_local_header, 2},
    {"the second local compressed size", [](std::string& s) { fixture::set32(s, second_local + 18, 4); },
     fault_kind::local_central_disagree, 2, header_field::compressed_size},
    {"the second local uncompressed size", [](std::string& s) { fixture::set32(s, second_local + 22, 4); },
     fault_kind::local_central_disagree, 2, header_field::uncompressed_size},
    {"the third local CRC", [](std::string& s) { s[third_local + 14] ^= 1; }, fault_kind::local_central_disagree,
     3, header_field::crc},
    {"the first local method", [](std::string& s) { fixture::set16(s, 8, 8); }, fault_kind::local_central_disagree,
     1, header_field::method},
    {"the second local name", [](std::string& s) { s[second_local + 30] = 't'; }, fault_kind::local_central_disagree,
     2, header_field::name},
    {"the third local name shorter", [](std::string& s) { fixture::set16(s, third_local + 26, 4); },
     fault_kind::local_central_disagree, 3, header_field::name},
    {"the third record's data into the directory",
     [](std::string& s) {
         fixture::set32(s, third_local + 18, 40);
         fixture::set32(s, second_central + 49 + 20, 40);
     },
     fault_kind::runs_into_directory, 3},
    {"the second record's data over the third",
     [](std::string& s) {
         fixture::set32(s, second_local + 18, 10);
         fixture::set32(s, second_central + 20, 10);
     },
     fault_kind::overlap, 2},
};

TEST(ReaderFaults, EachDamageGivesItsKindAndEntry) {
    ASSERT_EQ(three.bytes.size(), end_at + 22 + 14);
    ASSERT_FALSE(read_bytes(three.bytes).failure);
    for (const damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::string bytes = three.bytes;
        d.apply(bytes);
        const zipfmt::read_result r = read_bytes(bytes);
        ASSERT_TRUE(r.failure.has_value());
        EXPECT_EQ(int(r.failure->kind), int(d.kind));
        EXPECT_EQ(r.failure->entry, d.entry);
        EXPECT_EQ(int(r.failure->which), int(d.which));
    }
}

// The values a fault carries are the ones a message needs.
TEST(ReaderFaults, FaultsCarryOffsetsAndValues) {
    std::string bytes = three.bytes;
    fixture::set32(bytes, third_local + 22, 9);
    zipfmt::read_result r = read_bytes(bytes);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->offset, third_local);
    EXPECT_EQ(r.failure->values[0], 9u);
    EXPECT_EQ(r.failure->values[1], 4u);

    bytes = three.bytes;
    fixture::set32(bytes, second_local + 18, 10);
    fixture::set32(bytes, second_central + 20, 10);
    r = read_bytes(bytes);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->other_entry, 3u);
    EXPECT_EQ(r.failure->offset, third_local);

    bytes = three.bytes;
    fixture::set32(bytes, end_at + 16, 200);
    r = read_bytes(bytes);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->offset, end_at);
    EXPECT_EQ(r.failure->values[0], 149u);
    EXPECT_EQ(r.failure->values[1], 200u);
}

// A source that fails, or is too large, is no archive to read.
class failing_source final : public zipfmt::byte_source {
public:
    failing_source(const std::string& bytes, uint64_t size, uint64_t fails_from)
        : inner_(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())), size_(size),
          fails_from_(fails_from) {}
    uint64_t size() const override { return size_; }
    std::optional<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
        if (offset >= fails_from_) return std::nullopt;
        return inner_.read_at(offset, out);
    }

private:
    zipfmt::memory_source inner_;
    uint64_t size_, fails_from_;
};

TEST(ReaderFaults, ReadErrorsAndSourcesOf4GiB) {
    zipfmt::read_progress quiet;
    struct row {
        uint64_t size, fails_from;
        fault_kind kind;
    };
    const uint64_t whole = three.bytes.size();
    for (const row& r : {row{uint64_t(1) << 32, UINT64_MAX, fault_kind::too_large},
                         row{whole, directory_at, fault_kind::read_failed},
                         row{whole, third_local + 1, fault_kind::read_failed}}) {
        failing_source source(three.bytes, r.size, r.fails_from);
        const zipfmt::read_result got = zipfmt::read_directory(source, quiet);
        ASSERT_TRUE(got.failure);
        EXPECT_EQ(int(got.failure->kind), int(r.kind));
    }
}

// The progress sees the count before the first entry and each entry in
// turn; a false answer stops the reading there.
struct stopping_progress final : zipfmt::read_progress {
    uint64_t stop_at = 0;
    std::vector<std::string> seen;
    bool counted(uint64_t entries) override {
        seen.push_back("count " + std::to_string(entries));
        return stop_at != 0;
    }
    void loading(uint64_t k) override { seen.push_back("loading " + std::to_string(k)); }
    bool header_read(uint64_t k, uint64_t parts) override {
        seen.push_back("header " + std::to_string(k) + " " + std::to_string(parts));
        return k != stop_at;
    }
};

TEST(ReaderProgress, EveryStepIsSeenAndAFalseAnswerStops) {
    stopping_progress all;
    all.stop_at = 99;
    EXPECT_FALSE(read_bytes(three.bytes, all).failure);
    EXPECT_EQ(all.seen, (std::vector<std::string>{"count 3", "loading 1", "header 1 3", "loading 2", "header 2 3",
                                                  "loading 3", "header 3 5"}));
    for (uint64_t stop : {0, 2}) {
        stopping_progress p;
        p.stop_at = stop;
        const zipfmt::read_result r = read_bytes(three.bytes, p);
        ASSERT_TRUE(r.failure);
        EXPECT_EQ(int(r.failure->kind), int(fault_kind::stopped));
        EXPECT_EQ(r.failure->entry, stop);
    }
}

// An archive of `n` one-byte members "nnnnn", with the end record's count
// set to `count`.
std::string many(uint32_t n, uint32_t count) {
    std::vector<member> members;
    members.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%05u", i % 100000);
        members.push_back({name, "x"});
    }
    std::string bytes = fixture::make_archive(members).bytes;
    const size_t end = bytes.size() - 22 - 14;
    fixture::set16(bytes, end + 8, count);
    fixture::set16(bytes, end + 10, count);
    return bytes;
}

// A 16-bit count capped at 65535 or wrapped at 65536 by a writer without
// ZIP64: the directory's size says how many records there are.
TEST(ReaderCount, ACappedOrWrappedCountGivesWayToTheDirectorysSize) {
    struct row {
        uint32_t members, count;
    };
    for (const row& r : {row{70000, 70000 % 65536}, row{70000, 0xFFFF}, row{65537, 1}, row{65536, 0}}) {
        SCOPED_TRACE(r.members);
        stopping_progress p;
        p.stop_at = UINT64_MAX;
        const zipfmt::read_result got = read_bytes(many(r.members, r.count), p);
        ASSERT_FALSE(got.failure) << int(got.failure->kind);
        EXPECT_EQ(got.dir.entries.size(), r.members);
        EXPECT_EQ(p.seen.front(), "count " + std::to_string(r.members));
        char last[8];
        std::snprintf(last, sizeof last, "%05u", (r.members - 1) % 100000);
        EXPECT_EQ(got.dir.name(got.dir.entries.back()), last);
    }
}

// The count stands where it is not cut at 16 bits (a short count, or
// records that do not fill the size whole), and a count larger than the
// directory holds is refused.
TEST(ReaderCount, ACountNotCutAt16BitsStandsAndALargeOneIsRefused) {
    std::string bytes = three.bytes;
    fixture::set16(bytes, end_at + 8, 2);
    fixture::set16(bytes, end_at + 10, 2);
    zipfmt::read_result r = read_bytes(bytes);
    ASSERT_FALSE(r.failure);
    EXPECT_EQ(r.dir.entries.size(), 2u);
    std::string wrapped = many(70000, 70000 % 65536);
    wrapped[wrapped.size() - 36 - 51 + 2] = 9;  // the last central record damaged: no run of whole records
    r = read_bytes(wrapped);
    ASSERT_FALSE(r.failure);
    EXPECT_EQ(r.dir.entries.size(), 70000u % 65536);
    r = read_bytes(many(70000, 3));  // neither capped nor wrapped
    ASSERT_FALSE(r.failure);
    EXPECT_EQ(r.dir.entries.size(), 3u);
    fixture::set16(bytes, end_at + 8, 5);
    fixture::set16(bytes, end_at + 10, 5);
    r = read_bytes(bytes);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(int(r.failure->kind), int(fault_kind::count_too_large));
}

}  // namespace

namespace {

// A volume's end is in ZIP64 form only where a classic field cannot hold
// its value: more entries than 65535, or a size or offset at the marker.
TEST(WriterEndRecords, Zip64OnlyWhereAClassicFieldCannotHoldTheValue) {
    struct row {
        uint64_t entries;
        uint32_t cd_size, cd_offset;
        size_t bytes;
    };
    for (const row& r : {row{1, 46, 0, 22}, row{65535, 3000000, 100, 22}, row{65536, 3000000, 100, 98},
                         row{70000, 3000000, 100, 98}, row{2, 0xFFFFFFFF, 0, 98}, row{2, 92, 0xFFFFFFFF, 98}}) {
        SCOPED_TRACE(r.entries);
        uint8_t out[zipfmt::end_records_largest];
        const size_t n = zipfmt::write_end_records(out, r.entries, r.cd_size, r.cd_offset);
        ASSERT_EQ(n, r.bytes);
        const auto e = zipfmt::end_record::read(std::span(out + n - 22, 22));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->total_entries, std::min<uint64_t>(r.entries, 0xFFFF));
        EXPECT_EQ(e->disk_entries, e->total_entries);
        EXPECT_EQ(e->cd_size, r.cd_size);
        EXPECT_EQ(e->cd_offset, r.cd_offset);
        EXPECT_EQ(e->comment_len, 0);
        if (n == 22) continue;
        const auto z = zipfmt::zip64_end_record::read(std::span(out, 56));
        const auto l = zipfmt::zip64_locator::read(std::span(out + 56, 20));
        ASSERT_TRUE(z && l);
        EXPECT_EQ(z->total_entries, r.entries);
        EXPECT_EQ(z->cd_size, r.cd_size);
        EXPECT_EQ(l->end_offset, uint64_t(r.cd_offset) + r.cd_size);
    }
}

}  // namespace
