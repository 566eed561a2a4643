// What the player records about a run: the trace file, timing statistics, the
// summary at the end and the SVG timeline.
#ifndef SUBOUT_PLAY_REPORT_H
#define SUBOUT_PLAY_REPORT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert.h"

namespace play {

constexpr int64_t kNotYet = INT64_MIN;

// One time a cue was on the screen.
struct Showing {
    uint32_t item = 0;
    int64_t due = 0;           // clock value it should appear at
    int64_t intended_end = 0;  // clock value it should go at
    int64_t drawn = 0;         // clock value at the draw callback
    int64_t cleared = kNotYet;
    bool by_flush = false;  // taken off early by a flush or the end of playback
};

struct Counts {
    int items = 0;  // cues in the stream
    int sent = 0;   // cue frames sent, resends after a flush included
    int drawn = 0;
    int cleared = 0;  // showings taken off, by any clear
    int flushed = 0;  // cue frames sent and then discarded by a flush
    int late = 0;     // cue frames sent, never drawn and never flushed
};

struct ErrorStats {
    size_t n = 0;
    double min = 0, median = 0, p99 = 0, max = 0;
};

// Nearest-rank statistics of the values.
ErrorStats ComputeStats(std::vector<double> values);

// Draw errors (draw - due) and clear errors (clear - intended end), ms;
// showings ended by a flush have no clear error.
void CollectErrors(const std::vector<Showing> &shows, std::vector<double> *draw,
                   std::vector<double> *clear);

std::string FormatSummary(const Counts &counts, const std::vector<Showing> &shows);

// Writes one JSON object as a line; f may be NULL.
void TraceLine(FILE *f, const nlohmann::json &event);

// Draws each cue's intended interval above the intervals it was actually shown.
bool WriteTimeline(const std::string &path, const std::vector<Item> &items,
                   const std::vector<Showing> &shows, std::string *err);

}  // namespace play

#endif
