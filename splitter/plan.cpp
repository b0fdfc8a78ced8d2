#include "splitter/plan.h"

#include <utility>

namespace brisel {

volume_plan plan_volume(const std::vector<central_dir>& entries, const std::vector<uint32_t>& pending,
                        uint32_t real_limit, uint64_t limit, bool drop_too_large) {
    volume_plan plan;
    plan.still_pending.reserve(pending.size());
    for (uint32_t slot : pending) {
        const uint64_t bmove = entries[slot].bmove();
        const bool too_large = bmove > real_limit;
        if (too_large && drop_too_large) {
            plan.steps.push_back({slot, true, false});
            ++plan.dropped;
        } else if (bmove > limit) {
            if (too_large) plan.steps.push_back({slot, true, false});
            plan.still_pending.push_back(slot);
        } else {
            plan.steps.push_back({slot, too_large, true});
            ++plan.local_files;
            limit -= bmove;
        }
    }
    return plan;
}

void packing::advance(volume_plan& plan) {
    pending = std::move(plan.still_pending);
    local_files = plan.local_files;
    total_files += plan.dropped + plan.local_files;
    placed_files += plan.local_files;
}

int planned_volumes(const source_archive& src, uint32_t real_limit) {
    packing state{src.table};
    int volumes = 0;
    while (state.more(src.cur_rec)) {
        volume_plan plan = plan_volume(src.entries, state.pending, real_limit, real_limit, true);
        state.advance(plan);
        if (plan.local_files != 0) ++volumes;
    }
    return volumes;
}

}  // namespace brisel
