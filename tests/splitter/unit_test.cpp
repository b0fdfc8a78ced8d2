// brisel's pure pieces: the argument reordering, the -m conversion, the
// ordering of entries by compressed size and the volume plan.
#include "splitter/command_line.h"
#include "splitter/plan.h"
#include "splitter/size_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

namespace {

// Checks the functions brisel decides with, on tables of small inputs and on generated ones. words
// turns a command line into the word list that parse_args rewrites in place, with the program name
// at position 0; it splits at whitespace, so a word cannot hold a space. exchange_sort is the slow
// reference that size_order must match down to the order of ties. entries_of builds entries of a
// chosen weight, which go through pending_entries to plan_volume, or in a source_archive to
// planned_volumes.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> w = {"BRISEL"};
    std::istringstream in(line);
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

TEST(ParseArgs, ReordersNonOptionsToTheFrontAndDropsDelimiters) {
    struct row {
        std::string line;
        int count;
        std::vector<std::string> after;  // positions 1..N afterwards
    };
    // The expected orders are those of swapping each non-option with the first option before it,
    // so options can change their order. In the third row x.zip changes places with -bONE, then b:
    // with -bONE again, which leaves bTWO before bONE. One leading - or / is removed, so a lone
    // delimiter stays as an empty word.
    const row rows[] = {
        {"x.zip b:", 2, {"x.zip", "b:"}},
        {"-n c:\\realbig.zip /bbigfil .\\ -m1048576", 2, {"c:\\realbig.zip", ".\\", "bbigfil", "n", "m1048576"}},
        {"-bONE x.zip -bTWO b:", 2, {"x.zip", "b:", "bTWO", "bONE"}},
        {"x.zip -n b: -m5", 2, {"x.zip", "b:", "n", "m5"}},
        {"a b c -x", 3, {"a", "b", "c", "x"}},
        {"-a -b x.zip", 1, {"x.zip", "b", "a"}},
        {"-a -b", 0, {"a", "b"}},
        {"x.zip b: - /", 2, {"x.zip", "b:", "", ""}},
    };
    // The count passed in leaves out the program name, and the count returned covers the
    // non-options alone.
    for (const row& r : rows) {
        std::vector<std::string> w = words(r.line);
        EXPECT_EQ(brisel::parse_args(int(w.size()) - 1, w), r.count) << r.line;
        EXPECT_EQ(std::vector<std::string>(w.begin() + 1, w.end()), r.after) << r.line;
        EXPECT_EQ(w[0], "BRISEL");
    }
}

TEST(ConvertLimit, ReadsLikeStrtolOnA32BitLong) {
    // Values past either end of a signed 32-bit long stick at that end, so 4294967296 gives
    // 2147483647 and does not wrap to 0. A negative result keeps its bits as unsigned: -1 becomes
    // 0xFFFFFFFF, and -2147483649 stops at the minimum, 0x80000000.
    const std::pair<std::string, uint32_t> rows[] = {
        {"1048576", 1048576u},     {"0", 0u},           {"", 0u},
        {"abc", 0u},               {"12abc", 12u},      {"+7", 7u},
        {"-1", 0xFFFFFFFFu},       {"  42", 42u},       {"2147483647", 2147483647u},
        {"2147483648", 2147483647u}, {"99999999999999999999", 2147483647u},
        {"-2147483649", 0x80000000u}, {"4294967296", 2147483647u},
    };
    for (const auto& [text, value] : rows) EXPECT_EQ(brisel::convert_limit(text), value) << text;
}

// The exchange sort exactly as the splitter has always done it.
std::vector<uint32_t> exchange_sort(const std::vector<uint32_t>& sizes) {
    std::vector<uint32_t> slot(sizes.size());
    for (size_t i = 0; i < slot.size(); ++i) slot[i] = uint32_t(i);
    // Largest first, but not stable: a swap can carry an entry past its equals. For 5 9 5 9 the
    // slots go 0 1 2 3, then 1 0 2 3, then 1 3 2 0, so slot 2 ends before slot 0 though both have
    // size 5.
    for (size_t p = 0; p < slot.size(); ++p)
        for (size_t q = p + 1; q < slot.size(); ++q)
            if (sizes[slot[p]] < sizes[slot[q]]) std::swap(slot[p], slot[q]);
    return slot;
}

TEST(SizeOrder, KnownTieOrder) {
    // A B C D of sizes 5 9 5 9 end as B D C A.
    EXPECT_EQ(brisel::size_order({5, 9, 5, 9}), (std::vector<uint32_t>{1, 3, 2, 0}));
    EXPECT_TRUE(brisel::size_order({}).empty());
    EXPECT_EQ(brisel::size_order({7}), (std::vector<uint32_t>{0}));
}

TEST(SizeOrder, EqualsTheExchangeSortOnRandomInputs) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        size_t n = size_t(rng() % 40);
        // At most 3, 10 or 1000 different sizes, in turn, for up to 39 entries: the fewer there
        // are, the more ties, and ties are where another sort would differ.
        uint32_t distinct = uint32_t(1 + rng() % (round % 3 == 0 ? 3 : round % 3 == 1 ? 10 : 1000));
        std::vector<uint32_t> sizes(n);
        for (auto& s : sizes) s = uint32_t(rng() % distinct);
        ASSERT_EQ(brisel::size_order(sizes), exchange_sort(sizes)) << "round " << round;
    }
    for (int round = 0; round < 20; ++round) {
        std::vector<uint32_t> sizes(size_t(500 + rng() % 1500));
        // Odd rounds draw from 5 values, so ties abound; even rounds use the full 32-bit range.
        for (auto& s : sizes) s = uint32_t((round % 2) ? rng() % 5 : rng());
        ASSERT_EQ(brisel::size_order(sizes), exchange_sort(sizes)) << "large round " << round;
    }
}

