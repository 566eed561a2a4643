#include "engine/clear_list.h"

#include "engine/clock_math.h"
#include "engine/schedule.h"
#include "engine/stats.h"
#include "engine/timing.h"
#include "platform/bounded_mem.h"
#include "platform/player_log.h"
#include "queue/frame_record.h"

void SoGetNodeClearInfo(const SoSubFrame *frame, SoClearInfo *entry) {
    const uint32_t *words = frame != nullptr ? SoFrameClearWords(frame) : nullptr;
    for (int i = 0; i < 4; ++i) {
        entry->info[i] = words != nullptr ? words[i] : 0;
    }
}

void SoClearListWipe(SoMember *member) {
    member->clearIndex = 0;
    member->clearCount = 0;
    memset_s(member->clearList, sizeof member->clearList, 0, sizeof member->clearList);
}

int32_t SoInsertToClearList(SoMember *member, const SoSubFrame *frame, int64_t pts,
                            uint32_t duration) {
    if (member->clearCount >= SO_CLEAR_LIST_SIZE) {
        if (member->clearIndex >= member->clearCount) {
            SoClearListWipe(member);
        } else {
            // Nothing cleared yet: the oldest entry is dropped without a clear.
            if (member->clearIndex == 0) {
                member->clearIndex = 1;
            }
            const uint32_t waiting = SO_CLEAR_LIST_SIZE - member->clearIndex;
            if (memmove_s(member->clearList, sizeof member->clearList,
                          &member->clearList[member->clearIndex],
                          waiting * sizeof(SoClearInfo)) != 0) {
                SO_LOG(2, "SoInsertToClearList", "[%s:%d] memmove_s failed", "SoInsertToClearList",
                       __LINE__);
                return -1;
            }
            member->clearIndex = 0;
            member->clearCount = waiting;
        }
    }
    SoClearInfo *entry = &member->clearList[member->clearCount];
    entry->savedPts = pts;
    entry->savedDuration = duration;
    // Marks a clear of everything while it waits; zeroed when handed out.
    entry->reserved1 = frame == nullptr ? 1 : 0;
    SoGetNodeClearInfo(frame, entry);
    ++member->clearCount;
    return 0;
}

bool SoClearEntryDue(int64_t shown, uint32_t duration) {
    return duration < kSoClearMargin || shown >= static_cast<int64_t>(duration) - kSoClearMargin;
}

int32_t SoNodeClear(SoMember *member, const SoCallbacks *cbs, bool beforeDraw, int64_t drawDue) {
    if (cbs->getPtsCb == nullptr || cbs->onClearCb == nullptr) {
        return -1;
    }
    if (member->clearCount <= member->clearIndex) {
        return 0;
    }
    SoClearInfo *entry = &member->clearList[member->clearIndex];
    const int64_t savedPts = entry->savedPts;
    const uint32_t savedDuration = entry->savedDuration;

    int64_t clock = 0;
    SoScheduleReadClock(member, cbs, &clock);
    if (clock == -1) {
        return 0;
    }

    const int64_t offset = SoAtomicLoad(&member->offset);
    const int64_t shown = SoTimeSub(SoTimeSub(clock, savedPts), offset);
    const bool byNext = beforeDraw && clock >= SoTimeSub(drawDue, kSoDueMargin);
    // A clear of everything is entered just before a draw: due at once, not
    // by its pts, which would make it wait at or below zero.
    const bool clearAll = entry->reserved1 != 0;
    const bool byEnd = clearAll || SoClearEntryDue(shown, savedDuration);
    if (!byNext && !byEnd) {
        return 0;
    }
    // Deadline mode clears at the end itself, not up to the margin before it.
    int64_t endAt = 0;
    if (!byNext && !clearAll && savedDuration >= kSoClearMargin &&
        SoScheduleHold(member,
                       SoTimeAdd(SoTimeAdd(savedPts, offset), static_cast<int64_t>(savedDuration)),
                       &endAt)) {
        return 0;
    }
    entry->clearPts = clock;
    entry->pts = savedPts;
    entry->duration = savedDuration;
    entry->reserved1 = 0;
    SoStatBump(&member->stats.cleared);
    cbs->onClearCb(cbs->drawUserData, entry);
    ++member->clearIndex;
    return 0;
}
