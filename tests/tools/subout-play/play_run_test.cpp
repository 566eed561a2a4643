// Runs subout-play headless on the bundled sample and judges its trace: every
// cue drawn once and in order, cleared again, nothing drawn that a flush
// dropped, and every draw within the library's timing.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "subout.h"
#include "tool_run.h"

namespace {

using nlohmann::json;

using tooltest::TestDir;

struct PlayResult {
    int status = -1;
    std::string out;  // stdout and stderr
    std::vector<json> trace;
};

PlayResult Play(const std::string &name, const std::string &args, const std::string &env = "") {
    std::string trace = TestDir() + "/" + name + ".jsonl";
    std::remove(trace.c_str());
    tooltest::RunResult run =
        tooltest::Run(env + " " + SUBOUT_PLAY_BIN + " --headless --trace " + trace + " " + args);
    return PlayResult{run.status, run.out, tooltest::ReadTrace(trace)};
}

struct Cue {
    int64_t start, end;
};

std::map<uint32_t, Cue> Cues(const PlayResult &r) {
    std::map<uint32_t, Cue> cues;
    for (const json &e : r.trace) {
        if (e["ev"] == "item" && e["cue"].get<bool>()) {
            cues[e["item"]] = Cue{e["start"], e["end"]};
        }
    }
    return cues;
}

// Writes a SubRip file of (start ms, end ms, text) cues into the test's temp dir.
struct SrtCue {
    int64_t start, end;
    std::string text;
};

std::string SrtTime(int64_t ms) {
    char buf[32];
    snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3600000),
             static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
             static_cast<long long>(ms % 1000));
    return buf;
}

std::string WriteSrt(const std::string &name, const std::vector<SrtCue> &cues) {
    std::string path = TestDir() + "/" + name + ".srt";
    std::ofstream out(path);
    int n = 0;
    for (const SrtCue &c : cues) {
        out << ++n << "\n"
            << SrtTime(c.start) << " --> " << SrtTime(c.end) << "\n"
            << c.text << "\n\n";
    }
    return path;
}

// Stretches of clock time during which an item was on the screen, by draw and
// the clear that took it off (named or everything).
struct Shown {
    uint32_t item;
    int64_t from, to;
};

std::vector<Shown> ShownIntervals(const PlayResult &r) {
    std::vector<Shown> done;
    std::map<uint32_t, int64_t> on;
    for (const json &e : r.trace) {
        int64_t clock = e.value("clock", int64_t{0});
        if (e["ev"] == "draw") {
            on[e["item"].get<uint32_t>()] = clock;
        } else if (e["ev"] == "clear" && e["item"] != 0) {
            uint32_t id = e["item"];
            if (on.count(id)) {
                done.push_back({id, on[id], clock});
                on.erase(id);
            }
        } else if (e["ev"] == "clear-all") {
            for (const auto &kv : on) {
                done.push_back({kv.first, kv.second, clock});
            }
            on.clear();
        }
    }
    return done;
}

std::map<uint32_t, std::string> ItemLabels(const PlayResult &r) {
    std::map<uint32_t, std::string> labels;
    for (const json &e : r.trace) {
        if (e["ev"] == "item") {
            labels[e["item"]] = e["label"];
        }
    }
    return labels;
}

// Parses an SVG the player wrote; fails the test when it is not well-formed.
// Returns the text of every element named `name` with its attributes.
struct SvgElement {
    std::map<std::string, std::string> attr;
    std::string text;
};

std::vector<SvgElement> ReadSvg(const std::string &path, const char *name) {
    std::vector<SvgElement> found;
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
    EXPECT_NE(doc, nullptr) << "not well-formed XML: " << path;
    if (!doc) {
        return found;
    }
    std::vector<xmlNodePtr> todo = {xmlDocGetRootElement(doc)};
    while (!todo.empty()) {
        xmlNodePtr n = todo.back();
        todo.pop_back();
        for (xmlNodePtr c = n->children; c; c = c->next) {
            todo.push_back(c);
        }
        if (n->type != XML_ELEMENT_NODE || strcmp(reinterpret_cast<const char *>(n->name), name)) {
            continue;
        }
        SvgElement e;
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            xmlChar *v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
            e.attr[reinterpret_cast<const char *>(a->name)] = reinterpret_cast<const char *>(v);
            xmlFree(v);
        }
        xmlChar *t = xmlNodeGetContent(n);
        e.text = reinterpret_cast<const char *>(t);
        xmlFree(t);
        found.push_back(e);
    }
    xmlFreeDoc(doc);
    return found;
}

