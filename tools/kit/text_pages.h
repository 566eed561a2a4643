// Text pages for overlapping cues. The library shows one text frame at a
// time and clears it before it draws the next, so overlapping cues go out as
// pages: the time is cut at every start and end of a cue, and each stretch
// in which some cue is up becomes one page holding all cues up in it.
#ifndef SUBOUT_KIT_TEXT_PAGES_H
#define SUBOUT_KIT_TEXT_PAGES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace kit {

struct CueSpan {
    int64_t start = 0, end = 0;  // ms; a cue with end <= start is never up
};

struct TextPage {
    int64_t start = 0, end = 0;
    std::vector<size_t> cues;  // indices of the cues up, earlier start first, then index
};

// The pages of the cues, in time order; stretches with no cue up give none,
// so a page whose end is the next one's start is followed without a gap.
// Pure.
std::vector<TextPage> TextPages(const std::vector<CueSpan> &cues);

}  // namespace kit

#endif
