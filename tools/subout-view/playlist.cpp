/*
 * Moves a cursor over the list's entries, stepping past those marked failed, and remembers the
 * last direction taken so that a failure goes on the same way.
 */
#include "playlist.h"

namespace view {

bool Playlist::HasPrevious() const {
    for (int i = cur_ - 1; i >= 0; --i) {
        if (!failed_[static_cast<size_t>(i)]) {
            return true;
        }
    }
    return false;
}

void Playlist::Previous() {
    if (HasPrevious()) {
        Step(-1);
    }
}

void Playlist::Failed() {
    if (current() < 0) {
        return;
    }
    failed_[static_cast<size_t>(cur_)] = true;
    any_failed_ = true;
    Step(dir_);
}

void Playlist::Step(int dir) {
    const int n = static_cast<int>(failed_.size());
    int i = cur_ + dir;
    while (i >= 0 && i < n && failed_[static_cast<size_t>(i)]) {
        i += dir;
    }
    // cur_ is still unchanged here, so the forward search starts just after it.
    if (i < 0) {
        // Nothing before plays: forward again from where it turned back.
        Step(+1);
        return;
    }
    dir_ = dir;
    cur_ = i;
}

}  // namespace view
