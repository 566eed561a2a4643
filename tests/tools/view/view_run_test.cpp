// The video player run on the test clip at normal speed, judged from its trace
// and from pictures: PNGs it writes headless, and a dump of its real window
// under Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "clip.h"
#include "image.h"
#include "subout.h"
#include "tool_run.h"

namespace {

using nlohmann::json;

constexpr int64_t kFrame = 40;  // the clip runs at 25 fps
// The library draws up to SO_DUE_MARGIN_MS early, polls every SO_POLL_MS and
// clears SO_CLEAR_MARGIN_MS before a frame's end.
constexpr int64_t kWindow = std::max({SO_DUE_MARGIN_MS, SO_POLL_MS, SO_CLEAR_MARGIN_MS});
// After a flush the library waits up to twice 100 ms before it takes the first
// frame sent after it.
constexpr int64_t kAfterSeek = 250;

struct Cue {
    int64_t start, end;
};

// A test clip and the cues of its two tracks as the player should show them.
struct Clip {
    std::string name, path;
    std::vector<Cue> text, bitmap;
    const std::vector<Cue> &Of(int sid) const {
        static const std::vector<Cue> none;
        return sid == 0 ? text : sid == 1 ? bitmap : none;
    }
};

void PrintTo(const Clip &c, std::ostream *os) {
    *os << c.name;
}

Clip Matroska() {
    Clip c{"mkv", SUBOUT_VIEW_CLIP, {}, {}};
    for (const auto &t : clip::kTextCues) {
        c.text.push_back({t.start, t.end});
    }
    for (const auto &b : clip::kBitmapCues) {
        c.bitmap.push_back({b.start, b.end});
    }
    return c;
}

// MP4 holds the text as pages of the cues (mov_text) and DVD bitmaps.
Clip Mp4() {
    Clip c = Matroska();
    c.name = "mp4";
    c.path = SUBOUT_VIEW_CLIP_MP4;
    c.text.clear();
    for (const auto &page : clip::TextPages()) {
        c.text.push_back({page.start, page.end});
    }
    return c;
}

// The Matroska clip's pictures and cues with sound of another length
// (tail.mkv: 8 s, short.mkv: 3 s).
Clip WithSound(const std::string &name) {
    Clip c = Matroska();
    c.name = name;
    c.path = SUBOUT_VIEW_CLIP_DIR "/" + name + ".mkv";
    return c;
}

// A directory of each run's own, inside the test process's.
std::string TempDir() {
    static int runs = 0;
    std::string dir = tooltest::TestDir() + "/view-" + std::to_string(++runs);
    mkdir(dir.c_str(), 0700);
    return dir;
}

// Runs the player; its output goes to dir/out.txt. A run that outlasts
// timeout_s is killed (exit status 124).
int RunView(const std::string &dir, const Clip &c, const std::string &args,
            const std::string &env = "", int timeout_s = 120) {
    tooltest::RunResult r = tooltest::Run(env + " timeout " + std::to_string(timeout_s) +
                                          " " SUBOUT_VIEW_BIN " " + c.path + " " + args);
    std::ofstream(dir + "/out.txt") << r.out;
    return r.status;
}

using tooltest::ReadTrace;

// Bitmap cues are known by their start: their decoders give ends of their
// own (DVB its page time-out, DVD its own clock's steps).
bool Shows(const json &frame, const Cue &c, bool by_start) {
    for (const json &s : frame["subs"]) {
        if (s[1].get<int64_t>() == c.start && (by_start || s[2].get<int64_t>() == c.end)) {
            return true;
        }
    }
    return false;
}

// Every presented frame inside a cue's time, narrowed by the library's window
// and one frame (and after a seek by the library's first-frame wait), shows
// the cue; no frame outside the widened time shows it. Cue times move with the
// subtitle delay, the cues with the track shown. Every cue of a track shown
// for long enough is checked on some frames.
void CheckFrames(const Clip &clip, const std::vector<json> &trace,
                 const std::set<int> &must_check_sids) {
    // The trace counts tracks from 1 (-1 none), Clip::Of from 0.
    auto track = [](const json &e) {
        return e["sid"].get<int>() > 0 ? e["sid"].get<int>() - 1 : -1;
    };
    int64_t segment = 0, offset = 0;
    int sid = -1;
    std::map<std::pair<int, size_t>, int> checked;
    for (const json &e : trace) {
        if (e["ev"] == "start") {
            sid = track(e);
            offset = e["offset"];
        } else if (e["ev"] == "seek") {
            segment = e["to"];
        } else if (e["ev"] == "track") {
            sid = track(e);
        } else if (e["ev"] == "offset") {
            offset = e["offset"];
        }
        if (e["ev"] != "frame") {
            continue;
        }
        const int64_t pts = e["pts"];
        for (int other : {0, 1}) {
            const std::vector<Cue> &cues = clip.Of(other);
            for (size_t i = 0; i < cues.size(); ++i) {
                const Cue &c = cues[i];
                const int64_t start = c.start + offset, end = c.end + offset;
                const bool on = Shows(e, c, other == 1);
                if (other != sid) {
                    EXPECT_FALSE(on && pts > segment + kAfterSeek)
                        << "frame " << pts << " shows cue " << c.start << " of track " << other;
                    continue;
                }
                const bool must = pts >= std::max(start + kWindow, segment + kAfterSeek) + kFrame &&
                                  pts < end - kWindow - kFrame;
                const bool never = pts < start - kWindow - kFrame || pts >= end + kWindow + kFrame;
                EXPECT_TRUE(!must || on)
                    << "frame " << pts << " lacks cue " << c.start << ".." << c.end;
                EXPECT_TRUE(!never || !on)
                    << "frame " << pts << " shows cue " << c.start << ".." << c.end;
                checked[{other, i}] += must ? 1 : 0;
            }
        }
    }
    for (int s : must_check_sids) {
        for (size_t i = 0; i < clip.Of(s).size(); ++i) {
            EXPECT_GT((checked[{s, i}]), 0)
                << "cue " << clip.Of(s)[i].start << " of track " << s << " was never checked";
        }
    }
}

int FrameNumber(const Image &img) {
    int n = 0;
    for (int b = 0; b < clip::kCodeBits; ++b) {
        const uint8_t *p = img.At(clip::kCodeX + b * clip::kCodeStep + clip::kCodeSize / 2,
                                  clip::kCodeY + clip::kCodeSize / 2);
        n = n * 2 + (p[1] > 128 ? 1 : 0);
    }
    return n;
}

// At the clip's size one line of text covers about 10 rows, two about 20.
constexpr int kTwoLines = 15;

// Rows of the bottom area that hold near-white (text) pixels.
int TextRows(const Image &img) {
    int rows = 0;
    for (int y = clip::kBottomAreaY; y < img.h; ++y) {
        for (int x = 0; x < img.w; ++x) {
            const uint8_t *p = img.At(x, y);
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) {
                rows++;
                break;
            }
        }
    }
    return rows;
}

bool Near(const uint8_t *p, int r, int g, int b) {
    return abs(p[0] - r) < 40 && abs(p[1] - g) < 40 && abs(p[2] - b) < 40;
}

// The bitmap cue is drawn exactly where its rectangle says: its fill inside,
// its black edge at the border, plain background just outside.
void CheckBitmap(const Image &img, const clip::BitmapCue &c, bool up, const std::string &what) {
    const int bg = clip::kBackgroundY;
    const uint8_t *inside = img.At(c.x + c.w / 2, c.y + c.h / 2);
    const uint8_t *edge = img.At(c.x, c.y + c.h / 2);
    const uint8_t *outside = img.At(c.x - 3, c.y + c.h / 2);
    const int rgb_bg = (bg - 16) * 255 / 219;  // the video's luma as RGB
    if (up) {
        EXPECT_TRUE(Near(inside, c.r, c.g, c.b)) << what << ": no fill inside the rectangle";
        EXPECT_TRUE(Near(edge, 0, 0, 0)) << what << ": no edge at the rectangle's border";
        EXPECT_TRUE(Near(outside, rgb_bg, rgb_bg, rgb_bg))
            << what << ": drawn beyond its rectangle";
    } else {
        EXPECT_TRUE(Near(inside, rgb_bg, rgb_bg, rgb_bg)) << what << ": drawn while not up";
    }
}

