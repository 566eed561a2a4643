/*
 * Computes the time from a base pair, a clock value and the monotonic time it belonged to, both
 * guarded by mu_. Changes run the callback only after the lock is released, so it may read the
 * clock without deadlock.
 */
#include "clock.h"

namespace play {

double Clock::ValueLocked(double mono) const {
    return paused_ ? base_clock_ : base_clock_ + (mono - base_mono_) * speed_;
}

int64_t Clock::Read() {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int64_t>(ValueLocked(MonoMs()));
}

void Clock::Set(int64_t value) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        base_clock_ = static_cast<double>(value);
        base_mono_ = MonoMs();
    }
    Changed();
}

void Clock::Hold(int64_t ms) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Moving the base forward shortens the elapsed time: 4000 ms since the base become 1000
        // after Hold(3000).
        base_mono_ += static_cast<double>(ms);
    }
    Changed();
}

void Clock::RebaseLocked() {
    double now = MonoMs();
    base_clock_ = ValueLocked(now);
    base_mono_ = now;
}

void Clock::Pause(bool pause) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Has to precede the flag change, which switches the formula in ValueLocked; on resuming
        // it drops the paused time.
        RebaseLocked();
        paused_ = pause;
    }
    Changed();
}

bool Clock::Paused() {
    std::lock_guard<std::mutex> lock(mu_);
    return paused_;
}

// Rebased first, so the clock goes on from where it is at the new rate.
void Clock::SetSpeed(double speed) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        RebaseLocked();
        speed_ = speed;
    }
    Changed();
}

double Clock::Speed() {
    std::lock_guard<std::mutex> lock(mu_);
    return speed_;
}

}  // namespace play
