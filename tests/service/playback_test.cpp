// The library driven as a player drives it: a clock the test moves, frames
// sent ahead of time, and what the draw and clear callbacks saw.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "live_instance.h"

namespace {

using std::chrono::milliseconds;

class PlaybackTest : public LiveInstanceTest {
protected:
    void SetUp() override {
        LiveInstanceTest::SetUp();
        player.Attach(h);
    }
    void Send(int64_t pts, uint32_t duration, const char *text) {
        SoSubFrame f = TextFrame(pts, duration, text);
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    }
    bool WaitDraws(size_t n) {
        return player.WaitFor([&] { return player.draws.size() >= n; });
    }
    bool WaitClears(size_t n) {
        return player.WaitFor([&] { return player.clears.size() >= n; });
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

TEST_F(PlaybackTest, FrameIsDrawnWhenClockReachesItAndClearedBeforeItsEnd) {
    player.clock = 900;
    Send(1000, 500, "hello");
    Send(5000, 500, "later");
    ASSERT_TRUE(player.WaitClockReads(3));
    EXPECT_EQ(player.DrawCount(), 0u);  // 100 early is not yet due

    player.clock = 980;
    ASSERT_TRUE(WaitDraws(1));
    DrawEvent d = player.Draws()[0];
    EXPECT_EQ(d.payload, "hello");
    EXPECT_TRUE(d.terminated);  // text arrives zero-terminated
    EXPECT_NE(d.thread, std::this_thread::get_id());
    EXPECT_GE(d.clock, 980);

    player.clock = 1469;
    ASSERT_TRUE(player.WaitClockReads(3));
    EXPECT_EQ(player.ClearCount(), 0u);
    player.clock = 1470;
    ASSERT_TRUE(WaitClears(1));
    ClearEvent c = player.Clears()[0];
    ASSERT_FALSE(c.all);
    EXPECT_EQ(c.entry.clearPts, 1470);
    EXPECT_EQ(c.entry.pts, 1000);
    EXPECT_EQ(c.entry.duration, 500u);
    EXPECT_EQ(c.entry.info[0], 1u);
    EXPECT_EQ(c.entry.info[3], 4u);
    EXPECT_EQ(c.thread, d.thread);
}

TEST_F(PlaybackTest, OffsetShiftsQueuedFramesToo) {
    // Any value is taken and each call replaces the one before: left at
    // LLONG_MAX, the frames below would be long over and dropped.
    for (int64_t offset : {int64_t{LLONG_MIN}, int64_t{-1}, int64_t{LLONG_MAX}, int64_t{0}}) {
        ASSERT_EQ(ZQ_SVR_SO_SetOffset(h, offset), 0);
    }
    player.clock = 1000;
    Send(5000, 500, "late");
    Send(9000, 500, "later");
    // The worker holds "late", not yet due, and reads the clock while it waits.
    ASSERT_TRUE(player.WaitClockReads(3));
    EXPECT_EQ(player.DrawCount(), 0u);
    ASSERT_EQ(ZQ_SVR_SO_SetOffset(h, -4000), 0);  // due at 1000 now
    ASSERT_TRUE(WaitDraws(1));
    EXPECT_EQ(player.Draws()[0].payload, "late");
}

TEST_F(PlaybackTest, FrameWithoutDurationStaysUntilShortlyBeforeTheNext) {
    player.clock = 900;  // "first" falls due only once "second" is queued behind it
    Send(1000, 0, "first");
    Send(2000, 0, "second");
    player.clock = 1000;
    ASSERT_TRUE(WaitDraws(1));
    player.clock = 1939;  // entered with 2000 - 1000 - 30 = 970; cleared from 1940
    ASSERT_TRUE(player.WaitClockReads(3));
    EXPECT_EQ(player.ClearCount(), 0u);
    player.clock = 1940;
    ASSERT_TRUE(WaitClears(1));
    EXPECT_EQ(player.Clears()[0].entry.duration, 970u);
    player.clock = 2000;
    ASSERT_TRUE(WaitDraws(2));
    EXPECT_EQ(player.Draws()[1].payload, "second");
}

TEST_F(PlaybackTest, PlayerFlushDropsQueuedFramesAndConfirms) {
    player.clock = 0;
    Send(10000, 500, "dropped");
    Send(20000, 500, "dropped too");
    ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_ResetSubBuf", "sem_timedwait ret = %d",
                               "sem_timedwait ret = 0"),
              1u)
        << fakes::DumpLogs();
    EXPECT_EQ(Depth(), 0u);
    EXPECT_TRUE(WaitClearAll());
    player.clock = 30000;
    // Nothing is queued, so the worker reads no clock: give it time instead.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(player.DrawCount(), 0u);
    // A frame sent after the flush plays.
    Send(30000, 500, "after");
    ASSERT_TRUE(WaitDraws(1));
    EXPECT_EQ(player.Draws()[0].payload, "after");
}

TEST_F(PlaybackTest, ClockJumpBackBeyond5000DropsFramesAfterIt) {
    player.clock = 20000;
    Send(20000, 100, "shown");
    Send(30000, 100, "ahead");
    Send(40000, 100, "ahead too");
    ASSERT_TRUE(WaitDraws(1));
    ASSERT_TRUE(player.WaitClockReads(3));  // worker now waits on 30000
    player.clock = 14999;
    ASSERT_TRUE(WaitClearAll());
    EXPECT_EQ(fakes::CountLogs(2, "SoPreSyncOutput", "pts change member->lastPts:%lld curPts:%lld",
                               "pts change member->lastPts:20000 curPts:14999"),
              1u)
        << fakes::DumpLogs();
    EXPECT_EQ(Depth(), 0u);
    player.clock = 45000;
    std::this_thread::sleep_for(milliseconds(200));  // nothing queued: no clock reads
    EXPECT_EQ(player.DrawCount(), 1u);
}

// The flush after a jump drops the frames due after the new clock reading,
// judged by their due times: with an offset, a frame due right at the new
// position stays and is drawn.
TEST_F(PlaybackTest, ClockJumpBackKeepsTheFrameDueAtTheNewPositionUnderAnOffset) {
    ASSERT_EQ(ZQ_SVR_SO_SetOffset(h, -5000), 0);
    player.clock = 20000;
    Send(26000, 1000, "ahead");  // due at 21000: the worker waits on it
    ASSERT_TRUE(player.WaitClockReads(3));
    Send(10000, 3000, "at the new position");  // due at 5000
    player.clock = 5000;
    ASSERT_TRUE(WaitDraws(1));
    EXPECT_EQ(player.Draws()[0].payload, "at the new position");
}

// A flush whose wait ran out leaves a late confirmation behind; the next flush
// must still wait for its own, or frames sent after it would be wiped.
TEST_F(PlaybackTest, FlushNeverReturnsOnAnEarlierFlushesConfirmation) {
    std::mutex gate;
    gate.lock();
    std::atomic<bool> blocked{false};
    player.onDraw = [&](const SoSubFrame &f) {
        if (std::string(reinterpret_cast<const char *>(f.data), f.dataLen) == "slow") {
            blocked = true;
            std::lock_guard<std::mutex> wait(gate);
        }
    };
    player.clock = 0;
    Send(0, 5000, "slow");
    while (!blocked) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);  // the worker is stuck: runs out
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_ResetSubBuf", "sem_timedwait ret = %d",
                               "sem_timedwait ret = -1"),
              1u);
    gate.unlock();
    // The late confirmation arrives; nothing is queued, so no clock reads.
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
    Send(0, 5000, "after");
    ASSERT_TRUE(WaitDraws(2));
    EXPECT_EQ(player.Draws()[1].payload, "after");
}

