// The frame queue: a bounded, locked FIFO of frame copies. Each node holds the
// stored record and, in the same block, the payload.
#include "queue/frame_queue.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/bounded_mem.h"
#include "platform/lock.h"
#include "platform/player_log.h"
#include "queue/frame_record.h"

// Links of the ring; the queue's head and every node start with one.
struct SoLink {
    SoLink *prev;
    SoLink *next;
};

// One queued frame. While in the ring, the queue's mutex must be held to touch
// it; a node outside the ring is linked to itself and belongs to its taker.
struct SoNode {
    SoLink link;        // prev: the node put before (or head); next: the one after (or head)
    uint32_t dataSize;  // stored payload size, without the spare bytes
    SoSubFrame frame;   // zero except kind and the kind's block
    uint8_t payload[];  // dataSize bytes, then 4 spare bytes (kinds 1/2: zero terminator)
};

struct SoQueue {
    uint32_t count;     // mutex must be held to write (atomically); number of nodes in the ring
    uint32_t maxCount;  // fixed after SoQueueInit
    uint64_t bytes;     // mutex must be held; sum of dataSize over the ring, never wraps
    uint32_t maxBytes;  // fixed after SoQueueInit, at least SO_QUEUE_MIN_BYTES
    SoLink head;        // mutex must be held; next: oldest node, prev: newest; empty: both at head
    pthread_mutex_t mutex;
};

