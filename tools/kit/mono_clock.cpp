/*
 * Turns the monotonic clock's seconds and nanoseconds into one count of milliseconds.
 */
#include "mono_clock.h"

#include <time.h>

namespace kit {

double MonoMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace kit
