// 32 instances, several player threads each doing everything a player does at
// once, while the clocks move, jump and pause. Runs SUBOUT_STRESS_SECONDS
// (default 4) seconds. Checks: nothing hangs (watchdog), no callback of an
// instance after its destroy returned, no frame drawn twice, to the wrong
// instance or after a confirmed flush that dropped it, every slot free at the
// end, and every block the library took given back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "alloc_count.h"
#include "subout.h"
#include "support/platform_fakes.h"
#include "watchdog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInstances = SO_MAX_HANDLES;
constexpr int kThreadsPerInstance = 3;
constexpr uint32_t kMaxDepth = 30;  // senders hold back above this queue depth

int StressSeconds() {
    const char *env = getenv("SUBOUT_STRESS_SECONDS");
    const int seconds = env != nullptr ? atoi(env) : 0;
    return seconds > 0 ? seconds : 4;
}

// First violation seen by any thread, and how many there were.
std::mutex g_failMutex;
std::string g_firstFailure;
std::atomic<int> g_failures{0};

void Violation(const std::string &what) {
    if (g_failures.fetch_add(1) == 0) {
        std::lock_guard<std::mutex> lock(g_failMutex);
        g_firstFailure = what;
    }
}

// Every frame id drawn so far, over all instances.
std::mutex g_drawnMutex;
std::unordered_set<uint64_t> g_drawn;
std::atomic<uint64_t> g_nextId{1};
std::atomic<uint64_t> g_draws{0};
std::atomic<uint64_t> g_clears{0};
std::atomic<uint64_t> g_confirmedFlushes{0};

// The player's view of one instance from its create to its destroy; its
// address is the callbacks' user data. Kept until the end of the test.
struct Life {
    uint64_t gen = 0;
    std::atomic<bool> destroyed{false};
    std::mutex order;                   // orders this life's sends and flushes
    uint64_t epoch = 0;                 // order; frames carry the epoch they were sent in
    std::atomic<uint64_t> minEpoch{0};  // frames of older epochs were flushed
    struct Instance *instance = nullptr;
};

enum ClockMode { kRunning, kPaused, kNoTime };

struct Instance {
    std::shared_mutex lifecycle;  // shared: calls; exclusive: destroy and create again
    uint32_t handle = 0;
    Life *life = nullptr;
    std::atomic<int64_t> base{0};  // clock reading at baseAt while running
    std::atomic<int64_t> baseAtMs{0};
    std::atomic<int> mode{kRunning};
};

Instance g_instances[kInstances];
std::mutex g_livesMutex;
std::vector<std::unique_ptr<Life>> g_lives;
std::atomic<uint64_t> g_nextGen{1};

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

int64_t ReadClock(Instance &inst) {
    switch (inst.mode.load()) {
        case kNoTime:
            return -1;
        case kPaused:
            return inst.base.load();
        default:
            return inst.base.load() + (NowMs() - inst.baseAtMs.load());
    }
}

void CheckLive(const Life *life, const char *callback) {
    if (life->destroyed.load()) {
        Violation(std::string(callback) + " called after destroy returned, generation " +
                  std::to_string(life->gen));
    }
}

void GetPts(void *userData, int64_t *pts) {
    Life *life = static_cast<Life *>(userData);
    CheckLive(life, "clock callback");
    *pts = ReadClock(*life->instance);
}

// Payload: one or more "#id/gen/epoch;" tags (more after a same-pts merge).
void Draw(void *userData, const SoSubFrame *frame, int32_t) {
    Life *life = static_cast<Life *>(userData);
    CheckLive(life, "draw callback");
    g_draws.fetch_add(1);
    if (frame->kind != SO_FRAME_KIND_BITMAP && frame->data[frame->dataLen] != 0) {
        Violation("text payload without terminating zero");
    }
    const std::string payload(reinterpret_cast<const char *>(frame->data), frame->dataLen);
    size_t pos = 0;
    while ((pos = payload.find('#', pos)) != std::string::npos) {
        unsigned long long id = 0, gen = 0, epoch = 0;
        if (sscanf(payload.c_str() + pos, "#%llu/%llu/%llu;", &id, &gen, &epoch) != 3) {
            Violation("unreadable payload: " + payload);
            return;
        }
        ++pos;
        if (gen != 0 && gen != life->gen) {
            Violation("frame of generation " + std::to_string(gen) + " drawn by generation " +
                      std::to_string(life->gen));
        }
        if (gen == life->gen && epoch < life->minEpoch.load()) {
            Violation("frame " + std::to_string(id) + " drawn after a flush that dropped it");
        }
        std::lock_guard<std::mutex> lock(g_drawnMutex);
        if (!g_drawn.insert(id).second) {
            Violation("frame " + std::to_string(id) + " drawn twice");
        }
    }
}

void ClearCb(void *userData, const SoClearInfo *) {
    Life *life = static_cast<Life *>(userData);
    CheckLive(life, "clear callback");
    g_clears.fetch_add(1);
}

