// What a player keeps of each frame the library drew until the library
// clears it: the record handed to the draw callback is valid only during the
// call, so the callback copies it, and the clear callback finds the copies
// an entry names.
#ifndef SUBOUT_KIT_HELD_FRAMES_H
#define SUBOUT_KIT_HELD_FRAMES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "subout.h"

namespace kit {

struct HeldFrame {
    uint32_t item = 0;  // the item number in its words, 0 if none
    uint32_t kind = 0;
    int64_t pts = 0;
    uint32_t duration = 0;
    uint32_t words[4] = {0, 0, 0, 0};  // its clear words
    std::string text;                  // text payload (up to a NUL or dataLen)
    std::vector<uint8_t> rgba;         // bitmap payload
    int x = 0, y = 0, w = 0, h = 0, canvas_w = 0, canvas_h = 0;  // bitmap place

    // True when the clear callback's entry takes this frame off: a clear of
    // everything, or an entry with its pts and clear words.
    bool ClearedBy(const SoClearInfo *entry) const;
};

// Copies a frame record as the draw callback receives it. Any thread.
HeldFrame CopyDrawn(const SoSubFrame &frame);

}  // namespace kit

#endif
