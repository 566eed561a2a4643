// Seeking: the render loop asks, the demux thread serves.
#ifndef SUBOUT_VIEW_SEEK_H
#define SUBOUT_VIEW_SEEK_H

#include <stdint.h>

namespace view {

struct Player;

// Asks the demux thread to seek to `to`, and to switch to subtitle track
// `track` (an ordinal, -1 none) unless it is -2.
void RequestSeek(Player *p, int64_t to, int track);

// Serves a request: flushes the library, moves the clock and the demuxer,
// switches the track and feeds again the cues still up at the target.
void DoSeek(Player *p, int64_t target, int new_track);

}  // namespace view

#endif
