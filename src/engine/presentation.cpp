#include "engine/presentation.h"

#include "engine/clear_list.h"
#include "engine/clock_math.h"
#include "engine/schedule.h"
#include "engine/stats.h"
#include "engine/timing.h"
#include "platform/bounded_mem.h"
#include "platform/player_log.h"
#include "queue/frame_record.h"

namespace {

bool HasOwnDuration(uint32_t duration) {
    return duration != 0 && duration != 0xFFFFFFFFu;
}

// One clear-list step with a fresh copy of the callbacks; with beforeDraw,
// the frame due at drawDue is about to be drawn.
int32_t ClearStep(SoMember *member, bool beforeDraw, int64_t drawDue) {
    const SoCallbacks cbs = SoMemberCallbacks(member);
    return SoNodeClear(member, &cbs, beforeDraw, drawDue);
}

// Empties the clear list and enters one entry that stands for the whole display.
int32_t EnterClearAll(SoMember *member) {
    SoClearListWipe(member);
    return SoInsertToClearList(member, nullptr, 0, kSoClearAllDuration);
}

// Display duration of a frame without one, from the gap to the next frame's
// due time minus the look-ahead margin, capped.
uint32_t DerivedDuration(int64_t due, int64_t nextDue) {
    const int64_t d = SoTimeSub(SoTimeSub(nextDue, due), kSoLookAhead);
    if (d < 0) {
        // The next frame follows within the margin: show until it is due,
        // i.e. for the gap itself plus the margin the clear list subtracts.
        const int64_t gap = SoTimeAdd(d, kSoLookAhead);
        return static_cast<uint32_t>((gap > 0 ? gap : 0) + kSoLookAhead);
    }
    return d < kSoMaxDerived ? static_cast<uint32_t>(d) : kSoMaxDerived;
}

}  // namespace

SoSyncResult SoPreSyncOutput(SoMember *member, const SoSubFrame *frame, int64_t *clock,
                             int64_t *offset) {
    for (;;) {
        // Taken before looking, so an event from here on ends the next sleep.
        const uint32_t seen = SoAtomicLoad(&member->wakeSeq);
        // Not the wake-up flag: it may still be up from a flush already served.
        if (SoFlushOwed(member)) {
            return SO_SYNC_ABANDON;
        }
        // Copied on every round: a clock registered while the frame waits
        // takes over at once, always together with its own user data.
        const SoCallbacks cbs = SoMemberCallbacks(member);
        int32_t ret = SoNodeClear(member, &cbs, false, 0);
        if (ret != 0) {
            SO_LOG_STEP_FAILED("SoPreSyncOutput", "SoNodeClear", ret);
        }
        // A clock, once registered, is never taken away again.
        SoScheduleReadClock(member, &cbs, clock);

        *offset = SoAtomicLoad(&member->offset);
        const int64_t due = SoTimeAdd(frame->pts, *offset);

        if (*clock == -1) {
            SoScheduleSleep(member, seen, SoScheduleNow() + kSoPollNs);
            continue;
        }
        if (member->lastPtsSet != 0 && SoTimeSub(member->lastPts, *clock) > kSoJumpBack) {
            SO_LOG(2, "SoPreSyncOutput", "pts change member->lastPts:%lld curPts:%lld",
                   static_cast<long long>(member->lastPts), static_cast<long long>(*clock));
            SoAtomicStore(&member->resetByPtsFlag, 1);
            SoAtomicStore(&member->resetFlag, 1);
            member->lastPts = *clock;
            return SO_SYNC_ABANDON;
        }
        member->lastPts = *clock;
        member->lastPtsSet = 1;
        // Due by the margin; deadline mode still waits for the due time itself.
        int64_t drawAt = 0;
        if (SoTimeSub(due, *clock) <= kSoDueMargin) {
            if (!SoScheduleHold(member, due, &drawAt)) {
                return SO_SYNC_DUE;
            }
        } else {
            drawAt = SoScheduleDrawMoment(member, due);
        }
        SoScheduleSleep(member, seen, SoScheduleNextLook(member, drawAt, kSoDeadlineCapNs));
    }
}

