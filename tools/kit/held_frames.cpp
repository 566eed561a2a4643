/*
 * Copies a drawn frame into storage of its own and later decides whether a clear entry removes it.
 * The words CopyDrawn saves through ClearWordsOf are the ones ClearedBy compares.
 */
#include "held_frames.h"

#include <string.h>

#include "frame_words.h"

namespace kit {

bool HeldFrame::ClearedBy(const SoClearInfo *entry) const {
    // ClearsEverything must come first: it is true for a null entry, which keeps *entry from being
    // evaluated.
    return ClearsEverything(entry) || ClearNames(*entry, pts, words);
}

HeldFrame CopyDrawn(const SoSubFrame &frame) {
    HeldFrame held;
    held.item = ItemIdOf(frame);
    held.kind = frame.kind;
    held.pts = frame.pts;
    held.duration = frame.duration;
    ClearWordsOf(frame, held.words);
    if (frame.kind == SO_FRAME_KIND_BITMAP) {
        BitmapPlace place = BitmapPlaceOf(frame);
        held.canvas_w = place.canvas_w;
        held.canvas_h = place.canvas_h;
        held.x = place.x;
        held.y = place.y;
        held.w = place.w;
        held.h = place.h;
        if (frame.data) {
            held.rgba.assign(frame.data, frame.data + frame.dataLen);
        }
    } else if (frame.data) {
        const char *bytes = reinterpret_cast<const char *>(frame.data);
        // strnlen stops at dataLen, so a payload without a NUL is not read past its end.
        held.text.assign(bytes, strnlen(bytes, frame.dataLen));
    }
    return held;
}

}  // namespace kit
