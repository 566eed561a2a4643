// Seeking on the demux thread, in the order the integration guide gives:
// stop feeding, flush the library, move the clock, then feed again from the
// new position. The render loop asks through the request channel
// (requests.h).
#ifndef SUBOUT_VIEW_SEEK_H
#define SUBOUT_VIEW_SEEK_H

#include <stdint.h>

namespace view {

struct Player;

// Moves the demuxer to `at` before playback starts (--start): the clock
// starts there with the first picture or sound (main thread, before the
// demux thread runs).
void StartAt(Player *p, int64_t at);

// Serves the latest seek asked for, if one is waiting: switches the sound
// track, finds a cue step's target, flushes the library, moves the clock and
// the demuxer, switches the subtitle track and feeds again the cues still up
// at the target. Returns whether it did (demux thread).
bool ServeSeek(Player *p);

}  // namespace view

#endif
