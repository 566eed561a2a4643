#include "library_log.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<kit::LogSink> g_sink{nullptr};
std::atomic<void *> g_user{nullptr};

}  // namespace

namespace kit {

void SetLibraryLogSink(LogSink sink, void *user) {
    g_user.store(user);
    g_sink.store(sink);
}

const char *LogLevelName(int level) {
    static const char *const kNames[] = {"EMERG",   "ALERT",  "CRIT", "ERR",
                                         "WARNING", "NOTICE", "INFO", "DEBUG"};
    return level >= 0 && level <= 7 ? kNames[level] : "LEVEL?";
}

}  // namespace kit

// Found by the library in this executable before its stand-in logger (the
// executable exports its symbols). Same signatures as the stand-in's.
extern "C" __attribute__((visibility("default"), format(printf, 4, 5))) void PlayerPrintf(
    int level, const char *tag, int line, const char *format, ...);
extern "C" __attribute__((visibility("default"))) void PlayerDbgPrintf(int level, const char *tag,
                                                                       int line, const char *format,
                                                                       ...);

extern "C" void PlayerPrintf(int level, const char *tag, int line, const char *format, ...) {
    kit::LogSink sink = g_sink.load();
    if (!sink || !format) {
        return;
    }
    char buf[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    kit::LogLine l;
    l.level = level;
    l.tag = tag ? tag : "?";
    l.line = line;
    l.text.assign(buf, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
    while (!l.text.empty() && l.text.back() == '\n') {
        l.text.pop_back();
    }
    sink(g_user.load(), l);
}

// Debug traces carry no message worth keeping (the library passes an empty format).
extern "C" void PlayerDbgPrintf(int, const char *, int, const char *, ...) {}