namespace {

constexpr size_t kNodeFixedBytes = offsetof(SoNode, payload);
constexpr size_t kNodeSpareBytes = 4;

void QueueLock(SoQueue *queue, const char *tag) {
    SoQueueMutexLock(&queue->mutex, tag);
}

void QueueUnlock(SoQueue *queue, const char *tag) {
    SoQueueMutexUnLock(&queue->mutex, tag);
}

// link is the first member of SoNode, so the two addresses are the same.
SoNode *NodeOf(SoLink *link) {
    return reinterpret_cast<SoNode *>(link);
}

bool QueueEmptyLocked(const SoQueue *queue) {
    return queue->head.next == &queue->head;
}

void Unlink(SoLink *link) {
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->prev = link;
    link->next = link;
}

void LinkNewestLocked(SoQueue *queue, SoLink *link) {
    link->prev = queue->head.prev;
    link->next = &queue->head;
    queue->head.prev->next = link;
    queue->head.prev = link;
}

// Frames a queue holds at most, whatever their sizes: the factor times the
// frame limit, at least the factor itself.
uint32_t FrameCap(const SoQueue *queue) {
    const uint32_t limit = queue->maxCount > 1 ? queue->maxCount : 1;
    uint32_t cap = 0;
    return __builtin_mul_overflow(limit, SO_QUEUE_FRAME_CAP_FACTOR, &cap) ? UINT32_MAX : cap;
}

// A frame is refused when both limits are reached, or at the frame cap.
bool QueueAcceptsLocked(const SoQueue *queue, uint32_t count, uint64_t bytes) {
    return count < FrameCap(queue) && (bytes < queue->maxBytes || count < queue->maxCount);
}

// Refusal of a frame the queue cannot hold; a full queue is not logged, since
// a player that sends ahead meets it all the time.
void LogRefusal(const char *reason, uint32_t bytes) {
    SO_LOG(4, "SoQueuePut", "SO_RETURN,%s (%u bytes)", reason, static_cast<unsigned>(bytes));
}

// Whether a node with len payload bytes has a size that fits size_t.
bool NodeSizeFits(uint32_t len) {
    size_t size = 0;
    return !__builtin_add_overflow(kNodeFixedBytes + kNodeSpareBytes, static_cast<size_t>(len),
                                   &size);
}

// A block for a node with len payload bytes; nullptr when its size does not
// fit size_t or there is no memory.
SoNode *AllocNode(uint32_t len) {
    if (!NodeSizeFits(len)) {
        return nullptr;
    }
    return static_cast<SoNode *>(malloc(kNodeFixedBytes + kNodeSpareBytes + len));
}

void CopyIntoNode(void *dest, size_t destMax, const void *src, size_t count) {
    if (memcpy_s(dest, destMax, src, count) != 0) {
        SO_LOG(3, "SoInitNode", "[%s:%d] %s failed\n", "SoInitNode", __LINE__, "memcpy_s");
    }
}

// Fills node from frame: len payload bytes from merged when it is set, else
// the frame's own payload.
void SoInitNode(SoNode *node, const SoSubFrame *frame, const uint8_t *merged, uint32_t len) {
    const size_t payloadMax = static_cast<size_t>(len) + kNodeSpareBytes;
    if (memset_s(&node->frame, sizeof(SoSubFrame), 0, sizeof(SoSubFrame)) != 0) {
        SO_LOG(3, "SoQueuePut", "[%s:%d] %s failed\n", "SoQueuePut", __LINE__, "memset_s");
    }
    if (memset_s(node->payload, payloadMax, 0, len) != 0) {
        SO_LOG(3, "SoQueuePut", "[%s:%d] %s failed\n", "SoQueuePut", __LINE__, "memset_s");
    }
    node->dataSize = len;

    const uint32_t kind = frame->kind;
    if (!SoFrameKindSupported(kind)) {
        SO_LOG(2, "SoQueuePut", "[%s:%d] SoInitNode failed!\n", "SoQueuePut", __LINE__);
        return;
    }
    node->frame.kind = kind;
    if (merged != nullptr) {
        CopyIntoNode(node->payload, payloadMax, merged, len);
    } else if (kind != SO_FRAME_KIND_BITMAP || frame->dataLen != 0) {
        CopyIntoNode(node->payload, payloadMax, frame->data, frame->dataLen);
    }
    if (SoFrameTerminated(kind)) {
        node->payload[len] = 0;
    }
    // The kind's block runs from pts to the end of its part of desc.
    const size_t blockSize = SoFrameBlockSize(kind);
    const size_t blockStart = offsetof(SoSubFrame, pts);
    CopyIntoNode(reinterpret_cast<unsigned char *>(&node->frame) + blockStart, blockSize,
                 reinterpret_cast<const unsigned char *>(frame) + blockStart, blockSize);
}

void LinkNodeLocked(SoQueue *queue, SoNode *node) {
    LinkNewestLocked(queue, &node->link);
    __atomic_store_n(&queue->count, queue->count + 1, __ATOMIC_RELAXED);
    queue->bytes += node->dataSize;
}

void UnlinkNodeLocked(SoQueue *queue, SoNode *node) {
    Unlink(&node->link);
    __atomic_store_n(&queue->count, queue->count - 1, __ATOMIC_RELAXED);
    queue->bytes -= node->dataSize;
}

enum class MergeResult { kNotMerged, kMerged, kFull, kNoMemory, kBeyondLimit };

// The merge step of a put, named in its log lines.
constexpr const char *kMergeTag = "SO_QueueCheckAndMerge";

// Joins frame with tail, the newest node, when both have one pts and tail is
// of kind 1 or 2: the new payload first, then the older one, into buf of
// mergeLen bytes, from which the merged node is made. Only frames of a
// supported kind come here.
MergeResult MergeLocked(SoQueue *queue, const SoSubFrame *frame, SoNode *tail, uint8_t *buf,
                        uint32_t mergeLen) {
    if (!SoFrameTerminated(tail->frame.kind) || tail->frame.pts != frame->pts ||
        frame->data == nullptr) {
        return MergeResult::kNotMerged;
    }
    // Refused before anything is copied: this also bounds what one merge costs.
    if (mergeLen > queue->maxBytes) {
        return MergeResult::kBeyondLimit;
    }
    // mergeLen is tail's size plus dataLen, so both parts fit.
    bool copied = memcpy_s(buf, mergeLen, frame->data, frame->dataLen) == 0;
    if (copied) {
        uint8_t *behind = buf + frame->dataLen;
        copied = memcpy_s(behind, mergeLen - frame->dataLen, tail->payload, tail->dataSize) == 0;
    }
    if (!copied) {
        SO_LOG(2, kMergeTag, "[%s:%d] memcpy_s failed!\n", kMergeTag, __LINE__);
        return MergeResult::kNotMerged;
    }

    // The merged node is made before the older one leaves, so that a refused
    // merge leaves the queue as it was.
    const uint32_t countAfter = queue->count - 1;
    const uint64_t bytesAfter = queue->bytes - tail->dataSize;
    if (!QueueAcceptsLocked(queue, countAfter, bytesAfter)) {
        return MergeResult::kFull;
    }
    SoNode *node = AllocNode(mergeLen);
    if (node == nullptr) {
        return MergeResult::kNoMemory;
    }
    UnlinkNodeLocked(queue, tail);
    free(tail);
    SoInitNode(node, frame, buf, mergeLen);
    LinkNodeLocked(queue, node);
    return MergeResult::kMerged;
}

// Size of the merge buffer for a put of len bytes behind tail: tail's size
// plus len; 0 (no buffer, no merge) when the sum is 0 or does not fit.
uint32_t MergeLenFor(const SoNode *tail, uint32_t len) {
    if (tail->dataSize > UINT32_MAX - len) {
        return 0;
    }
    return tail->dataSize + len;
}

}  // namespace

