// The checks and copies behind the bounded memory functions, shared by the
// stand-in library and the test doubles, so that tests run against the rules
// that ship: 0 on success, non-zero for a null pointer, a count above destMax,
// or (memcpy_s only) overlapping areas.
#ifndef SUBOUT_PLATFORM_BOUNDED_MEM_IMPL_H
#define SUBOUT_PLATFORM_BOUNDED_MEM_IMPL_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace so_bounded {

constexpr int kOverlap = 54;  // the error code bounded-function libraries use for overlap

inline bool Overlaps(const void *a, const void *b, size_t count) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a);
    const uintptr_t y = reinterpret_cast<uintptr_t>(b);
    return x < y ? y - x < count : x - y < count;
}

inline int Memcpy(void *dest, size_t destMax, const void *src, size_t count) {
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

inline int Memmove(void *dest, size_t destMax, const void *src, size_t count) {
    if (dest == nullptr || src == nullptr) {
        return EINVAL;
    }
    if (count > destMax) {
        return ERANGE;
    }
    memmove(dest, src, count);
    return 0;
}

inline int Memset(void *dest, size_t destMax, int c, size_t count) {
    if (dest == nullptr) {
        return EINVAL;
    }
    if (count > destMax) {
        return ERANGE;
    }
    memset(dest, c, count);
    return 0;
}

}  // namespace so_bounded

#endif
