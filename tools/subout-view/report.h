// What the player records: the error statistics and how many
// video frames early or late each subtitle appeared and went.
#ifndef SUBOUT_VIEW_REPORT_H
#define SUBOUT_VIEW_REPORT_H

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "compose.h"
#include "trace_writer.h"

namespace view {

struct Stats {
    std::vector<double> draw_err;  // clock at draw - due, ms
    std::vector<int64_t> draw_clock;
    // Clock at each clear of a single frame and its error against the frame's
    // end; a clear right before the next draw is a replacement, not an end.
    std::vector<std::pair<int64_t, double>> clears;
};

// One presented video frame and the cues on it.
struct Presented {
    int64_t pts;
    int segment;  // counts seeks
    std::vector<Visible> subs;
    int64_t offset = 0;  // the subtitle delay when it was presented
};

// Frames early (negative) or late (positive) of every appearance and
// disappearance of a cue, against the first and last frame inside the cue's
// time moved by the delay of its frames. A seek or a change of delay starts a
// new segment (frames[i].segment); cues cut by one or by the end of playback
// count only for the edge that was played.
struct FrameErrors {
    std::map<int, int> appear, vanish;  // error in frames -> how many
};
FrameErrors ComputeFrameErrors(const std::vector<Presented> &frames);

std::string FormatSummary(const Stats &stats, const FrameErrors &fe, int frames, int dropped);

}  // namespace view

#endif
