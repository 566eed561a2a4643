/*
 * Computes media time as a base value plus the monotonic time since it was set, times the speed.
 * Sound, pictures, pause and seek each set a new base under the mutex, and listeners are told only
 * after it is released, so they may read the clock themselves.
 */
#include "clock.h"

#include <algorithm>

namespace view {

double Clock::ValueLocked(double mono) const {
    if (paused_) {
        return frozen_;
    }
    // The cap stops the clock when the sound runs dry: at speed 1, data at 1000 lasting 20 with
    // 100 of latency gives base 900 and cap 920, so 50 ms later it reads 920, not 950.
    if (audio_) {
        return std::min(base_ + (mono - base_mono_) * speed_, cap_);
    }
    return base_ + (mono - base_mono_) * speed_;
}

int64_t Clock::Read() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!valid_) {
        return -1;
    }
    // A new take may set a base below what was already read; the maximum hides that until Seek
    // resets last_.
    last_ = std::max(last_, ValueLocked(MonoMs()));
    return static_cast<int64_t>(last_);
}

void Clock::AudioTaken(double pts, double len_ms, double latency_ms) {
    bool came_back = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!audio_ || paused_) {
            return;
        }
        // The device plays this data once what it already holds has played.
        base_ = pts - latency_ms;
        base_mono_ = MonoMs();
        cap_ = pts + len_ms - latency_ms;
        // Only the take that brings the time back notifies, not the regular ones.
        came_back = !valid_;
        valid_ = true;
    }
    if (came_back) {
        Changed();
    }
}

void Clock::AudioEnded() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!audio_) {
            return;
        }
        double now = MonoMs();
        // With no time yet, the sound ended before any came after the seek, so the target is used.
        base_ = valid_ ? std::max(ValueLocked(now), last_) : target_;
        base_mono_ = now;
        audio_ = false;
        valid_ = true;
    }
    Changed();
}

void Clock::VideoReady(int64_t pts) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (audio_ || valid_) {
            return;
        }
        base_ = static_cast<double>(pts);
        base_mono_ = MonoMs();
        valid_ = true;
    }
    Changed();
}

void Clock::Pause(bool pause) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (pause == paused_) {
            return;
        }
        double now = MonoMs();
        if (pause) {
            frozen_ = valid_ ? std::max(ValueLocked(now), last_) : frozen_;
        } else {
            base_ = frozen_;
            base_mono_ = now;
            // A frame step may have passed the cap, which would pull the resumed clock back.
            cap_ = std::max(cap_, frozen_);
        }
        paused_ = pause;
    }
    Changed();
}

void Clock::StepTo(int64_t pts) {
    bool moved = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (paused_ && valid_ && static_cast<double>(pts) > frozen_) {
            frozen_ = static_cast<double>(pts);
            moved = true;
        }
    }
    if (moved) {
        Changed();
    }
}

bool Clock::SetSpeed(double x) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        double now = MonoMs();
        if (valid_ && !paused_) {
            // Rebased before speed_ changes, so time already run keeps its old speed: 500 ms at 1,
            // then 100 at 2, add 700, not 1200.
            base_ = ValueLocked(now);
            base_mono_ = now;
        }
        speed_ = x;
    }
    Changed();
    return true;
}

void Clock::Seek(int64_t target) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Without this a seek back would go on reading the old, later time.
        last_ = -1;
        target_ = static_cast<double>(target);
        audio_ = has_audio_;
        if (paused_) {
            frozen_ = static_cast<double>(target);
            base_ = cap_ = frozen_;
            valid_ = true;
        } else {
            valid_ = false;
        }
    }
    Changed();
}

}  // namespace view
