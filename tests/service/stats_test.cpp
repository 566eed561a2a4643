// ZQ_SVR_SO_GetStats through the public header: each counter driven through a
// scripted case and checked exactly, in whichever scheduling mode the suite
// runs (SUBOUT_TEST_SCHEDULE), the record's size rules, and a player that
// forgets a notify before a speed-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/schedule.h"
#include "live_instance.h"
#include "support/schedule_mode.h"

namespace {

using std::chrono::milliseconds;

SoStats Stats(uint32_t handle) {
    SoStats stats;
    memset(&stats, 0xEE, sizeof stats);
    stats.size = sizeof stats;
    EXPECT_EQ(ZQ_SVR_SO_GetStats(handle, &stats), 0);
    return stats;
}

// Polls the statistics until pred holds or the bound passes.
bool WaitStats(uint32_t handle, const std::function<bool(const SoStats &)> &pred,
               milliseconds bound = milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred(Stats(handle))) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// The counters a case checks; kAny: not checked (clock reads and wake-ups go
// on while a frame waits, and are counted exactly per worker round in a test
// of their own).
constexpr uint64_t kAny = ~0ull;
struct Counts {
    uint64_t sent = 0, refused = 0, merged = 0, queued = 0;
    uint64_t drawn = 0, cleared = 0, droppedLate = 0, superseded = 0, droppedBeforeClock = 0;
    uint64_t flushes = 0, jumpFlushes = 0, notifies = 0, unnotifiedChanges = 0;
    uint64_t clockReads = kAny;
};

class StatsTest : public LiveInstanceTest {
public:  // the cases below script the fixture
    using LiveInstanceTest::h;
    using LiveInstanceTest::player;
    void Send(int64_t pts, uint32_t duration, const char *text) {
        SoSubFrame f = TextFrame(pts, duration, text);
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    }
    bool WaitDraws(size_t n) {
        return player.WaitFor([&] { return player.draws.size() >= n; });
    }
    bool WaitEntryClears(size_t n) {
        return player.WaitFor([&] {
            size_t entries = 0;
            for (const ClearEvent &c : player.clears) {
                entries += c.all ? 0 : 1;
            }
            return entries >= n;
        });
    }
    bool WaitClearAll() {
        return player.WaitFor([&] {
            for (const ClearEvent &c : player.clears) {
                if (c.all) {
                    return true;
                }
            }
            return false;
        });
    }
};

struct Case {
    const char *name;
    std::function<void(StatsTest &)> script;  // ends once what it counts has happened
    Counts want;
    std::function<void(const SoStats &)> extra;  // further checks, may be empty
};

const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        {"sends: accepted, merged, refused, queued",
         [](StatsTest &t) {
             t.player.clock = 0;
             t.player.Attach(t.h);
             t.Send(100000, 100, "a");
             t.Send(200000, 100, "b");
             t.Send(300000, 100, "c");
             t.Send(300000, 100, "c2");  // joined to "c"
             SoSubFrame bad = TextFrame(400000, 100, "x");
             bad.kind = 7;
             EXPECT_EQ(ZQ_SVR_SO_SendData(t.h, &bad), -1);
             EXPECT_EQ(ZQ_SVR_SO_SendData(t.h, nullptr), -1);
             // The worker takes "a" and waits for its time.
             ASSERT_TRUE(WaitStats(t.h, [](const SoStats &s) { return s.queued == 2; }));
         },
         [] {
             Counts c;
             c.sent = 4, c.merged = 1, c.refused = 2, c.queued = 2;
             return c;
         }(),
         {}},
        {"draws: a late and an early one",
         [](StatsTest &t) {
             t.player.clock = 1500;
             t.player.Attach(t.h);
             t.Send(1000, 5000, "500 ms late");
             ASSERT_TRUE(t.WaitDraws(1));
             t.player.clock = 3000;
             ASSERT_EQ(ZQ_SVR_SO_NotifyClock(t.h), 0);
             t.Send(2900, 5000, "100 ms late");  // clears the first before it is drawn
             ASSERT_TRUE(t.WaitDraws(2));
         },
         [] {
             Counts c;
             c.sent = 2, c.drawn = 2, c.cleared = 1, c.notifies = 1;
             return c;
         }(),
         [](const SoStats &s) {
             // The clock stood at each reading: late by the reading plus the
             // time from the reading to the draw (generously bounded).
             EXPECT_GE(s.lastDrawLateUs, 100000);
             EXPECT_LT(s.lastDrawLateUs, 100000 + 1000000);
             EXPECT_GE(s.maxDrawLateUs, 500000);
             EXPECT_LT(s.maxDrawLateUs, 500000 + 1000000);
         }},
        {"draws: early by the due margin",
         [](StatsTest &t) {
             t.player.clock = 1000;  // a standing clock: drawn at the margin in both modes
             t.player.Attach(t.h);
             t.Send(1020, 5000, "due in 20 ms");
             ASSERT_TRUE(t.WaitDraws(1));
         },
         [] {
             Counts c;
             c.sent = 1, c.drawn = 1;
             return c;
         }(),
         [](const SoStats &s) {
             EXPECT_GE(s.lastDrawLateUs, -20000);
             EXPECT_LT(s.lastDrawLateUs, 0);
             EXPECT_EQ(s.maxDrawLateUs, s.lastDrawLateUs);
         }},
        {"clears: an entry at its end; flush clears are not entries",
         [](StatsTest &t) {
             t.player.clock = 1000;
             t.player.Attach(t.h);
             t.Send(1000, 100, "shown");
             ASSERT_TRUE(t.WaitDraws(1));
             t.player.clock = 1200;
             ASSERT_EQ(ZQ_SVR_SO_NotifyClock(t.h), 0);
             ASSERT_TRUE(t.WaitEntryClears(1));
             ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(t.h), 0);
         },
         [] {
             Counts c;
             c.sent = 1, c.drawn = 1, c.cleared = 1, c.flushes = 1, c.notifies = 1;
             return c;
         }(),
         {}},
        {"late: one with a duration, one without (whose clear follows)",
         [](StatsTest &t) {
             t.player.clock = 5000;
             t.player.Attach(t.h);
             t.Send(1000, 100, "over at 1100");
             t.Send(2000, 0, "over at 4000");  // nothing behind it: 2000 ms
             ASSERT_TRUE(t.WaitEntryClears(1));
         },
         [] {
             Counts c;
             c.sent = 2, c.droppedLate = 2, c.cleared = 1;
             return c;
         }(),
         {}},
        {"superseded: by the look-ahead and by an entry due at once",
         [](StatsTest &t) {
             // All four are queued before any is due, however the worker's
             // passes fall between the sends.
             t.player.clock = 0;
             t.player.Attach(t.h);
             t.Send(1000, 0, "next due within 30");
             t.Send(1010, 0, "gap of 35: entry of 5 ms");
             t.Send(1045, 0, "drawn");
             t.Send(3000, 0, "taken, waiting for its time");
             ASSERT_TRUE(t.player.WaitClockReads(2));
             t.player.clock = 1000;
             ASSERT_EQ(ZQ_SVR_SO_NotifyClock(t.h), 0);
             ASSERT_TRUE(WaitStats(t.h, [](const SoStats &st) { return st.superseded == 2; }));
             t.player.clock = 1045;
             ASSERT_EQ(ZQ_SVR_SO_NotifyClock(t.h), 0);
             ASSERT_TRUE(t.WaitDraws(1));
         },
         [] {
             Counts c;
             c.sent = 4, c.superseded = 2, c.drawn = 1, c.notifies = 2;
             return c;
         }(),
         {}},
        {"no clock registered: frames discarded",
         [](StatsTest &t) {
             t.Send(1000, 100, "a");
             t.Send(2000, 100, "b");
             ASSERT_TRUE(
                 WaitStats(t.h, [](const SoStats &s) { return s.droppedBeforeClock == 2; }));
         },
         [] {
             Counts c;
             c.sent = 2, c.droppedBeforeClock = 2, c.clockReads = 0;
             return c;
         }(),
         {}},
        {"flushes: two player flushes; counters survive them",
         [](StatsTest &t) {
             t.player.clock = 1000;
             t.player.Attach(t.h);
             t.Send(1000, 5000, "shown");
             ASSERT_TRUE(t.WaitDraws(1));
             ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(t.h), 0);
             ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(t.h), 0);
         },
         [] {
             Counts c;
             c.sent = 1, c.drawn = 1, c.flushes = 2;
             return c;
         }(),
         {}},
        {"jump flush: the clock went back 9000 ms without a flush",
         [](StatsTest &t) {
             t.player.clock = 10000;
             t.player.Attach(t.h);
             t.Send(20000, 100, "waits");
             ASSERT_TRUE(t.player.WaitClockReads(2));
             t.player.clock = 1000;  // a seek without a flush, notified
             ASSERT_EQ(ZQ_SVR_SO_NotifyClock(t.h), 0);
             ASSERT_TRUE(t.WaitClearAll());
         },
         [] {
             Counts c;
             c.sent = 1, c.jumpFlushes = 1, c.notifies = 1;
             return c;
         }(),
         {}},
        {"notifies",
         [](StatsTest &t) {
             for (int i = 0; i < 3; ++i) {
                 ASSERT_EQ(ZQ_SVR_SO_NotifyClock(t.h), 0);
             }
         },
         [] {
             Counts c;
             c.notifies = 3;
             return c;
         }(),
         {}},
    };
    return cases;
}

