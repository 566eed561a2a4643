// The SVG timeline: the player clock runs left to right in bands of up to a
// minute, stacked downwards so that long files stay readable. In each band the
// cues sit in as few lanes as their overlaps need; under each lane its
// showings, split where the clock was moved and kept to their cue's own time,
// in as many sub-rows as needed so that a showing repeated after a seek back
// stands apart from the first one.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "report.h"

namespace play {

namespace {

constexpr double kLeft = 90, kRight = 20, kWidth = 1200, kPlot = kWidth - kLeft - kRight;
constexpr size_t kMaxLanes = 6, kMaxShowRows = 4;  // beyond these, bars share a row
constexpr double kLegendH = 64, kLabelH = 14, kBarH = 10, kGap = 4, kAxisH = 34;

std::string Escape(const std::string &s) {
    std::string out;
    for (char ch : s) {
        switch (ch) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // Control characters other than tab are not allowed in XML.
                if (static_cast<unsigned char>(ch) >= 0x20 || ch == '\t') {
                    out += ch;
                }
        }
    }
    return out;
}

std::string TimeLabel(int64_t ms) {
    char buf[32];
    long long s = ms / 1000;
    if (s >= 3600) {
        snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    }
    return buf;
}

// A stretch of clock time something was on the screen.
struct Span {
    int64_t from, to;
    bool by_flush;
    size_t cue;  // index into the cues
};

// Lowest lane free at each interval's start (intervals in start order), at
// most max_lanes; when all are taken the interval shares the lane that frees
// first, so that thousands of cues at once still give a picture of some size.
std::vector<int> AssignLanes(const std::vector<std::pair<int64_t, int64_t>> &spans,
                             size_t max_lanes, int *lanes) {
    std::vector<int64_t> lane_end;
    std::vector<int> out;
    for (const auto &s : spans) {
        size_t l = 0;
        while (l < lane_end.size() && lane_end[l] > s.first) {
            ++l;
        }
        if (l == lane_end.size() && lane_end.size() >= max_lanes) {
            l = static_cast<size_t>(std::min_element(lane_end.begin(), lane_end.end()) -
                                    lane_end.begin());
        }
        if (l == lane_end.size()) {
            lane_end.push_back(s.second);
        } else {
            lane_end[l] = std::max(lane_end[l], s.second);
        }
        out.push_back(static_cast<int>(l));
    }
    *lanes = std::max<int>(1, static_cast<int>(lane_end.size()));
    return out;
}

// A showing of cue `cue` (on the sheet from cue_start to cue_end) as clock
// spans, each drawn where it was on the screen at the cue's own time. A seek
// or jump while it was on moves the clock elsewhere: the span before it ends
// there. A seek's flush takes the showing off; after a jump it may stay up a
// moment (past a forward jump, until the library clears it), and it is drawn
// on from the new position only from where that lies inside the cue's time.
void SplitShowing(const Showing &s, const std::vector<Mark> &marks, size_t cue, int64_t cue_start,
                  int64_t cue_end, std::vector<Span> *out) {
    int64_t from = s.drawn;
    bool moved = false;
    auto add = [&](int64_t to) {
        if (moved) {
            from = std::max(from, cue_start);
            if (from >= cue_end || to <= from) {
                return;
            }
        }
        out->push_back({from, std::max(from, to), s.by_flush, cue});
    };
    double until = s.cleared == kNotYet ? s.drawn_mono : s.cleared_mono;
    for (const Mark &m : marks) {
        if ((m.kind == Mark::kSeek || m.kind == Mark::kJump) && m.mono > s.drawn_mono &&
            m.mono < until) {
            add(m.clock);
            if (m.kind == Mark::kSeek) {
                return;
            }
            moved = true;
            from = m.to;
        }
    }
    add(s.cleared == kNotYet ? s.drawn : s.cleared);
}

struct Sheet {
    int64_t t_max = 1000, band_ms = 1000;
    int bands = 1;
    int lanes = 1;
    std::vector<int> cue_lane;
    int sub_rows = 1;  // showing rows under each lane
    std::vector<int> span_row;
    double band_h = 0;
};

double X(const Sheet &l, int64_t t) {
    return kLeft + kPlot * static_cast<double>(t % l.band_ms) / static_cast<double>(l.band_ms);
}

double BandTop(const Sheet &l, int band) {
    return kLegendH + l.band_h * band;
}

double LaneTop(const Sheet &l, int band, int lane) {
    return BandTop(l, band) + 16 + lane * (kLabelH + kBarH + l.sub_rows * (kBarH + 2) + kGap);
}

// Calls f(band, from, to) for each piece of [from, to) within one band.
template <typename F>
void ForBands(const Sheet &l, int64_t from, int64_t to, F f) {
    for (int64_t t = from; t < to || t == from;) {
        int band = static_cast<int>(t / l.band_ms);
        int64_t band_end = (band + 1) * l.band_ms;
        f(band, t, std::min(to, band_end));
        if (to <= band_end) {
            break;
        }
        t = band_end;
    }
}

void WriteLegend(FILE *f) {
    fprintf(f,
            "<text x=\"10\" y=\"20\" font-size=\"14\">subout-play timeline: each cue's intended "
            "time and the times it was shown, on the player clock</text>\n");
    struct Key {
        const char *color, *text;
        bool line;
    } keys[] = {{"#bbb", "intended", false},
                {"#36c", "shown", false},
                {"#d33", "ended by a flush", false},
                {"#e80", "seek (flush)", true},
                {"#93c", "jump (no flush)", true},
                {"#888", "pause / resume", true},
                {"#2a2", "offset or speed change", true}};
    double x = 10;
    for (const Key &k : keys) {
        if (k.line) {
            fprintf(f,
                    "<line x1=\"%.0f\" y1=\"34\" x2=\"%.0f\" y2=\"48\" stroke=\"%s\" "
                    "stroke-width=\"2\"/>\n",
                    x + 5, x + 5, k.color);
        } else {
            fprintf(f, "<rect x=\"%.0f\" y=\"36\" width=\"14\" height=\"10\" fill=\"%s\"/>\n", x,
                    k.color);
        }
        fprintf(f, "<text x=\"%.0f\" y=\"45\">%s</text>\n", x + 19, k.text);
        x += 30 + 7.0 * static_cast<double>(strlen(k.text));
    }
}

void WriteAxis(FILE *f, const Sheet &l, int band) {
    double bottom = BandTop(l, band) + l.band_h - kAxisH;
    int64_t t0 = band * l.band_ms, t1 = std::min(l.t_max, t0 + l.band_ms);
    int64_t label_every = l.band_ms <= 15000 ? 1000 : l.band_ms <= 30000 ? 5000 : 10000;
    for (int64_t t = t0; t <= t1; t += 1000) {
        double x = t == t0 + l.band_ms ? kLeft + kPlot : X(l, t);
        fprintf(f, "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#eee\"/>\n", x,
                BandTop(l, band) + 12, x, bottom);
        if (t % label_every == 0) {
            fprintf(f, "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n", x,
                    bottom + 14, TimeLabel(t).c_str());
        }
    }
    fprintf(f,
            "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#444\"/>\n"
            "<text x=\"10\" y=\"%.0f\" font-size=\"11\">clock (m:s)</text>\n",
            kLeft, bottom, kLeft + kPlot, bottom, bottom + 14);
    for (int lane = 0; lane < l.lanes; ++lane) {
        double y = LaneTop(l, band, lane);
        fprintf(f,
                "<text x=\"10\" y=\"%.1f\" fill=\"#666\">intended</text>\n"
                "<text x=\"10\" y=\"%.1f\" fill=\"#666\">shown</text>\n",
                y + kLabelH + kBarH - 1, y + kLabelH + kBarH + kBarH + 1);
    }
}

// label_end: per band and lane, where the last label written there ends, so
// that labels of cues sharing a lane never run over each other. The bar is
// c's time on the sheet (from 0 on); the hover text gives its real times,
// real_start..real_end (before 0 too). Each bar has an edge and ends half a
// pixel short of its last ms, so cues that touch stay two bars.
void WriteCue(FILE *f, const Sheet &l, const Cue &c, int64_t real_start, int64_t real_end, int lane,
              std::map<std::pair<int, int>, double> *label_end) {
    ForBands(l, c.start, c.end, [&](int band, int64_t a, int64_t b) {
        double y = LaneTop(l, band, lane);
        double x0 = X(l, a), w = std::max(1.0, X(l, b - 1) - x0 - 0.5);
        fprintf(f,
                "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.0f\" fill=\"#bbb\" "
                "stroke=\"#666\" stroke-width=\"0.5\">"
                "<title>#%u %s: intended %lld..%lld ms</title></rect>\n",
                x0, y + kLabelH, w, kBarH, c.id, Escape(ShortLine(c.label, 200)).c_str(),
                static_cast<long long>(real_start), static_cast<long long>(real_end));
        // The label goes above the bar, only as far as the bar reaches; a
        // narrow bar keeps at least its number.
        int columns = static_cast<int>(w / 6.5);
        double &taken = (*label_end)[{band, lane}];
        const std::string number = "#" + std::to_string(c.id);
        if (a == c.start && columns >= static_cast<int>(number.size()) && x0 >= taken) {
            taken = x0 + w;
            std::string label = columns >= 6 ? number + " " + c.label : number;
            fprintf(f, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\">%s</text>\n", x0,
                    y + kLabelH - 3, Escape(ShortLine(label, columns)).c_str());
        }
    });
}

// One showing of cue `id`: its bar says which cue it is.
void WriteSpan(FILE *f, const Sheet &l, const Span &s, uint32_t id, int lane, int row) {
    ForBands(l, s.from, s.to, [&](int band, int64_t a, int64_t b) {
        double y = LaneTop(l, band, lane) + kLabelH + kBarH + 2 + row * (kBarH + 2);
        double x0 = X(l, a);
        double w = std::max(2.0, (b == a ? 0 : X(l, b - 1) - x0 + 1));
        fprintf(f,
                "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.0f\" fill=\"%s\" "
                "stroke=\"#124\" stroke-width=\"0.5\"><title>#%u shown %lld..%lld ms</title>"
                "</rect>\n",
                x0, y, w, kBarH, s.by_flush ? "#d33" : "#36c", id, static_cast<long long>(s.from),
                static_cast<long long>(s.to));
    });
}

void WriteMark(FILE *f, const Sheet &l, const Mark &m) {
    const char *color = "#2a2";
    std::string text;
    switch (m.kind) {
        case Mark::kSeek:
            color = "#e80";
            text = "seek to " + TimeLabel(m.to);
            break;
        case Mark::kJump:
            color = "#93c";
            text = "jump to " + TimeLabel(m.to);
            break;
        case Mark::kPause:
        case Mark::kResume:
            color = "#888";
            text = m.kind == Mark::kPause ? "pause" : "resume";
            break;
        case Mark::kOffset:
            text = "offset " + std::to_string(m.to) + " ms";
            break;
        case Mark::kSpeed:
            text = "speed";
            break;
    }
    int64_t t = std::min(std::max<int64_t>(m.clock, 0), l.t_max);
    int band = static_cast<int>(std::min<int64_t>(t / l.band_ms, l.bands - 1));
    double x = t == (band + 1) * l.band_ms ? kLeft + kPlot : X(l, t);
    double top = BandTop(l, band) + 4, bottom = BandTop(l, band) + l.band_h - kAxisH;
    fprintf(f,
            "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"%s\" "
            "stroke-width=\"2\"%s><title>%s at %s</title></line>\n"
            "<text x=\"%.1f\" y=\"%.0f\" font-size=\"10\" fill=\"%s\">%s</text>\n",
            x, top, x, bottom, color,
            m.kind == Mark::kPause || m.kind == Mark::kResume ? " stroke-dasharray=\"4 3\"" : "",
            Escape(text).c_str(), TimeLabel(m.clock).c_str(), x + 3, top + 8, color,
            Escape(text).c_str());
}

}  // namespace

