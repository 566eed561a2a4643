// Sums and differences of player time values. Time stamps, offsets and clock
// readings may take any 64-bit value, so they wrap around as the device's
// two's-complement arithmetic does instead of overflowing.
#ifndef SUBOUT_ENGINE_CLOCK_MATH_H
#define SUBOUT_ENGINE_CLOCK_MATH_H

#include <cstdint>

inline int64_t SoTimeAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

inline int64_t SoTimeSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

#endif
