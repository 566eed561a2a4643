/*
 * Keeps shown frames in order of entry and hands them to the player's clear callback once their
 * display time is over. Entries are appended at clearCount and consumed at clearIndex, so those
 * between the two still wait and those below clearIndex are done. SoNodeClear looks at the oldest
 * waiting entry alone and hands out at most one per call, so a later entry waits behind it even
 * when due itself. Slots are reclaimed only when an insert finds the array used up, or by a wipe.
 */
#include "engine/clear_list.h"

#include "engine/clock_math.h"
#include "engine/schedule.h"
#include "engine/stats.h"
#include "engine/timing.h"
#include "platform/bounded_mem.h"
#include "platform/player_log.h"
#include "queue/frame_record.h"

namespace {

// Shorter than the clear margin: due for its clear from the start.
bool Short(uint32_t duration) {
    return duration < kSoClearMargin;
}

// The record handed to the clear callback for entry, found due at clock.
SoClearInfo HandedOut(const SoClearEntry *entry, int64_t clock) {
    SoClearInfo record{};
    for (int i = 0; i < 4; ++i) {
        record.info[i] = entry->info[i];
    }
    record.clearPts = clock;
    record.pts = entry->pts;
    record.duration = entry->duration;
    record.savedPts = entry->pts;
    record.savedDuration = entry->duration;
    return record;
}

}  // namespace

void SoGetNodeClearInfo(const SoSubFrame *frame, uint32_t info[4]) {
    const uint32_t *words = frame != nullptr ? SoFrameClearWords(frame) : nullptr;
    for (int i = 0; i < 4; ++i) {
        info[i] = words != nullptr ? words[i] : 0;
    }
}

void SoClearListWipe(SoMember *member) {
    member->clearIndex = 0;
    member->clearCount = 0;
    memset_s(member->clearList, sizeof member->clearList, 0, sizeof member->clearList);
}

int32_t SoInsertToClearList(SoMember *member, const SoSubFrame *frame, int64_t pts,
                            uint32_t duration) {
    // clearCount includes entries already handed out, so reaching the size means the array's end
    // is used, not that every entry waits.
    if (member->clearCount >= SO_CLEAR_LIST_SIZE) {
        if (member->clearIndex >= member->clearCount) {
            SoClearListWipe(member);
        } else {
            // Nothing cleared yet: the oldest entry is dropped without a clear.
            if (member->clearIndex == 0) {
                member->clearIndex = 1;
            }
            // clearIndex is at least 1 here, so the move frees at least one slot. With clearIndex
            // 3, entries 3 and up move to 0 and up, and size - 3 remain.
            const uint32_t waiting = SO_CLEAR_LIST_SIZE - member->clearIndex;
            if (memmove_s(member->clearList, sizeof member->clearList,
                          &member->clearList[member->clearIndex],
                          waiting * sizeof(SoClearEntry)) != 0) {
                SO_LOG(2, "SoInsertToClearList", "[%s:%d] memmove_s failed", "SoInsertToClearList",
                       __LINE__);
                return -1;
            }
            member->clearIndex = 0;
            member->clearCount = waiting;
        }
    }
    SoClearEntry *entry = &member->clearList[member->clearCount];
    entry->pts = pts;
    entry->duration = duration;
    // Zero clear words don't identify a clear of everything, since some frame kinds give zeros
    // too; hence the separate flag.
    entry->clearAll = frame == nullptr;
    SoGetNodeClearInfo(frame, entry->info);
    ++member->clearCount;
    return 0;
}

bool SoClearEntryDue(int64_t shown, uint32_t duration) {
    return Short(duration) || shown >= static_cast<int64_t>(duration) - kSoClearMargin;
}

const SoClearEntry *SoClearOldest(const SoMember *member) {
    return member->clearIndex < member->clearCount ? &member->clearList[member->clearIndex]
                                                   : nullptr;
}

bool SoClearDueAtOnce(const SoClearEntry *entry) {
    // A clear of everything is entered just before a draw: due at once, not
    // by its pts, which would make it wait at or below zero.
    return entry->clearAll || Short(entry->duration);
}

int64_t SoClearEnd(const SoClearEntry *entry, int64_t offset) {
    return SoTimeAdd(SoTimeAdd(entry->pts, offset), static_cast<int64_t>(entry->duration));
}

int32_t SoNodeClear(SoMember *member, const SoCallbacks *cbs, bool beforeDraw, int64_t drawDue) {
    if (cbs->getPtsCb == nullptr || cbs->onClearCb == nullptr) {
        return -1;
    }
    const SoClearEntry *entry = SoClearOldest(member);
    if (entry == nullptr) {
        return 0;
    }

    int64_t clock = 0;
    SoScheduleReadClock(member, cbs, &clock);
    // A clock of -1 counts as no reading: the entry stays queued for a later call.
    if (clock == -1) {
        return 0;
    }

    const int64_t offset = SoAtomicLoad(&member->offset);
    // With clock 1070, pts 900 and offset 100, shown is 70, so an entry of duration 100 is just
    // due.
    const int64_t shown = SoTimeSub(SoTimeSub(clock, entry->pts), offset);
    const bool byNext = beforeDraw && clock >= SoTimeSub(drawDue, kSoDueMargin);
    const bool atOnce = SoClearDueAtOnce(entry);
    if (!byNext && !atOnce && !SoClearEntryDue(shown, entry->duration)) {
        return 0;
    }
    // Deadline mode clears at the end itself, not up to the margin before it.
    int64_t endAt = 0;
    // Asked only for entries due by their duration; an imminent draw or an at-once entry is never
    // held back.
    if (!byNext && !atOnce && SoScheduleHold(member, SoClearEnd(entry, offset), &endAt)) {
        return 0;
    }
    const SoClearInfo record = HandedOut(entry, clock);
    SoStatBump(&member->stats.cleared);
    // The record lives on this stack frame, so its pointer is valid only during the callback.
    cbs->onClearCb(cbs->drawUserData, &record);
    ++member->clearIndex;
    return 0;
}
