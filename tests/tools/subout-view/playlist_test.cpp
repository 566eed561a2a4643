// The list of FILEs: where the end of a file, >, < and a file that cannot be
// played lead, without playing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playlist.h"

namespace {

// Runs the steps on a list of size files and returns the entries played in
// turn ("end" the file ended or >, "<" previous, "fail" it cannot be played),
// -1 once the list is over.
std::vector<int> Walk(size_t size, const std::vector<std::string> &steps, bool *any_failed) {
    view::Playlist list(size);
    std::vector<int> played{list.current()};
    for (const std::string &s : steps) {
        if (s == "end") {
            list.Next();
        } else if (s == "<") {
            list.Previous();
        } else {
            list.Failed();
        }
        played.push_back(list.current());
    }
    *any_failed = list.any_failed();
    return played;
}

TEST(ViewPlaylist, MovesSkipFilesThatFailed) {
    const struct Case {
        size_t size;
        std::vector<std::string> steps;
        std::vector<int> played;
        bool failed;
    } cases[] = {
        {1, {"end"}, {0, -1}, false},
        {3, {"end", "end", "end"}, {0, 1, 2, -1}, false},
        // < on the first file stays on it, as mpv.
        {2, {"<", "end", "<", "end", "end"}, {0, 0, 1, 0, 1, -1}, false},
        // A file that fails is skipped forward, and again when < passes it.
        {3, {"end", "fail", "<", "end"}, {0, 1, 2, 0, 2}, true},
        // < onto a file that fails now: on back past it; when nothing before
        // it plays, forward again from there.
        {3, {"end", "end", "<", "fail"}, {0, 1, 2, 1, 0}, true},
        {2, {"end", "<", "fail", "end"}, {0, 1, 0, 1, -1}, true},
        {2, {"fail", "fail"}, {0, 1, -1}, true},
    };
    for (const Case &c : cases) {
        bool failed = false;
        EXPECT_EQ(Walk(c.size, c.steps, &failed), c.played) << ::testing::PrintToString(c.steps);
        EXPECT_EQ(failed, c.failed) << ::testing::PrintToString(c.steps);
    }
    view::Playlist list(3);
    EXPECT_FALSE(list.HasPrevious());
    EXPECT_TRUE(list.HasNext());
    list.Failed();
    list.Next();  // on the last: nothing after it, the second before it
    EXPECT_FALSE(list.HasNext());
    EXPECT_TRUE(list.HasPrevious());
}

}  // namespace
