// The list of shown frames that still have to be taken off the display. Only
// the instance's worker thread uses it.
#ifndef SUBOUT_ENGINE_CLEAR_LIST_H
#define SUBOUT_ENGINE_CLEAR_LIST_H

#include <cstdint>

#include "engine/member.h"

// Copies the frame's four clear words (kind 0: desc[258..261], kind 1:
// desc[0..3], others and a NULL frame: zeros) into info.
void SoGetNodeClearInfo(const SoSubFrame *frame, uint32_t info[4]);
// Appends an entry for a shown frame, or with frame NULL one that stands for
// the whole display (all clear words 0), which is due at once whatever its
// pts; compacts or wipes a full list first. -1 when the compaction failed and
// the frame was not entered.
int32_t SoInsertToClearList(SoMember *member, const SoSubFrame *frame, int64_t pts,
                            uint32_t duration);
// Hands the oldest waiting entry to the clear callback of cbs if it is due by
// its duration, is a clear of everything, or, with beforeDraw, because the
// frame due at drawDue is about to be drawn; reads the clock of cbs. -1 when
// either callback is missing, else 0.
int32_t SoNodeClear(SoMember *member, const SoCallbacks *cbs, bool beforeDraw, int64_t drawDue);
// Whether an entry of this duration is due for its clear after `shown` ms of
// its display time (the clock less its due time): 30 ms before its end, at
// once when it is shorter than that.
bool SoClearEntryDue(int64_t shown, uint32_t duration);
// The oldest waiting entry, or nullptr when none waits.
const SoClearEntry *SoClearOldest(const SoMember *member);
// Whether entry is due at once, whatever the clock and the offset: a clear of
// everything, or an entry shorter than the clear margin.
bool SoClearDueAtOnce(const SoClearEntry *entry);
// End of entry's display time on the player clock: pts + offset + duration.
int64_t SoClearEnd(const SoClearEntry *entry, int64_t offset);
// Empties the list: counters 0 and every entry zeroed.
void SoClearListWipe(SoMember *member);

#endif