TEST(SizeOrder, EqualsTheExchangeSortOnAdversarialInputs) {
    const size_t n = 2000;
    std::vector<std::vector<uint32_t>> cases;
    std::vector<uint32_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = uint32_t(i);
    cases.push_back(s);  // ascending: the exchange sort's worst case
    std::reverse(s.begin(), s.end());
    cases.push_back(s);  // descending
    cases.push_back(std::vector<uint32_t>(n, 42));  // all equal
    for (size_t i = 0; i < n; ++i) s[i] = uint32_t(i / 7);
    cases.push_back(s);  // ascending runs of ties
    for (size_t i = 0; i < n; ++i) s[i] = (i % 2) ? uint32_t(i) : 1;
    cases.push_back(s);  // ties interleaved with growing sizes
    for (size_t i = 0; i < n; ++i) s[i] = (i % 2) ? 1000000u - uint32_t(i) : 3;
    cases.push_back(s);  // ties interleaved with falling sizes
    for (size_t i = 0; i < n; ++i) s[i] = uint32_t(i % 3);
    cases.push_back(s);  // saw teeth
    for (size_t i = 0; i < n; ++i) s[i] = (i < n / 2) ? 0 : uint32_t(i);
    cases.push_back(s);  // a block of ties, then growing sizes
    // Compared as signed numbers 0xFFFFFFFF would be -1 and sort last instead of first.
    for (size_t i = 0; i < n; ++i) s[i] = (i % 50 == 0) ? 0xFFFFFFFFu : uint32_t(i % 4);
    cases.push_back(s);  // the largest unsigned value among ties
    for (size_t c = 0; c < cases.size(); ++c)
        EXPECT_EQ(brisel::size_order(cases[c]), exchange_sort(cases[c])) << "case " << c;
}

// Entries whose bmove values are these: no name, extra field or comment, so
// the central record is the fixed header alone.
std::vector<brisel::central_dir> entries_of(const std::vector<uint32_t>& bmoves) {
    std::vector<brisel::central_dir> entries(bmoves.size());
    // An entry's bmove is its local record plus its central record, so the fixed header is taken
    // off here. A value below the header's size would wrap round to a huge one.
    for (size_t i = 0; i < bmoves.size(); ++i)
        entries[i].local_size = bmoves[i] - uint32_t(zipfmt::central_header::fixed_size);
    return entries;
}

