// The player's log functions, imported from its utility library; declared with
// their rules in the installed subout_platform.h. The library ships a stand-in
// (libplayer_utils.so) that a host replaces with its own.
#ifndef SUBOUT_PLATFORM_PLAYER_LOG_H
#define SUBOUT_PLATFORM_PLAYER_LOG_H

#include "subout_platform.h"

// Library call sites always pass their own source line.
#define SO_LOG(level, tag, ...) PlayerPrintf((level), (tag), __LINE__, __VA_ARGS__)
#define SO_DBG(level, tag, ...) PlayerDbgPrintf((level), (tag), __LINE__, __VA_ARGS__)
// A step of a worker stage failed: logged under the stage's name with the
// called function's name and its result.
#define SO_LOG_STEP_FAILED(stage, step, result)                                   \
    SO_LOG(3, (stage), "[%s] Do %s error [error code = 0x%08x]", (stage), (step), \
           (unsigned)(result))

#endif
