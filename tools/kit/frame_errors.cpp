/*
 * Splits the presented frames into runs of equal segment and, for each cue drawn in a run,
 * compares the frames that showed it with the frames whose pts lay inside its time. The
 * differences of frame indexes go into two histograms, one for appearing and one for vanishing.
 * Runs are measured independently of each other.
 */
#include "frame_errors.h"

#include <algorithm>
#include <map>

namespace kit {

FrameErrors ComputeFrameErrors(const std::vector<Presented> &frames) {
    FrameErrors fe;
    size_t begin = 0;
    while (begin < frames.size()) {
        size_t end = begin;
        while (end < frames.size() && frames[end].segment == frames[begin].segment) {
            ++end;
        }
        // Cues of this run of frames, by cue number.
        std::map<uint32_t, Visible> cues;
        for (size_t i = begin; i < end; ++i) {
            for (const Visible &v : frames[i].subs) {
                // emplace keeps the first sighting, so start and end come from the earliest frame
                // of the run that carried the cue.
                cues.emplace(v.cue, v);
            }
        }
        for (const auto &kv : cues) {
            const Visible &c = kv.second;
            const int64_t offset = frames[begin].offset;
            const int64_t s = c.start + offset, e = c.end + offset;
            long first_shown = -1, last_shown = -1, first_in = -1, last_in = -1;
            for (size_t i = begin; i < end; ++i) {
                const Presented &f = frames[i];
                bool on = std::any_of(f.subs.begin(), f.subs.end(),
                                      [&](const Visible &v) { return v.cue == c.cue; });
                if (on) {
                    last_shown = static_cast<long>(i);
                    if (first_shown < 0) {
                        first_shown = static_cast<long>(i);
                    }
                }
                // An end not after the start means open-ended: the cue then has no last frame to
                // measure.
                if (f.pts >= s && (c.end <= c.start || f.pts < e)) {
                    last_in = static_cast<long>(i);
                    if (first_in < 0) {
                        first_in = static_cast<long>(i);
                    }
                }
            }
            if (first_in < 0 || first_shown < 0) {
                continue;
            }
            // With pts 0, 40, 80, 120 and a cue from 50 to 100, first_in is 2; first shown on
            // frame 3, it counts in appear[1].
            if (first_in > static_cast<long>(begin)) {  // the start was played
                fe.appear[static_cast<int>(first_shown - first_in)]++;
            }
            // In that example last_in is 2 and frame 3 follows it, so the end is counted.
            if (c.end > c.start && last_in + 1 < static_cast<long>(end)) {  // so was the end
                fe.vanish[static_cast<int>(last_shown - last_in)]++;
            }
        }
        begin = end;
    }
    return fe;
}

}  // namespace kit
