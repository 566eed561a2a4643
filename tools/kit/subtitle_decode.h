// FFmpeg's decoded subtitles (AVSubtitle) as the players send them: the
// event's time, its text (plain, or the ASS dialogue lines libass renders)
// and its bitmap rectangles composed into one RGBA picture. Pure.
#ifndef SUBOUT_KIT_SUBTITLE_DECODE_H
#define SUBOUT_KIT_SUBTITLE_DECODE_H

#include <stdint.h>

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "frame_words.h"

namespace kit {

// Start of a decoded event (ms of the stream) and how long it lasts (0: not
// known): the decoder's own end (DVD and PGS carry one, DVB its page
// time-out), else the packet's duration. When neither the event nor the
// packet has a time stamp, times count from fallback_ms and it returns false.
bool SubtitleTimes(const AVSubtitle &sub, const AVPacket &pkt, AVRational time_base,
                   int64_t fallback_ms, int64_t *start, uint32_t *duration);

// Removes ASS override blocks {...}, turns \N and \n into line breaks and \h
// into a space, trims each line and drops empty lines. Accepts the text field
// alone or a whole dialogue line (the fields before the text are skipped).
std::string PlainTextFromAss(const char *ass, bool whole_line);

// The text of the event's text and ASS rectangles, one below the other.
std::string PlainText(const AVSubtitle &sub);

// The ASS dialogue lines of the event ("ReadOrder,Layer,Style,...,Text"),
// without trailing line breaks.
std::vector<std::string> AssLines(const AVSubtitle &sub);

// True when the event has bitmap rectangles.
bool HasBitmap(const AVSubtitle &sub);

struct Picture {
    BitmapPlace place;
    std::vector<uint8_t> rgba;  // place.w * place.h pixels, not premultiplied
};

// Composes the event's bitmap rectangles (skipping empty ones and those
// without pixels) into one picture over their bounding box, clipped at the
// top left of the canvas. canvas_w/h is the frame size the positions refer
// to (0: derived from the rectangles, at least 720x576). False with a reason
// in *err when there is no picture or it is larger than 8192 pixels a side.
bool ComposePicture(const AVSubtitle &sub, int canvas_w, int canvas_h, Picture *out,
                    std::string *err);

}  // namespace kit

#endif
