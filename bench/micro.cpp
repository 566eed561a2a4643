// Micro benchmarks of the frame queue, the data call and the same-pts merge.
// Every figure has a baseline in this binary (pairs listed in report.cpp):
// the report divides one by the other, so ratios stay comparable between machines.
#include <benchmark/benchmark.h>
#include <subout.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/stats.h"

namespace {

// A kind-1 frame with a payload of `bytes` bytes and a known duration.
SoSubFrame MakeTextFrame(const std::vector<uint8_t> &payload) {
    SoSubFrame frame;
    memset(&frame, 0, sizeof frame);
    frame.kind = SO_FRAME_KIND_TEXT;
    frame.duration = 40;
    frame.dataLen = static_cast<uint32_t>(payload.size());
    frame.data = payload.data();
    for (uint32_t i = 0; i < 4; ++i) {
        frame.desc[i] = i + 1;
    }
    return frame;
}

SoQueue *NewQueue(benchmark::State &state) {
    SoQueue *queue = nullptr;
    if (SoQueueInit(SO_QUEUE_MAX_BYTES, SO_QUEUE_MAX_FRAMES, &queue) != 0) {
        state.SkipWithError("SoQueueInit failed");
        return nullptr;
    }
    return queue;
}

// One frame through the queue: put, take, give back. With queued:1 another frame
// waits in the queue all the time, as when a player sends ahead of the clock.
void BM_Queue(benchmark::State &state) {
    std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 'a');
    SoSubFrame frame = MakeTextFrame(payload);
    SoQueue *queue = NewQueue(state);
    if (queue == nullptr) {
        return;
    }
    int64_t pts = 1;
    if (state.range(1) != 0) {
        frame.pts = pts++;
        SoQueuePut(queue, &frame);
    }
    SoSubFrame out;
    for (auto _ : state) {
        frame.pts = pts++;
        if (SoQueuePut(queue, &frame) != 0 || SoQueueGet(queue, &out) != 0) {
            state.SkipWithError("queue refused a frame");
            break;
        }
        benchmark::DoNotOptimize(out.data);
        SoQueueFree(queue, &out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    SoQueueDeinit(queue);
}

// Floor for one frame: a bare allocation holding record and payload, the copy of
// both, and the release.
void FloorCycle(benchmark::State &state, size_t bytes) {
    std::vector<uint8_t> payload(bytes, 'a');
    SoSubFrame frame = MakeTextFrame(payload);
    for (auto _ : state) {
        auto *block = static_cast<uint8_t *>(malloc(sizeof frame + bytes));
        memcpy(block, &frame, sizeof frame);
        memcpy(block + sizeof frame, payload.data(), bytes);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
        free(block);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
}

void BM_Floor(benchmark::State &state) {
    FloorCycle(state, static_cast<size_t>(state.range(0)));
}

// Same-pts merge: a frame is put into an empty queue, a second one with the
// same pts (merge:1) or the next pts (merge:0) follows, and the queue is drained.
void BM_MergePair(benchmark::State &state) {
    std::vector<uint8_t> first(static_cast<size_t>(state.range(0)), 'a');
    std::vector<uint8_t> second(first.size(), 'b');
    SoSubFrame older = MakeTextFrame(first);
    SoSubFrame newer = MakeTextFrame(second);
    const bool merge = state.range(1) != 0;
    SoQueue *queue = NewQueue(state);
    if (queue == nullptr) {
        return;
    }
    int64_t pts = 1;
    SoSubFrame out;
    for (auto _ : state) {
        older.pts = pts;
        newer.pts = merge ? pts : pts + 1;
        pts += 2;
        if (SoQueuePut(queue, &older) != 0 || SoQueuePut(queue, &newer) != 0) {
            state.SkipWithError("queue refused a frame");
            break;
        }
        while (SoQueueGet(queue, &out) == 0) {
            benchmark::DoNotOptimize(out.data);
            SoQueueFree(queue, &out);
        }
    }
    SoQueueDeinit(queue);
}

// ---- ZQ_SVR_SO_SendData with one instance per sending thread ---------------

uint32_t g_handles[SO_MAX_HANDLES];
int g_handleCount = 0;

// A clock far past every frame: the worker drops each frame as over at once,
// so it drains the queue as fast as it can without drawing.
void ClockFarAhead(void *, int64_t *pts) {
    *pts = int64_t{1} << 40;
}
void DrawNothing(void *, const SoSubFrame *, int32_t) {}
void ClearNothing(void *, const SoClearInfo *) {}

void CreateInstances(const benchmark::State &state) {
    g_handleCount = 0;
    for (int i = 0; i < state.threads() && i < SO_MAX_HANDLES; ++i) {
        uint32_t handle = 0;
        if (ZQ_SVR_SO_Create(&handle) != 0) {
            break;
        }
        ZQ_SVR_SO_RegGetPtsCb(handle, ClockFarAhead, nullptr);
        ZQ_SVR_SO_RegOnDrawCb(handle, DrawNothing, ClearNothing, nullptr);
        g_handles[g_handleCount++] = handle;
    }
}

void DestroyInstances(const benchmark::State &) {
    for (int i = 0; i < g_handleCount; ++i) {
        ZQ_SVR_SO_Destroy(g_handles[i]);
    }
    g_handleCount = 0;
}

const size_t kSendPayload = 64;  // one line of subtitle text
const int64_t kSendsPerFlush = 1024;

// The player's call as a whole, while the worker drains the queue. Every 1024
// calls the queue is flushed with the clock stopped, so it stays short as in
// playback instead of growing to its byte limit, where the call starts to refuse.
void BM_SendData(benchmark::State &state) {
    if (state.thread_index() >= g_handleCount) {
        state.SkipWithError("could not create an instance per thread");
        return;
    }
    const uint32_t handle = g_handles[state.thread_index()];
    std::vector<uint8_t> payload(kSendPayload, 'a');
    SoSubFrame frame = MakeTextFrame(payload);
    int64_t pts = 1;
    int64_t refused = 0;
    for (auto _ : state) {
        frame.pts = pts++;
        while (ZQ_SVR_SO_SendData(handle, &frame) != 0) {
            ++refused;  // full queue: send again once the worker caught up
            std::this_thread::yield();
        }
        if (pts % kSendsPerFlush == 0) {
            state.PauseTiming();
            ZQ_SVR_SO_ResetSubBuf(handle);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["refused_per_call"] =
        benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgIterations);
}

void BM_FloorThreads(benchmark::State &state) {
    FloorCycle(state, kSendPayload);
}

// The frame every service call runs (handle check, table and slot locks) around
// the smallest internal step, against that step alone on a queue of the thread's own.
void BM_GetSubNum(benchmark::State &state) {
    if (state.thread_index() >= g_handleCount) {
        state.SkipWithError("could not create an instance per thread");
        return;
    }
    const uint32_t handle = g_handles[state.thread_index()];
    uint32_t count = 0;
    for (auto _ : state) {
        ZQ_SVR_SO_GetSubNumInBuff(handle, &count);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_QueueNum(benchmark::State &state) {
    SoQueue *queue = NewQueue(state);
    if (queue == nullptr) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(SoQueueNum(queue));
    }
    state.SetItemsProcessed(state.iterations());
    SoQueueDeinit(queue);
}

// ---- ZQ_SVR_SO_ResetSubBuf on one instance ----------------------------------

void ClockAtZero(void *, int64_t *pts) {
    *pts = 0;
}

// Clears of everything entered so far: the flush's clear(NULL).
std::atomic<uint64_t> g_clearAlls{0};
void CountClearAll(void *, const SoClearInfo *entry) {
    if (entry == nullptr) {
        g_clearAlls.fetch_add(1, std::memory_order_relaxed);
    }
}

// One flush, timed from the call to its return. waiting:0: the worker idles
// (nothing queued, the flush before this one just returned). waiting:1: the
// worker has taken a frame due in a minute and polls the clock for it, with
// one more frame queued behind; both are sent with the timer stopped.
// clear_before_return: the share of flushes whose clear(NULL) had been
// entered when the call returned (the worker confirms, then clears).
void ResetSubBufRun(benchmark::State &state, uint32_t mode) {
    const bool waiting = state.range(0) != 0;
    uint32_t handle = 0;
    if (ZQ_SVR_SO_Create(&handle) != 0) {
        state.SkipWithError("could not create an instance");
        return;
    }
    ZQ_SVR_SO_SetSchedule(handle, mode);
    ZQ_SVR_SO_RegGetPtsCb(handle, ClockAtZero, nullptr);
    ZQ_SVR_SO_RegOnDrawCb(handle, DrawNothing, CountClearAll, nullptr);
    int64_t clearedFirst = 0;
    std::vector<uint8_t> payload(kSendPayload, 'a');
    SoSubFrame frame = MakeTextFrame(payload);
    for (auto _ : state) {
        if (waiting) {
            state.PauseTiming();
            for (int64_t pts : {60000, 61000}) {
                frame.pts = pts;
                ZQ_SVR_SO_SendData(handle, &frame);
            }
            uint32_t queued = 2;
            while (queued != 1 && ZQ_SVR_SO_GetSubNumInBuff(handle, &queued) == 0) {
                std::this_thread::yield();  // until the worker took the first
            }
            state.ResumeTiming();
        }
        const uint64_t before = g_clearAlls.load();
        ZQ_SVR_SO_ResetSubBuf(handle);
        clearedFirst += g_clearAlls.load() != before ? 1 : 0;
    }
    ZQ_SVR_SO_Destroy(handle);
    state.SetItemsProcessed(state.iterations());
    state.counters["clear_before_return"] =
        benchmark::Counter(static_cast<double>(clearedFirst), benchmark::Counter::kAvgIterations);
}

void BM_ResetSubBuf(benchmark::State &state) {
    ResetSubBufRun(state, SO_SCHEDULE_POLL);
}

void BM_ResetSubBufDeadline(benchmark::State &state) {
    ResetSubBufRun(state, SO_SCHEDULE_DEADLINE);
}

// ---- The statistics' counting on the hot paths --------------------------------

// The counting each path does, on an instance record of its own (the helpers
// are inline, as the library compiles them). path:0, a SendData that was
// accepted (sent, and the merge test). path:1, a drawn frame: the clock
// reading it was found due with, the draw with its lateness, its later clear
// and the wake-up before the reading. mode: the instance's scheduling mode
// (the counting is the same code in both; the row shows it costs the same).
void BM_StatsCounting(benchmark::State &state) {
    SoMember *member = static_cast<SoMember *>(calloc(1, sizeof(SoMember)));
    if (member == nullptr) {
        state.SkipWithError("no memory");
        return;
    }
    member->scheduleMode = static_cast<uint32_t>(state.range(1));
    const bool draw = state.range(0) != 0;
    int64_t due = 1000;
    for (auto _ : state) {
        if (draw) {
            SoStatBump(&member->stats.wakeups);
            SoStatsReading(member, due);
            SoStatsDrawn(member, due);
            SoStatBump(&member->stats.cleared);
            ++due;
        } else {
            benchmark::DoNotOptimize(SoStatsSend(member, 0, false));
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(member->stats.drawn);
    free(member);
    state.SetItemsProcessed(state.iterations());
}

// The monotonic clock read, the one call the draw path's counting makes.
void BM_ClockRead(benchmark::State &state) {
    struct timespec now;
    for (auto _ : state) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Queue)
    ->Name("queue")
    ->ArgNames({"bytes", "queued"})
    ->ArgsProduct({{16, 256, 4096, 65536, 1 << 20}, {0, 1}});
BENCHMARK(BM_Floor)->Name("floor")->ArgName("bytes")->Arg(16)->Arg(256)->Arg(4096)->Arg(65536)->Arg(
    1 << 20);
BENCHMARK(BM_MergePair)
    ->Name("merge_pair")
    ->ArgNames({"bytes", "merge"})
    ->ArgsProduct({{64, 4096, 65536}, {1, 0}});
BENCHMARK(BM_SendData)
    ->Name("send_data")
    ->Setup(CreateInstances)
    ->Teardown(DestroyInstances)
    ->Threads(1)
    ->Threads(SO_MAX_HANDLES)
    ->UseRealTime();
BENCHMARK(BM_GetSubNum)
    ->Name("get_sub_num")
    ->Setup(CreateInstances)
    ->Teardown(DestroyInstances)
    ->Threads(1)
    ->Threads(SO_MAX_HANDLES)
    ->UseRealTime();
BENCHMARK(BM_QueueNum)->Name("queue_num")->Threads(1)->Threads(SO_MAX_HANDLES)->UseRealTime();
BENCHMARK(BM_ResetSubBuf)
    ->Name("reset_sub_buf")
    ->ArgName("waiting")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_StatsCounting)
    ->Name("stats_counting")
    ->ArgNames({"path", "mode"})
    ->ArgsProduct({{0, 1}, {SO_SCHEDULE_POLL, SO_SCHEDULE_DEADLINE}});
BENCHMARK(BM_ClockRead)->Name("clock_read");
BENCHMARK(BM_ResetSubBufDeadline)
    ->Name("reset_sub_buf_deadline")
    ->ArgName("waiting")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_FloorThreads)
    ->Name("floor_threads")
    ->Threads(1)
    ->Threads(SO_MAX_HANDLES)
    ->UseRealTime();

int main(int argc, char **argv) {
    // The merge logs a notice per merged frame; keep the stand-in log quiet so
    // that the figures show the library, not the terminal.
    setenv("PLAYER_LOG_LEVEL", "3", 0);
    ZQ_SVR_SO_Init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ZQ_SVR_SO_DeInit();
    return 0;
}
