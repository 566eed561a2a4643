// Runs of subout-view judged by its pictures: ASS animation, PGS bitmaps
// without an end, anamorphic video, fonts the file carries, a screenshot, a
// file without pictures, and its real window under Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "view_run.h"

namespace viewtest {
namespace {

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
    const ViewResult r =
        View(ClipFile("ass.mkv"),
             "--headless --no-audio --sid 1 --frames {dir} --at 0.7,1.5,2.3,3.1,3.8");
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<int64_t, TextInk> ink;
    for (int64_t t : {700, 1500, 2300, 3100, 3800}) {
        Image img;
        ASSERT_TRUE(Picture(r.Png(t), &img));
        ink[t] = InkOf(img);
    }
    ASSERT_GT(ink[700].pixels, 0) << "no moving line at 700";
    EXPECT_GT(ink[1500].mean_x, ink[700].mean_x + 40) << "the \\move line stood still";
    EXPECT_GT(ink[2300].mean_x, ink[1500].mean_x + 40) << "the \\move line stood still";
    ASSERT_GT(ink[3800].pixels, 0) << "the \\fad line is not up in its middle";
    EXPECT_LT(ink[3100].peak, ink[3800].peak - 60) << "no fade-in";
}

// PGS gives its pictures no end: each stays until the next display set. Cues
// of 3 s are shown for their whole time, not cut by the library's 2 s rule
// for frames without duration, and are placed on the doubled canvas scaled;
// a seek back into a cue brings it back.
TEST(ViewRun, PgsCuesWithoutEndStayUntilTheNext) {
    Clip c = ClipFile("pgs.mkv");
    c.bitmap.clear();
    for (const auto &b : clip::kPgsCues) {
        c.bitmap.push_back({b.start, b.end});
    }
    const ViewResult r = View(
        c, "--headless --no-audio --sid 2 --frames {dir} --at 1,2.6,3.2,4.5,5.5 --seek 5.6,1.5");
    ASSERT_EQ(r.status, 0) << r.out;
    CheckFrames(c, r.trace, {1});
    for (int64_t t : {1000, 2600, 3200, 4500, 5500}) {
        Image img;
        ASSERT_TRUE(Picture(r.Png(t), &img));
        for (const auto &b : clip::kPgsCues) {
            CheckBitmap(img, b, b.start <= t && t < b.end,
                        "at " + std::to_string(t) + ", cue " + std::to_string(b.start));
        }
    }
}

// Pixels 32:27 wide: the picture is shown 379 pixels wide (320 * 32 / 27),
// the frame number readable where its blocks are stretched to, and the DVB
// rectangle stretched with it.
TEST(ViewRun, AnamorphicPictureAtItsDisplayAspect) {
    const ViewResult r =
        View(ClipFile("sar.mkv"), "--headless --no-audio --sid 2 --frames {dir} --at 1");
    ASSERT_EQ(r.status, 0) << r.out;
    const json *png = Find(r.trace, "png", 1000);
    ASSERT_NE(png, nullptr);
    Image img;
    ASSERT_TRUE(Picture(r.Png(1000), &img));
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
}

// Writes the test clip at another picture size (make_clip --size) into dir.
bool SizedClip(const OwnDir &dir, const std::string &size, int length_ms, Clip *clip) {
    *clip = ClipFile("clip.mkv");
    clip->path = dir / (size + ".mkv");
    const std::string make = std::string(SUBOUT_MAKE_CLIP) + " " + clip->path + " --size " + size +
                             " --length " + std::to_string(length_ms) + " 2>&1";
    return system(make.c_str()) == 0;
}

// A clip of another size (make_clip --size): each picture written is the one
// of its time, at that size, plain where no cue is up and with the text over
// it where one is (pictures are converted into reused buffers, and copied only
// to draw over them).
TEST(ViewRun, PicturesOfALargerClipAreTheirOwn) {
    OwnDir made;
    Clip c;
    ASSERT_TRUE(SizedClip(made, "640x360", 2000, &c));
    const ViewResult r = View(c, "--headless --no-audio --sid 1 --frames {dir} --at 0.2,0.7,1.8");
    ASSERT_EQ(r.status, 0) << r.out;
    for (int64_t t : {200, 700, 1800}) {
        SCOPED_TRACE(t);
        const json *png = Find(r.trace, "png", t);
        ASSERT_NE(png, nullptr);
        Image img;
        ASSERT_TRUE(Picture(r.Png(t), &img));
        ASSERT_EQ(img.w, 640);
        ASSERT_EQ(img.h, 360);
        EXPECT_EQ(FrameNumber(img), (*png)["pts"].get<int64_t>() / kFrame);
        // "One" is up from 0.5 to 1.5 s, "Two" from 1 to 2.2 s.
        EXPECT_EQ(TextRows(img) > 0, t != 200) << TextRows(img) << " rows of text";
    }
}

// Default text at 720 lines, in numbers taken from mpv's defaults (not from
// mpv): a size of 55 is a font of 55 pixels there, DejaVu Sans's capitals 0.73
// of it high (40 rows), its baseline 0.236 of it (13 pixels) above the margin
// of 22, at row 685.
TEST(ViewRun, DefaultTextAt720LinesIsSizedAsMpvSizesIt) {
    OwnDir made;
    Clip c;
    ASSERT_TRUE(SizedClip(made, "1280x720", 1000, &c));
    const ViewResult r = View(c, "--headless --no-audio --sid 1 --frames {dir} --at 0.7");
    ASSERT_EQ(r.status, 0) << r.out;
    Image img;
    ASSERT_TRUE(Picture(r.Png(700), &img));
    ASSERT_EQ(img.h, 720);
    int rows = 0, lowest = -1;
    for (int y = 540; y < img.h; ++y) {
        bool white = false;
        for (int x = 0; x < img.w && !white; ++x) {
            const uint8_t *p = img.At(x, y);
            white = p[0] > 200 && p[1] > 200 && p[2] > 200;
        }
        if (white) {
            rows++;
            lowest = y;
        }
    }
    // "One" is up from 0.5 to 1.5 s.
    // About 37 of the capitals' 40 rows are white past their antialiased
    // edges (12 of 13 at 240 lines); within a few pixels of that.
    EXPECT_NEAR(rows, 37, 3);
    EXPECT_NEAR(lowest, 685, 3);
}

// A display matrix that turns the pictures a quarter clockwise (portrait.mp4,
// as a phone held upright records): shown 240x320, the frame number readable
// where the turn puts its blocks, the text upright at the bottom.
TEST(ViewRun, DisplayMatrixTurnsThePicture) {
    const ViewResult r = View(ClipFile("portrait.mp4"),
                              "--headless --no-audio --sid 1 --frames {dir} --at 1 --end 1.2");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.trace.front()["w"], clip::kHeight);
    EXPECT_EQ(r.trace.front()["h"], clip::kWidth);
    const json *png = Find(r.trace, "png", 1000);
    ASSERT_NE(png, nullptr);
    Image img;
    ASSERT_TRUE(Picture(r.Png(1000), &img));
    ASSERT_EQ(img.w, clip::kHeight);
    ASSERT_EQ(img.h, clip::kWidth);
    // A quarter clockwise: the clip's (x, y) is shown at (239 - y, x).
    int n = 0;
    for (int b = 0; b < clip::kCodeBits; ++b) {
        const int x = clip::kCodeX + b * clip::kCodeStep + clip::kCodeSize / 2;
        const uint8_t *p = img.At(clip::kHeight - 1 - (clip::kCodeY + clip::kCodeSize / 2), x);
        n = n * 2 + (p[1] > 128 ? 1 : 0);
    }
    EXPECT_EQ(n, (*png)["pts"].get<int64_t>() / kFrame) << "not turned a quarter clockwise";
    // "One" (0.5 .. 1.5 s): white rows at the bottom, left of the code's
    // column (x 118 .. 150 now).
    int text_rows = 0;
    for (int y = img.h - 60; y < img.h; ++y) {
        bool white = false;
        for (int x = 0; x < 110; ++x) {
            white = white || Near(img.At(x, y), 255, 255, 255);
        }
        text_rows += white ? 1 : 0;
    }
    EXPECT_GT(text_rows, 5) << "no upright text at the bottom";
}

