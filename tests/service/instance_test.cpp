/*
 * Follows instances from creation to destruction: which slot a new one gets, when creation is
 * refused, and what a destroy does to queued frames, callbacks and calls that are still waiting. A
 * FakePlayer records the draws and clears, and its onDraw and onClear hooks let two tests hold a
 * thread inside a callback while other threads call in. Those tests let the held thread go before
 * they join it, as the join waits for it to finish.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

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
    ZQ_SVR_SO_DeInit();
    // 77 is a marker: a refused create must leave the caller's variable as it was.
    uint32_t h = 77;
    EXPECT_EQ(ZQ_SVR_SO_Create(&h), -1);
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
    // The 33rd create fails, leaves extra alone and logs twice, once from the slot search and once
    // from the create.
    EXPECT_EQ(ZQ_SVR_SO_Create(&extra), -1);
    EXPECT_EQ(extra, 12345u);
    EXPECT_EQ(fakes::CountLogs(4, "ExistUnUsedHandle", "no more so handle to use!"), 1u);
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_Create", "SO_RETURN,%s", "SO_RETURN,"), 1u);

    ASSERT_EQ(ZQ_SVR_SO_Destroy(handles[1]), 0);
    // Slot 1 is the only free one, so extra gets the same value as handles[1], and the loop below
    // destroys this instance too.
    ASSERT_EQ(ZQ_SVR_SO_Create(&extra), 0);
    EXPECT_EQ(extra, 0xAFBF0001u);
    for (uint32_t h : handles) {
        EXPECT_EQ(ZQ_SVR_SO_Destroy(h), 0);
    }
}

TEST_F(InstanceTest, SecondDestroyIsRejected) {
    uint32_t h = 0;
    ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);
    EXPECT_EQ(ZQ_SVR_SO_Destroy(h), 0);
    EXPECT_EQ(ZQ_SVR_SO_Destroy(h), -1);
    EXPECT_EQ(fakes::CountLogs(4, "ZQ_SVR_SO_Destroy", "invalid handle"), 1u);
}

TEST_F(InstanceTest, DestroyEndsWithOneClearAllOnCallingThreadAndNothingAfter) {
    FakePlayer player;
    uint32_t h = 0;
    ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);
    player.Attach(h);
    player.clock = 0;
    // Frames left in the queue are freed undrawn (the leak checker sees the rest).
    for (int i = 0; i < 5; ++i) {
        // Timestamps from 100000 on are far ahead of the clock at 0, so none of the five falls due
        // before the destroy.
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
        onCaller += c.thread == std::this_thread::get_id();
    }
    EXPECT_EQ(onCaller, 1u);
    EXPECT_EQ(player.DrawCount(), 0u);
    // A worker that outlived the destroy and read the clock in the next 150 ms would change this
    // count.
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
    // Locked before the frame is sent, so the worker blocks inside its first draw until the unlock
    // below.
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
    std::thread destroyer([&] { EXPECT_EQ(ZQ_SVR_SO_Destroy(h), 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // destroy holds the slot
    // Starts at 1, neither success nor failure, so the -1 expected below can only come from the
    // call.
    std::atomic<int32_t> result{1};
    std::thread waiter([&] { result = ZQ_SVR_SO_SetOffset(h, 3); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Ends the draw, which lets the destroy finish and after it the waiting SetOffset; both joins
    // depend on this.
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
                    // The second member of insert's result is false when the handle is already in
                    // the set, meaning that two threads hold the same slot; each such case adds 1.
                    clashes += !live.insert(h).second;
                }
                ZQ_SVR_SO_SetOffset(h, i);
                {
                    std::lock_guard<std::mutex> lock(liveMutex);
                    // Must come before Destroy: once the slot is free, another thread may get the
                    // same handle, and its insert would count as a clash if the old entry were
                    // still there.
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
    uint32_t handles[SO_MAX_HANDLES];
    for (uint32_t &h : handles) {
        ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);  // every slot is free again
    }
    for (uint32_t h : handles) {
        ZQ_SVR_SO_Destroy(h);
    }
}

// DeInit, Init and a new create while an old destroy still runs its final
// clear: the old destroy frees only its own record, and the new instance in
// the same slot (the same handle value) goes on working.
TEST_F(InstanceTest, SlowDestroyAcrossDeInitAndInitLeavesTheNewInstanceAlone) {
    uint32_t old = 0;
    ASSERT_EQ(ZQ_SVR_SO_Create(&old), 0);
    FakePlayer oldPlayer;
    oldPlayer.Attach(old);
    std::mutex gate;
    std::condition_variable changed;
    bool inFinalClear = false;
    bool release = false;
    std::thread::id destroyer;
    oldPlayer.onClear = [&](const SoClearInfo *entry) {
        // A null entry stands for the clear of everything; the hook holds only the one made by the
        // destroying thread.
        if (entry != nullptr || std::this_thread::get_id() != destroyer) {
            return;  // the worker's own clears
        }
        std::unique_lock<std::mutex> lock(gate);
        inFinalClear = true;
        changed.notify_all();
        // Waiting gives up gate, so the test thread can take it to see inFinalClear and later set
        // release. The ten seconds bound the hold if release never comes.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    };
    std::thread destroying([&] {
        {
            std::lock_guard<std::mutex> lock(gate);
            // Stored before Destroy starts, because the hook compares against it to recognise the
            // final clear.
            destroyer = std::this_thread::get_id();
        }
        EXPECT_EQ(ZQ_SVR_SO_Destroy(old), 0);
    });
    {
        std::unique_lock<std::mutex> lock(gate);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inFinalClear; }));
    }
    // The old destroy is still inside its callback here, so DeInit, Init and the new create all
    // run before it has finished.
    ZQ_SVR_SO_DeInit();
    ZQ_SVR_SO_Init();
    uint32_t fresh = 0;
    ASSERT_EQ(ZQ_SVR_SO_Create(&fresh), 0);
    EXPECT_EQ(fresh, old) << "the slot is reused";
    FakePlayer player;
    player.Attach(fresh);
    {
        std::lock_guard<std::mutex> lock(gate);
        release = true;
    }
    changed.notify_all();
    destroying.join();

    // Clock and timestamp are equal, so the frame is due at once.
    player.clock = 1000;
    SoSubFrame f = TextFrame(1000, 500, "after the old destroy");
    EXPECT_EQ(ZQ_SVR_SO_SendData(fresh, &f), 0);
    EXPECT_TRUE(player.WaitFor([&] { return !player.draws.empty(); }));
    // 99 is a marker, so the 0 expected below comes from the call: the drawn frame has left the
    // queue.
    uint32_t depth = 99;
    EXPECT_EQ(ZQ_SVR_SO_GetSubNumInBuff(fresh, &depth), 0);
    EXPECT_EQ(depth, 0u);
    EXPECT_EQ(ZQ_SVR_SO_Destroy(fresh), 0);
}

}  // namespace
