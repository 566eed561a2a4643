// The FILEs of the command line as a playlist: which one plays, which could
// not be played, and where the end of a file, > and < go next (main thread).
#ifndef SUBOUT_VIEW_PLAYLIST_H
#define SUBOUT_VIEW_PLAYLIST_H

#include <stddef.h>

#include <vector>

namespace view {

class Playlist {
public:
    explicit Playlist(size_t size) : failed_(size, false) {}

    // The entry to play (from 0), or -1 once the list is over.
    int current() const { return cur_ < static_cast<int>(failed_.size()) ? cur_ : -1; }
    size_t size() const { return failed_.size(); }
    // An earlier entry that did not fail (< goes there).
    bool HasPrevious() const;
    // A later entry (> goes there; one that fails is skipped in turn).
    bool HasNext() const { return cur_ + 1 < static_cast<int>(failed_.size()); }
    bool any_failed() const { return any_failed_; }

    // The current file ended (or > was pressed): on to the next entry.
    void Next() { Step(+1); }
    // < : back to the nearest earlier entry that did not fail, if any.
    void Previous();
    // The current file could not be played: it is skipped from now on, and
    // the list goes on the way it was going (forward again if nothing before
    // it plays).
    void Failed();

private:
    void Step(int dir);

    std::vector<bool> failed_;
    int cur_ = 0;
    int dir_ = +1;
    bool any_failed_ = false;
};

}  // namespace view

#endif
