/*
 * Picks a subtitle track by trying each wanted language in turn and, if none matches, choosing
 * among all tracks. Both passes share one ranking and differ only in the test they hand it.
 */
#include "tracks.h"

#include <strings.h>

namespace view {
namespace {

// The best of the tracks that pass: default, then forced, then the first.
int Best(const std::vector<TrackFlags> &tracks, bool (*pass)(const TrackFlags &, const void *),
         const void *arg) {
    int first = -1, forced = -1;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const TrackFlags &t = tracks[i];
        if (!pass(t, arg)) {
            continue;
        }
        if (t.is_default) {
            return static_cast<int>(i);
        }
        // Only the earliest forced track is kept, and the scan goes on because a later default
        // still beats it.
        forced = forced < 0 && t.forced ? static_cast<int>(i) : forced;
        first = first < 0 ? static_cast<int>(i) : first;
    }
    return forced >= 0 ? forced : first;
}

}  // namespace

int ChooseTrack(const std::vector<TrackFlags> &tracks, const std::vector<std::string> &slang) {
    for (const std::string &lang : slang) {
        int i = Best(
            tracks,
            [](const TrackFlags &t, const void *l) {
                // Case is ignored, but the tags must otherwise be equal: "ENG" matches "eng", "en"
                // does not.
                return strcasecmp(t.lang.c_str(), static_cast<const std::string *>(l)->c_str()) ==
                       0;
            },
            &lang);
        if (i >= 0) {
            return i;
        }
    }
    return Best(
        tracks, [](const TrackFlags &, const void *) { return true; }, nullptr);
}

bool ParseLanguages(const std::string &s, std::vector<std::string> *out) {
    size_t pos = 0;
    for (;;) {
        size_t comma = s.find(',', pos);
        std::string one = s.substr(pos, comma == std::string::npos ? comma : comma - pos);
        // Also catches an empty string and a trailing comma. For "eng,,de" the result is false
        // with "eng" already in *out.
        if (one.empty()) {
            return false;
        }
        out->push_back(one);
        if (comma == std::string::npos) {
            return true;
        }
        pos = comma + 1;
    }
}

}  // namespace view