// Two registrations, each checking that it is called with its own user data.
int g_tokenA, g_tokenB;
std::atomic<int> g_mismatches{0};
std::atomic<int> g_calls{0};
void DrawA(void *ud, const SoSubFrame *, int32_t) {
    g_calls++, g_mismatches += ud != &g_tokenA;
}
void ClearA(void *ud, const SoClearInfo *) {
    g_calls++, g_mismatches += ud != &g_tokenA;
}
void DrawB(void *ud, const SoSubFrame *, int32_t) {
    g_calls++, g_mismatches += ud != &g_tokenB;
}
void ClearB(void *ud, const SoClearInfo *) {
    g_calls++, g_mismatches += ud != &g_tokenB;
}

TEST_F(PlaybackTest, DrawAndClearAlwaysGetTheirOwnRegistrationsUserData) {
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        while (!stop) {
            ZQ_SVR_SO_RegOnDrawCb(h, &DrawA, &ClearA, &g_tokenA);
            ZQ_SVR_SO_RegOnDrawCb(h, &DrawB, &ClearB, &g_tokenB);
        }
    });
    player.clock = 100000;
    for (int i = 0; i < 40; ++i) {
        Send(100000 + i * 40, i % 2 ? 0 : 35, "x");
        if (i % 10 == 9) {
            ZQ_SVR_SO_ResetSubBuf(h);
        }
    }
    std::this_thread::sleep_for(milliseconds(300));
    stop = true;
    flipper.join();
    ASSERT_EQ(ZQ_SVR_SO_Destroy(h), 0);
    h = 0;
    EXPECT_GT(g_calls.load(), 0);
    EXPECT_EQ(g_mismatches.load(), 0);
}

