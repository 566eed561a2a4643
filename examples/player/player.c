/*
 * An example player built against an installed libsubout, the one the
 * integration guide (integration.md) quotes. It owns a playback clock that it
 * pauses, resumes, speeds up and seeks, plays two subtitle streams on two
 * instances in deadline mode, notifies both of every clock change, flushes
 * both on the seek, and prints each instance's statistics at the end.
 *
 * Prints "player: OK" and exits 0 when the loaded library fits the headers,
 * both streams were drawn, each instance served the one flush and counted
 * every notify, and no clock change went unnotified.
 */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <subout.h>

/* ---- The player's clock ---------------------------------------------------
 * Playback position in ms: where it was last set, plus the monotonic time
 * since then times the speed (nothing while paused). The worker threads read
 * it in the clock callback while the main thread changes it: a short lock. */

typedef struct PlayClock {
    pthread_mutex_t mutex;
    int64_t baseMs;     /* position when last set */
    int64_t baseMonoNs; /* monotonic time of that */
    double speed;
    int paused;
} PlayClock;

static int64_t MonoNs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static int64_t ClockAtLocked(const PlayClock *c, int64_t monoNs) {
    if (c->paused) {
        return c->baseMs;
    }
    return c->baseMs + (int64_t)((double)(monoNs - c->baseMonoNs) * c->speed / 1e6);
}

static int64_t ClockRead(PlayClock *c) {
    int64_t ms;
    pthread_mutex_lock(&c->mutex);
    ms = ClockAtLocked(c, MonoNs());
    pthread_mutex_unlock(&c->mutex);
    return ms;
}

/* Every change starts from the position the clock has reached now. */
static void ClockChange(PlayClock *c, int64_t setMs, double speed, int paused) {
    int64_t now;
    pthread_mutex_lock(&c->mutex);
    now = MonoNs();
    c->baseMs = setMs >= 0 ? setMs : ClockAtLocked(c, now);
    c->baseMonoNs = now;
    c->speed = speed;
    c->paused = paused;
    pthread_mutex_unlock(&c->mutex);
}

/* ---- Two subtitle streams, one instance each ------------------------------ */

typedef struct Cue {
    int64_t start; /* media ms */
    uint32_t duration;
    const char *text;
} Cue;

typedef struct Track {
    const char *name;
    uint32_t handle;
    const Cue *cues;
    int cueCount;
    int next; /* the first cue not yet sent */
    PlayClock *clock;
    pthread_mutex_t mutex; /* the callbacks' counts, read by the main thread */
    int draws;
    int clears;
} Track;

static const Cue kDialogue[] = {
    {200, 400, "Where were we?"},     {700, 400, "At the harbour."},
    {1200, 400, "And the boat?"},     {1700, 400, "Gone at dawn."},
    {2200, 400, "Then we wait."},     {2700, 400, "For how long?"},
    {3200, 400, "Until it is back."}, {6200, 400, "Three days later."},
    {6700, 400, "There it is!"},      {7200, 400, "Told you."},
};
static const Cue kSigns[] = {
    {500, 800, "[HARBOUR MASTER]"},
    {1500, 800, "[NO MOORING]"},
    {2500, 800, "[TIDE TABLE]"},
    {6500, 800, "[WELCOME BACK]"},
};

#define END_MS 7500
#define LOOK_AHEAD_MS 2000

/* Clock callback: cheap and never blocking (a short lock). */
static void OnGetPts(void *userData, int64_t *pts) {
    Track *track = (Track *)userData;
    *pts = ClockRead(track->clock);
}

/* Draw callback: the frame is ours only until we return; a real player hands
 * a copy to its render thread here. */
static void OnDraw(void *userData, const SoSubFrame *frame, int32_t reserved) {
    Track *track = (Track *)userData;
    (void)reserved;
    printf("[%5lld] %-9s draw  pts=%lld \"%s\"\n", (long long)ClockRead(track->clock), track->name,
           (long long)frame->pts, (const char *)frame->data);
    pthread_mutex_lock(&track->mutex);
    track->draws++;
    pthread_mutex_unlock(&track->mutex);
}

/* Clear callback: entry NULL (after a flush, at the destroy) or all-zero clear
 * words take everything off; otherwise the words name what to remove. */
static void OnClear(void *userData, const SoClearInfo *entry) {
    Track *track = (Track *)userData;
    if (entry == NULL) {
        printf("[%5lld] %-9s clear everything\n", (long long)ClockRead(track->clock), track->name);
    } else {
        printf("[%5lld] %-9s clear pts=%lld (cue %u)\n", (long long)ClockRead(track->clock),
               track->name, (long long)entry->pts, entry->info[0]);
    }
    pthread_mutex_lock(&track->mutex);
    track->clears++;
    pthread_mutex_unlock(&track->mutex);
}

