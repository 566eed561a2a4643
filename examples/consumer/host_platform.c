/*
 * A host's own platform functions, defined in the program. They keep the
 * declarations of subout_platform.h, default visibility (so the linker
 * exports them) and its rules: any thread, concurrently, never calling back.
 */
#define _POSIX_C_SOURCE 200809L

#include "host_platform.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <subout_platform.h>

/* Counters shared by every thread that logs; C99 has no atomics of its own. */
static volatile int logLines;
static volatile int memoryCalls;

int HostLogLines(void) {
    return __atomic_load_n(&logLines, __ATOMIC_RELAXED);
}

int HostMemoryCalls(void) {
    return __atomic_load_n(&memoryCalls, __ATOMIC_RELAXED);
}

/* One line per call on stdout, with the level, so a host can filter on it. */
void PlayerPrintf(int level, const char *tag, int line, const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    __atomic_add_fetch(&logLines, 1, __ATOMIC_RELAXED);
    printf("host log: level %d [%s:%d] %s\n", level, tag, line, text);
}

/* Debug traces stay off, as in most hosts. */
void PlayerDbgPrintf(int level, const char *tag, int line, const char *format, ...) {
    (void)level;
    (void)tag;
    (void)line;
    (void)format;
}

#ifdef CONSUMER_OWN_MEMORY
int memcpy_s(void *dest, size_t destMax, const void *src, size_t count) {
    uintptr_t d = (uintptr_t)dest;
    uintptr_t s = (uintptr_t)src;
    __atomic_add_fetch(&memoryCalls, 1, __ATOMIC_RELAXED);
    if (dest == NULL || src == NULL || count > destMax) {
        return 1;
    }
    if (count != 0 && (d < s ? s - d < count : d - s < count)) {
        return 1; /* overlapping areas */
    }
    memcpy(dest, src, count);
    return 0;
}

int memmove_s(void *dest, size_t destMax, const void *src, size_t count) {
    __atomic_add_fetch(&memoryCalls, 1, __ATOMIC_RELAXED);
    if (dest == NULL || src == NULL || count > destMax) {
        return 1;
    }
    memmove(dest, src, count);
    return 0;
}

int memset_s(void *dest, size_t destMax, int c, size_t count) {
    __atomic_add_fetch(&memoryCalls, 1, __ATOMIC_RELAXED);
    if (dest == NULL || count > destMax) {
        return 1;
    }
    memset(dest, c, count);
    return 0;
}
#endif
