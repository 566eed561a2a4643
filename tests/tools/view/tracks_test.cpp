// The subtitle track chosen without --sid: --slang in its order, then the
// default flag, then the forced flag, then the first track.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tracks.h"

namespace {

using view::TrackFlags;

TEST(Tracks, ChosenByLanguageThenFlagsThenFirst) {
    const std::vector<TrackFlags> none,
        plain = {{"eng", false, false}, {"ger", false, false}},
        flagged = {
            {"eng", false, true}, {"ger", true, false}, {"eng", true, false}, {"", false, false}};
    struct Case {
        const std::vector<TrackFlags> *tracks;
        std::vector<std::string> slang;
        int want;
    } cases[] = {
        {&none, {}, -1},
        {&none, {"eng"}, -1},
        {&plain, {}, 0},
        {&plain, {"ger"}, 1},
        {&plain, {"GER"}, 1},                // tags compare without case
        {&plain, {"fre", "ger", "eng"}, 1},  // in the order asked for
        {&plain, {"fre"}, 0},                // no match: as without --slang
        {&flagged, {}, 1},                   // default before forced and first
        {&flagged, {"eng"}, 2},              // within a language: default first
        {&flagged, {"fre", "eng"}, 2},
        {&flagged, {"ger"}, 1},
        {&flagged, {"jpn"}, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(view::ChooseTrack(*c.tracks, c.slang), c.want)
            << c.tracks->size() << " tracks, " << c.slang.size() << " languages";
    }
    // Forced before the first when none is default.
    EXPECT_EQ(view::ChooseTrack({{"eng", false, false}, {"eng", false, true}}, {"eng"}), 1);
    EXPECT_EQ(view::ChooseTrack({{"", false, false}, {"", false, true}}, {}), 1);
}

TEST(Tracks, LanguagesParse) {
    std::vector<std::string> l;
    EXPECT_TRUE(view::ParseLanguages("eng,de", &l));
    EXPECT_EQ(l, (std::vector<std::string>{"eng", "de"}));
    for (const char *bad : {"", ",", "eng,", ",eng", "eng,,de"}) {
        std::vector<std::string> x;
        EXPECT_FALSE(view::ParseLanguages(bad, &x)) << bad;
    }
}

}  // namespace
