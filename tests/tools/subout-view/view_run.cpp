/*
 * Runs the player as a child process on a test clip and judges it by the trace and pictures it
 * leaves. Matroska and the functions that build on it pair a clip's path with the cue times to
 * expect; View runs the binary in an OwnDir and returns the exit status, output and parsed trace.
 * The checks then walk the trace's events in order or look up a picture by its "at" time, and
 * report through gtest expectations. The ViewResult owns the directory, so it must stay alive
 * while its pictures are read.
 */
#include "view_run.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "tool_run.h"

namespace viewtest {

// gtest finds this by argument-dependent lookup, so it has to stay in Clip's namespace; without it
// a parameter prints as raw bytes.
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
    // The copied Matroska cues must go first, or the pages would be added behind them; the bitmap
    // cues are kept.
    c.text.clear();
    for (const auto &page : clip::TextPages()) {
        c.text.push_back({page.start, page.end});
    }
    return c;
}

// The name keeps its extension here, while WithSound adds ".mkv" itself. Clip::name stays "mkv".
Clip ClipFile(const std::string &name) {
    Clip c = Matroska();
    c.path = SUBOUT_VIEW_CLIP_DIR "/" + name;
    return c;
}

Clip WithSound(const std::string &name) {
    Clip c = Matroska();
    c.name = name;
    c.path = SUBOUT_VIEW_CLIP_DIR "/" + name + ".mkv";
    return c;
}

OwnDir::OwnDir() {
    // Counts over the whole process, so directories made by several runs in one test differ:
    // view-1, view-2.
    static int dirs = 0;
    path_ = tooltest::TestDir() + "/view-" + std::to_string(++dirs);
    mkdir(path_.c_str(), 0700);
}

OwnDir::~OwnDir() {
    // A moved-from OwnDir has an empty path and must not remove the directory its new owner holds.
    if (!path_.empty() && !::testing::Test::HasFailure()) {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

namespace {

// s with every "{dir}" replaced by dir.
std::string WithDir(std::string s, const std::string &dir) {
    for (size_t at = s.find("{dir}"); at != std::string::npos; at = s.find("{dir}", at)) {
        s.replace(at, 5, dir);
        // Goes on behind the inserted text, so a dir that itself held "{dir}" could not make the
        // loop endless.
        at += dir.size();
    }
    return s;
}

}  // namespace

ViewResult View(const Clip &clip, const std::string &args, const std::string &env, int timeout_s) {
    return View(OwnDir(), clip, args, env, timeout_s);
}

ViewResult View(OwnDir own, const Clip &clip, const std::string &args, const std::string &env,
                int timeout_s) {
    // own is empty after this move, so the path has to be taken from r.dir.
    ViewResult r{std::move(own), -1, "", {}};
    const std::string &dir = r.dir.path();
    const std::string trace = dir + "/trace.jsonl";
    // The shell splits this string: env stands first so that its assignments reach timeout and the
    // player, and args may hold several options. With env "A=1" the command starts "A=1 timeout
    // 120".
    const tooltest::RunResult run = tooltest::Run(
        WithDir(env, dir) + " timeout " + std::to_string(timeout_s) + " " SUBOUT_VIEW_BIN " " +
        clip.path + " " + WithDir(args, dir) + " --trace " + trace);
    // The temporary stream is closed at the end of the statement, so out.txt is complete before
    // any check can fail and keep the directory.
    std::ofstream(dir + "/out.txt") << run.out;
    r.status = run.status;
    r.out = run.out;
    r.trace = tooltest::ReadTrace(trace);
    return r;
}

::testing::AssertionResult Picture(const std::string &path, Image *img) {
    std::string err;
    if (ReadPng(path, img, &err)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << err;
}

// Takes samples in the machine's byte order. A missing file gives an empty vector, and an odd last
// byte is dropped because its read fails.
std::vector<int16_t> ReadPcm(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<int16_t> pcm;
    for (int16_t v; in.read(reinterpret_cast<char *>(&v), sizeof v);) {
        pcm.push_back(v);
    }
    return pcm;
}

// Each entry of "subs" is an array with the start at index 1 and the end at index 2; both are
// compared exactly, without any tolerance.
bool Shows(const json &frame, const Cue &c, bool by_start) {
    for (const json &s : frame["subs"]) {
        if (s[1].get<int64_t>() == c.start && (by_start || s[2].get<int64_t>() == c.end)) {
            return true;
        }
    }
    return false;
}

void CheckFrames(const Clip &clip, const std::vector<json> &trace,
                 const std::set<int> &must_check_sids) {
    // The trace counts tracks from 1 (-1 none), Clip::Of from 0.
    auto track = [](const json &e) {
        return e["sid"].get<int>() > 0 ? e["sid"].get<int>() - 1 : -1;
    };
    // Starting at 0 treats the beginning of the run like a seek to 0, with the same kAfterSeek
    // allowance.
    int64_t segment = 0, offset = 0;
    int sid = -1;
    // Per track and cue index, the number of frames that had to show the cue.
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
                // The cue is looked up by its undelayed times; the offset only moves the time at
                // which it is expected.
                const bool on = Shows(e, c, other == 1);
                // Cues of a track not chosen are tolerated only up to kAfterSeek past the
                // segment's start. A track event alone does not renew that allowance.
                if (other != sid) {
                    EXPECT_FALSE(on && pts > segment + kAfterSeek)
                        << "frame " << pts << " shows cue " << c.start << " of track " << other;
                    continue;
                }
                // For a cue 1000..3000 with no delay or seek, and w for kWindow, frames from 1040
                // + w to before 2960 - w must show it; frames before 960 - w or from 3040 + w on
                // must not. Between these bounds either is accepted.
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
    // Guards against a pass with nothing tested: a run that ended early, or a cue too short for
    // the narrowed window, fails here.
    for (int s : must_check_sids) {
        for (size_t i = 0; i < clip.Of(s).size(); ++i) {
            // The inner parentheses keep the macro from splitting its arguments at the comma in
            // the braces.
            EXPECT_GT((checked[{s, i}]), 0)
                << "cue " << clip.Of(s)[i].start << " of track " << s << " was never checked";
        }
    }
}

// Reads the blocks left to right as bits, highest first, from the green value at each block's
// centre: bright, dark, bright gives 1, 2, 5.
int FrameNumber(const Image &img) {
    int n = 0;
    for (int b = 0; b < clip::kCodeBits; ++b) {
        const uint8_t *p = img.At(clip::kCodeX + b * clip::kCodeStep + clip::kCodeSize / 2,
                                  clip::kCodeY + clip::kCodeSize / 2);
        n = n * 2 + (p[1] > 128 ? 1 : 0);
    }
    return n;
}

int TextRows(const Image &img) {
    int rows = 0;
    for (int y = clip::kBottomAreaY; y < img.h; ++y) {
        for (int x = 0; x < img.w; ++x) {
            const uint8_t *p = img.At(x, y);
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) {
                rows++;
                // One bright pixel is enough, so a row counts once however much text it holds.
                break;
            }
        }
    }
    return rows;
}

// The channels are promoted to int before subtracting, so differences cannot wrap. Against 200, a
// value of 239 is near and 240 is not.
bool Near(const uint8_t *p, int r, int g, int b) {
    return abs(p[0] - r) < 40 && abs(p[1] - g) < 40 && abs(p[2] - b) < 40;
}

// The bitmap cue is drawn exactly where its rectangle says: its fill inside,
// its black edge at the border, plain background just outside.
void CheckBitmap(const Image &img, const clip::BitmapCue &c, bool up, const std::string &what) {
    const int bg = clip::kBackgroundY;
    const uint8_t *inside = img.At(c.x + c.w / 2, c.y + c.h / 2);
    const uint8_t *edge = img.At(c.x, c.y + c.h / 2);
    // Three pixels left of the rectangle, so c.x must be at least 3.
    const uint8_t *outside = img.At(c.x - 3, c.y + c.h / 2);
    // Stretches 16..235 to 0..255, multiplying before the integer division: 126 gives 110 * 255 /
    // 219 = 128.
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

// The result points into trace, which must outlive it unchanged. The 64-bit default makes value()
// return 64 bits, and an event without "at" cannot match a time of 0 or more.
const json *Find(const std::vector<json> &trace, const std::string &ev, int64_t at) {
    for (const json &e : trace) {
        if (e["ev"] == ev && (at < 0 || e.value("at", int64_t{-1}) == at)) {
            return &e;
        }
    }
    return nullptr;
}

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
            // Frames that come during the pause still count as before it, so the gap is measured
            // from the picture that was held.
            if (state < 2) {
                last_before = e["pts"];
            } else if (first_after < 0) {
                first_after = e["pts"];
            }
        }
    }
    // Stops here if the trace does not end up resumed, as the comparisons below would mean
    // nothing.
    ASSERT_EQ(state, 2);
    // Also fails when no frame followed the resume, since first_after is then still -1.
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
                // Exact, so target has to be the time of a frame.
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
        // The end is exclusive: a cue 1000..3000 is required for target 2999 but not for 3000. It
        // may return on any frame after the seek.
        if (c.start <= target && target < c.end) {
            EXPECT_TRUE(back.count(i)) << "cue " << c.start << " did not come back after the seek";
        }
    }
}

