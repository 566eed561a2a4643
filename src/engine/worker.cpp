// The worker thread of one instance. One pass of its loop:
//   1. Flush when one is owed (SoFlushOwed): a player request, a backwards
//      jump seen while a frame waited, or a destroy; confirm player requests.
//      A wake-up flag left up by a request already served is only taken down.
//   2. Hand the oldest shown frame whose time is over to the clear callback.
//   3. Take the next frame, or wait for one. A lone frame since the flush is
//      given the chance to be joined by a second (merged or looked ahead at):
//      polling waits once for it, deadline mode leaves it queued until shortly
//      before it is due. Without a clock a taken frame is discarded.
//   4. Present it: wait for the clock to reach its due time, draw it, enter it
//      into the clear list (presentation.cpp).
//   5. Leave when a destroy asked for it (at once after its flush, in 1).
// How and how long it waits in 3 and 4 is the scheduling mode's (schedule.h),
// the rules are the same in both.
// The worker alone touches the clear list and lastPts. It shares the queue
// (own lock) with the senders, the callbacks (cbMutex) with the Reg* calls,
// and flags and counters (atomics) with the service calls. The timing numbers
// and their reasons are in timing.h.
#include "engine/worker.h"

#include "engine/clear_list.h"
#include "engine/clock_math.h"
#include "engine/presentation.h"
#include "engine/schedule.h"
#include "engine/stats.h"
#include "engine/timing.h"
#include "platform/bounded_mem.h"
#include "platform/player_log.h"

namespace {

void ReleaseFrame(SoMember *member, SoSubFrame *frame) {
    int32_t ret = SoQueueFree(member->queue, frame);
    if (ret != 0) {
        SO_LOG_STEP_FAILED("SoThreadMainFunction", "SoQueueFree", ret);
    }
}

}  // namespace

void (*gSoSeamFramesCounted)(SoMember *member, int32_t since) = nullptr;
void (*gSoSeamPassBegins)(SoMember *member) = nullptr;

void SoResetQueue(SoMember *member) {
    // Cleared first, so a flush requested while this one runs gets a pass of
    // its own instead of being swallowed.
    SoAtomicStore(&member->resetFlag, 0);
    const uint32_t requested = SoAtomicLoad(&member->flushRequested);
    // A flush by time stamp only drops frames after the clock; when the player
    // asked for a flush meanwhile, flush everything and confirm it.
    const bool playerWaiting = requested != SoAtomicLoad(&member->flushDone);
    const bool byPtsAsked = SoAtomicLoad(&member->resetByPtsFlag) == 1;
    if (!playerWaiting && !byPtsAsked && SoAtomicLoad(&member->exitFlag) == 0) {
        // Only the wake-up flag of a request already served and confirmed
        // (raised after this worker cleared it): nothing is owed, and frames
        // sent after the confirmation stay.
        return;
    }
    const bool byPts = byPtsAsked && !playerWaiting;

    if (byPts) {
        // Queued time stamps are compared in frame time: the clock less the offset.
        const int64_t framePts = SoTimeSub(member->lastPts, SoAtomicLoad(&member->offset));
        int32_t ret = SoQueueResetByPts(member->queue, framePts);
        if (ret != 0) {
            SO_LOG_STEP_FAILED("SoResetQueue", "SoQueueResetByPts", ret);
        }
    } else {
        int32_t ret = SoQueueReset(member->queue);
        if (ret != 0) {
            SO_LOG_STEP_FAILED("SoResetQueue", "SoQueueReset", ret);
        }
        member->lastPts = 0;
        member->lastPtsSet = 0;  // no reading yet: the next one is no jump
    }
    SoClearListWipe(member);
    SoAtomicStore(&member->frameCount, 0);
    // What is queued now came before the count restarted (kept by a flush by
    // time stamp, or sent while this flush ran): taken without the lone wait.
    member->keptFrames = SoQueueNum(member->queue);
    SoStatsFlush(member, playerWaiting, byPts);
    if (!byPts) {
        SoAtomicStore(&member->flushDone, requested);
        if (SoMonoSemPost(&member->resetSem) != 0) {
            SO_LOG(2, "SoResetQueue", "sem_post error!");
        }
    }
    SoAtomicStore(&member->resetByPtsFlag, 0);

    const SoCallbacks cbs = SoMemberCallbacks(member);
    if (cbs.onClearCb != nullptr) {
        cbs.onClearCb(cbs.drawUserData, nullptr);
    }
}

void *SoThreadMainFunction(void *arg) {
    SoMember *member = static_cast<SoMember *>(arg);
    if (member == nullptr || member->queue == nullptr || SoAtomicLoad(&member->exitFlag) == 1) {
        return nullptr;
    }
    SoMarkWorkerOf(member);
    SoSubFrame frame;
    for (;;) {
        if (gSoSeamPassBegins != nullptr) {
            gSoSeamPassBegins(member);
        }
        const SoSchedulePass pass = SoScheduleBeginPass(member);
        if (SoFlushPending(member)) {
            SoResetQueue(member);
            // A destroy that came after the last pass looked for it (and
            // before this one took the wake sequence) leaves now, not after
            // a sleep that no wake-up would end.
            if (SoAtomicLoad(&member->exitFlag) == 1) {
                return nullptr;
            }
        }
        SoCallbacks cbs = SoMemberCallbacks(member);
        SoNodeClear(member, &cbs, false, 0);
        memset_s(&frame, sizeof frame, 0, sizeof frame);
        const int32_t since = SoAtomicLoad(&member->frameCount);
        if (gSoSeamFramesCounted != nullptr) {
            gSoSeamFramesCounted(member, since);
        }
        const bool take = SoScheduleTake(member, pass, &cbs, since);
        const bool taken = take && SoQueueGet(member->queue, &frame) == 0;
        if (take && member->keptFrames > 0) {
            member->keptFrames = taken ? member->keptFrames - 1 : 0;
        }
        if (taken && cbs.getPtsCb == nullptr) {
            // The wait above may have outlasted a registration: a frame sent
            // after the clock was registered is never discarded for want of one.
            cbs = SoMemberCallbacks(member);
        }
        if (!take) {
            // SoScheduleTake has waited already.
        } else if (!taken) {
            SoScheduleNothingTaken(member, pass);
        } else if (cbs.getPtsCb == nullptr) {
            // Without a clock nothing can be timed: the frame is discarded.
            SoStatBump(&member->stats.droppedBeforeClock);
            ReleaseFrame(member, &frame);
            SoMemberWait(member, kSoDiscardPauseNs, false);
        } else {
            SoSyncOutput(member, &frame);
            ReleaseFrame(member, &frame);
        }
        if (SoAtomicLoad(&member->exitFlag) == 1) {
            return nullptr;
        }
    }
}
