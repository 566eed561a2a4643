// Worker threads as a player sees them: each is named subout-N after its slot,
// and runs every callback it makes between the player's onStart and onStop
// hooks (what a player that attaches workers to a Java VM relies on). The
// hooks mark their thread in a thread-local variable; every callback checks it.
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "subout.h"
#include "support/platform_fakes.h"
#include "support/test_frame.h"

namespace {

// The instance whose hooks' onStart ran on this thread and whose onStop has
// not yet; 0 on every other thread.
thread_local uint32_t tlsHookedHandle = 0;

// The hooks' user data: what they saw, by slot. Only atomics: a worker's
// onStart may run before its create has returned.
struct HookLog {
    std::array<std::atomic<int>, SO_MAX_HANDLES> starts{};
    std::array<std::atomic<int>, SO_MAX_HANDLES> stops{};
    std::array<std::atomic<bool>, SO_MAX_HANDLES> destroyReturned{};
    std::atomic<int> faults{0};  // a start on a hooked thread, a stop elsewhere or late

    static void OnStart(void *userData, uint32_t handle) {
        HookLog *log = static_cast<HookLog *>(userData);
        if (tlsHookedHandle != 0) {
            log->faults.fetch_add(1);
        }
        tlsHookedHandle = handle;
        log->starts[handle & 0xFFFFu].fetch_add(1);
    }
    static void OnStop(void *userData, uint32_t handle) {
        HookLog *log = static_cast<HookLog *>(userData);
        if (tlsHookedHandle != handle) {
            log->faults.fetch_add(1);
        }
        tlsHookedHandle = 0;
        // The destroy has not returned: its join waits for this thread.
        if (log->destroyReturned[handle & 0xFFFFu].load()) {
            log->faults.fetch_add(1);
        }
        log->stops[handle & 0xFFFFu].fetch_add(1);
    }
};

// One instance's clock and callbacks, and what its callbacks saw.
struct Probe {
    HookLog *log = nullptr;
    uint32_t handle = 0;
    std::atomic<int64_t> clock{1000};
    std::atomic<int> draws{0};
    std::atomic<int> finalClears{0};  // clear-all on the destroying thread after onStop
    std::atomic<int> outside{0};      // any other callback outside the hooks
    std::atomic<std::thread::id> destroyer{};
    std::mutex mutex;
    std::vector<std::string> drawThreadNames;
    std::function<void()> onDraw;  // runs inside the draw callback

    // A callback of this instance: on its hooked worker, or else the destroy's
    // final clear (clear-all, on the destroying thread, after onStop).
    void Check(bool clearAll) {
        if (tlsHookedHandle == handle) {
            return;
        }
        if (clearAll && Stops() == 1 && destroyer.load() == std::this_thread::get_id()) {
            finalClears.fetch_add(1);
        } else {
            outside.fetch_add(1);
        }
    }

    static void GetPts(void *userData, int64_t *pts) {
        Probe *p = static_cast<Probe *>(userData);
        p->Check(false);
        *pts = p->clock.load();
    }
    static void Draw(void *userData, const SoSubFrame *, int32_t) {
        Probe *p = static_cast<Probe *>(userData);
        p->Check(false);
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard<std::mutex> lock(p->mutex);
            p->drawThreadNames.emplace_back(name);
        }
        if (p->onDraw) {
            p->onDraw();
        }
        p->draws.fetch_add(1);
    }
    static void Clear(void *userData, const SoClearInfo *entry) {
        static_cast<Probe *>(userData)->Check(entry == nullptr);
    }

    int Starts() { return log->starts[handle & 0xFFFFu].load(); }
    int Stops() { return log->stops[handle & 0xFFFFu].load(); }
    void Attach() {
        ASSERT_EQ(ZQ_SVR_SO_RegGetPtsCb(handle, &GetPts, this), 0);
        ASSERT_EQ(ZQ_SVR_SO_RegOnDrawCb(handle, &Draw, &Clear, this), 0);
    }
    void Destroy() {
        destroyer = std::this_thread::get_id();
        EXPECT_EQ(ZQ_SVR_SO_Destroy(handle), 0);
        log->destroyReturned[handle & 0xFFFFu] = true;
    }
    std::vector<std::string> DrawThreadNames() {
        std::lock_guard<std::mutex> lock(mutex);
        return drawThreadNames;
    }
};

bool WaitUntil(const std::function<bool()> &pred,
               std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class ThreadHooksTest : public ::testing::Test {
protected:
    HookLog log;

    void SetUp() override {
        fakes::Reset();
        // Set before Init, as a player may do at load time.
        ASSERT_EQ(ZQ_SVR_SO_SetThreadHooks(&HookLog::OnStart, &HookLog::OnStop, &log), 0);
        ZQ_SVR_SO_Init();
    }
    void TearDown() override {
        ZQ_SVR_SO_DeInit();
        ZQ_SVR_SO_SetThreadHooks(nullptr, nullptr, nullptr);
    }
    // Creates an instance for probe, registers its callbacks and has one
    // frame drawn (a flush and a clear-all follow when flush is set).
    void Start(Probe *probe, bool flush = false) {
        probe->log = &log;
        ASSERT_EQ(ZQ_SVR_SO_Create(&probe->handle), 0);
        probe->Attach();
        SoSubFrame f = TextFrame(1000, 60000, "shown");
        ASSERT_EQ(ZQ_SVR_SO_SendData(probe->handle, &f), 0);
        ASSERT_TRUE(WaitUntil([&] { return probe->draws.load() == 1; }));
        if (flush) {
            ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(probe->handle), 0);
        }
    }
    // One start and one stop, every callback between them but the final
    // clear, which came once, after the stop, on the destroying thread.
    void ExpectHooked(Probe &probe) {
        EXPECT_EQ(probe.Starts(), 1) << std::hex << probe.handle;
        EXPECT_EQ(probe.Stops(), 1) << std::hex << probe.handle;
        EXPECT_EQ(probe.outside.load(), 0) << std::hex << probe.handle;
        EXPECT_EQ(probe.finalClears.load(), 1) << std::hex << probe.handle;
    }
};