uint64_t SoQueueBytes(SoQueue *queue) {
    if (queue == nullptr) {
        return 0;
    }
    QueueLock(queue, "SoQueueBytes");
    uint64_t bytes = queue->bytes;
    QueueUnlock(queue, "SoQueueBytes");
    return bytes;
}

int32_t SoQueueInit(uint32_t maxBytes, uint32_t maxCount, SoQueue **queue) {
    const char *tag = "SoQueueInit";
    if (queue == nullptr) {
        SO_LOG(4, tag, "SO_RETURN,%s", "invalid handle");
        return -1;
    }
    if (maxBytes < SO_QUEUE_MIN_BYTES) {
        SO_LOG(4, tag, "SO_RETURN,%s", "### Queue size is less than 1024!\n");
        return -1;
    }
    SoQueue *created = static_cast<SoQueue *>(malloc(sizeof(SoQueue)));
    if (created == nullptr) {
        SO_LOG(4, tag, "SO_RETURN,%s", "### No mem!\n");
        return -1;
    }
    if (memset_s(created, sizeof(SoQueue), 0, sizeof(SoQueue)) != 0) {
        SO_LOG(3, tag, "[%s:%d] %s failed\n", tag, __LINE__, "memset_s");
    }
    // Every field is set here, so a queue whose zeroing failed is sound too.
    created->head.prev = &created->head;
    created->head.next = &created->head;
    pthread_mutex_init(&created->mutex, nullptr);
    created->count = 0;
    created->maxCount = maxCount;
    created->bytes = 0;
    created->maxBytes = maxBytes;
    *queue = created;
    return 0;
}

int32_t SoQueueDeinit(SoQueue *queue) {
    const char *tag = "SoQueueDeinit";
    if (queue == nullptr) {
        SO_LOG(4, tag, "SO_RETURN,%s", "");
        return -1;
    }
    if (SoQueueRemove(queue) != 0) {
        SO_LOG(2, tag, "[%s:%d] SoQueueRemove failed!\n", tag, __LINE__);
    }
    pthread_mutex_destroy(&queue->mutex);
    free(queue);
    return 0;
}