TEST_F(StatsTest, EachCounterCountsItsScriptedCase) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        // A fresh instance and player per case.
        ZQ_SVR_SO_Destroy(h);
        h = 0;
        player.clock = 0;
        player.clockReads = 0;
        {
            std::lock_guard<std::mutex> lock(player.mutex);
            player.draws.clear();
            player.clears.clear();
        }
        ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);
        c.script(*this);
        if (HasFatalFailure()) {
            return;
        }
        // Whatever else the script's events lead to has happened by now.
        std::this_thread::sleep_for(milliseconds(100));
        const SoStats s = Stats(h);
        const Counts &w = c.want;
        EXPECT_EQ(s.size, sizeof(SoStats));
        EXPECT_EQ(s.schedule, TestScheduleMode());
        EXPECT_EQ(s.reserved, 0u);
        EXPECT_EQ(s.sent, w.sent);
        EXPECT_EQ(s.refused, w.refused);
        EXPECT_EQ(s.merged, w.merged);
        EXPECT_EQ(s.queued, w.queued);
        EXPECT_EQ(s.drawn, w.drawn);
        EXPECT_EQ(s.cleared, w.cleared);
        EXPECT_EQ(s.droppedLate, w.droppedLate);
        EXPECT_EQ(s.superseded, w.superseded);
        EXPECT_EQ(s.droppedBeforeClock, w.droppedBeforeClock);
        EXPECT_EQ(s.flushes, w.flushes);
        EXPECT_EQ(s.jumpFlushes, w.jumpFlushes);
        EXPECT_EQ(s.notifies, w.notifies);
        EXPECT_EQ(s.unnotifiedChanges, w.unnotifiedChanges);
        if (w.clockReads != kAny) {
            EXPECT_EQ(s.clockReads, w.clockReads);
        }
        if (w.drawn == 0) {
            EXPECT_EQ(s.lastDrawLateUs, 0);
            EXPECT_EQ(s.maxDrawLateUs, 0);
        }
        if (c.extra) {
            c.extra(s);
        }
    }
}

