// Chapters without playing: where a chapter step goes from each place (mpv's
// rule for a step back), the message, and --chapter's values.
#include "chapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<view::Chapter> kChapters = {
    {1000, 3000, "One"}, {3000, 10000, ""}, {10000, 20000, "Three"}};

TEST(ViewChapters, StepsGoAsMpvsChapterKeys) {
    struct Case {
        int64_t t;
        int step, to;  // to: an index, -1 the file's start, 3 past the last
    } cases[] = {
        {0, 1, 0},                       // before the first chapter: on to it
        {0, -1, -1},                     //   and back to the file's start
        {1000, 1, 1},                    // at a chapter's start
        {1000, -1, -1},                  //   back from the first: the file's start
        {2999, 1, 1},   {3000, -1, 0},   // just into a chapter: the one before
        {7999, -1, 0},                   // 4999 ms in: still the one before
        {8000, -1, 1},                   // 5 s in: this chapter's start
        {15000, -1, 2}, {12000, -1, 1},  // 2 s into the last
        {12000, 1, 3},                   // on from the last: past it (the file's end)
    };
    for (const Case &c : cases) {
        EXPECT_EQ(view::ChapterStep(kChapters, c.t, c.step), c.to)
            << "from " << c.t << " step " << c.step;
    }
    EXPECT_EQ(view::ChapterAt(kChapters, 999), -1);
    EXPECT_EQ(view::ChapterAt(kChapters, 10000), 2);
    EXPECT_EQ(view::ChapterStep({}, 5000, 1), 0);  // no chapters: "past the last" at once
}

TEST(ViewChapters, MessageNamesTheChapterOfAll) {
    EXPECT_EQ(view::ChapterText(kChapters, 0), "Chapter: 1/3 One");
    EXPECT_EQ(view::ChapterText(kChapters, 1), "Chapter: 2/3");  // no title
    EXPECT_EQ(view::ChapterText(kChapters, -1), "Chapter: none/3");
}

TEST(ViewChapters, ChapterOptionValues) {
    struct Case {
        const char *s;
        bool ok;
        int first, last;
    } cases[] = {
        {"1", true, 1, 0},  {"12", true, 12, 0},  {"2-3", true, 2, 3},  {"2-2", true, 2, 2},
        {"0", false, 0, 0}, {"3-2", false, 0, 0}, {"2-", false, 0, 0},  {"-2", false, 0, 0},
        {"x", false, 0, 0}, {"", false, 0, 0},    {"1.5", false, 0, 0}, {"2-3-4", false, 0, 0},
    };
    for (const Case &c : cases) {
        int first = -1, last = -1;
        EXPECT_EQ(view::ParseChapters(c.s, &first, &last), c.ok) << c.s;
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.s;
            EXPECT_EQ(last, c.last) << c.s;
        }
    }
}

}  // namespace
