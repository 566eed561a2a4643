// The player's command line: time values in the forms people type, and each
// option's accepted and refused values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"
#include "tool_run.h"

namespace {

// A bare number is seconds and may pass 59, as 90 does. With colons the last part is seconds, so
// 01:02:03.5 is 3600 + 120 + 3.5 s, or 3723500 ms. The refused rows mark the limits: 60 in the
// seconds place, a fraction before a colon, a fourth part, or a unit after a colon form.
TEST(ParseTime, AcceptsTheFormsPeopleType) {
    struct Case {
        const char *text;
        // Passed straight to ParseTime: a leading minus is taken only when this is true, so -1.5
        // gives -1500 but -1 is refused.
        bool negative_ok;
        bool ok;
        int64_t ms;
    } cases[] = {
        {"90", false, true, 90000},    {"1.5", false, true, 1500},
        {"1500ms", false, true, 1500}, {"2s", false, true, 2000},
        {"1:30", false, true, 90000},  {"01:02:03.5", false, true, 3723500},
        {"0:00.25", false, true, 250}, {"-400ms", true, true, -400},
        {"-1.5", true, true, -1500},   {"-1", false, false, 0},
        {"1:60", false, false, 0},     {"1.5:30", false, false, 0},
        {"1:2:3:4", false, false, 0},  {"1:30ms", false, false, 0},
        {"", false, false, 0},         {"ms", false, false, 0},
        {"1..5", false, false, 0},     {"abc", false, false, 0},
        {"1e3", false, false, 0},      {" 5", false, false, 0},
    };
    for (const Case &c : cases) {
        // No row expects -7, so a parser that reports success without storing a result fails the
        // check below.
        int64_t ms = -7;
        EXPECT_EQ(play::ParseTime(c.text, c.negative_ok, &ms), c.ok) << c.text;
        // After a refusal the stored value is left unchecked; the 0 in those rows is only filler.
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

using Parsed = tooltest::Parsed<play::Options>;

// The program name is handed over separately, so args holds only what follows it on the command
// line.
Parsed Parse(std::vector<std::string> args) {
    return tooltest::ParseArgs<play::Options>(play::ParseOptions, "subout-play", std::move(args));
}

TEST(ParseOptions, EachOptionTakesItsValuesAndRefusesOthers) {
    // A value can be well formed and still be refused by its option: 2:00:00 has the shape of a
    // time, yet --offset rejects it. The --end row gives --end before --start, so the two must be
    // compared whichever comes first.
    struct Case {
        std::vector<std::string> args;
        int status;        // -1: go on and play
        const char *text;  // expected in the output, "" for none
    } cases[] = {
        {{"--start", "1:30", "--end", "2:00", "f.srt"}, -1, ""},
        {{"--offset", "-250ms", "--speed", "2.5", "--pause"}, -1, ""},
        {{"--seek", "16,12.5", "--jump", "1:00,0:30"}, -1, ""},
        {{"--pause", "3", "--pause", "1.8,600ms", "--sid", "1"}, -1, ""},
        {{"-h"}, 0, "usage: subout-play"},
        {{"--help"}, 0, "Exit status: 0"},
        {{"--version"}, 0, "subout-play "},
        {{"--start", "-1"}, 2, "--start wants a time"},
        {{"--end", "5", "--start", "10"}, 2, "--end must come after --start"},
        {{"--speed", "0"}, 2, "--speed wants a factor"},
        {{"--speed", "65"}, 2, "--speed wants a factor"},
        {{"--offset", "2:00:00"}, 2, "--offset wants a time"},
        {{"--seek", "16000:12500"}, 2, "--seek wants AT,TO"},
        {{"--jump", "5"}, 2, "--jump wants AT,TO"},
        {{"--sid", "1.5"}, 2, "--sid wants a track number from 1 to 1000\n"},
        {{"--stream", "1.5"}, 2, "--sid wants a track number"},
        {{"--pause", "1,2,3"}, 2, "--pause wants AT or AT,FOR"},
        {{"--frobnicate"}, 2, "unknown option"},
        {{"--trace"}, 2, "missing value"},
        {{"a.srt", "b.srt"}, 2, "one FILE at most"},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &a : c.args) {
            joined += a + " ";
        }
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.status, c.status) << joined << ": " << p.out;
        // An empty text is found in any output, so rows with "" check only the status and the
        // stream.
        EXPECT_NE(p.out.find(c.text), std::string::npos) << joined << ": " << p.out;
        // Help and version, with status 0, must go to stdout; both a refusal (2) and a go-ahead
        // (-1) must leave this false.
        EXPECT_EQ(p.to_stdout, c.status == 0) << joined;
    }
    // The bare --pause stands right before f.srt on purpose: the name must end up as the file, not
    // be read as the pause's time.
    Parsed p = Parse({"--start", "1:30", "--end", "2:00", "--offset", "-250ms", "--seek", "16,12.5",
                      "--jump", "1:00,0:30", "--pause", "f.srt"});
    EXPECT_EQ(p.o.start, 90000);
    EXPECT_EQ(p.o.end, 120000);
    EXPECT_EQ(p.o.offset, -250);
    EXPECT_EQ(p.o.file, "f.srt");
    // Scripted actions keep their order; the old `--pause` is a pause at 0
    // until a key, with a note.
    using kit::Action;
    // The size has to be asserted first, since the indexing below would otherwise run past the end
    // of the vector.
    ASSERT_EQ(p.o.actions.size(), 3u);
    EXPECT_EQ(p.o.actions[0].kind, Action::kSeek);
    EXPECT_EQ(p.o.actions[0].at, 16000);
    EXPECT_EQ(p.o.actions[0].to, 12500);
    EXPECT_EQ(p.o.actions[1].kind, Action::kJump);
    EXPECT_EQ(p.o.actions[1].at, 60000);
    EXPECT_EQ(p.o.actions[1].to, 30000);
    EXPECT_EQ(p.o.actions[2].kind, Action::kPause);
    EXPECT_EQ(p.o.actions[2].at, 0);
    // A length of -1 means the pause has no set time.
    EXPECT_EQ(p.o.actions[2].for_ms, -1);
    ASSERT_EQ(p.o.notes.size(), 1u);
    EXPECT_NE(p.o.notes[0].find("--pause 0"), std::string::npos) << p.o.notes[0];

    p = Parse({"--pause", "1.8,600ms", "--stream", "1"});
    ASSERT_EQ(p.status, -1) << p.out;
    EXPECT_EQ(p.o.sid, 1);
    ASSERT_EQ(p.o.actions.size(), 1u);
    EXPECT_EQ(p.o.actions[0].at, 1800);
    EXPECT_EQ(p.o.actions[0].for_ms, 600);
    ASSERT_EQ(p.o.notes.size(), 1u);
    EXPECT_NE(p.o.notes[0].find("--sid"), std::string::npos) << p.o.notes[0];
    EXPECT_EQ(Parse({"--stream=2"}).o.sid, 2);
}

// Tracks count from 1, as the status line does; the 0 and -1 of old command
// lines are refused with how to count now (this player always shows a track),
// and the old --stream, counted from 0, keeps its meaning.
TEST(ParseOptions, TracksCountFromOne) {
    const struct {
        std::vector<std::string> args;
        // Counted from 0, whichever option gave it: --sid 2 and --stream 1 both expect 1.
        int sid;  // the ordinal parsed
    } takes[] = {
        {{"--sid", "1"}, 0},    {{"--sid=2"}, 1},           {{"--sid", "1000"}, 999},
        {{"--stream", "0"}, 0}, {{"--stream=0"}, 0},        {{"--stream", "1"}, 1},
        {{"--stream=2"}, 2},    {{"--stream", "999"}, 999},
    };
    for (const auto &c : takes) {
        Parsed p = Parse(c.args);
        ASSERT_EQ(p.status, -1) << c.args[0] << ": " << p.out;
        EXPECT_EQ(p.o.sid, c.sid) << c.args[0] << " " << c.args.back();
        // rfind with position 0 is a prefix test, so it matches both "--stream" and "--stream=2".
        // The old spelling must add one note, --sid none.
        EXPECT_EQ(p.o.notes.size(), c.args[0].rfind("--stream", 0) == 0 ? 1u : 0u) << c.args[0];
    }
    const struct {
        std::vector<std::string> args;
        // Compared for equality, final newline included, so rewording a message means changing its
        // row. --stream 1000 would be track 1001, one past the limit, and its message names --sid.
        const char *out;  // the whole message
    } refuses[] = {
        {{"--sid", "0"}, "subout-play: --sid 0: tracks count from 1 (the first is --sid 1)\n"},
        {{"--sid=-1"}, "subout-play: --sid -1: tracks count from 1 (the first is --sid 1)\n"},
        {{"--sid", "no"}, "subout-play: --sid wants a track number from 1 to 1000\n"},
        {{"--sid", "1001"}, "subout-play: --sid wants a track number from 1 to 1000\n"},
        {{"--stream", "1000"}, "subout-play: --sid wants a track number from 1 to 1000\n"},
    };
    for (const auto &c : refuses) {
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.status, 2) << c.args[0];
        EXPECT_FALSE(p.to_stdout) << c.args[0];
        EXPECT_EQ(p.out, c.out) << c.args[0];
    }
    const std::string help = play::UsageText();
    // Matches the help line with its exact column spacing, so realigning the option list means
    // updating this string too.
    EXPECT_NE(help.find("--sid N          play the N-th subtitle track of the file (1 = first)\n"),
              std::string::npos)
        << help;
}

// The help text is what the README shows; it must stay readable on 80 columns.
TEST(ParseOptions, HelpFitsEightyColumns) {
    std::string help = play::UsageText();
    size_t pos = 0;
    // Each pass measures one line and steps past its newline, so the help text has to end with a
    // newline.
    while (pos < help.size()) {
        size_t nl = help.find('\n', pos);
        // The newline is not counted, and the length is in bytes, which equals columns only for
        // ASCII text.
        EXPECT_LE(nl - pos, 80u) << help.substr(pos, nl - pos);
        pos = nl + 1;
    }
}

}  // namespace
