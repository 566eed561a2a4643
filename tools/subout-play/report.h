// What the player records about a run: the trace file, timing statistics, the
// summary at the end and the SVG timeline.
#ifndef SUBOUT_PLAY_REPORT_H
#define SUBOUT_PLAY_REPORT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stats.h"
#include "subtitle_items.h"
#include "trace_writer.h"

namespace play {

// The frames to send and the cues they show, as the kit loads them
// (subtitle_file, subtitle_items).
using kit::Cue;
using kit::Item;

constexpr int64_t kNotYet = INT64_MIN;

// One time a frame was on the screen.
struct Showing {
    uint32_t item = 0;
    std::vector<uint32_t> cues;  // the cues it showed
    int64_t due = 0;             // clock value it should appear at
    int64_t intended_end = 0;    // clock value it should go at
    int64_t drawn = 0;           // clock value at the draw callback
    int64_t cleared = kNotYet;
    bool by_flush = false;  // taken off early by a flush or the end of playback
    bool resumed = false;   // it was already running at the position moved to: no draw error
    bool moved = false;     // the clock was moved while it was on: no clear error
    double drawn_mono = 0;  // ms since the start, to place it among the marks
    double cleared_mono = 0;
};

// A moment the player moved or changed the clock, for the timeline.
struct Mark {
    enum Kind { kSeek, kJump, kPause, kResume, kOffset, kSpeed } kind = kSeek;
    int64_t clock = 0;  // clock value before the change
    int64_t to = 0;     // seek and jump: the new clock value; offset: the new offset
    double mono = 0;    // ms since the start
};

struct Counts {
    int cues = 0;    // cues in the stream
    int frames = 0;  // frames that show cues (overlapping cues share one)
    int sent = 0;    // cue frames sent, resends after a flush included
    int drawn = 0;
    int cleared = 0;  // showings taken off, by any clear
    int flushed = 0;  // cue frames sent and then discarded by a flush
    int late = 0;     // cue frames sent, never drawn and never flushed
    int skipped = 0;  // cue frames a forward jump passed before they were due
};

using kit::ComputeStats;
using kit::ErrorStats;

// Draw errors (draw - due) and clear errors (clear - intended end), ms.
// A showing resumed after a move has no draw error, one ended by a flush or
// on while the clock moved no clear error.
void CollectErrors(const std::vector<Showing> &shows, std::vector<double> *draw,
                   std::vector<double> *clear);

// The summary printed at the end; errors are in ms of the player clock.
std::string FormatSummary(const Counts &counts, const std::vector<Showing> &shows);

// At most max_columns display columns of text on one line (" / " between
// lines), cut at a character and marked with "..." when shortened.
std::string ShortLine(const std::string &text, int max_columns);

// Trace events. Each has "ev", the player clock and ms since the start.
using kit::TraceEvent;
nlohmann::json TraceCue(const Cue &cue, int64_t clock, double mono);
nlohmann::json TraceItem(const Item &item, int64_t clock, double mono);
nlohmann::json TraceSend(const Item &item, int64_t clock, double mono);
nlohmann::json TraceDraw(const Showing &s, uint32_t kind, int64_t pts, int64_t clock, double mono);

// Draws each cue's intended interval above the intervals it was actually
// shown, with the marks on the time axis, into f (opened for writing) and
// closes it. Returns false when the file could not be written.
// The intended times are drawn shifted by offset, the one playback began with.
bool WriteTimeline(FILE *f, const std::vector<Cue> &cues, const std::vector<Item> &items,
                   const std::vector<Showing> &shows, const std::vector<Mark> &marks,
                   int64_t offset);

}  // namespace play

#endif