// Video tagged BT.709 is converted to RGB with BT.709's matrix, as mpv does
// (bt709.mkv: 75% cyan is 0,191,191; BT.601's matrix would give 16,211,189).
TEST(ViewRun, Bt709VideoKeepsItsColours) {
    const ViewResult r =
        View(ClipFile("bt709.mkv"), "--headless --no-audio --frames {dir} --at 0.2 --end 0.3");
    ASSERT_EQ(r.status, 0) << r.out;
    Image img;
    ASSERT_TRUE(Picture(r.Png(200), &img));
    const uint8_t *p =
        img.At(clip::kCyanX + clip::kCyanSize / 2, clip::kCyanY + clip::kCyanSize / 2);
    EXPECT_NEAR(p[0], 0, 4);
    EXPECT_NEAR(p[1], 191, 4);
    EXPECT_NEAR(p[2], 191, 4);
}

// Text as mpv's --sub-* options and their defaults set it, in numbers taken
// from mpv's defaults (not from mpv): at 240 lines a size of 55 is a font of
// 18.3 pixels, DejaVu Sans's capitals 0.73 of it high (13 rows, 12 of them
// white), its baseline 0.236 of it above the margin of 22 (7.3 pixels), at row
// 228. An ASS track keeps its own styles unless --sub-ass-override force.
TEST(ViewRun, TextLooksAsMpvOptionsSetIt) {
    struct Look {
        int rows = 0;                          // rows of the bottom area with white text pixels
        int lowest = -1;                       // the lowest of them
        int yellow = 0, black = 0, width = 0;  // pixels; the widest white span
    };
    auto look = [](const Image &img) {
        Look l;
        for (int y = clip::kBottomAreaY; y < img.h; ++y) {
            int first = -1, last = -1;
            for (int x = 0; x < img.w; ++x) {
                const uint8_t *p = img.At(x, y);
                const bool white = p[0] > 200 && p[1] > 200 && p[2] > 200;
                l.yellow += p[0] > 200 && p[1] > 200 && p[2] < 80 ? 1 : 0;
                l.black += p[0] < 10 && p[1] < 10 && p[2] < 10 ? 1 : 0;
                first = white && first < 0 ? x : first;
                last = white ? x : last;
            }
            if (first >= 0) {
                l.rows++;
                l.lowest = y;
                l.width = std::max(l.width, last - first + 1);
            }
        }
        return l;
    };
    // "One" at 0.7 s; "Three short" and "Three long" at 2.8 s; ass.mkv's
    // "Fading" (DejaVu Sans 16 on 288 lines: 13.3 pixels) at 3.8 s.
    const std::string one = "--start 0.6 --frames {dir} --at 0.7 --end 0.8 ";
    const std::string ass = "--start 3.7 --frames {dir} --at 3.8 --end 3.9 ";
    const struct {
        Clip clip;
        std::string args;
        int64_t at;
        int rows_min, rows_max, lowest;  // lowest -1: not checked
    } cases[] = {
        {Matroska(), one, 700, 11, 14, 228},
        // Twice the size: the baseline 0.236 of 36.7 pixels above the margin.
        {Matroska(), one + "--sub-font-size 110", 700, 22, 27, 224},
        {Matroska(), one + "--sub-scale 2", 700, 22, 27, 224},
        {Matroska(), one + "--sub-margin-y 88", 700, 11, 14, 206},
        {Matroska(), one + "--sub-color '#FFFF00'", 700, 0, 0, -1},
        {Matroska(), one + "--sub-border-size 0", 700, 11, 14, 228},
        // "Fading" has a descender: 0.96 of the font high.
        {ClipFile("ass.mkv"), ass, 3800, 8, 11, -1},
        {ClipFile("ass.mkv"), ass + "--sub-ass-override force", 3800, 13, 17, -1},
        {ClipFile("ass.mkv"), ass + "--sub-scale 2", 3800, 19, 24, -1},
        {ClipFile("ass.mkv"), ass + "--sub-scale 2 --sub-ass-override no", 3800, 8, 11, -1},
    };
    std::map<std::string, Look> seen;
    for (const auto &c : cases) {
        const ViewResult r = View(c.clip, "--headless --no-audio --sid 1 " + c.args);
        ASSERT_EQ(r.status, 0) << c.args << ": " << r.out;
        Image img;
        ASSERT_TRUE(Picture(r.Png(c.at), &img)) << c.args;
        const Look l = look(img);
        seen[c.args] = l;
        EXPECT_GE(l.rows, c.rows_min) << c.args;
        EXPECT_LE(l.rows, c.rows_max) << c.args;
        if (c.lowest >= 0) {
            EXPECT_NEAR(l.lowest, c.lowest, 2) << c.args;
        }
    }
    EXPECT_GT(seen[one + "--sub-color '#FFFF00'"].yellow, 50) << "--sub-color";
    EXPECT_GT(seen[one].black, 50) << "no outline";
    EXPECT_EQ(seen[one + "--sub-border-size 0"].black, 0) << "--sub-border-size 0";
    // --sub-pos 0: the text at the top, where the bitmaps go.
    {
        const ViewResult r =
            View(Matroska(), "--headless --no-audio --sid 1 " + one + "--sub-pos 0");
        Image img;
        ASSERT_TRUE(Picture(r.Png(700), &img));
        EXPECT_EQ(look(img).rows, 0) << "--sub-pos 0 left text at the bottom";
        int top = 0;
        for (int y = 0; y < clip::kTopAreaH; ++y) {
            for (int x = 0; x < img.w; ++x) {
                top += Near(img.At(x, y), 255, 255, 255) ? 1 : 0;
            }
        }
        EXPECT_GT(top, 50) << "--sub-pos 0 put no text at the top";
    }
    // --sub-font: ten i's in a monospaced face are twice as wide as in
    // DejaVu Sans (a SubRip file of its own: the clip's cues name their font).
    int widths[2] = {};
    for (int mono = 0; mono < 2; ++mono) {
        OwnDir own;
        std::ofstream(own / "i.srt") << "1\n00:00:00,650 --> 00:00:01,500\niiiiiiiiii\n\n";
        const ViewResult r =
            View(std::move(own), Matroska(),
                 "--headless --no-audio --sub-file {dir}/i.srt --sid 3 " + one +
                     (mono ? "--sub-font 'DejaVu Sans Mono'" : "--sub-font 'DejaVu Sans'"));
        ASSERT_EQ(r.status, 0) << r.out;
        Image img;
        ASSERT_TRUE(Picture(r.Png(700), &img));
        widths[mono] = look(img).width;
    }
    EXPECT_GT(widths[1], widths[0] * 3 / 2)
        << "--sub-font: " << widths[1] << " against " << widths[0];
}

