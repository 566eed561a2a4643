// Runs of subout-view judged by where its seeks land and what they bring
// back: forward into a cue, past the last picture or the sound's end, in a
// stream that starts late or has no duration, from cue to cue, a held key's
// burst, and --start and --end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view_run.h"

namespace viewtest {
namespace {

// A seek forward, past what was read, into a cue that starts before the key
// frame the seek lands on: the cue comes back at once, on both text tracks.
TEST_P(ViewClip, ForwardSeekIntoACueBringsItBack) {
    const Clip &clip = GetParam();
    const ViewResult r = View(clip, "--headless --no-audio --sid 1 --seek 0.3,3.04");
    ASSERT_EQ(r.status, 0) << r.out;
    CheckSeekBringsBack(clip, r.trace, 3040);
    CheckFrames(clip, r.trace, {});
}

// A seek past the last picture (the sound outlasts the pictures, so the
// file's duration does too) on the video clock: no picture comes at the
// target, yet the clock runs on from there and the player ends.
TEST(ViewRun, SeekPastLastPictureOnVideoClockEnds) {
    const ViewResult r =
        View(WithSound("tail"), "--headless --no-audio --sid 1 --seek 1,7 --key 7.3,x", "", 30);
    ASSERT_EQ(r.status, 0) << "the player hung after the seek";
    const json *seek = Find(r.trace, "seek");
    ASSERT_NE(seek, nullptr);
    EXPECT_GT((*seek)["to"].get<int64_t>(), clip::kLengthMs) << "the seek did not pass the end";
    EXPECT_NE(Find(r.trace, "offset"), nullptr) << "the key after the seek never ran";
}

// A seek past the sound's end (sound to 3 s, pictures to 6 s): the clock
// starts at the target, not at 0, so the cue up there is drawn on time; the
// seek back plays on through the sound's end to the last picture.
TEST(ViewRun, SeekPastSoundEndKeepsTarget) {
    const Clip c = WithSound("short");
    const ViewResult r = View(c, "--headless --sid 1 --seek 1,4.4 --seek 4.8,0.6", "", 60);
    ASSERT_EQ(r.status, 0) << r.out;
    // A draw traced between a seek and its flush is of the old position.
    int64_t target = -1;
    bool flushed = false;
    for (const json &e : r.trace) {
        if (e["ev"] == "seek") {
            target = e["to"];
            flushed = false;
        } else if (e["ev"] == "clear" && e["cause"] == "flush") {
            flushed = true;
        } else if (e["ev"] == "draw" && target >= 0 && flushed) {
            EXPECT_GE(e["clock"].get<int64_t>(), target - kWindow)
                << "cue " << e["pts"] << " drawn at clock " << e["clock"] << " after the seek to "
                << target;
        }
    }
    CheckFrames(c, r.trace, {0});
}

// An MPEG-TS whose times start at 1001 s: a seek inside it lands on its
// target (it went to the start), the DVB cues show at their times, and the
// status line counts from the file's start.
TEST(ViewRun, SeekInATransportStreamStartingLate) {
    Clip c = ClipFile("ts.ts");
    c.text.clear();
    for (Cue &b : c.bitmap) {
        b.start += clip::kTsStartMs;
        b.end += clip::kTsStartMs;
    }
    ViewResult r = View(c, "--headless --no-audio --sid 1 --seek 3.5,2.3");
    ASSERT_EQ(r.status, 0) << r.out;
    // The DVB track is the file's only one (sid 1): the checks' second track.
    for (json &e : r.trace) {
        if (e.contains("sid") && e["sid"] == 1) {
            e["sid"] = 2;
        }
    }
    CheckFrames(c, r.trace, {1});
    const json *seek = Find(r.trace, "seek");
    ASSERT_NE(seek, nullptr);
    const int64_t target = Find(r.trace, "start")->at("file_start").get<int64_t>() + 2300;
    EXPECT_EQ((*seek)["to"], target);
    bool after = false;
    for (const json &e : r.trace) {
        after = after || &e == seek;
        if (after && e["ev"] == "frame") {
            EXPECT_NEAR(e["pts"].get<int64_t>(), target, kFrame);
            break;
        }
    }
}

// A held arrow key: its repeats come faster than a seek lands, and each
// counts from the target of the seek still on its way. 40 presses of right
// at once go 200 s on (long.mkv: 4 minutes), not 5 s.
TEST(ViewRun, HeldArrowKeyPressesAddUp) {
    // Short of 200 s on, the run goes on for minutes: cut at 30 s.
    const ViewResult r =
        View(ClipFile("long.mkv"), "--headless --no-audio --sid 1 --key 0.4,right*40 --end 200.8",
             "", 30);
    EXPECT_EQ(r.status, 0) << "the run did not end at 200.8 s";
    const json *first = nullptr, *last = nullptr;
    int64_t landed = -1;  // the first picture after the last seek
    for (const json &e : r.trace) {
        if (e["ev"] == "seek") {
            first = first ? first : &e;
            last = &e;
            landed = -1;
        } else if (e["ev"] == "frame" && last && landed < 0) {
            landed = e["pts"];
        }
    }
    ASSERT_NE(last, nullptr) << "no seek";
    const int64_t from = (*first)["from"], to = (*last)["to"];
    // The first seek starts from the clock a moment after the presses.
    EXPECT_NEAR(to - from, 40 * 5000, 2000) << "seeks from " << from << " ended at " << to;
    EXPECT_NEAR(landed, to, 200) << "the pictures went elsewhere";  // 5 fps
}

// A file whose length cannot be told (noduration.mkv: no duration, no index,
// no sound whose bit rate gives it away): a seek forward lands on its target
// and brings back the cue up there; it went to the start.
TEST(ViewRun, SeekWithoutADurationLandsOnTarget) {
    const Clip c = ClipFile("noduration.mkv");
    const ViewResult r = View(c, "--headless --no-audio --sid 1 --seek 0.5,4.2");
    ASSERT_EQ(r.status, 0) << r.out;
    CheckSeekBringsBack(c, r.trace, 4200);
    CheckFrames(c, r.trace, {});
}

// Ctrl+right seeks to the next cue's start, however far ahead, Ctrl+left
// back past the cue up now to the one before (text cues start at 0.5, 1,
// 2.6, 4.2 s).
TEST(ViewRun, CueToCueSeeks) {
    const ViewResult r =
        View(Matroska(), "--headless --no-audio --sid 1 --key 0.2,ctrl+right --key 1.2,ctrl+left");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<int64_t> to;
    for (const json &e : r.trace) {
        if (e["ev"] == "seek") {
            to.push_back(e["to"]);
        }
    }
    EXPECT_EQ(to, (std::vector<int64_t>{500, 500}));
    // The next cue 4 s ahead, further than the demuxer has read (farcue.mkv:
    // one more cue at 10 s): Ctrl+right lands on it all the same, as mpv's
    // sub-seek does.
    const ViewResult far = View(ClipFile("farcue.mkv"),
                                "--headless --no-audio --sid 1 --start 5.5 --key 6,ctrl+right "
                                "--end 10.4");
    ASSERT_EQ(far.status, 0) << far.out;
    const json *seek = Find(far.trace, "seek");
    ASSERT_NE(seek, nullptr) << "Ctrl+right did not move";
    EXPECT_EQ((*seek)["to"], 10000);
}

// --start moves the clock before playing, --end stops at its clock.
TEST(ViewRun, StartAndEndBoundThePlayback) {
    const ViewResult r = View(Matroska(), "--headless --sid 1 --start 2.5 --end 4");
    ASSERT_EQ(r.status, 0) << r.out;
    int64_t first = -1, last = -1;
    bool three_long = false;  // the cue of 2600 .. 3600
    for (const json &e : r.trace) {
        if (e["ev"] == "frame") {
            first = first < 0 ? e["pts"].get<int64_t>() : first;
            last = e["pts"];
            three_long = three_long || Shows(e, {2600, 3600}, false);
        }
    }
    EXPECT_GE(first + kFrame / 2, 2500);  // the picture up at 2500 comes first
    // Not from the file's start; a loaded machine may drop a few late pictures.
    EXPECT_LT(first, 2500 + 500);
    EXPECT_GE(last, 4000 - kFrame);
    EXPECT_LT(last, 4000 + 3 * kFrame);
    EXPECT_TRUE(three_long);
}

// An MPEG-TS whose times start at about 1001 s: every time of the command
// line counts from the file's start, as --start and the status line do (the
// trace keeps the file's own time stamps).
TEST(ViewRun, ScriptTimesCountFromTheFileStart) {
    const ViewResult r =
        View(ClipFile("ts.ts"),
             "--headless --no-audio --sid 1 --start 1 --seek 1.5,3.5 --key 4,x --pause 4.2,100ms "
             "--end 4.8 --frames {dir} --at 1.2,4.4");
    ASSERT_EQ(r.status, 0) << r.out;
    const json *start = Find(r.trace, "start");
    ASSERT_NE(start, nullptr);
    const int64_t t0 = (*start)["file_start"];
    EXPECT_NEAR(t0, clip::kTsStartMs, 100);
    int64_t first = -1, last = -1;
    for (const json &e : r.trace) {
        if (e["ev"] == "frame") {
            first = first < 0 ? e["pts"].get<int64_t>() : first;
            last = e["pts"];
        }
    }
    EXPECT_GE(first + kFrame / 2, t0 + 1000) << "--start";
    EXPECT_LT(first, t0 + 1500) << "--start";
    EXPECT_GE(last, t0 + 4800 - 2 * kFrame) << "--end";
    EXPECT_LT(last, t0 + 4800 + 3 * kFrame) << "--end";
    const json *seek = Find(r.trace, "seek");
    ASSERT_NE(seek, nullptr) << "--seek never ran";
    EXPECT_NEAR((*seek)["from"].get<int64_t>(), t0 + 1500, 100) << "--seek's AT";
    EXPECT_EQ((*seek)["to"], t0 + 3500) << "--seek's TO";
    for (const char *ev : {"offset", "pause"}) {
        const json *e = Find(r.trace, ev);
        ASSERT_NE(e, nullptr) << ev << ": the scripted action never ran";
        const int64_t at = std::string(ev) == "offset" ? 4000 : 4200;
        EXPECT_GE((*e)["clock"].get<int64_t>(), t0 + at) << ev;
        EXPECT_LT((*e)["clock"].get<int64_t>(), t0 + at + 200) << ev;
    }
    // The pictures are at kTsStartMs + 40 ms * their number.
    for (int64_t t : {1200, 4400}) {
        Image img;
        ASSERT_TRUE(Picture(r.Png(t), &img)) << "--at " << t;
        EXPECT_EQ(FrameNumber(img), (t0 + t - clip::kTsStartMs) / kFrame) << "--at " << t;
    }
}

// The first cue after a start or a seek is on the picture of its start time,
// and a cue up at a seek's target on the first picture after the seek (2680,
// just before the target), in both scheduling modes, also when its draw
// reaches the player a few ms after that picture is due (the seam): the
// picture waits for the draw of what is due by its time rather than going up
// without it.
TEST(ViewRun, FirstCueAfterStartOrSeekIsOnThePictureOfItsStart) {
    const struct {
        const char *args;
        int64_t at;  // the cue's start, on a picture's time
        int sid;
    } cases[] = {
        {"--sid 2 --end 0.9", 800, 2},
        {"--sid 2 --seek 1.9,2.2 --end 2.5", 2400, 2},
        {"--sid 1 --start 3.9 --end 4.3", 4200, 1},
        {"--sid 1 --seek 1.7,2.5 --end 2.7", 2600, 1},  // two cues at once
        {"--sid 1 --seek 1.7,2.7 --end 2.8", 2700, 1},  // fed again after the seek
    };
    for (const char *mode : {"deadline", "poll"}) {
        for (const auto &c : cases) {
            const std::string args = std::string("--headless --schedule ") + mode + " " + c.args +
                                     " --frames {dir} --at " + std::to_string(c.at) + "ms";
            const ViewResult r = View(Matroska(), args, kLateCallbacks, 60);
            ASSERT_EQ(r.status, 0) << args << ": " << r.out;
            SCOPED_TRACE(args);
            CheckPictureOfTime(r, c.at, c.sid);
        }
    }
}

// A cue's end is off the picture of its end time and the picture before
// still shows it, in both modes, also when the clear reaches the player a few
// ms after that picture is due (the seam): the picture waits for the clears
// due by its time as for the draws.
TEST(ViewRun, CueIsOffThePictureOfItsEnd) {
    const struct {
        const char *args;
        int64_t end;  // the cue's end, on a picture's time
        int sid;
    } cases[] = {
        {"--sid 2 --end 1.9", 1800, 2},
        {"--sid 1 --end 2.3", 2200, 1},
        {"--sid 1 --seek 1,4.9 --end 5.3", 5200, 1},  // a cue fed again after a seek
    };
    for (const char *mode : {"deadline", "poll"}) {
        for (const auto &c : cases) {
            const int64_t before = c.end - kFrame;
            const std::string args = std::string("--headless --schedule ") + mode + " " + c.args +
                                     " --frames {dir} --at " + std::to_string(before) + "ms," +
                                     std::to_string(c.end) + "ms";
            const ViewResult r = View(Matroska(), args, kLateCallbacks, 60);
            ASSERT_EQ(r.status, 0) << args << ": " << r.out;
            SCOPED_TRACE(args);
            CheckPictureOfTime(r, before, c.sid);
            CheckPictureOfTime(r, c.end, c.sid);
        }
    }
}

// A run that ends before its first picture has played what was asked: a note
// says why, and the exit status is 0 (clip.mkv lasts 6 s).
TEST(ViewRun, RunEndingBeforeItsFirstPictureIsNotAFailure) {
    const struct {
        Clip clip;
        const char *args, *note;
    } cases[] = {
        {Matroska(), "--start 50", "past the end"},
        // The sound goes on to 8 s, the pictures end at 6 s.
        {WithSound("tail"), "--start 7", "before its first picture"},
    };
    for (const auto &c : cases) {
        const ViewResult r = View(c.clip, std::string("--headless --no-audio ") + c.args, "", 30);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.note), std::string::npos) << c.args << ": " << r.out;
        EXPECT_EQ(r.out.find("no picture could be decoded"), std::string::npos) << c.args;
    }
}

}  // namespace
}  // namespace viewtest
