// Instances whose callbacks call other instances' handles, as the header
// allows, destroyed at the same time from several threads: nothing hangs
// (watchdog), and no callback runs after its instance's destroy returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "subout.h"
#include "support/platform_fakes.h"
#include "watchdog.h"

namespace {

// Holds callbacks at a gate until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool armed = false;
    bool open = false;
    int waiting = 0;

    void Pass() {
        std::unique_lock<std::mutex> lock(mutex);
        if (!armed) {
            return;
        }
        ++waiting;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    void WaitForWaiting(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return waiting >= n; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
};

struct Peer {
    uint32_t other[2] = {0, 0};     // handles its callbacks call
    std::atomic<bool> gone{false};  // its destroy has returned
    std::atomic<int> lateCallbacks{0};
    Gate *gate = nullptr;
};

void Callback(Peer *p) {
    if (p->gone.load()) {
        p->lateCallbacks.fetch_add(1);
    }
}

void GetPts(void *ud, int64_t *pts) {
    Peer *p = static_cast<Peer *>(ud);
    Callback(p);
    if (p->gate != nullptr) {
        p->gate->Pass();
    }
    uint32_t count = 0;
    ZQ_SVR_SO_GetSubNumInBuff(p->other[0], &count);
    *pts = 1000;
}

void Draw(void *ud, const SoSubFrame *, int32_t) {
    Peer *p = static_cast<Peer *>(ud);
    Callback(p);
    uint32_t count = 0;
    ZQ_SVR_SO_GetSubNumInBuff(p->other[1], &count);
}

void Clear(void *ud, const SoClearInfo *) {
    Peer *p = static_cast<Peer *>(ud);
    Callback(p);
    ZQ_SVR_SO_IsRegOnDrawCb(p->other[0]);
    ZQ_SVR_SO_IsRegOnDrawCb(p->other[1]);
}

class CrossCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::Reset();
        ZQ_SVR_SO_Init();
    }
    void TearDown() override { ZQ_SVR_SO_DeInit(); }

    static void Start(uint32_t h, Peer *p, int64_t pts) {
        ASSERT_EQ(ZQ_SVR_SO_RegGetPtsCb(h, GetPts, p), 0);
        ASSERT_EQ(ZQ_SVR_SO_RegOnDrawCb(h, Draw, Clear, p), 0);
        SoSubFrame f{};
        f.kind = SO_FRAME_KIND_TEXT;
        f.pts = pts;
        f.duration = 40;
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    }
    // Destroys every handle at once, one thread each.
    static void DestroyAll(const std::vector<uint32_t> &handles, std::vector<Peer> &peers,
                           std::chrono::milliseconds beforeOpen = {}, Gate *gate = nullptr) {
        std::vector<std::thread> threads;
        std::vector<int> results(handles.size(), 99);
        for (size_t i = 0; i < handles.size(); ++i) {
            threads.emplace_back([&, i] {
                results[i] = ZQ_SVR_SO_Destroy(handles[i]);
                peers[i].gone = true;
            });
        }
        if (gate != nullptr) {
            // Let every destroy get to its wait for the worker held at the gate.
            std::this_thread::sleep_for(beforeOpen);
            gate->Open();
        }
        for (std::thread &t : threads) {
            t.join();
        }
        for (size_t i = 0; i < handles.size(); ++i) {
            EXPECT_EQ(results[i], 0) << "destroy of instance " << i;
            EXPECT_EQ(peers[i].lateCallbacks.load(), 0) << "instance " << i;
        }
    }
};

// Both workers sit in their clock callbacks, about to query the other handle,
// while both destroys wait for them: the destroys must not hold anything the
// callbacks need.
TEST_F(CrossCallTest, TwoInstancesDestroyedWhileTheirClocksQueryEachOther) {
    Watchdog dog;
    WatchdogStart(dog, std::chrono::seconds(60), "two cross-calling instances destroyed at once");
    Gate gate;
    std::vector<Peer> peers(2);
    std::vector<uint32_t> handles(2);
    for (uint32_t &h : handles) {
        ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);
    }
    for (int i = 0; i < 2; ++i) {
        peers[i].other[0] = peers[i].other[1] = handles[1 - i];
        peers[i].gate = &gate;
    }
    gate.armed = true;
    // Far in the future: the workers keep reading their clocks.
    Start(handles[0], &peers[0], 100000);
    Start(handles[1], &peers[1], 100000);
    gate.WaitForWaiting(2);
    DestroyAll(handles, peers, std::chrono::milliseconds(200), &gate);
    WatchdogStop(dog);
}

// All 32 instances draw, clear and read clocks that call two other handles
// each, and are destroyed at once; many rounds, so every order comes up.
TEST_F(CrossCallTest, ThirtyTwoInstancesDestroyedAtOnceManyRounds) {
    Watchdog dog;
    WatchdogStart(dog, std::chrono::seconds(240), "32 cross-calling instances destroyed at once");
    for (int round = 0; round < 25; ++round) {
        std::vector<Peer> peers(SO_MAX_HANDLES);
        std::vector<uint32_t> handles(SO_MAX_HANDLES);
        for (uint32_t &h : handles) {
            ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);
        }
        for (int i = 0; i < SO_MAX_HANDLES; ++i) {
            peers[i].other[0] = handles[(i + 1) % SO_MAX_HANDLES];
            peers[i].other[1] = handles[(i + 7) % SO_MAX_HANDLES];
            // Due now, shown for 40 ms: draws and clears run while they die.
            Start(handles[i], &peers[i], 1000 - round % 3 * 20);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 10));
        DestroyAll(handles, peers);
        if (HasFailure()) {
            break;
        }
    }
    WatchdogStop(dog);
}

}  // namespace
