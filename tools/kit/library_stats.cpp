/*
 * Reads an instance's counters into a SoStats and renders them as text or JSON. LibraryStatsLines
 * builds the short lines and FormatLibraryStats joins those same lines into the summary, so a
 * change of wording shows in both. LibraryStatsJson lists the raw values itself, so a new counter
 * has to be added there separately.
 */
#include "library_stats.h"

#include <stdio.h>
#include <string.h>

#include "command_line.h"

namespace kit {

namespace {

std::string Ms(int64_t us) {
    char buf[32];
    // The plus flag prints a sign on positive values too: 1500 us becomes "+1.5 ms".
    snprintf(buf, sizeof buf, "%+.1f ms", static_cast<double>(us) / 1000.0);
    return buf;
}

std::string N(uint64_t v) {
    return std::to_string(static_cast<unsigned long long>(v));
}

}  // namespace

bool ReadLibraryStats(uint32_t handle, SoStats *out) {
    memset(out, 0, sizeof *out);
    // Set after the memset, which would wipe it, and before the call that receives the struct.
    out->size = sizeof *out;
    if (ZQ_SVR_SO_GetStats(handle, out) != 0) {
        // Zeroed again because size, at least, is no longer 0 by now.
        memset(out, 0, sizeof *out);
        return false;
    }
    return true;
}

std::vector<std::string> LibraryStatsLines(const SoStats &s) {
    // Eight entries in all; FormatLibraryStats puts four on a line, so a ninth would start a third
    // summary line.
    std::vector<std::string> lines;
    lines.push_back(std::string("schedule ") + ScheduleName(s.schedule) + ", queued " +
                    N(s.queued));
    lines.push_back("sent " + N(s.sent) + ", refused " + N(s.refused) + ", merged " + N(s.merged));
    lines.push_back("drawn " + N(s.drawn) + ", cleared " + N(s.cleared));
    lines.push_back("dropped late " + N(s.droppedLate) + ", superseded " + N(s.superseded) +
                    ", before a clock " + N(s.droppedBeforeClock));
    lines.push_back("flushes " + N(s.flushes) + ", jump flushes " + N(s.jumpFlushes));
    lines.push_back("notifies " + N(s.notifies) + ", unnotified changes " + N(s.unnotifiedChanges));
    lines.push_back("clock reads " + N(s.clockReads) + ", wake-ups " + N(s.wakeups));
    lines.push_back("draw late: last " + Ms(s.lastDrawLateUs) + ", max " + Ms(s.maxDrawLateUs));
    return lines;
}

std::string FormatLibraryStats(const SoStats &s) {
    // The page's lines, four to a summary line.
    const std::vector<std::string> lines = LibraryStatsLines(s);
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Entries 0 to 3 share the first line, entry 4 starts the indented second one, and
        // semicolons join the rest.
        out += i == 0 ? "library: " : i % 4 == 0 ? "\n  " : "; ";
        out += lines[i];
    }
    return out + "\n";
}

nlohmann::json LibraryStatsJson(const SoStats &s) {
    // A list of pairs that each begin with a string becomes a JSON object. The two lateness values
    // stay in microseconds here, unlike in the text lines.
    return {{"schedule", ScheduleName(s.schedule)},
            {"queued", s.queued},
            {"sent", s.sent},
            {"refused", s.refused},
            {"merged", s.merged},
            {"drawn", s.drawn},
            {"cleared", s.cleared},
            {"droppedLate", s.droppedLate},
            {"superseded", s.superseded},
            {"droppedBeforeClock", s.droppedBeforeClock},
            {"flushes", s.flushes},
            {"jumpFlushes", s.jumpFlushes},
            {"notifies", s.notifies},
            {"unnotifiedChanges", s.unnotifiedChanges},
            {"clockReads", s.clockReads},
            {"wakeups", s.wakeups},
            {"lastDrawLateUs", s.lastDrawLateUs},
            {"maxDrawLateUs", s.maxDrawLateUs}};
}

}  // namespace kit
