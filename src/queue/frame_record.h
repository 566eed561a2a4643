// Rules of the frame record by kind: how much of it the queue keeps, whether
// the stored payload is zero-terminated, and which words are clear words.
#ifndef SUBOUT_QUEUE_FRAME_RECORD_H
#define SUBOUT_QUEUE_FRAME_RECORD_H

#include <cstddef>
#include <cstdint>

#include "subout.h"

// Bytes of desc that belong to each supported kind.
constexpr size_t kSoDescBytesKind0 = SO_FRAME_DESC_BYTES;
constexpr size_t kSoDescBytesKind1 = 20;
constexpr size_t kSoDescBytesKind2 = 12;

// True for the kinds the queue stores: 0, 1 and 2.
inline bool SoFrameKindSupported(uint32_t kind) {
    return kind <= SO_FRAME_KIND_OTHER;
}

// Size of the block copied into the queue for a kind: from pts to the end of
// the kind's part of desc (1080, 40, 32 bytes on 32-bit ARM); 0 for others.
size_t SoFrameBlockSize(uint32_t kind);

// Payload length the queue counts for a frame: dataLen for kinds 0-2, else 0.
inline uint32_t SoFrameCountedLen(const SoSubFrame *frame) {
    return SoFrameKindSupported(frame->kind) ? frame->dataLen : 0;
}

// Kinds 1 and 2 get a zero byte behind their stored payload.
inline bool SoFrameTerminated(uint32_t kind) {
    return kind == SO_FRAME_KIND_TEXT || kind == SO_FRAME_KIND_OTHER;
}

// The four clear words of a frame, or nullptr when its kind has none.
inline const uint32_t *SoFrameClearWords(const SoSubFrame *frame) {
    if (frame->kind == SO_FRAME_KIND_BITMAP) {
        return &frame->desc[SO_BITMAP_CLEAR_WORD];
    }
    if (frame->kind == SO_FRAME_KIND_TEXT) {
        return &frame->desc[0];
    }
    return nullptr;
}

#endif