int32_t SoQueueRemove(SoQueue *queue) {
    const char *tag = "SoQueueRemove";
    if (queue == nullptr) {
        SO_LOG(4, tag, "SO_RETURN,%s", "");
        return -1;
    }
    QueueLock(queue, tag);
    while (!QueueEmptyLocked(queue)) {
        SoNode *node = NodeOf(queue->head.next);
        Unlink(&node->link);
        free(node);
    }
    __atomic_store_n(&queue->count, 0u, __ATOMIC_RELAXED);
    queue->bytes = 0;
    QueueUnlock(queue, tag);
    return 0;
}

int32_t SoQueueReset(SoQueue *queue) {
    return SoQueueRemove(queue);
}

int32_t SoQueuePut(SoQueue *queue, const SoSubFrame *frame) {
    bool merged = false;
    return SoQueuePutMerging(queue, frame, &merged);
}

int32_t SoQueuePutMerging(SoQueue *queue, const SoSubFrame *frame, bool *merged) {
    const char *tag = "SoQueuePut";
    if (queue == nullptr || frame == nullptr) {
        SO_LOG(4, tag, "SO_RETURN,%s", "");
        return -1;
    }
    const bool supported = SoFrameKindSupported(frame->kind);
    // A length without a payload: refused before anything is sized or
    // allocated from that length.
    if (supported && frame->data == nullptr && frame->dataLen != 0) {
        LogRefusal("data is NULL but dataLen is not 0", frame->dataLen);
        return -1;
    }
    const uint32_t len = SoFrameCountedLen(frame);

    // One hold for the whole put: what is measured, merged or linked is the
    // queue as it stands, and no other put comes in between.
    QueueLock(queue, tag);
    // Merge step: a buffer sized for the newest node plus this frame, whether
    // or not the two then merge. None when the queue is empty, the sum is 0
    // or does not fit, or the frame's kind is unsupported (never merged).
    if (supported && !QueueEmptyLocked(queue)) {
        SoNode *tail = NodeOf(queue->head.prev);
        const uint32_t mergeLen = MergeLenFor(tail, len);
        if (mergeLen != 0) {
            uint8_t *mergeBuf = static_cast<uint8_t *>(malloc(mergeLen));
            if (mergeBuf == nullptr) {
                QueueUnlock(queue, tag);
                LogRefusal("no memory for the merge buffer", mergeLen);
                return -1;
            }
            const MergeResult result = MergeLocked(queue, frame, tail, mergeBuf, mergeLen);
            free(mergeBuf);
            if (result != MergeResult::kNotMerged) {
                QueueUnlock(queue, tag);
            }
            switch (result) {
                case MergeResult::kMerged:
                    SO_LOG(4, "SoQueuePut",
                           "SO_QueuePut, find same PTS in two different frames, Merge them!");
                    *merged = true;
                    return 0;
                case MergeResult::kFull:
                    return -1;
                case MergeResult::kNoMemory:
                    LogRefusal("no memory for the frame", mergeLen);
                    return -1;
                case MergeResult::kBeyondLimit:
                    LogRefusal("merged frame beyond the byte limit", mergeLen);
                    return -1;
                case MergeResult::kNotMerged:
                    break;
            }
        }
    }

    // Node step: the frame by itself.
    const bool accepted = QueueAcceptsLocked(queue, queue->count, queue->bytes);
    SoNode *node = accepted ? AllocNode(len) : nullptr;
    if (node != nullptr) {
        SoInitNode(node, frame, nullptr, len);
        LinkNodeLocked(queue, node);
    }
    QueueUnlock(queue, tag);
    if (node == nullptr && accepted) {
        LogRefusal(NodeSizeFits(len) ? "no memory for the frame" : "frame too large for a node",
                   len);
    }
    if (node == nullptr) {
        return -1;
    }
    *merged = false;
    return 0;
}

