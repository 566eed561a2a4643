// The video player's command line: what each option form sets, and the values
// it refuses, without playing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"
#include "tool_run.h"

namespace {

using Parsed = tooltest::Parsed<view::Options>;

// Parses args on top of an Options whose file is already default.mkv, so a test can tell a line
// that names a FILE from one that doesn't. The program's name goes in separately and is not part
// of args. The tests below expect status -1 from a line that parses, 0 from --help and --version,
// and 2 from a refused one.
Parsed Parse(std::vector<std::string> args) {
    view::Options o;
    o.file = "default.mkv";
    return tooltest::ParseArgs(view::ParseOptions, "subout-view", std::move(args), o);
}

TEST(ViewOptions, EachFormSetsWhatItSays) {
    // The value -250ms starts with a dash and must still be read as the value of --offset, not as
    // another option.
    Parsed p = Parse({"--sid", "no", "--offset", "-250ms", "--trace", "t.jsonl", "--status"});
    // Stops the test here if parsing failed, since the fields checked next would then say nothing;
    // p.out gives the parser's message.
    ASSERT_EQ(p.status, -1) << p.out;
    EXPECT_EQ(p.o.file, "default.mkv");
    // With no FILE on the line the preset name becomes the only entry of the list, so file and
    // files agree.
    EXPECT_EQ(p.o.files, (std::vector<std::string>{"default.mkv"}));
    // None has to be -1, because 0 is the first track.
    EXPECT_EQ(p.o.sid, -1);
    EXPECT_EQ(p.o.offset, -250);
    EXPECT_EQ(p.o.trace, "t.jsonl");
    EXPECT_TRUE(p.o.status);
    EXPECT_TRUE(p.o.audio);
    EXPECT_FALSE(p.o.headless);
    EXPECT_EQ(p.o.schedule, SO_SCHEDULE_DEADLINE);  // the default
    EXPECT_EQ(Parse({"--schedule", "poll"}).o.schedule, SO_SCHEDULE_POLL);
    // An option given twice takes its last value, here also when that value is the default.
    EXPECT_EQ(Parse({"--schedule", "poll", "--schedule", "deadline"}).o.schedule,
              SO_SCHEDULE_DEADLINE);

    // --frames runs headless; another --speed keeps the sound (atempo).
    p = Parse({"--frames", "dir", "--at", "0,1.2,24:00:00", "--speed", "0.25", "clip.mp4"});
    ASSERT_EQ(p.status, -1) << p.out;
    EXPECT_EQ(p.o.file, "clip.mp4");
    EXPECT_EQ(p.o.files, (std::vector<std::string>{"clip.mp4"}));
    EXPECT_EQ(p.o.frames_dir, "dir");
    EXPECT_TRUE(p.o.headless);
    // Plain numbers are seconds and are kept as milliseconds: 1.2 gives 1200, and 24:00:00 gives
    // 24 * 3600 * 1000 = 86400000. That is also the largest time taken; RefusesWrongValues has
    // 24:00:01 refused.
    EXPECT_EQ(p.o.at, (std::vector<int64_t>{0, 1200, 86400000}));
    EXPECT_DOUBLE_EQ(p.o.speed, 0.25);
    EXPECT_TRUE(p.o.audio);
    // It is --no-audio that turns the sound off here; the --speed 0.25 line above left it on.
    EXPECT_FALSE(Parse({"--speed", "2", "--no-audio"}).o.audio);

    // Scripted actions keep their order; times as for subout-play.
    p = Parse({"--seek", "3.5,1.2", "--pause", "1800ms,600ms", "--key", "2,x", "--start", "1",
               "--end", "0:05", "--key", "3,right*40", "--key", "3,,*2"});
    ASSERT_EQ(p.status, -1) << p.out;
    // Two seeks and pauses plus three keys: --start and --end stand between them on the line but
    // set their own fields and add no action.
    ASSERT_EQ(p.o.actions.size(), 5u);
    using kit::Action;
    const Action::Kind kind[] = {Action::kSeek, Action::kPause, Action::kKey};
    // Expected values by action, in the order of kind. The seek 3.5,1.2 gives at 3500 and to 1200,
    // the pause 1800ms,600ms gives at 1800 and for_ms 600, and the key 2,x gives at 2000. A field
    // the action doesn't use keeps its default, 0 for to and -1 for for_ms.
    const int64_t at[] = {3500, 1800, 2000}, to[] = {1200, 0, 0}, for_ms[] = {-1, 600, -1};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p.o.actions[i].kind, kind[i]);
        EXPECT_EQ(p.o.actions[i].at, at[i]);
        EXPECT_EQ(p.o.actions[i].to, to[i]);
        EXPECT_EQ(p.o.actions[i].for_ms, for_ms[i]);
    }
    EXPECT_EQ(p.o.actions[2].key, "x");
    // A key without *N counts as one press.
    EXPECT_EQ(p.o.actions[2].presses, 1);
    // KEY*N: N presses at once.
    EXPECT_EQ(p.o.actions[3].key, "right");
    EXPECT_EQ(p.o.actions[3].presses, 40);
    // In "3,,*2" the first comma ends the time and the second is the key itself, so the value must
    // be split at its first comma only.
    EXPECT_EQ(p.o.actions[4].key, ",");
    EXPECT_EQ(p.o.actions[4].presses, 2);
    EXPECT_EQ(p.o.start, 1000);
    EXPECT_EQ(p.o.end, 5000);
    // The spellings of other players: -ss for --start, -fs for --fs.
    p = Parse({"-ss", "1:30", "-fs", "--geometry", "1280x720", "--loop", "2", "--slang", "eng,deu",
               "--sub-file", "a.srt"});
    ASSERT_EQ(p.status, -1) << p.out;
    EXPECT_EQ(p.o.start, 90000);
    EXPECT_TRUE(p.o.fullscreen);
    EXPECT_EQ(p.o.win_w, 1280);
    EXPECT_EQ(p.o.win_h, 720);
    EXPECT_EQ(p.o.loops, 2);
    EXPECT_EQ(p.o.slang, (std::vector<std::string>{"eng", "deu"}));
    EXPECT_EQ(p.o.sub_files, (std::vector<std::string>{"a.srt"}));
    // --sid 1 is stored as sid 0, which is also the default, so sid alone can't show whether a
    // track was asked for; sid_given keeps the two apart.
    EXPECT_FALSE(p.o.sid_given);
    EXPECT_TRUE(Parse({"--sid", "1"}).o.sid_given);
    // mpv's options for sound and text subtitles; colours as mpv spells them
    // (#AARRGGBB: AA opacity), kept as RRGGBB and libass's transparency.
    p = Parse({"--alang", "jpn,eng", "--mute", "--sub-font-size", "40", "--sub-scale", "1.5",
               "--sub-pos", "90", "--sub-color", "#80FFFF00", "--sub-border-size", "0",
               "--sub-font", "DejaVu Serif", "--sub-margin-y", "30", "--sub-ass-override",
               "force"});
    ASSERT_EQ(p.status, -1) << p.out;
    EXPECT_EQ(p.o.alang, (std::vector<std::string>{"jpn", "eng"}));
    EXPECT_TRUE(p.o.mute);
    EXPECT_DOUBLE_EQ(p.o.style.size, 40);
    EXPECT_DOUBLE_EQ(p.o.sub_scale, 1.5);
    EXPECT_EQ(p.o.sub_pos, 90);
    // The opacity 80 moves to the end and is inverted: 0xff - 0x80 = 0x7f, so #80FFFF00 becomes
    // ffff00 followed by 7f.
    EXPECT_EQ(p.o.style.color, 0xffff007fu);
    EXPECT_DOUBLE_EQ(p.o.style.border, 0);
    EXPECT_EQ(p.o.style.font, "DejaVu Serif");
    EXPECT_DOUBLE_EQ(p.o.style.margin_y, 30);
    EXPECT_EQ(p.o.style.ass_override, view::SubStyle::kForce);
    // Without AA the colour is opaque, which is a transparency of 00 in the last byte.
    EXPECT_EQ(Parse({"--sub-color", "#00ff00"}).o.style.color, 0x00ff0000u);
    EXPECT_EQ(Parse({"--sub-ass-override", "no"}).o.style.ass_override, view::SubStyle::kNo);
    EXPECT_TRUE(Parse({}).o.sub_auto);
    // --chapter N[-M], counted from 1 as mpv's.
    p = Parse({"--chapter", "2"});
    ASSERT_EQ(p.status, -1) << p.out;
    // Unlike sid, the chapter is stored as typed, from 1, which leaves 0 in chapter_last to mean
    // that no last chapter was given.
    EXPECT_EQ(p.o.chapter, 2);
    EXPECT_EQ(p.o.chapter_last, 0);
    p = Parse({"--chapter=2", "--end", "5"});  // --end: with a chapter to start at only
    ASSERT_EQ(p.status, -1) << p.out;
    // Only a range such as 1-2 already says where to end, and RefusesWrongValues has that refused
    // together with --end.
    EXPECT_EQ(p.o.end, 5000);
    EXPECT_FALSE(Parse({"--sub-auto", "no"}).o.sub_auto);
    // Several FILEs, in the order given, options between them or not; each
    // option applies to all of them.
    p = Parse({"a.mkv", "--sid", "2", "b.mp4", "--", "-c.mkv"});
    ASSERT_EQ(p.status, -1) << p.out;
    // After -- every word is a FILE, so -c.mkv is not taken for an option. The preset default.mkv
    // is gone once the line names a FILE.
    EXPECT_EQ(p.o.files, (std::vector<std::string>{"a.mkv", "b.mp4", "-c.mkv"}));
    EXPECT_EQ(p.o.file, "a.mkv");
    // Tracks are typed from 1 and stored from 0, so --sid 2 gives 1.
    EXPECT_EQ(p.o.sid, 1);
    // A pause until a key needs the window.
    EXPECT_EQ(Parse({"--pause", "2"}).status, -1);
    p = Parse({"--headless", "--pause", "2"});
    // The same --pause 2 parsed on the line before; it is refused only in combination with
    // --headless.
    EXPECT_EQ(p.status, 2);
    EXPECT_NE(p.out.find("needs the window"), std::string::npos) << p.out;

    p = Parse({"--help"});
    EXPECT_EQ(p.status, 0);
    // Help that was asked for goes to standard output; the messages for refused lines must not, as
    // the next test checks.
    EXPECT_TRUE(p.to_stdout);
    EXPECT_NE(p.out.find("usage: subout-view"), std::string::npos);
    p = Parse({"--version"});
    EXPECT_EQ(p.status, 0);
    // Only the major number is matched, so a new minor version passes and a new major one needs
    // this line changed.
    EXPECT_NE(p.out.find("subout-view 1."), std::string::npos) << p.out;
}

