#include "engine/schedule.h"

#include <algorithm>

#include "engine/clear_list.h"
#include "engine/clock_math.h"
#include "engine/stats.h"
#include "engine/timing.h"
#include "platform/player_log.h"

namespace {

// Any thread.
bool Deadline(SoMember *member) {
    return SoAtomicLoad(&member->scheduleMode) == SO_SCHEDULE_DEADLINE;
}

// now + ns without passing INT64_MAX.
int64_t After(int64_t now, int64_t ns) {
    return now > INT64_MAX - ns ? INT64_MAX : now + ns;
}

int64_t Earlier(int64_t a, int64_t b) {
    return a < b ? a : b;
}

// The model as the deadline mode may use it now, or nullptr.
const SoClockEstimator *Model(SoMember *member, int64_t now) {
    if (!Deadline(member) || member->estimatorMode != SO_SCHEDULE_DEADLINE || member->noTime ||
        !SoEstimatorPredictable(&member->estimator, now)) {
        return nullptr;
    }
    return &member->estimator;
}

// Moment to look for a rule to hold at aim (a due time or an end): the
// readings are brought forward to the line while the model holds, so the rule
// holds once the line reaches aim. Looked that much earlier that the clock
// call has returned by then.
int64_t RuleMoment(SoMember *member, const SoClockEstimator *est, int64_t aim) {
    const int64_t at = SoEstimatorTimeOf(est, aim);
    return at == INT64_MAX || at < INT64_MIN + member->clockCallNs ? at : at - member->clockCallNs;
}

// Moment the oldest waiting clear entry may be cleared by its end: INT64_MAX
// when none waits, INT64_MIN when it is due at once.
int64_t ClearMoment(SoMember *member, const SoClockEstimator *est) {
    const SoClearEntry *entry = SoClearOldest(member);
    if (entry == nullptr) {
        return INT64_MAX;
    }
    if (SoClearDueAtOnce(entry)) {
        return INT64_MIN;
    }
    return RuleMoment(member, est, SoClearEnd(entry, SoAtomicLoad(&member->offset)));
}

}  // namespace

int64_t (*gSoSeamDeadlineSleep)(SoMember *member, uint32_t seen, int64_t untilNs) = nullptr;

int64_t SoScheduleNow() {
    return SoMonoNow();
}

void SoScheduleReadClock(SoMember *member, const SoCallbacks *cbs, int64_t *clock) {
    const uint32_t mode = SoAtomicLoad(&member->scheduleMode);
    // Taken down before the count is read: a notify from here on signals the
    // worker again, so none is left without a wake-up.
    SoAtomicStore(&member->notifySignalled, 0);
    // Looked at before the reading: a notify is called after the clock changed,
    // so a reading taken after seeing it already shows the change.
    const uint32_t notify = SoAtomicLoad(&member->notifyCount);
    bool unnotified = notify == member->estimatorNotify;  // none since the last reading
    if (mode != member->estimatorMode) {
        SoEstimatorInit(&member->estimator);
        member->estimatorMode = mode;
        member->estimatorNotify = notify;
    }
    if (mode == SO_SCHEDULE_DEADLINE && notify != member->estimatorNotify) {
        member->estimatorNotify = notify;
        member->notifyActed = notify;  // taken in: no sleep need end for it
        const int64_t now = SoScheduleNow();
        SoEstimatorNotified(&member->estimator, now - member->notifySeenNs > kSoAloneNotifyNs);
        member->notifySeenNs = now;
    }
    const int64_t before = mode == SO_SCHEDULE_DEADLINE ? SoScheduleNow() : 0;
    cbs->getPtsCb(cbs->getPtsUserData, clock);
    SoStatsReading(member, *clock);
    // A notify from within the call is about the reading it returns.
    const uint32_t during = SoAtomicLoad(&member->notifyCount);
    if (mode == SO_SCHEDULE_DEADLINE && during != member->estimatorNotify) {
        unnotified = false;
        member->estimatorNotify = during;
        member->notifyActed = during;
        // Made with the reading itself: it tells nothing the reading does not.
        SoEstimatorNotified(&member->estimator, false);
    }
    member->noTime = *clock == -1;
    if (mode != SO_SCHEDULE_DEADLINE || *clock == -1) {
        return;
    }
    const int64_t now = SoScheduleNow();
    member->clockCallNs = now - before;
    member->lastReadNs = now;
    // A break counts when the model rested on readings alone: not while it
    // learns, nor while it rests on the rate a notify carried over.
    const bool predicted = member->estimator.trusted && !member->estimator.provisional;
    if (SoEstimatorAddTaken(&member->estimator, before, now, *clock) == SO_READING_BREAK &&
        unnotified && predicted) {
        SoStatBump(&member->stats.unnotifiedChanges);
    }
    if (member->estimator.becameUnpredictable) {
        SO_DBG(7, "SoScheduleReadClock", "unpredictable clock, polling");
    }
    // While the model holds, the rules see the clock as it is now: a stepped
    // clock's reading lags it by up to a step, a slow call's by half its length.
    member->rawReading = *clock;
    if (Model(member, now) != nullptr && !SoEstimatorProvisional(&member->estimator)) {
        int64_t line = SoEstimatorReadingAt(&member->estimator, now);
        // Ahead of the reading by no more than its step, and, until the step
        // is settled, by no more than the due margin, and not at all while
        // the rate fitted is other than 1 (a speed change being learnt, when
        // the line through older readings may lie ahead of the clock): a
        // model still being learnt never draws earlier than polling would.
        const SoClockEstimator *est = &member->estimator;
        const double step = SoEstimatorStep(est) + kSoFitSlack * (est->rate > 1 ? est->rate : 1);
        const int64_t lead =
            static_cast<int64_t>(est->stepKnown     ? step
                                 : est->rate == 1.0 ? std::min<double>(step, kSoDueMargin)
                                                    : 0);
        if (SoTimeSub(line, SoTimeAdd(*clock, lead)) > 0) {
            line = SoTimeAdd(*clock, lead);
        }
        if (SoTimeSub(line, *clock) > 0) {
            *clock = line;
        }
    }
}

