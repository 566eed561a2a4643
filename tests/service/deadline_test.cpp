// What only the deadline mode does: sleeps that events end, no lost wake-up,
// clocks that step, pause, change speed or jump while the worker sleeps, mode
// switches while a frame waits, a lone frame kept queued for a merge. The
// worker's sleeps are seen (and, to prove a wake-up, stretched to forever)
// through the engine's sleep seam; the clock follows the monotonic clock under
// the test's control. Nothing here measures how fast: accuracy is the
// benchmark's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/member.h"
#include "engine/schedule.h"
#include "engine/worker.h"
#include "queue/frame_queue.h"
#include "support/fake_player.h"
#include "support/platform_fakes.h"

namespace {

using std::chrono::milliseconds;

// A player clock: value + rate * elapsed monotonic ms, or standing; read in
// steps of `step` ms.
struct SimClock {
    std::mutex mutex;
    int64_t originNs = 0;
    double originValue = 0;
    double rate = 1;
    bool paused = false;
    int64_t step = 1;
    std::atomic<int> reads{0};

    double TrueNow() {
        std::lock_guard<std::mutex> lock(mutex);
        return TrueAtLocked(SoScheduleNow());
    }
    int64_t Read() {
        const int64_t v = static_cast<int64_t>(std::floor(TrueNow()));
        return v - ((v % step) + step) % step;
    }
    // From now on the clock runs from value at rate (or stands).
    void Set(double value, double newRate = 1, bool standing = false) {
        std::lock_guard<std::mutex> lock(mutex);
        originNs = SoScheduleNow();
        originValue = value;
        rate = newRate;
        paused = standing;
    }
    void Pause() { Set(TrueNow(), rate, true); }
    void Resume() { Set(TrueNow(), rate, false); }
    void Speed(double newRate) { Set(TrueNow(), newRate, false); }

    static void Get(void *userData, int64_t *pts) {
        SimClock *self = static_cast<SimClock *>(userData);
        self->reads.fetch_add(1);
        *pts = self->Read();
    }

private:
    double TrueAtLocked(int64_t ns) const {
        return paused ? originValue : originValue + rate * static_cast<double>(ns - originNs) / 1e6;
    }
};

struct Drawn {
    int64_t pts;
    std::string payload;
    int64_t reading;
};
struct Cleared {
    bool all;
    int64_t pts;
    int64_t end;  // pts + duration of the entry
    int64_t reading;
};

// Draws and clears with the clock reading at the moment of the callback.
struct Recorder {
    SimClock *clock = nullptr;
    std::mutex mutex;
    std::vector<Drawn> draws;
    std::vector<Cleared> clears;

    static void Draw(void *userData, const SoSubFrame *frame, int32_t) {
        Recorder *self = static_cast<Recorder *>(userData);
        const int64_t reading = self->clock->Read();
        std::lock_guard<std::mutex> lock(self->mutex);
        self->draws.push_back(
            {frame->pts, std::string(reinterpret_cast<const char *>(frame->data), frame->dataLen),
             reading});
    }
    static void Clear(void *userData, const SoClearInfo *entry) {
        Recorder *self = static_cast<Recorder *>(userData);
        const int64_t reading = self->clock->Read();
        std::lock_guard<std::mutex> lock(self->mutex);
        if (entry == nullptr) {
            self->clears.push_back({true, 0, 0, reading});
        } else {
            self->clears.push_back(
                {false, entry->pts, entry->pts + static_cast<int64_t>(entry->duration), reading});
        }
    }
    std::vector<Drawn> Draws() {
        std::lock_guard<std::mutex> lock(mutex);
        return draws;
    }
    std::vector<Cleared> Clears() {
        std::lock_guard<std::mutex> lock(mutex);
        return clears;
    }
};

// The sleep seam: tests install a hook; sleeps are counted.
std::mutex gHookMutex;
std::function<int64_t(SoMember *, uint32_t, int64_t)> gHook;
std::atomic<int> gSleeps{0};
std::atomic<SoMember *> gMember{nullptr};
// Hooks see only the sleeps after the test's first frame: the idle sleeps
// after the create and the mode change are not the ones a test means.
std::atomic<bool> gArmed{false};

// The hook runs under its lock, so once SetHook returns the old one has
// finished and never runs again (it may capture the test's locals).
int64_t Trampoline(SoMember *member, uint32_t seen, int64_t untilNs) {
    gMember = member;
    gSleeps.fetch_add(1);
    if (!gArmed) {
        return untilNs;
    }
    std::lock_guard<std::mutex> lock(gHookMutex);
    return gHook ? gHook(member, seen, untilNs) : untilNs;
}

void SetHook(std::function<int64_t(SoMember *, uint32_t, int64_t)> hook) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gHook = std::move(hook);
}

