// When the worker looks: the one place where the two scheduling modes differ.
// Polling reads the clock every 30 ms and acts as soon as a rule allows;
// deadline mode predicts from the clock model when a rule will hold, sleeps
// until then (waking at once on every event that changes the plan) and aims
// draws and clears at the due time and the end themselves. The presentation
// rules call these functions and are the same in both modes. Worker thread
// only, unless a function says otherwise.
#ifndef SUBOUT_ENGINE_SCHEDULE_H
#define SUBOUT_ENGINE_SCHEDULE_H

#include <cstdint>

#include "engine/member.h"

// Monotonic time in ns.
int64_t SoScheduleNow();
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
// until an event. True at once when the queue is empty.
bool SoScheduleTakeLone(SoMember *member, const SoCallbacks *cbs, uint32_t seen);
// Deadline mode, nothing queued: sleeps until the oldest waiting clear entry
// can be cleared or an event arrives.
void SoScheduleIdle(SoMember *member, uint32_t seen);

#endif