/* Create, deadline mode, then all three callbacks before the first send. */
static int StartInstance(Track *track) {
    if (ZQ_SVR_SO_Create(&track->handle) != 0) {
        return -1;
    }
    if (ZQ_SVR_SO_SetSchedule(track->handle, SO_SCHEDULE_DEADLINE) != 0 ||
        ZQ_SVR_SO_RegGetPtsCb(track->handle, OnGetPts, track) != 0 ||
        ZQ_SVR_SO_RegOnDrawCb(track->handle, OnDraw, OnClear, track) != 0) {
        ZQ_SVR_SO_Destroy(track->handle);
        return -1;
    }
    return 0;
}

/* Sends, in time-stamp order, what is due within the look-ahead. A refused
 * frame (a full queue) is sent again on the next round. */
static void Feed(Track *track, int64_t clockMs) {
    while (track->next < track->cueCount &&
           track->cues[track->next].start < clockMs + LOOK_AHEAD_MS) {
        const Cue *cue = &track->cues[track->next];
        SoSubFrame frame;
        memset(&frame, 0, sizeof frame);
        frame.kind = SO_FRAME_KIND_TEXT;
        frame.pts = cue->start;
        frame.duration = cue->duration;
        frame.data = (const uint8_t *)cue->text;
        frame.dataLen = (uint32_t)strlen(cue->text);
        frame.desc[0] = (uint32_t)track->next + 1; /* clear word: which cue to take off */
        if (ZQ_SVR_SO_SendData(track->handle, &frame) != 0) {
            return;
        }
        track->next++;
    }
}

/* A pause, a resume or a speed change: change the clock, then tell every
 * instance at once (deadline mode would otherwise see it at its next planned
 * reading, and a speed-up could make frames late). */
static void ChangeClock(Track *tracks, int count, int64_t setMs, double speed, int paused) {
    int i;
    ClockChange(tracks[0].clock, setMs, speed, paused);
    for (i = 0; i < count; i++) {
        ZQ_SVR_SO_NotifyClock(tracks[i].handle);
    }
}

/* A seek: stop feeding (this loop feeds), flush each instance, move the clock
 * (and notify), then feed again from the first cue still on at the target. */
static void Seek(Track *tracks, int count, int64_t toMs, double speed) {
    int i;
    for (i = 0; i < count; i++) {
        ZQ_SVR_SO_ResetSubBuf(tracks[i].handle);
    }
    ChangeClock(tracks, count, toMs, speed, 0);
    for (i = 0; i < count; i++) {
        Track *t = &tracks[i];
        t->next = 0;
        while (t->next < t->cueCount &&
               t->cues[t->next].start + (int64_t)t->cues[t->next].duration <= toMs) {
            t->next++;
        }
    }
}

static void PrintStats(const Track *track, const SoStats *s) {
    printf("%s: schedule %s, queued %u\n", track->name,
           s->schedule == SO_SCHEDULE_DEADLINE ? "deadline" : "poll", s->queued);
    printf("  sent %llu, refused %llu, merged %llu\n", (unsigned long long)s->sent,
           (unsigned long long)s->refused, (unsigned long long)s->merged);
    printf("  drawn %llu, cleared %llu, dropped late %llu, superseded %llu, before a clock %llu\n",
           (unsigned long long)s->drawn, (unsigned long long)s->cleared,
           (unsigned long long)s->droppedLate, (unsigned long long)s->superseded,
           (unsigned long long)s->droppedBeforeClock);
    printf("  flushes %llu, jump flushes %llu, notifies %llu, unnotified changes %llu\n",
           (unsigned long long)s->flushes, (unsigned long long)s->jumpFlushes,
           (unsigned long long)s->notifies, (unsigned long long)s->unnotifiedChanges);
    printf("  clock reads %llu, wake-ups %llu, draw late last %+.1f ms, max %+.1f ms\n",
           (unsigned long long)s->clockReads, (unsigned long long)s->wakeups,
           (double)s->lastDrawLateUs / 1000.0, (double)s->maxDrawLateUs / 1000.0);
}

