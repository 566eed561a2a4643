/*
 * Stand-in for the player's log functions: one line per call on stderr,
 * "subout <LEVEL> [tag:line] message"; built for Android, one logcat record
 * per call instead, tag "subout", "[tag:line] message" ("dbg [tag:line]
 * message" for the debug trace) at the priority of the level
 * (logcat_priority.h). PLAYER_LOG_LEVEL (0-7, default 4) is the least severe
 * level shown; PLAYER_LOG_DEBUG=1 turns PlayerDbgPrintf on.
 * Written in C so that a C host does not load the C++ runtime for it.
 */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "player_log.h"

#if defined(__ANDROID__)
#include <android/log.h>

#include "logcat_priority.h"
#endif

#define STANDIN_API __attribute__((visibility("default")))

static const char *const kLevelNames[] = {"EMERG",   "ALERT",  "CRIT", "ERR",
                                          "WARNING", "NOTICE", "INFO", "DEBUG"};

static int EnvLevel(const char *name, int fallback) {
    const char *value = getenv(name);
    if (value == NULL || *value == '\0') {
        return fallback;
    }
    char *end = NULL;
    long parsed = strtol(value, &end, 10);
    if (*end != '\0' || parsed < 0 || parsed > 7) {
        return fallback;
    }
    return (int)parsed;
}

/* The environment is read once per process, on the first log call. */
static pthread_once_t settingsOnce = PTHREAD_ONCE_INIT;
static int threshold;
static int debugEnabled;

static void ReadSettings(void) {
    threshold = EnvLevel("PLAYER_LOG_LEVEL", 4);
    debugEnabled = EnvLevel("PLAYER_LOG_DEBUG", 0) != 0;
}

/* Formats into one buffer and writes it with one write(2) (one logcat record
 * on Android), so lines from concurrent threads never interleave and no lock
 * is needed. */
__attribute__((format(printf, 5, 0))) static void EmitLine(const char *channel, int level,
                                                           const char *tag, int line,
                                                           const char *format, va_list args) {
    char buf[1024];
    const char *name = (level >= 0 && level <= 7) ? kLevelNames[level] : "LEVEL?";
#if defined(__ANDROID__)
    /* Logcat shows tag and priority itself; the debug trace says what it is. */
    (void)name;
    int head = snprintf(buf, sizeof buf, "%s[%s:%d] ", strcmp(channel, "subout") == 0 ? "" : "dbg ",
                        tag != NULL ? tag : "?", line);
#else
    int head =
        snprintf(buf, sizeof buf, "%s %s [%s:%d] ", channel, name, tag != NULL ? tag : "?", line);
#endif
    if (head < 0) {
        return;
    }
    size_t used = (size_t)head < sizeof buf ? (size_t)head : sizeof buf - 1;
    if (format != NULL) {
        int body = vsnprintf(buf + used, sizeof buf - used, format, args);
        if (body > 0) {
            used += (size_t)body < sizeof buf - used ? (size_t)body : sizeof buf - used - 1;
        }
    }
    /* Messages often end in "\n" already; keep exactly one line per call. */
    while (used > 0 && buf[used - 1] == '\n') {
        --used;
    }
    if (used >= sizeof buf - 1) {
        used = sizeof buf - 2;
    }
#if defined(__ANDROID__)
    buf[used] = '\0';
    __android_log_write(SoLogcatPriority(level), "subout", buf);
#else
    buf[used++] = '\n';
    ssize_t ignored = write(STDERR_FILENO, buf, used);
    (void)ignored;
#endif
}

STANDIN_API void PlayerPrintf(int level, const char *tag, int line, const char *format, ...) {
    pthread_once(&settingsOnce, ReadSettings);
    if (level > threshold) {
        return;
    }
    va_list args;
    va_start(args, format);
    EmitLine("subout", level, tag, line, format, args);
    va_end(args);
}

/* Debug traces may be called with an empty format, so they carry no format
 * attribute and pass the format on unchecked. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
STANDIN_API void PlayerDbgPrintf(int level, const char *tag, int line, const char *format, ...) {
    pthread_once(&settingsOnce, ReadSettings);
    if (!debugEnabled) {
        return;
    }
    va_list args;
    va_start(args, format);
    EmitLine("subout-dbg", level, tag, line, format, args);
    va_end(args);
}
#pragma GCC diagnostic pop
