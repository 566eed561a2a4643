// Presentation of one taken frame: wait for its due time on the player clock,
// drop it when late or superseded, choose its display duration, clear what it
// replaces, draw it and enter it into the clear list. The rules are the same
// in both scheduling modes; when the clock is read and how long the worker
// sleeps between readings is the schedule's (schedule.h).
#ifndef SUBOUT_ENGINE_PRESENTATION_H
#define SUBOUT_ENGINE_PRESENTATION_H

#include <cstdint>

#include "engine/member.h"

enum SoSyncResult { SO_SYNC_DUE, SO_SYNC_ABANDON };
enum SoBitmapResult { SO_BITMAP_GO_ON, SO_BITMAP_DONE };

// Presents frame (taken with SoQueueGet; the caller releases it afterwards).
// A clock callback must be registered.
void SoSyncOutput(SoMember *member, const SoSubFrame *frame);
// Reads the clock until frame is due (its due time at most 20 ahead; in
// deadline mode, while the clock model holds, the due time itself), running a clear
// step before each reading and sleeping between them as the schedule says:
// 30 ms when polling, until the next moment a rule can hold in deadline mode.
// *clock receives each reading and *offset the offset the last due time was
// worked out with. Abandons on a flush or exit request and on a backwards
// jump of more than 5000, which it turns into a flush by time stamp.
SoSyncResult SoPreSyncOutput(SoMember *member, const SoSubFrame *frame, int64_t *clock,
                             int64_t *offset);
// Clear handling of a bitmap before it is drawn: desc[0] == 1 empties the
// display first; an empty bitmap empties it and is not drawn (DONE).
SoBitmapResult SoOutputBitmap(SoMember *member, const SoSubFrame *frame);

#endif
