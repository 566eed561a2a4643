// Times as the players read them from the command line and write them for
// people. Pure.
#ifndef SUBOUT_KIT_TIME_TEXT_H
#define SUBOUT_KIT_TIME_TEXT_H

#include <stdint.h>

#include <string>

namespace kit {

// Reads a time as people type it and returns milliseconds: "90" and "1.5"
// (seconds), "1500ms", "2s", "1:30" (m:s), "01:02:03.5" (h:m:s); a leading '-'
// when negative is allowed. Fields after the first must be below 60.
bool ParseTime(const std::string &text, bool allow_negative, int64_t *ms);

// A time within [lo, hi] ms (negative allowed when lo is).
bool ParseTimeIn(const std::string &text, int64_t lo, int64_t hi, int64_t *ms);

// "A,B": two times within [lo, hi] ms.
bool ParseTimePair(const std::string &text, int64_t lo, int64_t hi, int64_t *a, int64_t *b);

// MM:SS.mmm, or H:MM:SS.mmm from an hour on; '-' in front when negative.
std::string ClockText(int64_t ms);

}  // namespace kit

#endif