TEST(PlanVolume, FirstFitOverTheTableOrder) {
    // Both flags can be set at once: too_large compares with real_limit, placed with the space
    // left under limit. An entry merely passed over makes no step and shows up only in
    // still_pending.
    struct step {
        uint32_t slot;
        bool too_large, placed;
        bool operator==(const step&) const = default;
    };
    struct row {
        const char* what;
        std::vector<uint32_t> bmoves;  // in table order
        uint32_t real_limit;
        uint64_t limit;
        bool drop_too_large;
        std::vector<step> steps;
        std::vector<uint32_t> still_pending;
        uint16_t local_files, dropped;
    };
    // In the first row 600 leaves 400, so 500 is passed over; 300 then leaves 100, too little for
    // 200. Slots 1 and 3 wait for the next volume. An entry that is too large and not placed is
    // counted in dropped if drop_too_large is set, and otherwise stays pending.
    const row rows[] = {
        {"500 passed over, 300 fits, 200 no longer", {600, 500, 300, 200}, 1000, 1000, true,
         {{0, false, true}, {2, false, true}}, {1, 3}, 2, 0},
        {"an entry exactly the space left fits", {600, 400}, 1000, 1000, true,
         {{0, false, true}, {1, false, true}}, {}, 2, 0},
        {"too large under -m: dropped", {700, 300}, 550, 550, true, {{0, true, false}, {1, false, true}}, {}, 1, 1},
        {"too large for the disk: stays pending", {700, 300}, 550, 550, false,
         {{0, true, false}, {1, false, true}}, {0}, 1, 0},
        {"nothing fits", {700, 800}, 600, 600, false, {{0, true, false}, {1, true, false}}, {0, 1}, 0, 0},
        {"above real_limit yet inside the space", {600}, 500, 1000, false, {{0, true, true}}, {}, 1, 0},
        {"no entries", {}, 1000, 1000, true, {}, {}, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The table maps each position to itself, so the slots expected above are positions in
        // bmoves.
        std::vector<uint32_t> table(r.bmoves.size());
        for (size_t i = 0; i < table.size(); ++i) table[i] = uint32_t(i);
        const brisel::volume_plan plan = brisel::plan_volume(brisel::pending_entries(entries_of(r.bmoves), table),
                                                             r.real_limit, r.limit, r.drop_too_large);
        std::vector<step> steps;
        for (const brisel::plan_step& s : plan.steps) steps.push_back({s.slot, s.too_large, s.placed});
        EXPECT_TRUE(steps == r.steps);
        std::vector<uint32_t> still_pending;
        for (const brisel::pending_entry& e : plan.still_pending) still_pending.push_back(e.slot);
        EXPECT_EQ(still_pending, r.still_pending);
        EXPECT_EQ(plan.local_files, r.local_files);
        EXPECT_EQ(plan.dropped, r.dropped);
    }
}

// The count of volumes that the source check relies on is the count the
// writer makes: the same packing, volume after volume.
TEST(PlanVolume, PlannedVolumesUnderALimit) {
    struct row {
        std::vector<uint32_t> bmoves;
        uint32_t limit;
        int volumes;
    };
    // With limit 1000 the volumes are 600+300 and 500+200. With 600 they are 600, then 500, then
    // 300+200, as an entry equal to the limit still fits. With 550 only 500 and 300+200 remain.
    const row rows[] = {
        {{600, 500, 300, 200}, 1000, 2},
        {{600, 500, 300, 200}, 600, 3},
        {{600, 500, 300, 200}, 550, 2},  // 600 is dropped
        {{600, 500, 300, 200}, 5000, 1},
        {{700}, 600, 0},                 // dropped: no volume at all
        {{100, 100, 100}, 100, 3},
    };
    for (const row& r : rows) {
        brisel::source_archive src;
        src.entries = entries_of(r.bmoves);
        // cur_rec and the table must agree with entries: one slot for each, in order.
        src.cur_rec = uint32_t(r.bmoves.size());
        for (uint32_t i = 0; i < r.bmoves.size(); ++i) src.table.push_back(i);
        EXPECT_EQ(brisel::planned_volumes(src, r.limit), r.volumes) << "limit " << r.limit;
    }
}

}  // namespace