void CheckTextPicture(const ViewResult &r, int64_t t) {
    const json *png = Find(r.trace, "png", t);
    ASSERT_NE(png, nullptr) << "no picture at " << t;
    Image img;
    ASSERT_TRUE(Picture(r.Png(t), &img));
    const int64_t pts = (*png)["pts"];
    // Ties the drawn picture to the traced time: pts 2000 must show frame 50.
    EXPECT_EQ(FrameNumber(img), pts / kFrame) << "at " << t;
    EXPECT_GT(pts + kFrame, t);
    int up = 0;
    for (const auto &c : clip::kTextCues) {
        up += c.start <= t && t < c.end ? 1 : 0;
    }
    // None up needs 0 rows, one needs 5 to 19, and two or more need at least 20.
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

void CheckPictureOfTime(const ViewResult &r, int64_t t, int sid) {
    const json *png = Find(r.trace, "png", t);
    ASSERT_NE(png, nullptr) << "no picture at " << t;
    const int64_t pts = (*png)["pts"];
    // For t = 2010 the frame at 2000 fits; 1960 ended at 2000 and 2040 has not begun.
    EXPECT_TRUE(pts <= t && t < pts + kFrame) << "picture " << pts << " is not up at " << t;
    // sid counts from 1 here, unlike in CheckFrames.
    if (sid == 1) {
        CheckTextPicture(r, t);
        return;
    }
    Image img;
    ASSERT_TRUE(Picture(r.Png(t), &img));
    // Goes through the cues that are not up as well, whose rectangles must show background.
    for (const auto &b : clip::kBitmapCues) {
        CheckBitmap(img, b, b.start <= t && t < b.end,
                    "at " + std::to_string(t) + ", cue " + std::to_string(b.start));
    }
}

}  // namespace viewtest
