// Hostile input from a player: malformed handles, null pointers, unsupported
// kinds, missing payloads, floods of tiny frames, odd payload lengths, all-ones
// descriptors, extreme time values, a clock that never has a time, a draw
// callback slower than the flush wait, and callbacks that call the service on
// another instance. Each case gets the result and log message subout.h states
// for it, and the library gives back every block.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "subout.h"
#include "support/fake_player.h"
#include "support/platform_fakes.h"

namespace {

void NoDraw(void *, const SoSubFrame *, int32_t) {}
void NoClear(void *, const SoClearInfo *) {}
void NoPts(void *, int64_t *pts) {
    *pts = 0;
}

struct Expected {
    int level;
    std::string tag;
    std::string format;
    std::string text;  // empty: any
};

struct Case {
    std::string name;
    std::function<int32_t(uint32_t live)> call;
    int32_t result;
    Expected log;
};

// A draw callback that checks what arrives, then counts.
struct CheckingPlayer : FakePlayer {
    std::atomic<int> badRecords{0};
};

void CheckedDraw(void *userData, const SoSubFrame *frame, int32_t reserved) {
    auto *self = static_cast<CheckingPlayer *>(userData);
    const size_t kept = frame->kind == 0 ? SO_FRAME_DESC_WORDS : (frame->kind == 1 ? 5 : 3);
    bool ok = reserved == 0 && frame->reserved == 0 && frame->kind <= 2;
    for (size_t i = 0; i < SO_FRAME_DESC_WORDS; ++i) {
        ok = ok && frame->desc[i] == (i < kept ? 0xFFFFFFFFu : 0u);
    }
    if (!ok) {
        self->badRecords.fetch_add(1);
    }
    FakePlayer::Draw(userData, frame, reserved);
}

// Callbacks of one instance calling the service on another handle.
struct Relay {
    FakePlayer player;
    uint32_t other = 0;
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
};

void RelayDraw(void *userData, const SoSubFrame *frame, int32_t reserved) {
    auto *r = static_cast<Relay *>(userData);
    uint32_t count = 99;
    SoSubFrame copy = TextFrame(frame->pts, 300, "relayed");
    const bool ok =
        ZQ_SVR_SO_GetSubNumInBuff(r->other, &count) == 0 && ZQ_SVR_SO_SetOffset(r->other, 0) == 0 &&
        ZQ_SVR_SO_IsRegOnDrawCb(r->other) == 1 && ZQ_SVR_SO_SendData(r->other, &copy) == 0 &&
        ZQ_SVR_SO_SendData(r->other, &copy) == 0;  // the second wakes its worker
    r->calls.fetch_add(1);
    if (!ok) {
        r->failures.fetch_add(1);
    }
    FakePlayer::Draw(&r->player, frame, reserved);
}

void RelayPts(void *userData, int64_t *pts) {
    FakePlayer::GetPts(&static_cast<Relay *>(userData)->player, pts);
}

void RelayClear(void *userData, const SoClearInfo *entry) {
    FakePlayer::Clear(&static_cast<Relay *>(userData)->player, entry);
}

// Players are members, so they outlive the instances that call them.
class HostileInputTest : public ::testing::Test {
protected:
    uint32_t h = 0;
    uint32_t other = 0;  // a second instance, when a test makes one
    int64_t blocksBefore = 0;
    FakePlayer player;
    CheckingPlayer checking;
    Relay relay;
    FakePlayer target;
    std::atomic<bool> release{false};
    std::atomic<bool> inDraw{false};

    void SetUp() override {
        fakes::Reset();
        ZQ_SVR_SO_Init();
        blocksBefore = alloc_count::LiveBlocks();
        ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);
    }
    void TearDown() override {
        release = true;
        if (other != 0) {
            ZQ_SVR_SO_Destroy(other);
        }
        EXPECT_EQ(ZQ_SVR_SO_Destroy(h), 0);
        EXPECT_EQ(alloc_count::LiveBlocks(), blocksBefore) << "library blocks not given back";
        ZQ_SVR_SO_DeInit();
        fakes::Reset();
    }

