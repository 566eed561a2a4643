/**
 * \file subout_platform.h
 * \brief libsubout: the five platform functions the library imports.
 *
 * libsubout.so does not define these: it imports them, and names
 * libplayer_utils.so (the log functions) and libboundedmem.so (the bounded
 * memory functions) as libraries it needs. The loader starts no program that
 * uses libsubout unless it finds both, whoever defines the functions. The
 * install ships stand-ins of both (component Standins).
 *
 * \par Providing them
 * A host implements exactly these declarations, with the rules below, in one
 * of two ways (the package's consumer test builds and runs each):
 * - Its own libraries of these two names, which define all five between
 *   them: put beside libsubout.so.1 in place of the stand-ins (libsubout's
 *   run path is its own directory), or on the loader's path (LD_LIBRARY_PATH
 *   is searched first, so there they win over installed stand-ins). Install
 *   without the Standins component then.
 * - Any of the five defined in the executable, while the two libraries (the
 *   stand-ins or the host's) stay installed: each function the executable
 *   defines is found there first and replaces the library's, one function
 *   at a time; the rest still come from the libraries. A program that links
 *   libsubout (find_package or pkg-config) needs no extra link flag such as
 *   -rdynamic: the linker exports a definition that a linked library refers
 *   to. The definitions must have default visibility (a build with
 *   -fvisibility=hidden keeps them out unless they are marked visible).
 *
 * The executable's definitions alone, without the two libraries, do not
 * work: the program fails to load before main().
 *
 * \par Rules for all five
 * - They are called from any thread: the player's threads inside the
 *   ZQ_SVR_SO_* and SoQueue* calls, and every instance's worker thread, often
 *   at the same time. They must be safe to run concurrently.
 * - They may be called while the library holds its own locks. They must not
 *   call any function of libsubout, and must not block for long: a log call
 *   that waits delays the instance's presentation.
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

/** printf format check of PlayerPrintf() where the compiler has one. */
#if defined(__GNUC__)
#define SO_PLATFORM_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define SO_PLATFORM_PRINTF(fmt, args)
#endif

/* ---- Log (libplayer_utils.so) -------------------------------------------- */

/**
 * Writes one log line; one call is one line.
 *
 * \param level  syslog severity, 0 (emergency) to 7 (debug); the library uses
 *               2 to 6
 * \param tag    name of the library function that logs
 * \param line   the library's source line
 * \param format printf-style format; a trailing newline in it may be dropped
 * \param ...    the format's arguments
 */
void PlayerPrintf(int level, const char *tag, int line, const char *format, ...)
    SO_PLATFORM_PRINTF(4, 5);

/**
 * Debug trace, normally off. The library calls it with an empty format ("")
 * as a marker, so it carries no format check.
 *
 * \param level  syslog severity
 * \param tag    name of the library function
 * \param line   the library's source line
 * \param format printf-style format, often ""
 * \param ...    the format's arguments
 */
void PlayerDbgPrintf(int level, const char *tag, int line, const char *format, ...);

/* ---- Bounded memory (libboundedmem.so) ----------------------------------- */

/**
 * Copies count bytes from src to dest, which has room for destMax bytes.
 *
 * The library only tests the result for 0 and treats anything else as a failed
 * step of the call it was making.
 * \param dest    destination
 * \param destMax bytes available at dest
 * \param src     source
 * \param count   bytes to copy
 * \return 0, or non-zero when a pointer is NULL, count exceeds destMax or the
 *         two areas overlap
 */
int memcpy_s(void *dest, size_t destMax, const void *src, size_t count);
/**
 * Copies count bytes from src to dest; the areas may overlap.
 *
 * \param dest    destination
 * \param destMax bytes available at dest
 * \param src     source
 * \param count   bytes to copy
 * \return 0, or non-zero when a pointer is NULL or count exceeds destMax
 */
int memmove_s(void *dest, size_t destMax, const void *src, size_t count);
/**
 * Sets count bytes at dest to c.
 *
 * \param dest    destination
 * \param destMax bytes available at dest
 * \param c       the byte value
 * \param count   bytes to set
 * \return 0, or non-zero when dest is NULL or count exceeds destMax
 */
int memset_s(void *dest, size_t destMax, int c, size_t count);

#ifdef __cplusplus
}
#endif

#endif /* SUBOUT_PLATFORM_H */
