// Runs of subout-view with scripted keys (--key): track, delay and speed,
// mpv's meanings, the on-screen message, the subtitles' look, the mouse,
// frame steps with and without sound, volume and mute.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "view_run.h"

namespace viewtest {
namespace {

// Keys: j switches from the text track to the bitmap track (read again from
// the current position), x three times delays the subtitles by 300 ms and ]
// speeds the video clock up by 10%.
TEST(ViewRun, KeysSwitchTrackAndDelay) {
    const ViewResult r = View(Matroska(),
                              "--sid 1 --no-audio --key 1.2,j --key 2.02,x --key 2.02,x "
                              "--key 2.02,x --key 2.12,]");
    ASSERT_EQ(r.status, 0) << r.out;
    const json *track = Find(r.trace, "track");
    ASSERT_NE(track, nullptr);
    EXPECT_EQ((*track)["sid"], 2);
    int64_t offset = 0;
    for (const json &e : r.trace) {
        offset = e["ev"] == "offset" ? e["offset"].get<int64_t>() : offset;
    }
    EXPECT_EQ(offset, 300);
    const json *speed = Find(r.trace, "speed");
    ASSERT_NE(speed, nullptr);
    EXPECT_NEAR((*speed)["speed"].get<double>(), 1.1, 1e-3);
    // The text cues up at 1200 go, the bitmap one up then comes, and the later
    // bitmap cues come 300 ms late. The delay changes between two pictures:
    // a cue already taken off does not come back.
    CheckFrames(Matroska(), r.trace, {1});
}

// Keys as mpv has them: Z sets the delay later (not earlier, as z), escape
// only leaves fullscreen (it does not quit), j with no subtitle track and
// PgUp/PgDn with no chapters do nothing (no seek, no end).
TEST(ViewRun, KeysActAsMpvs) {
    const ViewResult r = View(ClipFile("nosubs.mkv"),
                              "--headless --no-audio --key 0.3,j --key 0.4,escape --key 0.5,Z "
                              "--key 0.6,pgup --key 0.7,pgdwn --end 1.5");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<int64_t> offsets;
    int64_t ended = -1;
    for (const json &e : r.trace) {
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
}

// A key's on-screen message (as mpv's OSD): white text on a dark box at the
// top left for a moment after the key, none before.
TEST(ViewRun, KeyShowsAMessageOnThePicture) {
    const ViewResult r =
        View(Matroska(), "--headless --no-audio --sid 1 --key 1,x --frames {dir} --at 0.9,1.3");
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<int64_t, int> white;
    for (int64_t t : {900, 1300}) {
        Image img;
        ASSERT_TRUE(Picture(r.Png(t), &img));
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < img.w; ++x) {
                const uint8_t *p = img.At(x, y);
                white[t] += p[0] > 200 && p[1] > 200 && p[2] > 200 ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(white[900], 0) << "a message before any key";
    EXPECT_GT(white[1300], 10) << "no message after the key";
}

// v hides the subtitles (the library still times them) and shows them
// again; J goes to the previous track (from the text track back through
// "none" to the bitmap track).
TEST(ViewRun, HideSubtitlesAndPreviousTrack) {
    const ViewResult r = View(Matroska(),
                              "--headless --no-audio --sid 1 --key 0.6,v --key 1.3,v --key 3.5,J "
                              "--key 3.7,J --frames {dir} --at 1,1.45");
    ASSERT_EQ(r.status, 0) << r.out;
    Image img;
    ASSERT_TRUE(Picture(r.Png(1000), &img));
    EXPECT_EQ(TextRows(img), 0) << "hidden subtitles drawn";
    ASSERT_TRUE(Picture(r.Png(1450), &img));
    EXPECT_GT(TextRows(img), 4) << "subtitles not shown again";
    std::vector<int> sids;
    for (const json &e : r.trace) {
        if (e["ev"] == "track") {
            sids.push_back(e["sid"]);
        }
    }
    EXPECT_EQ(sids, (std::vector<int>{-1, 2}));
}

// r raises the text (8 presses: 8% of the height), G draws it larger.
TEST(ViewRun, TextPositionAndSizeKeys) {
    std::string keys;
    for (int i = 0; i < 8; ++i) {
        keys += " --key 0.7,r";
    }
    keys += " --key 0.7,G --key 0.7,G";
    const ViewResult r =
        View(Matroska(), "--headless --no-audio --sid 1" + keys + " --frames {dir} --at 0.6,0.95");
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<int64_t, int> top, rows;
    for (int64_t t : {600, 950}) {
        Image img;
        ASSERT_TRUE(Picture(r.Png(t), &img));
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
}

// The mouse as mpv's: a click pauses and resumes, the wheel seeks 10 s.
TEST(ViewRun, MouseClickPausesAndWheelSeeks) {
    const ViewResult r = View(WithSound("tail"),
                              "--headless --no-audio --sid 1 --key 0.5,click --key 0.5,wheel-up "
                              "--key 0.5,click");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> evs;
    for (const json &e : r.trace) {
        const std::string ev = e["ev"];
        if (ev == "pause" || ev == "resume" || ev == "seek") {
            evs.push_back(ev == "seek" ? "seek " + std::to_string(e["to"].get<int64_t>()) : ev);
        }
    }
    EXPECT_EQ(evs, (std::vector<std::string>{"pause", "seek 7500", "resume"}));
}

// . pauses and steps one picture on at each press, , one back (a seek to the
// picture before, landing paused); space plays on.
TEST(ViewRun, FrameStepForwardAndBack) {
    const ViewResult r = View(Matroska(),
                              "--headless --no-audio --sid 1 --key 1,. --key 1,. --key 1,. "
                              "--key 1,, --key 1,space");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<int64_t> stepped;  // pictures between the pause and the step back
    int64_t back_to = -1, after_back = -1;
    int state = 0;  // 0 playing, 1 paused, 2 stepped back
    for (const json &e : r.trace) {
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
}

// A frame step onto a cue's first picture shows the cue on it, in both
// scheduling modes: the step that pauses (onto 520, "One" starts at 500) and
// one made while paused (onto 800, a bitmap), also when the draw reaches the
// player a few ms after the step (the seam). Space then plays on to the end.
TEST(ViewRun, FrameStepOntoACueShowsIt) {
    const struct {
        const char *keys;
        int64_t at;  // the picture stepped onto
        int sid;
    } cases[] = {
        {"--sid 1 --key 0.49,. --key 0.49,space", 520, 1},
        {"--sid 2 --key 0.73,. --key 0.73,. --key 0.73,space", 800, 2},
    };
    for (const char *mode : {"deadline", "poll"}) {
        for (const auto &c : cases) {
            const std::string args = std::string("--headless --schedule ") + mode + " " + c.keys +
                                     " --end 1.2 --frames {dir} --at " + std::to_string(c.at) +
                                     "ms";
            const ViewResult r = View(Matroska(), args, kLateCallbacks, 60);
            ASSERT_EQ(r.status, 0) << args << ": " << r.out;
            SCOPED_TRACE(args);
            // The picture came while paused: the step's.
            bool paused = false, stepped = false;
            for (const json &e : r.trace) {
                paused = e["ev"] == "pause" || (paused && e["ev"] != "resume");
                stepped = stepped || (paused && e["ev"] == "frame" && e["pts"] == c.at);
            }
            EXPECT_TRUE(stepped) << "no step onto " << c.at;
            CheckPictureOfTime(r, c.at, c.sid);
        }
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
        std::string keys;
        for (int i = 0; i < c.on + c.back; ++i) {
            keys += i < c.on ? " --key 1,." : " --key 1,,";
        }
        // The scripted pause holds the last picture half a second, a gap in
        // the sound, then plays on.
        const ViewResult r = View(Matroska(), "--headless --sid no" + keys + " --pause 1,0.5",
                                  "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE={dir}/sound.raw");
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<int64_t> stepped;  // pictures while paused
        int64_t resumed = -1;
        bool paused = false;
        for (const json &e : r.trace) {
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
        const std::vector<int16_t> pcm = ReadPcm(r.dir / "sound.raw");
        const size_t block = clip::kSampleRate / 1000;
        std::vector<bool> tone;
        for (size_t at = 0; at + block <= pcm.size(); at += block) {
            int peak = 0;
            for (size_t k = at; k < at + block; ++k) {
                peak = std::max(peak, std::abs(static_cast<int>(pcm[k])));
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
    }
}

// Volume and mute (9/0, m as in mpv) act on the sound played: SDL's disk
// driver writes it to a file, 16-bit mono at 48 kHz from clock 0.
TEST(ViewRun, VolumeAndMuteActOnTheSound) {
    std::string keys;
    for (int i = 0; i < 5; ++i) {
        keys += " --key 1,9";  // 100% down to 90%
    }
    const ViewResult r = View(Matroska(), "--headless --sid no" + keys + " --key 3,m",
                              "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE={dir}/sound.raw");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<int16_t> pcm = ReadPcm(r.dir / "sound.raw");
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
    // --mute starts muted, as mpv's; m brings the sound back.
    const ViewResult muted = View(Matroska(), "--headless --sid no --mute --key 1,m --end 2",
                                  "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE={dir}/sound.raw");
    ASSERT_EQ(muted.status, 0) << muted.out;
    const std::vector<int16_t> quiet = ReadPcm(muted.dir / "sound.raw");
    ASSERT_GT(quiet.size(), static_cast<size_t>(clip::kSampleRate * 3 / 2));
    EXPECT_EQ(*std::max_element(quiet.begin(), quiet.begin() + clip::kSampleRate * 4 / 5), 0)
        << "--mute did not start muted";
    EXPECT_GT(*std::max_element(quiet.begin() + clip::kSampleRate * 13 / 10,
                                quiet.begin() + clip::kSampleRate * 3 / 2),
              1000)
        << "m did not unmute";
}

}  // namespace
}  // namespace viewtest