    void RunTable(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            fakes::ClearLogs();
            EXPECT_EQ(c.call(h), c.result) << c.name;
            EXPECT_EQ(fakes::CountLogs(c.log.level, c.log.tag, c.log.format, c.log.text), 1u)
                << c.name << "\n"
                << fakes::DumpLogs();
        }
    }
};

// Every handle-taking call, as name and a call with harmless other arguments.
struct HandleCall {
    const char *name;
    int32_t failValue;
    std::function<int32_t(uint32_t)> call;
};

std::vector<HandleCall> HandleCalls() {
    static SoSubFrame frame = TextFrame(0, 10, "x");
    static uint32_t count = 0;
    return {
        {"ZQ_SVR_SO_Destroy", -1, [](uint32_t x) { return ZQ_SVR_SO_Destroy(x); }},
        {"ZQ_SVR_SO_RegGetPtsCb", -1,
         [](uint32_t x) { return ZQ_SVR_SO_RegGetPtsCb(x, NoPts, nullptr); }},
        {"ZQ_SVR_SO_RegOnDrawCb", -1,
         [](uint32_t x) { return ZQ_SVR_SO_RegOnDrawCb(x, NoDraw, NoClear, nullptr); }},
        {"ZQ_SVR_SO_IsRegOnDrawCb", 0, [](uint32_t x) { return ZQ_SVR_SO_IsRegOnDrawCb(x); }},
        {"ZQ_SVR_SO_SetOffset", -1, [](uint32_t x) { return ZQ_SVR_SO_SetOffset(x, 1); }},
        {"ZQ_SVR_SO_GetSubNumInBuff", -1,
         [](uint32_t x) { return ZQ_SVR_SO_GetSubNumInBuff(x, &count); }},
        {"ZQ_SVR_SO_ResetSubBuf", -1, [](uint32_t x) { return ZQ_SVR_SO_ResetSubBuf(x); }},
        {"ZQ_SVR_SO_SendData", -1, [](uint32_t x) { return ZQ_SVR_SO_SendData(x, &frame); }},
        {"ZQ_SVR_SO_SetSchedule", -1,
         [](uint32_t x) { return ZQ_SVR_SO_SetSchedule(x, SO_SCHEDULE_DEADLINE); }},
        {"ZQ_SVR_SO_NotifyClock", -1, [](uint32_t x) { return ZQ_SVR_SO_NotifyClock(x); }},
    };
}

TEST_F(HostileInputTest, MalformedHandlesAreRejectedByEveryCall) {
    // Wrong format: refused before any lock. Valid format, free slot: refused
    // under the table lock. The live handle with its upper half changed is
    // refused too.
    const uint32_t badFormat[] = {0u,          0xFFFFFFFFu, 0xAFBF0020u,    0xAFBFFFFFu,
                                  0xAFBE0000u, 0x0000AFBFu, h ^ 0x00010000u};
    const uint32_t freeSlot[] = {0xAFBF001Fu, 0xAFBF0001u};
    std::vector<Case> cases;
    for (const HandleCall &hc : HandleCalls()) {
        for (uint32_t bad : badFormat) {
            cases.push_back({std::string(hc.name) + " " + std::to_string(bad),
                             [hc, bad](uint32_t) { return hc.call(bad); },
                             hc.failValue,
                             {4, hc.name, "SO_RETURN,%s", "SO_RETURN,invalid handle"}});
        }
        for (uint32_t bad : freeSlot) {
            cases.push_back({std::string(hc.name) + " free " + std::to_string(bad),
                             [hc, bad](uint32_t) { return hc.call(bad); },
                             hc.failValue,
                             {4, hc.name, "invalid handle", ""}});
        }
    }
    RunTable(cases);
}