TEST_F(ThreadHooksTest, EveryCallbackOfAnInstanceRunsBetweenItsWorkersHooks) {
    Probe probe;
    Start(&probe, /*flush=*/true);
    // A second frame drawn and its clear due before the destroy.
    SoSubFrame f = TextFrame(2000, 100, "second");
    ASSERT_EQ(ZQ_SVR_SO_SendData(probe.handle, &f), 0);
    probe.clock = 2000;
    ASSERT_TRUE(WaitUntil([&] { return probe.draws.load() == 2; }));
    probe.clock = 3000;
    probe.Destroy();
    ExpectHooked(probe);
    EXPECT_EQ(log.faults.load(), 0);
    EXPECT_EQ(probe.DrawThreadNames(), (std::vector<std::string>{"subout-0", "subout-0"}));
}

// A destroy while the worker is inside a draw: the draw finishes on the
// hooked thread, onStop follows it, and the final clear comes after both.
TEST_F(ThreadHooksTest, DestroyDuringADrawStopsTheWorkerAfterTheDrawReturns) {
    Probe probe;
    std::atomic<bool> inDraw{false};
    std::atomic<bool> release{false};
    std::atomic<int> stoppedDuringDraw{0};
    probe.onDraw = [&] {
        inDraw = true;
        while (!release.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stoppedDuringDraw = probe.Stops();
    };
    probe.log = &log;
    ASSERT_EQ(ZQ_SVR_SO_Create(&probe.handle), 0);
    probe.Attach();
    SoSubFrame f = TextFrame(1000, 60000, "held");
    ASSERT_EQ(ZQ_SVR_SO_SendData(probe.handle, &f), 0);
    ASSERT_TRUE(WaitUntil([&] { return inDraw.load(); }));

    std::thread destroyer([&] { probe.Destroy(); });
    // The destroy has begun once the handle no longer reaches the instance.
    ASSERT_TRUE(WaitUntil([&] { return ZQ_SVR_SO_IsRegOnDrawCb(probe.handle) == 0; }));
    EXPECT_FALSE(log.destroyReturned[probe.handle & 0xFFFFu].load());
    release = true;
    destroyer.join();

    EXPECT_EQ(stoppedDuringDraw.load(), 0);
    EXPECT_EQ(probe.draws.load(), 1);
    ExpectHooked(probe);
    EXPECT_EQ(log.faults.load(), 0);
}

// Every slot at once, destroyed from four threads: 32 distinct workers, each
// named after its slot, each hooked around all of its callbacks.
TEST_F(ThreadHooksTest, ThirtyTwoInstancesEachRunBetweenTheirOwnHooks) {
    std::array<Probe, SO_MAX_HANDLES> probes;
    for (Probe &p : probes) {
        p.log = &log;
        ASSERT_EQ(ZQ_SVR_SO_Create(&p.handle), 0);
        p.Attach();
        SoSubFrame f = TextFrame(1000, 60000, "all");
        ASSERT_EQ(ZQ_SVR_SO_SendData(p.handle, &f), 0);
    }
    for (Probe &p : probes) {
        ASSERT_TRUE(WaitUntil([&] { return p.draws.load() == 1; })) << std::hex << p.handle;
    }
    std::vector<std::thread> destroyers;
    for (int t = 0; t < 4; ++t) {
        destroyers.emplace_back([&, t] {
            for (size_t i = static_cast<size_t>(t); i < probes.size(); i += 4) {
                probes[i].Destroy();
            }
        });
    }
    for (std::thread &t : destroyers) {
        t.join();
    }
    for (size_t i = 0; i < probes.size(); ++i) {
        ExpectHooked(probes[i]);
        EXPECT_EQ(probes[i].handle, (SO_HANDLE_MAGIC << 16) | i);
        EXPECT_EQ(probes[i].DrawThreadNames(),
                  (std::vector<std::string>{"subout-" + std::to_string(i)}));
    }
    EXPECT_EQ(log.faults.load(), 0);
}

// NULL hooks are not called; each create keeps the hooks set when it ran.
TEST_F(ThreadHooksTest, NullHooksAreNotCalledAndInstancesKeepTheHooksTheyStartedWith) {
    Probe hooked;  // created with both hooks
    Start(&hooked);
    ASSERT_EQ(ZQ_SVR_SO_SetThreadHooks(&HookLog::OnStart, nullptr, &log), 0);
    Probe startOnly;
    Start(&startOnly);
    ASSERT_EQ(ZQ_SVR_SO_SetThreadHooks(nullptr, nullptr, nullptr), 0);
    Probe none;
    Start(&none);

    hooked.Destroy();
    startOnly.Destroy();
    none.Destroy();
    ExpectHooked(hooked);
    EXPECT_EQ(startOnly.Starts(), 1);
    EXPECT_EQ(startOnly.Stops(), 0);
    EXPECT_EQ(none.Starts(), 0);
    EXPECT_EQ(none.Stops(), 0);
    EXPECT_EQ(none.DrawThreadNames(), (std::vector<std::string>{"subout-2"}));
}

}  // namespace