namespace {

// Copies the oldest record into frame with data pointing at its payload; with
// take, the node also leaves the ring and frame->dataLen is the stored size.
// Every stored node has a supported kind, so its payload is always handed out.
bool CopyOldestLocked(SoQueue *queue, SoSubFrame *frame, const char *tag, bool take) {
    if (QueueEmptyLocked(queue)) {
        return false;
    }
    SoNode *node = NodeOf(queue->head.next);
    if (take) {
        UnlinkNodeLocked(queue, node);
    }
    if (memcpy_s(frame, sizeof(SoSubFrame), &node->frame, sizeof(SoSubFrame)) != 0) {
        SO_LOG(3, tag, "[%s:%d] %s failed\n", tag, __LINE__, "memcpy_s");
    }
    frame->data = node->payload;
    if (take) {
        frame->dataLen = node->dataSize;
    }
    return true;
}

int32_t CopyOldest(SoQueue *queue, SoSubFrame *frame, const char *tag, bool take) {
    if (queue == nullptr || frame == nullptr) {
        SO_LOG(4, tag, "SO_RETURN,%s", "");
        return -1;
    }
    QueueLock(queue, tag);
    const bool copied = CopyOldestLocked(queue, frame, tag, take);
    QueueUnlock(queue, tag);
    return copied ? 0 : -1;
}

}  // namespace

int32_t SoQueueGet(SoQueue *queue, SoSubFrame *frame) {
    return CopyOldest(queue, frame, "SoQueueGet", true);
}

// The frame stays queued; dataLen keeps the value stored with it.
int32_t SoQueueGetNodeInfoNotDel(SoQueue *queue, SoSubFrame *frame) {
    return CopyOldest(queue, frame, "SoQueueGetNodeInfoNotDel", false);
}

int32_t SoQueueFree(SoQueue *queue, SoSubFrame *frame) {
    const char *tag = "SoQueueFree";
    if (queue == nullptr || frame == nullptr) {
        SO_LOG(4, tag, "SO_RETURN,%s", "");
        return -1;
    }
    if (!SoFrameKindSupported(frame->kind) || frame->data == nullptr) {
        SO_LOG(4, tag, "SO_RETURN,%s", "");
        return -1;
    }
    // The payload lies at a fixed distance behind the node start.
    SoNode *node = reinterpret_cast<SoNode *>(const_cast<uint8_t *>(frame->data) - kNodeFixedBytes);
    QueueLock(queue, tag);
    free(node);
    QueueUnlock(queue, tag);
    return 0;
}

int32_t SoQueueResetByPts(SoQueue *queue, int64_t pts) {
    const char *tag = "SoQueueResetByPts";
    if (queue == nullptr) {
        SO_LOG(4, tag, "SO_RETURN,%s", "");
        return -1;
    }
    QueueLock(queue, tag);
    // Drops frames after pts, oldest first, until one goes back in time
    // behind the last dropped; before the first drop nothing stops the walk,
    // whatever the sign of the time stamps.
    bool dropped = false;
    int64_t lastDropped = 0;
    SoLink *link = queue->head.next;
    while (link != &queue->head) {
        SoLink *next = link->next;
        SoNode *node = NodeOf(link);
        const int64_t nodePts = node->frame.pts;
        if (dropped && nodePts < lastDropped) {
            break;
        }
        if (nodePts > pts) {
            UnlinkNodeLocked(queue, node);
            free(node);
            lastDropped = nodePts;
            dropped = true;
        }
        link = next;
    }
    QueueUnlock(queue, tag);
    return 0;
}

uint32_t SoQueueNum(SoQueue *queue) {
    const char *tag = "SoQueueNum";
    if (queue == nullptr) {
        SO_LOG(4, tag, "SO_RETURN,%s", "");
        return 0xFFFFFFFFu;
    }
    QueueLock(queue, tag);
    uint32_t count = queue->count;
    QueueUnlock(queue, tag);
    return count;
}

uint32_t SoQueueCountNow(SoQueue *queue) {
    return __atomic_load_n(&queue->count, __ATOMIC_RELAXED);
}
