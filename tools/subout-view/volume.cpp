/*
 * Scales samples in place by an integer percentage, and steps that percentage within its limits.
 */
#include "volume.h"

#include <algorithm>

namespace view {

void ApplyVolume(int16_t *samples, size_t n, int volume, bool muted) {
    const int v = muted ? 0 : std::clamp(volume, 0, kVolumeMax);
    if (v == kVolumeMax) {
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        // Division drops the fraction towards zero: -5 at 50 becomes -2.
        samples[i] = static_cast<int16_t>(samples[i] * v / kVolumeMax);
    }
}

int StepVolume(int volume, int steps) {
    return std::clamp(volume + steps * kVolumeStep, 0, kVolumeMax);
}

}  // namespace view