// A clock the test can stop inside its callback: the worker is then held
// where it reads, and everything it counted before is settled.
struct GatedClock {
    std::mutex mutex;
    std::condition_variable changed;
    int reads = 0;      // callbacks entered
    int holdAt = -1;    // the callback that enters as this read blocks
    bool held = false;  // a callback is blocked
    static void Get(void *userData, int64_t *pts) {
        GatedClock *self = static_cast<GatedClock *>(userData);
        std::unique_lock<std::mutex> lock(self->mutex);
        *pts = 0;
        if (++self->reads == self->holdAt) {
            self->held = true;
            self->changed.notify_all();
            self->changed.wait(lock, [&] { return !self->held; });
        }
    }
    // Holds the n-th read from now; true once the worker is blocked in it.
    bool HoldAfter(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        holdAt = reads + n;
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return held; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        held = false;
        changed.notify_all();
    }
};

// While a frame waits, each round of the worker is one wait and one reading:
// between two held readings both counters rise by the rounds in between. The
// reads are taken from the test's thread while the worker is blocked in its
// callback, so they also show that the call never waits for the worker.
TEST_F(StatsTest, ClockReadsAndWakeupsCountEachRoundWhileAFrameWaits) {
    GatedClock clock;
    InstanceGuard guard{&h};
    ZQ_SVR_SO_RegGetPtsCb(h, &GatedClock::Get, &clock);
    ZQ_SVR_SO_RegOnDrawCb(h, &FakePlayer::Draw, &FakePlayer::Clear, &player);
    Send(100000, 100, "waits");
    Send(200000, 100, "queued");
    ASSERT_TRUE(clock.HoldAfter(2));
    const SoStats first = Stats(h);
    EXPECT_EQ(first.clockReads,
              static_cast<uint64_t>(clock.reads - 1));  // the held one returns later
    clock.Release();
    ASSERT_TRUE(clock.HoldAfter(4));
    const SoStats later = Stats(h);
    clock.Release();
    EXPECT_EQ(later.clockReads - first.clockReads, 4u);
    EXPECT_EQ(later.wakeups - first.wakeups, 4u);
    EXPECT_EQ(later.queued, 1u);
    EXPECT_EQ(later.unnotifiedChanges, 0u);  // a clock standing from the start changed nothing
}