const json *Find(const std::vector<json> &trace, const std::string &ev, int64_t at = -1) {
    for (const json &e : trace) {
        if (e["ev"] == ev && (at < 0 || e.value("at", int64_t{-1}) == at)) {
            return &e;
        }
    }
    return nullptr;
}

// The pause held the clock: while paused only the picture of the paused time
// may still come, and the next one after it follows on.
void CheckPauseHeld(const std::vector<json> &trace) {
    int64_t paused_at = -1, last_before = -1, first_after = -1;
    int state = 0;  // 0 before the pause, 1 paused, 2 resumed
    for (const json &e : trace) {
        if (e["ev"] == "pause") {
            state = 1;
            paused_at = e["clock"];
        } else if (e["ev"] == "resume") {
            state = 2;
            EXPECT_EQ(e["clock"], paused_at);
        } else if (e["ev"] == "frame") {
            if (state == 1) {
                EXPECT_LE(e["pts"].get<int64_t>(), paused_at) << "a later frame came while paused";
            }
            if (state < 2) {
                last_before = e["pts"];
            } else if (first_after < 0) {
                first_after = e["pts"];
            }
        }
    }
    ASSERT_EQ(state, 2);
    EXPECT_GT(first_after, last_before);
    EXPECT_LT(first_after - last_before, 300) << "the clock ran on while paused";
}

// The seek lands on its target and brings back the text cues up there, also
// those that began before the key frame it lands on.
void CheckSeekBringsBack(const Clip &clip, const std::vector<json> &trace, int64_t target) {
    std::set<size_t> back;
    bool after_seek = false, first = true;
    for (const json &e : trace) {
        if (e["ev"] == "seek") {
            after_seek = true;
            EXPECT_EQ(e["to"], target);
        } else if (after_seek && e["ev"] == "frame") {
            if (first) {
                EXPECT_EQ(e["pts"], target);
                first = false;
            }
            for (size_t i = 0; i < clip.text.size(); ++i) {
                if (Shows(e, clip.text[i], false)) {
                    back.insert(i);
                }
            }
        }
    }
    EXPECT_TRUE(after_seek);
    for (size_t i = 0; i < clip.text.size(); ++i) {
        const Cue &c = clip.text[i];
        if (c.start <= target && target < c.end) {
            EXPECT_TRUE(back.count(i)) << "cue " << c.start << " did not come back after the seek";
        }
    }
}

// The PNG at t: the frame of that time, text exactly while a cue is up (two
// lines while two are).
void CheckTextPicture(const std::string &dir, const std::vector<json> &trace, int64_t t) {
    const json *png = Find(trace, "png", t);
    ASSERT_NE(png, nullptr) << "no picture at " << t;
    Image img;
    std::string err;
    ASSERT_TRUE(ReadPng(dir + "/at-" + std::to_string(t) + ".png", &img, &err)) << err;
    const int64_t pts = (*png)["pts"];
    EXPECT_EQ(FrameNumber(img), pts / kFrame) << "at " << t;
    EXPECT_GT(pts + kFrame, t);
    int up = 0;
    for (const auto &c : clip::kTextCues) {
        up += c.start <= t && t < c.end ? 1 : 0;
    }
    const int rows = TextRows(img);
    if (up == 0) {
        EXPECT_EQ(rows, 0) << "text at " << t;
    } else if (up == 1) {
        EXPECT_GT(rows, 4) << "no text at " << t;
        EXPECT_LT(rows, kTwoLines) << "more than one line at " << t;
    } else {
        EXPECT_GE(rows, kTwoLines) << "not both lines at " << t;
    }
}

// Text pages go out ending at a cue's start or end; polling only stretches a
// page that another follows by 60 ms (its clear comes 30 ms early, the next
// draw 20).
void CheckPageSends(const std::vector<json> &trace, const std::string &schedule) {
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front()["schedule"], schedule);
    std::set<int64_t> edges, starts;
    for (const auto &c : clip::kTextCues) {
        edges.insert({c.start, c.end});
    }
    for (const json &e : trace) {
        if (e["ev"] == "send" && e["kind"] == SO_FRAME_KIND_TEXT) {
            starts.insert(e["pts"].get<int64_t>());
        }
    }
    int stretched = 0;
    for (const json &e : trace) {
        if (e["ev"] != "send" || e["kind"] != SO_FRAME_KIND_TEXT) {
            continue;
        }
        const int64_t end = e["pts"].get<int64_t>() + e["duration"].get<int64_t>();
        const bool stretch = schedule == "poll" && edges.count(end - 60) && starts.count(end - 60);
        EXPECT_TRUE(edges.count(end) || stretch) << schedule << ": " << e.dump();
        stretched += stretch ? 1 : 0;
    }
    if (schedule == "poll") {
        EXPECT_GT(stretched, 0) << "no page stretched on polling";
    }
}

class ViewClip : public ::testing::TestWithParam<Clip> {};

