// The sound's volume: 0 to 100 percent and mute, applied to 16-bit samples
// as the sound device takes them. Any thread (it keeps no state).
#ifndef SUBOUT_VIEW_VOLUME_H
#define SUBOUT_VIEW_VOLUME_H

#include <stddef.h>
#include <stdint.h>

namespace view {

constexpr int kVolumeMax = 100;
constexpr int kVolumeStep = 2;  // the 9 and 0 keys, as mpv

// Scales n samples to volume percent (0 when muted).
void ApplyVolume(int16_t *samples, size_t n, int volume, bool muted);

// volume moved by steps of kVolumeStep, kept within 0 and kVolumeMax.
int StepVolume(int volume, int steps);

}  // namespace view

#endif
