/*
 * Follows instances from create to destroy: slot numbering, a full table, repeated destroys, the
 * final clear callback, and calls racing with a destroy. Most checks compare handles, whose low
 * bits are the slot number, or count lines in the captured log. The concurrent tests steer the
 * order with a gate mutex, a flag and short sleeps, or keep a set of live handles beside the table
 * to notice a slot given out twice.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "service/handle_table.h"
#include "support/fake_player.h"
#include "support/platform_fakes.h"

namespace {

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::Reset();
        ZQ_SVR_SO_Init();
    }
    void TearDown() override { ZQ_SVR_SO_DeInit(); }
};

TEST_F(InstanceTest, CreateRefusedBeforeInitOrWithoutOutPointer) {
    // Undoes the fixture's Init to get the state before any Init.
    ZQ_SVR_SO_DeInit();
    uint32_t h = 77;
    EXPECT_EQ(ZQ_SVR_SO_Create(&h), -1);
    // A refused create leaves the caller's variable untouched, hence the odd starting value.
    EXPECT_EQ(h, 77u);
    ZQ_SVR_SO_Init();
    EXPECT_EQ(ZQ_SVR_SO_Create(nullptr), -1);
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_Create", "SO_RETURN,%s", "SO_RETURN,"), 2u)
        << fakes::DumpLogs();
}

TEST_F(InstanceTest, ThirtyTwoSlotsInOrderThenFullThenLowestFree) {
    uint32_t handles[SO_MAX_HANDLES];
    for (uint32_t i = 0; i < SO_MAX_HANDLES; ++i) {
        ASSERT_EQ(ZQ_SVR_SO_Create(&handles[i]), 0);
        EXPECT_EQ(handles[i], 0xAFBF0000u + i);
    }
    uint32_t extra = 12345;
    EXPECT_EQ(ZQ_SVR_SO_Create(&extra), -1);
    EXPECT_EQ(extra, 12345u);
    EXPECT_EQ(fakes::CountLogs(4, "ExistUnUsedHandle", "no more so handle to use!"), 1u);
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_Create", "SO_RETURN,%s", "SO_RETURN,"), 1u);

    // Slot 1 is now the only free one, so the next create must return it.
    ASSERT_EQ(ZQ_SVR_SO_Destroy(handles[1]), 0);
    ASSERT_EQ(ZQ_SVR_SO_Create(&extra), 0);
    EXPECT_EQ(extra, 0xAFBF0001u);
    // This also destroys the instance held in extra: its handle equals handles[1], so destroying
    // extra as well would be a second destroy.
    for (uint32_t h : handles) {
        EXPECT_EQ(ZQ_SVR_SO_Destroy(h), 0);
    }
}

TEST_F(InstanceTest, SecondDestroyIsRejected) {
    uint32_t h = 0;
    ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);
    EXPECT_EQ(ZQ_SVR_SO_Destroy(h), 0);
    EXPECT_EQ(ZQ_SVR_SO_Destroy(h), -1);
    // The tag is the public name: the slot was already free when the handle was checked.
    EXPECT_EQ(fakes::CountLogs(4, "ZQ_SVR_SO_Destroy", "invalid handle"), 1u);
}

TEST_F(InstanceTest, DestroyEndsWithOneClearAllOnCallingThreadAndNothingAfter) {
    FakePlayer player;
    uint32_t h = 0;
    ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);
    player.Attach(h);
    // At clock 0 none of the frames, due from 100000 on, can be drawn before the destroy.
    player.clock = 0;
    // Frames left in the queue are freed undrawn (the leak checker sees the rest).
    for (int i = 0; i < 5; ++i) {
        SoSubFrame f = TextFrame(100000 + i, 100, "queued");
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    }
    ASSERT_EQ(ZQ_SVR_SO_Destroy(h), 0);
    std::vector<ClearEvent> clears = player.Clears();
    ASSERT_FALSE(clears.empty());
    EXPECT_TRUE(clears.back().all);
    EXPECT_EQ(clears.back().thread, std::this_thread::get_id());
    size_t onCaller = 0;
    for (const ClearEvent &c : clears) {
        // Adds 1 for each clear made on this thread. The worker may have made clears of its own,
        // so the total is not fixed, but the caller's share must be exactly one, and the last.
        onCaller += c.thread == std::this_thread::get_id();
    }
    EXPECT_EQ(onCaller, 1u);
    EXPECT_EQ(player.DrawCount(), 0u);
    // A worker still running would go on reading the clock or clearing; after the pause both
    // counts must be unchanged.
    const size_t reads = player.clockReads.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(player.clockReads.load(), reads);
    EXPECT_EQ(player.ClearCount(), clears.size());
}

TEST_F(InstanceTest, DestroyWithoutCallbacksCallsNothing) {
    uint32_t h = 0;
    ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);
    EXPECT_EQ(ZQ_SVR_SO_Destroy(h), 0);
    EXPECT_TRUE(fakes::Logs().empty()) << fakes::DumpLogs();
}

// A call that waits for the slot lock while the instance is destroyed fails
// under its internal layer's tag once the destroy is done.
TEST_F(InstanceTest, CallWaitingDuringDestroyFindsNoInstance) {
    FakePlayer player;
    std::mutex gate;
    // Locked before the frame is sent, so the first draw is certain to block on it.
    gate.lock();
    std::atomic<bool> drawing{false};
    player.onDraw = [&](const SoSubFrame &) {
        drawing = true;
        std::lock_guard<std::mutex> wait(gate);  // holds the worker in its draw
    };
    uint32_t h = 0;
    ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);
    player.Attach(h);
    SoSubFrame f = TextFrame(0, 1000, "x");
    ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    while (!drawing) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The order matters: the destroyer takes the slot lock and waits for the worker held in its
    // draw, then the waiter queues up for that lock, and only then does opening the gate let the
    // draw, the destroy and the waiter finish in turn.
    std::thread destroyer([&] { EXPECT_EQ(ZQ_SVR_SO_Destroy(h), 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // destroy holds the slot
    // Starts at 1, which is neither success nor failure, so a call that never stored its result
    // would show.
    std::atomic<int32_t> result{1};
    std::thread waiter([&] { result = ZQ_SVR_SO_SetOffset(h, 3); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.unlock();
    destroyer.join();
    waiter.join();
    EXPECT_EQ(result.load(), -1);
    // Normally it found the slot emptied after the wait; on a very slow machine
    // it may only have arrived after the destroy and met a free slot.
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_SetOffset", "SO_RETURN,%s", "SO_RETURN,") +
                  fakes::CountLogs(4, "ZQ_SVR_SO_SetOffset", "invalid handle"),
              1u)
        << fakes::DumpLogs();
}

TEST_F(InstanceTest, ManyThreadsCreatingAndDestroyingNeverShareASlot) {
    std::mutex liveMutex;
    std::set<uint32_t> live;
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                uint32_t h = 0;
                if (ZQ_SVR_SO_Create(&h) != 0) {
                    continue;  // all 32 in use at this moment
                }
                {
                    std::lock_guard<std::mutex> lock(liveMutex);
                    // insert reports false when the handle is already in the set, meaning two
                    // threads hold the same slot at once.
                    clashes += !live.insert(h).second;
                }
                ZQ_SVR_SO_SetOffset(h, i);
                {
                    std::lock_guard<std::mutex> lock(liveMutex);
                    // Taken out before the destroy: once the slot is free, another thread may get
                    // the same handle at once, and a late erase would count a false clash or
                    // remove that thread's entry.
                    live.erase(h);
                }
                EXPECT_EQ(ZQ_SVR_SO_Destroy(h), 0);
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(clashes.load(), 0);
    // Filling the whole table shows that no slot was lost in the churn.
    uint32_t handles[SO_MAX_HANDLES];
    for (uint32_t &h : handles) {
        ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);  // every slot is free again
    }
    for (uint32_t h : handles) {
        ZQ_SVR_SO_Destroy(h);
    }
}

}  // namespace
