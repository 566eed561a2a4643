// The player's log functions, imported from its utility library. The library
// ships a stand-in (libplayer_utils.so) that a host replaces with its own.
#ifndef SUBOUT_PLATFORM_PLAYER_LOG_H
#define SUBOUT_PLATFORM_PLAYER_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

// Levels: 0 emergency .. 7 debug, as in syslog. A line is one call.
void PlayerPrintf(int level, const char *tag, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Debug traces; the library calls it with an empty format, so no format check.
void PlayerDbgPrintf(int level, const char *tag, int line, const char *format, ...);

#ifdef __cplusplus
}
#endif

// Library call sites always pass their own source line.
#define SO_LOG(level, tag, ...) PlayerPrintf((level), (tag), __LINE__, __VA_ARGS__)
#define SO_DBG(level, tag, ...) PlayerDbgPrintf((level), (tag), __LINE__, __VA_ARGS__)
// A step of a worker stage failed: logged under the stage's name with the
// called function's name and its result.
#define SO_LOG_STEP_FAILED(stage, step, result)                                   \
    SO_LOG(3, (stage), "[%s] Do %s error [error code = 0x%08x]", (stage), (step), \
           (unsigned)(result))

#endif
