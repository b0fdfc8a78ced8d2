#include "splitter/size_order.h"

#include <algorithm>
#include <cstddef>

namespace brisel {

namespace {

// The entries by falling size, equal sizes in table order: one packed key
// per entry, the complemented size above the index.
std::vector<uint32_t> by_falling_size(const std::vector<uint32_t>& sizes) {
    std::vector<uint64_t> keys(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) keys[i] = uint64_t(~sizes[i]) << 32 | i;
    std::sort(keys.begin(), keys.end());
    std::vector<uint32_t> order(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) order[i] = uint32_t(keys[i]);
    return order;
}

// R of the comment below as a queue in one array: a left rotation moves its
// first entries to its back, a run joins at its back.
struct rotating_queue {
    std::vector<uint32_t> items;
    size_t front = 0;

    size_t size() const { return items.size() - front; }
    void clear() {
        items.clear();
        front = 0;
    }
    void push(uint32_t slot) { items.push_back(slot); }
    void rotate_left(uint64_t steps) {
        if (size() == 0) return;
        const size_t n = size_t(steps % size()), end = items.size();
        items.resize(end + n);
        std::copy(items.begin() + std::ptrdiff_t(front), items.begin() + std::ptrdiff_t(front + n),
                  items.begin() + std::ptrdiff_t(end));
        front += n;
        if (front > items.size() / 2) {  // the moved-from entries are dropped now and then
            items.erase(items.begin(), items.begin() + std::ptrdiff_t(front));
            front = 0;
        }
    }
};

}  // namespace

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
    const std::vector<uint32_t> by_size = by_falling_size(sizes);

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
    rotating_queue ring;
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
            ring.clear();
            uint32_t passed = 0;  // B consumed so far
            for (size_t g = group; g < end;) {
                const uint32_t c = before[g - group];
                ring.rotate_left(c - passed);
                passed = c;
                for (; g < end && before[g - group] == c; ++g) ring.push(by_size[g]);
            }
            ring.rotate_left(larger - passed);
            result.insert(result.end(), ring.items.begin() + std::ptrdiff_t(ring.front), ring.items.end());
        }
        for (size_t g = group; g < end; ++g) add(by_size[g]);
        group = end;
    }
    return result;
}

}  // namespace brisel
