// Runs of subout-view on several files in a row: each in its part of the
// trace with its own clock and cues, what the keys set carried on, a missing
// file skipped, and the keys that move in the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view_run.h"

namespace viewtest {
namespace {

// A trace of several files cut into the part of each: from its start to its
// end.
std::vector<std::vector<json>> PartsOf(const std::vector<json> &trace) {
    std::vector<std::vector<json>> parts;
    for (const json &e : trace) {
        if (e["ev"] == "start") {
            parts.emplace_back();
        }
        if (!parts.empty()) {
            parts.back().push_back(e);
        }
    }
    return parts;
}

// The last picture's time in a file's part of the trace.
int64_t LastPicture(const std::vector<json> &part) {
    int64_t last = -1;
    for (const json &e : part) {
        last = e["ev"] == "frame" ? e["pts"].get<int64_t>() : last;
    }
    return last;
}

// Two files in a row in one window, each on its own audio clock from its
// start: the trace's part of each names it and its window title, and every
// picture of each shows that file's cues. The keys of each file (delay x,
// volume 0) go on from what the file before left.
TEST(ViewRun, SeveralFilesPlayInTurn) {
    Clip both = Matroska();
    both.path = std::string(SUBOUT_VIEW_CLIP) + " " + SUBOUT_VIEW_CLIP_MP4;
    const ViewResult r = View(both, "--headless --sid 1 --key 2,x --key 2,0");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::vector<json>> parts = PartsOf(r.trace);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].front()["offset"], 0);
    EXPECT_EQ(parts[1].front()["offset"], 100) << "the delay did not carry on";
    const json *volume = Find(parts[1], "volume");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ((*volume)["volume"], 104) << "the volume did not carry on";
    const Clip clips[] = {Matroska(), Mp4()};
    const char *titles[] = {"clip.mkv - subout-view", "clip.mp4 - subout-view"};
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<json> &part = parts[i];
        EXPECT_EQ(part.front()["file"], clips[i].path);
        EXPECT_EQ(part.front()["entry"], static_cast<int>(i) + 1);
        EXPECT_EQ(part.front()["clock_source"], "audio");
        EXPECT_EQ(part.back()["ev"], "end") << clips[i].name;
        const json *win = Find(part, "window");
        ASSERT_NE(win, nullptr) << clips[i].name;
        EXPECT_EQ((*win)["title"], titles[i]);
        EXPECT_GT(LastPicture(part), clip::kLengthMs - 200) << clips[i].name << " not played out";
        CheckFrames(clips[i], part, {0});
    }
    EXPECT_NE(r.out.find("playing " SUBOUT_VIEW_CLIP_MP4 " (2 of 2)"), std::string::npos) << r.out;
}

// A missing file in the middle is said and skipped, and the exit status says
// a file failed; > goes to the next file (and does nothing on the last), q
// ends the whole list.
TEST(ViewRun, MissingFileIsSkippedAndKeysMoveInTheList) {
    const OwnDir dir;
    const std::string missing = dir / "no-such.mkv";
    Clip three = Matroska();
    three.path = std::string(SUBOUT_VIEW_CLIP) + " " + missing + " " + SUBOUT_VIEW_CLIP_MP4;
    const ViewResult r = View(three, "--headless --no-audio --sid 2 --key '1,>'");
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("subout-view: cannot read " + missing + ": No such file"),
              std::string::npos)
        << r.out;
    std::vector<std::vector<json>> parts = PartsOf(r.trace);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].front()["entry"], 1);
    EXPECT_EQ(parts[1].front()["entry"], 3);
    EXPECT_EQ(parts[1].front()["file"], SUBOUT_VIEW_CLIP_MP4);
    EXPECT_LT(LastPicture(parts[0]), 1000 + 300) << "> did not end the first file";
    EXPECT_GT(LastPicture(parts[1]), clip::kLengthMs - 200) << "> ended the last file";
    CheckFrames(Matroska(), parts[0], {});
    CheckFrames(Mp4(), parts[1], {1});

    Clip twice = Matroska();
    twice.path = std::string(SUBOUT_VIEW_CLIP) + " " + SUBOUT_VIEW_CLIP;
    const ViewResult q = View(twice, "--headless --no-audio --key 0.3,q");
    ASSERT_EQ(q.status, 0) << q.out;
    EXPECT_EQ(PartsOf(q.trace).size(), 1u) << "q did not end the list";
}

}  // namespace
}  // namespace viewtest
