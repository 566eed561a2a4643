/*
 * A minimal player built against an installed libsubout: it keeps its own
 * monotonic playback clock, shows three text subtitles and prints every draw
 * and clear. Exit status 0 when the loaded library fits the headers and every
 * frame was drawn and cleared. Built with CONSUMER_PLATFORM (see
 * CMakeLists.txt), it also defines platform functions of its own
 * (host_platform.c) and checks that the library called them.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <subout.h>

#ifdef CONSUMER_HOST_PLATFORM
#include "host_platform.h"
#endif

#define FRAME_COUNT 3
#define WAIT_LIMIT_MS 5000

/* Everything the callbacks share with the main thread. */
typedef struct Player {
    struct timespec start;
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    int draws;
    int clears;
    int clearAlls;
} Player;

static int64_t ElapsedMs(const struct timespec *from) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)(now.tv_sec - from->tv_sec) * 1000 + (now.tv_nsec - from->tv_nsec) / 1000000;
}

/* Clock callback: playback started when the player did. */
static void OnGetPts(void *userData, int64_t *pts) {
    Player *player = (Player *)userData;
    *pts = ElapsedMs(&player->start);
}

/* Draw callback: the record and its text are only ours until we return. */
static void OnDraw(void *userData, const SoSubFrame *frame, int32_t reserved) {
    Player *player = (Player *)userData;
    (void)reserved;
    printf("[%5lld ms] draw  pts=%lld duration=%u region=%u text=\"%s\"\n",
           (long long)ElapsedMs(&player->start), (long long)frame->pts, frame->duration,
           frame->desc[0], frame->kind == SO_FRAME_KIND_TEXT ? (const char *)frame->data : "");
    pthread_mutex_lock(&player->mutex);
    player->draws++;
    pthread_cond_signal(&player->changed);
    pthread_mutex_unlock(&player->mutex);
}

/* Clear callback: one shown frame, or everything when entry is NULL. */
static void OnClear(void *userData, const SoClearInfo *entry) {
    Player *player = (Player *)userData;
    if (entry == NULL) {
        printf("[%5lld ms] clear everything\n", (long long)ElapsedMs(&player->start));
    } else {
        printf("[%5lld ms] clear pts=%lld duration=%u region=%u\n",
               (long long)ElapsedMs(&player->start), (long long)entry->pts, entry->duration,
               entry->info[0]);
    }
    pthread_mutex_lock(&player->mutex);
    if (entry == NULL) {
        player->clearAlls++;
    } else {
        player->clears++;
    }
    pthread_cond_signal(&player->changed);
    pthread_mutex_unlock(&player->mutex);
}

static int SendSubtitles(uint32_t handle) {
    static const char *const lines[FRAME_COUNT] = {"Hello.", "This is libsubout.", "Goodbye."};
    static SoSubFrame frame; /* large record: keep it off the stack */
    int i;
    for (i = 0; i < FRAME_COUNT; i++) {
        memset(&frame, 0, sizeof frame);
        frame.kind = SO_FRAME_KIND_TEXT;
        frame.pts = 300 + 400 * i;
        frame.duration = 300;
        frame.data = (const uint8_t *)lines[i];
        frame.dataLen = (uint32_t)strlen(lines[i]);
        frame.desc[0] = (uint32_t)(i + 1); /* our screen region, echoed back in the clear */
        if (ZQ_SVR_SO_SendData(handle, &frame) != 0) {
            fprintf(stderr, "consumer: ZQ_SVR_SO_SendData failed for frame %d\n", i);
            return -1;
        }
    }
    return 0;
}

/* The library loaded at run time against the headers built with: same major
 * version, and at least as new (a newer minor version only adds). */
static int CheckLoadedVersion(void) {
    uint32_t loaded = ZQ_SVR_SO_GetVersion(); /* callable before ZQ_SVR_SO_Init() */
    printf("loaded libsubout %u.%u.%u\n", (unsigned)(loaded >> 16),
           (unsigned)((loaded >> 8) & 0xFFu), (unsigned)(loaded & 0xFFu));
    if ((loaded >> 16) != SUBOUT_VERSION_MAJOR || loaded < (uint32_t)SUBOUT_VERSION_NUMBER) {
        fprintf(stderr, "consumer: the loaded library does not fit the %s headers\n",
                SUBOUT_VERSION_STRING);
        return 0;
    }
    return 1;
}