TEST_F(StatsTest, DrawIsCountedBeforeTheCallbackAndReadableFromIt) {
    player.clock = 1000;
    player.Attach(h);
    SoStats inside;
    int32_t ret = -2;
    player.onDraw = [&](const SoSubFrame &) {
        inside.size = sizeof inside;
        ret = ZQ_SVR_SO_GetStats(h, &inside);
    };
    Send(1000, 100, "a");
    ASSERT_TRUE(WaitDraws(1));
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(inside.drawn, 1u);
    EXPECT_EQ(inside.sent, 1u);
}

// The record can grow: an older caller's size is refused only below the first
// version's, a newer caller's larger record gets this version's fields and
// keeps the rest.
TEST_F(StatsTest, SizeRulesAndRefusals) {
    Send(5000, 100, "a");
    struct Larger {
        SoStats known;
        uint64_t future[4];
    } larger;
    memset(&larger, 0x5A, sizeof larger);
    larger.known.size = sizeof larger;
    ASSERT_EQ(ZQ_SVR_SO_GetStats(h, reinterpret_cast<SoStats *>(&larger)), 0);
    EXPECT_EQ(larger.known.size, SO_STATS_SIZE_V1);
    EXPECT_EQ(larger.known.sent, 1u);
    for (uint64_t word : larger.future) {
        EXPECT_EQ(word, 0x5A5A5A5A5A5A5A5Aull);
    }

    SoStats small;
    memset(&small, 0x5A, sizeof small);
    small.size = SO_STATS_SIZE_V1 - 8;
    EXPECT_EQ(ZQ_SVR_SO_GetStats(h, &small), -1);
    EXPECT_EQ(small.sent, 0x5A5A5A5A5A5A5A5Aull);  // nothing written
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_GetStats",
                               "SO_RETURN,stats size %u below the first version's %u",
                               "SO_RETURN,stats size 136 below the first version's 144"),
              1u)
        << fakes::DumpLogs();
    EXPECT_EQ(ZQ_SVR_SO_GetStats(h, nullptr), -1);

    SoStats any;
    any.size = sizeof any;
    EXPECT_EQ(ZQ_SVR_SO_GetStats(SO_HANDLE_MAGIC << 16 | 31, &any), -1);  // no instance
    EXPECT_EQ(ZQ_SVR_SO_GetStats(0x1234, &any), -1);                      // not a handle
    ASSERT_EQ(ZQ_SVR_SO_Destroy(h), 0);
    EXPECT_EQ(ZQ_SVR_SO_GetStats(h, &any), -1);
    h = 0;
}

TEST_F(StatsTest, CountersArePerInstance) {
    uint32_t other = 0;
    ASSERT_EQ(ZQ_SVR_SO_Create(&other), 0);
    InstanceGuard guard{&other};
    for (int i = 0; i < 3; ++i) {
        Send(100000 + i, 100, "mine");
    }
    ASSERT_EQ(ZQ_SVR_SO_NotifyClock(other), 0);
    EXPECT_EQ(Stats(h).sent, 3u);
    EXPECT_EQ(Stats(h).notifies, 0u);
    EXPECT_EQ(Stats(other).sent, 0u);
    EXPECT_EQ(Stats(other).notifies, 1u);
}

