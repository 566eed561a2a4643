// Runs of subout-view on the test clips judged by the tracks they show: the
// text and the bitmap track on either clock and schedule, a track chosen by
// language, a subtitle file as a further track, and the sound tracks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "view_run.h"

namespace viewtest {
namespace {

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

// The text track's run on a clip and a schedule.
struct TextRun {
    Clip clip;
    std::string schedule;
};

void PrintTo(const TextRun &t, std::ostream *os) {
    *os << t.clip.name << " " << t.schedule;
}

class TextTrack : public ::testing::TestWithParam<TextRun> {};

// On polling (--schedule poll) the same pictures, with the pages that others
// follow stretched for polling's margins.
TEST_P(TextTrack, OnAudioClockWithPauseAndSeek) {
    const TextRun &run = GetParam();
    const ViewResult r =
        View(run.clip, (run.schedule == "poll" ? "--schedule poll " : "") +
                           std::string("--sid 1 --frames {dir} --at 0.7,1.2,2.4,2.8,3.3 "
                                       "--pause 1.8,0.6 --seek 3.5,1.2"));
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_FALSE(r.trace.empty());
    EXPECT_EQ(r.trace.front()["clock_source"], "audio");
    CheckFrames(run.clip, r.trace, {0});
    ASSERT_NO_FATAL_FAILURE(CheckPauseHeld(r.trace));
    CheckSeekBringsBack(run.clip, r.trace, 1200);
    CheckPageSends(r.trace, run.schedule);
    for (int64_t t : {700, 1200, 2400, 2800, 3300}) {
        ASSERT_NO_FATAL_FAILURE(CheckTextPicture(r, t));
    }
}

// Matroska and MP4 in deadline mode (the default), Matroska on polling.
INSTANTIATE_TEST_SUITE_P(Schedules, TextTrack,
                         ::testing::Values(TextRun{Matroska(), "deadline"},
                                           TextRun{Mp4(), "deadline"}, TextRun{Matroska(), "poll"}),
                         [](const ::testing::TestParamInfo<TextRun> &i) {
                             return i.param.clip.name + "_" + i.param.schedule;
                         });

TEST_P(ViewClip, BitmapTrackOnVideoClock) {
    const Clip &clip = GetParam();
    const ViewResult r =
        View(clip, "--sid 2 --no-audio --status --frames {dir} --at 1,2,3,4.5,5.5");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_FALSE(r.trace.empty());
    EXPECT_EQ(r.trace.front()["clock_source"], "video");
    CheckFrames(clip, r.trace, {1});
    for (int64_t t : {1000, 2000, 3000, 4500, 5500}) {
        const json *png = Find(r.trace, "png", t);
        ASSERT_NE(png, nullptr) << "no picture at " << t;
        Image img;
        ASSERT_TRUE(Picture(r.Png(t), &img));
        EXPECT_EQ(FrameNumber(img), (*png)["pts"].get<int64_t>() / kFrame) << "at " << t;
        for (const auto &c : clip::kBitmapCues) {
            CheckBitmap(img, c, c.start <= t && t < c.end,
                        "at " + std::to_string(t) + ", cue " + std::to_string(c.start));
        }
    }
}

// Matroska: SubRip and DVB; MP4: mov_text and DVD.
INSTANTIATE_TEST_SUITE_P(Clips, ViewClip, ::testing::Values(Matroska(), Mp4()),
                         [](const ::testing::TestParamInfo<Clip> &i) { return i.param.name; });

// No sound device opens (SDL's audio driver names none that exists): the
// player says so and plays the file on the video clock, sound left out.
TEST(ViewRun, NoSoundDevicePlaysOnVideoClock) {
    const ViewResult r = View(Matroska(), "--headless --sid 1", "SDL_AUDIODRIVER=no-such-driver");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_FALSE(r.trace.empty());
    EXPECT_EQ(r.trace.front()["clock_source"], "video");
    CheckFrames(Matroska(), r.trace, {0});
}

// A subtitle delay of -3 s shows every cue 3 s early, each once and for its
// whole time: the cues are read that much further ahead.
TEST(ViewRun, NegativeDelayBeyondTheReadAhead) {
    const Clip c = Matroska();
    // The cues from 3.5 s on, shown from 0.5 s.
    const ViewResult r = View(c, "--headless --no-audio --sid 2 --offset -3");
    ASSERT_EQ(r.status, 0) << r.out;
    CheckFrames(c, r.trace, {});
    std::map<int64_t, int> draws;
    for (const json &e : r.trace) {
        if (e["ev"] == "draw") {
            draws[e["pts"].get<int64_t>()]++;
        }
    }
    for (const auto &b : clip::kBitmapCues) {
        if (b.start >= 3000) {
            EXPECT_EQ(draws[b.start], 1) << "cue " << b.start;
        }
    }
}

// --sub-file: a SubRip file beside the clip's two tracks is the third track
// (--sid 3), its cues shown at their times, also after a seek back into one.
TEST(ViewRun, SubtitleFileIsATrackBesideTheFilesOwn) {
    const OwnDir files;
    const std::string srt = files / "extra.srt";
    std::ofstream(srt) << "1\n00:00:00,700 --> 00:00:01,900\nExtra one\n\n"
                          "2\n00:00:02,300 --> 00:00:04,100\nExtra two\n\n"
                          "3\n00:00:04,500 --> 00:00:05,400\nExtra three\n\n";
    Clip c = Matroska();
    c.text = {{700, 1900}, {2300, 4100}, {4500, 5400}};
    ViewResult r = View(c, "--headless --no-audio --sub-file " + srt + " --sid 3 --seek 4.6,2.8");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_FALSE(r.trace.empty());
    EXPECT_EQ(r.trace.front()["sid"], 3);
    for (json &e : r.trace) {
        if (e.contains("sid") && e["sid"] == 3) {
            e["sid"] = 1;  // the checks know the text cues as the first track
        }
    }
    CheckFrames(c, r.trace, {0});
    CheckSeekBringsBack(c, r.trace, 2800);
}

// Speed with sound (as mpv's scaletempo): at --speed 2 the clock stays the
// audio clock, the 6 s clip plays as about 3 s of sound whose 440 Hz tone
// keeps its pitch, and the cues come at their media times.
TEST(ViewRun, SpeedWithSoundKeepsThePitch) {
    const ViewResult r = View(Matroska(), "--headless --speed 2 --sid 1",
                              "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE={dir}/sound.raw");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_FALSE(r.trace.empty());
    EXPECT_EQ(r.trace.front()["clock_source"], "audio");
    CheckFrames(Matroska(), r.trace, {0});
    const std::vector<int16_t> pcm = ReadPcm(r.dir / "sound.raw");
    const double seconds = static_cast<double>(pcm.size()) / clip::kSampleRate;
    EXPECT_GT(seconds, 2.5);
    EXPECT_LT(seconds, 4.0) << "the sound was not sped up";
    ASSERT_GT(pcm.size(), static_cast<size_t>(clip::kSampleRate));
    int crossings = 0;  // over the second half second: two a cycle
    for (size_t i = clip::kSampleRate / 2 + 1; i < static_cast<size_t>(clip::kSampleRate); ++i) {
        crossings += (pcm[i - 1] < 0) != (pcm[i] < 0) ? 1 : 0;
    }
    EXPECT_NEAR(crossings * 2, 880, 40) << "the tone's pitch changed";
}

// Without --sid, --slang picks the first track tagged with one of its
// languages (the clip: text "eng", bitmap "deu"), else a track flagged
// default, else one flagged forced, as mpv picks (flags.mkv: text forced,
// bitmap default); --sid wins over them. The trace and the first line of
// output give the track as --sid counts it.
TEST(ViewRun, TrackChosenByLanguageAndFlags) {
    const struct {
        Clip clip;
        const char *args;
        int sid;
    } cases[] = {{Matroska(), "--slang fra,deu", 2},     {Matroska(), "--slang eng", 1},
                 {Matroska(), "--slang deu --sid 1", 1}, {Matroska(), "--slang eng --sid no", -1},
                 {ClipFile("flags.mkv"), "", 2},         {ClipFile("flags.mkv"), "--slang eng", 1}};
    for (const auto &c : cases) {
        const ViewResult r = View(c.clip, std::string("--headless --no-audio --end 0.3 ") + c.args);
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_FALSE(r.trace.empty());
        EXPECT_EQ(r.trace.front()["sid"], c.sid) << c.clip.path << " " << c.args;
        const std::string showing =
            "2 subtitle tracks, showing " + (c.sid > 0 ? std::to_string(c.sid) : "none");
        EXPECT_NE(r.out.find(showing), std::string::npos) << c.args << ": " << r.out;
    }
}

// As mpv's --sub-auto exact (the default): a subtitle file beside the video
// with its name (movie.srt beside movie.mkv) is a further track; another
// name is not; --sub-auto no loads none.
TEST(ViewRun, SubtitleFileBesideTheVideoIsLoaded) {
    const struct {
        const char *args;
        int tracks;
    } cases[] = {{"", 3}, {"--sub-auto no", 2}};
    for (const auto &c : cases) {
        OwnDir own;
        Clip movie = Matroska();
        movie.path = own / "movie.mkv";
        ASSERT_EQ(symlink(SUBOUT_VIEW_CLIP, movie.path.c_str()), 0);
        std::ofstream(own / "movie.srt") << "1\n00:00:00,100 --> 00:00:00,900\nBeside\n\n";
        std::ofstream(own / "other.srt") << "1\n00:00:00,100 --> 00:00:00,900\nOther\n\n";
        const ViewResult r =
            View(std::move(own), movie, std::string("--headless --no-audio --end 0.3 ") + c.args);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(std::to_string(c.tracks) + " subtitle tracks"), std::string::npos)
            << c.args << ": " << r.out;
    }
}

// Sound tracks (sounds.mkv: 440 Hz, then 880 Hz): --aid 2 plays the second,
// so does --alang in its language, and # switches to the next one from the
// current position.
TEST(ViewRun, SoundTrackChoiceAndSwitch) {
    const Clip c = ClipFile("sounds.mkv");
    auto crossings = [](const std::string &raw, double from_s) {
        const std::vector<int16_t> pcm = ReadPcm(raw);
        int n = 0;  // over half a second: a 440 Hz tone crosses 440 times
        const size_t a = static_cast<size_t>(from_s * clip::kSampleRate);
        for (size_t i = a + 1; i < std::min(pcm.size(), a + clip::kSampleRate / 2); ++i) {
            n += (pcm[i - 1] < 0) != (pcm[i] < 0) ? 1 : 0;
        }
        return n;
    };
    const std::string disk = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE={dir}/sound.raw";
    const ViewResult aid = View(c, "--headless --aid 2 --end 1.5", disk);
    ASSERT_EQ(aid.status, 0) << aid.out;
    EXPECT_NEAR(crossings(aid.dir / "sound.raw", 0.5), 880, 30)
        << "--aid 2 did not play the second track";
    // The tracks' languages: "eng", then "fra".
    const ViewResult alang = View(c, "--headless --alang deu,fra --end 1.5", disk);
    ASSERT_EQ(alang.status, 0) << alang.out;
    EXPECT_NEAR(crossings(alang.dir / "sound.raw", 0.5), 880, 30)
        << "--alang fra did not play the second track";
    const ViewResult hash = View(c, "--headless --key 1,# --end 3", disk);
    ASSERT_EQ(hash.status, 0) << hash.out;
    EXPECT_NEAR(crossings(hash.dir / "sound.raw", 0.3), 440, 30)
        << "not the first track at the start";
    EXPECT_NEAR(crossings(hash.dir / "sound.raw", 2.0), 880, 30)
        << "# did not switch the sound track";
}

// The sound outlasts the pictures and the file stores its last second of
// pictures after all of the sound (lateend.mkv, as some muxers write it): the
// pictures play on at their pace to the last one, none standing while the
// demuxer reads for them, none dropped when they come.
TEST(ViewRun, PicturesStoredAfterTheSoundPlayOnToTheEnd) {
    const ViewResult r = View(WithSound("lateend"), "--headless --sid 1 --start 4", "", 60);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<int64_t> pts;
    std::vector<double> mono;
    for (const json &e : r.trace) {
        if (e["ev"] == "frame") {
            pts.push_back(e["pts"]);
            mono.push_back(e["mono"]);
        }
    }
    ASSERT_FALSE(pts.empty()) << r.out;
    EXPECT_GE(pts.back(), clip::kLengthMs - 2 * kFrame) << "the last pictures never came";
    // A loaded machine may drop a late picture now and then, not a run of them.
    for (size_t i = 1; i < pts.size(); ++i) {
        EXPECT_LE(pts[i] - pts[i - 1], 3 * kFrame) << "pictures dropped before " << pts[i];
        EXPECT_LT(mono[i] - mono[i - 1], 10 * kFrame) << "the picture " << pts[i - 1] << " stood";
    }
}

}  // namespace
}  // namespace viewtest
