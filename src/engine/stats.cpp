/*
 * Builds a complete statistics record on the stack from the member's counters, then copies out
 * only as many leading bytes as the caller set in out->size beforehand, so a shorter record is not
 * written past its end.
 */
#include "engine/stats.h"

#include <string.h>

void SoStatsFill(SoMember *member, uint32_t queued, SoStats *out) {
    const SoMemberStats *s = &member->stats;
    SoStats all;
    // The record leaves as raw bytes, so any padding is zeroed too instead of carrying stale stack
    // contents.
    memset(&all, 0, sizeof all);
    all.schedule = SoAtomicLoad(&member->scheduleMode);
    all.queued = queued;
    all.sent = SoStatLoad(&s->sent);
    all.refused = SoStatLoad(&s->refused);
    all.merged = SoStatLoad(&s->merged);
    all.drawn = SoStatLoad(&s->drawn);
    all.cleared = SoStatLoad(&s->cleared);
    all.droppedLate = SoStatLoad(&s->droppedLate);
    all.superseded = SoStatLoad(&s->superseded);
    all.droppedBeforeClock = SoStatLoad(&s->droppedBeforeClock);
    all.flushes = SoStatLoad(&s->flushes);
    all.jumpFlushes = SoStatLoad(&s->jumpFlushes);
    all.notifies = SoStatLoad(&s->notifies);
    all.unnotifiedChanges = SoStatLoad(&s->unnotifiedChanges);
    all.clockReads = SoStatLoad(&s->clockReads);
    all.wakeups = SoStatLoad(&s->wakeups);
    all.lastDrawLateUs = SoStatLoad(&s->lastDrawLateUs);
    all.maxDrawLateUs = SoStatLoad(&s->maxDrawLateUs);
    // A caller built against a newer header passes a larger record: the
    // fields beyond this version's stay as the caller left them.
    const uint32_t filled = out->size < sizeof all ? out->size : static_cast<uint32_t>(sizeof all);
    // Set before the copy, which carries it back into out->size; an incoming size of 0 copies
    // nothing.
    all.size = filled;
    memcpy(out, &all, filled);
}