// A clock on the monotonic clock at a rate the test sets, without a notify.
struct SpeedClock {
    std::mutex mutex;
    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    double originValue = 0;
    double rate = 1;
    std::atomic<int> reads{0};
    std::atomic<int64_t> lastReadNs{0};
    double NowLocked() {
        return originValue + rate * std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - origin)
                                        .count();
    }
    void Speed(double newRate) {
        std::lock_guard<std::mutex> lock(mutex);
        originValue = NowLocked();
        origin = std::chrono::steady_clock::now();
        rate = newRate;
    }
    // The worker has learnt the clock once it stops reading for a while: it
    // sleeps until the frame is due (or for its longest sleep).
    bool WaitLongSleep() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
            if (reads.load() > 0 && now - lastReadNs.load() > 150LL * 1000 * 1000) {
                return true;
            }
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    static void Get(void *userData, int64_t *pts) {
        SpeedClock *self = static_cast<SpeedClock *>(userData);
        std::lock_guard<std::mutex> lock(self->mutex);
        *pts = static_cast<int64_t>(self->NowLocked());
        self->reads.fetch_add(1);
        self->lastReadNs = std::chrono::steady_clock::now().time_since_epoch().count();
    }
};

// The player speeds up to 4x and forgets the notify: the deadline worker,
// asleep until the first frame's time as it was, wakes with all three over.
TEST_F(StatsTest, SpeedUpWithoutNotifyShowsAsLateDropsAndUnnotifiedChanges) {
    SpeedClock clock;
    InstanceGuard guard{&h};
    ASSERT_EQ(ZQ_SVR_SO_SetSchedule(h, SO_SCHEDULE_DEADLINE), 0);
    ZQ_SVR_SO_RegGetPtsCb(h, &SpeedClock::Get, &clock);
    ZQ_SVR_SO_RegOnDrawCb(h, &FakePlayer::Draw, &FakePlayer::Clear, &player);
    Send(1500, 50, "a");
    Send(1600, 50, "b");
    Send(1700, 50, "c");
    ASSERT_TRUE(clock.WaitLongSleep());
    const SoStats before = Stats(h);
    EXPECT_EQ(before.unnotifiedChanges, 0u);
    EXPECT_EQ(before.droppedLate, 0u);
    clock.Speed(4);  // no ZQ_SVR_SO_NotifyClock
    ASSERT_TRUE(WaitStats(h, [](const SoStats &s) { return s.droppedLate == 3; }))
        << "drawn " << Stats(h).drawn;
    const SoStats after = Stats(h);
    EXPECT_EQ(after.drawn, 0u);
    EXPECT_GE(after.unnotifiedChanges, 1u);
    EXPECT_EQ(after.notifies, 0u);
}

// A notified pause is no unnotified change, also when the worker's looks
// after the notify come late (each deadline sleep stretched to 100 ms through
// the engine's sleep seam, as on a loaded device): the model, still resting on
// the rate the notify carried over, then sees the clock stand and breaks.
std::atomic<bool> gStretchSleeps{false};

int64_t StretchSleeps(SoMember *, uint32_t, int64_t untilNs) {
    const int64_t soonest = SoScheduleNow() + 100LL * 1000 * 1000;
    return gStretchSleeps && untilNs < soonest ? soonest : untilNs;
}

TEST_F(StatsTest, NotifiedPauseIsNoUnnotifiedChangeWhenTheLooksComeLate) {
    // The seam is in place before the worker exists, and goes after it.
    ZQ_SVR_SO_Destroy(h);
    h = 0;
    gStretchSleeps = false;
    gSoSeamDeadlineSleep = &StretchSleeps;
    ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);
    SpeedClock clock;
    InstanceGuard guard{&h};
    ASSERT_EQ(ZQ_SVR_SO_SetSchedule(h, SO_SCHEDULE_DEADLINE), 0);
    ZQ_SVR_SO_RegGetPtsCb(h, &SpeedClock::Get, &clock);
    ZQ_SVR_SO_RegOnDrawCb(h, &FakePlayer::Draw, &FakePlayer::Clear, &player);
    Send(60000, 50, "far ahead");
    Send(61000, 50, "behind it");
    ASSERT_TRUE(clock.WaitLongSleep());
    gStretchSleeps = true;
    clock.Speed(0);  // paused
    const int readsBefore = clock.reads.load();
    ASSERT_EQ(ZQ_SVR_SO_NotifyClock(h), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clock.reads.load() < readsBefore + 4) {
        if (std::chrono::steady_clock::now() > end) {
            break;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_GE(clock.reads.load(), readsBefore + 4);
    const SoStats s = Stats(h);
    ZQ_SVR_SO_Destroy(h);  // before the seam goes
    h = 0;
    gSoSeamDeadlineSleep = nullptr;
    EXPECT_EQ(s.notifies, 1u);
    EXPECT_EQ(s.unnotifiedChanges, 0u);
}

}  // namespace