TEST_F(HostileInputTest, NullPointersInEveryArgument) {
    const Expected sendFail{4, "SVR_SO_SendData", "SO_RETURN,%s", "SO_RETURN,"};
    RunTable({
        {"create, no out-pointer",
         [](uint32_t) { return ZQ_SVR_SO_Create(nullptr); },
         -1,
         {4, "SVR_SO_Create", "SO_RETURN,%s", "SO_RETURN,"}},
        {"clock callback NULL",
         [](uint32_t x) { return ZQ_SVR_SO_RegGetPtsCb(x, nullptr, nullptr); },
         -1,
         {4, "SVR_SO_RegGetPtsCb", "SO_RETURN,%s", "SO_RETURN,"}},
        {"draw callback NULL",
         [](uint32_t x) { return ZQ_SVR_SO_RegOnDrawCb(x, nullptr, NoClear, nullptr); },
         -1,
         {4, "SVR_SO_RegOnDrawCb", "SO_RETURN,%s", "SO_RETURN,"}},
        {"clear callback NULL",
         [](uint32_t x) { return ZQ_SVR_SO_RegOnDrawCb(x, NoDraw, nullptr, nullptr); },
         -1,
         {4, "SVR_SO_RegOnDrawCb", "SO_RETURN,%s", "SO_RETURN,"}},
        {"both draw callbacks NULL",
         [](uint32_t x) { return ZQ_SVR_SO_RegOnDrawCb(x, nullptr, nullptr, nullptr); },
         -1,
         {4, "SVR_SO_RegOnDrawCb", "SO_RETURN,%s", "SO_RETURN,"}},
        {"depth out-pointer NULL",
         [](uint32_t x) { return ZQ_SVR_SO_GetSubNumInBuff(x, nullptr); },
         -1,
         {4, "SVR_SO_GetSubNumInBuff", "SO_RETURN,%s", "SO_RETURN,"}},
        {"frame NULL", [](uint32_t x) { return ZQ_SVR_SO_SendData(x, nullptr); }, -1, sendFail},
        {"queue init, no out-pointer",
         [](uint32_t) { return SoQueueInit(SO_QUEUE_MAX_BYTES, 20, nullptr); },
         -1,
         {4, "SoQueueInit", "SO_RETURN,%s", "SO_RETURN,invalid handle"}},
        {"queue put, NULL queue",
         [](uint32_t) {
             SoSubFrame f = TextFrame(0, 1, "x");
             return SoQueuePut(nullptr, &f);
         },
         -1,
         {4, "SoQueuePut", "SO_RETURN,%s", "SO_RETURN,"}},
        {"queue get, NULL queue",
         [](uint32_t) {
             SoSubFrame f;
             return SoQueueGet(nullptr, &f);
         },
         -1,
         {4, "SoQueueGet", "SO_RETURN,%s", "SO_RETURN,"}},
        {"queue free, NULL record",
         [](uint32_t) { return SoQueueFree(nullptr, nullptr); },
         -1,
         {4, "SoQueueFree", "SO_RETURN,%s", "SO_RETURN,"}},
        {"queue depth, NULL queue",
         [](uint32_t) { return static_cast<int32_t>(SoQueueNum(nullptr)); },
         -1,
         {4, "SoQueueNum", "SO_RETURN,%s", "SO_RETURN,"}},
        {"queue reset, NULL queue",
         [](uint32_t) { return SoQueueReset(nullptr); },
         -1,
         {4, "SoQueueRemove", "SO_RETURN,%s", "SO_RETURN,"}},
    });
    // None of the refusals changed the instance.
    EXPECT_EQ(ZQ_SVR_SO_IsRegOnDrawCb(h), 0);
}

SoSubFrame FrameWith(uint32_t kind, uint32_t dataLen, const uint8_t *data, int64_t pts = 1000) {
    SoSubFrame f;
    memset(&f, 0xFF, sizeof f);  // all-ones descriptor and fields
    f.kind = kind;
    f.pts = pts;
    f.duration = 100;
    f.dataLen = dataLen;
    f.data = data;
    return f;
}