void Register(uint32_t handle, Life *life) {
    ZQ_SVR_SO_RegGetPtsCb(handle, GetPts, life);
    ZQ_SVR_SO_RegOnDrawCb(handle, Draw, ClearCb, life);
}

// Creates an instance for inst; the lifecycle lock is held exclusively.
void CreateLife(Instance &inst) {
    auto life = std::make_unique<Life>();
    life->gen = g_nextGen.fetch_add(1);
    life->instance = &inst;
    uint32_t handle = 0;
    if (ZQ_SVR_SO_Create(&handle) != 0) {
        Violation("create failed although a slot was free");
        return;
    }
    inst.handle = handle;
    inst.life = life.get();
    Register(handle, inst.life);
    std::lock_guard<std::mutex> lock(g_livesMutex);
    g_lives.push_back(std::move(life));
}

void DestroyLife(Instance &inst) {
    if (inst.life == nullptr) {
        return;
    }
    if (ZQ_SVR_SO_Destroy(inst.handle) != 0) {
        Violation("destroy of a live instance failed");
    }
    inst.life->destroyed = true;
    inst.life = nullptr;
}

// A frame for life, tagged with a new id and the current epoch.
void SendFrame(std::mt19937 &rng, Instance &inst, Life *life) {
    uint32_t depth = 0;
    if (ZQ_SVR_SO_GetSubNumInBuff(inst.handle, &depth) != 0) {
        Violation("depth query on a live instance failed");
    }
    if (depth > kMaxDepth) {
        return;
    }
    SoSubFrame frame;
    memset(&frame, 0, sizeof frame);
    const uint32_t pick = rng() % 10;
    frame.kind = pick < 6 ? SO_FRAME_KIND_TEXT : (pick < 8 ? SO_FRAME_KIND_OTHER : 0);
    if (frame.kind == SO_FRAME_KIND_BITMAP) {
        frame.desc[0] = rng() % 2;
        frame.desc[SO_BITMAP_CLEAR_WORD] = 1 + rng() % 7;
    } else {
        frame.desc[0] = 1 + rng() % 7;
    }
    const int64_t clock = ReadClock(inst);
    frame.pts = (clock < 0 ? 0 : clock) + static_cast<int64_t>(rng() % 400) - 50;
    const uint32_t durations[] = {0, 0xFFFFFFFFu, 40, 120, 300};
    frame.duration = durations[rng() % 5];

    std::lock_guard<std::mutex> lock(life->order);
    char payload[96];
    const int len = snprintf(payload, sizeof payload, "#%llu/%llu/%llu;",
                             static_cast<unsigned long long>(g_nextId.fetch_add(1)),
                             static_cast<unsigned long long>(life->gen),
                             static_cast<unsigned long long>(life->epoch));
    frame.data = reinterpret_cast<const uint8_t *>(payload);
    frame.dataLen = static_cast<uint32_t>(len);
    ZQ_SVR_SO_SendData(inst.handle, &frame);  // -1 (queue full) is allowed
}

// A flush that returns well inside its one-second wait was confirmed by the
// worker: from then on no frame of an earlier epoch may be drawn.
void Flush(Instance &inst, Life *life) {
    std::lock_guard<std::mutex> lock(life->order);
    const Clock::time_point start = Clock::now();
    if (ZQ_SVR_SO_ResetSubBuf(inst.handle) != 0) {
        Violation("flush of a live instance failed");
    }
    if (Clock::now() - start < std::chrono::milliseconds(900)) {
        ++life->epoch;
        life->minEpoch = life->epoch;
        g_confirmedFlushes.fetch_add(1);
    }
}

void PlayerThread(int index, int role, std::atomic<bool> &stop) {
    Instance &inst = g_instances[index];
    std::mt19937 rng(static_cast<uint32_t>(index * 131 + role));
    while (!stop.load()) {
        const uint32_t op = rng() % 100;
        if (role == 0 && op < 3) {
            std::unique_lock<std::shared_mutex> lock(inst.lifecycle);
            DestroyLife(inst);
            CreateLife(inst);
            continue;
        }
        {
            std::shared_lock<std::shared_mutex> lock(inst.lifecycle);
            Life *life = inst.life;
            if (life == nullptr) {
                break;
            }
            if (op < 45) {
                SendFrame(rng, inst, life);
            } else if (op < 47) {
                Flush(inst, life);
            } else if (op < 60) {
                const int64_t offsets[] = {0, 0, 30, -30, 200, -200, INT64_MAX, INT64_MIN};
                ZQ_SVR_SO_SetOffset(inst.handle, offsets[rng() % 8]);
            } else if (op < 70) {
                Register(inst.handle, life);
            } else if (op < 85) {
                if (ZQ_SVR_SO_IsRegOnDrawCb(inst.handle) != 1) {
                    Violation("draw callbacks lost their registration");
                }
            } else {
                uint32_t depth = 0;
                if (ZQ_SVR_SO_GetSubNumInBuff(inst.handle, &depth) != 0) {
                    Violation("depth query on a live instance failed");
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 1500));
    }
}

// Moves, pauses, jumps and blanks the clocks of random instances.
void ClockThread(std::atomic<bool> &stop) {
    std::mt19937 rng(7);
    while (!stop.load()) {
        Instance &inst = g_instances[rng() % kInstances];
        const int64_t now = ReadClock(inst);
        const int64_t reading = now < 0 ? inst.base.load() : now;
        inst.baseAtMs = NowMs();
        switch (rng() % 8) {
            case 0:
                inst.base = reading + 7000;  // jump forward
                break;
            case 1:
                inst.base = reading > 6000 ? reading - 6000 : 0;  // seek back: worker flushes
                break;
            case 2:
                inst.base = reading;
                inst.mode = kPaused;
                break;
            case 3:
                inst.base = reading;
                inst.mode = kNoTime;
                break;
            default:
                inst.base = reading;
                inst.mode = kRunning;
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 20));
    }
}

