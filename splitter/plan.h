// Volume planning: which entries go into a volume, as a pure function of the
// entries still pending and the volume's limits.  The volumes are written by
// following it (write_volumes.cpp) and counted beforehand by it
// (planned_volumes).
#pragma once

#include <cstdint>
#include <vector>

#include "splitter/run_state.h"

namespace brisel {

// One entry of the walk over the pending entries that the writer must act
// on; the others stay pending without a word.
struct plan_step {
    uint32_t slot;   // index into the entries
    bool too_large;  // bmove > real_limit: reported as skipped
    bool placed;     // copied into this volume
};

// An entry still waiting for a volume, with the bytes it adds to one: kept
// beside the slot, since every volume's plan reads it in table order.
struct pending_entry {
    uint32_t slot;
    uint64_t bmove;
};

// The entries of `table`, in its order, all pending.
std::vector<pending_entry> pending_entries(const std::vector<central_dir>& entries,
                                           const std::vector<uint32_t>& table);

struct volume_plan {
    std::vector<plan_step> steps;              // in table order
    std::vector<pending_entry> still_pending;  // in table order
    uint32_t local_files = 0;                  // entries placed
    uint32_t dropped = 0;                      // too large, taken off the list
};

// The packing of one volume, greedy over the falling sizes: every pending
// entry whose bmove fits in what `limit` has left is placed (first fit).  An
// entry above `real_limit` can never be placed; with `drop_too_large` (a -m
// limit) it is taken off the list, else it stays pending for the next disk.
volume_plan plan_volume(const std::vector<pending_entry>& pending, uint32_t real_limit, uint64_t limit,
                        bool drop_too_large);

// Where the packing stands between volumes.
struct packing {
    std::vector<pending_entry> pending;  // the table less the entries finished
    uint32_t local_files = 1;            // placed in the last volume; 1 so that the first is made
    uint32_t total_files = 0;            // finished: placed in a volume, or dropped
    uint32_t placed_files = 0;           // placed in a volume

    // Another volume is made while the last one took an entry and entries are left.
    bool more(uint32_t cur_rec) const { return local_files != 0 && total_files != cur_rec; }
    void advance(volume_plan& plan);
};

// With -m the volumes can be counted beforehand: the same packing, without
// the copying; a volume that would hold no entry is not made.
int planned_volumes(const source_archive& src, uint32_t real_limit);

}  // namespace brisel
