// Internal helpers of the frame queue; the queue functions themselves are
// declared in subout.h.
#ifndef SUBOUT_QUEUE_FRAME_QUEUE_H
#define SUBOUT_QUEUE_FRAME_QUEUE_H

#include <cstdint>

#include "subout.h"

// Sum of the stored payload sizes of the queued frames; 0 for a null queue.
uint64_t SoQueueBytes(SoQueue *queue);

// Number of queued frames, read without the queue's lock (which a put holds
// while it copies a payload): what SoQueueNum returns, without its wait.
uint32_t SoQueueCountNow(SoQueue *queue);

// SoQueuePut that also tells whether the frame was joined to the newest
// queued one (*merged, written on success only).
int32_t SoQueuePutMerging(SoQueue *queue, const SoSubFrame *frame, bool *merged);

#endif