// Frames the library refuses: each refusal gives -1 and one line that says
// why, costs no memory during the call, and leaves a queued frame of the same
// pts intact, to be drawn as sent.
TEST_F(HostileInputTest, MalformedFramesAreRefusedWithoutCost) {
    struct FrameCase {
        std::string name;
        SoSubFrame frame;
        bool behindText;  // a text frame with the same pts is queued first
        Expected log;
    };
    std::vector<FrameCase> cases;
    for (uint32_t kind : {0u, 1u, 2u}) {
        for (uint32_t len : {1u, 0x10000000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            cases.push_back(
                {"kind " + std::to_string(kind) + ", no data, length " + std::to_string(len),
                 FrameWith(kind, len, nullptr),
                 false,
                 {4, "SoQueuePut", "SO_RETURN,%s (%u bytes)",
                  "SO_RETURN,data is NULL but dataLen is not 0 (" + std::to_string(len) +
                      " bytes)"}});
        }
    }
    static const uint8_t bytes[3] = {'a', 'b', 'c'};
    for (uint32_t kind : {3u, 5u, 0x80000000u, 0xFFFFFFFFu}) {
        const Expected unsupported{4, "SVR_SO_SendData", "SO_RETURN,%s %u",
                                   "SO_RETURN,unsupported frame kind " + std::to_string(kind)};
        // Refused whatever the payload fields hold; with a payload such a
        // frame used to merge into the text frame and destroy it.
        const std::string name = "kind " + std::to_string(kind);
        cases.push_back(
            {name + ", no data", FrameWith(kind, 0xFFFFFFFFu, nullptr), false, unsupported});
        cases.push_back({name + ", 3 bytes", FrameWith(kind, 3, bytes), false, unsupported});
        cases.push_back(
            {name + ", 3 bytes behind text", FrameWith(kind, 3, bytes), true, unsupported});
    }
    player.clock = 0;
    player.Attach(h);
    int64_t pts = 1000;
    for (FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        c.frame.pts = ++pts;
        const std::string text = "text " + std::to_string(pts);
        SoSubFrame older = TextFrame(pts, 100, text.c_str());
        if (c.behindText) {
            ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);  // no frame of an earlier case is left
            ASSERT_EQ(ZQ_SVR_SO_SendData(h, &older), 0);
        }
        fakes::ClearLogs();
        const int64_t bytesBefore = alloc_count::LiveBytes();
        alloc_count::ResetPeak();
        EXPECT_EQ(ZQ_SVR_SO_SendData(h, &c.frame), -1);
        EXPECT_EQ(alloc_count::PeakBytes() - bytesBefore, 0) << "bytes allocated during the call";
        EXPECT_LE(alloc_count::LiveBytes(), bytesBefore);
        uint32_t count = 99;
        EXPECT_EQ(ZQ_SVR_SO_GetSubNumInBuff(h, &count), 0);
        EXPECT_LE(count, c.behindText ? 1u : 0u) << "the refused frame was queued";
        EXPECT_EQ(fakes::Logs().size(), 1u) << fakes::DumpLogs();
        EXPECT_EQ(fakes::CountLogs(c.log.level, c.log.tag, c.log.format, c.log.text), 1u)
            << fakes::DumpLogs();
        if (c.behindText) {
            const size_t drawn = player.DrawCount();
            player.clock = pts;
            ASSERT_TRUE(player.WaitFor([&] { return player.draws.size() > drawn; }));
            const DrawEvent d = player.Draws()[drawn];
            EXPECT_EQ(d.frame.kind, SO_FRAME_KIND_TEXT);
            EXPECT_EQ(d.frame.pts, pts);
            EXPECT_EQ(d.payload, text);
            player.clock = 0;
        }
    }
}

