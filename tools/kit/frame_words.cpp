/*
 * Packs a picture's placement into a frame's descriptor words, reads it back, and matches clear
 * entries against frames. SetBitmapWords and BitmapPlaceOf mirror each other and must stay in
 * step. ClearWordsOf takes from a frame the four words that ClearNames compares with an entry,
 * while ClearsEverything covers the entries that name no single frame.
 */
#include "frame_words.h"

#include <string.h>

namespace kit {

void SetBitmapWords(SoSubFrame *frame, uint32_t item, const BitmapPlace &place) {
    frame->kind = SO_FRAME_KIND_BITMAP;
    // ItemIdOf trusts the item word of a bitmap only when this word is 1.
    frame->desc[kBitmapReplaces] = 1;
    frame->desc[kBitmapItem] = item;
    frame->desc[kBitmapCanvasW] = static_cast<uint32_t>(place.canvas_w);
    frame->desc[kBitmapCanvasH] = static_cast<uint32_t>(place.canvas_h);
    frame->desc[kBitmapX] = static_cast<uint32_t>(place.x);
    frame->desc[kBitmapY] = static_cast<uint32_t>(place.y);
    frame->desc[kBitmapW] = static_cast<uint32_t>(place.w);
    frame->desc[kBitmapH] = static_cast<uint32_t>(place.h);
    frame->desc[kBitmapRects] = static_cast<uint32_t>(place.rects);
    // The rectangle is stored a second time because ClearWordsOf reads a bitmap's clear words from
    // here, not from kBitmapX and its neighbours.
    frame->desc[SO_BITMAP_CLEAR_WORD + 0] = static_cast<uint32_t>(place.x);
    frame->desc[SO_BITMAP_CLEAR_WORD + 1] = static_cast<uint32_t>(place.y);
    frame->desc[SO_BITMAP_CLEAR_WORD + 2] = static_cast<uint32_t>(place.w);
    frame->desc[SO_BITMAP_CLEAR_WORD + 3] = static_cast<uint32_t>(place.h);
}

BitmapPlace BitmapPlaceOf(const SoSubFrame &frame) {
    BitmapPlace p;
    // These casts undo the ones in SetBitmapWords, so an x of -1, stored as 0xFFFFFFFF, comes back
    // as -1.
    p.canvas_w = static_cast<int>(frame.desc[kBitmapCanvasW]);
    p.canvas_h = static_cast<int>(frame.desc[kBitmapCanvasH]);
    p.x = static_cast<int>(frame.desc[kBitmapX]);
    p.y = static_cast<int>(frame.desc[kBitmapY]);
    p.w = static_cast<int>(frame.desc[kBitmapW]);
    p.h = static_cast<int>(frame.desc[kBitmapH]);
    p.rects = static_cast<int>(frame.desc[kBitmapRects]);
    return p;
}

uint32_t ItemIdOf(const SoSubFrame &frame) {
    switch (frame.kind) {
        case SO_FRAME_KIND_TEXT:
            return frame.desc[kTextItem];
        case SO_FRAME_KIND_BITMAP:
            return frame.desc[kBitmapReplaces] == 1 ? frame.desc[kBitmapItem] : 0;
        default:
            return 0;
    }
}

void ClearWordsOf(const SoSubFrame &frame, uint32_t out[4]) {
    // Text has its clear words at the front of desc, bitmaps further in; other kinds give four
    // zeros.
    const uint32_t *from = frame.kind == SO_FRAME_KIND_BITMAP ? &frame.desc[SO_BITMAP_CLEAR_WORD]
                           : frame.kind == SO_FRAME_KIND_TEXT ? frame.desc
                                                              : nullptr;
    for (int i = 0; i < 4; ++i) {
        out[i] = from ? from[i] : 0;
    }
}

bool ClearsEverything(const SoClearInfo *entry) {
    // The null test has to come first. The OR is 0 only when all four words are 0.
    return !entry || (entry->info[0] | entry->info[1] | entry->info[2] | entry->info[3]) == 0;
}

bool ClearNames(const SoClearInfo &entry, int64_t pts, const uint32_t words[4]) {
    return entry.pts == pts && memcmp(entry.info, words, sizeof entry.info) == 0;
}

}  // namespace kit
