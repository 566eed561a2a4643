// Decoded subtitles to frame records, sent to the library (demux thread).
#ifndef SUBOUT_VIEW_SUBTITLES_H
#define SUBOUT_VIEW_SUBTITLES_H

#include <stdint.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace view {

struct Player;

// Hands frames to the library in order; what it refuses stays for later.
void SendPending(Player *p);

// Sends the text pages that are complete once the demuxer has reached this
// time (INT64_MAX at the end: all of them).
void EmitPages(Player *p, int64_t reached);

// Sends the held bitmap frame, if any, ending at end (-1: no end known, the
// library's rule for frames without duration applies).
void ReleaseHeld(Player *p, int64_t end);

// Decodes a packet of the shown track into text cues or a bitmap frame.
void DecodeSubtitle(Player *p, AVPacket *pkt);

}  // namespace view

#endif
