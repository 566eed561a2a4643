// What a run of subout-view reports: the trace against docs/trace.md, the
// summary's frame counts, its messages and exit statuses, and a signal's
// status.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"
#include "view_run.h"

namespace viewtest {
namespace {

// The summary's frame counts ("appeared in frames: +0:3 +1:1") after a
// change of delay, on the text and the DVB track: each cue judged by the delay
// it was shown with, a DVB cue's end by the page that clears it (not its
// time-out), so every count is within a frame or two.
TEST(ViewRun, SummaryCountsFramesByTheDelayShownAndTheClear) {
    for (const char *args :
         {"--sid 2 --key 2,x --key 2,x --key 2,x", "--sid 1 --key 2,z --key 2,z --key 2,z"}) {
        const ViewResult r = View(Matroska(), std::string("--headless --no-audio ") + args);
        ASSERT_EQ(r.status, 0) << r.out;
        std::istringstream in(r.out);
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
}

// What the player says and how it exits: a file without subtitles plays; a
// missing file, a file of headers only and a --frames directory that cannot
// be made are refused with the reason and status 1. As mpv, a --sub-file that
// cannot be read is a warning and the file plays; a --frames directory is
// made; an --at time no picture reached is named.
TEST(ViewRun, MessagesAndExitStatuses) {
    const OwnDir dir;
    const std::string headers = dir / "headers.mkv";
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
        {dir / "no-such.mkv", "", 1, "cannot read " + dir / "no-such.mkv" + ": No such file"},
        {headers, "", 1, "subout-view: cannot read " + headers},
        {SUBOUT_VIEW_CLIP, "--frames " + headers + "/pictures --at 1", 1,
         "cannot write pictures into " + headers + "/pictures: Not a directory"},
        {SUBOUT_VIEW_CLIP, "--sub-file " + dir / "no-such.srt" + " --end 0.3", 0,
         "subout-view: warning: cannot read " + dir / "no-such.srt" + ": No such file"},
        {SUBOUT_VIEW_CLIP, "--sub-file " SUBOUT_VIEW_CLIP_DIR "/nosubs.mkv --end 0.3", 0,
         "subout-view: warning: " SUBOUT_VIEW_CLIP_DIR "/nosubs.mkv has no subtitle stream"},
        {SUBOUT_VIEW_CLIP, "--frames " + dir / "new/pictures" + " --at 0.2,9 --end 1", 0,
         "no picture for --at 00:09.000: the run ended at 00:01."},
    };
    for (const Case &c : cases) {
        Clip clip = Matroska();
        clip.path = c.file;
        const ViewResult r = View(clip, "--headless --no-audio " + c.args, "", 30);
        EXPECT_EQ(r.status, c.status) << c.file << " " << c.args;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.file << ": " << r.out;
        EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << c.file << ": " << r.out;
    }
    Image made;
    EXPECT_TRUE(Picture(dir / "new/pictures/at-200.png", &made)) << "--frames DIR not made";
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

// docs/trace.md against three short runs: on the audio clock with a picture
// written, a pause, a seek, an offset key and a track switch; on the video
// clock with a speed key, its draws late (the seam), so a picture waits for
// one; across a chapter's start. Together they show every event the page lists.
TEST(ViewRun, TraceHoldsToItsDocumentation) {
    const ViewResult audio =
        View(Matroska(),
             "--sid 1 --frames {dir} --at 0.6 --pause 0.7,100ms --seek 1.4,0.6 --key 1,x "
             "--key 1.2,m --key 1.9,j --end 2.5");
    ASSERT_EQ(audio.status, 0) << audio.out;
    const ViewResult video = View(
        Matroska(), "--headless --no-audio --sid 2 --key 0.5,] --key 0.8,s --key 1.1,i --end 1.5",
        std::string("cd {dir} && ") + kLateCallbacks);
    ASSERT_EQ(video.status, 0) << video.out;
    const ViewResult chapters =
        View(ClipFile("chapters.mkv"), "--headless --no-audio --start 2.3 --end 2.7");
    ASSERT_EQ(chapters.status, 0) << chapters.out;
    tooltest::TraceDoc doc = tooltest::ReadTraceDoc(SUBOUT_TRACE_DOC, "Events of subout-view");
    ASSERT_GE(doc.events.size(), 10u) << "docs/trace.md lost the events of subout-view";
    tooltest::ExpectTracesHoldToDoc(doc, {audio.trace, video.trace, chapters.trace},
                                    {"clear.cause library"});
}

// The statistics page (i) traces the library's counters when it opens; the
// summary and the trace's end give them at the destroy, in step with the
// trace's own sends and draws.
TEST(ViewRun, StatisticsPageAndSummaryAgreeWithTheTrace) {
    const ViewResult r = View(Matroska(),
                              "--headless --no-audio --sid 2 --key 0.5,i --key 0.9,i "
                              "--key 1.0,i --end 1.5");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("library: schedule deadline"), std::string::npos) << r.out;
    ASSERT_FALSE(r.trace.empty());
    int pages = 0, sends = 0, draws = 0;
    for (const json &e : r.trace) {
        pages += e["ev"] == "stats";
        sends += e["ev"] == "send";
        draws += e["ev"] == "draw";
        if (e["ev"] == "stats") {
            EXPECT_EQ(e["library"]["schedule"], "deadline");
            EXPECT_LE(e["library"]["sent"].get<int>(), sends);
        }
    }
    EXPECT_EQ(pages, 2);  // opened, closed (untraced), opened again
    const json &end = r.trace.back();
    ASSERT_EQ(end["ev"], "end");
    EXPECT_EQ(end["library"]["sent"], sends);
    EXPECT_EQ(end["library"]["drawn"], draws);
    EXPECT_EQ(end["library"]["drawn"], end["draws"]);
}

}  // namespace
}  // namespace viewtest