// A player that sends a whole file of tiny frames while its clock stands
// still is held back at the frame cap, within a few MiB.
TEST_F(HostileInputTest, FloodOfTinyFramesIsRefusedAtTheFrameCap) {
    player.clock = 0;
    player.Attach(h);
    for (const char *payload : {"", "x"}) {
        SCOPED_TRACE(std::string("payload of ") + std::to_string(strlen(payload)) + " bytes");
        ASSERT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
        fakes::ClearLogs();
        const int64_t bytesBefore = alloc_count::LiveBytes();
        // Far ahead of the clock: the worker holds at most the first frame.
        uint32_t accepted = 0;
        int32_t result = 0;
        while (accepted < 10 * SO_QUEUE_HARD_MAX_FRAMES) {
            SoSubFrame f = TextFrame(1000000 + accepted, 100, payload);
            result = ZQ_SVR_SO_SendData(h, &f);
            if (result != 0) {
                break;
            }
            ++accepted;
        }
        EXPECT_EQ(result, -1);
        EXPECT_GE(accepted, SO_QUEUE_HARD_MAX_FRAMES);
        EXPECT_LE(accepted, SO_QUEUE_HARD_MAX_FRAMES + 1);
        uint32_t count = 0;
        EXPECT_EQ(ZQ_SVR_SO_GetSubNumInBuff(h, &count), 0);
        EXPECT_EQ(count, SO_QUEUE_HARD_MAX_FRAMES) << "a full queue, as the player can tell";
        const int64_t cost = alloc_count::LiveBytes() - bytesBefore;
        EXPECT_LT(cost, 5 << 20) << cost << " bytes for " << accepted << " frames";
        // A full queue is the player's back-pressure: it is not logged.
        EXPECT_EQ(fakes::CountLogs(4, "SoQueuePut", "SO_RETURN,%s (%u bytes)"), 0u)
            << fakes::DumpLogs();
    }
}

// Frames that the queue takes with a message of its own, or silently.
TEST_F(HostileInputTest, OddFramesAreQueuedAsTheHeaderStates) {
    static const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto send = [](SoSubFrame f) {
        return [f](uint32_t x) {
            ZQ_SVR_SO_ResetSubBuf(x);  // each case starts on an empty queue
            fakes::ClearLogs();
            return ZQ_SVR_SO_SendData(x, &f);
        };
    };
    std::vector<Case> cases;
    // A text frame must copy its payload even when empty: without a pointer
    // that copy fails, is logged, and the frame is queued all the same.
    cases.push_back({"text, length 0, no pointer",
                     send(FrameWith(1, 0, nullptr)),
                     0,
                     {3, "SoInitNode", "[%s:%d] %s failed\n", ""}});
    cases.push_back({"other, length 0, no pointer",
                     send(FrameWith(2, 0, nullptr)),
                     0,
                     {3, "SoInitNode", "[%s:%d] %s failed\n", ""}});
    RunTable(cases);

    // Silent acceptance: empty payloads with a pointer, and bitmaps without one.
    for (SoSubFrame f : {FrameWith(1, 0, bytes), FrameWith(2, 0, bytes), FrameWith(0, 0, nullptr),
                         FrameWith(0, 0, bytes), FrameWith(0, 8, bytes)}) {
        ZQ_SVR_SO_ResetSubBuf(h);
        fakes::ClearLogs();
        EXPECT_EQ(ZQ_SVR_SO_SendData(h, &f), 0) << "kind " << f.kind << " len " << f.dataLen;
        for (const fakes::LogEntry &e : fakes::Logs()) {
            EXPECT_TRUE(e.level >= 4 && e.tag != "SoInitNode" && e.tag != "SoQueuePut")
                << e.tag << ": " << e.text;
        }
    }
}