// Installs a hook for its scope: declared after the locals the hook uses.
struct ScopedHook {
    explicit ScopedHook(std::function<int64_t(SoMember *, uint32_t, int64_t)> hook) {
        SetHook(std::move(hook));
    }
    ~ScopedHook() { SetHook(nullptr); }
    ScopedHook(const ScopedHook &) = delete;
    ScopedHook &operator=(const ScopedHook &) = delete;
};

// A planned sleep longer than this is a wait for a due time or an end, not a
// step of learning the clock (30 ms) or a retry.
constexpr int64_t kLongSleepNs = 150LL * 1000 * 1000;

bool IsLong(int64_t untilNs) {
    return untilNs == INT64_MAX || untilNs - SoScheduleNow() > kLongSleepNs;
}

bool WaitUntil(const std::function<bool()> &pred, milliseconds bound = milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// The pass seam: a test holds the worker at the top of a pass.
std::atomic<int> gBetweenPasses{0};  // 0 off, 1 hold the next pass, 2 held, 3 go on
void HoldPass(SoMember *) {
    int expected = 1;
    if (gBetweenPasses.compare_exchange_strong(expected, 2)) {
        WaitUntil([] { return gBetweenPasses.load() == 3; });
    }
}

class DeadlineTest : public ::testing::Test {
public:  // the event tables below act on the fixture
    uint32_t h = 0;
    SimClock clock;
    Recorder rec;

    void SetUp() override {
        fakes::Reset();
        gSleeps = 0;
        gArmed = false;
        gMember = nullptr;
        SetHook(nullptr);
        gSoSeamDeadlineSleep = &Trampoline;  // before the worker exists
        rec.clock = &clock;
        rec.draws.clear();
        rec.clears.clear();
        clock.Set(1000);
        ZQ_SVR_SO_Init();
        ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);
        ASSERT_EQ(ZQ_SVR_SO_SetSchedule(h, SO_SCHEDULE_DEADLINE), 0);
        ZQ_SVR_SO_RegGetPtsCb(h, &SimClock::Get, &clock);
        ZQ_SVR_SO_RegOnDrawCb(h, &Recorder::Draw, &Recorder::Clear, &rec);
    }
    void TearDown() override {
        SetHook(nullptr);
        gBetweenPasses = 3;  // lets a held pass go on
        if (h != 0) {
            Unstick();
            ZQ_SVR_SO_Destroy(h);
        }
        ZQ_SVR_SO_DeInit();
        gSoSeamDeadlineSleep = nullptr;
        gSoSeamPassBegins = nullptr;
        gBetweenPasses = 0;
    }
    // Wakes a worker left sleeping for ever by a failed test.
    void Unstick() {
        if (gMember.load() != nullptr) {
            SoMemberWake(gMember.load());
        }
    }
    void Send(int64_t pts, uint32_t duration, const char *text) {
        SoSubFrame f = TextFrame(pts, duration, text);
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
        gArmed = true;
    }
    // A hook by which long sleeps last until an event ends them, counted in *longSleeps.
    static std::function<int64_t(SoMember *, uint32_t, int64_t)> ForeverWhenLong(
        std::atomic<int> *longSleeps) {
        return [longSleeps](SoMember *, uint32_t, int64_t until) {
            if (!IsLong(until)) {
                return until;
            }
            longSleeps->fetch_add(1);
            return INT64_MAX;
        };
    }
    static bool FlushConfirmed() {
        return fakes::CountLogs(4, "SVR_SO_ResetSubBuf", "sem_timedwait ret = %d",
                                "sem_timedwait ret = 0") > 0;
    }
    // Every drawn frame was drawn at a reading the due margin allows, in order.
    // The rules see a stepped clock as the model knows it, so its reading may
    // lag by up to one step (stepLag).
    void ExpectDrawRules(int64_t stepLag = 0) {
        int64_t lastPts = INT64_MIN;
        for (const Drawn &d : rec.Draws()) {
            EXPECT_GE(d.reading, d.pts - 20 - stepLag) << d.payload;
            EXPECT_GT(d.pts, lastPts) << d.payload;
            lastPts = d.pts;
        }
    }
};

