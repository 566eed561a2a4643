#include "report.h"

#include <math.h>

#include <algorithm>
#include <map>

namespace play {

ErrorStats ComputeStats(std::vector<double> values) {
    ErrorStats s;
    s.n = values.size();
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    auto rank = [&](double p) {
        size_t r = static_cast<size_t>(ceil(p * static_cast<double>(values.size())));
        return values[std::min(values.size() - 1, r == 0 ? 0 : r - 1)];
    };
    s.min = values.front();
    s.max = values.back();
    s.median = rank(0.5);
    s.p99 = rank(0.99);
    return s;
}

void CollectErrors(const std::vector<Showing> &shows, std::vector<double> *draw,
                   std::vector<double> *clear) {
    for (const Showing &s : shows) {
        draw->push_back(static_cast<double>(s.drawn - s.due));
        if (s.cleared != kNotYet && !s.by_flush) {
            clear->push_back(static_cast<double>(s.cleared - s.intended_end));
        }
    }
}

namespace {

std::string StatsLine(const char *name, const ErrorStats &s) {
    char buf[160];
    if (s.n == 0) {
        snprintf(buf, sizeof buf, "  %-11s none\n", name);
    } else {
        snprintf(buf, sizeof buf,
                 "  %-11s min %+.0f  median %+.0f  p99 %+.0f  max %+.0f ms  (%zu)\n", name, s.min,
                 s.median, s.p99, s.max, s.n);
    }
    return buf;
}

}  // namespace

std::string FormatSummary(const Counts &c, const std::vector<Showing> &shows) {
    std::vector<double> draw, clear;
    CollectErrors(shows, &draw, &clear);
    char buf[256];
    snprintf(buf, sizeof buf,
             "summary: %d cues; sent %d, drawn %d, dropped as late %d, flushed %d, cleared %d\n",
             c.items, c.sent, c.drawn, c.late, c.flushed, c.cleared);
    return std::string(buf) + StatsLine("draw error", ComputeStats(draw)) +
           StatsLine("clear error", ComputeStats(clear));
}

void TraceLine(FILE *f, const nlohmann::json &event) {
    if (!f) {
        return;
    }
    std::string line = event.dump();
    fprintf(f, "%s\n", line.c_str());
}

namespace {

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
            case '\n':
                out += " / ";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

}  // namespace

bool WriteTimeline(const std::string &path, const std::vector<Item> &items,
                   const std::vector<Showing> &shows, std::string *err) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        *err = "cannot write " + path;
        return false;
    }
    // Rows: one per cue; shows without a row of their own (unknown items) are skipped.
    std::map<uint32_t, int> row;
    std::map<uint32_t, int64_t> due_of, end_of;
    int64_t t_max = 1000;
    for (const Item &it : items) {
        if (!it.cue) {
            continue;
        }
        int r = static_cast<int>(row.size());
        row[it.id] = r;
        due_of[it.id] = it.start;
        end_of[it.id] = it.end;
        t_max = std::max(t_max, it.end);
    }
    for (const Showing &s : shows) {
        // The intended interval moves with the offset the cue was shown with.
        if (row.count(s.item)) {
            int64_t shift = s.intended_end - items[s.item - 1].end;
            due_of[s.item] = items[s.item - 1].start + shift;
            end_of[s.item] = s.intended_end;
        }
        t_max = std::max({t_max, s.intended_end, s.cleared == kNotYet ? s.drawn : s.cleared});
    }
    const double left = 230, right = 20, top = 40, row_h = 28;
    const double width = 1200, plot = width - left - right;
    const double height = top + row_h * static_cast<double>(row.size()) + 40;
    auto X = [&](int64_t t) {
        return left + plot * static_cast<double>(t) / static_cast<double>(t_max);
    };
    fprintf(f,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
            "font-family=\"sans-serif\" font-size=\"12\">\n"
            "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
            "<text x=\"10\" y=\"20\" font-size=\"14\">subout-play timeline: grey = intended, "
            "blue = shown (red: ended by a flush)</text>\n",
            width, height);
    for (int64_t t = 0; t <= t_max; t += 1000) {
        double x = X(t);
        fprintf(f, "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#eee\"/>\n", x,
                top - 8, x, height - 30);
        if (t % 5000 == 0) {
            fprintf(f, "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%llds</text>\n", x,
                    height - 15, static_cast<long long>(t / 1000));
        }
    }
    for (const Item &it : items) {
        if (!it.cue) {
            continue;
        }
        double y = top + row_h * row[it.id];
        std::string label = Escape(it.label);
        if (label.size() > 34) {
            label = label.substr(0, 32) + "...";
        }
        fprintf(f, "<text x=\"10\" y=\"%.1f\">#%u %s</text>\n", y + 14, it.id, label.c_str());
        fprintf(f,
                "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"9\" fill=\"#bbb\">"
                "<title>intended %lld..%lld ms</title></rect>\n",
                X(due_of[it.id]), y + 2, std::max(1.0, X(end_of[it.id]) - X(due_of[it.id])),
                static_cast<long long>(due_of[it.id]), static_cast<long long>(end_of[it.id]));
    }
    for (const Showing &s : shows) {
        if (!row.count(s.item)) {
            continue;
        }
        double y = top + row_h * row[s.item] + 13;
        int64_t end = s.cleared == kNotYet ? s.drawn : s.cleared;
        fprintf(f,
                "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"9\" fill=\"%s\" "
                "fill-opacity=\"0.75\"><title>shown %lld..%lld ms</title></rect>\n",
                X(s.drawn), y, std::max(1.0, X(end) - X(s.drawn)), s.by_flush ? "#d33" : "#36c",
                static_cast<long long>(s.drawn), static_cast<long long>(end));
    }
    fprintf(f, "</svg>\n");
    bool ok = fclose(f) == 0;
    if (!ok) {
        *err = "cannot write " + path;
    }
    return ok;
}

}  // namespace play