// A font carried in the file is used, as a Matroska attachment (font.mkv)
// and in the ASS header's [Fonts] section (fonts-section.mkv): ten i's in
// that monospaced font are far wider than in the default sans-serif.
TEST(ViewRun, FontCarriedInTheFileIsUsed) {
    for (const char *name : {"font.mkv", "fonts-section.mkv"}) {
        const ViewResult r =
            View(ClipFile(name), "--headless --no-audio --end 1.2 --frames {dir} --at 1");
        ASSERT_EQ(r.status, 0) << name << ": " << r.out;
        Image img;
        ASSERT_TRUE(Picture(r.Png(1000), &img));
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
}

// --loop 1 plays the clip twice (a seek to its start at the end), and s
// writes the picture composed then, subtitles and all, into the working
// directory.
TEST(ViewRun, LoopAndScreenshot) {
    const ViewResult r =
        View(Matroska(), "--headless --no-audio --sid 2 --loop 1 --key 1,s", "cd {dir} &&");
    ASSERT_EQ(r.status, 0) << r.out;
    int64_t last = -1;
    int restarts = 0;
    for (const json &e : r.trace) {
        if (e["ev"] == "frame") {
            restarts += e["pts"].get<int64_t>() < last ? 1 : 0;
            last = e["pts"];
        }
    }
    EXPECT_EQ(restarts, 1) << "not played twice";
    EXPECT_GT(last, clip::kLengthMs - 200) << "the second time did not reach the end";
    const json *shot = Find(r.trace, "screenshot");
    ASSERT_NE(shot, nullptr);
    EXPECT_TRUE((*shot)["ok"].get<bool>());
    Image img;
    ASSERT_TRUE(Picture(r.dir / (*shot)["file"].get<std::string>(), &img));
    EXPECT_EQ(FrameNumber(img), (*shot)["pts"].get<int64_t>() / kFrame);
    CheckBitmap(img, clip::kBitmapCues[0], true, "screenshot at 1 s");
}

// A file of sound and subtitles without pictures plays on the sound's clock
// over blank pictures (black, 640x360 when no track gives a canvas) at 25 a
// second: the text cues on time as over video, across a seek, up to the
// sound's end. Without its sound there is nothing to play: refused.
TEST(ViewRun, SoundAndSubtitlesWithoutPictures) {
    const Clip sound_only = ClipFile("soundonly.mkv");
    const ViewResult r = View(sound_only, "--sid 1 --seek 3,1.2 --frames {dir} --at 1.3,2.4");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_FALSE(r.trace.empty());
    const json &start = r.trace.front();
    EXPECT_EQ(start["video"], false);
    EXPECT_EQ(start["clock_source"], "audio");
    EXPECT_EQ(start["w"], 640);
    EXPECT_EQ(start["h"], 360);
    CheckFrames(sound_only, r.trace, {0});
    CheckSeekBringsBack(sound_only, r.trace, 1200);
    int64_t last = -1;
    for (const json &e : r.trace) {
        last = e["ev"] == "frame" ? e["pts"].get<int64_t>() : last;
    }
    EXPECT_GE(last, clip::kLengthMs - 2 * kFrame) << "ended before the sound did";
    EXPECT_EQ(r.trace.back()["ev"], "end");
    for (const int64_t t : {1300, 2400}) {
        Image img;
        ASSERT_TRUE(Picture(r.Png(t), &img));
        ASSERT_EQ(img.w, 640);
        const uint8_t *px = img.At(img.w / 2, img.h / 3);
        EXPECT_EQ(px[0] + px[1] + px[2], 0) << "not black at " << t;
        if (t == 1300) {
            EXPECT_GT(TextRows(img), 4) << "no text over the blank picture";
        } else {
            EXPECT_EQ(TextRows(img), 0) << "text between the cues";
        }
    }
    const ViewResult silent = View(sound_only, "--headless --no-audio");
    EXPECT_EQ(silent.status, 1) << silent.out;
    EXPECT_NE(silent.out.find("no pictures, and --no-audio leaves no sound to play"),
              std::string::npos)
        << silent.out;
}

// The windowed path: the player in a real X window on Xvfb, paused inside a
// cue, and a dump of the screen checked like the PNGs.
TEST(ViewRun, RealWindowUnderXvfb) {
    if (system("command -v Xvfb >/dev/null && command -v xwd >/dev/null") != 0) {
        GTEST_SKIP() << "Xvfb or xwd missing (scripts/deps/view.txt)";
    }
    OwnDir dir;
    const std::string where = dir.path();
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
    // The trace is read while the run plays: its directory is made first.
    const std::string trace_path = where + "/trace.jsonl";
    std::optional<ViewResult> run;
    std::thread player([&] {
        run.emplace(View(std::move(dir), Matroska(), "--sid 2 --pause 1.2,4 --key 1.3,q",
                         "DISPLAY=" + display + " SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=x11"));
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
    const std::string shot = where + "/shot.xwd";
    int rc = system(("xwd -root -silent -display " + display + " -out " + shot).c_str());
    player.join();
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    ASSERT_TRUE(paused) << "the player never paused";
    ASSERT_EQ(rc, 0) << "xwd failed";

    int64_t last_pts = -1;
    for (const json &e : run->trace) {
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
}

}  // namespace
}  // namespace viewtest