// What subout.h says each kind leaves of desc and hands to the clear callback:
// kind 2 keeps desc[0..2] and clears "everything" (all-zero words); an empty
// bitmap is not drawn and clears everything; a bitmap with desc[0] == 1 clears
// everything before it is drawn, then ends with its own words. Every entry
// carries the frame's pts and duration in both pairs of fields.
TEST_F(PlaybackTest, ClearEntriesAndDescWordsByKindAsTheHeaderStates) {
    auto frameOf = [](uint32_t kind, int64_t pts, uint32_t duration, const char *payload) {
        SoSubFrame f;
        memset(&f, 0, sizeof f);
        for (uint32_t &word : f.desc) {
            word = 0xABABABABu;
        }
        f.kind = kind;
        f.pts = pts;
        f.duration = duration;
        f.data = reinterpret_cast<const uint8_t *>(payload);
        f.dataLen = static_cast<uint32_t>(strlen(payload));
        return f;
    };
    SoSubFrame other = frameOf(SO_FRAME_KIND_OTHER, 1000, 500, "other");
    SoSubFrame empty = frameOf(SO_FRAME_KIND_BITMAP, 2000, 0, "");
    memset(empty.desc, 0, sizeof empty.desc);
    SoSubFrame bitmap = frameOf(SO_FRAME_KIND_BITMAP, 3000, 500, "RGBA");
    bitmap.desc[0] = 1;
    for (uint32_t i = 0; i < 4; ++i) {
        bitmap.desc[SO_BITMAP_CLEAR_WORD + i] = 5 + i;
    }
    SoSubFrame text = TextFrame(9000, 500, "keeps the queue non-empty");
    for (const SoSubFrame *f : {&other, &empty, &bitmap, &text}) {
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, f), 0);
    }
    auto isClearAll = [](const SoClearInfo &e) {
        return (e.info[0] | e.info[1] | e.info[2] | e.info[3]) == 0;
    };
    size_t clearsBeforeBitmapDraw = 0;
    player.onDraw = [&](const SoSubFrame &f) {
        if (f.kind == SO_FRAME_KIND_BITMAP) {
            clearsBeforeBitmapDraw = player.ClearCount();
        }
    };

    player.clock = 1000;
    ASSERT_TRUE(WaitDraws(1));
    DrawEvent d = player.Draws()[0];
    EXPECT_EQ(d.payload, "other");
    EXPECT_TRUE(d.terminated);
    EXPECT_EQ(d.frame.desc[2], 0xABABABABu);
    EXPECT_EQ(d.frame.desc[3], 0u);
    EXPECT_EQ(d.frame.desc[SO_FRAME_DESC_WORDS - 1], 0u);
    player.clock = 1470;
    ASSERT_TRUE(WaitClears(1));
    SoClearInfo e = player.Clears()[0].entry;
    EXPECT_TRUE(isClearAll(e)) << "kind 2 has no clear words";
    EXPECT_EQ(e.pts, 1000);
    EXPECT_EQ(e.savedPts, 1000);
    EXPECT_EQ(e.duration, 500u);
    EXPECT_EQ(e.savedDuration, 500u);

    player.clock = 2000;
    ASSERT_TRUE(WaitClears(2));
    e = player.Clears()[1].entry;
    EXPECT_FALSE(player.Clears()[1].all);
    EXPECT_TRUE(isClearAll(e)) << "an empty bitmap clears everything";
    EXPECT_EQ(e.pts, 0);
    EXPECT_EQ(e.savedPts, 0);
    EXPECT_EQ(e.duration, 30u);
    EXPECT_EQ(e.savedDuration, 30u);

    player.clock = 3000;
    ASSERT_TRUE(WaitDraws(2));
    EXPECT_EQ(player.Draws().size(), 2u) << "the empty bitmap was drawn";
    d = player.Draws()[1];
    EXPECT_EQ(d.payload, "RGBA");
    EXPECT_EQ(d.frame.desc[100], 0xABABABABu) << "a bitmap keeps desc whole";
    ASSERT_EQ(clearsBeforeBitmapDraw, 3u);
    e = player.Clears()[2].entry;
    EXPECT_TRUE(isClearAll(e)) << "desc[0] == 1 clears everything before the draw";
    EXPECT_EQ(e.pts, 0);
    player.clock = 3470;
    ASSERT_TRUE(WaitClears(4));
    e = player.Clears()[3].entry;
    EXPECT_EQ(e.info[0], 5u);
    EXPECT_EQ(e.info[3], 8u);
    EXPECT_EQ(e.pts, 3000);
    EXPECT_EQ(e.savedPts, 3000);
    EXPECT_EQ(e.duration, 500u);
    EXPECT_EQ(e.savedDuration, 500u);
}

