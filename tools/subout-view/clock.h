// The playback clock get_pts reads: the audio clock (what the sound device has
// played) when there is audio, otherwise a monotonic video clock. Pause and
// seek move it as a player's clock moves.
#ifndef SUBOUT_VIEW_CLOCK_H
#define SUBOUT_VIEW_CLOCK_H

#include <stdint.h>

#include <functional>
#include <mutex>

#include "mono_clock.h"

namespace view {

using kit::MonoMs;

class Clock {
public:
    explicit Clock(bool audio) : has_audio_(audio), audio_(audio) {}
    // Called, outside the clock's lock, right after every change a steady
    // clock would not make: pause, resume, a frame step, speed, seek, the time
    // coming back after a seek, the switch to the video clock. Set before other threads
    // use the clock.
    void OnChange(std::function<void()> notify) { notify_ = std::move(notify); }
    bool audio() {
        std::lock_guard<std::mutex> lock(mu_);
        return audio_;
    }
    // Milliseconds of media time, -1 while there is none (before the first
    // picture or sound, during a seek). Never goes backwards between seeks.
    int64_t Read();
    // The sound device takes data starting at media time pts (ms) lasting
    // len_ms of media time; latency_ms (media time) of earlier data is still
    // ahead of it in the device.
    void AudioTaken(double pts, double len_ms, double latency_ms);
    // The sound has ended: run on from where it is (after a seek: from its
    // target) on the monotonic clock, until a seek brings the sound back.
    void AudioEnded();
    // The first picture after a start or seek is ready (video clock only).
    // At the end of the pictures it is called with the seek target, so a seek
    // past the last picture still starts the clock.
    void VideoReady(int64_t pts);
    void Pause(bool pause);
    // While paused: stands the clock at pts instead (a frame step).
    void StepTo(int64_t pts);
    // Runs the clock at speed x: the video clock on the monotonic clock, the
    // audio clock between two takes of the sound (played at x by atempo).
    bool SetSpeed(double x);
    bool paused() {
        std::lock_guard<std::mutex> lock(mu_);
        return paused_;
    }
    // Starts a seek to target: no time until sound or picture comes again,
    // except when paused, where the clock stands at the target. A player
    // with sound is on the audio clock again after it.
    void Seek(int64_t target);

private:
    double ValueLocked(double mono) const;
    void Changed() const {
        if (notify_) {
            notify_();
        }
    }
    std::function<void()> notify_;
    std::mutex mu_;
    const bool has_audio_;  // a sound device plays
    bool audio_;            // the sound drives the clock now
    bool valid_ = false;
    bool paused_ = false;
    double frozen_ = 0;                          // value while paused
    double base_ = 0, base_mono_ = 0, cap_ = 0;  // value at base_mono_; audio: at most cap_
    double last_ = -1;
    double target_ = 0;  // where the last seek went
    double speed_ = 1;
};

}  // namespace view

#endif
