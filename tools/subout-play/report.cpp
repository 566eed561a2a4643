/*
 * Turns what the player collected during a run into text and JSON. FormatSummary lets
 * CollectErrors split the showings into draw and clear errors, reduces both lists with
 * ComputeStats and prints them below the counters. The Trace functions each build one event on top
 * of TraceEvent and leave the writing to the caller. Nothing here takes a lock, so data shared
 * with the callbacks has to be held still by the caller, as OnDraw does.
 */
#include "report.h"

#include <math.h>

#include <algorithm>
#include <map>

namespace play {

void CollectErrors(const std::vector<Showing> &shows, std::vector<double> *draw,
                   std::vector<double> *clear) {
    for (const Showing &s : shows) {
        if (!s.resumed) {
            // Positive means late: due at 1000 and drawn at 1012 gives +12.
            draw->push_back(static_cast<double>(s.drawn - s.due));
        }
        // A showing still on the screen has cleared at kNotYet, which is INT64_MIN; the
        // subtraction below would overflow on it.
        if (s.cleared != kNotYet && !s.by_flush && !s.moved) {
            clear->push_back(static_cast<double>(s.cleared - s.intended_end));
        }
    }
}

namespace {

std::string Plural(const char *word, size_t n) {
    return std::string(word) + (n == 1 ? "" : "s");
}

// Statistics of one kind of error; a 99th percentile needs 100 samples.
std::string StatsLine(const char *name, const char *what, const ErrorStats &s,
                      const std::string &note) {
    char buf[200];
    if (s.n == 0) {
        snprintf(buf, sizeof buf, "  %-11s none%s\n", name, note.c_str());
    } else if (s.n < 100) {
        snprintf(buf, sizeof buf,
                 "  %-11s min %+.0f  median %+.0f  max %+.0f player-clock ms  (%zu %s%s)\n", name,
                 s.min, s.median, s.max, s.n, Plural(what, s.n).c_str(), note.c_str());
    } else {
        snprintf(buf, sizeof buf,
                 "  %-11s min %+.0f  median %+.0f  p99 %+.0f  max %+.0f player-clock ms"
                 "  (%zu %s%s)\n",
                 name, s.min, s.median, s.p99, s.max, s.n, Plural(what, s.n).c_str(), note.c_str());
    }
    return buf;
}

// Bytes of the UTF-8 sequence that starts with c.
size_t SequenceLength(unsigned char c) {
    // A stray continuation byte (0x80 to 0xBF) counts as 1, so a loop stepping by this length
    // moves on even in malformed text. 0xE2 gives 3.
    return c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
}

}  // namespace

std::string FormatSummary(const Counts &c, const std::vector<Showing> &shows) {
    std::vector<double> draw, clear;
    CollectErrors(shows, &draw, &clear);
    // CollectErrors leaves out of draw exactly the resumed showings, so 10 showings with 8 draw
    // errors mean 2 resumed.
    size_t resumed = shows.size() - draw.size();
    char buf[320];
    int n = snprintf(buf, sizeof buf,
                     "summary: %d cues in %d frames; sent %d, drawn %d, dropped as late %d, "
                     "flushed %d, cleared %d",
                     c.cues, c.frames, c.sent, c.drawn, c.late, c.flushed, c.cleared);
    // snprintf returns a negative value on failure, which would become a huge size_t. The seven
    // numbers at their widest still fit buf, so otherwise n is the length written.
    std::string out(buf, static_cast<size_t>(std::max(n, 0)));
    if (c.skipped > 0) {
        out += ", skipped by a jump " + std::to_string(c.skipped);
    }
    out += "\n";
    std::string note;
    if (resumed > 0) {
        note = "; " + std::to_string(resumed) + " running at a seek or jump not counted";
    }
    // Showings that were moved and then flushed are not in this count.
    size_t moved = static_cast<size_t>(std::count_if(
        shows.begin(), shows.end(), [](const Showing &s) { return s.moved && !s.by_flush; }));
    std::string clear_note;
    if (moved > 0) {
        clear_note = "; " + std::to_string(moved) + " on at a seek or jump not counted";
    }
    return out + StatsLine("draw error", "draw", ComputeStats(draw), note) +
           StatsLine("clear error", "clear", ComputeStats(clear), clear_note);
}

std::string ShortLine(const std::string &text, int max_columns) {
    std::string one;
    for (char ch : text) {
        if (ch == '\n') {
            one += " / ";
        } else {
            one += ch;
        }
    }
    if (kit::DisplayWidth(one) <= max_columns) {
        return one;
    }
    std::string out;
    int used = 0;
    for (size_t i = 0; i < one.size();) {
        // A sequence cut off at the end of the text is limited to the bytes that are left.
        size_t len = std::min(SequenceLength(static_cast<unsigned char>(one[i])), one.size() - i);
        std::string glyph = one.substr(i, len);
        int w = kit::DisplayWidth(glyph);
        // Three columns stay free for the dots: with a limit of 60 the text gets 57, so a glyph
        // two columns wide no longer fits once 56 are used.
        if (used + w > max_columns - 3) {
            break;
        }
        out += glyph;
        used += w;
        i += len;
    }
    return out + "...";
}

nlohmann::json TraceCue(const Cue &cue, int64_t clock, double mono) {
    nlohmann::json e = TraceEvent("cue", clock, mono);
    e["cue"] = cue.id;
    e["start"] = cue.start;
    e["end"] = cue.end;
    e["label"] = ShortLine(cue.label, 200);
    return e;
}

nlohmann::json TraceItem(const Item &item, int64_t clock, double mono) {
    nlohmann::json e = TraceEvent("item", clock, mono);
    e["item"] = item.id;
    e["kind"] = item.frame.kind;
    e["cue"] = item.cue;
    e["cues"] = item.cues;
    e["start"] = item.start;
    e["end"] = item.end;
    // The test counts bytes, the cut counts columns. Labels up to 4096 bytes keep their line
    // breaks; longer ones are put on one line and shortened only if they are also too wide.
    e["label"] = item.label.size() > 4096 ? ShortLine(item.label, 4096) : item.label;
    return e;
}

nlohmann::json TraceSend(const Item &item, int64_t clock, double mono) {
    nlohmann::json e = TraceEvent("send", clock, mono);
    e["item"] = item.id;
    e["kind"] = item.frame.kind;
    e["pts"] = item.start;
    e["duration"] = item.frame.duration;
    e["cue"] = item.cue;
    return e;
}

nlohmann::json TraceDraw(const Showing &s, uint32_t kind, int64_t pts, int64_t clock, double mono) {
    nlohmann::json e = TraceEvent("draw", clock, mono);
    e["item"] = s.item;
    e["cues"] = s.cues;
    e["kind"] = kind;
    e["pts"] = pts;
    e["due"] = s.due;
    e["end"] = s.intended_end;
    // due already contains the offset, pts does not: pts 5000 with offset 200 is due at 5200, and
    // a draw at 5215 gives err 15.
    e["err"] = clock - s.due;
    // Written only when true, so a reader of the trace must take a missing key as false.
    if (s.resumed) {
        e["resumed"] = true;
    }
    return e;
}

}  // namespace play
