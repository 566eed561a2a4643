// The timing contract (subout.h, and the Timing section of the integration
// guide) held through the public header: frames without a duration of their
// own, the too-late line, the wait before a lone frame, margins at other
// player speeds, and frames sent before the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "live_instance.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const char kTooLateFormat[] = "ptstoo late; CurPts:%lld CurNodePts:%lld NodeDuration:%u";

class TimingRulesTest : public LiveInstanceTest {
protected:
    void Send(uint32_t kind, int64_t pts, uint32_t duration, const char *text) {
        SoSubFrame f = TextFrame(pts, duration, text);
        f.kind = kind;
        if (kind == SO_FRAME_KIND_BITMAP) {
            f.desc[0] = 0;
            f.desc[SO_BITMAP_CLEAR_WORD] = 7;  // not an empty bitmap
        }
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    }
    // Waits until the worker has read the clock `n` more times.
    void WaitReads(int n) {
        const int until = player.clockReads.load() + n;
        const auto bound = steady_clock::now() + std::chrono::seconds(10);
        while (player.clockReads.load() < until && steady_clock::now() < bound) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_GE(player.clockReads.load(), until);
    }
    // Clears of one entry, not of everything (a flush's may come late).
    std::vector<ClearEvent> Entries() {
        std::vector<ClearEvent> entries;
        for (const ClearEvent &c : player.Clears()) {
            if (!c.all) {
                entries.push_back(c);
            }
        }
        return entries;
    }
    void Forget() {
        std::lock_guard<std::mutex> lock(player.mutex);
        player.draws.clear();
        player.clears.clear();
    }
    bool WaitDrawOf(const std::string &payload) {
        return player.WaitFor([&] {
            for (const DrawEvent &d : player.draws) {
                if (d.payload == payload) {
                    return true;
                }
            }
            return false;
        });
    }
};

// The table of frames without a duration (integration guide, Timing): a frame without a duration of
// its own, found due at `reading`, followed by a frame due `gap` ms after it.
TEST_F(TimingRulesTest, FrameWithoutDurationByGapToTheNextFrame) {
    const struct {
        const char *name;
        uint32_t kind;
        int64_t reading;  // clock reading at which the frame (due at 1000) is found due
        int64_t gap;
        bool drawn;
        uint32_t duration;  // of its clear entry, when drawn and entered
        int64_t clearFrom;  // first clock reading that clears it (0: no entry)
    } cases[] = {
        {"next due within 30 of the reading: superseded", 1, 980, 10, false, 0, 0},
        {"at its time, next 30 later: superseded", 1, 1000, 30, false, 0, 0},
        {"taken 20 early, gap under 30: until the next is drawn", 1, 980, 20, true, 50, 1000},
        {"gap 30: its clear would be due at once", 1, 980, 30, false, 0, 0},
        {"gap 45: its clear would be due at once", 1, 980, 45, false, 0, 0},
        {"gap 59: its clear would be due at once", 1, 980, 59, false, 0, 0},
        {"gap 60, taken 20 early: shown until its due time", 1, 980, 60, true, 30, 1000},
        {"gap 60 at its time: its clear would be due at once", 1, 1000, 60, false, 0, 0},
        {"gap 61 at its time", 1, 1000, 61, true, 31, 1001},
        {"gap 500: cleared 60 before the next", 1, 1000, 500, true, 470, 1440},
        {"kind 2, gap 45: its clear would be due at once", 2, 980, 45, false, 0, 0},
        {"bitmap, gap 45: drawn, no entry, the next replaces it", 0, 980, 45, true, 0, 0},
        {"gap 20000: capped at 10000", 1, 1000, 20000, true, 10000, 10970},
    };
    player.Attach(h);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
        Forget();
        player.clock = 500;  // nothing due yet
        Send(c.kind, 1000, 0, "this");
        Send(1, 1000 + c.gap, 300, "next");
        WaitReads(2);  // the worker holds "this", not yet due
        player.clock = c.reading;
        WaitReads(4);  // decided, and an entry due at this reading cleared
        EXPECT_EQ(player.DrawCount(), c.drawn ? 1u : 0u);
        EXPECT_TRUE(Entries().empty()) << "cleared at the very reading it was drawn at";
        if (c.clearFrom == 0) {
            // No entry: the next frame's draw shows that this one was decided.
            player.clock = 1000 + c.gap;
            ASSERT_TRUE(WaitDrawOf("next"));
            EXPECT_EQ(player.DrawCount(), c.drawn ? 2u : 1u);
            EXPECT_TRUE(Entries().empty());
            continue;
        }
        player.clock = c.clearFrom - 1;
        WaitReads(4);
        EXPECT_TRUE(Entries().empty());
        player.clock = c.clearFrom;
        ASSERT_TRUE(player.WaitFor([&] {
            for (const ClearEvent &e : player.clears) {
                if (!e.all) {
                    return true;
                }
            }
            return false;
        }));
        ClearEvent e = Entries().at(0);
        EXPECT_EQ(e.entry.pts, 1000);
        EXPECT_EQ(e.entry.duration, c.duration);
        EXPECT_EQ(e.entry.clearPts, c.clearFrom);
    }
}