/* Waits until every frame was drawn and cleared, or the limit passed. */
static int WaitForFrames(Player *player) {
    struct timespec deadline;
    int done;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += WAIT_LIMIT_MS / 1000;
    pthread_mutex_lock(&player->mutex);
    while (player->draws < FRAME_COUNT || player->clears < FRAME_COUNT) {
        if (pthread_cond_timedwait(&player->changed, &player->mutex, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    done = player->draws == FRAME_COUNT && player->clears == FRAME_COUNT;
    pthread_mutex_unlock(&player->mutex);
    return done;
}

int main(void) {
    Player player;
    uint32_t handle = 0;
    uint32_t queued = 0;
    int ok;

    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("built with libsubout %s headers\n", SUBOUT_VERSION_STRING);
    if (!CheckLoadedVersion()) {
        return 1;
    }
    memset(&player, 0, sizeof player);
    pthread_mutex_init(&player.mutex, NULL);
    pthread_cond_init(&player.changed, NULL);
    clock_gettime(CLOCK_MONOTONIC, &player.start);

    ZQ_SVR_SO_Init();
    if (ZQ_SVR_SO_Create(&handle) != 0) {
        fprintf(stderr, "consumer: ZQ_SVR_SO_Create failed\n");
        return 1;
    }
    printf("created instance 0x%08x\n", (unsigned)handle);
    if (ZQ_SVR_SO_RegGetPtsCb(handle, OnGetPts, &player) != 0 ||
        ZQ_SVR_SO_RegOnDrawCb(handle, OnDraw, OnClear, &player) != 0 ||
        ZQ_SVR_SO_IsRegOnDrawCb(handle) != 1 || ZQ_SVR_SO_SetOffset(handle, 0) != 0) {
        fprintf(stderr, "consumer: registering the callbacks failed\n");
        ZQ_SVR_SO_Destroy(handle);
        return 1;
    }
    ok = SendSubtitles(handle) == 0;
    if (ok && ZQ_SVR_SO_GetSubNumInBuff(handle, &queued) == 0) {
        printf("sent %d frames, %u waiting in the queue\n", FRAME_COUNT, (unsigned)queued);
    }
    ok = ok && WaitForFrames(&player);

    /* Destroy stops the worker and then clears the display once more. */
    if (ZQ_SVR_SO_Destroy(handle) != 0) {
        fprintf(stderr, "consumer: ZQ_SVR_SO_Destroy failed\n");
        ok = 0;
    }
    /* The handle is gone now: a call on it is refused and logged (level 4). */
    if (ZQ_SVR_SO_SetOffset(handle, 0) != -1) {
        fprintf(stderr, "consumer: a call on the destroyed handle was not refused\n");
        ok = 0;
    }
    ZQ_SVR_SO_DeInit();
#ifdef CONSUMER_HOST_PLATFORM
    printf("host platform functions: %d log line(s), %d memory call(s)\n", HostLogLines(),
           HostMemoryCalls());
    if (HostLogLines() < 1) {
        fprintf(stderr, "consumer: the library did not log through the program's PlayerPrintf\n");
        ok = 0;
    }
#ifdef CONSUMER_OWN_MEMORY
    if (HostMemoryCalls() < 1) {
        fprintf(stderr, "consumer: the library did not copy through the program's memcpy_s\n");
        ok = 0;
    }
#endif
#endif

    printf("drawn %d, cleared %d, cleared everything %d time(s)\n", player.draws, player.clears,
           player.clearAlls);
    pthread_cond_destroy(&player.changed);
    pthread_mutex_destroy(&player.mutex);
    if (!ok || player.clearAlls < 1) {
        fprintf(stderr, "consumer: FAILED\n");
        return 1;
    }
    printf("consumer: OK\n");
    return 0;
}
