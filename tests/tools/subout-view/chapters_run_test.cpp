// Runs of subout-view on a file with chapters (chapters.mkv: clip.mkv with
// the chapters of clip::kChapters): --chapter N[-M], PgUp/PgDn through the
// seek path, and the chapter shown and traced as it changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "view_run.h"

namespace viewtest {
namespace {

Clip Chapters() {
    return ClipFile("chapters.mkv");
}

// The chapter numbers of the trace's chapter events, in order.
std::vector<int> ChapterEvents(const std::vector<json> &trace) {
    std::vector<int> out;
    for (const json &e : trace) {
        if (e["ev"] == "chapter") {
            out.push_back(e["chapter"]);
        }
    }
    return out;
}

// A message at the top left (white text on its dark box) in the picture.
bool MessageShown(const std::string &png) {
    Image img;
    EXPECT_TRUE(Picture(png, &img));
    int white = 0;
    for (int y = 0; y < 40 && y < img.h; ++y) {
        for (int x = 0; x < img.w; ++x) {
            const uint8_t *p = img.At(x, y);
            white += p[0] > 200 && p[1] > 200 && p[2] > 200 ? 1 : 0;
        }
    }
    return white > 10;
}

// --chapter N starts at chapter N's start (counted from 1), -M ends at
// chapter M's end; the chapter is traced from the start and shown as a
// message when playback crosses into the next one (not for the first).
TEST(ViewRun, ChapterOptionStartsAndEndsAtChapters) {
    struct Case {
        const char *args;
        int64_t first_pts, last_before;  // the first picture; every one before last_before
        std::vector<int> chapters;       // the chapter events
        int64_t quiet, shown;            // --at times without and with the message
    } cases[] = {
        {"--chapter 2", 2480, 6000, {2, 3}, 2700, 4700},
        {"--chapter 1-2", 0, 4500, {1, 2}, 2300, 2700},
    };
    for (const Case &c : cases) {
        const ViewResult r =
            View(Chapters(), std::string("--sid 1 ") + c.args + " --frames {dir} --at " +
                                 std::to_string(c.quiet) + "ms," + std::to_string(c.shown) + "ms");
        ASSERT_EQ(r.status, 0) << c.args << ": " << r.out;
        int64_t first = -1, last = -1;
        for (const json &e : r.trace) {
            if (e["ev"] == "frame") {
                first = first < 0 ? e["pts"].get<int64_t>() : first;
                last = e["pts"];
            }
        }
        EXPECT_GE(first, c.first_pts) << c.args;
        EXPECT_LE(first, c.first_pts + 3 * kFrame) << c.args;  // a loaded machine drops some
        EXPECT_LT(last, c.last_before) << c.args;
        EXPECT_GE(last, c.last_before - 10 * kFrame) << c.args << ": ended early";
        EXPECT_EQ(ChapterEvents(r.trace), c.chapters) << c.args;
        EXPECT_FALSE(MessageShown(r.Png(c.quiet))) << c.args << ": a message before the change";
        EXPECT_TRUE(MessageShown(r.Png(c.shown))) << c.args << ": no message after the change";
    }
    // A chapter the file does not have: a warning, and it plays from the start.
    const ViewResult none = View(Chapters(), "--headless --no-audio --chapter 4 --end 0.3");
    ASSERT_EQ(none.status, 0) << none.out;
    EXPECT_NE(none.out.find("has 3 chapters: --chapter 4 left out"), std::string::npos) << none.out;
    const json *frame = Find(none.trace, "frame");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ((*frame)["pts"], 0);
}

// PgUp seeks to the next chapter's start, presses while a seek is on its way
// adding up, PgDn to the previous one's (from 0.5 s into a chapter), and on
// from the last chapter the file ends, as in mpv. Each seek goes the seek
// path's way (traced) and the chapter playing follows. (Scripted keys fall
// due by the clock, so their times rise along the path the seeks take.)
TEST(ViewRun, ChapterKeysSeekThroughTheChapters) {
    const ViewResult r =
        View(Chapters(), "--headless --sid 1 --key 0.5,pgup*2 --key 5,pgdwn --key 5.2,pgup");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<int64_t> seeks;
    int64_t last_pts = -1;
    for (const json &e : r.trace) {
        if (e["ev"] == "seek") {
            seeks.push_back(e["to"]);
        } else if (e["ev"] == "frame") {
            last_pts = std::max<int64_t>(last_pts, e["pts"]);
        }
    }
    // The first press's seek may be served before the second press.
    if (!seeks.empty() && seeks.front() == 2500) {
        seeks.erase(seeks.begin());
    }
    EXPECT_EQ(seeks, (std::vector<int64_t>{4500, 2500}));
    std::vector<int> chapters = ChapterEvents(r.trace);
    if (chapters.size() > 1 && chapters[1] == 2) {
        chapters.erase(chapters.begin() + 1);  // the same: chapter 2 up for a moment
    }
    EXPECT_EQ(chapters, (std::vector<int>{1, 3, 2, 3}));
    // PgUp in the last chapter: the file ends there, before its last pictures.
    EXPECT_LT(last_pts, 5500) << "the file played on past the last chapter's step";
}

}  // namespace
}  // namespace viewtest
