#include "alloc_count.h"

#include <atomic>
#include <cstddef>

extern "C" void *__real_malloc(size_t size);
extern "C" void __real_free(void *ptr);

namespace {
std::atomic<int64_t> g_live{0};
}

extern "C" void *__wrap_malloc(size_t size) {
    void *p = __real_malloc(size);
    if (p != nullptr) {
        g_live.fetch_add(1, std::memory_order_relaxed);
    }
    return p;
}

extern "C" void __wrap_free(void *ptr) {
    if (ptr != nullptr) {
        g_live.fetch_sub(1, std::memory_order_relaxed);
    }
    __real_free(ptr);
}

namespace alloc_count {

int64_t LiveBlocks() {
    return g_live.load();
}

}  // namespace alloc_count
