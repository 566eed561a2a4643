// Flushes as a player makes them: what they drop, what they keep, and that
// they leave the other calls on the handle going.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "live_instance.h"
#include "service/test_seams.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Spins until flag reaches value or the bound passes; true when it did.
bool AwaitValue(const std::atomic<int> &flag, int value, milliseconds bound = seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (flag.load() < value) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

class FlushTest : public LiveInstanceTest {
protected:
    void SetUp() override {
        LiveInstanceTest::SetUp();
        player.Attach(h);
    }
    void TearDown() override {
        gSoSeamFlushCounted = nullptr;
        LiveInstanceTest::TearDown();
    }
    void Send(int64_t pts, uint32_t duration, const char *text) {
        SoSubFrame f = TextFrame(pts, duration, text);
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    }
};

// Steps of the forced interleaving: 1 flush counted, 2 worker in the flush's
// clear, 3 frame sent after the confirmed flush.
std::atomic<int> gStep{0};

// The flush's wake-up flag lands while the worker runs the clear of the very
// flush it served: the frame sent after the confirmation must still be drawn.
TEST_F(FlushTest, FrameSentRightAfterConfirmedFlushIsDrawnWhenWakeFlagLandsLate) {
    player.clock = 1000;
    gStep = 0;
    static uint32_t handle;
    handle = h;
    player.onClear = [](const SoClearInfo *entry) {
        if (entry == nullptr && gStep.load() == 1) {
            gStep = 2;
            AwaitValue(gStep, 3);
        }
    };
    gSoSeamFlushCounted = [] {
        gStep = 1;
        // Held before its own wake-up, the flush is found by the worker's next
        // pass: a polling worker makes one within 100 ms, a deadline worker
        // sleeps until an event (up to 10 s idle), so a notify ends its sleep.
        EXPECT_EQ(ZQ_SVR_SO_NotifyClock(handle), 0);
        EXPECT_TRUE(AwaitValue(gStep, 2));  // the flag goes up after the worker cleared it
    };
    ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
    EXPECT_EQ(gStep.load(), 2);
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_ResetSubBuf", "sem_timedwait ret = %d",
                               "sem_timedwait ret = 0"),
              1u);
    Send(1000, 500, "after the flush");
    gStep = 3;
    EXPECT_TRUE(player.WaitFor([&] { return !player.draws.empty(); }, seconds(3)));
    ASSERT_EQ(player.DrawCount(), 1u);
    EXPECT_EQ(player.Draws()[0].payload, "after the flush");
}

// Four threads flushing without pause leave the other calls on the handle
// going: a sender and an offset setter each get their calls in, also when
// the player's clear of everything is slow, so that each flush waits for the
// worker to come back from the clear of the flush before.
TEST_F(FlushTest, FlushStormFromFourThreadsLetsSendAndSetOffsetThrough) {
    constexpr int kCalls = 25;
    player.clock = 0;
    player.onClear = [](const SoClearInfo *entry) {
        if (entry == nullptr) {
            std::this_thread::sleep_for(milliseconds(20));  // repaints the screen
        }
    };
    std::atomic<bool> stop{false};
    std::atomic<int> flushes{0};
    std::atomic<int> sends{0};
    std::atomic<int> offsets{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                ZQ_SVR_SO_ResetSubBuf(h);
                flushes.fetch_add(1);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kCalls; ++i) {
            Send(60000 + i, 500, "waits while flushed");  // a frame waiting for its time
            sends.fetch_add(1);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kCalls; ++i) {
            ZQ_SVR_SO_SetOffset(h, i);
            offsets.fetch_add(1);
        }
    });
    const auto end = std::chrono::steady_clock::now() + seconds(30);
    while ((sends.load() < kCalls || offsets.load() < kCalls) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    // Counted while the flushes still ran: once they stop, the rest get in.
    const int sent = sends.load();
    const int offsetsSet = offsets.load();
    stop = true;
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(sent, kCalls);
    EXPECT_EQ(offsetsSet, kCalls);
    EXPECT_GT(flushes.load(), 4);
}

}  // namespace