// The delay key pressed while a subtitle appears: its clear entry still carries
// the frame's pts as sent, so a player that matches clears by pts finds it.
TEST_F(PlaybackTest, OffsetChangedFromTheDrawCallbackLeavesTheEntryAtTheFramesPts) {
    const struct {
        int64_t pts;
        int64_t offsetInDraw;
        int64_t clockToClear;  // pts + new offset + 500 - 30, rounded up
    } cases[] = {{1000, 300, 1800}, {3000, 0, 3500}};
    for (const auto &c : cases) {
        Send(c.pts, 500, "delayed");
    }
    player.onDraw = [&](const SoSubFrame &f) {
        for (const auto &c : cases) {
            if (f.pts == c.pts) {
                ZQ_SVR_SO_SetOffset(h, c.offsetInDraw);
            }
        }
    };
    int64_t offset = 0;
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].pts);
        player.clock = cases[i].pts + offset;
        ASSERT_TRUE(WaitDraws(i + 1));
        player.clock = cases[i].clockToClear;
        ASSERT_TRUE(WaitClears(i + 1));
        const SoClearInfo e = player.Clears()[i].entry;
        EXPECT_EQ(e.pts, cases[i].pts);
        EXPECT_EQ(e.savedPts, cases[i].pts);
        EXPECT_EQ(e.duration, 500u);
        offset = cases[i].offsetInDraw;
    }
}

}  // namespace