// On a 32-bit target a payload length near 4 GiB overflows the node size: the
// queue refuses the frame, with a line that says so, before it reads the
// payload.
TEST_F(HostileInputTest, PayloadLengthThatOverflowsTheNodeSize) {
    if (sizeof(void *) != 4) {
        GTEST_SKIP() << "the node size only overflows with 32-bit sizes";
    }
    static const uint8_t bytes[4] = {1, 2, 3, 4};
    for (uint32_t len : {0xFFFFFFFFu, 0xFFFFFFFFu - 4, 0xFFFFFFFFu - 1100}) {
        SoSubFrame f = TextFrame(0, 10, "");
        f.data = bytes;
        f.dataLen = len;
        fakes::ClearLogs();
        EXPECT_EQ(ZQ_SVR_SO_SendData(h, &f), -1) << len;
        EXPECT_EQ(fakes::CountLogs(
                      4, "SoQueuePut", "SO_RETURN,%s (%u bytes)",
                      "SO_RETURN,frame too large for a node (" + std::to_string(len) + " bytes)"),
                  1u)
            << fakes::DumpLogs();
        uint32_t count = 99;
        EXPECT_EQ(ZQ_SVR_SO_GetSubNumInBuff(h, &count), 0);
        EXPECT_EQ(count, 0u) << len;
    }
}

TEST_F(HostileInputTest, AllOnesDescriptorsKeepOnlyTheirKindsPart) {
    checking.clock = 5000;
    ZQ_SVR_SO_RegGetPtsCb(h, &FakePlayer::GetPts, &checking);
    ZQ_SVR_SO_RegOnDrawCb(h, CheckedDraw, &FakePlayer::Clear, &checking);
    static const uint8_t bytes[3] = {'a', 'b', 'c'};
    int64_t pts = 5000;
    for (uint32_t kind : {0u, 1u, 2u}) {
        SoSubFrame f;
        memset(&f, 0xFF, sizeof f);
        f.kind = kind;
        f.pts = pts;
        f.duration = 50;
        f.dataLen = 3;
        f.data = bytes;
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
        pts += 100;
    }
    // Each frame is due in turn as the clock moves on.
    for (int64_t clock = 5000; clock <= 5300; clock += 100) {
        checking.clock = clock;
        const size_t want = static_cast<size_t>((clock - 5000) / 100 + 1);
        checking.WaitFor([&] { return checking.draws.size() >= std::min<size_t>(want, 3); });
    }
    EXPECT_EQ(checking.DrawCount(), 3u);
    EXPECT_EQ(checking.badRecords.load(), 0);
}