bool WriteTimeline(FILE *f, const std::vector<Cue> &cues_as_timed, const std::vector<Item> &items,
                   const std::vector<Showing> &shows, const std::vector<Mark> &marks,
                   int64_t offset) {
    Sheet l;
    std::vector<Cue> cues = cues_as_timed;
    std::vector<std::pair<int64_t, int64_t>> cue_spans;
    for (Cue &c : cues) {
        c.start = std::max<int64_t>(0, c.start + offset);
        c.end = std::max<int64_t>(c.start + 1, c.end + offset);
        cue_spans.push_back({c.start, c.end});
        l.t_max = std::max(l.t_max, c.end);
    }
    l.cue_lane = AssignLanes(cue_spans, kMaxLanes, &l.lanes);
    // Every showing of a frame, once per cue it showed, split at moves.
    std::vector<Span> spans;
    for (const Showing &s : shows) {
        std::vector<uint32_t> ids = s.cues;
        if (ids.empty() && s.item >= 1 && s.item <= items.size()) {
            ids = items[s.item - 1].cues;
        }
        for (uint32_t id : ids) {
            if (id >= 1 && id <= cues.size()) {
                SplitShowing(s, marks, id - 1, cues[id - 1].start, cues[id - 1].end, &spans);
            }
        }
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [](const Span &a, const Span &b) { return a.from < b.from; });
    // Sub-rows per lane: showings that overlap in clock time go one below the other.
    std::map<int, std::vector<std::pair<int64_t, int64_t>>> by_lane;
    std::map<int, std::vector<size_t>> index_by_lane;
    for (size_t i = 0; i < spans.size(); ++i) {
        int lane = l.cue_lane[spans[i].cue];
        by_lane[lane].push_back({spans[i].from, std::max(spans[i].to, spans[i].from + 1)});
        index_by_lane[lane].push_back(i);
        l.t_max = std::max(l.t_max, spans[i].to);
    }
    l.span_row.assign(spans.size(), 0);
    for (auto &kv : by_lane) {
        int rows = 1;
        std::vector<int> r = AssignLanes(kv.second, kMaxShowRows, &rows);
        for (size_t k = 0; k < r.size(); ++k) {
            l.span_row[index_by_lane[kv.first][k]] = r[k];
        }
        l.sub_rows = std::max(l.sub_rows, rows);
    }
    l.band_ms = l.t_max <= 120000 ? (l.t_max + 999) / 1000 * 1000 : 60000;
    l.bands = static_cast<int>((l.t_max + l.band_ms - 1) / l.band_ms);
    l.band_h = 16 + l.lanes * (kLabelH + kBarH + l.sub_rows * (kBarH + 2) + kGap) + kAxisH;
    double height = kLegendH + l.band_h * l.bands + 10;
    fprintf(f,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
            "font-family=\"sans-serif\" font-size=\"12\">\n"
            "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
            kWidth, height);
    WriteLegend(f);
    for (int band = 0; band < l.bands; ++band) {
        WriteAxis(f, l, band);
    }
    std::map<std::pair<int, int>, double> label_end;
    for (size_t i = 0; i < cues.size(); ++i) {
        WriteCue(f, l, cues[i], cues_as_timed[i].start + offset, cues_as_timed[i].end + offset,
                 l.cue_lane[i], &label_end);
    }
    for (size_t i = 0; i < spans.size(); ++i) {
        WriteSpan(f, l, spans[i], cues[spans[i].cue].id, l.cue_lane[spans[i].cue], l.span_row[i]);
    }
    for (const Mark &m : marks) {
        WriteMark(f, l, m);
    }
    fprintf(f, "</svg>\n");
    bool ok = !ferror(f);
    return fclose(f) == 0 && ok;
}

}  // namespace play
