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
#include "frame_errors.h"
#include "trace_writer.h"

namespace view {

struct Stats {
    std::vector<double> draw_err;  // clock at draw - due, ms
    std::vector<int64_t> draw_clock;
    // Clock at each clear of a single frame and its error against the frame's
    // end; a clear right before the next draw is a replacement, not an end.
    std::vector<std::pair<int64_t, double>> clears;
};

// The pictures presented, and the frames early or late of each cue on them
// (kit frame_errors).
using kit::ComputeFrameErrors;
using kit::FrameErrors;
using kit::Presented;

std::string FormatSummary(const Stats &stats, const FrameErrors &fe, int frames, int dropped);

}  // namespace view

#endif