// Each event that changes the plan ends a sleep that would otherwise last for
// ever: the worker reads the clock again (or confirms, or leaves).
TEST_F(DeadlineTest, EveryEventEndsASleep) {
    struct Event {
        const char *name;
        std::function<void(DeadlineTest *)> run;
    };
    const Event events[] = {
        {"send", [](DeadlineTest *t) { t->Send(90000, 100, "second"); }},
        {"offset", [](DeadlineTest *t) { ZQ_SVR_SO_SetOffset(t->h, -5); }},
        {"notify", [](DeadlineTest *t) { ZQ_SVR_SO_NotifyClock(t->h); }},
        {"mode", [](DeadlineTest *t) { ZQ_SVR_SO_SetSchedule(t->h, SO_SCHEDULE_POLL); }},
        {"flush", [](DeadlineTest *t) { ZQ_SVR_SO_ResetSubBuf(t->h); }},
    };
    for (const Event &event : events) {
        SCOPED_TRACE(event.name);
        TearDown();
        SetUp();
        std::atomic<int> longSleeps{0};
        ScopedHook hook(ForeverWhenLong(&longSleeps));
        Send(61000, 1000, "far");  // due in a minute
        ASSERT_TRUE(WaitUntil([&] { return longSleeps.load() >= 1; }));
        const int reads = clock.reads.load();
        event.run(this);
        // A flush empties the queue: its confirmation is the worker's answer.
        EXPECT_TRUE(WaitUntil([&] { return clock.reads.load() > reads || FlushConfirmed(); }));
        EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_ResetSubBuf", "sem_timedwait ret = %d",
                                   "sem_timedwait ret = -1"),
                  0u);
    }
    // A destroy ends it too: it returns.
    TearDown();
    SetUp();
    std::atomic<int> longSleeps{0};
    ScopedHook hook(ForeverWhenLong(&longSleeps));
    Send(61000, 1000, "far");
    ASSERT_TRUE(WaitUntil([&] { return longSleeps.load() >= 1; }));
    auto destroyed = std::async(std::launch::async, [&] { return ZQ_SVR_SO_Destroy(h); });
    const bool returned = destroyed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(returned);
    if (!returned) {
        Unstick();
    }
    EXPECT_EQ(destroyed.get(), 0);
    h = 0;
}

// The event lands between the worker's look at the wake sequence and its
// wait (forced from inside the sleep seam): the wait must not begin.
TEST_F(DeadlineTest, EventJustBeforeTheWaitIsNotLost) {
    struct Event {
        const char *name;
        std::function<void(DeadlineTest *, SoMember *, uint32_t)> run;
    };
    std::thread flusher;
    const Event events[] = {
        {"send", [](DeadlineTest *t, SoMember *, uint32_t) { t->Send(90000, 100, "second"); }},
        {"flush",
         [&flusher](DeadlineTest *t, SoMember *member, uint32_t seen) {
             // From another thread (the worker must confirm it); its wake-up
             // has landed once the sequence moved.
             flusher = std::thread([t] { ZQ_SVR_SO_ResetSubBuf(t->h); });
             WaitUntil([&] { return SoAtomicLoad(&member->wakeSeq) != seen; });
         }},
        {"notify", [](DeadlineTest *t, SoMember *, uint32_t) { ZQ_SVR_SO_NotifyClock(t->h); }},
    };
    for (const Event &event : events) {
        SCOPED_TRACE(event.name);
        TearDown();
        SetUp();
        std::atomic<int> fired{0};
        std::atomic<int> readsAtEvent{0};
        ScopedHook hook([&](SoMember *member, uint32_t seen, int64_t until) {
            if (!IsLong(until)) {
                return until;
            }
            if (fired.fetch_add(1) == 0) {
                readsAtEvent = clock.reads.load();
                event.run(this, member, seen);
            }
            return INT64_MAX;
        });
        Send(61000, 1000, "far");
        ASSERT_TRUE(WaitUntil([&] { return fired.load() >= 1; }));
        EXPECT_TRUE(WaitUntil(
            [&] { return clock.reads.load() > readsAtEvent.load() || FlushConfirmed(); }));
        if (flusher.joinable()) {
            flusher.join();
        }
    }
}

