// When the worker looks: the one place where the two scheduling modes differ.
// Polling reads the clock every 30 ms and acts as soon as a rule allows;
// deadline mode predicts from the clock model when a rule will hold, sleeps
// until then (waking at once on every event that changes the plan) and aims
// draws and clears at the due time and the end themselves. The worker's loop,
// the presentation rules and the service calls call these functions and are
// the same in both modes. Worker thread only, unless a function says otherwise.
#ifndef SUBOUT_ENGINE_SCHEDULE_H
#define SUBOUT_ENGINE_SCHEDULE_H

#include <cstdint>

#include "engine/member.h"

// Monotonic time in ns.
int64_t SoScheduleNow();

// One pass of the worker's loop: the wake sequence, taken before the worker
// looks (so an event from then on ends the pass's sleep), and the mode, read
// once for the whole pass.
struct SoSchedulePass {
    uint32_t seen;
    bool deadline;
};
SoSchedulePass SoScheduleBeginPass(SoMember *member);
// Whether the pass takes the head of the queue, given the frames counted
// since the flush; when not, it has waited already. Polling: a lone frame
// after one wait for a second (SoWaitTimeOut); none while no frame has been
// counted, except what the flush left queued (keptFrames), so a frame sent
// between the count and the take waits like any lone frame. Deadline: while
// at most one was counted, SoScheduleTakeLone decides.
bool SoScheduleTake(SoMember *member, const SoSchedulePass &pass, const SoCallbacks *cbs,
                    int32_t since);
// The pass found nothing to take: polling waits for a frame (SoWaitTimeOut),
// deadline mode sleeps like an idle worker (SoScheduleIdle).
void SoScheduleNothingTaken(SoMember *member, const SoSchedulePass &pass);
// Polling's wait for frames: one timed wait on waitCond, 100 ms while fewer
// than two frames arrived since the last flush, 10 ms after that. Ends early
// on a signal and does not start while a flush is owed.
void SoWaitTimeOut(SoMember *member);

// Any thread, no lock held: the wake-ups of the service calls. A polling
// worker keeps its waits (it reads the clock every 30 ms anyway, and waking it
// would only cut short its wait for a second frame); a deadline worker plans
// its sleep again. After SetOffset (the due times moved), after a frame was
// queued, and after NotifyClock; a notify from the worker's own callbacks
// wakes nothing (the next reading sees its count), and of a storm only the
// first signals until the worker acted on it.
void SoScheduleOffsetChanged(SoMember *member);
void SoScheduleFrameQueued(SoMember *member);
void SoScheduleClockNotified(SoMember *member);
// Reads the clock of cbs into *clock. In deadline mode the reading also feeds
// the clock model, which is started afresh after a mode change and rebased
// after a notify; the stretch of an unpredictable clock starts with a level 7
// debug line "unpredictable clock, polling".
void SoScheduleReadClock(SoMember *member, const SoCallbacks *cbs, int64_t *clock);
// The deadline aim: true when a rule already holds but the model says
// playerTime (a due time or an end) is still ahead; *untilNs is when it is
// reached. Always false in polling mode and while the clock is unpredictable.
bool SoScheduleHold(SoMember *member, int64_t playerTime, int64_t *untilNs);
// Moment from which a frame due at due may be drawn: a reading within the due
// margin and, in deadline mode, the due time itself. INT64_MAX when unknown.
int64_t SoScheduleDrawMoment(SoMember *member, int64_t due);
// Next look while something waits: the earlier of drawAt and the moment the
// oldest waiting clear entry can be cleared, a retry soon when that moment
// has passed without the reading the model expected, and polling's 30 ms
// while the clock cannot be predicted; capped at capNs from now.
int64_t SoScheduleNextLook(SoMember *member, int64_t drawAt, int64_t capNs);
// The waits of the presentation loop. Polling: one 30 ms sleep. Deadline:
// until untilNs or until the wake sequence moves on from seen (a send, a
// flush, an offset change, a notify, a mode change, a destroy).
void SoScheduleSleep(SoMember *member, uint32_t seen, int64_t untilNs);
// Test seam: called on the worker before each deadline sleep with the wake
// sequence it waits on and its planned end; returns the end to use (tests
// stretch sleeps to INT64_MAX to prove that an event ends them). nullptr in a
// running player.
extern int64_t (*gSoSeamDeadlineSleep)(SoMember *member, uint32_t seen, int64_t untilNs);
// Deadline mode, a lone frame since the flush: whether the worker takes the
// head of the queue now, or leaves it queued (open to a merge and to being
// looked ahead at) and sleeps until it must be taken, until a clear is due or
// until an event. With the queue empty it sleeps like an idle worker and
// returns false, so a frame sent meanwhile is held as a lone frame by the next
// pass instead of being taken at once.
bool SoScheduleTakeLone(SoMember *member, const SoCallbacks *cbs, uint32_t seen);
// Deadline mode, nothing queued: sleeps until the oldest waiting clear entry
// can be cleared or an event arrives.
void SoScheduleIdle(SoMember *member, uint32_t seen);

#endif
