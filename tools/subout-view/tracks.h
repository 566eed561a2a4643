// Which subtitle track plays when --sid does not say: the first in the order
// of --slang, then one flagged default, then one flagged forced, then the
// first. Any thread (it keeps no state).
#ifndef SUBOUT_VIEW_TRACKS_H
#define SUBOUT_VIEW_TRACKS_H

#include <string>
#include <vector>

namespace view {

struct TrackFlags {
    std::string lang;  // as the file tags it (e.g. "eng"), "" when untagged
    bool is_default = false;
    bool forced = false;
};

// The chosen track's ordinal, -1 when there are none. Within the tracks of a
// language asked for, a default one goes first, then a forced one.
int ChooseTrack(const std::vector<TrackFlags> &tracks, const std::vector<std::string> &slang);

// "eng,de": the languages of --slang in their order; none are empty.
bool ParseLanguages(const std::string &s, std::vector<std::string> *out);

}  // namespace view

#endif
