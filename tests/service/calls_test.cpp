#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "live_instance.h"

namespace {

using CallsTest = LiveInstanceTest;

// Empty callbacks, each passed with a null partner below; had one replaced the player's, the last
// frame would never reach player.draws.
void OtherDraw(void *, const SoSubFrame *, int32_t) {}
void OtherClear(void *, const SoClearInfo *) {}

TEST_F(CallsTest, RegistrationRefusesNullCallbacksAndKeepsTheEarlierOnes) {
    EXPECT_EQ(ZQ_SVR_SO_IsRegOnDrawCb(h), 0);
    EXPECT_EQ(ZQ_SVR_SO_RegGetPtsCb(h, nullptr, &player), -1);
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_RegGetPtsCb", "SO_RETURN,%s", "SO_RETURN,"), 1u);
    EXPECT_EQ(ZQ_SVR_SO_RegGetPtsCb(h, &FakePlayer::GetPts, nullptr), 0);  // NULL user data is fine

    EXPECT_EQ(ZQ_SVR_SO_RegOnDrawCb(h, &FakePlayer::Draw, &FakePlayer::Clear, &player), 0);
    EXPECT_EQ(ZQ_SVR_SO_IsRegOnDrawCb(h), 1);
    EXPECT_EQ(ZQ_SVR_SO_RegOnDrawCb(h, nullptr, &OtherClear, nullptr), -1);
    EXPECT_EQ(ZQ_SVR_SO_RegOnDrawCb(h, &OtherDraw, nullptr, nullptr), -1);
    // One line for each half-null pair; the accepted registration before them adds none.
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_RegOnDrawCb", "SO_RETURN,%s", "SO_RETURN,"), 2u);
    EXPECT_EQ(ZQ_SVR_SO_IsRegOnDrawCb(h), 1);

    // The earlier pair is still in force: a frame reaches this player.
    ZQ_SVR_SO_RegGetPtsCb(h, &FakePlayer::GetPts, &player);
    SoSubFrame f = TextFrame(0, 500, "kept");
    ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    EXPECT_TRUE(player.WaitFor([&] { return !player.draws.empty(); }));
}

TEST_F(CallsTest, QueueDepthNeedsAnOutPointer) {
    uint32_t count = 99;
    EXPECT_EQ(ZQ_SVR_SO_GetSubNumInBuff(h, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ZQ_SVR_SO_GetSubNumInBuff(h, nullptr), -1);
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_GetSubNumInBuff", "SO_RETURN,%s", "SO_RETURN,"), 1u);
}

TEST_F(CallsTest, SendDataCountsAcceptedFramesAndSignalsOnceAtTheSecond) {
    EXPECT_EQ(ZQ_SVR_SO_SendData(h, nullptr), -1);
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_SendData", "SO_RETURN,%s", "SO_RETURN,"), 1u);
    // No clock: the worker takes nothing useful; frames far in the future wait.
    for (int i = 0; i < 4; ++i) {
        SoSubFrame f = TextFrame(1000000 + i, 100, "abc");
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    }
    // Four frames were accepted but the line appears once, for the second; the refused null frame
    // did not count.
    EXPECT_EQ(fakes::CountLogs(6, "SVR_SO_SendData", "get second sub frame, exit pthread wait!"),
              1u)
        << fakes::DumpLogs();
}

TEST_F(CallsTest, QueueRefusesOnlyWhenBothLimitsAreReached) {
    // Worker parked on a frame far ahead; fill until both limits are reached.
    player.Attach(h);
    player.clock = 0;
    // One such payload fills the byte limit alone, so further frames are accepted only because the
    // frame limit is not reached yet.
    std::vector<uint8_t> big(SO_QUEUE_MAX_BYTES, 'x');
    SoSubFrame f = TextFrame(1000000, 100, "");
    f.data = big.data();
    f.dataLen = static_cast<uint32_t>(big.size());
    int accepted = 0;
    while (accepted < 100) {
        f.pts += 1;
        if (ZQ_SVR_SO_SendData(h, &f) != 0) {
            break;
        }
        ++accepted;
    }
    EXPECT_LT(accepted, 100);
    EXPECT_EQ(fakes::CountLogs(6, "SVR_SO_SendData", "get second sub frame, exit pthread wait!"),
              accepted >= 2 ? 1u : 0u);
    // One less than the limit, since an accepted frame may no longer be counted in the queue.
    EXPECT_GE(Depth(), SO_QUEUE_MAX_FRAMES - 1);
}

}  // namespace

namespace {

TEST_F(CallsTest, ScheduleRefusesUnknownModesAndNotifyIsAcceptedInBoth) {
    for (uint32_t mode : {2u, 7u, 0xFFFFFFFFu}) {
        fakes::ClearLogs();
        EXPECT_EQ(ZQ_SVR_SO_SetSchedule(h, mode), -1);
        EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_SetSchedule", "SO_RETURN,unknown schedule mode %u",
                                   "SO_RETURN,unknown schedule mode " + std::to_string(mode)),
                  1u)
            << fakes::DumpLogs();
    }
    for (uint32_t mode : {SO_SCHEDULE_DEADLINE, SO_SCHEDULE_DEADLINE, SO_SCHEDULE_POLL}) {
        EXPECT_EQ(ZQ_SVR_SO_SetSchedule(h, mode), 0);
        EXPECT_EQ(ZQ_SVR_SO_NotifyClock(h), 0);
    }
    // Either mode presents frames.
    player.Attach(h);
    SoSubFrame f = TextFrame(0, 500, "x");
    ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    EXPECT_TRUE(player.WaitFor([&] { return !player.draws.empty(); }));
}

// Neither call waits behind a flush that holds the handle, nor behind a
// destroy; on a dying instance both fail like the other calls.
TEST_F(CallsTest, ScheduleCallsNeverWaitForAFlushOrADestroy) {
    std::mutex gate;
    gate.lock();
    std::atomic<bool> drawing{false};
    player.onDraw = [&](const SoSubFrame &) {
        drawing = true;
        std::lock_guard<std::mutex> wait(gate);  // holds the worker in its draw
    };
    player.Attach(h);
    SoSubFrame f = TextFrame(0, 1000, "x");
    ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    for (int i = 0; i < 10000 && !drawing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(drawing.load());
    std::atomic<bool> flushed{false};
    std::thread flusher([&] {
        ZQ_SVR_SO_ResetSubBuf(h);
        flushed = true;
    });
    // The flush holds the slot lock until the worker confirms, which the gate
    // prevents (its wait runs out after a second).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ZQ_SVR_SO_NotifyClock(h), 0);
    EXPECT_EQ(ZQ_SVR_SO_SetSchedule(h, SO_SCHEDULE_DEADLINE), 0);
    EXPECT_FALSE(flushed.load());

    std::thread destroyer([&] { EXPECT_EQ(ZQ_SVR_SO_Destroy(h), 0); });
    // Once the destroy took the instance out of its slot, both calls fail at once.
    int32_t result = 0;
    for (int i = 0; i < 10000 && result == 0; ++i) {
        result = ZQ_SVR_SO_NotifyClock(h);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ZQ_SVR_SO_SetSchedule(h, SO_SCHEDULE_POLL), -1);
    EXPECT_GE(fakes::CountLogs(4, "SVR_SO_NotifyClock", "SO_RETURN,%s", "SO_RETURN,"), 1u)
        << fakes::DumpLogs();
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_SetSchedule", "SO_RETURN,%s", "SO_RETURN,"), 1u);
    gate.unlock();
    flusher.join();
    destroyer.join();
    h = 0;
}

}  // namespace
