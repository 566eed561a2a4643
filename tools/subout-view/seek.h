// Seeking: the render loop asks, the demux thread serves.
#ifndef SUBOUT_VIEW_SEEK_H
#define SUBOUT_VIEW_SEEK_H

#include <stdint.h>

#include <optional>

namespace view {

struct Player;

// Asks the demux thread to seek to `to`, and with a track to switch to that
// subtitle track (an ordinal, -1 none); returns the request's serial. Any
// thread.
uint64_t RequestSeek(Player *p, int64_t to, std::optional<int> track = std::nullopt,
                     int cue_step = 0, std::optional<int> audio = std::nullopt);

// Where a cue step (+1 next, -1 previous) from `from` lands: the start of
// the next cue of the shown track known so far, or of the one before the cue
// up at `from`; -1 if there is none (demux thread).
int64_t CueStepTarget(Player *p, int64_t from, int step);

// Where a seek to t lands: inside the file, from its first time to half a
// second before its end when the end is known. Any thread.
int64_t ClampTarget(const Player *p, int64_t t);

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