TEST(ViewOptions, RefusesWrongValues) {
    // One refused line and a part of the message it must give. The first word of args labels a
    // failure, so a row needs at least one word.
    struct Case {
        std::vector<std::string> args;
        const char *text;  // expected in the message
    } cases[] = {
        {{"--schedule", "deadlines"}, "--schedule wants poll or deadline"},
        {{"--speed", "0.2"}, "--speed wants a factor"},
        {{"--speed", "4.5"}, "--speed wants a factor"},
        {{"--speed", "nan"}, "--speed wants a factor"},
        {{"--offset", "1:00:01"}, "--offset wants a time"},
        {{"--at", "1,,2"}, "--at wants times"},
        {{"--at", "24:00:01"}, "--at wants times"},
        {{"--seek", "3500"}, "--seek wants AT,TO"},
        {{"--seek", "3500:1200"}, "--seek wants AT,TO"},
        {{"--seek", "3.5,-1"}, "--seek wants AT,TO"},
        {{"--pause", "1800,"}, "--pause wants AT or AT,FOR"},
        {{"--key", "x,q"}, "--key wants AT,KEY"},
        {{"--key", "2,"}, "--key wants AT,KEY"},
        {{"--key", "2,right*0"}, "--key wants AT,KEY"},
        {{"--key", "2,right*"}, "--key wants AT,KEY"},
        {{"--key", "2,leftt"}, "--key: no key is named leftt (--help lists the names)"},
        {{"--at", "1"}, "--at needs --frames DIR"},
        {{"--sub-font-size", "0"}, "--sub-font-size wants 1 .. 1000"},
        {{"--sub-scale", "6"}, "--sub-scale wants 0.2 .. 5"},
        {{"--sub-pos", "101"}, "--sub-pos wants 0 (top) .. 100 (bottom)"},
        {{"--sub-color", "yellow"}, "--sub-color wants #RRGGBB or #AARRGGBB"},
        {{"--sub-color", "#ffff0"}, "--sub-color wants #RRGGBB or #AARRGGBB"},
        {{"--sub-border-size", "-1"}, "--sub-border-size wants 0 .. 100"},
        {{"--sub-margin-y", "x"}, "--sub-margin-y wants 0 .. 1000"},
        {{"--sub-ass-override", "strip"}, "--sub-ass-override wants no, yes, scale or force"},
        {{"--sub-auto", "fuzzy"}, "--sub-auto wants exact or no"},
        {{"--end", "1", "--start", "2"}, "--end must come after --start"},
        {{"--frobnicate"}, "unknown option or missing value: --frobnicate"},
        {{"--trace"}, "unknown option or missing value: --trace"},
        // The word typed, not the program or the option before it.
        {{"-xz"}, "unknown option or missing value: -xz\n"},
        {{"--geometry", "640"}, "--geometry wants WxH"},
        {{"--sid", "1", "-x"}, "unknown option or missing value: -x\n"},
        {{"clip.mkv", "--bogus"}, "unknown option or missing value: --bogus\n"},
        {{"a.mkv", "b.mkv", "--loop", "x"}, "--loop wants a count"},
        {{"--chapter", "0"}, "--chapter wants a chapter from 1, or N-M"},
        {{"--chapter", "3-2"}, "--chapter wants a chapter from 1, or N-M"},
        {{"--chapter", "2", "-ss", "1"}, "--chapter and --start both say where to start"},
        {{"--start=1", "--chapter", "2"}, "--chapter and --start both say where to start"},
        {{"--chapter", "1-2", "--end", "3"}, "--chapter and --end both say where to end"},
    };
    for (const Case &c : cases) {
        // Parse takes its own copy of the words, so c.args is still whole for the labels below.
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.status, 2) << c.args[0];
        EXPECT_FALSE(p.to_stdout) << c.args[0];
        // Looks for the text anywhere in the message. Rows that end in a newline also fix where
        // the message stops: without it, a message naming -xz would pass for one naming -x.
        EXPECT_NE(p.out.find(c.text), std::string::npos) << c.args[0] << ": " << p.out;
    }
}

