// Internal helpers of the frame queue; the queue functions themselves are
// declared in subout.h.
#ifndef SUBOUT_QUEUE_FRAME_QUEUE_H
#define SUBOUT_QUEUE_FRAME_QUEUE_H

#include <cstdint>

#include "subout.h"

// Sum of the stored payload sizes of the queued frames; 0 for a null queue.
uint64_t SoQueueBytes(SoQueue *queue);

#endif
