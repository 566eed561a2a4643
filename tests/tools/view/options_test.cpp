// The video player's command line: what each option form sets, and the values
// it refuses, without playing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

// What one ParseOptions call leaves behind. A status of -1 means the options were accepted and
// playing can go on; 0 (help) and 2 (refused) are exit statuses, with the text to print in out.
struct Parsed {
    int status;
    std::string out;
    bool to_stdout;
    view::Options o;
};

// Takes args by value because argv needs writable strings. The program name goes in before any
// pointer is taken, since inserting moves the strings. The closing null is not counted in argc.
Parsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "subout-view");
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    Parsed p;
    // Set beforehand so that a test can tell a kept default from a FILE argument.
    p.o.file = "default.mkv";
    p.status =
        view::ParseOptions(static_cast<int>(args.size()), argv.data(), &p.o, &p.out, &p.to_stdout);
    return p;
}

TEST(ViewOptions, EachFormSetsWhatItSays) {
    // The values -1 and -250 begin with a dash and must still be read as values, not as options.
    Parsed p = Parse({"--sid", "-1", "--offset", "-250", "--trace", "t.jsonl", "--status"});
    ASSERT_EQ(p.status, -1) << p.out;
    EXPECT_EQ(p.o.file, "default.mkv");
    EXPECT_EQ(p.o.sid, -1);
    EXPECT_EQ(p.o.offset, -250);
    EXPECT_EQ(p.o.trace, "t.jsonl");
    EXPECT_TRUE(p.o.status);
    EXPECT_TRUE(p.o.audio);
    EXPECT_FALSE(p.o.headless);

    // --frames runs headless; --speed other than 1 plays on the video clock.
    p = Parse({"--frames", "dir", "--at", "0,1200,86400000", "--speed", "0.25", "clip.mp4"});
    ASSERT_EQ(p.status, -1) << p.out;
    EXPECT_EQ(p.o.file, "clip.mp4");
    EXPECT_EQ(p.o.frames_dir, "dir");
    EXPECT_TRUE(p.o.headless);
    // 86400000 ms, one day, is the largest time accepted; RefusesWrongValues tries one more.
    EXPECT_EQ(p.o.at, (std::vector<int64_t>{0, 1200, 86400000}));
    EXPECT_DOUBLE_EQ(p.o.speed, 0.25);
    EXPECT_FALSE(p.o.audio);
    EXPECT_TRUE(Parse({"--speed", "1"}).o.audio);

    // Scripted actions keep their order.
    p = Parse({"--seek", "3500:1200", "--pause", "1800:600", "--key", "2000:x"});
    ASSERT_EQ(p.status, -1) << p.out;
    // Stops the test here on a wrong count, because the loop below indexes three actions.
    ASSERT_EQ(p.o.actions.size(), 3u);
    // The times are deliberately unsorted, so sorting by time would fail. A key action carries the
    // key itself in what and 0 in arg.
    const char *what[] = {"seek", "pause", "x"};
    const int64_t at[] = {3500, 1800, 2000}, arg[] = {1200, 600, 0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p.o.actions[i].what, what[i]);
        EXPECT_EQ(p.o.actions[i].at, at[i]);
        EXPECT_EQ(p.o.actions[i].arg, arg[i]);
    }

    p = Parse({"--help"});
    EXPECT_EQ(p.status, 0);
    EXPECT_TRUE(p.to_stdout);
    EXPECT_NE(p.out.find("usage: subout-view"), std::string::npos);
}

TEST(ViewOptions, RefusesWrongValues) {
    // Several values sit just past a limit or are valid only up to a point, like 1x. The nan case
    // matters because it compares false with both bounds, so a check for "too small or too large"
    // alone would let it through.
    struct Case {
        std::vector<std::string> args;
        const char *text;  // expected in the message
    } cases[] = {
        {{"--sid", "100"}, "--sid wants a number"},
        {{"--sid", "1x"}, "--sid wants a number"},
        {{"--speed", "0.2"}, "--speed wants a factor"},
        {{"--speed", "4.5"}, "--speed wants a factor"},
        {{"--speed", "nan"}, "--speed wants a factor"},
        {{"--offset", "3600001"}, "--offset wants ms"},
        {{"--at", "1,,2"}, "--at wants times"},
        {{"--at", "86400001"}, "--at wants times"},
        {{"--seek", "3500"}, "--seek wants AT:TO"},
        {{"--seek", "3500:-1"}, "--seek wants AT:TO"},
        {{"--pause", "1800:"}, "--pause wants AT:MS"},
        {{"--key", "x:q"}, "--key wants AT:KEY"},
        {{"--frobnicate"}, "unknown option or missing value: --frobnicate"},
        {{"--trace"}, "unknown option or missing value: --trace"},
        {{"a.mkv", "b.mkv"}, "one FILE at most"},
    };
    // Uses EXPECT throughout so that one failing case does not hide the later ones; args[0] tells
    // which it was.
    for (const Case &c : cases) {
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.status, 2) << c.args[0];
        EXPECT_FALSE(p.to_stdout) << c.args[0];
        EXPECT_NE(p.out.find(c.text), std::string::npos) << c.args[0] << ": " << p.out;
    }
}

}  // namespace
