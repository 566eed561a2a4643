// Stand-in for the player's log functions: one line per call on stderr,
// "subout <LEVEL> [tag:line] message". PLAYER_LOG_LEVEL (0-7, default 4) is the
// least severe level shown; PLAYER_LOG_DEBUG=1 turns PlayerDbgPrintf on.
#include "player_log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define STANDIN_API extern "C" __attribute__((visibility("default")))

namespace {

const char *const kLevelNames[] = {"EMERG",   "ALERT",  "CRIT", "ERR",
                                   "WARNING", "NOTICE", "INFO", "DEBUG"};

int EnvLevel(const char *name, int fallback) {
    const char *value = getenv(name);
    if (value == nullptr || *value == '\0') {
        return fallback;
    }
    char *end = nullptr;
    long parsed = strtol(value, &end, 10);
    if (*end != '\0' || parsed < 0 || parsed > 7) {
        return fallback;
    }
    return static_cast<int>(parsed);
}

// Formats into one buffer and writes it with one write(2), so lines from
// concurrent threads never interleave and no lock is needed.
__attribute__((format(printf, 5, 0))) void EmitLine(const char *channel, int level, const char *tag,
                                                    int line, const char *format, va_list args) {
    char buf[1024];
    const char *name = (level >= 0 && level <= 7) ? kLevelNames[level] : "LEVEL?";
    int head = snprintf(buf, sizeof buf, "%s %s [%s:%d] ", channel, name,
                        tag != nullptr ? tag : "?", line);
    if (head < 0) {
        return;
    }
    size_t used =
        static_cast<size_t>(head) < sizeof buf ? static_cast<size_t>(head) : sizeof buf - 1;
    if (format != nullptr) {
        int body = vsnprintf(buf + used, sizeof buf - used, format, args);
        if (body > 0) {
            used += static_cast<size_t>(body) < sizeof buf - used ? static_cast<size_t>(body)
                                                                  : sizeof buf - used - 1;
        }
    }
    // Messages often end in "\n" already; keep exactly one line per call.
    while (used > 0 && buf[used - 1] == '\n') {
        --used;
    }
    if (used >= sizeof buf - 1) {
        used = sizeof buf - 2;
    }
    buf[used++] = '\n';
    ssize_t ignored = write(STDERR_FILENO, buf, used);
    (void)ignored;
}

}  // namespace

STANDIN_API void PlayerPrintf(int level, const char *tag, int line, const char *format, ...) {
    static const int threshold = EnvLevel("PLAYER_LOG_LEVEL", 4);
    if (level > threshold) {
        return;
    }
    va_list args;
    va_start(args, format);
    EmitLine("subout", level, tag, line, format, args);
    va_end(args);
}

// Debug traces may be called with an empty format, so they carry no format
// attribute and pass the format on unchecked.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
STANDIN_API void PlayerDbgPrintf(int level, const char *tag, int line, const char *format, ...) {
    static const bool enabled = EnvLevel("PLAYER_LOG_DEBUG", 0) != 0;
    if (!enabled) {
        return;
    }
    va_list args;
    va_start(args, format);
    EmitLine("subout-dbg", level, tag, line, format, args);
    va_end(args);
}
#pragma GCC diagnostic pop
