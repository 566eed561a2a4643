/*
 * Turns the errors recorded during playback into the summary text: one line for the pictures and
 * draws, one each for the draw and clear errors, then the two frame histograms. Clears that a draw
 * follows closely are filtered out first, so the clear line measures real ends only.
 */
#include "report.h"

#include "stats.h"

namespace view {

namespace {

std::string Stat(const char *name, std::vector<double> v) {
    if (v.empty()) {
        return std::string("  ") + name + " none\n";
    }
    const kit::ErrorStats s = kit::ComputeStats(std::move(v));
    char buf[160];
    // The sign is printed even when positive, so a late draw reads +12 and an early one -12.
    snprintf(buf, sizeof buf, "  %s min %+.0f  median %+.0f  p99 %+.0f  max %+.0f ms  (%zu)\n",
             name, s.min, s.median, s.p99, s.max, s.n);
    return buf;
}

// The map iterates by key, so the counts run from the lowest frame offset up: {-1: 2, 0: 40}
// prints " -1:2 +0:40".
std::string Histogram(const char *name, const std::map<int, int> &h) {
    std::string s = std::string("  ") + name + " in frames:";
    if (h.empty()) {
        s += " none";
    }
    for (const auto &kv : h) {
        char buf[32];
        snprintf(buf, sizeof buf, " %+d:%d", kv.first, kv.second);
        s += buf;
    }
    return s + "\n";
}

}  // namespace

std::string FormatSummary(const Stats &stats, const FrameErrors &fe, int frames, int dropped) {
    char head[128];
    snprintf(head, sizeof head, "summary: %d frames presented, %d dropped as late; %zu draws\n",
             frames, dropped, stats.draw_err.size());
    std::vector<double> clear_err;
    for (const auto &c : stats.clears) {
        // A draw from 0 to 50 ms after the clear makes it a replacement: for a clear at 1000, a
        // draw at 1050 drops it, one at 1051 keeps it.
        bool replaced = std::any_of(stats.draw_clock.begin(), stats.draw_clock.end(),
                                    [&](int64_t d) { return d >= c.first && d <= c.first + 50; });
        if (!replaced) {
            clear_err.push_back(c.second);
        }
    }
    return head + Stat("draw error ", stats.draw_err) + Stat("clear error", clear_err) +
           Histogram("appeared", fe.appear) + Histogram("went    ", fe.vanish);
}

}  // namespace view
