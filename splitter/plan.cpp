#include "splitter/plan.h"

#include <utility>

namespace brisel {

std::vector<pending_entry> pending_entries(const std::vector<central_dir>& entries,
                                           const std::vector<uint32_t>& table) {
    std::vector<pending_entry> pending;
    pending.reserve(table.size());
    for (uint32_t slot : table) pending.push_back({slot, bmove(entries[slot])});
    return pending;
}

// With both limits 100 and sizes 70, 40, 30, the 70 leaves 30, the 40 stays pending and the 30
// still fits.
volume_plan plan_volume(const std::vector<pending_entry>& pending, uint32_t real_limit, uint64_t limit,
                        bool drop_too_large) {
    volume_plan plan;
    plan.still_pending.reserve(pending.size());
    for (const pending_entry& entry : pending) {
        const auto [slot, bmove] = entry;
        const bool too_large = bmove > real_limit;
        if (too_large && drop_too_large) {
            plan.steps.push_back({slot, true, false});
            ++plan.dropped;
        } else if (bmove > limit) {
            if (too_large) plan.steps.push_back({slot, true, false});
            plan.still_pending.push_back(entry);
        } else {
            plan.steps.push_back({slot, too_large, true});
            ++plan.local_files;
            // Cannot wrap, since bmove <= limit in this branch.
            limit -= bmove;
        }
    }
    return plan;
}

// Empties the plan's still_pending, but its steps and counts stay readable afterwards.
void packing::advance(volume_plan& plan) {
    pending = std::move(plan.still_pending);
    local_files = plan.local_files;
    total_files += plan.dropped + plan.local_files;
    placed_files += plan.local_files;
}

int planned_volumes(const source_archive& src, uint32_t real_limit) {
    packing state{pending_entries(src.entries, src.table)};
    int volumes = 0;
    while (state.more(src.cur_rec)) {
        volume_plan plan = plan_volume(state.pending, real_limit, real_limit, true);
        state.advance(plan);
        // If every entry was dropped, local_files is 0: nothing is counted and more() ends the
        // loop.
        if (plan.local_files != 0) ++volumes;
    }
    return volumes;
}

}  // namespace brisel
