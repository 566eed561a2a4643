// What the runs of subout-view share: the test clips and the cues they should
// show, one run of the player in a directory of its own (View), and the
// checks of its trace and pictures.
#ifndef SUBOUT_TESTS_VIEW_RUN_H
#define SUBOUT_TESTS_VIEW_RUN_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clip.h"
#include "image.h"
#include "subout.h"

namespace viewtest {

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

void PrintTo(const Clip &c, std::ostream *os);

// clip.mkv: SubRip and DVB.
Clip Matroska();
// clip.mp4: the text as pages of the cues (mov_text) and DVD bitmaps.
Clip Mp4();
// Another clip of the build's (name: its file name) with the cues of clip.mkv.
Clip ClipFile(const std::string &name);
// The Matroska clip's pictures and cues with sound of another length
// (tail.mkv: 8 s, short.mkv: 3 s).
Clip WithSound(const std::string &name);

// The runs of both clips (instantiated with Matroska and Mp4 once).
class ViewClip : public ::testing::TestWithParam<Clip> {};

// A directory of its own inside the test process's, removed again when it
// goes out of scope unless the test has failed (what it holds shows why).
class OwnDir {
public:
    OwnDir();
    OwnDir(OwnDir &&o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    OwnDir &operator=(OwnDir &&) = delete;
    ~OwnDir();
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// One run of the player and what it left: the exit status (124: killed for
// outlasting its time), the output (also in dir/out.txt) and the trace.
struct ViewResult {
    OwnDir dir;
    int status = -1;
    std::string out;  // stdout and stderr
    std::vector<json> trace;
    // The picture --frames wrote for --at t.
    std::string Png(int64_t t) const { return dir / ("at-" + std::to_string(t) + ".png"); }
};

// Runs subout-view on clip.path with args and --trace DIR/trace.jsonl, in a
// directory of the run's own; "{dir}" in args and env stands for it. A run
// that outlasts timeout_s is killed.
ViewResult View(const Clip &clip, const std::string &args, const std::string &env = "",
                int timeout_s = 120);
// The same in a directory made beforehand (to watch the trace as it grows).
ViewResult View(OwnDir own, const Clip &clip, const std::string &args, const std::string &env = "",
                int timeout_s = 120);

// Reads a picture, saying why not in the failure.
::testing::AssertionResult Picture(const std::string &path, Image *img);

// The samples of a raw 16-bit sound file (SDL's disk driver).
std::vector<int16_t> ReadPcm(const std::string &path);

// Whether a traced frame shows the cue. Bitmap cues (by_start) are known by
// their start: their decoders give ends of their own (DVB its page time-out,
// DVD its own clock's steps).
bool Shows(const json &frame, const Cue &c, bool by_start);

// Every presented frame inside a cue's time, narrowed by the library's window
// and one frame (and after a seek by the library's first-frame wait), shows
// the cue; no frame outside the widened time shows it. Cue times move with the
// subtitle delay, the cues with the track shown. Every cue of a track in
// must_check_sids (from 0) is checked on some frames.
void CheckFrames(const Clip &clip, const std::vector<json> &trace,
                 const std::set<int> &must_check_sids);

// The frame number the clip's picture shows in its row of blocks.
int FrameNumber(const Image &img);

// At the clip's size one line of text covers 12 to 15 white rows (with a
// descender), two about 25.
constexpr int kTwoLines = 20;

// Rows of the bottom area that hold near-white (text) pixels.
int TextRows(const Image &img);

bool Near(const uint8_t *p, int r, int g, int b);

// The bitmap cue is drawn exactly where its rectangle says: its fill inside,
// its black edge at the border, plain background just outside.
void CheckBitmap(const Image &img, const clip::BitmapCue &c, bool up, const std::string &what);

// The first event ev (with "at" == at, if at >= 0), or nullptr.
const json *Find(const std::vector<json> &trace, const std::string &ev, int64_t at = -1);

// The pause held the clock: while paused only the picture of the paused time
// may still come, and the next one after it follows on.
void CheckPauseHeld(const std::vector<json> &trace);

// The seek lands on its target and brings back the text cues up there, also
// those that began before the key frame it lands on.
void CheckSeekBringsBack(const Clip &clip, const std::vector<json> &trace, int64_t target);

// The PNG at t: the frame of that time, text exactly while a cue is up (two
// lines while two are).
void CheckTextPicture(const ViewResult &r, int64_t t);

// The PNG at t is the picture up at time t (of time t itself when t is a
// picture's time) and shows exactly the cues of track sid (1 text, 2 bitmaps)
// up at t.
void CheckPictureOfTime(const ViewResult &r, int64_t t, int sid);

// The test seam (SUBOUT_VIEW_TEST_CALLBACK_DELAY_MS): every draw and clear
// reaches the player this long after the library called it, as a callback a
// few ms after its time does.
constexpr const char *kLateCallbacks = "SUBOUT_VIEW_TEST_CALLBACK_DELAY_MS=10";

}  // namespace viewtest

#endif
