// The order of the entry table: the exchange sort by compressed size,
// largest first, computed without its n * n / 2 comparisons.
#pragma once

#include <cstdint>
#include <vector>

namespace brisel {

// The order in which the exchange sort (for each position p, for each later q:
// exchange when size[p] < size[q]) leaves entries of these compressed sizes:
// result[i] is the index of the entry that ends at position i.  Computed in
// O(n log n) plus at most O(n * sqrt(n)) steps for many tied sizes.
std::vector<uint32_t> size_order(const std::vector<uint32_t>& sizes);

}  // namespace brisel
