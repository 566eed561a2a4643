// Seeking: the render loop asks, the demux thread serves.
#ifndef SUBOUT_VIEW_SEEK_H
#define SUBOUT_VIEW_SEEK_H

#include <stdint.h>

#include <optional>

namespace view {

struct Player;

// Asks the demux thread to seek to `to`, and with a track to switch to that
// subtitle track (an ordinal, -1 none). Any thread.
void RequestSeek(Player *p, int64_t to, std::optional<int> track = std::nullopt);

// Moves the demuxer to `at` before playback starts (--start): the clock
// starts there with the first picture or sound (main thread, before the
// demux thread runs).
void StartAt(Player *p, int64_t at);

// Serves a request: flushes the library, moves the clock and the demuxer,
// switches the track and feeds again the cues still up at the target
// (demux thread).
void DoSeek(Player *p, int64_t target, std::optional<int> new_track);

}  // namespace view

#endif
