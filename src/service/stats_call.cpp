// ZQ_SVR_SO_GetStats: the instance's statistics, read under the table lock
// only, so a flush or a callback never delays it.
#include "engine/stats.h"
#include "platform/player_log.h"
#include "queue/frame_queue.h"
#include "service/handle_table.h"

namespace {

int32_t SVR_SO_GetStats(SoMember *member, SoStats *stats) {
    static const char *const tag = "SVR_SO_GetStats";
    if (member == nullptr || stats == nullptr) {
        SO_LOG(4, tag, "SO_RETURN,%s", "");
        return -1;
    }
    if (stats->size < SO_STATS_SIZE_V1) {
        SO_LOG(4, tag, "SO_RETURN,stats size %u below the first version's %u",
               static_cast<unsigned>(stats->size), static_cast<unsigned>(SO_STATS_SIZE_V1));
        return -1;
    }
    SoStatsFill(member, SoQueueCountNow(member->queue), stats);
    return 0;
}

}  // namespace

static_assert(sizeof(SoStats) == SO_STATS_SIZE_V1, "SoStats of this version");

int32_t ZQ_SVR_SO_GetStats(uint32_t handle, SoStats *stats) {
    return SoWithHandleNoWait(handle, __func__, -1,
                              [&](SoMember *member) { return SVR_SO_GetStats(member, stats); });
}