// Calls on any handle, unordered with the instances' lifecycles: some hit a
// live instance, some a destroyed or re-created one, some no slot at all.
void RacerThread(std::atomic<bool> &stop) {
    std::mt19937 rng(11);
    while (!stop.load()) {
        const uint32_t handle = (SO_HANDLE_MAGIC << 16) + rng() % (SO_MAX_HANDLES + 2);
        uint32_t depth = 0;
        if (rng() % 40 == 0) {
            ZQ_SVR_SO_ResetSubBuf(handle);  // a seek racing the instance's own threads
            continue;
        }
        switch (rng() % 4) {
            case 0:
                ZQ_SVR_SO_GetSubNumInBuff(handle, &depth);
                break;
            case 1:
                ZQ_SVR_SO_IsRegOnDrawCb(handle);
                break;
            case 2:
                ZQ_SVR_SO_SetOffset(handle, static_cast<int64_t>(rng() % 100));
                break;
            default: {
                SoSubFrame frame;
                memset(&frame, 0, sizeof frame);
                frame.kind = SO_FRAME_KIND_TEXT;
                frame.pts = static_cast<int64_t>(rng() % 100000);
                frame.duration = 50;
                char payload[48];
                const int len = snprintf(payload, sizeof payload, "#%llu/0/0;",
                                         static_cast<unsigned long long>(g_nextId.fetch_add(1)));
                frame.data = reinterpret_cast<const uint8_t *>(payload);
                frame.dataLen = static_cast<uint32_t>(len);
                ZQ_SVR_SO_SendData(handle, &frame);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
}

TEST(StressTest, ManyInstancesAndThreadsAtOnce) {
    const int seconds = StressSeconds();
    Watchdog dog;
    WatchdogStart(dog, std::chrono::seconds(seconds * 3 + 120), "the stress test");

    fakes::Reset();
    ZQ_SVR_SO_Init();
    const int64_t blocksBefore = alloc_count::LiveBlocks();

    for (Instance &inst : g_instances) {
        std::unique_lock<std::shared_mutex> lock(inst.lifecycle);
        inst.baseAtMs = NowMs();
        CreateLife(inst);
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i) {
        for (int role = 0; role < kThreadsPerInstance; ++role) {
            threads.emplace_back(PlayerThread, i, role, std::ref(stop));
        }
    }
    threads.emplace_back(ClockThread, std::ref(stop));
    threads.emplace_back(RacerThread, std::ref(stop));

    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end && g_failures.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fakes::ClearLogs();  // the recording sink would otherwise grow all run long
    }
    stop = true;
    for (std::thread &t : threads) {
        t.join();
    }
    for (Instance &inst : g_instances) {
        std::unique_lock<std::shared_mutex> lock(inst.lifecycle);
        DestroyLife(inst);
    }
    fprintf(stderr, "stress: %d s, %llu draws, %llu clears, %llu confirmed flushes, %zu lives\n",
            seconds, static_cast<unsigned long long>(g_draws.load()),
            static_cast<unsigned long long>(g_clears.load()),
            static_cast<unsigned long long>(g_confirmedFlushes.load()), g_lives.size());

    EXPECT_EQ(g_failures.load(), 0) << g_firstFailure;
    EXPECT_GT(g_draws.load(), 0u);

    // Every slot is free again: 32 creates succeed, the 33rd does not.
    std::vector<uint32_t> handles(SO_MAX_HANDLES);
    for (uint32_t &h : handles) {
        EXPECT_EQ(ZQ_SVR_SO_Create(&h), 0);
    }
    uint32_t extra = 0;
    EXPECT_EQ(ZQ_SVR_SO_Create(&extra), -1);
    for (uint32_t h : handles) {
        EXPECT_EQ(ZQ_SVR_SO_Destroy(h), 0);
    }
    EXPECT_EQ(alloc_count::LiveBlocks(), blocksBefore) << "blocks the library did not give back";
    ZQ_SVR_SO_DeInit();
    fakes::Reset();
    WatchdogStop(dog);
}

}  // namespace
