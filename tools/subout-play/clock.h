// The player clock: monotonic time scaled by the speed, which can be paused,
// set and held still; read by the library's worker through the clock callback.
#ifndef SUBOUT_PLAY_CLOCK_H
#define SUBOUT_PLAY_CLOCK_H

#include <stdint.h>

#include <functional>
#include <mutex>

#include "mono_clock.h"

namespace play {

using kit::MonoMs;

class Clock {
public:
    // Called, outside the clock's lock, right after every change a steady
    // clock would not make (Set, Hold, Pause, SetSpeed). Set before other
    // threads use the clock.
    void OnChange(std::function<void()> notify) { notify_ = std::move(notify); }
    int64_t Read();
    void Set(int64_t value);
    // Lets the clock stand still for ms that have already passed (a suspend).
    void Hold(int64_t ms);
    void Pause(bool pause);
    bool Paused();
    void SetSpeed(double speed);
    double Speed();

private:
    double ValueLocked(double mono) const;
    // Moves the base to now, keeping the current value.
    void RebaseLocked();
    void Changed() const {
        if (notify_) {
            notify_();
        }
    }

    std::function<void()> notify_;

    std::mutex mu_;
    double base_clock_ = 0;
    double base_mono_ = 0;
    double speed_ = 1;
    bool paused_ = false;
};

}  // namespace play

#endif
