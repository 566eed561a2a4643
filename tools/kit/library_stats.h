// The library's statistics (ZQ_SVR_SO_GetStats) as the players show them: a
// summary line, the lines of an on-screen page, and the trace's fields.
#ifndef SUBOUT_KIT_LIBRARY_STATS_H
#define SUBOUT_KIT_LIBRARY_STATS_H

#include <stdint.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "subout.h"

namespace kit {

// Any thread: the instance's statistics now; false (and *out zeroed) when the
// handle is not live.
bool ReadLibraryStats(uint32_t handle, SoStats *out);
// The summary's lines: "library: ..." and an indented second line, each
// ending in a newline and at most about 150 columns.
std::string FormatLibraryStats(const SoStats &s);
// The same as short lines for a statistics page (subout-view's `i`).
std::vector<std::string> LibraryStatsLines(const SoStats &s);
// Every field by its SoStats name (the trace's `end` event, "library").
nlohmann::json LibraryStatsJson(const SoStats &s);

}  // namespace kit

#endif