// A notify made while the worker is inside the clock call is taken in with
// that reading; the next notify must still end a sleep that would otherwise
// last for ever. The call is held open until the notify has been made.
TEST_F(DeadlineTest, NotifyDuringAClockCallLeavesTheNextOneAWakeUp) {
    struct GatedClock {
        SimClock *clock;
        std::atomic<int> state{0};  // 0 open, 1 close the next call, 2 held, 3 let go
        static void Get(void *userData, int64_t *pts) {
            GatedClock *self = static_cast<GatedClock *>(userData);
            int expected = 1;
            if (self->state.compare_exchange_strong(expected, 2)) {
                WaitUntil([&] { return self->state.load() == 3; });
            }
            SimClock::Get(self->clock, pts);
        }
    } gate{&clock};
    ZQ_SVR_SO_RegGetPtsCb(h, &GatedClock::Get, &gate);
    // Long sleeps, and the first sleep after the held call, last for ever.
    std::atomic<int> longSleeps{0};
    std::atomic<int> afterCall{0};
    ScopedHook hook([&](SoMember *, uint32_t, int64_t until) {
        if (gate.state.load() == 3 && afterCall.fetch_add(1) == 0) {
            return INT64_MAX;
        }
        if (IsLong(until)) {
            longSleeps.fetch_add(1);
            return INT64_MAX;
        }
        return until;
    });
    Send(61000, 1000, "far");
    ASSERT_TRUE(WaitUntil([&] { return longSleeps.load() >= 1; }));
    gate.state = 1;
    ZQ_SVR_SO_NotifyClock(h);  // ends the sleep: the next reading is held
    ASSERT_TRUE(WaitUntil([&] { return gate.state.load() == 2; }));
    ZQ_SVR_SO_NotifyClock(h);  // made during the call
    gate.state = 3;
    ASSERT_TRUE(WaitUntil([&] { return afterCall.load() >= 1; }));
    const int reads = clock.reads.load();
    ZQ_SVR_SO_NotifyClock(h);
    EXPECT_TRUE(WaitUntil([&] { return clock.reads.load() > reads; }));
    ZQ_SVR_SO_RegGetPtsCb(h, &SimClock::Get, &clock);
}

// A destroy that lands between two passes of the worker: after one pass
// looked for it and before the next takes the wake sequence. The worker
// must leave, not sleep (an idle sleep lasts up to 10 s, and the destroy
// waits for it). The pass is held at its top until the destroy has woken it.
TEST_F(DeadlineTest, DestroyBetweenTwoPassesEndsTheWorker) {
    // The seam is set while no worker runs.
    TearDown();
    gSoSeamPassBegins = &HoldPass;
    SetUp();
    std::atomic<int> sleepsAfterExit{0};
    ScopedHook hook([&](SoMember *member, uint32_t, int64_t until) {
        if (SoAtomicLoad(&member->exitFlag) == 1) {
            sleepsAfterExit.fetch_add(1);
        }
        return until;
    });
    Send(clock.Read() + 60000, 1000, "far");
    ASSERT_TRUE(WaitUntil([&] { return gMember.load() != nullptr; }));
    SoMember *member = gMember.load();
    gBetweenPasses = 1;
    ZQ_SVR_SO_NotifyClock(h);  // ends the sleep: the next pass is held
    ASSERT_TRUE(WaitUntil([] { return gBetweenPasses.load() == 2; }));
    const uint32_t before = SoAtomicLoad(&member->wakeSeq);
    auto destroyed = std::async(std::launch::async, [&] { return ZQ_SVR_SO_Destroy(h); });
    ASSERT_TRUE(WaitUntil([&] { return SoAtomicLoad(&member->wakeSeq) != before; }));
    gBetweenPasses = 3;
    EXPECT_EQ(destroyed.get(), 0);
    h = 0;
    EXPECT_EQ(sleepsAfterExit.load(), 0);
}

