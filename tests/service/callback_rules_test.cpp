// What a player may rely on inside its callbacks: each callback gets the user
// data registered with it, and the calls that would wait for the instance's
// own worker are refused when made from that worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "live_instance.h"

namespace {

// A clock object; its callback checks it was handed its own object.
struct TestClock {
    int id;
    std::atomic<int64_t> now{0};
    std::atomic<int> reads{0};
    std::atomic<int> foreign{0};  // readings handed another clock's object
};

template <int Id>
void ReadClock(void *userData, int64_t *pts) {
    TestClock *clock = static_cast<TestClock *>(userData);
    if (clock->id != Id) {
        clock->foreign.fetch_add(1);
        *pts = -1;
        return;
    }
    clock->reads.fetch_add(1);
    *pts = clock->now.load();
}

using CallbackRulesTest = LiveInstanceTest;

TEST_F(CallbackRulesTest, ReRegisteredClockIsAlwaysCalledWithItsOwnUserData) {
    TestClock oldClock{1};
    TestClock newClock{2};
    const InstanceGuard guard{&h};
    ASSERT_EQ(ZQ_SVR_SO_RegGetPtsCb(h, &ReadClock<1>, &oldClock), 0);
    ASSERT_EQ(ZQ_SVR_SO_RegOnDrawCb(h, &FakePlayer::Draw, &FakePlayer::Clear, &player), 0);
    // Due at 5000 on a clock standing at 0: the worker waits, reading the clock.
    SoSubFrame f = TextFrame(5000, 1000, "waiting");
    ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (oldClock.reads.load() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(oldClock.reads.load(), 3);

    // A track change brings a new clock object that already reached the frame.
    newClock.now = 5000;
    ASSERT_EQ(ZQ_SVR_SO_RegGetPtsCb(h, &ReadClock<2>, &newClock), 0);
    ASSERT_TRUE(player.WaitFor([&] { return !player.draws.empty(); }));

    EXPECT_EQ(oldClock.foreign.load(), 0);
    EXPECT_EQ(newClock.foreign.load(), 0);
    EXPECT_GT(newClock.reads.load(), 0);
    EXPECT_EQ(player.Draws()[0].payload, "waiting");
}

// Destroy and flush wait for the worker, so from its own callback they would
// wait for themselves: refused, and the instance carries on.
TEST_F(CallbackRulesTest, WaitingCallsOnOwnHandleFromItsCallbackAreRefused) {
    std::atomic<int> destroyResult{99};
    std::atomic<int> flushResult{99};
    player.onDraw = [&](const SoSubFrame &) {
        flushResult = ZQ_SVR_SO_ResetSubBuf(h);
        destroyResult = ZQ_SVR_SO_Destroy(h);
    };
    player.Attach(h);
    player.clock = 1000;
    SoSubFrame f = TextFrame(1000, 500, "first");
    ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    ASSERT_TRUE(player.WaitFor([&] { return player.draws.size() == 1; }));
    EXPECT_EQ(flushResult.load(), -1);
    EXPECT_EQ(destroyResult.load(), -1);
    EXPECT_EQ(fakes::CountLogs(2, "SVR_SO_ResetSubBuf",
                               "refused: called on the instance's own worker thread"),
              1u)
        << fakes::DumpLogs();
    EXPECT_EQ(fakes::CountLogs(2, "SVR_SO_Destroy",
                               "refused: called on the instance's own worker thread"),
              1u)
        << fakes::DumpLogs();

    // Still alive and working: the next frame is drawn, a real destroy works.
    player.onDraw = nullptr;
    player.clock = 3000;
    SoSubFrame g = TextFrame(3000, 500, "second");
    ASSERT_EQ(ZQ_SVR_SO_SendData(h, &g), 0);
    ASSERT_TRUE(player.WaitFor([&] { return player.draws.size() == 2; }));
    EXPECT_EQ(ZQ_SVR_SO_Destroy(h), 0);
    h = 0;
}

}  // namespace
