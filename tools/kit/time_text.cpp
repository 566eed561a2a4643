/*
 * Converts between time text and whole milliseconds. ParseTime strips sign and unit, then adds up
 * the colon-separated fields; the range and pair parsers build on it, and ClockText goes the other
 * way.
 */
#include "time_text.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace kit {

namespace {

// Non-negative decimal number with optional fraction; returns false on junk.
bool ParseDecimal(const std::string &s, double *out) {
    // The character check comes first because strtod alone would also accept signs, leading
    // spaces, exponents, hex and "inf".
    if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos ||
        s.find('.') != s.rfind('.') || s == ".") {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    double v = strtod(s.c_str(), &end);
    if (errno != 0 || *end != '\0' || !(v >= 0) || v > 1e12) {
        return false;
    }
    *out = v;
    return true;
}

}  // namespace

bool ParseTime(const std::string &text, bool allow_negative, int64_t *ms) {
    std::string s = text;
    bool negative = !s.empty() && s[0] == '-';
    if (negative) {
        if (!allow_negative) {
            return false;
        }
        s.erase(0, 1);
    }
    double scale = 1000;  // a bare number is seconds
    // "ms" is tested before "s", as it ends in "s" too.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, "ms") == 0) {
        scale = 1;
        s.resize(s.size() - 2);
    } else if (s.size() > 1 && s.back() == 's') {
        s.pop_back();
    }
    std::vector<std::string> fields;
    for (size_t pos = 0;;) {
        size_t colon = s.find(':', pos);
        fields.push_back(
            s.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos));
        if (colon == std::string::npos) {
            break;
        }
        pos = colon + 1;
    }
    // Clock fields cannot be combined with "ms".
    if (fields.size() > 3 || (fields.size() > 1 && scale != 1000)) {
        return false;
    }
    double total = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        double v = 0;
        bool last = i + 1 == fields.size();
        // Only the last field may have a fraction; fields after the first stay below 60.
        if (!ParseDecimal(fields[i], &v) || (!last && fields[i].find('.') != std::string::npos) ||
            (i > 0 && v >= 60)) {
            return false;
        }
        // "1:02:03.5" runs 1, 62, 3723.5 and becomes 3723500 ms.
        total = total * 60 + v;
    }
    double value = total * scale;
    // Checked before rounding, so the result fits 64 bits.
    if (value > 1e12) {
        return false;
    }
    *ms = static_cast<int64_t>(llround(value)) * (negative ? -1 : 1);
    return true;
}

bool ParseTimeIn(const std::string &text, int64_t lo, int64_t hi, int64_t *ms) {
    int64_t v = 0;
    // A minus sign is accepted only when the range reaches below zero.
    if (!ParseTime(text, lo < 0, &v) || v < lo || v > hi) {
        return false;
    }
    *ms = v;
    return true;
}

// Splits at the first comma; a second one makes the last part invalid. *a may already be written
// when *b fails.
bool ParseTimePair(const std::string &text, int64_t lo, int64_t hi, int64_t *a, int64_t *b) {
    size_t comma = text.find(',');
    return comma != std::string::npos && ParseTimeIn(text.substr(0, comma), lo, hi, a) &&
           ParseTimeIn(text.substr(comma + 1), lo, hi, b);
}

std::string ClockText(int64_t ms) {
    char buf[48];
    const char *sign = ms < 0 ? "-" : "";
    // The sign is set apart so that the divisions give non-negative fields: -63500 becomes
    // "-01:03.500".
    ms = ms < 0 ? -ms : ms;
    long long h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
    if (h > 0) {
        snprintf(buf, sizeof buf, "%s%lld:%02lld:%02lld.%03lld", sign, h, m, s, f);
    } else {
        snprintf(buf, sizeof buf, "%s%02lld:%02lld.%03lld", sign, m, s, f);
    }
    return buf;
}

}  // namespace kit
