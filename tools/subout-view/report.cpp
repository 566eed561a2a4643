#include "report.h"

#include <algorithm>
#include <set>

#include "stats.h"

namespace view {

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
            if (first_in > static_cast<long>(begin)) {  // the start was played
                fe.appear[static_cast<int>(first_shown - first_in)]++;
            }
            if (c.end > c.start && last_in + 1 < static_cast<long>(end)) {  // so was the end
                fe.vanish[static_cast<int>(last_shown - last_in)]++;
            }
        }
        begin = end;
    }
    return fe;
}

namespace {

std::string Stat(const char *name, std::vector<double> v) {
    if (v.empty()) {
        return std::string("  ") + name + " none\n";
    }
    const kit::ErrorStats s = kit::ComputeStats(std::move(v));
    char buf[160];
    snprintf(buf, sizeof buf, "  %s min %+.0f  median %+.0f  p99 %+.0f  max %+.0f ms  (%zu)\n",
             name, s.min, s.median, s.p99, s.max, s.n);
    return buf;
}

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
