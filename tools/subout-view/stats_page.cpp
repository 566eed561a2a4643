/*
 * Shows the library's counters as a text page. The toggle flips the flag in the loop's state and
 * traces a reading of its own on opening; the text function, called for the current text, keeps
 * the last page there and rebuilds it when it is old enough.
 */
#include "stats_page.h"

#include "controls.h"
#include "library_stats.h"
#include "mono_clock.h"
#include "player.h"

namespace view {

void ToggleStatsPage(Player *p, Loop *l, int64_t now) {
    l->stats_page = !l->stats_page;
    l->stats_page_at = 0;  // read at once
    if (!l->stats_page) {
        return;
    }
    SoStats s;
    kit::ReadLibraryStats(p->handle, &s);
    nlohmann::json e = p->trace.Event("stats", now);
    e["library"] = kit::LibraryStatsJson(s);
    p->trace.Write(e);
}

std::string StatsPageText(Player *p, Loop *l) {
    if (!l->stats_page) {
        return "";
    }
    const double now = kit::MonoMs();
    // A page read at 1000 ms is reused at 1249 and read again at 1250, which keeps the numbers
    // legible and the library calls few.
    if (now - l->stats_page_at >= 250) {
        l->stats_page_at = now;
        SoStats s;
        kit::ReadLibraryStats(p->handle, &s);
        l->stats_page_text = "libsubout";
        for (const std::string &line : kit::LibraryStatsLines(s)) {
            l->stats_page_text += "\\N" + line;
        }
    }
    return l->stats_page_text;
}

}  // namespace view