// Senders and flushers race while every long sleep lasts until an event: a
// lost wake-up would leave the last frame undrawn or a flush unconfirmed.
TEST_F(DeadlineTest, RacingSendsAndFlushesLoseNoWakeUp) {
    std::atomic<int> longSleeps{0};
    ScopedHook hook(ForeverWhenLong(&longSleeps));
    std::atomic<bool> stop{false};
    gArmed = true;
    std::thread sender([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            SoSubFrame f = TextFrame(clock.Read() + 40 + i % 7, 60, "race");
            ZQ_SVR_SO_SendData(h, &f);
            std::this_thread::sleep_for(milliseconds(i % 3));
        }
    });
    std::thread flusher([&] {
        for (int i = 0; i < 40 && !stop; ++i) {
            ZQ_SVR_SO_ResetSubBuf(h);
            std::this_thread::sleep_for(milliseconds(i % 5));
        }
    });
    sender.join();
    flusher.join();
    ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
    Send(clock.Read() + 100, 200, "last");
    EXPECT_TRUE(WaitUntil([&] {
        for (const Drawn &d : rec.Draws()) {
            if (d.payload == "last") {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_ResetSubBuf", "sem_timedwait ret = %d",
                               "sem_timedwait ret = -1"),
              0u)
        << fakes::DumpLogs();
}

// Clocks read in steps of 10, 23 and 40 ms: every frame drawn under the due
// margin, each cleared after it was drawn and not before its clear margin, of
// the clock as the model knows it (a reading lags it by up to one step).
TEST_F(DeadlineTest, SteppedClocksKeepEveryRule) {
    for (int64_t step : {10, 23, 40}) {
        SCOPED_TRACE(step);
        TearDown();
        clock.step = step;
        SetUp();
        const int64_t start = clock.Read();
        for (int i = 0; i < 6; ++i) {
            Send(start + 200 + 150 * i, 100, ("s" + std::to_string(i)).c_str());
        }
        ASSERT_TRUE(WaitUntil([&] { return rec.Draws().size() == 6 && rec.Clears().size() >= 6; }));
        ExpectDrawRules(step);
        for (const Cleared &c : rec.Clears()) {
            if (!c.all) {
                EXPECT_GE(c.reading, c.end - 30 - step) << c.pts;
            }
        }
    }
}

// Every sleep ends at once, as a timed wait cut short or woken for nothing
// would: the worker reads again and keeps every rule, for a fine and for a
// stepped clock; no frame is drawn early or missed, no clear comes early.
TEST_F(DeadlineTest, SleepsEndingAtOnceKeepEveryRule) {
    for (int64_t step : {1, 23}) {
        SCOPED_TRACE(step);
        TearDown();
        clock.step = step;
        SetUp();
        std::atomic<int> cut{0};
        ScopedHook hook([&](SoMember *, uint32_t, int64_t until) {
            cut.fetch_add(1);
            return until == INT64_MAX ? until : SoScheduleNow();
        });
        const int64_t start = clock.Read();
        for (int i = 0; i < 6; ++i) {
            Send(start + 200 + 150 * i, 100, ("e" + std::to_string(i)).c_str());
        }
        ASSERT_TRUE(WaitUntil([&] { return rec.Draws().size() == 6 && rec.Clears().size() >= 6; }))
            << fakes::DumpLogs();
        EXPECT_GT(cut.load(), 0);
        ExpectDrawRules();
        for (const Cleared &c : rec.Clears()) {
            if (!c.all) {
                EXPECT_GE(c.reading, c.end - 30) << c.pts;
            }
        }
    }
}

// The clock stands still while the worker sleeps towards a frame's due time,
// then moves on, with and without a notify: the frame is not drawn while the
// clock stands before its margin, and is drawn after the resume under the
// margin.
TEST_F(DeadlineTest, PausedAndResumedClock) {
    for (bool notify : {false, true}) {
        SCOPED_TRACE(notify ? "notified" : "not notified");
        TearDown();
        SetUp();
        std::atomic<int> paused{0};
        ScopedHook hook([&](SoMember *, uint32_t, int64_t until) {
            if (IsLong(until) && paused.fetch_add(1) == 0) {
                clock.Pause();
                if (notify) {
                    ZQ_SVR_SO_NotifyClock(h);
                }
            }
            return until;
        });
        Send(clock.Read() + 600, 500, "paused");
        ASSERT_TRUE(WaitUntil([&] { return paused.load() >= 1; }));
        const int reads = clock.reads.load();
        // Standing, it is read at polling's cadence; nothing becomes due.
        ASSERT_TRUE(WaitUntil([&] { return clock.reads.load() >= reads + 5; }));
        EXPECT_TRUE(rec.Draws().empty());
        const int64_t stood = clock.Read();
        clock.Resume();
        if (notify) {
            ZQ_SVR_SO_NotifyClock(h);
        }
        ASSERT_TRUE(WaitUntil([&] { return rec.Draws().size() == 1; }));
        ExpectDrawRules();
        EXPECT_GT(rec.Draws()[0].reading, stood);
    }
}

// The clock doubles its speed without a notify while the worker sleeps: the
// model breaks and is learnt again; frames stay in order under the margin and
// the last one is drawn. Also with every sleep ending at once (as a loaded
// machine or a wall-clock tool may make them), so the worker reads all through
// the speed change.
TEST_F(DeadlineTest, SpeedChangeWithoutNotify) {
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "sleeps ending at once" : "sleeps as planned");
        TearDown();
        SetUp();
        std::atomic<int> sped{0};
        ScopedHook hook([&](SoMember *, uint32_t, int64_t until) {
            if (IsLong(until) && sped.fetch_add(1) == 0) {
                clock.Speed(2.0);
            }
            return cut && until != INT64_MAX ? SoScheduleNow() : until;
        });
        const int64_t start = clock.Read();
        for (int i = 0; i < 8; ++i) {
            Send(start + 400 + 300 * i, 250, ("f" + std::to_string(i)).c_str());
        }
        ASSERT_TRUE(WaitUntil([&] {
            const auto draws = rec.Draws();
            return !draws.empty() && draws.back().payload == "f7";
        }));
        ExpectDrawRules();
        EXPECT_GE(sped.load(), 1);
    }
}

