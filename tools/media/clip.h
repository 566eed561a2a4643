// The test clip that make_clip writes and the tests check against: picture
// layout, the frame-number code and the cue tables of its two subtitle tracks.
#ifndef SUBOUT_VIEW_CLIP_H
#define SUBOUT_VIEW_CLIP_H

#include <stdint.h>

#include <string>
#include <vector>

#include "text_pages.h"

namespace clip {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int64_t kLengthMs = 6000;
constexpr int kSampleRate = 48000;

// Bitmap rectangles do not overlap, so each can be checked on its own.
//
// Every picture carries its frame number as kCodeBits blocks, most significant
// first: white for 1, black for 0, on a mid-grey band.
constexpr int kCodeBits = 10;
constexpr int kCodeX = 20;     // left edge of the first block
constexpr int kCodeY = 96;     // top of the blocks
constexpr int kCodeStep = 28;  // distance between block left edges
constexpr int kCodeSize = 20;  // block width and height

// Areas of plain background the subtitles land on.
constexpr int kTopAreaY = 0;  // bitmaps: y 0 .. 80
constexpr int kTopAreaH = 80;
constexpr int kBottomAreaY = 170;     // text (bottom aligned): y 170 .. 240
constexpr uint8_t kBackgroundY = 40;  // luma of both areas (dark)

// bt709.mkv: a square of 75% cyan (R 0, G 191, B 191) in BT.709 YUV, the
// video tagged BT.709, at the bottom left (no subtitles there).
constexpr int kCyanX = 0;
constexpr int kCyanY = 176;
constexpr int kCyanSize = 48;

// The text track's language is "eng", the bitmap track's "deu".
struct TextCue {
    int64_t start, end;
    const char *text;
};

// Overlapping cues, two cues starting together with different ends, and a
// last one alone.
constexpr TextCue kTextCues[] = {
    {500, 1500, "One"},         {1000, 2200, "Two"},  {2600, 3000, "Three short"},
    {2600, 3600, "Three long"}, {4200, 5200, "Four"},
};

// MP4 text tracks cannot hold overlapping cues: there the cues are written as
// pages, one from each start or end of a cue to the next, holding the cues up
// then (lines joined with \N).
struct TextPage {
    int64_t start, end;
    std::string text;
};

inline std::vector<TextPage> TextPages() {
    std::vector<kit::CueSpan> spans;
    for (const TextCue &c : kTextCues) {
        spans.push_back({c.start, c.end});
    }
    std::vector<TextPage> pages;
    for (const kit::TextPage &page : kit::TextPages(spans)) {
        std::string text;
        for (size_t i : page.cues) {
            text += (text.empty() ? "" : "\\N") + std::string(kTextCues[i].text);
        }
        pages.push_back({page.start, page.end, text});
    }
    return pages;
}

struct BitmapCue {
    int64_t start, end;
    int x, y, w, h;   // rectangle on the 320x240 canvas
    uint8_t r, g, b;  // fill colour; the rectangle has a 2-pixel black edge
};

constexpr BitmapCue kBitmapCues[] = {
    {800, 1800, 20, 24, 100, 30, 0, 230, 0},
    {2400, 3400, 130, 30, 80, 30, 230, 0, 230},
    {4000, 5000, 230, 36, 70, 30, 0, 200, 230},
};

// ass.mkv: the text track as ASS with animation, a line that moves from left
// to right (PlayRes 384x288: x 60 to 324) and one that fades in and out.
constexpr TextCue kAssCues[] = {
    {500, 2500, "{\\move(60,270,324,270)}Moving"},
    {3000, 4600, "{\\fad(600,600)}Fading"},
};

// pgs.mkv: the bitmap track as PGS on a canvas kPgsScale times the video's
// size (rectangles given here on the video's 320x240). PGS has no durations:
// each picture stays until the next display set, here an empty one.
constexpr int kPgsScale = 2;
constexpr BitmapCue kPgsCues[] = {
    {300, 3300, 20, 24, 100, 30, 0, 230, 0},
    {3400, 5700, 130, 30, 80, 30, 230, 0, 230},
};

// font.mkv: an ASS track whose one cue asks for kFontFamily, a font carried
// only in the file (a Matroska attachment: DejaVu Sans Mono renamed; in
// fonts-section.mkv the ASS header's [Fonts] section instead). Its i's are as
// wide as any letter; in the default sans-serif they are narrow.
constexpr const char *kFontFamily = "Subout Test Mono";
constexpr TextCue kFontCues[] = {
    {500, 5500, "{\\fnSubout Test Mono}iiiiiiiiii"},
};

// chapters.mkv: Matroska chapters, each up to the next one's start (the last
// to the end of the pictures).
struct Chapter {
    int64_t start;
    const char *title;
};
constexpr Chapter kChapters[] = {{0, "Opening"}, {2500, "Middle"}, {4500, "End"}};

// ts.ts: MPEG-TS whose times start at kTsStartMs (video, MP2 sound, the DVB
// track of kBitmapCues; no text track).
constexpr int64_t kTsStartMs = 1001000;

}  // namespace clip

#endif
