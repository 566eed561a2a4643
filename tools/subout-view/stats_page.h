// The statistics page (i, as mpv's stats): the library's counters for the
// instance playing, shown below the status line and traced when it opens.
#ifndef SUBOUT_VIEW_STATS_PAGE_H
#define SUBOUT_VIEW_STATS_PAGE_H

#include <stdint.h>

#include <string>

namespace view {

struct Player;
struct Loop;

// i: shows or hides the page; opening it writes a `stats` trace event with
// the counters at that moment (main thread).
void ToggleStatsPage(Player *p, Loop *l, int64_t now);
// The page as OSD text (lines joined by \N), "" while hidden; the counters
// are read afresh at most every 250 ms (main thread).
std::string StatsPageText(Player *p, Loop *l);

}  // namespace view

#endif
