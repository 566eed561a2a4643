#include "engine/worker.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "engine/clear_list.h"
#include "engine/schedule.h"
#include "member_fixture.h"

namespace {

class WorkerTest : public MemberTest {
protected:
    void QueueFrames(std::initializer_list<int64_t> pts) {
        for (int64_t p : pts) {
            SoSubFrame f = TestFrame(1, p, 100);
            ASSERT_EQ(SoQueuePut(m->queue, &f), 0);
        }
    }
    // Number of posts waiting in resetSem.
    int Posts() {
        int n = 0;
        while (SoMonoSemTryWait(&m->resetSem) == 0) {
            ++n;
        }
        return n;
    }
};

TEST_F(WorkerTest, ThreadThatStartsWithExitFlagReturnsAtOnce) {
    m->exitFlag = 1;
    QueueFrames({0});
    EXPECT_EQ(SoThreadMainFunction(m), nullptr);
    EXPECT_EQ(probe.clockReads, 0);
    EXPECT_EQ(probe.clearAll, 0);
    EXPECT_EQ(SoQueueNum(m->queue), 1u);
}

TEST_F(WorkerTest, PlayerFlushEmptiesEverythingAndConfirms) {
    QueueFrames({100, 200});
    Enter(0, 9000);
    m->lastPts = 1234;
    m->lastPtsSet = 1;
    m->frameCount = 2;
    m->resetFlag = 1;
    m->flushRequested = 1;  // as ZQ_SVR_SO_ResetSubBuf raises it
    SoResetQueue(m);
    EXPECT_EQ(SoQueueNum(m->queue), 0u);
    EXPECT_EQ(m->clearIndex, 0u);
    EXPECT_EQ(m->clearCount, 0u);
    EXPECT_EQ(m->clearList[0].duration, 0u);
    EXPECT_EQ(m->lastPts, 0);
    EXPECT_EQ(m->lastPtsSet, 0);  // the next reading is the first
    EXPECT_EQ(m->frameCount, 0);
    EXPECT_EQ(m->resetFlag, 0);
    EXPECT_EQ(m->flushDone, 1u);
    EXPECT_EQ(Posts(), 1);
    EXPECT_EQ(probe.clearAll, 1);
}

TEST_F(WorkerTest, FlushByPtsKeepsOlderFramesAndPostsNothing) {
    QueueFrames({100, 9000, 9500});
    m->lastPts = 5000;
    m->resetFlag = m->resetByPtsFlag = 1;
    SoResetQueue(m);
    EXPECT_EQ(SoQueueNum(m->queue), 1u);
    EXPECT_EQ(m->lastPts, 5000);
    EXPECT_EQ(m->resetByPtsFlag, 0);
    EXPECT_EQ(Posts(), 0);
    EXPECT_EQ(probe.clearAll, 1);
}

TEST_F(WorkerTest, PlayerFlushDuringPendingFlushByPtsFlushesAllAndConfirms) {
    QueueFrames({100, 9000});
    m->lastPts = 5000;
    m->resetFlag = m->resetByPtsFlag = 1;
    m->flushRequested = 1;  // the player asked too, before the worker got there
    SoResetQueue(m);
    EXPECT_EQ(SoQueueNum(m->queue), 0u);
    EXPECT_EQ(m->lastPts, 0);
    EXPECT_EQ(Posts(), 1);
}

TEST_F(WorkerTest, FailedQueueResetStillCompletesFlush) {
    SoQueue *queue = m->queue;
    m->queue = nullptr;  // SoQueueReset(NULL) fails
    m->flushRequested = 1;
    SoResetQueue(m);
    m->queue = queue;
    EXPECT_EQ(fakes::CountLogs(3, "SoResetQueue", "[%s] Do %s error [error code = 0x%08x]",
                               "[SoResetQueue] Do SoQueueReset error [error code = 0xffffffff]"),
              1u)
        << fakes::DumpLogs();
    EXPECT_EQ(Posts(), 1);
    EXPECT_EQ(probe.clearAll, 1);
}

TEST_F(WorkerTest, FlushRequestedWhileFlushingIsKeptForTheNextPass) {
    m->resetFlag = 1;
    m->flushRequested = 1;
    // The clear-list wipe runs mid-flush: raise a new request from there, as
    // ZQ_SVR_SO_ResetSubBuf does (count it, then raise the flag).
    fakes::FailMem(fakes::MemFn::Memset, 1, [this](size_t destMax, size_t) {
        if (destMax == sizeof m->clearList) {
            SoAtomicIncrement(&m->flushRequested);
            SoAtomicStore(&m->resetFlag, 1);
        }
        return false;
    });
    SoResetQueue(m);
    EXPECT_EQ(m->flushDone, 1u);
    EXPECT_TRUE(SoFlushPending(m));
}

// A flush the worker served and confirmed, whose wake-up flag the player set
// only after the worker had cleared it (the call counts its request first,
// then raises the flag), leaves the flag up with nothing owed. The next pass
// must not flush again: the frame sent after the confirmation is drawn.
TEST_F(WorkerTest, LateFlushFlagAfterConfirmedFlushDropsNothing) {
    m->flushRequested = 1;
    m->flushDone = 1;
    m->resetFlag = 1;
    QueueFrames({1000});
    m->frameCount = 1;  // counted, as SendData counts it
    std::atomic<bool> secondPass{false};
    probe.clock = [&](int n) {
        if (n >= 1) {
            secondPass = true;
        }
        return int64_t{1000};
    };
    std::thread worker([this] { SoThreadMainFunction(m); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!secondPass.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    SoAtomicStore(&m->exitFlag, 1);
    worker.join();
    EXPECT_EQ(probe.draws.size(), 1u);
    EXPECT_EQ(probe.clearAll, 0);
    EXPECT_EQ(Posts(), 0);
    EXPECT_EQ(m->flushDone, 1u);
}

}  // namespace

namespace {

// The wait for a second frame ends on a second frame or any call's wake-up,
// not on a signal that changed nothing (a spurious wake, as emulators and
// interrupted futex waits give): the lone frame keeps its 100 ms.
TEST_F(WorkerTest, WaitForASecondFrameOutlastsWakesForNothing) {
    m->frameCount = 1;
    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] {
        SoWaitTimeOut(m);
        done = true;
    });
    while (!done && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(60)) {
        pthread_mutex_lock(&m->waitMutex);
        pthread_cond_broadcast(&m->waitCond);
        pthread_mutex_unlock(&m->waitMutex);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waiter.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));

