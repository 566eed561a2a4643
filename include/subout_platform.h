/*
 * libsubout: the five platform functions the library imports.
 *
 * libsubout.so does not define these; it links against libplayer_utils.so
 * (the log functions) and libboundedmem.so (the bounded memory functions).
 * The install ships stand-ins of both. A host that ships its own libraries of
 * these names, or defines the functions in its executable and exports them,
 * implements exactly these declarations with the rules below.
 *
 * Rules for all five:
 *   - They are called from any thread: the player's threads inside the
 *     ZQ_SVR_SO_* and SoQueue* calls, and every instance's worker thread, often
 *     at the same time. They must be safe to run concurrently.
 *   - They may be called while the library holds its own locks. They must not
 *     call any function of libsubout, and must not block for long: a log call
 *     that waits delays the instance's presentation.
 *
 * This header is for hosts that implement the functions; a player that only
 * uses the library includes subout.h alone.
 */
#ifndef SUBOUT_PLATFORM_H
#define SUBOUT_PLATFORM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SO_PLATFORM_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define SO_PLATFORM_PRINTF(fmt, args)
#endif

/* ---- Log (libplayer_utils.so) -------------------------------------------- */

/*
 * Writes one log line. level is a syslog severity, 0 (emergency) to 7 (debug);
 * the library uses 2 to 6. tag names the library function that logs, line is
 * the library's source line, format and the arguments are printf-style; a
 * trailing newline in format may be dropped. One call is one line.
 */
void PlayerPrintf(int level, const char *tag, int line, const char *format, ...)
    SO_PLATFORM_PRINTF(4, 5);

/*
 * Debug trace, normally off. Same arguments as PlayerPrintf; the library calls
 * it with an empty format ("") as a marker, so it carries no format check.
 */
void PlayerDbgPrintf(int level, const char *tag, int line, const char *format, ...);

/* ---- Bounded memory (libboundedmem.so) ----------------------------------- */

/*
 * Each returns 0 on success and non-zero when a pointer is NULL or count
 * exceeds destMax; memcpy_s also when the two areas overlap. The library only
 * tests for 0 and treats anything else as a failed step of the call it was
 * making.
 */
int memcpy_s(void *dest, size_t destMax, const void *src, size_t count);
int memmove_s(void *dest, size_t destMax, const void *src, size_t count);
int memset_s(void *dest, size_t destMax, int c, size_t count);

#ifdef __cplusplus
}
#endif

#endif /* SUBOUT_PLATFORM_H */
