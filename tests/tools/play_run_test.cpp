// Runs subout-play headless on the bundled sample and judges its trace: every
// cue drawn once and in order, cleared again, nothing drawn that a flush
// dropped, and every draw within the library's timing.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

struct PlayResult {
    int status = -1;
    std::string out;  // stdout and stderr
    std::vector<json> trace;
};

PlayResult Play(const std::string &name, const std::string &args) {
    std::string dir = ::testing::TempDir();
    std::string trace = dir + "/" + name + ".jsonl";
    std::remove(trace.c_str());
    std::string cmd = std::string(SUBOUT_PLAY_BIN) + " --headless --trace " + trace + " " + args +
                      " </dev/null 2>&1";
    PlayResult r;
    FILE *pipe = popen(cmd.c_str(), "r");
    if (!pipe) {
        return r;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
        r.out.append(buf, n);
    }
    int st = pclose(pipe);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        r.trace.push_back(json::parse(line));
    }
    return r;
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

// Allowed draw error at a speed: up to 20 ms early, late by one 30 ms poll of
// the worker plus generous room (100 ms) for a loaded machine, on the scaled clock.
void ExpectTimely(const PlayResult &r, double speed) {
    const double early = -25, late = speed * (30 + 100) + 50;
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

const char *const kBitmaps = "--stream 0";
const char *const kText = "--stream 1";

TEST(PlayRun, SampleAtRaisedSpeedShowsEveryCueOnceInOrder) {
    struct Case {
        const char *name;
        const char *stream;
        int64_t offset;
    } cases[] = {{"bitmaps", kBitmaps, 0}, {"text_offset", kText, 400}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlayResult r =
            Play(c.name, std::string(c.stream) + " --speed 8 --offset " + std::to_string(c.offset));
        ASSERT_EQ(r.status, 0) << r.out;
        std::map<uint32_t, Cue> cues = Cues(r);
        ASSERT_EQ(cues.size(), 9u);
        std::vector<uint32_t> want;
        for (const auto &kv : cues) {
            want.push_back(kv.first);
        }
        EXPECT_EQ(DrawsBySegment(r), std::vector<std::vector<uint32_t>>{want}) << r.out;
        ExpectTimely(r, 8);
        ExpectAllCleared(r);
        EXPECT_NE(r.out.find("summary: 9 cues; sent 9, drawn 9, dropped as late 0"),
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
    } cases[] = {{"seek_text", kText, "--seek 16000:12500", 12500, "flush"},
                 {"jump_bitmaps", kBitmaps, "--jump 16000:5000", 5000, "library"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlayResult r = Play(c.name, std::string(c.stream) + " --speed 8 " + c.move);
        ASSERT_EQ(r.status, 0) << r.out;
        std::map<uint32_t, Cue> cues = Cues(r);
        std::vector<std::vector<uint32_t>> seg = DrawsBySegment(r);
        ASSERT_EQ(seg.size(), 2u) << r.out;
        std::vector<uint32_t> before, after;
        uint32_t running = 0;  // on at the new position: may come too late to be drawn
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
        std::vector<uint32_t> got = seg[1];
        if (!got.empty() && got.front() == running) {
            got.erase(got.begin());
        }
        EXPECT_EQ(got, after) << r.out;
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
    std::string path = ::testing::TempDir() + "/broken_packet.mkv";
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
    std::string dir = ::testing::TempDir();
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
        {"damaged", damaged, "damaged.mkv"},
        {"missing", dir + "/no-such-file.srt", "No such file"},
        {"speed", "--speed 0", "--speed wants"},
        {"seek", "--seek 5000", "--seek wants AT:TO"},
        {"stream", "--stream 7", "--stream must be 0..1"},
    };
    for (const Case &c : cases) {
        PlayResult r = Play(std::string("bad_") + c.name, c.args);
        EXPECT_NE(r.status, 0) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find("subout-play: "), std::string::npos) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find(c.want), std::string::npos) << c.name << ": " << r.out;
    }
}

}  // namespace
