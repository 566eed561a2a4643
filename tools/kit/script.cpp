/*
 * Hands out scripted actions one at a time and times the hold after a pause. TakeDue starts the
 * hold and only PauseOver ends it, so the caller has to keep polling PauseOver or the later
 * actions stay blocked.
 */
#include "script.h"

#include <algorithm>

namespace kit {

bool Script::PauseOver(double mono) {
    if (resume_at_ > 0 && mono >= resume_at_) {
        resume_at_ = 0;
        return true;
    }
    return false;
}

Action *Script::TakeDue(int64_t now, double mono) {
    if (holding()) {
        return nullptr;
    }
    for (Action &a : *actions_) {
        if (!a.done && now >= a.at) {
            a.done = true;
            if (a.kind == Action::kPause && a.for_ms >= 0) {
                // 0 stands for no hold, so the end time is kept at 1e-3 or more even if mono and
                // for_ms are both 0.
                resume_at_ = std::max(mono + static_cast<double>(a.for_ms), 1e-3);
            }
            return &a;
        }
    }
    return nullptr;
}

bool Script::busy() const {
    return holding() ||
           std::any_of(actions_->begin(), actions_->end(), [](const Action &a) { return !a.done; });
}

}  // namespace kit
