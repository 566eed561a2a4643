/*
 * Fills frame records in layers: the three-argument form zeroes everything and sets kind and
 * times, and the two payload forms call it before adding a borrowed pointer and a length.
 */
#include "test_frame.h"

#include <cstring>

SoSubFrame TestFrame(uint32_t kind, int64_t pts, uint32_t duration) {
    SoSubFrame frame;
    memset(&frame, 0, sizeof frame);
    frame.kind = kind;
    frame.pts = pts;
    frame.duration = duration;
    return frame;
}

SoSubFrame TestFrame(uint32_t kind, int64_t pts, uint32_t duration, const std::string &payload) {
    SoSubFrame frame = TestFrame(kind, pts, duration);
    frame.dataLen = static_cast<uint32_t>(payload.size());
    frame.data = reinterpret_cast<const uint8_t *>(payload.data());
    return frame;
}

SoSubFrame TextFrame(int64_t pts, uint32_t duration, const char *text) {
    SoSubFrame frame = TestFrame(SO_FRAME_KIND_TEXT, pts, duration);
    // The length leaves out the terminating zero, which still follows the payload in memory.
    frame.dataLen = static_cast<uint32_t>(strlen(text));
    frame.data = reinterpret_cast<const uint8_t *>(text);
    for (uint32_t i = 0; i < 4; ++i) {
        frame.desc[i] = i + 1;
    }
    return frame;
}
