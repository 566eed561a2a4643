// Time stamps, offsets and clock readings at or below zero (a film that starts
// before 0, a negative subtitle delay): the same rules as above zero.
#include <gtest/gtest.h>

#include <cstring>

#include "live_instance.h"

namespace {

using std::chrono::milliseconds;

class NegativeTimeTest : public LiveInstanceTest {
protected:
    void SetUp() override {
        LiveInstanceTest::SetUp();
        player.Attach(h);
    }
    // Flushes, waits for the flush's clear of everything, and forgets what
    // was drawn and cleared before: each case starts on an empty instance.
    void FlushAndForget() {
        ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
        ASSERT_TRUE(
            player.WaitFor([&] { return !player.clears.empty() && player.clears.back().all; }));
        std::lock_guard<std::mutex> lock(player.mutex);
        player.draws.clear();
        player.clears.clear();
    }
    bool WaitDraws(size_t n) {
        return player.WaitFor([&] { return player.draws.size() >= n; });
    }
    // Waits for the clear entry whose first clear word is word0.
    bool WaitClearOf(uint32_t word0) {
        return player.WaitFor([&] {
            for (const ClearEvent &c : player.clears) {
                if (!c.all && c.entry.info[0] == word0) {
                    return true;
                }
            }
            return false;
        });
    }
    static bool IsClearAll(const ClearEvent &c) {
        return !c.all &&
               (c.entry.info[0] | c.entry.info[1] | c.entry.info[2] | c.entry.info[3]) == 0;
    }
};

SoSubFrame Bitmap(int64_t pts, uint32_t duration, uint32_t word0) {
    SoSubFrame f;
    memset(&f, 0, sizeof f);
    f.kind = SO_FRAME_KIND_BITMAP;
    f.pts = pts;
    f.duration = duration;
    f.desc[0] = 1;  // clear the display before drawing
    f.desc[SO_BITMAP_CLEAR_WORD] = word0;
    static const uint8_t pixels[4] = {1, 2, 3, 4};
    f.data = pixels;
    f.dataLen = sizeof pixels;
    return f;
}

// A picture that clears the display first: the clear of everything comes
// before it is drawn (drawn 20 ms early, as the worker may), and its own
// clear comes at its end, also when the times lie at or below zero.
TEST_F(NegativeTimeTest, PictureThatClearsFirstIsShownForItsDuration) {
    const struct {
        int64_t pts;
        int64_t offset;
    } cases[] = {{1000, 0}, {0, 500}, {-4000, 0}, {-300, 200}, {2000, -2500}};
    uint32_t word = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "pts " << c.pts << " offset " << c.offset);
        ++word;
        ASSERT_NO_FATAL_FAILURE(FlushAndForget());
        ASSERT_EQ(ZQ_SVR_SO_SetOffset(h, c.offset), 0);
        const int64_t due = c.pts + c.offset;
        player.clock = due - 20;
        size_t clearAllBeforeDraw = 0;
        player.onDraw = [&](const SoSubFrame &) {
            for (const ClearEvent &e : player.Clears()) {
                clearAllBeforeDraw += IsClearAll(e);
            }
        };
        SoSubFrame f = Bitmap(c.pts, 250, word);
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
        ASSERT_TRUE(WaitDraws(1));
        player.onDraw = nullptr;
        EXPECT_EQ(clearAllBeforeDraw, 1u);
        std::this_thread::sleep_for(milliseconds(100));
        size_t clearAll = 0;
        for (const ClearEvent &e : player.Clears()) {
            clearAll += IsClearAll(e);
        }
        EXPECT_EQ(clearAll, 1u) << "a clear of everything after the draw";
        player.clock = due + 250;
        ASSERT_TRUE(WaitClearOf(word));
    }
}

// A text frame takes the one before it off before it is drawn, whatever the
// sign of their due times.
TEST_F(NegativeTimeTest, TextFrameClearsTheOneBeforeAtAnyTime) {
    const struct {
        int64_t first;
        int64_t second;
        int64_t offset;
    } cases[] = {{1000, 2000, 0}, {-3000, -2000, 0}, {0, 1000, -2500}, {-1000, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ", " << c.second << " offset " << c.offset);
        ASSERT_NO_FATAL_FAILURE(FlushAndForget());
        ASSERT_EQ(ZQ_SVR_SO_SetOffset(h, c.offset), 0);
        player.clock = c.first + c.offset;
        SoSubFrame a = TextFrame(c.first, 5000, "first");
        SoSubFrame b = TextFrame(c.second, 5000, "second");
        a.desc[0] = 1;
        b.desc[0] = 2;
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, &a), 0);
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, &b), 0);
        ASSERT_TRUE(WaitDraws(1));
        size_t clearsBeforeSecond = 99;
        player.onDraw = [&](const SoSubFrame &) { clearsBeforeSecond = player.ClearCount(); };
        player.clock = c.second + c.offset;
        ASSERT_TRUE(WaitDraws(2));
        player.onDraw = nullptr;
        EXPECT_EQ(clearsBeforeSecond, 1u);
        const std::vector<ClearEvent> clears = player.Clears();
        ASSERT_FALSE(clears.empty());
        EXPECT_EQ(clears[0].entry.info[0], 1u);
        EXPECT_EQ(clears[0].entry.pts, c.first);
    }
}

// Right after create and after a confirmed flush there is no earlier reading:
// a first reading far below 0 is not a jump back, and the frame is drawn.
TEST_F(NegativeTimeTest, FirstReadingBelowZeroAfterCreateOrFlushIsNoJump) {
    for (bool flushFirst : {false, true}) {
        SCOPED_TRACE(flushFirst ? "after a flush" : "after create");
        if (flushFirst) {
            player.clock = 1000;
            SoSubFrame seen = TextFrame(1000, 500, "before the seek");
            ASSERT_EQ(ZQ_SVR_SO_SendData(h, &seen), 0);
            ASSERT_TRUE(WaitDraws(1));
            ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
        }
        const size_t drawn = player.DrawCount();
        player.clock = -6000;
        SoSubFrame f = TextFrame(-6000, 500, "at -6000");
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
        ASSERT_TRUE(WaitDraws(drawn + 1));
        EXPECT_EQ(player.Draws().back().payload, "at -6000");
        EXPECT_EQ(
            fakes::CountLogs(2, "SoPreSyncOutput", "pts change member->lastPts:%lld curPts:%lld"),
            0u);
        ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
    }
}

}  // namespace