/* The statistics just before the destroy; 0 when they tell a fault. */
static int StopInstance(Track *track, int notifies) {
    SoStats stats;
    int ok = 1;
    memset(&stats, 0, sizeof stats);
    stats.size = sizeof stats; /* the library fills what it knows of this size */
    if (ZQ_SVR_SO_GetStats(track->handle, &stats) != 0) {
        printf("%s: no statistics\n", track->name);
        ok = 0;
    } else {
        PrintStats(track, &stats);
        ok = stats.drawn > 0 && stats.flushes == 1 && stats.notifies == (uint64_t)notifies &&
             stats.unnotifiedChanges == 0 && stats.droppedBeforeClock == 0;
    }
    ZQ_SVR_SO_Destroy(track->handle); /* its last clear runs on this thread */
    return ok;
}

static void SleepMs(long ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&ts, NULL);
}

int main(void) {
    /* The script's steps, taken as the clock reaches them. */
    enum { PLAY, PAUSED, RESUMED, FAST, AFTER_SEEK } phase = PLAY;
    PlayClock clock;
    Track tracks[2];
    int64_t pausedAtMono = 0;
    int notifies = 0;
    int ok = 1;
    int i;
    const uint32_t loaded = ZQ_SVR_SO_GetVersion(); /* callable before Init */

    printf("built with libsubout %s headers\n", SUBOUT_VERSION_STRING);
    printf("loaded libsubout %u.%u.%u\n", loaded >> 16, (loaded >> 8) & 0xFF, loaded & 0xFF);
    /* ZQ_SVR_SO_GetStats came with 1.2.0: refuse an older library. */
    if ((loaded >> 16) != SUBOUT_VERSION_MAJOR || loaded < (uint32_t)SUBOUT_VERSION_NUMBER) {
        printf("player: the loaded library is older than the headers\n");
        return 1;
    }

    memset(&clock, 0, sizeof clock);
    pthread_mutex_init(&clock.mutex, NULL);
    clock.baseMonoNs = MonoNs();
    clock.speed = 1;
    memset(tracks, 0, sizeof tracks);
    tracks[0].name = "dialogue";
    tracks[0].cues = kDialogue;
    tracks[0].cueCount = (int)(sizeof kDialogue / sizeof kDialogue[0]);
    tracks[1].name = "signs";
    tracks[1].cues = kSigns;
    tracks[1].cueCount = (int)(sizeof kSigns / sizeof kSigns[0]);

    ZQ_SVR_SO_Init();
    for (i = 0; i < 2; i++) {
        tracks[i].clock = &clock;
        pthread_mutex_init(&tracks[i].mutex, NULL);
        if (StartInstance(&tracks[i]) != 0) {
            printf("player: no instance for %s\n", tracks[i].name);
            return 1;
        }
    }
    ChangeClock(tracks, 2, 0, 1.0, 0); /* play from 0 */
    notifies++;

    for (;;) {
        const int64_t now = ClockRead(&clock);
        if (phase == PLAY && now >= 1200) {
            printf("[%5lld] pause\n", (long long)now);
            ChangeClock(tracks, 2, -1, 1.0, 1);
            notifies++;
            pausedAtMono = MonoNs();
            phase = PAUSED;
        } else if (phase == PAUSED && MonoNs() - pausedAtMono >= 300 * 1000000LL) {
            printf("[%5lld] resume after 300 ms\n", (long long)now);
            ChangeClock(tracks, 2, -1, 1.0, 0);
            notifies++;
            phase = RESUMED;
        } else if (phase == RESUMED && now >= 2000) {
            printf("[%5lld] speed 2x\n", (long long)now);
            ChangeClock(tracks, 2, -1, 2.0, 0);
            notifies++;
            phase = FAST;
        } else if (phase == FAST && now >= 3500) {
            printf("[%5lld] seek to 6000 at 1x\n", (long long)now);
            Seek(tracks, 2, 6000, 1.0);
            notifies++;
            phase = AFTER_SEEK;
        } else if (phase == AFTER_SEEK && now >= END_MS) {
            break;
        }
        for (i = 0; i < 2; i++) {
            Feed(&tracks[i], ClockRead(&clock));
        }
        SleepMs(10);
    }

    for (i = 0; i < 2; i++) {
        ok &= StopInstance(&tracks[i], notifies);
        pthread_mutex_lock(&tracks[i].mutex);
        printf("%s: %d draw callbacks, %d clear callbacks\n", tracks[i].name, tracks[i].draws,
               tracks[i].clears);
        pthread_mutex_unlock(&tracks[i].mutex);
    }
    ZQ_SVR_SO_DeInit(); /* after the last destroy */
    for (i = 0; i < 2; i++) {
        pthread_mutex_destroy(&tracks[i].mutex);
    }
    pthread_mutex_destroy(&clock.mutex);
    printf(ok ? "player: OK\n" : "player: FAILED\n");
    return ok ? 0 : 1;
}
