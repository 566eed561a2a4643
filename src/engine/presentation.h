// Presentation of one taken frame: wait for its due time on the player clock,
// drop it when late or superseded, choose its display duration, clear what it
// replaces, draw it and enter it into the clear list.
#ifndef SUBOUT_ENGINE_PRESENTATION_H
#define SUBOUT_ENGINE_PRESENTATION_H

#include <cstdint>

#include "engine/member.h"

enum SoSyncResult { SO_SYNC_DUE, SO_SYNC_ABANDON };
enum SoBitmapResult { SO_BITMAP_GO_ON, SO_BITMAP_DONE };

// Presents frame (taken with SoQueueGet; the caller releases it afterwards).
// A clock callback must be registered.
void SoSyncOutput(SoMember *member, const SoSubFrame *frame);
// Polls the clock in 30 ms sleeps until frame is due (its due time at most 20
// ahead); *clock receives each reading and *offset the offset the last due
// time was worked out with. Abandons on a flush or exit request and on a
// backwards jump of more than 5000, which it turns into a flush by time stamp.
SoSyncResult SoPreSyncOutput(SoMember *member, const SoSubFrame *frame, int64_t *clock,
                             int64_t *offset);
// Clear handling of a bitmap before it is drawn: desc[0] == 1 empties the
// display first; an empty bitmap empties it and is not drawn (DONE).
SoBitmapResult SoOutputBitmap(SoMember *member, const SoSubFrame *frame);

#endif