SoBitmapResult SoOutputBitmap(SoMember *member, const SoSubFrame *frame) {
    if (frame->desc[0] == 1) {
        int32_t ret = EnterClearAll(member);
        if (ret != 0) {
            SO_LOG_STEP_FAILED("SoOutputBitmap", "SoInsertToClearList", ret);
        }
        return SO_BITMAP_GO_ON;
    }
    const uint32_t *words = SoFrameClearWords(frame);
    if (frame->desc[0] == 0 && words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0) {
        EnterClearAll(member);
        int32_t ret = ClearStep(member, false, 0);
        if (ret != 0) {
            SO_LOG_STEP_FAILED("SoOutputBitmap", "SoNodeClear", ret);
        }
        return SO_BITMAP_DONE;
    }
    return SO_BITMAP_GO_ON;
}

void SoSyncOutput(SoMember *member, const SoSubFrame *frame) {
    int64_t clock = 0;
    // Read once: the frame was found due with it, and every later step of
    // this frame (look-ahead, duration, lateness) uses the same value.
    int64_t offset = 0;
    uint32_t displayDuration = 0;
    bool record = false;
    SoSubFrame lookAhead;
    memset_s(&lookAhead, sizeof lookAhead, 0, sizeof lookAhead);

    if (SoPreSyncOutput(member, frame, &clock, &offset) == SO_SYNC_ABANDON) {
        SO_DBG(2, "SoSyncOutput", "");
        return;
    }
    const int64_t due = SoTimeAdd(frame->pts, offset);

    if (HasOwnDuration(frame->duration)) {
        if (SoTimeAdd(due, frame->duration) < clock) {
            SoStatBump(&member->stats.droppedLate);
            return;  // its time is over
        }
        displayDuration = frame->duration;
        record = true;
    } else if (SoQueueGetNodeInfoNotDel(member->queue, &lookAhead) != 0) {
        displayDuration = kSoNoNextDuration;
        record = true;
    } else {
        const int64_t nextDue = SoTimeAdd(lookAhead.pts, offset);
        if (SoTimeAdd(clock, kSoLookAhead) >= nextDue) {
            SoStatBump(&member->stats.superseded);
            return;  // superseded by the next frame
        }
        displayDuration = DerivedDuration(due, nextDue);
        // A bitmap followed within the cap stays until the next one replaces it.
        record = displayDuration >= kSoMaxDerived || frame->kind != SO_FRAME_KIND_BITMAP;
        // A gap this short gives an entry already due for its clear at this
        // reading: drawn, it would be cleared in the same pass. Superseded too.
        if (record && displayDuration < kSoMaxDerived &&
            SoClearEntryDue(SoTimeSub(clock, due), displayDuration)) {
            SoStatBump(&member->stats.superseded);
            return;
        }
    }

    int32_t ret = 0;
    if (frame->kind != SO_FRAME_KIND_BITMAP) {
        ret = ClearStep(member, true, due);
    } else {
        if (SoOutputBitmap(member, frame) == SO_BITMAP_DONE) {
            SO_DBG(2, "SoSyncOutput", "");
            return;
        }
        ret = ClearStep(member, false, 0);
    }
    if (ret != 0) {
        SO_LOG_STEP_FAILED("SoSyncOutput", "SoNodeClear", ret);
    }

    const SoCallbacks cbs = SoMemberCallbacks(member);
    if (cbs.onDrawCb != nullptr) {
        if (SoTimeAdd(due, displayDuration) < clock) {
            SO_LOG(2, "SoSyncOutput", "ptstoo late; CurPts:%lld CurNodePts:%lld NodeDuration:%u",
                   static_cast<long long>(clock), static_cast<long long>(due), displayDuration);
            SoStatBump(&member->stats.droppedLate);
        } else {
            SoStatsDrawn(member, due);
            cbs.onDrawCb(cbs.drawUserData, frame, 0);
        }
    }
    if (record) {
        // Entered even when not drawn, so the player still gets its clear;
        // with the pts as sent, whatever the offset is by now.
        SoInsertToClearList(member, frame, frame->pts, displayDuration);
    }
}
