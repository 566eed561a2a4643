/*
 * Pins the byte layout of the frame records at compile time and works out how many bytes of a
 * record the queue copies for each kind. The position checks apply to 32-bit builds, while the
 * desc checks hold on every target.
 */
#include "queue/frame_record.h"

#include <cstddef>

// The player and the library exchange these records on 32-bit ARM; their byte
// positions there are part of the interface.
#if defined(__arm__) || (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4)
static_assert(alignof(int64_t) == 8, "the device ABI aligns 64-bit integers to 8 bytes");
// The 28 bytes before desc plus its 1060 make 1088, a multiple of 8, so no padding follows.
static_assert(sizeof(SoSubFrame) == 1088, "SoSubFrame is 1088 bytes on the device");
static_assert(offsetof(SoSubFrame, kind) == 0, "kind at 0");
static_assert(offsetof(SoSubFrame, pts) == 8, "pts at 8");
static_assert(offsetof(SoSubFrame, duration) == 16, "duration at 16");
static_assert(offsetof(SoSubFrame, dataLen) == 20, "dataLen at 20");
static_assert(offsetof(SoSubFrame, data) == 24, "data at 24");
static_assert(offsetof(SoSubFrame, desc) == 28, "desc at 28");
static_assert(sizeof(SoClearInfo) == 56, "SoClearInfo is 56 bytes on the device");
static_assert(offsetof(SoClearInfo, info) == 0, "info at 0");
static_assert(offsetof(SoClearInfo, clearPts) == 16, "clearPts at 16");
static_assert(offsetof(SoClearInfo, pts) == 24, "pts at 24");
static_assert(offsetof(SoClearInfo, duration) == 32, "duration at 32");
static_assert(offsetof(SoClearInfo, savedDuration) == 40, "savedDuration at 40");
static_assert(offsetof(SoClearInfo, savedPts) == 48, "savedPts at 48");
#endif
// Everywhere: the kind-0 clear words sit at desc bytes 1032-1047.
static_assert(SO_BITMAP_CLEAR_WORD * 4 == 1032, "bitmap clear words at desc byte 1032");
static_assert(sizeof(SoSubFrame::desc) == SO_FRAME_DESC_BYTES, "desc is 1060 bytes");

size_t SoFrameBlockSize(uint32_t kind) {
    // The block starts at pts, so it also carries the caller's data pointer into the node; the
    // queue replaces that with the node's own payload when handing a frame out.
    const size_t start = offsetof(SoSubFrame, pts);
    const size_t desc = offsetof(SoSubFrame, desc);
    switch (kind) {
        case SO_FRAME_KIND_BITMAP:
            return desc + kSoDescBytesKind0 - start;
        case SO_FRAME_KIND_TEXT:
            // On 32-bit ARM this is 28 + 20 - 8 = 40 bytes.
            return desc + kSoDescBytesKind1 - start;
        case SO_FRAME_KIND_OTHER:
            return desc + kSoDescBytesKind2 - start;
        default:
            return 0;
    }
}