// "ptstoo late" is written only for a frame without a duration of its own; a
// late frame with its own duration is dropped without a line and without an
// entry, a late one with a derived duration is entered all the same.
TEST_F(TimingRulesTest, TooLateLineOnlyForDerivedDurations) {
    player.Attach(h);
    player.clock = 3000;
    Send(1, 1000, 1999, "own");  // over at 2999
    Send(1, 2950, 0, "derived");
    Send(1, 100000, 0, "far");  // the derived one gets 10000: not late
    ASSERT_TRUE(WaitDrawOf("derived"));
    EXPECT_EQ(fakes::CountLogs(2, "SoSyncOutput", kTooLateFormat), 0u) << fakes::DumpLogs();
    EXPECT_EQ(player.DrawCount(), 1u);

    // Nothing queued behind it: 2000, and found due 2001 after its time.
    ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
    player.clock = 12001;
    Send(1, 10000, 0, "late");
    ASSERT_TRUE(player.WaitFor([&] {
        return fakes::CountLogs(2, "SoSyncOutput", kTooLateFormat,
                                "ptstoo late; CurPts:12001 CurNodePts:10000 NodeDuration:2000") ==
               1;
    }));
    // Not drawn, but entered: its clear still comes.
    ASSERT_TRUE(player.WaitFor([&] {
        for (const ClearEvent &c : player.clears) {
            if (!c.all && c.entry.pts == 10000) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(player.DrawCount(), 1u);
}

// A lone frame, due at once, waits for the worker's wait in progress and one
// more wait of 100 ms: no second frame comes to end it early.
TEST_F(TimingRulesTest, LoneFrameWaitsAfterCreateAndAfterFlush) {
    // The wait belongs to the polling worker; a run of the suite in another
    // scheduling mode (SUBOUT_TEST_SCHEDULE set) takes the frame differently.
    const char *mode = std::getenv("SUBOUT_TEST_SCHEDULE");
    if (mode != nullptr && std::string(mode) != "poll") {
        GTEST_SKIP() << "the lone-frame wait is the polling worker's";
    }
    player.Attach(h);
    player.clock = 1000;
    for (const char *after : {"create", "flush"}) {
        SCOPED_TRACE(after);
        const size_t before = player.DrawCount();
        if (std::string(after) == "flush") {
            ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
        }
        const auto sent = steady_clock::now();
        Send(1, 1000, 500, after);
        ASSERT_TRUE(player.WaitFor([&] { return player.draws.size() > before; }));
        // A lower bound only: the wait is at least the one 100 ms wait.
        EXPECT_GE(steady_clock::now() - sent, milliseconds(95));
    }
}

// Frames sent before the clock is registered are all discarded as the worker
// takes them, the second as much as the first.
TEST_F(TimingRulesTest, FramesSentBeforeTheClockAreAllDiscarded) {
    ASSERT_EQ(ZQ_SVR_SO_RegOnDrawCb(h, &FakePlayer::Draw, &FakePlayer::Clear, &player), 0);
    player.clock = 1000;
    Send(1, 1000, 500, "first");
    Send(1, 1010, 500, "second");
    const auto bound = steady_clock::now() + std::chrono::seconds(10);
    while (Depth() != 0 && steady_clock::now() < bound) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_EQ(Depth(), 0u);
    std::this_thread::sleep_for(milliseconds(100));  // the last one taken is discarded too
    ASSERT_EQ(ZQ_SVR_SO_RegGetPtsCb(h, &FakePlayer::GetPts, &player), 0);
    Send(1, 1020, 500, "third");
    Send(1, 1030, 500, "fourth");
    ASSERT_TRUE(WaitDrawOf("third"));
    EXPECT_EQ(player.Draws()[0].payload, "third");
    for (const ClearEvent &c : player.Clears()) {
        EXPECT_FALSE(!c.all && c.entry.pts < 1020) << "an entry of a discarded frame";
    }
}

// Margins are player-clock ms, judged at readings one poll (30 ms of real
// time) apart: at speed s a draw lands from 20 before its time to 30*s - 20
// after it, a clear from 30 before the end to 30*s - 30 after it. The lower
// ends hold exactly; the upper ends are checked with room for a loaded machine.
TEST_F(TimingRulesTest, MarginsAreInPlayerTimeAtEverySpeed) {
    struct ScaledClock {
        steady_clock::time_point start = steady_clock::now();
        double speed = 1;
        static void Read(void *userData, int64_t *pts) {
            const ScaledClock *c = static_cast<const ScaledClock *>(userData);
            const double realMs =
                std::chrono::duration<double, std::milli>(steady_clock::now() - c->start).count();
            *pts = static_cast<int64_t>(std::floor(realMs * c->speed));
        }
    };
    const double speeds[] = {0.5, 2.0, 4.0};
    ScaledClock clocks[3];
    const InstanceGuard guard{&h};
    for (size_t i = 0; i < 3; ++i) {
        const double speed = speeds[i];
        SCOPED_TRACE(speed);
        ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
        Forget();
        ScaledClock &clock = clocks[i];
        clock.start = steady_clock::now();
        clock.speed = speed;
        ASSERT_EQ(ZQ_SVR_SO_RegOnDrawCb(h, &FakePlayer::Draw, &FakePlayer::Clear, &player), 0);
        std::atomic<int64_t> drawnAt{-1};  // the scaled clock inside the draw callback
        player.onDraw = [&](const SoSubFrame &) {
            int64_t now = 0;
            ScaledClock::Read(&clock, &now);
            drawnAt = now;
        };
        ASSERT_EQ(ZQ_SVR_SO_RegGetPtsCb(h, &ScaledClock::Read, &clock), 0);
        // Due 400 real ms from now, shown 200 real ms, then one more frame so
        // the worker polls every 30 ms while the first awaits its clear.
        const int64_t pts = static_cast<int64_t>(400 * speed);
        const uint32_t duration = static_cast<uint32_t>(200 * speed);
        Send(1, pts, duration, "scaled");
        Send(1, pts + 100000, 300, "much later");
        ASSERT_TRUE(player.WaitFor([&] {
            for (const ClearEvent &e : player.clears) {
                if (!e.all) {
                    return true;
                }
            }
            return false;
        }));
        ASSERT_EQ(ZQ_SVR_SO_RegGetPtsCb(h, &FakePlayer::GetPts, &player), 0);
        player.onDraw = nullptr;
        const int64_t drawn = drawnAt.load();
        const ClearEvent clear = Entries().at(0);
        const int64_t slack = static_cast<int64_t>(500 * speed);  // scheduling on a busy machine
        EXPECT_GE(drawn, pts - 20);
        EXPECT_LE(drawn, pts - 20 + static_cast<int64_t>(30 * speed) + slack);
        EXPECT_GE(clear.entry.clearPts, pts + duration - 30);
        EXPECT_LE(clear.entry.clearPts,
                  pts + duration - 30 + static_cast<int64_t>(30 * speed) + slack);
    }
}

}  // namespace

namespace {

// A worker's line is written on the thread that calls that instance's
// callbacks, and a refused call's line on the caller's thread.
TEST_F(TimingRulesTest, LogLinesComeFromTheThreadOfTheirInstance) {
    FakePlayer otherPlayer;
    uint32_t other = 0;
    ASSERT_EQ(ZQ_SVR_SO_Create(&other), 0);
    // Destroyed before its player goes, also when an assertion ends the test.
    const InstanceGuard guard{&other};
    player.Attach(h);
    otherPlayer.Attach(other);
    for (FakePlayer *p : {&player, &otherPlayer}) {
        p->clock = 10000;
    }
    SoSubFrame f = TextFrame(10000, 100, "shown");
    SoSubFrame waiting = TextFrame(90000, 100, "waiting");
    for (uint32_t handle : {h, other}) {
        ASSERT_EQ(ZQ_SVR_SO_SendData(handle, &f), 0);
        ASSERT_EQ(ZQ_SVR_SO_SendData(handle, &waiting), 0);
    }
    ASSERT_TRUE(player.WaitFor([&] { return player.draws.size() >= 1; }));
    ASSERT_TRUE(otherPlayer.WaitFor([&] { return otherPlayer.draws.size() >= 1; }));
    fakes::ClearLogs();

    otherPlayer.clock = 1000;  // back by 9000 while "waiting" waits: a flush of its own
    ASSERT_TRUE(otherPlayer.WaitFor([&] {
        for (const ClearEvent &c : otherPlayer.clears) {
            if (c.all) {
                return true;
            }
        }
        return false;
    }));
    // The line and the debug trace of the abandoned frame.
    std::vector<fakes::LogEntry> logs = fakes::Logs();
    ASSERT_EQ(logs.size(), 2u) << fakes::DumpLogs();
    EXPECT_EQ(logs[0].tag, "SoPreSyncOutput");
    for (const fakes::LogEntry &entry : logs) {
        EXPECT_EQ(entry.thread, otherPlayer.Draws()[0].thread);
        EXPECT_NE(entry.thread, player.Draws()[0].thread);
    }

    fakes::ClearLogs();
    ASSERT_EQ(ZQ_SVR_SO_Destroy(other), 0);
    const uint32_t gone = other;
    other = 0;
    EXPECT_EQ(ZQ_SVR_SO_SetOffset(gone, 0), -1);
    logs = fakes::Logs();
    ASSERT_EQ(logs.size(), 1u) << fakes::DumpLogs();
    EXPECT_EQ(logs[0].thread, std::this_thread::get_id());
}

}  // namespace