bool SoScheduleHold(SoMember *member, int64_t playerTime, int64_t *untilNs) {
    const int64_t now = SoScheduleNow();
    const SoClockEstimator *est = Model(member, now);
    // Never held once the reading itself shows the time: what the model says
    // then only makes the draw later than polling's.
    if (est == nullptr || SoTimeSub(playerTime, member->rawReading) <= 0) {
        return false;
    }
    *untilNs = RuleMoment(member, est, playerTime);
    // A rate carried over a notify is not trusted to bring a draw forward:
    // until it is confirmed the reading itself must show the time (the next
    // look comes half way there, or as a retry once it is overdue).
    if (SoEstimatorProvisional(est)) {
        return true;
    }
    return static_cast<double>(SoTimeSub(playerTime, SoEstimatorReadingAt(est, now))) >
               kSoAimSlack &&
           *untilNs > now;
}

int64_t SoScheduleDrawMoment(SoMember *member, int64_t due) {
    const SoClockEstimator *est = Model(member, SoScheduleNow());
    return est == nullptr ? INT64_MAX : RuleMoment(member, est, due);
}

int64_t SoScheduleNextLook(SoMember *member, int64_t drawAt, int64_t capNs) {
    const int64_t now = SoScheduleNow();
    const SoClockEstimator *model = &member->estimator;
    if (Deadline(member) && member->estimatorMode == SO_SCHEDULE_DEADLINE && !member->noTime) {
        if (SoEstimatorSuspect(model)) {
            // A reading off the model: the next one tells an outlier from a change.
            return After(now, kSoSuspectLookNs);
        }
        if (SoEstimatorStanding(model)) {
            // Paused on purpose: the resume's notify wakes the worker.
            return After(now, capNs);
        }
    }
    const SoClockEstimator *est = Model(member, now);
    if (est == nullptr) {
        const bool learning = Deadline(member) && !member->noTime &&
                              now >= model->unpredictableUntilNs && model->rate >= kSoMinRate;
        return After(now, learning ? kSoLearnLookNs : kSoPollNs);
    }
    int64_t next = Earlier(Earlier(drawAt, ClearMoment(member, est)), SoEstimatorRateCheckAt(est));
    if (SoEstimatorProvisional(est)) {
        // The rate a notify carried over is unconfirmed: look again half way
        // to the moment, so a changed rate is learnt before the moment passes.
        if (next > now && next != INT64_MAX && next - now > 2 * kSoProvisionalLookNs) {
            next = now + (next - now) / 2;
        }
        next = Earlier(next, After(now, kSoPollNs));
    }
    if (next <= now) {
        // Expected by now but not there: a stepped clock has yet to move on.
        const double stepNs = SoEstimatorStep(est) / est->rate * 1e6 / 8;
        const int64_t retry = stepNs < static_cast<double>(kSoRetryMinNs) ? kSoRetryMinNs
                              : stepNs > static_cast<double>(kSoRetryMaxNs)
                                  ? kSoRetryMaxNs
                                  : static_cast<int64_t>(stepNs);
        return After(now, retry);
    }
    // A young model is carried no further than its readings reach.
    next = Earlier(next, SoEstimatorTrustedUntil(est, kSoLearnLookNs));
    return Earlier(next, After(now, capNs));
}

