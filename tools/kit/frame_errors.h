// How many video frames early or late each subtitle appeared and went,
// from the pictures a player presented and the cues on each (any thread).
#ifndef SUBOUT_KIT_FRAME_ERRORS_H
#define SUBOUT_KIT_FRAME_ERRORS_H

#include <stdint.h>

#include <map>
#include <vector>

namespace kit {

// A cue as it was visible in one composed picture.
struct Visible {
    uint32_t cue;
    int64_t start, end;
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

}  // namespace kit

#endif
