// Turns decoded subtitles into the frame records the library takes.
//
// The frame records carry the descriptor words of frame_words.h; a text
// frame's clear words here are the first and last screen row (1-based) and
// first and last column the wrapped text occupies on a terminal of the
// Layout given at conversion.
#ifndef SUBOUT_KIT_SUBTITLE_ITEMS_H
#define SUBOUT_KIT_SUBTITLE_ITEMS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "frame_words.h"
#include "subout.h"
#include "subtitle_decode.h"

struct AVSubtitle;

namespace kit {

// A text frame's clear words: the rows and columns its text takes (1-based).
enum TextPlaceWord : int { kTextTop = 0, kTextBottom = 1, kTextLeft = 2, kTextRight = 3 };

// Terminal area for subtitles: columns and rows above the status line.
struct Layout {
    int cols = 80;
    int rows = 23;
};

// One frame to send: a decoded event, or, for text, the stretch of time
// between two cue starts or ends with every cue shown in it.
struct Item {
    uint32_t id = 0;     // 1-based, in time order
    bool cue = true;     // false: an empty bitmap that clears the screen
    int64_t start = 0;   // ms of media time
    int64_t end = -1;    // intended end of display, ms; -1 until the next item
    SoSubFrame frame{};  // frame.data is set by FrameForSend
    std::vector<uint8_t> payload;
    std::string label;           // text, or "[bitmap WxH]" for traces
    std::vector<uint32_t> cues;  // numbers of the cues it shows (set by FinishItems)
};

// One subtitle of the file as its author timed it.
struct Cue {
    uint32_t id = 0;  // 1-based, in time order; a bitmap stream's clear events are not cues
    int64_t start = 0;
    int64_t end = 0;
    std::string label;
};

// Splits text into lines of at most width display columns, breaking at spaces
// where possible and keeping the given line breaks.
std::vector<std::string> WrapText(const std::string &text, int width);

// Number of display columns of a UTF-8 string.
int DisplayWidth(const std::string &text);

// Converts one decoded subtitle into at most one item appended to out.
// start and duration are in ms (duration 0: until the next item).
// canvas_w/h is the frame size the bitmap positions refer to (0: derive it from
// the rectangles). Returns false with a message in err when the subtitle has
// nothing usable (e.g. empty text); an empty bitmap event is usable.
bool ConvertSubtitle(const AVSubtitle &sub, int64_t start, uint32_t duration, const Layout &layout,
                     int canvas_w, int canvas_h, uint32_t id, std::vector<Item> *out,
                     std::string *err);

// Turns the converted events into the frames to send, sorted by start and
// numbered 1.., and lists the cues they show.
//
// Text: the library shows one text frame at a time, so overlapping cues are
// composed. The timeline is split at every cue start and end, and each stretch
// becomes one frame holding every cue active in it, earlier start (then file
// order) on top, as many as fit the layout's rows (then "(+N more)"). A cue
// without a duration lasts until the next later start, or 2 s when last.
// Bitmaps: each picture replaces the screen, so it ends at the latest when the
// next event starts; a picture replaces a clear event of the same time.
void FinishItems(std::vector<Item> *items, const Layout &layout, std::vector<Cue> *cues);

// Returns a frame record ready for ZQ_SVR_SO_SendData, pointing at the payload.
SoSubFrame FrameForSend(const Item &item);

}  // namespace kit

#endif