// Every combination of extreme clock readings, offsets, time stamps and
// durations, the clock jumping between the ends of its range: the worker
// neither faults (the sanitizer stages see any overflow) nor hangs, confirms
// each flush, and still draws a plain frame afterwards.
TEST_F(HostileInputTest, ExtremeTimeValuesAreHandledWithoutOverflow) {
    player.Attach(h);
    const int64_t extremes[] = {INT64_MIN, INT64_MIN + 1, -1, 0, INT64_MAX - 1, INT64_MAX};
    const int64_t clocks[] = {INT64_MIN, INT64_MAX, -1, INT64_MIN + 1, 0, INT64_MAX - 1};
    const uint32_t durations[] = {0, 1, 29, 30, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
    int n = 0;
    for (int64_t clock : clocks) {
        player.clock = clock;
        for (int64_t offset : extremes) {
            ASSERT_EQ(ZQ_SVR_SO_SetOffset(h, offset), 0);
            for (int64_t pts : extremes) {
                SoSubFrame f = TextFrame(pts, durations[n++ % 7], "t");
                ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
            }
            // Let the worker read the clock a few times on these values.
            const int reads = player.clockReads.load();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (player.clockReads.load() < reads + 2 &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        fakes::ClearLogs();
        EXPECT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
        EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_ResetSubBuf", "sem_timedwait ret = %d",
                                   "sem_timedwait ret = 0"),
                  1u)
            << "flush not confirmed at clock " << clock << "\n"
            << fakes::DumpLogs();
    }
    // Still working: a plain frame at a plain time is drawn.
    ZQ_SVR_SO_SetOffset(h, 0);
    ZQ_SVR_SO_ResetSubBuf(h);
    player.clock = 100;
    const size_t before = player.DrawCount();
    SoSubFrame f = TextFrame(100, 500, "plain");
    ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    EXPECT_TRUE(player.WaitFor([&] { return player.draws.size() > before; }));
}

TEST_F(HostileInputTest, ClockStuckAtMinusOneDrawsNothingButFlushAndDestroyWork) {
    player.clock = -1;
    player.Attach(h);
    for (int i = 0; i < 3; ++i) {
        SoSubFrame f = TextFrame(i * 10, 100, "never");
        ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (player.clockReads.load() < 5 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(player.clockReads.load(), 5);
    EXPECT_EQ(player.DrawCount(), 0u);
    fakes::ClearLogs();
    EXPECT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_ResetSubBuf", "sem_timedwait ret = %d",
                               "sem_timedwait ret = 0"),
              1u)
        << fakes::DumpLogs();
    uint32_t count = 99;
    EXPECT_EQ(ZQ_SVR_SO_GetSubNumInBuff(h, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(HostileInputTest, DrawSlowerThanTheFlushWait) {
    player.clock = 1000;
    player.onDraw = [this](const SoSubFrame &) {
        inDraw = true;
        // Longer than the flush's one-second wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (!release.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    player.Attach(h);
    SoSubFrame a = TextFrame(1000, 5000, "slow");
    SoSubFrame b = TextFrame(1001, 5000, "next");
    ASSERT_EQ(ZQ_SVR_SO_SendData(h, &a), 0);
    ASSERT_EQ(ZQ_SVR_SO_SendData(h, &b), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!inDraw.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(inDraw.load());

    // The worker is stuck in the draw: the flush gives up after its second.
    fakes::ClearLogs();
    EXPECT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_ResetSubBuf", "sem_timedwait ret = %d",
                               "sem_timedwait ret = -1"),
              1u)
        << fakes::DumpLogs();
    release = true;
    // The late confirmation of that flush does not count for the next one,
    // which waits for its own and gets it.
    EXPECT_EQ(ZQ_SVR_SO_ResetSubBuf(h), 0);
    EXPECT_EQ(fakes::CountLogs(4, "SVR_SO_ResetSubBuf", "sem_timedwait ret = %d",
                               "sem_timedwait ret = 0"),
              1u)
        << fakes::DumpLogs();
    // The frame queued behind the slow one was flushed, never drawn.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const DrawEvent &d : player.Draws()) {
        EXPECT_NE(d.payload, "next");
    }
}

TEST_F(HostileInputTest, CallbacksCallTheServiceOnAnotherHandle) {
    ASSERT_EQ(ZQ_SVR_SO_Create(&other), 0);
    target.clock = 2000;
    target.Attach(other);

    relay.other = other;
    relay.player.clock = 2000;
    ASSERT_EQ(ZQ_SVR_SO_RegGetPtsCb(h, RelayPts, &relay), 0);
    ASSERT_EQ(ZQ_SVR_SO_RegOnDrawCb(h, RelayDraw, RelayClear, &relay), 0);
    SoSubFrame f = TextFrame(2000, 300, "source");
    SoSubFrame g = TextFrame(2001, 300, "source2");
    ASSERT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    ASSERT_EQ(ZQ_SVR_SO_SendData(h, &g), 0);

    EXPECT_TRUE(relay.player.WaitFor([&] { return !relay.player.draws.empty(); }));
    EXPECT_TRUE(target.WaitFor([&] { return !target.draws.empty(); }));
    EXPECT_GE(relay.calls.load(), 1);
    EXPECT_EQ(relay.failures.load(), 0);
    // Destroying the target while the source's callbacks may still call it:
    // their calls fail cleanly afterwards.
    EXPECT_EQ(ZQ_SVR_SO_Destroy(other), 0);
    uint32_t count = 0;
    EXPECT_EQ(ZQ_SVR_SO_GetSubNumInBuff(other, &count), -1);
    other = 0;
}

}  // namespace
