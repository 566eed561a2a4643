// Turns decoded subtitles into the frame records the library takes.
//
// Descriptor words as this player fills and reads them:
//
//   kind 1 (text): desc[0..3] are the clear words: first and last screen row
//     (1-based) and first and last column the wrapped text occupies on a
//     terminal of the Layout given at conversion. desc[4] (carried only) is the
//     item number, so the draw callback knows which cue it shows. The payload is
//     the plain UTF-8 text, lines separated by '\n'.
//   kind 0 (bitmap): desc[0] = 1, because every picture of a bitmap stream
//     (DVD, DVB, PGS, XSUB) describes the whole subtitle screen and replaces
//     what was shown. desc[1] item number; desc[2], desc[3] width and height
//     of the video canvas the picture is placed on; desc[4..7] x, y, width and
//     height of the picture; desc[8] number of decoded rectangles composed
//     into it. desc[258..261] (clear words) repeat x, y, width, height; width
//     and height are at least 1, so the words are never all zero. The payload
//     is width * height RGBA pixels, 4 bytes each, not premultiplied.
//     A decoder's "clear the screen" event (no rectangles) becomes the empty
//     bitmap: desc[0] and the clear words 0, no payload.
//   kind 2 (other): not produced from subtitle streams. The library keeps only
//     desc[0..2] and gives kind 2 no clear words, so its clear arrives as a
//     clear of everything; it suits out-of-band notices that take over the
//     whole subtitle screen (desc[0] item number, desc[1..2] unused). The draw
//     callback shows such a payload as a one-line notice.
#ifndef SUBOUT_PLAY_CONVERT_H
#define SUBOUT_PLAY_CONVERT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "subout.h"

struct AVSubtitle;

namespace play {

// Descriptor word positions used by this player.
enum : int {
    kTextItemWord = 4,
    kBitmapItemWord = 1,
    kBitmapCanvasW = 2,
    kBitmapCanvasH = 3,
    kBitmapX = 4,
    kBitmapY = 5,
    kBitmapW = 6,
    kBitmapH = 7,
    kBitmapRects = 8,
};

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

// Removes ASS override blocks {...}, turns \N and \n into line breaks and \h
// into a space, trims each line and drops empty lines. Accepts the text field
// alone or a whole dialogue line (the fields before the text are skipped).
std::string PlainTextFromAss(const char *ass, bool whole_line);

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

// Item number that the player wrote into a frame record, 0 if none.
uint32_t ItemIdOf(const SoSubFrame &frame);

}  // namespace play

#endif
