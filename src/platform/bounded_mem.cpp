// Stand-in bounded memory functions with the usual error codes.
#include "bounded_mem.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#define STANDIN_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kOverlap = 54;  // the error code bounded-function libraries use for overlap

bool Overlaps(const void *a, const void *b, size_t count) {
    uintptr_t x = reinterpret_cast<uintptr_t>(a);
    uintptr_t y = reinterpret_cast<uintptr_t>(b);
    return x < y ? y - x < count : x - y < count;
}

}  // namespace

STANDIN_API int memcpy_s(void *dest, size_t destMax, const void *src, size_t count) {
    if (dest == nullptr || src == nullptr) {
        return EINVAL;
    }
    if (count > destMax) {
        return ERANGE;
    }
    if (count != 0 && Overlaps(dest, src, count)) {
        return kOverlap;
    }
    memcpy(dest, src, count);
    return 0;
}

STANDIN_API int memmove_s(void *dest, size_t destMax, const void *src, size_t count) {
    if (dest == nullptr || src == nullptr) {
        return EINVAL;
    }
    if (count > destMax) {
        return ERANGE;
    }
    memmove(dest, src, count);
    return 0;
}

STANDIN_API int memset_s(void *dest, size_t destMax, int c, size_t count) {
    if (dest == nullptr) {
        return EINVAL;
    }
    if (count > destMax) {
        return ERANGE;
    }
    memset(dest, c, count);
    return 0;
}
