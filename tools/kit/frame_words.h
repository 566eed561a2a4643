// The descriptor words of the frames the players send, named, for the side
// that fills them (the sender) and the side that reads them back (the draw
// and clear callbacks).
//
//   kind 1 (text): desc[0..3] are the clear words; each player puts there
//     where the text is on its screen (the terminal player: rows and
//     columns; the video player: the page's first cue, a marker and the
//     page's start), never all zero. desc[kTextItem] (carried only) is the
//     player's item number, so the draw callback knows what it shows. The
//     payload is UTF-8 text ending in a NUL byte or at dataLen.
//   kind 0 (bitmap): desc[kBitmapReplaces] = 1, because every picture of a
//     bitmap stream (DVD, DVB, PGS, XSUB) describes the whole subtitle screen
//     and replaces what was shown; desc[kBitmapItem] the item number; the
//     canvas the picture is placed on, its rectangle and how many decoded
//     rectangles were composed into it follow. The clear words
//     (desc[SO_BITMAP_CLEAR_WORD..+3]) repeat x, y, width and height, so they
//     are never all zero. The payload is width * height RGBA pixels, 4 bytes
//     each, not premultiplied. A decoder's "clear the screen" event (no
//     rectangles) becomes the empty bitmap: every word 0, no payload.
//   kind 2 (other): the players send none.
//
// All functions are pure and may run on any thread.
#ifndef SUBOUT_KIT_FRAME_WORDS_H
#define SUBOUT_KIT_FRAME_WORDS_H

#include <stdint.h>

#include "subout.h"

namespace kit {

enum TextWord : int { kTextItem = 4 };

enum BitmapWord : int {
    kBitmapReplaces = 0,
    kBitmapItem = 1,
    kBitmapCanvasW = 2,
    kBitmapCanvasH = 3,
    kBitmapX = 4,
    kBitmapY = 5,
    kBitmapW = 6,
    kBitmapH = 7,
    kBitmapRects = 8,
};

// Where a picture goes: its rectangle on a canvas of the video's size.
struct BitmapPlace {
    int canvas_w = 0, canvas_h = 0;
    int x = 0, y = 0, w = 0, h = 0;
    int rects = 0;  // decoded rectangles composed into the picture
};

// Fills the words of a picture frame (kind set to bitmap).
void SetBitmapWords(SoSubFrame *frame, uint32_t item, const BitmapPlace &place);

// The place a bitmap frame's words give.
BitmapPlace BitmapPlaceOf(const SoSubFrame &frame);

// Item number the player wrote into a frame record, 0 if none (an empty
// bitmap, or a kind the players do not send).
uint32_t ItemIdOf(const SoSubFrame &frame);

// The frame's four clear words (those the library hands back in a clear).
void ClearWordsOf(const SoSubFrame &frame, uint32_t out[4]);

// A clear of everything: no entry, or an entry whose clear words are all 0.
bool ClearsEverything(const SoClearInfo *entry);

// The entry names the frame shown with this pts and these clear words.
bool ClearNames(const SoClearInfo &entry, int64_t pts, const uint32_t words[4]);

}  // namespace kit

#endif
