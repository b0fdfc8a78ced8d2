#include "splitter/size_order.h"

#include <algorithm>
#include <list>

namespace brisel {

// The exchange sort leaves the sizes in falling order; only the order of equal
// sizes needs working out.  For a size v, the entries of size v and those
// larger (B) keep their relative order as if the sort ran on that subsequence
// alone; there v is the smallest, and each pass that places one B either drops
// a leading B, or carries the leading v entry past the run of v entries that
// follows it into the place of the first B.  So with R the run of v entries
// before the first B and run_i the v entries between the i-th and the next B,
// the final order of the v entries is R after, for each i in turn:
// R = rotate_left(R, 1) + run_i (R = run_i when R is empty).

std::vector<uint32_t> size_order(const std::vector<uint32_t>& sizes) {
    const size_t n = sizes.size();
    std::vector<uint32_t> by_size(n);
    for (size_t i = 0; i < n; ++i) by_size[i] = uint32_t(i);
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](uint32_t a, uint32_t b) { return sizes[a] > sizes[b]; });

    std::vector<uint32_t> fenwick(n + 1, 0);  // entries placed so far, by position
    auto larger_before = [&](uint32_t pos) {
        uint32_t c = 0;
        for (size_t i = pos; i > 0; i -= i & (~i + 1)) c += fenwick[i];
        return c;
    };
    auto add = [&](uint32_t pos) {
        for (size_t i = pos + 1; i <= n; i += i & (~i + 1)) ++fenwick[i];
    };

    std::vector<uint32_t> result;
    result.reserve(n);
    std::vector<uint32_t> before;
    size_t group = 0;
    while (group < n) {
        size_t end = group;
        while (end < n && sizes[by_size[end]] == sizes[by_size[group]]) ++end;
        const uint32_t larger = uint32_t(group);  // B: every entry of a larger size
        if (end - group == 1) {
            result.push_back(by_size[group]);
        } else {
            before.clear();
            for (size_t g = group; g < end; ++g) before.push_back(larger_before(by_size[g]));
            std::list<uint32_t> ring;  // circular, starting at head
            auto head = ring.end();
            uint32_t passed = 0;  // B consumed so far
            auto rotate = [&](uint64_t steps) {
                steps %= ring.size();
                while (steps--) {
                    if (++head == ring.end()) head = ring.begin();
                }
            };
            for (size_t g = group; g < end;) {
                uint32_t c = before[g - group];
                if (!ring.empty()) rotate(c - passed);
                passed = c;
                bool was_empty = ring.empty();
                for (; g < end && before[g - group] == c; ++g) ring.insert(head, by_size[g]);
                if (was_empty) head = ring.begin();
            }
            if (!ring.empty()) rotate(larger - passed);
            for (size_t k = 0; k < ring.size(); ++k) {
                result.push_back(*head);
                if (++head == ring.end()) head = ring.begin();
            }
        }
        for (size_t g = group; g < end; ++g) add(by_size[g]);
        group = end;
    }
    return result;
}

}  // namespace brisel
