// brisel's pure pieces: the argument reordering, the -m conversion and the
// ordering of entries by compressed size.
#include "splitter/command_line.h"
#include "splitter/size_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

namespace {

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
    for (const row& r : rows) {
        std::vector<std::string> w = words(r.line);
        EXPECT_EQ(brisel::parse_args(int(w.size()) - 1, w), r.count) << r.line;
        EXPECT_EQ(std::vector<std::string>(w.begin() + 1, w.end()), r.after) << r.line;
        EXPECT_EQ(w[0], "BRISEL");
    }
}

TEST(ConvertLimit, ReadsLikeStrtolOnA32BitLong) {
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
        uint32_t distinct = uint32_t(1 + rng() % (round % 3 == 0 ? 3 : round % 3 == 1 ? 10 : 1000));
        std::vector<uint32_t> sizes(n);
        for (auto& s : sizes) s = uint32_t(rng() % distinct);
        ASSERT_EQ(brisel::size_order(sizes), exchange_sort(sizes)) << "round " << round;
    }
    for (int round = 0; round < 20; ++round) {
        std::vector<uint32_t> sizes(size_t(500 + rng() % 1500));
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
    for (size_t i = 0; i < n; ++i) s[i] = (i % 50 == 0) ? 0xFFFFFFFFu : uint32_t(i % 4);
    cases.push_back(s);  // the largest unsigned value among ties
    for (size_t c = 0; c < cases.size(); ++c)
        EXPECT_EQ(brisel::size_order(cases[c]), exchange_sort(cases[c])) << "case " << c;
}

}  // namespace