// Subtitle and sound tracks count from 1 (the status line's and the
// messages' numbers), `no` is none; the 0 and -1 that counted from 0 are
// refused with how to count now.
TEST(ViewOptions, TracksCountFromOneAndNoIsNone) {
    // Lines that must parse, with the ordinals they give: the number typed less one, so 100 is
    // stored as 99, and -1 for no. An aid of -2 means that no sound track was chosen, which
    // differs from none.
    const struct {
        std::vector<std::string> args;
        int sid, aid;  // the ordinals parsed
        bool audio;
    } takes[] = {
        {{}, 0, -2, true},  // the defaults: the first subtitle track, FFmpeg's best sound
        {{"--sid", "1"}, 0, -2, true},
        {{"--sid=2", "--aid", "1"}, 1, 0, true},
        {{"--sid", "100", "--aid=2"}, 99, 1, true},
        {{"--sid", "no", "--aid", "100"}, -1, 99, true},
        {{"--aid", "no"}, 0, -1, false},
    };
    for (const auto &c : takes) {
        Parsed p = Parse(c.args);
        // The first row has no words, so failures are labelled with p.out; args[0] would read past
        // the end of an empty vector.
        ASSERT_EQ(p.status, -1) << p.out;
        EXPECT_EQ(p.o.sid, c.sid) << p.out;
        EXPECT_EQ(p.o.aid, c.aid) << p.out;
        // Choosing no sound track also clears audio, while --sid no leaves it on.
        EXPECT_EQ(p.o.audio, c.audio) << p.out;
    }
    // Two kinds of refusal: 0 and -1 get the hint on how to count, and other values outside 1 to
    // 100 or not wholly a number, such as -2, 101, 1x and 1.0, get the range.
    const struct {
        std::vector<std::string> args;
        const char *out;  // the whole message
    } refuses[] = {
        {{"--sid", "0"},
         "subout-view: --sid 0: tracks count from 1 (the first is --sid 1); for none say "
         "--sid no\n"},
        {{"--sid", "-1"},
         "subout-view: --sid -1: tracks count from 1 (the first is --sid 1); for none say "
         "--sid no\n"},
        {{"--aid", "0"},
         "subout-view: --aid 0: tracks count from 1 (the first is --aid 1); for none say "
         "--aid no\n"},
        {{"--aid=-1"},
         "subout-view: --aid -1: tracks count from 1 (the first is --aid 1); for none say "
         "--aid no\n"},
        {{"--sid", "101"},
         "subout-view: --sid wants a track number from 1 to 100, or no for none\n"},
        {{"--sid", "1x"},
         "subout-view: --sid wants a track number from 1 to 100, or no for none\n"},
        {{"--sid", "1.0"},
         "subout-view: --sid wants a track number from 1 to 100, or no for none\n"},
        {{"--sid", "none"},
         "subout-view: --sid wants a track number from 1 to 100, or no for none\n"},
        {{"--aid", ""}, "subout-view: --aid wants a track number from 1 to 100, or no for none\n"},
        {{"--aid", "-2"},
         "subout-view: --aid wants a track number from 1 to 100, or no for none\n"},
    };
    for (const auto &c : refuses) {
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.status, 2) << c.args[0];
        EXPECT_FALSE(p.to_stdout) << c.args[0];
        // Compares the whole message, program name and newline included, so a change of its
        // wording must be made in the table too.
        EXPECT_EQ(p.out, c.out) << c.args[0];
    }
}

}  // namespace
