/*
 * Adjusts atomic totals of live blocks and bytes around the real malloc and free, from any thread,
 * and derives a high-water mark from the byte total.
 */
#include "alloc_count.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>

extern "C" void *__real_malloc(size_t size);
extern "C" void __real_free(void *ptr);

namespace {
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_liveBytes{0};
std::atomic<int64_t> g_peakBytes{0};

void RaisePeak(int64_t bytes) {
    int64_t peak = g_peakBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once another thread has stored an equal or
    // higher value.
    while (bytes > peak && !g_peakBytes.compare_exchange_weak(peak, bytes)) {
    }
}
}  // namespace

extern "C" void *__wrap_malloc(size_t size) {
    void *p = __real_malloc(size);
    if (p != nullptr) {
        g_live.fetch_add(1, std::memory_order_relaxed);
        const auto bytes = static_cast<int64_t>(malloc_usable_size(p));
        RaisePeak(g_liveBytes.fetch_add(bytes) + bytes);
    }
    return p;
}

extern "C" void __wrap_free(void *ptr) {
    if (ptr != nullptr) {
        g_live.fetch_sub(1, std::memory_order_relaxed);
        // Measured before the release, since ptr may not be inspected afterwards.
        g_liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(ptr)));
    }
    __real_free(ptr);
}

namespace alloc_count {

int64_t LiveBlocks() {
    return g_live.load();
}

int64_t LiveBytes() {
    return g_liveBytes.load();
}

int64_t PeakBytes() {
    return g_peakBytes.load();
}

void ResetPeak() {
    g_peakBytes.store(g_liveBytes.load());
}

}  // namespace alloc_count
