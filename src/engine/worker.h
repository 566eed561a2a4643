// The instance's worker thread: flushes on request, clears due frames, takes
// frames from the queue one by one and presents them, waiting as the
// scheduling mode says (schedule.h).
#ifndef SUBOUT_ENGINE_WORKER_H
#define SUBOUT_ENGINE_WORKER_H

#include "engine/member.h"

// Thread entry; arg is the instance's SoMember. Returns NULL when exitFlag is
// seen at the end of a pass or right after the destroy's flush (or at once
// when it is already set).
void *SoThreadMainFunction(void *arg);
// Carries out a pending flush: the whole queue, or by time stamp after a
// backwards clock jump; empties the clear list and announces a clear-all.
void SoResetQueue(SoMember *member);
// Test seam: called on the worker in each pass right after it read the
// count of frames since the flush (since), before it takes from the queue.
// nullptr in a running player.
extern void (*gSoSeamFramesCounted)(SoMember *member, int32_t since);
// Test seam: called on the worker at the top of each pass, before it takes
// the wake sequence. nullptr in a running player.
extern void (*gSoSeamPassBegins)(SoMember *member);

#endif