void SoScheduleSleep(SoMember *member, uint32_t seen, int64_t untilNs) {
    if (!Deadline(member)) {
        SoMemberWait(member, kSoPollNs, false);
        return;
    }
    if (gSoSeamDeadlineSleep != nullptr) {
        untilNs = gSoSeamDeadlineSleep(member, seen, untilNs);
    }
    pthread_mutex_lock(&member->waitMutex);
    // The wake sequence is raised before waitCond is signalled under this
    // lock, so an event either shows here or ends the wait. A notify ends it
    // too, but no sooner than kSoNotifyGapNs after the last reading, so a storm
    // of them costs at most one reading per gap.
    while (SoAtomicLoad(&member->wakeSeq) == seen) {
        int64_t until = untilNs;
        uint32_t notify = SoAtomicLoad(&member->notifyCount);
        if (notify == member->notifyActed) {
            // None pending: the next notify must signal, whatever raised the
            // flag (one taken in by a reading, even from within its call).
            // One made before the flag came down shows in the count read after.
            SoAtomicStore(&member->notifySignalled, 0);
            notify = SoAtomicLoad(&member->notifyCount);
        }
        if (notify != member->notifyActed) {
            const int64_t readAt =
                After(member->notifyWakeNs > member->lastReadNs ? member->notifyWakeNs
                                                                : member->lastReadNs,
                      kSoNotifyGapNs);
            if (SoScheduleNow() >= readAt) {
                // Taken down before the reading, so a notify from here on
                // signals again (its count shows at the next sleep anyway).
                SoAtomicStore(&member->notifySignalled, 0);
                member->notifyActed = notify;
                member->notifyWakeNs = SoScheduleNow();
                break;
            }
            until = Earlier(until, readAt);
        }
        if (!SoMemberTimedWait(member, until) && until == untilNs) {
            break;
        }
    }
    pthread_mutex_unlock(&member->waitMutex);
    SoStatBump(&member->stats.wakeups);
}

bool SoScheduleTakeLone(SoMember *member, const SoCallbacks *cbs, uint32_t seen) {
    SoSubFrame head;
    if (SoQueueGetNodeInfoNotDel(member->queue, &head) != 0) {
        SoScheduleIdle(member, seen);
        return false;
    }
    if (cbs->getPtsCb == nullptr) {
        return true;
    }
    int64_t clock = 0;
    SoScheduleReadClock(member, cbs, &clock);
    // Without a time, or after a jump back, the presentation loop takes over
    // (it applies the jump rule to the frame).
    if (clock == -1 ||
        (member->lastPtsSet != 0 && SoTimeSub(member->lastPts, clock) > kSoJumpBack)) {
        return true;
    }
    // A frame waits, queued: its readings count for the jump rule as if taken.
    member->lastPts = clock;
    member->lastPtsSet = 1;
    const int64_t due = SoTimeAdd(head.pts, SoAtomicLoad(&member->offset));
    const int64_t now = SoScheduleNow();
    int64_t takeAt = 0;
    if (Model(member, now) != nullptr) {
        const int64_t drawAt = SoScheduleDrawMoment(member, due);
        takeAt = drawAt < INT64_MIN + kSoLoneLeadNs ? INT64_MIN : drawAt - kSoLoneLeadNs;
    } else if (SoTimeSub(due, clock) > kSoDueMargin + kSoPollNs / 1000000) {
        takeAt = After(now, kSoPollNs);  // more than a poll ahead: look again then
    } else {
        return true;
    }
    if (takeAt <= now) {
        return true;
    }
    SoScheduleSleep(member, seen,
                    Earlier(takeAt, SoScheduleNextLook(member, INT64_MAX, kSoDeadlineCapNs)));
    return false;
}

SoSchedulePass SoScheduleBeginPass(SoMember *member) {
    SoSchedulePass pass;
    pass.seen = SoAtomicLoad(&member->wakeSeq);
    pass.deadline = Deadline(member);
    return pass;
}

bool SoScheduleTake(SoMember *member, const SoSchedulePass &pass, const SoCallbacks *cbs,
                    int32_t since) {
    if (pass.deadline) {
        return since > 1 || SoScheduleTakeLone(member, cbs, pass.seen);
    }
    if (since == 0 && member->keptFrames == 0) {
        SoWaitTimeOut(member);
        return false;
    }
    if (since == 1) {
        SoWaitTimeOut(member);
    }
    return true;
}

void SoScheduleNothingTaken(SoMember *member, const SoSchedulePass &pass) {
    if (pass.deadline) {
        SoScheduleIdle(member, pass.seen);
    } else {
        SoWaitTimeOut(member);
    }
}

void SoWaitTimeOut(SoMember *member) {
    const long timeoutUs = SoAtomicLoad(&member->frameCount) < 2 ? kSoIdleWaitUs : kSoBusyWaitUs;
    SoMemberWait(member, timeoutUs * 1000LL, true);
}

void SoScheduleOffsetChanged(SoMember *member) {
    if (Deadline(member)) {
        SoMemberWake(member);
    }
}

void SoScheduleFrameQueued(SoMember *member) {
    if (Deadline(member)) {
        SoMemberWake(member);
    }
}

void SoScheduleClockNotified(SoMember *member) {
    if (Deadline(member) && !SoOnWorkerOf(member) &&
        __atomic_exchange_n(&member->notifySignalled, 1, __ATOMIC_SEQ_CST) == 0) {
        SoMemberSignal(member);
    }
}

void SoScheduleIdle(SoMember *member, uint32_t seen) {
    const int64_t now = SoScheduleNow();
    const int64_t until = SoClearOldest(member) != nullptr
                              ? SoScheduleNextLook(member, INT64_MAX, kSoDeadlineCapNs)
                              : After(now, kSoDeadlineIdleCapNs);
    SoScheduleSleep(member, seen, until);
}