    // What does end it: a second frame's signal, or a call's wake-up.
    for (bool second : {true, false}) {
        SCOPED_TRACE(second ? "second frame" : "wake-up");
        m->frameCount = 1;
        std::thread longWait([&] { SoMemberWait(m, 3600LL * 1000 * 1000 * 1000, true); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // inside the wait
        if (second) {
            SoAtomicIncrement(&m->frameCount);
            pthread_cond_signal(&m->waitCond);
        } else {
            SoMemberWake(m);
        }
        longWait.join();  // a wait that missed it would hang here for an hour
    }
}

}  // namespace

namespace {

// What the worker saw at each read of the frame count, recorded by the seam.
struct CountSeen {
    int32_t since;
    uint32_t queued;
    size_t drawn;
};
std::vector<CountSeen> gCountsSeen;  // worker thread only until it is joined
EngineProbe *gCountProbe = nullptr;
std::atomic<bool> gDrawnSeen{false};
bool gSendOnFirstCount = false;

// Records each count; with gSendOnFirstCount, sends one frame right after
// the first count of zero, before the take.
void SendBetweenCountAndTake(SoMember *member, int32_t since) {
    gCountsSeen.push_back({since, SoQueueNum(member->queue), gCountProbe->draws.size()});
    if (gSendOnFirstCount && since == 0 && gCountsSeen.size() == 1) {
        SoSubFrame f = TestFrame(1, 1000, 100);
        ASSERT_EQ(SoQueuePut(member->queue, &f), 0);
        SoAtomicIncrement(&member->frameCount);  // after the put, as SendData counts
    }
    if (!gCountProbe->draws.empty()) {
        gDrawnSeen = true;
    }
}

class PollingPassTest : public WorkerTest {
protected:
    void SetUp() override {
        WorkerTest::SetUp();
        m->scheduleMode = SO_SCHEDULE_POLL;
        gCountsSeen.clear();
        gCountProbe = &probe;
        gDrawnSeen = false;
        gSendOnFirstCount = false;
        gSoSeamFramesCounted = &SendBetweenCountAndTake;
    }
    void TearDown() override {
        gSoSeamFramesCounted = nullptr;
        WorkerTest::TearDown();
    }
    // Runs the worker until a pass starts with a draw made (or 10 s passed).
    void RunUntilDrawn() {
        std::thread worker([this] { SoThreadMainFunction(m); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!gDrawnSeen.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        SoAtomicStore(&m->exitFlag, 1);
        worker.join();
    }
};

// A frame sent while the worker is between reading the frame count and
// taking from the queue still gets the lone frame's wait. The next pass finds
// it queued and counted, with nothing drawn yet; then it is drawn.
TEST_F(PollingPassTest, FrameSentBetweenCountAndTakeWaitsAsALoneFrame) {
    FixedClock(1000);
    gSendOnFirstCount = true;
    RunUntilDrawn();
    ASSERT_TRUE(gDrawnSeen.load());
    ASSERT_GE(gCountsSeen.size(), 2u);
    EXPECT_EQ(gCountsSeen[1].since, 1);
    EXPECT_EQ(gCountsSeen[1].queued, 1u) << "taken in the pass it was sent in";
    EXPECT_EQ(gCountsSeen[1].drawn, 0u);
    EXPECT_EQ(probe.draws.size(), 1u);
}

// What a flush by time stamp left queued, with the count back at zero, is
// still taken at once, without a frame sent after it.
TEST_F(PollingPassTest, FrameKeptByAFlushByPtsIsTakenWithoutANewFrame) {
    FixedClock(5000);
    for (int64_t pts : {4990, 9000}) {
        SoSubFrame f = TestFrame(1, pts, 1000);
        ASSERT_EQ(SoQueuePut(m->queue, &f), 0);
    }
    m->frameCount = 2;
    m->lastPts = 5000;
    m->lastPtsSet = 1;
    m->resetFlag = m->resetByPtsFlag = 1;
    RunUntilDrawn();
    ASSERT_TRUE(gDrawnSeen.load()) << "the kept frame was never taken";
    ASSERT_EQ(probe.draws.size(), 1u);
    EXPECT_EQ(probe.draws[0].pts, 4990);
    EXPECT_EQ(gCountsSeen[0].since, 0);  // taken with nothing counted
}

}  // namespace