TEST_P(ViewClip, TextTrackOnAudioClockWithPauseAndSeek) {
    const Clip &clip = GetParam();
    const std::string dir = TempDir();
    const int64_t at[] = {700, 1200, 2400, 2800, 3300};
    ASSERT_EQ(RunView(dir, clip,
                      "--sid 1 --trace " + dir + "/trace.jsonl --frames " + dir +
                          " --at 0.7,1.2,2.4,2.8,3.3 --pause 1.8,0.6 --seek 3.5,1.2"),
              0);
    const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front()["clock_source"], "audio");
    CheckFrames(clip, trace, {0});
    ASSERT_NO_FATAL_FAILURE(CheckPauseHeld(trace));
    CheckSeekBringsBack(clip, trace, 1200);
    CheckPageSends(trace, "deadline");
    for (int64_t t : at) {
        ASSERT_NO_FATAL_FAILURE(CheckTextPicture(dir, trace, t));
    }
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// The same run on polling (--schedule poll): the same pictures, with the
// pages that others follow stretched for polling's margins.
TEST(ViewRun, TextTrackOnPollingSchedule) {
    const Clip clip = Matroska();
    const std::string dir = TempDir();
    const int64_t at[] = {700, 1200, 2400, 2800, 3300};
    ASSERT_EQ(RunView(dir, clip,
                      "--schedule poll --sid 1 --trace " + dir + "/trace.jsonl --frames " + dir +
                          " --at 0.7,1.2,2.4,2.8,3.3 --pause 1.8,0.6 --seek 3.5,1.2"),
              0);
    const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    ASSERT_FALSE(trace.empty());
    CheckFrames(clip, trace, {0});
    ASSERT_NO_FATAL_FAILURE(CheckPauseHeld(trace));
    CheckSeekBringsBack(clip, trace, 1200);
    CheckPageSends(trace, "poll");
    for (int64_t t : at) {
        ASSERT_NO_FATAL_FAILURE(CheckTextPicture(dir, trace, t));
    }
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

TEST_P(ViewClip, BitmapTrackOnVideoClock) {
    const Clip &clip = GetParam();
    const std::string dir = TempDir();
    const int64_t at[] = {1000, 2000, 3000, 4500, 5500};
    ASSERT_EQ(RunView(dir, clip,
                      "--sid 2 --no-audio --status --trace " + dir + "/trace.jsonl --frames " +
                          dir + " --at 1,2,3,4.5,5.5"),
              0);
    const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front()["clock_source"], "video");
    CheckFrames(clip, trace, {1});
    for (int64_t t : at) {
        const json *png = Find(trace, "png", t);
        ASSERT_NE(png, nullptr) << "no picture at " << t;
        Image img;
        std::string err;
        ASSERT_TRUE(ReadPng(dir + "/at-" + std::to_string(t) + ".png", &img, &err)) << err;
        EXPECT_EQ(FrameNumber(img), (*png)["pts"].get<int64_t>() / kFrame) << "at " << t;
        for (const auto &c : clip::kBitmapCues) {
            CheckBitmap(img, c, c.start <= t && t < c.end,
                        "at " + std::to_string(t) + ", cue " + std::to_string(c.start));
        }
    }
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// A seek forward, past what was read, into a cue that starts before the key
// frame the seek lands on: the cue comes back at once, on both text tracks.
TEST_P(ViewClip, ForwardSeekIntoACueBringsItBack) {
    const Clip &clip = GetParam();
    const std::string dir = TempDir();
    ASSERT_EQ(
        RunView(dir, clip,
                "--headless --no-audio --sid 1 --trace " + dir + "/trace.jsonl --seek 0.3,3.04"),
        0);
    const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    CheckSeekBringsBack(clip, trace, 3040);
    CheckFrames(clip, trace, {});
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// Matroska: SubRip and DVB; MP4: mov_text and DVD.
INSTANTIATE_TEST_SUITE_P(Clips, ViewClip, ::testing::Values(Matroska(), Mp4()),
                         [](const ::testing::TestParamInfo<Clip> &i) { return i.param.name; });

// Keys: j switches from the text track to the bitmap track (read again from
// the current position), x three times delays the subtitles by 300 ms and ]
// speeds the video clock up by 10%.
TEST(ViewRun, KeysSwitchTrackAndDelay) {
    const std::string dir = TempDir();
    ASSERT_EQ(RunView(dir, Matroska(),
                      "--sid 1 --no-audio --trace " + dir +
                          "/trace.jsonl --key 1.2,j --key 2.02,x --key 2.02,x --key 2.02,x "
                          "--key 2.12,]"),
              0);
    const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    const json *track = Find(trace, "track");
    ASSERT_NE(track, nullptr);
    EXPECT_EQ((*track)["sid"], 2);
    int64_t offset = 0;
    for (const json &e : trace) {
        offset = e["ev"] == "offset" ? e["offset"].get<int64_t>() : offset;
    }
    EXPECT_EQ(offset, 300);
    const json *speed = Find(trace, "speed");
    ASSERT_NE(speed, nullptr);
    EXPECT_NEAR((*speed)["speed"].get<double>(), 1.1, 1e-3);
    // The text cues up at 1200 go, the bitmap one up then comes, and the later
    // bitmap cues come 300 ms late. The delay changes between two pictures:
    // a cue already taken off does not come back.
    CheckFrames(Matroska(), trace, {1});
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// No sound device opens (SDL's audio driver names none that exists): the
// player says so and plays the file on the video clock, sound left out.
TEST(ViewRun, NoSoundDevicePlaysOnVideoClock) {
    const std::string dir = TempDir();
    ASSERT_EQ(RunView(dir, Matroska(), "--headless --sid 1 --trace " + dir + "/trace.jsonl",
                      "SDL_AUDIODRIVER=no-such-driver"),
              0);
    const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front()["clock_source"], "video");
    CheckFrames(Matroska(), trace, {0});
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// A seek past the last picture (the sound outlasts the pictures, so the
// file's duration does too) on the video clock: no picture comes at the
// target, yet the clock runs on from there and the player ends.
TEST(ViewRun, SeekPastLastPictureOnVideoClockEnds) {
    const std::string dir = TempDir();
    ASSERT_EQ(RunView(dir, WithSound("tail"),
                      "--headless --no-audio --sid 1 --trace " + dir +
                          "/trace.jsonl --seek 1,7 --key 7.3,x",
                      "", 30),
              0)
        << "the player hung after the seek";
    const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    const json *seek = Find(trace, "seek");
    ASSERT_NE(seek, nullptr);
    EXPECT_GT((*seek)["to"].get<int64_t>(), clip::kLengthMs) << "the seek did not pass the end";
    EXPECT_NE(Find(trace, "offset"), nullptr) << "the key after the seek never ran";
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// A seek past the sound's end (sound to 3 s, pictures to 6 s): the clock
// starts at the target, not at 0, so the cue up there is drawn on time; the
// seek back plays on through the sound's end to the last picture.
TEST(ViewRun, SeekPastSoundEndKeepsTarget) {
    const std::string dir = TempDir();
    const Clip c = WithSound("short");
    ASSERT_EQ(
        RunView(dir, c,
                "--headless --sid 1 --trace " + dir + "/trace.jsonl --seek 1,4.4 --seek 4.8,0.6",
                "", 60),
        0);
    const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    // A draw traced between a seek and its flush is of the old position.
    int64_t target = -1;
    bool flushed = false;
    for (const json &e : trace) {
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
    CheckFrames(c, trace, {0});
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// Near-white pixels of the bottom area: how many, their mean column and the
// brightest one's green level.
struct TextInk {
    int pixels = 0;
    double mean_x = 0;
    int peak = 0;
};

TextInk InkOf(const Image &img) {
    TextInk ink;
    const int rgb_bg = (clip::kBackgroundY - 16) * 255 / 219;
    for (int y = clip::kBottomAreaY; y < img.h; ++y) {
        for (int x = 0; x < img.w; ++x) {
            const uint8_t *p = img.At(x, y);
            ink.peak = std::max(ink.peak, static_cast<int>(p[1]));
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) {
                ink.pixels++;
                ink.mean_x += x;
            }
        }
    }
    ink.mean_x = ink.pixels ? ink.mean_x / ink.pixels : -1;
    ink.peak = ink.peak > rgb_bg + 8 ? ink.peak : 0;
    return ink;
}

// ASS animation: the \move line is drawn further right at each later picture,
// and the \fad line is fainter 100 ms into its fade-in than in its middle.
TEST(ViewRun, AssAnimationAdvancesFrameByFrame) {
    const std::string dir = TempDir();
    Clip c = Matroska();
    c.path = SUBOUT_VIEW_CLIP_DIR "/ass.mkv";
    ASSERT_EQ(RunView(dir, c,
                      "--headless --no-audio --sid 1 --trace " + dir + "/trace.jsonl --frames " +
                          dir + " --at 0.7,1.5,2.3,3.1,3.8"),
              0);
    std::map<int64_t, TextInk> ink;
    for (int64_t t : {700, 1500, 2300, 3100, 3800}) {
        Image img;
        std::string err;
        ASSERT_TRUE(ReadPng(dir + "/at-" + std::to_string(t) + ".png", &img, &err)) << err;
        ink[t] = InkOf(img);
    }
    ASSERT_GT(ink[700].pixels, 0) << "no moving line at 700";
    EXPECT_GT(ink[1500].mean_x, ink[700].mean_x + 40) << "the \\move line stood still";
    EXPECT_GT(ink[2300].mean_x, ink[1500].mean_x + 40) << "the \\move line stood still";
    ASSERT_GT(ink[3800].pixels, 0) << "the \\fad line is not up in its middle";
    EXPECT_LT(ink[3100].peak, ink[3800].peak - 60) << "no fade-in";
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// PGS gives its pictures no end: each stays until the next display set. Cues
// of 3 s are shown for their whole time, not cut by the library's 2 s rule
// for frames without duration, and are placed on the doubled canvas scaled;
// a seek back into a cue brings it back.
TEST(ViewRun, PgsCuesWithoutEndStayUntilTheNext) {
    const std::string dir = TempDir();
    Clip c = Matroska();
    c.path = SUBOUT_VIEW_CLIP_DIR "/pgs.mkv";
    c.bitmap.clear();
    for (const auto &b : clip::kPgsCues) {
        c.bitmap.push_back({b.start, b.end});
    }
    ASSERT_EQ(RunView(dir, c,
                      "--headless --no-audio --sid 2 --trace " + dir + "/trace.jsonl --frames " +
                          dir + " --at 1,2.6,3.2,4.5,5.5 --seek 5.6,1.5"),
              0);
    const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    CheckFrames(c, trace, {1});
    for (int64_t t : {1000, 2600, 3200, 4500, 5500}) {
        Image img;
        std::string err;
        ASSERT_TRUE(ReadPng(dir + "/at-" + std::to_string(t) + ".png", &img, &err)) << err;
        for (const auto &b : clip::kPgsCues) {
            CheckBitmap(img, b, b.start <= t && t < b.end,
                        "at " + std::to_string(t) + ", cue " + std::to_string(b.start));
        }
    }
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// A subtitle delay of -3 s shows every cue 3 s early, each once and for its
// whole time: the cues are read that much further ahead.
TEST(ViewRun, NegativeDelayBeyondTheReadAhead) {
    const std::string dir = TempDir();
    Clip c = Matroska();
    // The cues from 3.5 s on, shown from 0.5 s.
    ASSERT_EQ(RunView(dir, c,
                      "--headless --no-audio --sid 2 --offset -3 --trace " + dir + "/trace.jsonl"),
              0);
    const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    CheckFrames(c, trace, {});
    std::map<int64_t, int> draws;
    for (const json &e : trace) {
        if (e["ev"] == "draw") {
            draws[e["pts"].get<int64_t>()]++;
        }
    }
    for (const auto &b : clip::kBitmapCues) {
        if (b.start >= 3000) {
            EXPECT_EQ(draws[b.start], 1) << "cue " << b.start;
        }
    }
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// An MPEG-TS whose times start at 1001 s: a seek inside it lands on its
// target (it went to the start), the DVB cues show at their times, and the
// status line counts from the file's start.
TEST(ViewRun, SeekInATransportStreamStartingLate) {
    const std::string dir = TempDir();
    Clip c = Matroska();
    c.path = SUBOUT_VIEW_CLIP_DIR "/ts.ts";
    c.text.clear();
    for (Cue &b : c.bitmap) {
        b.start += clip::kTsStartMs;
        b.end += clip::kTsStartMs;
    }
    ASSERT_EQ(RunView(dir, c,
                      "--headless --no-audio --sid 1 --trace " + dir +
                          "/trace.jsonl --seek 1004.5,1003.3"),
              0);
    std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    // The DVB track is the file's only one (sid 1): the checks' second track.
    for (json &e : trace) {
        if (e.contains("sid") && e["sid"] == 1) {
            e["sid"] = 2;
        }
    }
    CheckFrames(c, trace, {1});
    const json *seek = Find(trace, "seek");
    ASSERT_NE(seek, nullptr);
    EXPECT_EQ((*seek)["to"], clip::kTsStartMs + 2300);
    bool after = false;
    for (const json &e : trace) {
        after = after || &e == seek;
        if (after && e["ev"] == "frame") {
            EXPECT_NEAR(e["pts"].get<int64_t>(), clip::kTsStartMs + 2300, kFrame);
            break;
        }
    }
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// The summary's frame counts ("appeared in frames: +0:3 +1:1") after a
// change of delay, on the text and the DVB track: each cue judged by the delay
// it was shown with, a DVB cue's end by the page that clears it (not its
// time-out), so every count is within a frame or two.
TEST(ViewRun, SummaryCountsFramesByTheDelayShownAndTheClear) {
    const std::string dir = TempDir();
    for (const char *args :
         {"--sid 2 --key 2,x --key 2,x --key 2,x", "--sid 1 --key 2,z --key 2,z --key 2,z"}) {
        ASSERT_EQ(RunView(dir, Matroska(), std::string("--headless --no-audio ") + args), 0);
        std::ifstream in(dir + "/out.txt");
        int lines = 0;
        for (std::string line; std::getline(in, line);) {
            for (const char *head : {"appeared in frames:", "went     in frames:"}) {
                if (line.find(head) == std::string::npos) {
                    continue;
                }
                lines++;
                std::istringstream counts(line.substr(line.find(':') + 1));
                int buckets = 0;
                for (std::string b; counts >> b;) {
                    if (b == "none") {
                        continue;  // no bucket: fails below
                    }
                    const int frames = std::stoi(b.substr(0, b.find(':')));
                    EXPECT_LE(std::abs(frames), 2) << args << ": " << line;
                    buckets++;
                }
                EXPECT_GT(buckets, 0) << args << ": " << line;
            }
        }
        EXPECT_EQ(lines, 2) << args;
    }
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// What the player says and how it exits: a file without subtitles plays; a
// missing file, a file of headers only and a --frames directory that cannot
// be written are refused with the reason and status 1.
TEST(ViewRun, MessagesAndExitStatuses) {
    const std::string dir = TempDir();
    const std::string headers = dir + "/headers.mkv";
    {
        std::ifstream in(SUBOUT_VIEW_CLIP, std::ios::binary);
        std::string head(4096, '\0');
        in.read(&head[0], static_cast<std::streamsize>(head.size()));
        // Up to the first cluster: the headers and no packet.
        const size_t cluster = head.find("\x1f\x43\xb6\x75");
        ASSERT_NE(cluster, std::string::npos);
        std::ofstream(headers, std::ios::binary) << head.substr(0, cluster);
    }
    struct Case {
        std::string file, args;
        int status;
        std::string says;
    } cases[] = {
        {SUBOUT_VIEW_CLIP_DIR "/nosubs.mkv", "", 0, "0 subtitle tracks, showing none"},
        {dir + "/no-such.mkv", "", 1, "cannot read " + dir + "/no-such.mkv: No such file"},
        {headers, "", 1, "subout-view: cannot read " + headers},
        {SUBOUT_VIEW_CLIP, "--frames " + dir + "/no-such-dir --at 1", 1,
         "cannot write pictures into " + dir + "/no-such-dir: No such file"},
    };
    for (const Case &c : cases) {
        Clip clip = Matroska();
        clip.path = c.file;
        EXPECT_EQ(RunView(dir, clip, "--headless --no-audio " + c.args, "", 30), c.status)
            << c.file << " " << c.args;
        std::ifstream in(dir + "/out.txt");
        const std::string out((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        EXPECT_NE(out.find(c.says), std::string::npos) << c.file << ": " << out;
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << c.file << ": " << out;
    }
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// Keys as mpv has them: Z sets the delay later (not earlier, as z), escape
// only leaves fullscreen (it does not quit), j with no subtitle track does
// nothing (no seek).
TEST(ViewRun, KeysActAsMpvs) {
    const std::string dir = TempDir();
    Clip c = Matroska();
    c.path = SUBOUT_VIEW_CLIP_DIR "/nosubs.mkv";
    ASSERT_EQ(RunView(dir, c,
                      "--headless --no-audio --key 0.3,j --key 0.4,escape --key 0.5,Z --end 1.5 "
                      "--trace " +
                          dir + "/trace.jsonl"),
              0);
    std::vector<int64_t> offsets;
    int64_t ended = -1;
    for (const json &e : ReadTrace(dir + "/trace.jsonl")) {
        EXPECT_NE(e["ev"], "seek") << e.dump();
        EXPECT_NE(e["ev"], "track") << e.dump();
        if (e["ev"] == "offset") {
            offsets.push_back(e["offset"]);
        } else if (e["ev"] == "end") {
            ended = e["clock"];
        }
    }
    EXPECT_EQ(offsets, std::vector<int64_t>{100});
    EXPECT_GE(ended, 1400) << "the run ended before --end";
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// A signal while playing ends the run as a quit does (summary printed) with
// the shell's status for it, as subout-play's.
TEST(ViewRun, TerminationSignalEndsWithItsStatus) {
    struct Case {
        const char *sig;
        int status;
    } cases[] = {{"TERM", 143}, {"INT", 130}};
    for (const Case &c : cases) {
        const tooltest::RunResult r =
            tooltest::Run(std::string("timeout --preserve-status -s ") + c.sig + " 3 " +
                          SUBOUT_VIEW_BIN " " + Matroska().path + " --headless --no-audio");
        EXPECT_EQ(r.status, c.status) << c.sig << ": " << r.out;
        EXPECT_NE(r.out.find("draw error"), std::string::npos) << c.sig << ": " << r.out;
    }
}

// Pixels 32:27 wide: the picture is shown 379 pixels wide (320 * 32 / 27),
// the frame number readable where its blocks are stretched to, and the DVB
// rectangle stretched with it.
TEST(ViewRun, AnamorphicPictureAtItsDisplayAspect) {
    const std::string dir = TempDir();
    Clip c = Matroska();
    c.path = SUBOUT_VIEW_CLIP_DIR "/sar.mkv";
    ASSERT_EQ(RunView(dir, c,
                      "--headless --no-audio --sid 2 --trace " + dir + "/trace.jsonl --frames " +
                          dir + " --at 1"),
              0);
    const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    const json *png = Find(trace, "png", 1000);
    ASSERT_NE(png, nullptr);
    Image img;
    std::string err;
    ASSERT_TRUE(ReadPng(dir + "/at-1000.png", &img, &err)) << err;
    ASSERT_EQ(img.w, clip::kWidth * 32 / 27);
    ASSERT_EQ(img.h, clip::kHeight);
    auto sx = [&](int x) { return x * img.w / clip::kWidth; };
    int n = 0;
    for (int b = 0; b < clip::kCodeBits; ++b) {
        const uint8_t *p = img.At(sx(clip::kCodeX + b * clip::kCodeStep + clip::kCodeSize / 2),
                                  clip::kCodeY + clip::kCodeSize / 2);
        n = n * 2 + (p[1] > 128 ? 1 : 0);
    }
    EXPECT_EQ(n, (*png)["pts"].get<int64_t>() / kFrame);
    const clip::BitmapCue &b = clip::kBitmapCues[0];  // up at 1 s
    EXPECT_TRUE(Near(img.At(sx(b.x + b.w / 2), b.y + b.h / 2), b.r, b.g, b.b));
    EXPECT_TRUE(Near(img.At(sx(b.x + b.w) - 4, b.y + b.h / 2), b.r, b.g, b.b))
        << "the rectangle is not stretched with the picture";
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// A key's on-screen message (as mpv's OSD): white text on a dark box at the
// top left for a moment after the key, none before.
TEST(ViewRun, KeyShowsAMessageOnThePicture) {
    const std::string dir = TempDir();
    ASSERT_EQ(RunView(dir, Matroska(),
                      "--headless --no-audio --sid 1 --key 1,x --frames " + dir + " --at 0.9,1.3"),
              0);
    std::map<int64_t, int> white;
    for (int64_t t : {900, 1300}) {
        Image img;
        std::string err;
        ASSERT_TRUE(ReadPng(dir + "/at-" + std::to_string(t) + ".png", &img, &err)) << err;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < img.w; ++x) {
                const uint8_t *p = img.At(x, y);
                white[t] += p[0] > 200 && p[1] > 200 && p[2] > 200 ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(white[900], 0) << "a message before any key";
    EXPECT_GT(white[1300], 10) << "no message after the key";
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// A font carried in the file is used, as a Matroska attachment (font.mkv)
// and in the ASS header's [Fonts] section (fonts-section.mkv): ten i's in
// that monospaced font are far wider than in the default sans-serif.
TEST(ViewRun, FontCarriedInTheFileIsUsed) {
    const std::string dir = TempDir();
    for (const char *name : {"font.mkv", "fonts-section.mkv"}) {
        Clip c = Matroska();
        c.path = SUBOUT_VIEW_CLIP_DIR "/" + std::string(name);
        ASSERT_EQ(RunView(dir, c, "--headless --no-audio --end 1.2 --frames " + dir + " --at 1"), 0)
            << name;
        Image img;
        std::string err;
        ASSERT_TRUE(ReadPng(dir + "/at-1000.png", &img, &err)) << err;
        int left = img.w, right = -1;
        for (int y = clip::kBottomAreaY; y < img.h; ++y) {
            for (int x = 0; x < img.w; ++x) {
                const uint8_t *p = img.At(x, y);
                if (p[0] > 200 && p[1] > 200 && p[2] > 200) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        ASSERT_GE(right, 0) << name << ": no text";
        // At this size: about 32 pixels in the default font, 90 in the file's.
        EXPECT_GT(right - left, 60) << name << ": the file's font was not used";
    }
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// --sub-file: a SubRip file beside the clip's two tracks is the third track
// (--sid 3), its cues shown at their times, also after a seek back into one.
TEST(ViewRun, SubtitleFileIsATrackBesideTheFilesOwn) {
    const std::string dir = TempDir();
    const std::string srt = dir + "/extra.srt";
    std::ofstream(srt) << "1\n00:00:00,700 --> 00:00:01,900\nExtra one\n\n"
                          "2\n00:00:02,300 --> 00:00:04,100\nExtra two\n\n"
                          "3\n00:00:04,500 --> 00:00:05,400\nExtra three\n\n";
    Clip c = Matroska();
    c.text = {{700, 1900}, {2300, 4100}, {4500, 5400}};
    ASSERT_EQ(RunView(dir, c,
                      "--headless --no-audio --sub-file " + srt + " --sid 3 --trace " + dir +
                          "/trace.jsonl --seek 4.6,2.8"),
              0);
    std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front()["sid"], 3);
    for (json &e : trace) {
        if (e.contains("sid") && e["sid"] == 3) {
            e["sid"] = 1;  // the checks know the text cues as the first track
        }
    }
    CheckFrames(c, trace, {0});
    CheckSeekBringsBack(c, trace, 2800);
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// Volume and mute (9/0, m as in mpv) act on the sound played: SDL's disk
// driver writes it to a file, 16-bit mono at 48 kHz from clock 0.
TEST(ViewRun, VolumeAndMuteActOnTheSound) {
    const std::string dir = TempDir();
    const std::string raw = dir + "/sound.raw";
    std::string keys;
    for (int i = 0; i < 5; ++i) {
        keys += " --key 1,9";  // 100% down to 90%
    }
    ASSERT_EQ(RunView(dir, Matroska(), "--headless --sid no" + keys + " --key 3,m",
                      "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + raw),
              0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<int16_t> pcm;
    for (int16_t v; in.read(reinterpret_cast<char *>(&v), sizeof v);) {
        pcm.push_back(v);
    }
    auto peak = [&](double from_s, double to_s) {
        int m = 0;
        for (size_t i = static_cast<size_t>(from_s * clip::kSampleRate);
             i < std::min(pcm.size(), static_cast<size_t>(to_s * clip::kSampleRate)); ++i) {
            m = std::max(m, std::abs(static_cast<int>(pcm[i])));
        }
        return m;
    };
    ASSERT_GT(pcm.size(), static_cast<size_t>(5 * clip::kSampleRate));
    const int full = peak(0.2, 0.8);
    EXPECT_GT(full, 1000) << "no tone";
    EXPECT_NEAR(peak(1.5, 2.5), full * 9 / 10, full / 50) << "the volume keys did nothing";
    EXPECT_EQ(peak(3.3, 5.5), 0) << "mute did not silence the sound";
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// Speed with sound (as mpv's scaletempo): at --speed 2 the clock stays the
// audio clock, the 6 s clip plays as about 3 s of sound whose 440 Hz tone
// keeps its pitch, and the cues come at their media times.
TEST(ViewRun, SpeedWithSoundKeepsThePitch) {
    const std::string dir = TempDir();
    const std::string raw = dir + "/sound.raw";
    ASSERT_EQ(
        RunView(dir, Matroska(), "--headless --speed 2 --sid 1 --trace " + dir + "/trace.jsonl",
                "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + raw),
        0);
    const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front()["clock_source"], "audio");
    CheckFrames(Matroska(), trace, {0});
    std::ifstream in(raw, std::ios::binary);
    std::vector<int16_t> pcm;
    for (int16_t v; in.read(reinterpret_cast<char *>(&v), sizeof v);) {
        pcm.push_back(v);
    }
    const double seconds = static_cast<double>(pcm.size()) / clip::kSampleRate;
    EXPECT_GT(seconds, 2.5);
    EXPECT_LT(seconds, 4.0) << "the sound was not sped up";
    ASSERT_GT(pcm.size(), static_cast<size_t>(clip::kSampleRate));
    int crossings = 0;  // over the second half second: two a cycle
    for (size_t i = clip::kSampleRate / 2 + 1; i < static_cast<size_t>(clip::kSampleRate); ++i) {
        crossings += (pcm[i - 1] < 0) != (pcm[i] < 0) ? 1 : 0;
    }
    EXPECT_NEAR(crossings * 2, 880, 40) << "the tone's pitch changed";
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// Without --sid, --slang picks the first track tagged with one of its
// languages (the clip: text "eng", bitmap "deu"); --sid wins over it. The
// trace and the first line of output give the track as --sid counts it.
TEST(ViewRun, TrackChosenByLanguage) {
    const std::string dir = TempDir();
    const struct {
        const char *args;
        int sid;
    } cases[] = {{"--slang fra,deu", 2},
                 {"--slang eng", 1},
                 {"--slang deu --sid 1", 1},
                 {"--slang eng --sid no", -1}};
    for (const auto &c : cases) {
        ASSERT_EQ(RunView(dir, Matroska(),
                          std::string("--headless --no-audio --end 0.3 --trace ") + dir +
                              "/trace.jsonl " + c.args),
                  0);
        const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.front()["sid"], c.sid) << c.args;
        std::ifstream in(dir + "/out.txt");
        const std::string out((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        const std::string showing =
            "2 subtitle tracks, showing " + (c.sid > 0 ? std::to_string(c.sid) : "none");
        EXPECT_NE(out.find(showing), std::string::npos) << c.args << ": " << out;
    }
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// The window as mpv opens it: the file's name in the title (not its path),
// --geometry's size, fullscreen with -fs.
TEST(ViewRun, WindowTitleGeometryAndFullscreen) {
    const std::string dir = TempDir();
    for (const char *args : {"--geometry 640x360", "-fs"}) {
        ASSERT_EQ(RunView(dir, Matroska(),
                          std::string("--headless --no-audio --end 0.3 --trace ") + dir +
                              "/trace.jsonl " + args),
                  0)
            << args;
        const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
        const json *win = Find(trace, "window");
        ASSERT_NE(win, nullptr) << args;
        EXPECT_EQ((*win)["title"], "clip.mkv - subout-view");
        if (std::string(args) == "-fs") {
            EXPECT_TRUE((*win)["fullscreen"].get<bool>());
        } else {
            EXPECT_EQ((*win)["w"], 640);
            EXPECT_EQ((*win)["h"], 360);
            EXPECT_FALSE((*win)["fullscreen"].get<bool>());
        }
    }
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// v hides the subtitles (the library still times them) and shows them
// again; J goes to the previous track (from the text track back through
// "none" to the bitmap track).
TEST(ViewRun, HideSubtitlesAndPreviousTrack) {
    const std::string dir = TempDir();
    ASSERT_EQ(RunView(dir, Matroska(),
                      "--headless --no-audio --sid 1 --key 0.6,v --key 1.3,v --key 3.5,J "
                      "--key 3.7,J --trace " +
                          dir + "/trace.jsonl --frames " + dir + " --at 1,1.45"),
              0);
    Image img;
    std::string err;
    ASSERT_TRUE(ReadPng(dir + "/at-1000.png", &img, &err)) << err;
    EXPECT_EQ(TextRows(img), 0) << "hidden subtitles drawn";
    ASSERT_TRUE(ReadPng(dir + "/at-1450.png", &img, &err)) << err;
    EXPECT_GT(TextRows(img), 4) << "subtitles not shown again";
    std::vector<int> sids;
    for (const json &e : ReadTrace(dir + "/trace.jsonl")) {
        if (e["ev"] == "track") {
            sids.push_back(e["sid"]);
        }
    }
    EXPECT_EQ(sids, (std::vector<int>{-1, 2}));
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// r raises the text (8 presses: 8% of the height), G draws it larger.
TEST(ViewRun, TextPositionAndSizeKeys) {
    const std::string dir = TempDir();
    std::string keys;
    for (int i = 0; i < 8; ++i) {
        keys += " --key 0.7,r";
    }
    keys += " --key 0.7,G --key 0.7,G";
    ASSERT_EQ(
        RunView(dir, Matroska(),
                "--headless --no-audio --sid 1" + keys + " --frames " + dir + " --at 0.6,0.95"),
        0);
    std::map<int64_t, int> top, rows;
    for (int64_t t : {600, 950}) {
        Image img;
        std::string err;
        ASSERT_TRUE(ReadPng(dir + "/at-" + std::to_string(t) + ".png", &img, &err)) << err;
        top[t] = img.h;
        for (int y = clip::kBottomAreaY; y < img.h; ++y) {
            for (int x = 0; x < img.w; ++x) {
                const uint8_t *p = img.At(x, y);
                if (p[0] > 200 && p[1] > 200 && p[2] > 200) {
                    top[t] = std::min(top[t], y);
                }
            }
        }
        rows[t] = TextRows(img);
    }
    EXPECT_LT(top[950], top[600] - 10) << "r did not raise the text";
    EXPECT_GT(rows[950], rows[600]) << "G did not enlarge the text";
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// A held arrow key: its repeats come faster than a seek lands, and each
// counts from the target of the seek still on its way. 40 presses of right
// at once go 200 s on (long.mkv: 4 minutes), not 5 s.
TEST(ViewRun, HeldArrowKeyPressesAddUp) {
    const std::string dir = TempDir();
    Clip c = Matroska();
    c.path = SUBOUT_VIEW_CLIP_DIR "/long.mkv";
    // Short of 200 s on, the run goes on for minutes: cut at 30 s.
    EXPECT_EQ(RunView(dir, c,
                      "--headless --no-audio --sid 1 --key 0.4,right*40 --end 200.8 --trace " +
                          dir + "/trace.jsonl",
                      "", 30),
              0)
        << "the run did not end at 200.8 s";
    const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    const json *first = nullptr, *last = nullptr;
    int64_t landed = -1;  // the first picture after the last seek
    for (const json &e : trace) {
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
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// A file whose length cannot be told (noduration.mkv: no duration, no index,
// no sound whose bit rate gives it away): a seek forward lands on its target
// and brings back the cue up there; it went to the start.
TEST(ViewRun, SeekWithoutADurationLandsOnTarget) {
    const std::string dir = TempDir();
    Clip c = Matroska();
    c.path = SUBOUT_VIEW_CLIP_DIR "/noduration.mkv";
    ASSERT_EQ(
        RunView(dir, c,
                "--headless --no-audio --sid 1 --trace " + dir + "/trace.jsonl --seek 0.5,4.2"),
        0);
    const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    CheckSeekBringsBack(c, trace, 4200);
    CheckFrames(c, trace, {});
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// Ctrl+right seeks to the next cue's start, Ctrl+left back past the cue up
// now to the one before (text cues start at 0.5, 1, 2.6, 4.2 s).
TEST(ViewRun, CueToCueSeeks) {
    const std::string dir = TempDir();
    ASSERT_EQ(RunView(dir, Matroska(),
                      "--headless --no-audio --sid 1 --key 0.2,ctrl+right --key 1.2,ctrl+left "
                      "--trace " +
                          dir + "/trace.jsonl"),
              0);
    std::vector<int64_t> to;
    for (const json &e : ReadTrace(dir + "/trace.jsonl")) {
        if (e["ev"] == "seek") {
            to.push_back(e["to"]);
        }
    }
    EXPECT_EQ(to, (std::vector<int64_t>{500, 500}));
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// --loop 1 plays the clip twice (a seek to its start at the end), and s
// writes the picture composed then, subtitles and all, into the working
// directory.
TEST(ViewRun, LoopAndScreenshot) {
    const std::string dir = TempDir();
    ASSERT_EQ(
        RunView(dir, Matroska(),
                "--headless --no-audio --sid 2 --loop 1 --key 1,s --trace " + dir + "/trace.jsonl",
                "cd " + dir + " &&"),
        0);
    const std::vector<json> trace = ReadTrace(dir + "/trace.jsonl");
    int64_t last = -1;
    int restarts = 0;
    for (const json &e : trace) {
        if (e["ev"] == "frame") {
            restarts += e["pts"].get<int64_t>() < last ? 1 : 0;
            last = e["pts"];
        }
    }
    EXPECT_EQ(restarts, 1) << "not played twice";
    EXPECT_GT(last, clip::kLengthMs - 200) << "the second time did not reach the end";
    const json *shot = Find(trace, "screenshot");
    ASSERT_NE(shot, nullptr);
    EXPECT_TRUE((*shot)["ok"].get<bool>());
    Image img;
    std::string err;
    ASSERT_TRUE(ReadPng(dir + "/" + (*shot)["file"].get<std::string>(), &img, &err)) << err;
    EXPECT_EQ(FrameNumber(img), (*shot)["pts"].get<int64_t>() / kFrame);
    CheckBitmap(img, clip::kBitmapCues[0], true, "screenshot at 1 s");
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// The mouse as mpv's: a click pauses and resumes, the wheel seeks 10 s.
TEST(ViewRun, MouseClickPausesAndWheelSeeks) {
    const std::string dir = TempDir();
    ASSERT_EQ(RunView(dir, WithSound("tail"),
                      "--headless --no-audio --sid 1 --key 0.5,click --key 0.5,wheel-up "
                      "--key 0.5,click --trace " +
                          dir + "/trace.jsonl"),
              0);
    std::vector<std::string> evs;
    for (const json &e : ReadTrace(dir + "/trace.jsonl")) {
        const std::string ev = e["ev"];
        if (ev == "pause" || ev == "resume" || ev == "seek") {
            evs.push_back(ev == "seek" ? "seek " + std::to_string(e["to"].get<int64_t>()) : ev);
        }
    }
    EXPECT_EQ(evs, (std::vector<std::string>{"pause", "seek 7500", "resume"}));
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// . pauses and steps one picture on at each press, , one back (a seek to the
// picture before, landing paused); space plays on.
TEST(ViewRun, FrameStepForwardAndBack) {
    const std::string dir = TempDir();
    ASSERT_EQ(RunView(dir, Matroska(),
                      "--headless --no-audio --sid 1 --key 1,. --key 1,. --key 1,. --key 1,, "
                      "--key 1,space --trace " +
                          dir + "/trace.jsonl"),
              0);
    std::vector<int64_t> stepped;  // pictures between the pause and the step back
    int64_t back_to = -1, after_back = -1;
    int state = 0;  // 0 playing, 1 paused, 2 stepped back
    for (const json &e : ReadTrace(dir + "/trace.jsonl")) {
        if (e["ev"] == "pause" && state == 0) {
            state = 1;
        } else if (e["ev"] == "seek" && state == 1) {
            state = 2;
            back_to = e["to"];
        } else if (e["ev"] == "frame" && state == 1) {
            stepped.push_back(e["pts"]);
        } else if (e["ev"] == "frame" && state == 2 && after_back < 0) {
            after_back = e["pts"];
        }
    }
    ASSERT_GE(stepped.size(), 2u);
    for (size_t i = 1; i < stepped.size(); ++i) {
        EXPECT_EQ(stepped[i] - stepped[i - 1], kFrame) << "not one picture a step";
    }
    EXPECT_EQ(back_to, stepped.back() - kFrame) << "the step back went elsewhere";
    EXPECT_EQ(after_back, back_to) << "the step back showed another picture";
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// With sound, as mpv: the sound goes along with the steps. However far the
// steps go on (past what the player reads ahead of the sound too), and after
// a step back, each press shows one picture and play resumes with the sound
// of the picture stepped to: after the pause the device plays the sound from
// there to its end, and none of what the steps passed over.
TEST(ViewRun, FrameStepsTakeTheSoundAlong) {
    struct Case {
        int on, back;
    } cases[] = {{10, 0}, {60, 0}, {10, 1}};
    for (const Case &c : cases) {
        const std::string dir = TempDir();
        const std::string raw = dir + "/sound.raw";
        std::string keys;
        for (int i = 0; i < c.on + c.back; ++i) {
            keys += i < c.on ? " --key 1,." : " --key 1,,";
        }
        // The scripted pause holds the last picture half a second, a gap in
        // the sound, then plays on.
        ASSERT_EQ(
            RunView(dir, Matroska(),
                    "--headless --sid no" + keys + " --pause 1,0.5 --trace " + dir + "/trace.jsonl",
                    "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + raw),
            0);
        std::vector<int64_t> stepped;  // pictures while paused
        int64_t resumed = -1;
        bool paused = false;
        for (const json &e : ReadTrace(dir + "/trace.jsonl")) {
            if (e["ev"] == "pause") {
                paused = true;
            } else if (e["ev"] == "resume" && resumed < 0) {
                resumed = e["clock"];
            } else if (e["ev"] == "frame" && paused && resumed < 0) {
                stepped.push_back(e["pts"]);
            }
        }
        if (stepped.size() != static_cast<size_t>(c.on + c.back)) {
            ADD_FAILURE() << c.on << " on, " << c.back << " back: not one picture a press, "
                          << stepped.size() << " pictures";
            continue;
        }
        EXPECT_EQ(stepped[static_cast<size_t>(c.on - 1)] - stepped[0], (c.on - 1) * kFrame);
        EXPECT_EQ(resumed, stepped.back()) << c.on << " on, " << c.back << " back";
        // Milliseconds of tone (a 440 Hz tone peaks in every 1 ms block).
        std::ifstream in(raw, std::ios::binary);
        std::vector<bool> tone;
        std::vector<int16_t> block(clip::kSampleRate / 1000);
        while (in.read(reinterpret_cast<char *>(block.data()),
                       static_cast<std::streamsize>(block.size() * sizeof(int16_t)))) {
            int peak = 0;
            for (int16_t v : block) {
                peak = std::max(peak, std::abs(static_cast<int>(v)));
            }
            tone.push_back(peak > 1000);
        }
        // The gap of the pause: the first 300 ms without tone after some.
        size_t i = static_cast<size_t>(std::find(tone.begin(), tone.end(), true) - tone.begin());
        for (size_t quiet = 0; i < tone.size() && quiet < 300; ++i) {
            quiet = tone[i] ? 0 : quiet + 1;
        }
        if (i >= tone.size()) {
            ADD_FAILURE() << c.on << " on, " << c.back << " back: no pause in the sound";
            continue;
        }
        const int64_t after =
            std::count(tone.begin() + static_cast<std::ptrdiff_t>(i), tone.end(), true);
        // The sound ends with its last 1024-sample packet, up to 22 ms past
        // the clip's length.
        EXPECT_GE(after, clip::kLengthMs - resumed - 5)
            << c.on << " on, " << c.back << " back: sound left out after the resume";
        EXPECT_LE(after, clip::kLengthMs - resumed + 30)
            << c.on << " on, " << c.back << " back: resumed at " << resumed << ", the sound from "
            << clip::kLengthMs - after;
        if (!HasFailure()) {
            system(("rm -rf " + dir).c_str());
        }
    }
}

// Sound tracks (sounds.mkv: 440 Hz, then 880 Hz): --aid 2 plays the second,
// # switches to the next one from the current position.
TEST(ViewRun, SoundTrackChoiceAndSwitch) {
    const std::string dir = TempDir();
    Clip c = Matroska();
    c.path = SUBOUT_VIEW_CLIP_DIR "/sounds.mkv";
    auto crossings = [](const std::string &raw, double from_s) {
        std::ifstream in(raw, std::ios::binary);
        std::vector<int16_t> pcm;
        for (int16_t v; in.read(reinterpret_cast<char *>(&v), sizeof v);) {
            pcm.push_back(v);
        }
        int n = 0;  // over half a second: a 440 Hz tone crosses 440 times
        const size_t a = static_cast<size_t>(from_s * clip::kSampleRate);
        for (size_t i = a + 1; i < std::min(pcm.size(), a + clip::kSampleRate / 2); ++i) {
            n += (pcm[i - 1] < 0) != (pcm[i] < 0) ? 1 : 0;
        }
        return n;
    };
    const std::string raw1 = dir + "/aid.raw", raw2 = dir + "/hash.raw";
    ASSERT_EQ(RunView(dir, c, "--headless --aid 2 --end 1.5",
                      "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + raw1),
              0);
    EXPECT_NEAR(crossings(raw1, 0.5), 880, 30) << "--aid 2 did not play the second track";
    ASSERT_EQ(RunView(dir, c, "--headless --key 1,# --end 3",
                      "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + raw2),
              0);
    EXPECT_NEAR(crossings(raw2, 0.3), 440, 30) << "not the first track at the start";
    EXPECT_NEAR(crossings(raw2, 2.0), 880, 30) << "# did not switch the sound track";
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// The windowed path: the player in a real X window on Xvfb, paused inside a
// cue, and a dump of the screen checked like the PNGs.
TEST(ViewRun, RealWindowUnderXvfb) {
    if (system("command -v Xvfb >/dev/null && command -v xwd >/dev/null") != 0) {
        GTEST_SKIP() << "Xvfb or xwd missing (scripts/deps/view.txt)";
    }
    const std::string dir = TempDir();
    // Xvfb picks a free display and writes its number to the pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t xvfb = fork();
    if (xvfb == 0) {
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten",
               "tcp", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char num[16] = {0};
    ssize_t n = read(fds[0], num, sizeof num - 1);
    close(fds[0]);
    ASSERT_GT(n, 0) << "Xvfb did not start";
    const std::string display = ":" + std::string(num, strcspn(num, "\n"));
    const std::string trace_path = dir + "/trace.jsonl";
    std::thread player([&] {
        RunView(dir, Matroska(), "--sid 2 --trace " + trace_path + " --pause 1.2,4 --key 1.3,q",
                "DISPLAY=" + display + " SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=x11");
    });
    // Wait for the pause, then for the paused picture to reach the screen.
    bool paused = false;
    for (int i = 0; i < 300 && !paused; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(trace_path);
        for (std::string line; std::getline(in, line);) {
            paused = paused || line.find("\"ev\":\"pause\"") != std::string::npos;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string shot = dir + "/shot.xwd";
    int rc = system(("xwd -root -silent -display " + display + " -out " + shot).c_str());
    player.join();
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    ASSERT_TRUE(paused) << "the player never paused";
    ASSERT_EQ(rc, 0) << "xwd failed";

    const std::vector<json> trace = ReadTrace(trace_path);
    int64_t last_pts = -1;
    for (const json &e : trace) {
        if (e["ev"] == "resume") {
            break;
        }
        if (e["ev"] == "frame") {
            last_pts = e["pts"];  // the last one before the dump
        }
    }
    Image img;
    std::string err;
    ASSERT_TRUE(ReadXwd(shot, &img, &err)) << err;
    ASSERT_EQ(img.w, clip::kWidth);
    ASSERT_EQ(img.h, clip::kHeight);
    EXPECT_EQ(FrameNumber(img), last_pts / kFrame) << "the window shows another frame";
    for (const auto &c : clip::kBitmapCues) {
        CheckBitmap(img, c, c.start <= last_pts && last_pts < c.end,
                    "window, cue " + std::to_string(c.start));
    }
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// --start moves the clock before playing, --end stops at its clock.
TEST(ViewRun, StartAndEndBoundThePlayback) {
    const std::string dir = TempDir();
    const std::string trace_path = dir + "/trace.jsonl";
    ASSERT_EQ(
        RunView(dir, Matroska(), "--headless --sid 1 --start 2.5 --end 4 --trace " + trace_path),
        0);
    const std::vector<json> trace = ReadTrace(trace_path);
    int64_t first = -1, last = -1;
    bool three_long = false;  // the cue of 2600 .. 3600
    for (const json &e : trace) {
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
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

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
    const std::string dir = TempDir();
    Clip both = Matroska();
    both.path = std::string(SUBOUT_VIEW_CLIP) + " " + SUBOUT_VIEW_CLIP_MP4;
    ASSERT_EQ(RunView(dir, both,
                      "--headless --sid 1 --key 2,x --key 2,0 --trace " + dir + "/trace.jsonl"),
              0);
    const std::vector<std::vector<json>> parts = PartsOf(ReadTrace(dir + "/trace.jsonl"));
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
    std::ifstream in(dir + "/out.txt");
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(out.find("playing " SUBOUT_VIEW_CLIP_MP4 " (2 of 2)"), std::string::npos) << out;
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// A missing file in the middle is said and skipped, and the exit status says
// a file failed; > goes to the next file (and does nothing on the last), q
// ends the whole list.
TEST(ViewRun, MissingFileIsSkippedAndKeysMoveInTheList) {
    const std::string dir = TempDir();
    const std::string missing = dir + "/no-such.mkv";
    Clip three = Matroska();
    three.path = std::string(SUBOUT_VIEW_CLIP) + " " + missing + " " + SUBOUT_VIEW_CLIP_MP4;
    ASSERT_EQ(RunView(dir, three,
                      "--headless --no-audio --sid 2 --key '1,>' --trace " + dir + "/trace.jsonl"),
              1);
    std::ifstream in(dir + "/out.txt");
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(out.find("subout-view: cannot read " + missing + ": No such file"), std::string::npos)
        << out;
    std::vector<std::vector<json>> parts = PartsOf(ReadTrace(dir + "/trace.jsonl"));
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
    ASSERT_EQ(
        RunView(dir, twice, "--headless --no-audio --key 0.3,q --trace " + dir + "/trace.jsonl"),
        0);
    parts = PartsOf(ReadTrace(dir + "/trace.jsonl"));
    EXPECT_EQ(parts.size(), 1u) << "q did not end the list";
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// docs/trace.md against two short runs: on the audio clock with a picture
// written, a pause, a seek, an offset key and a track switch; on the video
// clock with a speed key and the statistics page. Together they show every
// event the page lists.
TEST(ViewRun, TraceHoldsToItsDocumentation) {
    const std::string dir = TempDir();
    const std::string audio = dir + "/audio.jsonl", video = dir + "/video.jsonl";
    ASSERT_EQ(
        RunView(dir, Matroska(),
                "--sid 1 --trace " + audio + " --frames " + dir +
                    " --at 0.6 --pause 0.7,100ms --seek 1.4,0.6 --key 1,x --key 1.2,m --key 1.9,j" +
                    " --end 2.5"),
        0)
        << dir;
    ASSERT_EQ(RunView(dir, Matroska(),
                      "--headless --no-audio --sid 2 --trace " + video +
                          " --key 0.5,] --key 0.8,s --key 1.1,i --end 1.5",
                      "cd " + dir + " &&"),
              0)
        << dir;
    tooltest::TraceDoc doc = tooltest::ReadTraceDoc(SUBOUT_TRACE_DOC, "Events of subout-view");
    ASSERT_GE(doc.events.size(), 10u) << "docs/trace.md lost the events of subout-view";
    tooltest::ExpectTracesHoldToDoc(doc, {ReadTrace(audio), ReadTrace(video)},
                                    {"clear.cause library"});
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

// The statistics page (i) traces the library's counters when it opens; the
// summary and the trace's end give them at the destroy, in step with the
// trace's own sends and draws.
TEST(ViewRun, StatisticsPageAndSummaryAgreeWithTheTrace) {
    const std::string dir = TempDir();
    const std::string trace = dir + "/trace.jsonl";
    tooltest::RunResult r = tooltest::Run("timeout 120 " SUBOUT_VIEW_BIN " " + Matroska().path +
                                          " --headless --no-audio --sid 2 --trace " + trace +
                                          " --key 0.5,i --key 0.9,i --key 1.0,i --end 1.5");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("library: schedule deadline"), std::string::npos) << r.out;
    const std::vector<json> events = ReadTrace(trace);
    ASSERT_FALSE(events.empty());
    int pages = 0, sends = 0, draws = 0;
    for (const json &e : events) {
        pages += e["ev"] == "stats";
        sends += e["ev"] == "send";
        draws += e["ev"] == "draw";
        if (e["ev"] == "stats") {
            EXPECT_EQ(e["library"]["schedule"], "deadline");
            EXPECT_LE(e["library"]["sent"].get<int>(), sends);
        }
    }
    EXPECT_EQ(pages, 2);  // opened, closed (untraced), opened again
    const json &end = events.back();
    ASSERT_EQ(end["ev"], "end");
    EXPECT_EQ(end["library"]["sent"], sends);
    EXPECT_EQ(end["library"]["drawn"], draws);
    EXPECT_EQ(end["library"]["drawn"], end["draws"]);
    if (!HasFailure()) {
        system(("rm -rf " + dir).c_str());
    }
}

}  // namespace
