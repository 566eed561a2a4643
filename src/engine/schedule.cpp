#include "engine/schedule.h"

#include <cerrno>
#include <ctime>

#include "engine/clock_math.h"
#include "engine/stats.h"
#include "engine/timing.h"
#include "platform/player_log.h"

namespace {

constexpr int64_t kNsPerSec = 1000LL * 1000 * 1000;

bool Deadline(SoMember *member) {
    return SoAtomicLoad(&member->scheduleMode) == SO_SCHEDULE_DEADLINE;
}

// now + ns without passing INT64_MAX.
int64_t After(int64_t now, int64_t ns) {
    return now > INT64_MAX - ns ? INT64_MAX : now + ns;
}

int64_t Later(int64_t a, int64_t b) {
    return a > b ? a : b;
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

// Moment from which readings reach value and the clock itself reaches aim.
int64_t RuleMoment(const SoClockEstimator *est, int64_t value, int64_t aim) {
    return Later(SoEstimatorTimeOfReading(est, value), SoEstimatorTimeOf(est, aim));
}

// Moment the oldest waiting clear entry may be cleared by its end: INT64_MAX
// when none waits, INT64_MIN when it is due at once.
int64_t ClearMoment(SoMember *member, const SoClockEstimator *est) {
    if (member->clearIndex >= member->clearCount) {
        return INT64_MAX;
    }
    const SoClearInfo &entry = member->clearList[member->clearIndex];
    if (entry.reserved1 != 0 || entry.savedDuration < kSoClearMargin) {
        return INT64_MIN;  // a clear of everything, or a short one: at once
    }
    const int64_t end = SoTimeAdd(SoTimeAdd(entry.savedPts, SoAtomicLoad(&member->offset)),
                                  static_cast<int64_t>(entry.savedDuration));
    return RuleMoment(est, SoTimeSub(end, kSoClearMargin), end);
}

struct timespec ToTimespec(int64_t ns) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / kNsPerSec);
    ts.tv_nsec = static_cast<long>(ns % kNsPerSec);
    return ts;
}

}  // namespace

int64_t (*gSoSeamDeadlineSleep)(SoMember *member, uint32_t seen, int64_t untilNs) = nullptr;

int64_t SoScheduleNow() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSec + now.tv_nsec;
}

void SoScheduleReadClock(SoMember *member, const SoCallbacks *cbs, int64_t *clock) {
    const uint32_t mode = SoAtomicLoad(&member->scheduleMode);
    // Looked at before the reading: a notify is called after the clock changed,
    // so a reading taken after seeing it already shows the change.
    const uint32_t notify = SoAtomicLoad(&member->notifyCount);
    const bool unnotified = notify == member->estimatorNotify;  // none since the last reading
    if (mode != member->estimatorMode) {
        SoEstimatorInit(&member->estimator);
        member->estimatorMode = mode;
        member->estimatorNotify = notify;
    }
    if (mode == SO_SCHEDULE_DEADLINE && notify != member->estimatorNotify) {
        member->estimatorNotify = notify;
        SoEstimatorRebase(&member->estimator);
    }
    const int64_t before = mode == SO_SCHEDULE_DEADLINE ? SoScheduleNow() : 0;
    cbs->getPtsCb(cbs->getPtsUserData, clock);
    SoStatsReading(member, *clock);
    member->noTime = *clock == -1;
    if (mode != SO_SCHEDULE_DEADLINE || *clock == -1) {
        return;
    }
    // A break counts when the model rested on readings alone: not while it
    // learns, nor while it rests on the rate a notify carried over.
    const bool predicted = member->estimator.trusted && !member->estimator.provisional;
    if (SoEstimatorAddTaken(&member->estimator, before, SoScheduleNow(), *clock) ==
            SO_READING_BREAK &&
        unnotified && predicted) {
        SoStatBump(&member->stats.unnotifiedChanges);
    }
    if (member->estimator.becameUnpredictable) {
        SO_DBG(7, "SoScheduleReadClock", "unpredictable clock, polling");
    }
}

bool SoScheduleHold(SoMember *member, int64_t playerTime, int64_t *untilNs) {
    const int64_t now = SoScheduleNow();
    const SoClockEstimator *est = Model(member, now);
    if (est == nullptr ||
        SoEstimatorPlayerAt(est, now) >= static_cast<double>(playerTime) - kSoAimSlack) {
        return false;
    }
    *untilNs = SoEstimatorTimeOf(est, playerTime);
    return *untilNs > now;
}

int64_t SoScheduleDrawMoment(SoMember *member, int64_t due) {
    const SoClockEstimator *est = Model(member, SoScheduleNow());
    return est == nullptr ? INT64_MAX : RuleMoment(est, SoTimeSub(due, kSoDueMargin), due);
}

int64_t SoScheduleNextLook(SoMember *member, int64_t drawAt, int64_t capNs) {
    const int64_t now = SoScheduleNow();
    const SoClockEstimator *est = Model(member, now);
    if (est == nullptr) {
        return After(now, kSoPollNs);
    }
    int64_t next = Earlier(drawAt, ClearMoment(member, est));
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
    const struct timespec deadline = ToTimespec(untilNs);
    pthread_mutex_lock(&member->waitMutex);
    // The wake sequence is raised before waitCond is signalled under this
    // lock, so an event either shows here or ends the wait.
    while (SoAtomicLoad(&member->wakeSeq) == seen) {
        const int rc =
            untilNs == INT64_MAX
                ? pthread_cond_wait(&member->waitCond, &member->waitMutex)
                : pthread_cond_timedwait(&member->waitCond, &member->waitMutex, &deadline);
        if (rc == ETIMEDOUT) {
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
        (member->lastPtsSet != 0 && SoTimeAdd(clock, kSoJumpBack) < member->lastPts)) {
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

void SoScheduleIdle(SoMember *member, uint32_t seen) {
    const int64_t now = SoScheduleNow();
    const int64_t until = member->clearIndex < member->clearCount
                              ? SoScheduleNextLook(member, INT64_MAX, kSoDeadlineCapNs)
                              : After(now, kSoDeadlineIdleCapNs);
    SoScheduleSleep(member, seen, until);
}