// Jumps without a flush while the worker sleeps: back by more than 5 s the
// library flushes by itself; forward past a frame's end the frame is dropped.
TEST_F(DeadlineTest, JumpsWithoutAFlush) {
    struct Jump {
        const char *name;
        double to;
        bool flushed;
    };
    for (const Jump &jump : {Jump{"back", 10000, true}, Jump{"forward", 40000, false}}) {
        SCOPED_TRACE(jump.name);
        TearDown();
        SetUp();
        clock.Set(20000);
        std::atomic<int> jumped{0};
        ScopedHook hook([&](SoMember *, uint32_t, int64_t until) {
            if (IsLong(until) && jumped.fetch_add(1) == 0) {
                clock.Set(jump.to);
            }
            return until;
        });
        Send(20600, 400, "before the jump");
        ASSERT_TRUE(WaitUntil([&] { return jumped.load() >= 1; }));
        // Sent after the library's own flush, which would take it along.
        if (jump.flushed) {
            ASSERT_TRUE(WaitUntil([&] {
                for (const Cleared &c : rec.Clears()) {
                    if (c.all) {
                        return true;
                    }
                }
                return false;
            }));
        }
        const int64_t after = static_cast<int64_t>(jump.to) + 300;
        Send(after, 300, "after the jump");
        ASSERT_TRUE(WaitUntil([&] { return rec.Draws().size() >= 1; }));
        ASSERT_EQ(rec.Draws().size(), 1u);
        EXPECT_EQ(rec.Draws()[0].payload, "after the jump");
        bool clearedAll = false;
        for (const Cleared &c : rec.Clears()) {
            clearedAll = clearedAll || c.all;
        }
        EXPECT_EQ(clearedAll, jump.flushed);
        ExpectDrawRules();
    }
}

