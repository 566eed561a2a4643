/* The public header as a C99 player sees it, under -pedantic. */
#include "subout.h" /* first: the header needs nothing before it */
#include "subout.h" /* and a second inclusion is harmless */
#include "subout_platform.h"

#include <stddef.h>

/* C99 has no static_assert: a negative array size stops the build instead. */
#define LAYOUT_CHECK(name, cond) typedef char layout_check_##name[(cond) ? 1 : -1]

#if defined(__arm__) && !defined(__aarch64__)
/* The device ABI: the player and the library exchange these records. */
LAYOUT_CHECK(frame_size, sizeof(SoSubFrame) == 1088);
LAYOUT_CHECK(frame_pts, offsetof(SoSubFrame, pts) == 8);
LAYOUT_CHECK(frame_duration, offsetof(SoSubFrame, duration) == 16);
LAYOUT_CHECK(frame_data_len, offsetof(SoSubFrame, dataLen) == 20);
LAYOUT_CHECK(frame_data, offsetof(SoSubFrame, data) == 24);
LAYOUT_CHECK(frame_desc, offsetof(SoSubFrame, desc) == 28);
LAYOUT_CHECK(clear_size, sizeof(SoClearInfo) == 56);
LAYOUT_CHECK(clear_clear_pts, offsetof(SoClearInfo, clearPts) == 16);
LAYOUT_CHECK(clear_pts, offsetof(SoClearInfo, pts) == 24);
LAYOUT_CHECK(clear_duration, offsetof(SoClearInfo, duration) == 32);
LAYOUT_CHECK(clear_saved_duration, offsetof(SoClearInfo, savedDuration) == 40);
LAYOUT_CHECK(clear_saved_pts, offsetof(SoClearInfo, savedPts) == 48);
#endif

/* The statistics record has one layout on every target, the first version's size. */
LAYOUT_CHECK(stats_size, sizeof(SoStats) == SO_STATS_SIZE_V1);
LAYOUT_CHECK(stats_sent, offsetof(SoStats, sent) == 16);
LAYOUT_CHECK(stats_wakeups, offsetof(SoStats, wakeups) == 120);
LAYOUT_CHECK(stats_max_late, offsetof(SoStats, maxDrawLateUs) == 136);

/* The version macros work in #if and are the configured project version. */
#if SUBOUT_VERSION_NUMBER != \
    ((SUBOUT_EXPECTED_MAJOR << 16) | (SUBOUT_EXPECTED_MINOR << 8) | SUBOUT_EXPECTED_PATCH)
#error "SUBOUT_VERSION_NUMBER is not the project version"
#endif

/* A host's platform functions have exactly these types. */
typedef int (*CopyFn)(void *, size_t, const void *, size_t);
typedef int (*SetFn)(void *, size_t, int, size_t);
typedef void (*LogFn)(int, const char *, int, const char *, ...);
int subout_platform_c99_uses(void);
int subout_platform_c99_uses(void) {
    CopyFn copy = memcpy_s;
    CopyFn move = memmove_s;
    SetFn set = memset_s;
    LogFn log = PlayerPrintf;
    LogFn dbg = PlayerDbgPrintf;
    return copy != move && set != NULL && log != dbg;
}

/* Every declaration must be usable with C's types and calling syntax. */
static void GetPts(void *userData, int64_t *pts) {
    (void)userData;
    *pts = -1;
}

static void Draw(void *userData, const SoSubFrame *frame, int32_t reserved) {
    (void)userData;
    (void)frame;
    (void)reserved;
}

static void Clear(void *userData, const SoClearInfo *entry) {
    (void)userData;
    (void)entry;
}

int subout_header_c99_uses(void);
int subout_header_c99_uses(void) {
    uint32_t handle = SO_HANDLE_MAGIC << 16;
    SoQueue *queue = NULL;
    SoGetPtsCb getPts = GetPts;
    SoOnDrawCb draw = Draw;
    SoOnClearCb clear = Clear;
    SoStats stats;
    stats.size = sizeof stats;
    return ZQ_SVR_SO_RegGetPtsCb(handle, getPts, NULL) +
           ZQ_SVR_SO_RegOnDrawCb(handle, draw, clear, NULL) + SoQueueInit(0, 0, &queue) +
           (ZQ_SVR_SO_GetVersion() == SUBOUT_VERSION_NUMBER) +
           ZQ_SVR_SO_SetSchedule(handle, SO_SCHEDULE_DEADLINE) + ZQ_SVR_SO_NotifyClock(handle) +
           ZQ_SVR_SO_GetStats(handle, &stats);
    ZQ_SVR_SO_SetThreadHooks((SoThreadCb)NULL, (SoThreadCb)NULL, NULL);
}
