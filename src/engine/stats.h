// Per-instance statistics: one-line helpers for the points where a counted
// event happens, and the copy ZQ_SVR_SO_GetStats hands out. Counters are
// atomics with relaxed order: each is exact on its own, and a reader sees
// every event that happened before its call (a call's own effects, or a
// callback that told the reader), but no order between counters.
#ifndef SUBOUT_ENGINE_STATS_H
#define SUBOUT_ENGINE_STATS_H

#include <time.h>

#include <cstdint>

#include "engine/clock_math.h"
#include "engine/member.h"

inline uint64_t SoStatLoad(const uint64_t *counter) {
    return __atomic_load_n(counter, __ATOMIC_RELAXED);
}
inline int64_t SoStatLoad(const int64_t *value) {
    return __atomic_load_n(value, __ATOMIC_RELAXED);
}

// A counter with one writer (the worker): a plain load and store, no
// read-modify-write, so the hot path pays no locked instruction.
inline void SoStatBump(uint64_t *counter) {
    __atomic_store_n(counter, __atomic_load_n(counter, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}

// A counter that several threads may raise (the service calls).
inline void SoStatAdd(uint64_t *counter) {
    __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
}

inline int64_t SoStatNowNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// SendData's result on a live instance: counts it as sent (and merged) or
// refused; returns result.
inline int32_t SoStatsSend(SoMember *member, int32_t result, bool merged) {
    if (member == nullptr) {
        return result;
    }
    if (result != 0) {
        SoStatAdd(&member->stats.refused);
        return result;
    }
    SoStatAdd(&member->stats.sent);
    if (merged) {
        SoStatAdd(&member->stats.merged);
    }
    return result;
}

// Worker: the clock callback just returned reading.
inline void SoStatsReading(SoMember *member, int64_t reading) {
    SoStatBump(&member->stats.clockReads);
    if (reading != -1) {
        member->stats.lastReading = reading;
        member->stats.lastReadingNs = SoStatNowNs();
    }
}

// Worker: the draw callback is entered for a frame due at due (player ms).
// Late by the last reading's distance from due plus the real time since it.
inline void SoStatsDrawn(SoMember *member, int64_t due) {
    SoMemberStats *stats = &member->stats;
    const int64_t sinceUs = (SoStatNowNs() - stats->lastReadingNs) / 1000;
    // The difference wraps as the presentation rules' do; far beyond any real
    // lateness it is held at a bound, so the sum in µs cannot overflow.
    constexpr int64_t kBoundMs = INT64_MAX / 1000 / 2;
    int64_t lateMs = SoTimeSub(stats->lastReading, due);
    lateMs = lateMs > kBoundMs ? kBoundMs : lateMs < -kBoundMs ? -kBoundMs : lateMs;
    const int64_t lateUs = lateMs * 1000 + sinceUs;
    const bool first = __atomic_load_n(&stats->drawn, __ATOMIC_RELAXED) == 0;
    __atomic_store_n(&stats->lastDrawLateUs, lateUs, __ATOMIC_RELAXED);
    if (first || lateUs > __atomic_load_n(&stats->maxDrawLateUs, __ATOMIC_RELAXED)) {
        __atomic_store_n(&stats->maxDrawLateUs, lateUs, __ATOMIC_RELAXED);
    }
    SoStatBump(&stats->drawn);
}

// Worker: a flush was served, for a waiting player and/or after a backwards
// jump (by time stamp).
inline void SoStatsFlush(SoMember *member, bool forPlayer, bool byPts) {
    if (forPlayer) {
        SoStatBump(&member->stats.flushes);
    }
    if (byPts) {
        SoStatBump(&member->stats.jumpFlushes);
    }
}

// Any thread: the counters and the instance's state now, as much of them as
// out->size bytes hold (the size filled is written back into out->size).
void SoStatsFill(SoMember *member, uint32_t queued, SoStats *out);

#endif