// Mode switches while a frame waits: out of a deadline sleep into polling,
// back into deadline sleeps, and many switches while frames flow.
TEST_F(DeadlineTest, ModeSwitchesWhileAFrameWaits) {
    std::atomic<int> longSleeps{0};
    ScopedHook hook(ForeverWhenLong(&longSleeps));
    Send(clock.Read() + 700, 200, "first");
    ASSERT_TRUE(WaitUntil([&] { return longSleeps.load() >= 1; }));
    // Polling draws it although every deadline sleep would last for ever.
    ASSERT_EQ(ZQ_SVR_SO_SetSchedule(h, SO_SCHEDULE_POLL), 0);
    ASSERT_TRUE(WaitUntil([&] { return rec.Draws().size() == 1; }));
    // Back to deadline while the next frame waits: its sleeps are deadline sleeps again.
    Send(clock.Read() + 900, 200, "second");
    const int sleeps = gSleeps.load();
    ASSERT_EQ(ZQ_SVR_SO_SetSchedule(h, SO_SCHEDULE_DEADLINE), 0);
    ASSERT_TRUE(WaitUntil([&] { return gSleeps.load() > sleeps; }));
    SetHook(nullptr);
    ZQ_SVR_SO_NotifyClock(h);  // ends the sleep the hook stretched
    ASSERT_TRUE(WaitUntil([&] { return rec.Draws().size() == 2; }));

    const int64_t start = clock.Read();
    for (int i = 0; i < 10; ++i) {
        Send(start + 100 + 60 * i, 50, ("m" + std::to_string(i)).c_str());
    }
    for (int i = 0; i < 200; ++i) {
        ZQ_SVR_SO_SetSchedule(h, i % 2 == 0 ? SO_SCHEDULE_POLL : SO_SCHEDULE_DEADLINE);
        std::this_thread::sleep_for(milliseconds(i % 4));
    }
    ASSERT_TRUE(WaitUntil([&] {
        const auto draws = rec.Draws();
        return !draws.empty() && draws.back().payload == "m9";
    }));
    ExpectDrawRules();
}

// A lone frame due later stays queued while the worker sleeps towards it, so
// a frame of the same time sent long after still merges with it. The first
// sleep with the frame queued lasts until the second send ends it, however
// long the worker takes to learn the clock (under emulation it may learn only
// shortly before the due time).
TEST_F(DeadlineTest, LoneFrameStaysQueuedForAMerge) {
    std::atomic<int> queuedSleeps{0};
    ScopedHook hook([&](SoMember *member, uint32_t, int64_t until) {
        if (SoQueueCountNow(member->queue) == 1 && queuedSleeps.fetch_add(1) == 0) {
            return INT64_MAX;
        }
        return until;
    });
    const int64_t due = clock.Read() + 800;
    // Armed before the send: the worker may sleep before Send returns.
    gArmed = true;
    Send(due, 300, "first");
    ASSERT_TRUE(WaitUntil([&] { return queuedSleeps.load() >= 1; }));
    uint32_t queued = 0;
    ASSERT_EQ(ZQ_SVR_SO_GetSubNumInBuff(h, &queued), 0);
    EXPECT_EQ(queued, 1u);
    Send(due, 300, "second");
    ASSERT_TRUE(WaitUntil([&] { return rec.Draws().size() == 1 && !rec.Clears().empty(); }));
    EXPECT_EQ(rec.Draws()[0].payload, "secondfirst");
    EXPECT_EQ(fakes::CountLogs(4, "SoQueuePut",
                               "SO_QueuePut, find same PTS in two different frames, Merge them!"),
              1u);
}

// A frame without a duration of its own followed 500 ms later: its derived
// duration ends 30 ms before the next frame is due, and deadline mode clears
// it at that end itself, not from the clear margin before it (polling may
// clear it from 60 ms before the next frame).
TEST_F(DeadlineTest, DerivedDurationIsClearedAtItsEnd) {
    const int64_t start = clock.Read();
    Send(start + 300, 0, "until shortly before the next");
    Send(start + 800, 100, "next");
    ASSERT_TRUE(WaitUntil([&] { return rec.Draws().size() == 2; }));
    std::vector<Cleared> clears = rec.Clears();
    ASSERT_FALSE(clears.empty());
    EXPECT_FALSE(clears[0].all);
    EXPECT_EQ(clears[0].end - clears[0].pts, 470);  // 500 - 30
    EXPECT_GE(clears[0].reading, start + 800 - 30 - 1) << "cleared before the end of 470 ms";
    ExpectDrawRules();
}

}  // namespace