// Cues drawn in each stretch of play between two seeks or jumps, in order.
std::vector<std::vector<uint32_t>> DrawsBySegment(const PlayResult &r) {
    std::vector<std::vector<uint32_t>> seg(1);
    for (const json &e : r.trace) {
        if (e["ev"] == "seek" || e["ev"] == "jump") {
            seg.emplace_back();
        } else if (e["ev"] == "draw") {
            seg.back().push_back(e["item"]);
        }
    }
    return seg;
}

// Allowed draw error at a speed: up to SO_DUE_MARGIN_MS early (and 5 ms of
// rounding), late by one poll of the worker plus generous room (100 ms) for a
// loaded machine, on the scaled clock.
void ExpectTimely(const PlayResult &r, double speed) {
    const double early = -(SO_DUE_MARGIN_MS + 5), late = speed * (SO_POLL_MS + 100) + 50;
    for (const json &e : r.trace) {
        if (e["ev"] == "draw") {
            double err = e["err"].get<double>();
            EXPECT_GE(err, early) << e.dump();
            EXPECT_LE(err, late) << e.dump();
        }
    }
}

// Every draw is taken off again by a clear naming it or a clear of everything.
void ExpectAllCleared(const PlayResult &r) {
    std::multiset<uint32_t> shown;
    for (const json &e : r.trace) {
        if (e["ev"] == "draw") {
            shown.insert(e["item"].get<uint32_t>());
        } else if (e["ev"] == "clear" && e["item"] != 0) {
            auto it = shown.find(e["item"].get<uint32_t>());
            ASSERT_NE(it, shown.end()) << "clear of a cue not shown: " << e.dump();
            shown.erase(it);
        } else if (e["ev"] == "clear-all") {
            for (const json &id : e["items"]) {
                auto it = shown.find(id.get<uint32_t>());
                ASSERT_NE(it, shown.end()) << e.dump();
                shown.erase(it);
            }
        }
    }
    EXPECT_TRUE(shown.empty()) << "never cleared: " << shown.size();
}

// After the library has carried out a flush (the clear of everything it sends
// then), no frame that the flush had to drop is drawn.
void ExpectNothingDrawnAfterFlush(const PlayResult &r, int64_t offset) {
    std::map<uint32_t, size_t> last_send;  // item -> index of its newest send
    std::map<uint32_t, int64_t> pts;
    size_t barrier_from = 0;  // sends before this index were dropped ...
    bool barrier = false;     // ... once the library's clear-all has come
    int64_t above = INT64_MIN;
    size_t pending_from = 0;
    bool pending = false;
    for (size_t i = 0; i < r.trace.size(); ++i) {
        const json &e = r.trace[i];
        if (e["ev"] == "send") {
            last_send[e["item"]] = i;
            pts[e["item"]] = e["pts"];
        } else if (e["ev"] == "seek" || e["ev"] == "jump") {
            pending = true;
            pending_from = i;
        } else if (e["ev"] == "clear-all" && pending &&
                   (e["cause"] == "flush" || e["cause"] == "library")) {
            barrier = true;
            barrier_from = pending_from;
            // A flush after a jump drops only the frames after the new clock.
            above = e["cause"] == "flush" ? INT64_MIN : e["clock"].get<int64_t>() - offset;
            pending = false;
        } else if (e["ev"] == "draw" && barrier) {
            uint32_t id = e["item"];
            if (last_send.count(id) && last_send[id] < barrier_from && pts[id] > above) {
                ADD_FAILURE() << "drawn after a flush that dropped it: " << e.dump();
            }
        }
    }
}

const char *const kBitmaps = "--sid 1";
const char *const kText = "--sid 2";

