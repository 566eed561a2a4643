// Waits, flushes and presentation while the process's wall clock jumps back
// and forth by hours. Meant to run under libfaketime with a timestamp file
// (scripts/stages/45-wallclock.sh): the test moves the wall clock itself, right
// before and during each wait. Without libfaketime it is skipped.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "subout.h"
#include "support/fake_player.h"
#include "support/platform_fakes.h"
#include "watchdog.h"

namespace {

using Steady = std::chrono::steady_clock;

const char *OffsetFile() {
    return getenv("FAKETIME_TIMESTAMP_FILE");
}

// Sets the wall clock's offset from the real time, in seconds.
void SetWallOffset(long seconds) {
    const std::string path = OffsetFile();
    const std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "%+ld\n", seconds);
    fclose(f);
    ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);  // readers never see a partial file
}

// Wall clock minus monotonic clock, in seconds.
double WallMinusMonotonic() {
    struct timespec wall, mono;
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    return static_cast<double>(wall.tv_sec - mono.tv_sec) +
           static_cast<double>(wall.tv_nsec - mono.tv_nsec) / 1e9;
}

// Flips the wall clock between hours behind and ahead until stopped.
struct Jumper {
    std::atomic<bool> stop{false};
    std::thread thread;
};

void StartJumping(Jumper &j) {
    j.thread = std::thread([&j] {
        const long offsets[] = {-7200, 7200, -86400, 3600, 0};
        for (int i = 0; !j.stop.load(); ++i) {
            SetWallOffset(offsets[i % 5]);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        SetWallOffset(0);
    });
}

void StopJumping(Jumper &j) {
    j.stop = true;
    j.thread.join();
}

class WallClockTest : public ::testing::Test {
protected:
    uint32_t h = 0;
    FakePlayer player;
    std::atomic<bool> block{false};
    std::atomic<bool> inDraw{false};

    void SetUp() override {
        if (OffsetFile() == nullptr) {
            GTEST_SKIP() << "needs libfaketime with FAKETIME_TIMESTAMP_FILE";
        }
        // The wall clock really moves under this test, the monotonic clock not.
        SetWallOffset(0);
        const double before = WallMinusMonotonic();
        SetWallOffset(-7200);
        const double after = WallMinusMonotonic();
        SetWallOffset(0);
        ASSERT_NEAR(before - after, 7200.0, 60.0) << "libfaketime is not moving the wall clock";

        fakes::Reset();
        ZQ_SVR_SO_Init();
        ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);
        player.onDraw = [this](const SoSubFrame &) {
            inDraw = true;
            while (block.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        player.Attach(h);
    }
    void TearDown() override {
        block = false;
        if (h != 0) {
            ZQ_SVR_SO_Destroy(h);
        }
        ZQ_SVR_SO_DeInit();
        if (OffsetFile() != nullptr) {
            SetWallOffset(0);
        }
    }

    size_t FlushLogs(const char *text) {
        return fakes::CountLogs(4, "SVR_SO_ResetSubBuf", "sem_timedwait ret = %d", text);
    }
};

TEST_F(WallClockTest, FlushTimeoutLastsItsSecondWhateverTheWallClockDoes) {
    // Keep the worker in a draw so that no flush is confirmed.
    block = true;
    player.clock = 100;
    SoSubFrame a = TextFrame(100, 5000, "held");
    SoSubFrame b = TextFrame(101, 5000, "next");
    ASSERT_EQ(ZQ_SVR_SO_SendData(h, &a), 0);
    ASSERT_EQ(ZQ_SVR_SO_SendData(h, &b), 0);
    const Steady::time_point until = Steady::now() + std::chrono::seconds(10);
    while (!inDraw.load() && Steady::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(inDraw.load());

    // The wall clock stands hours behind or ahead when the wait begins (a
    // deadline on it would pass at once or lie hours away) and jumps the other
    // way during the wait. A hang is cut short by the watchdog.
    Watchdog dog;
    WatchdogStart(dog, std::chrono::seconds(120), "a flush under wall-clock jumps");
    for (long jump : {-86400L, 86400L, -7200L, 7200L}) {
        fakes::ClearLogs();
        SetWallOffset(jump);
        std::thread mover([jump] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            SetWallOffset(-jump);
        });
        const Steady::time_point start = Steady::now();
        EXPECT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
        const auto waited = Steady::now() - start;
        mover.join();
        EXPECT_EQ(FlushLogs("sem_timedwait ret = -1"), 1u) << jump << "\n" << fakes::DumpLogs();
        // Generous bounds: not cut short, not stretched.
        EXPECT_GE(waited, std::chrono::milliseconds(900)) << jump;
        EXPECT_LE(waited, std::chrono::seconds(20)) << jump;
    }
    WatchdogStop(dog);
    block = false;
}

TEST_F(WallClockTest, FlushesAndPresentationGoOnWhileTheWallClockJumps) {
    Jumper jumper;
    StartJumping(jumper);
    int64_t pts = 1000;
    for (int round = 0; round < 6; ++round) {
        // Two frames, the second due later: the worker's waits and the
        // presentation poll must both keep running.
        const size_t drawn = player.DrawCount();
        player.clock = pts;
        SoSubFrame now = TextFrame(pts, 200, "now");
        SoSubFrame later = TextFrame(pts + 300, 200, "later");
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, &now), 0);
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, &later), 0);
        EXPECT_TRUE(player.WaitFor([&] { return player.draws.size() >= drawn + 1; }))
            << "round " << round;
        player.clock = pts + 300;
        EXPECT_TRUE(player.WaitFor([&] { return player.draws.size() >= drawn + 2; }))
            << "round " << round;

        // A flush is confirmed by the worker, not ended by its deadline.
        fakes::ClearLogs();
        EXPECT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
        EXPECT_EQ(FlushLogs("sem_timedwait ret = 0"), 1u) << "round " << round << "\n"
                                                          << fakes::DumpLogs();
        pts += 1000;
    }
    // A single frame after a flush waits out the worker's long wait, then shows.
    const size_t drawn = player.DrawCount();
    SoSubFrame single = TextFrame(pts, 200, "single");
    player.clock = pts;
    ASSERT_EQ(ZQ_SVR_SO_SendData(h, &single), 0);
    EXPECT_TRUE(player.WaitFor([&] { return player.draws.size() > drawn; }));
    StopJumping(jumper);
}

}  // namespace