TEST(PlayRun, SampleAtRaisedSpeedShowsEveryCueOnceInOrder) {
    struct Case {
        const char *name;
        const char *stream;
        int64_t offset;
        const char *schedule;
    } cases[] = {{"bitmaps", kBitmaps, 0, "deadline"},
                 {"text_offset", kText, 400, "deadline"},
                 {"text_polling", kText, 0, "poll"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlayResult r = Play(c.name, std::string(c.stream) + " --speed 8 --offset " +
                                        std::to_string(c.offset) + "ms --schedule " + c.schedule);
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_FALSE(r.trace.empty());
        EXPECT_EQ(r.trace.front()["schedule"], c.schedule);
        std::map<uint32_t, Cue> cues = Cues(r);
        ASSERT_EQ(cues.size(), 9u);
        std::vector<uint32_t> want;
        for (const auto &kv : cues) {
            want.push_back(kv.first);
        }
        EXPECT_EQ(DrawsBySegment(r), std::vector<std::vector<uint32_t>>{want}) << r.out;
        ExpectTimely(r, 8);
        ExpectAllCleared(r);
        EXPECT_NE(r.out.find("summary: 9 cues in 9 frames; sent 9, drawn 9, dropped as late 0"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("draw error  min"), std::string::npos);
    }
}

// Moves back from 16 s (cue 6 on screen, later cues queued). The seek goes back
// less than the library's 5 s jump detection, so only its flush clears the
// queue; the jump goes back further and relies on that detection.
TEST(PlayRun, BackwardSeekAndJumpReplayFromTheNewPosition) {
    struct Case {
        const char *name;
        const char *stream;
        const char *move;
        int64_t to;
        const char *cause;
    } cases[] = {{"seek_text", kText, "--seek 16,12.5", 12500, "flush"},
                 {"jump_bitmaps", kBitmaps, "--jump 16,5", 5000, "library"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string svg = TestDir() + "/" + c.name + ".svg";
        PlayResult r =
            Play(c.name, std::string(c.stream) + " --speed 8 " + c.move + " --timeline " + svg);
        ASSERT_EQ(r.status, 0) << r.out;
        std::map<uint32_t, Cue> cues = Cues(r);
        std::vector<std::vector<uint32_t>> seg = DrawsBySegment(r);
        // The move is marked on the time axis of the timeline.
        bool marked = false;
        for (const SvgElement &t : ReadSvg(svg, "text")) {
            marked |=
                t.text.find(c.cause == std::string("flush") ? "seek to 0:12" : "jump to 0:05") !=
                std::string::npos;
        }
        EXPECT_TRUE(marked) << svg;
        ASSERT_EQ(seg.size(), 2u) << r.out;
        std::vector<uint32_t> before, after;
        uint32_t running = 0;  // on at the new position: shown again from there
        for (const auto &kv : cues) {
            if (kv.second.start < 15500) {
                before.push_back(kv.first);
            }
            if (kv.second.start >= c.to) {
                after.push_back(kv.first);
            } else if (kv.second.end > c.to) {
                running = kv.first;
            }
        }
        EXPECT_EQ(seg[0], before) << r.out;
        if (running != 0) {
            after.insert(after.begin(), running);
        }
        EXPECT_EQ(seg[1], after) << r.out;
        bool flushed = false;
        for (const json &e : r.trace) {
            flushed |= e["ev"] == "clear-all" && e["cause"] == c.cause;
        }
        EXPECT_TRUE(flushed) << "no clear of everything with cause " << c.cause;
        ExpectNothingDrawnAfterFlush(r, 0);
        ExpectTimely(r, 8);
        ExpectAllCleared(r);
    }
}

std::string SampleBytes() {
    std::ifstream in(SUBOUT_PLAY_SAMPLE_DIR "/sample.mkv", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(PlayRun, BrokenPacketIsReportedAndPlaybackGoesOn) {
    // Wipe the DVB packet that begins nearest the middle of the file (each
    // begins with a display definition segment: sync 0x0f, type 0x14, page 1).
    std::string bytes = SampleBytes();
    const std::string sync("\x0f\x14\x00\x01", 4);
    size_t at = bytes.find(sync, bytes.size() / 3);
    ASSERT_NE(at, std::string::npos);
    for (size_t i = at; i < at + 1500 && i < bytes.size(); ++i) {
        bytes[i] = '\xff';
    }
    std::string path = TestDir() + "/broken_packet.mkv";
    std::ofstream(path, std::ios::binary) << bytes;
    PlayResult r = Play("broken_packet", path + " --speed 16");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("warning: packet at"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("skipped"), std::string::npos) << r.out;
    size_t cues = Cues(r).size();
    EXPECT_GE(cues, 7u) << r.out;
    EXPECT_LT(cues, 9u) << r.out;
    ExpectAllCleared(r);
}

TEST(PlayRun, BadInputEndsWithAMessageAndFailure) {
    std::string dir = TestDir();
    std::string damaged = dir + "/damaged.mkv";
    {
        // The sample with its header overwritten.
        std::string bytes = SampleBytes();
        for (size_t i = 0; i < 256 && i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(0xA5 ^ i);
        }
        std::ofstream(damaged, std::ios::binary) << bytes;
    }
    struct Case {
        const char *name;
        std::string args;
        const char *want;
    } cases[] = {
        {"damaged", damaged + " --timeline " + dir + "/bad_damaged.svg", "damaged.mkv"},
        {"missing", dir + "/no-such-file.srt --timeline " + dir + "/bad_missing.svg",
         "No such file"},
        {"speed", "--speed 0", "--speed wants"},
        {"seek", "--seek 5000", "--seek wants AT,TO"},
        {"sid", "--sid 7", "has 2 subtitle stream(s); --sid must be 1..2"},
        {"timeline", "--timeline " + dir + "/no-such-dir/t.svg", "No such file or directory"},
    };
    for (const Case &c : cases) {
        PlayResult r = Play(std::string("bad_") + c.name, c.args);
        EXPECT_NE(r.status, 0) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find("subout-play: "), std::string::npos) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find(c.want), std::string::npos) << c.name << ": " << r.out;
        EXPECT_EQ(r.out.find("summary:"), std::string::npos) << "played anyway: " << c.name;
        // Nothing was played, so no empty trace or timeline stays behind.
        for (const char *ext : {".jsonl", ".svg"}) {
            const std::string left = dir + "/bad_" + c.name + ext;
            EXPECT_NE(access(left.c_str(), F_OK), 0) << c.name << " left " << left;
        }
    }
}

// --end stops playback when the clock reaches it; times take the usual forms.
TEST(PlayRun, EndStopsPlaybackAtItsTime) {
    PlayResult r = Play("end", std::string(kText) + " --speed 8 --start 0:02 --end 7000ms");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::vector<uint32_t>> seg = DrawsBySegment(r);
    EXPECT_EQ(seg, (std::vector<std::vector<uint32_t>>{{1, 2, 3}})) << r.out;
    EXPECT_LT(r.trace.back()["clock"].get<int64_t>(), 7500) << r.trace.back().dump();
}

// Times count from the file's start in any file with pictures or sound, as in
// mpv: a Matroska file whose time stamps start at 10 h plays its cues at once
// (not 10 h later), and a run that plays nothing says why.
TEST(PlayRun, FileStartingLateCountsFromItsStart) {
    const std::string late = SUBOUT_VIEW_CLIP_DIR "/late.mkv";
    PlayResult r = Play("late", late + " --speed 8", "timeout 30");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::vector<uint32_t>> seg = DrawsBySegment(r);
    // Five cues, two pairs of them overlapping: six frames.
    EXPECT_EQ(seg, (std::vector<std::vector<uint32_t>>{{1, 2, 3, 4, 5, 6}})) << r.out;
    for (const auto &[id, c] : Cues(r)) {
        EXPECT_LT(c.start, 6000) << "cue " << id << " not counted from the file's start";
    }
    const struct {
        std::string args;
        const char *why;
    } nothing[] = {
        {late + " --start 10:00:01", "after the last cue"},
        {SUBOUT_VIEW_CLIP_DIR "/ts.ts --start 20", "after the last cue"},
        {late + " --start 0.2 --end 0.4", "before the first cue"},
    };
    for (const auto &c : nothing) {
        PlayResult n = Play("nothing", c.args, "timeout 30");
        EXPECT_EQ(n.status, 0) << c.args << ": " << n.out;
        EXPECT_NE(n.out.find(c.why), std::string::npos) << c.args << ": " << n.out;
    }
}

// A scripted pause stops the clock for its time, headless too, and the cues
// after it are still shown once each.
TEST(PlayRun, ScriptedPauseHoldsTheClockForItsTime) {
    PlayResult r = Play("pause", std::string(kText) + " --speed 8 --pause 4,300ms --end 12");
    ASSERT_EQ(r.status, 0) << r.out;
    const json *pause = nullptr, *resume = nullptr;
    for (const json &e : r.trace) {
        pause = e["ev"] == "pause" && !pause ? &e : pause;
        resume = e["ev"] == "resume" && !resume ? &e : resume;
    }
    ASSERT_TRUE(pause && resume) << r.out;
    EXPECT_GE((*pause)["clock"].get<int64_t>(), 4000);
    EXPECT_EQ((*resume)["clock"], (*pause)["clock"]);  // the clock stood still
    EXPECT_GE((*resume)["mono"].get<double>() - (*pause)["mono"].get<double>(), 300.0);
    std::vector<std::vector<uint32_t>> seg = DrawsBySegment(r);
    EXPECT_EQ(seg, (std::vector<std::vector<uint32_t>>{{1, 2, 3, 4}})) << r.out;
}

// A jump without a flush leaves the library holding what was queued: nothing it
// holds is sent again (a second copy would be drawn twice with a clear between).
TEST(PlayRun, JumpWithoutFlushSendsNothingTheLibraryStillHolds) {
    const char *const moves[] = {"--jump 10,7", "--jump 5,10", "--jump 9,8", "--jump 5,13"};
    for (const char *move : moves) {
        SCOPED_TRACE(move);
        PlayResult r = Play("held", std::string(kText) + " --speed 4 " + move);
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<uint32_t> held;  // in the order sent, as the library queues them
        std::map<uint32_t, int> sends;
        for (const json &e : r.trace) {
            if (e["ev"] == "send") {
                uint32_t id = e["item"];
                EXPECT_EQ(std::count(held.begin(), held.end(), id), 0)
                    << "sent again while the library holds it: " << e.dump();
                held.push_back(id);
                sends[id]++;
            } else if (e["ev"] == "draw") {
                auto it = std::find(held.begin(), held.end(), e["item"].get<uint32_t>());
                if (it != held.end()) {
                    held.erase(held.begin(), it + 1);  // frames before it were passed over
                }
            } else if (e["ev"] == "clear-all" && e["cause"] != "entry") {
                held.clear();
            }
        }
        // A cue on screen when the clock moved has no meaningful clear error.
        size_t at = r.out.find("clear error min ");
        ASSERT_NE(at, std::string::npos) << r.out;
        size_t max = r.out.find(" max ", at);
        EXPECT_LT(std::stoi(r.out.substr(max + 5)), 1000) << r.out.substr(at, 120);
        // No showing cut off at once by a second copy of itself.
        for (const Shown &s : ShownIntervals(r)) {
            EXPECT_GT(s.to - s.from, 200) << "item " << s.item << " flickered at " << s.from;
        }
        ExpectAllCleared(r);
    }
}

// A clear (or draw) the library makes right after the clock moved, before the
// player noted the move, still belongs to the move: the cue on screen gets no
// clear error against its old end. The seam holds the move just there.
TEST(PlayRun, CallbackRightAfterAClockMoveCountsAsMoved) {
    for (const char *move : {"--jump 5,10", "--jump 5,13", "--seek 5,10"}) {
        SCOPED_TRACE(move);
        PlayResult r = Play("moved", std::string(kText) + " --speed 4 " + move,
                            "SUBOUT_PLAY_TEST_MOVE_PAUSE_MS=30");
        ASSERT_EQ(r.status, 0) << r.out;
        size_t at = r.out.find("clear error min ");
        ASSERT_NE(at, std::string::npos) << r.out;
        size_t max = r.out.find(" max ", at);
        EXPECT_LT(std::stoi(r.out.substr(max + 5)), 1000) << r.out.substr(at, 120);
    }
}

// After a jump back the cue that runs at the new position is shown again, also
// when the library flushed only when it saw a frame sent after the jump (here
// nothing was queued at the jump: the cues are far apart).
TEST(PlayRun, BackwardJumpShowsTheCueRunningAtTheNewPosition) {
    std::string gap = WriteSrt("gap", {{1000, 5000, "Early and long"}, {12000, 14000, "Later"}});
    struct Case {
        std::string args;
        int64_t to;
    } cases[] = {
        {std::string(kText) + " --speed 4 --jump 16,7", 7000},
        {std::string(kBitmaps) + " --speed 4 --jump 16,5", 5000},
        {gap + " --speed 2 --jump 16,2", 2000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        PlayResult r = Play("jump_back", c.args);
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<uint32_t> want;
        for (const auto &kv : Cues(r)) {
            if (kv.second.end > c.to) {
                want.push_back(kv.first);
            }
        }
        std::vector<std::vector<uint32_t>> seg = DrawsBySegment(r);
        ASSERT_EQ(seg.size(), 2u) << r.out;
        EXPECT_EQ(seg[1], want) << r.out;
        EXPECT_NE(r.out.find("dropped as late 0,"), std::string::npos) << r.out;
        ExpectAllCleared(r);
    }
}

// Overlapping cues are composed into one frame per stretch between cue starts
// and ends, so each cue's text is on the screen for its whole time, in a
// stable order (earlier start above).
TEST(PlayRun, OverlappingCuesAreEachShownForTheirWholeTime) {
    std::vector<SrtCue> cues = {{1000, 6000, "Alpha runs long"},
                                {2500, 4000, "Bravo inside"},
                                {5000, 8000, "Charlie overlaps the end"},
                                {5000, 7000, "Delta starts with Charlie"}};
    PlayResult r = Play("overlap", WriteSrt("overlap", cues) + " --speed 4");
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<uint32_t, std::string> labels = ItemLabels(r);
    std::vector<Shown> shown = ShownIntervals(r);
    std::vector<int64_t> edges;
    for (const SrtCue &c : cues) {
        edges.push_back(c.start);
        edges.push_back(c.end);
    }
    auto near_edge = [&](int64_t t) {
        return std::any_of(edges.begin(), edges.end(),
                           [&](int64_t e) { return t > e - 150 && t < e + 700; });
    };
    for (const SrtCue &c : cues) {
        for (int64_t t = c.start; t < c.end; t += 100) {
            if (near_edge(t)) {
                continue;  // a new frame takes over here, a poll of the worker later
            }
            bool on = std::any_of(shown.begin(), shown.end(), [&](const Shown &s) {
                return s.from <= t && t < s.to && labels[s.item].find(c.text) != std::string::npos;
            });
            EXPECT_TRUE(on) << "\"" << c.text << "\" not on the screen at " << t << "\n" << r.out;
        }
    }
    for (const auto &kv : labels) {
        size_t a = kv.second.find("Alpha"), b = kv.second.find("Bravo");
        size_t ch = kv.second.find("Charlie"), d = kv.second.find("Delta");
        if (a != std::string::npos && b != std::string::npos) {
            EXPECT_LT(a, b) << kv.second;
        }
        if (ch != std::string::npos && d != std::string::npos) {
            EXPECT_LT(ch, d) << kv.second;  // same start: file order
        }
    }
    EXPECT_NE(r.out.find("summary: 4 cues in 6 frames"), std::string::npos) << r.out;
}

// A timeline is well-formed XML whatever the cue text holds (markup characters
// and multi-byte text at the place a long label is shortened).
TEST(PlayRun, TimelineIsWellFormedForAnyLabel) {
    std::string svg = TestDir() + "/labels.svg";
    std::remove(svg.c_str());
    std::string srt = WriteSrt(
        "labels",
        {{500, 1500, "Fish & chips <b>tonight</b> on deck seven, \"really\" & truly < 5 > 3"},
         {1600, 2600,
          "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe5\xad\x97"
          "\xe5\xb9\x95\xe3\x81\xaf\xe3\x81\x93\xe3\x81\x93\xe3\x81\xab"
          "\xe3\x81\x82\xe3\x82\x8a\xe3\x81\xbe\xe3\x81\x99\xe3\x80\x82"},
         {2700, 3600, "abcdefghijklmnopqrstuvwxyz012&lt;"}});
    PlayResult r = Play("labels", srt + " --speed 8 --timeline " + svg);
    ASSERT_EQ(r.status, 0) << r.out;
    bool kept = false;  // markup characters come back as they were
    for (const SvgElement &t : ReadSvg(svg, "title")) {
        kept |= t.text.find("Fish & chips tonight on deck seven, \"really\" & truly < 5 > 3") !=
                std::string::npos;
    }
    EXPECT_TRUE(kept);
}

// A file of an hour stays readable: the clock runs in bands of a minute, so a
// five-second cue is a bar of some width, not a sliver.
TEST(PlayRun, TimelineOfALongFileStaysReadable) {
    std::vector<SrtCue> cues;
    for (int i = 0; i < 720; ++i) {
        cues.push_back({i * 5000LL, i * 5000LL + 4000, "cue " + std::to_string(i + 1)});
    }
    std::string svg = TestDir() + "/long.svg";
    PlayResult r =
        Play("long", WriteSrt("long", cues) + " --start 59:50 --speed 8 --timeline " + svg);
    ASSERT_EQ(r.status, 0) << r.out;
    int intended = 0;
    for (SvgElement &e : ReadSvg(svg, "rect")) {
        if (e.attr["fill"] == "#bbb" && e.attr.count("x") && std::stod(e.attr["y"]) > 60) {
            ++intended;
            EXPECT_GE(std::stod(e.attr["width"]), 20.0) << e.text;
        }
    }
    EXPECT_GE(intended, 720);  // a cue across two bands has a piece in each (not the legend)
    std::vector<SvgElement> root = ReadSvg(svg, "svg");
    ASSERT_EQ(root.size(), 1u);
    EXPECT_LE(std::stod(root[0].attr["height"]), 60 * 200.0);
}

// Cues that touch stay apart: every intended bar has an edge and ends before
// the next one in its row starts, every cue keeps its number as a label,
// every shown bar names its cue, and a cue moved before 0 by the offset gives
// its real span in the hover text.
TEST(PlayRun, TimelineKeepsTouchingCuesApart) {
    std::vector<SrtCue> cues;
    for (int i = 0; i < 8; ++i) {
        cues.push_back({1000 + i * 400LL, 1400 + i * 400LL, "c" + std::to_string(i + 1)});
    }
    std::string svg = TestDir() + "/touching.svg";
    PlayResult r =
        Play("touching", WriteSrt("touching", cues) + " --offset -1.2 --speed 4 --timeline " + svg);
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<double, std::vector<std::pair<double, double>>> rows;  // y -> (x, width)
    bool real_span = false;
    for (SvgElement &e : ReadSvg(svg, "rect")) {
        if (e.attr["fill"] == "#bbb" && e.attr.count("x") && std::stod(e.attr["y"]) > 60) {
            EXPECT_EQ(e.attr["stroke"], "#666") << e.text;
            rows[std::stod(e.attr["y"])].push_back(
                {std::stod(e.attr["x"]), std::stod(e.attr["width"])});
            real_span |= e.text.find("intended -200..200 ms") != std::string::npos;
        } else if ((e.attr["fill"] == "#36c" || e.attr["fill"] == "#d33") &&
                   std::stod(e.attr["y"]) > 60) {
            EXPECT_EQ(e.text.rfind("#", 0), 0u) << "a shown bar without its cue: " << e.text;
        }
    }
    EXPECT_TRUE(real_span) << "the first cue's hover text lost its start before 0";
    for (auto &row : rows) {
        std::sort(row.second.begin(), row.second.end());
        for (size_t i = 1; i < row.second.size(); ++i) {
            EXPECT_GE(row.second[i].first, row.second[i - 1].first + row.second[i - 1].second + 0.5)
                << "two bars touch in row " << row.first;
        }
    }
    std::set<std::string> labels;
    for (const SvgElement &t : ReadSvg(svg, "text")) {
        labels.insert(t.text.substr(0, t.text.find(' ')));
    }
    for (int i = 1; i <= 8; ++i) {
        EXPECT_TRUE(labels.count("#" + std::to_string(i))) << "cue " << i << " has no label";
    }
}

// Each showing is drawn over the clock time it was on the screen at its cue's
// own time: one cut by a move forward ends at the move (what stays up for a
// moment after it is not drawn at the new position, inside the next cue's
// bar), and one that a short jump back leaves up is drawn on from there.
TEST(PlayRun, TimelineDrawsShowingsAtTheirOwnTime) {
    const std::string srt = WriteSrt("own_time", {{1000, 5000, "First"}, {8000, 10000, "Second"}});
    const double speed = 4, slack = speed * (SO_POLL_MS + 100) + 50;  // as ExpectTimely
    struct Case {
        const char *name, *move;
        bool forward;
    } cases[] = {{"own_jump", "--jump 3,8.5", true},
                 {"own_seek", "--seek 3,8.5", true},
                 {"own_back", "--jump 4,2", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string svg = TestDir() + "/" + c.name + ".svg";
        PlayResult r = Play(c.name, srt + " --speed 4 " + c.move + " --timeline " + svg);
        ASSERT_EQ(r.status, 0) << r.out;
        int64_t moved_at = -1;
        for (const json &e : r.trace) {
            if (e["ev"] == "seek" || e["ev"] == "jump") {
                moved_at = e["from"];
            }
        }
        ASSERT_GE(moved_at, 0) << r.out;
        // Hover texts: "#N shown FROM..TO ms", "#N LABEL: intended START..END ms".
        std::map<int, Cue> intended;
        std::vector<std::pair<int, Cue>> shown;
        for (const SvgElement &t : ReadSvg(svg, "title")) {
            int n = 0;
            long long a = 0, b = 0;
            if (sscanf(t.text.c_str(), "#%d shown %lld..%lld ms", &n, &a, &b) == 3) {
                shown.push_back({n, {a, b}});
            } else if (sscanf(t.text.c_str(), "#%d", &n) == 1 &&
                       sscanf(t.text.c_str() + t.text.find(": intended "), ": intended %lld..%lld",
                              &a, &b) == 2) {
                intended[n] = {a, b};
            }
        }
        ASSERT_EQ(intended.size(), 2u);
        bool cut_at_move = false, on_after_back = false;
        for (const auto &s : shown) {
            const Cue &own = intended[s.first];
            EXPECT_GE(s.second.start, own.start - slack) << "#" << s.first << " drawn early";
            EXPECT_LE(s.second.end, own.end + slack)
                << "#" << s.first << " drawn at " << s.second.start << ".." << s.second.end
                << ", outside its time " << own.start << ".." << own.end;
            // A seek's flush takes it off a moment later, at the old position.
            cut_at_move |=
                s.first == 1 && s.second.end >= moved_at && s.second.end <= moved_at + slack;
            on_after_back |=
                s.first == 1 && s.second.start <= 2000 + slack && s.second.end >= own.end - slack;
        }
        EXPECT_TRUE(c.forward ? cut_at_move : on_after_back) << r.out;
    }
}

// What the summary and the event lines say about a file whose events are
// joined, a bitmap stream with clear events, and a seek into a running cue.
TEST(PlayRun, SummaryAndEventLinesSayWhatHappened) {
    std::vector<SrtCue> cues;
    for (int i = 0; i < 9; ++i) {
        cues.push_back({1000 + i * 1000, 1900 + i * 1000, "cue " + std::to_string(i + 1)});
    }
    cues.push_back({2000, 2900, "joined with cue 2"});
    cues.push_back({5000, 5900, std::string(3000, 'x')});
    PlayResult joined = Play("joined", WriteSrt("joined", cues) + " --speed 8");
    ASSERT_EQ(joined.status, 0) << joined.out;
    EXPECT_NE(joined.out.find("summary: 11 cues in 9 frames"), std::string::npos) << joined.out;
    // A long cue is shortened on its event line.
    std::istringstream lines(joined.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 160u) << line.substr(0, 80);
    }
    // Nine samples give no meaningful 99th percentile; the unit is the player clock.
    EXPECT_EQ(joined.out.find("p99"), std::string::npos) << joined.out;
    EXPECT_NE(joined.out.find("player-clock ms"), std::string::npos) << joined.out;

    // Cues of a bitmap stream are numbered 1..9; its clear events are not cues.
    PlayResult dvb = Play("dvb_numbers", std::string(kBitmaps) + " --speed 8");
    ASSERT_EQ(dvb.status, 0) << dvb.out;
    std::set<uint32_t> drawn;
    for (const json &e : dvb.trace) {
        if (e["ev"] == "draw") {
            for (const json &c : e["cues"]) {
                drawn.insert(c.get<uint32_t>());
            }
        }
    }
    EXPECT_EQ(drawn, (std::set<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9})) << dvb.out;
    EXPECT_NE(dvb.out.find("draw   #9 "), std::string::npos) << dvb.out;

    // The draw of the cue running at a seek's target is not a draw error.
    PlayResult seek = Play("seek_running", std::string(kText) + " --speed 8 --seek 8,7");
    ASSERT_EQ(seek.status, 0) << seek.out;
    int resumed = 0, timed = 0;
    for (const json &e : seek.trace) {
        if (e["ev"] == "draw") {
            (e.value("resumed", false) ? resumed : timed)++;
        }
    }
    EXPECT_EQ(resumed, 1) << seek.out;
    EXPECT_NE(seek.out.find("(" + std::to_string(timed) + " draws"), std::string::npos) << seek.out;
}

// A seek is normal operation: the library's informational lines about the
// flush stay out of the output, and go to the trace with their level.
TEST(PlayRun, LibraryMessagesAreShownBySeverity) {
    PlayResult r = Play("quiet_seek", std::string(kText) + " --speed 8 --seek 9,3");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("sem_timedwait"), std::string::npos) << r.out;
    bool logged = false;
    for (const json &e : r.trace) {
        logged |= e["ev"] == "log" && e["level"].get<int>() >= 4;
    }
    EXPECT_TRUE(logged) << "library messages are kept in the trace";
    // Asked for, the same messages are shown with their level.
    PlayResult verbose =
        Play("verbose_seek", std::string(kText) + " --speed 8 --seek 9,3 --verbose");
    ASSERT_EQ(verbose.status, 0) << verbose.out;
    EXPECT_NE(verbose.out.find("libsubout WARNING: sem_timedwait"), std::string::npos)
        << verbose.out;
}

// The library's statistics in the summary and the trace's end agree with the
// trace's own events in both scheduling modes: every send, draw, player flush
// and library flush counted once, and a player that notifies every clock
// change leaves no unnotified change.
TEST(PlayRun, LibraryStatisticsAgreeWithTheTrace) {
    for (const char *mode : {"deadline", "poll"}) {
        SCOPED_TRACE(mode);
        PlayResult r =
            Play(std::string("stats_") + mode,
                 std::string(kBitmaps) + " --speed 8 --seek 3,1 --jump 14,2 --schedule " + mode);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(std::string("library: schedule ") + mode), std::string::npos) << r.out;
        ASSERT_FALSE(r.trace.empty());
        const json &end = r.trace.back();
        ASSERT_EQ(end["ev"], "end");
        const json &lib = end["library"];
        int sends = 0, draws = 0, flushes = 0, library_flushes = 0;
        for (const json &e : r.trace) {
            sends += e["ev"] == "send";
            draws += e["ev"] == "draw";
            flushes += e["ev"] == "flush";
            library_flushes += e["ev"] == "clear-all" && e["cause"] == "library";
        }
        EXPECT_EQ(lib["schedule"], mode);
        EXPECT_EQ(lib["sent"], sends);
        EXPECT_EQ(lib["drawn"], draws);
        EXPECT_EQ(lib["drawn"], end["drawn"]);
        EXPECT_EQ(lib["flushes"], flushes);
        EXPECT_EQ(lib["jumpFlushes"], library_flushes);
        EXPECT_GE(lib["notifies"].get<int>(), 2);  // the seek and the jump at least
        EXPECT_EQ(lib["unnotifiedChanges"], 0);
        EXPECT_EQ(lib["droppedBeforeClock"], 0);
        EXPECT_GT(lib["clockReads"].get<int>(), 0);
    }
}

}  // namespace
