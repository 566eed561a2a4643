/*
 * Drives SoSyncOutput with one frame at a time and checks whether and when it is drawn, and what
 * it leaves in the clear list. A frame waits for the clock to come near its pts plus offset; then
 * older entries may be cleared, the frame is drawn or dropped, and its own clear may be entered. A
 * frame queued behind it matters when its duration is unknown. The probe scripts the clock by
 * reading number, so a test can also count how often the engine looked at it.
 */
#include <climits>

#include "engine/clear_list.h"
#include "engine/presentation.h"
#include "member_fixture.h"

namespace {

class PresentationTest : public MemberTest {
protected:
    // Presents a frame of the given kind with the clear words set, so bitmap
    // frames are not taken for empty ones.
    void Present(SoSubFrame f) {
        // f is a copy, so the caller's frame keeps its own clear word.
        if (f.kind == 0) {
            f.desc[SO_BITMAP_CLEAR_WORD] = 5;
        }
        SoSyncOutput(m, &f);
    }
    // Puts a frame behind the one to be presented; its pts decides a derived display duration.
    void Queue(uint32_t kind, int64_t pts) {
        SoSubFrame next = TestFrame(kind, pts, 0);
        ASSERT_EQ(SoQueuePut(m->queue, &next), 0);
    }
    // Reads the newest entry. At least one must have been entered, or the index falls outside the
    // list.
    uint32_t EnteredDuration() const { return m->clearList[m->clearCount - 1].duration; }
};

TEST_F(PresentationTest, DrawnFrom20BeforeDueTime) {
    // A frame due at 1000 is drawn at 980 but not at 979, which takes a second reading. The one
    // 500 late is still drawn, because its duration of 1000 has not run out.
    const struct {
        int64_t ahead;
        int reads;  // clock readings until it was drawn
    } cases[] = {{20, 1}, {0, 1}, {-500, 1}, {21, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ahead);
        // Restarts the reading count, so n is 0 for the first reading of each row.
        probe = EngineProbe();
        SoClearListWipe(m);
        int64_t ahead = c.ahead;
        probe.clock = [ahead](int n) { return n == 0 ? 1000 - ahead : 1000; };
        Present(TestFrame(1, 1000, 1000));
        EXPECT_EQ(probe.draws.size(), 1u);
        EXPECT_EQ(probe.clockReads, c.reads);
    }
}

TEST_F(PresentationTest, OffsetShiftsDueTimeButNotEnteredPts) {
    m->offset = 50;
    probe.clock = [](int n) { return n == 0 ? 129 : 130; };
    Present(TestFrame(1, 100, 500));
    EXPECT_EQ(probe.clockReads, 2);  // 129 is 21 early
    ASSERT_EQ(probe.draws.size(), 1u);
    // The clear list adds the offset itself when it works out the end, so entering 150 here would
    // count the offset twice.
    EXPECT_EQ(m->clearList[0].pts, 100);
}

// The frame ends at 1000 + 500. A clock of exactly 1500 still draws it, and 1501 drops it without
// a log line or a clear entry.
TEST_F(PresentationTest, KnownDurationLateFrameIsDroppedSilently) {
    FixedClock(1501);
    Present(TestFrame(1, 1000, 500));
    EXPECT_TRUE(probe.draws.empty());
    EXPECT_EQ(m->clearCount, 0u);
    EXPECT_TRUE(fakes::Logs().empty()) << fakes::DumpLogs();

    FixedClock(1500);
    Present(TestFrame(1, 1000, 500));
    EXPECT_EQ(probe.draws.size(), 1u);
    EXPECT_EQ(EnteredDuration(), 500u);
}

TEST_F(PresentationTest, DerivedDisplayDuration) {
    // Durations 0 and all-ones both mean unknown. The display time is then the gap to the next
    // frame minus 30, capped at 10000, or 2000 with nothing queued. For text a gap of 60 leaves
    // 30, whose clear is due as soon as the frame is, so it is skipped; 61 leaves 31 and is drawn.
    // Bitmaps are drawn even at a gap of 31, but entered just in the capped and the unqueued case
    // where tested.
    const struct {
        const char *name;
        uint32_t kind;
        uint32_t duration;
        int64_t nextPts;  // INT64_MIN: nothing queued behind
        bool drawn;
        bool entered;
        uint32_t display;
    } cases[] = {
        {"nothing queued", 1, 0, LLONG_MIN, true, true, 2000},
        {"nothing queued, all-ones duration", 1, 0xFFFFFFFFu, LLONG_MIN, true, true, 2000},
        {"next due within 30: superseded", 1, 0, 1030, false, false, 0},
        {"next due 31 ahead: its clear would be due at once", 1, 0, 1031, false, false, 0},
        {"next due 60 ahead: its clear would be due at once", 1, 0, 1060, false, false, 0},
        {"next due 61 ahead", 1, 0, 1061, true, true, 31},
        {"bitmap, next due 31 ahead: drawn, not entered", 0, 0, 1031, true, false, 0},
        {"gap minus 30", 1, 0, 1530, true, true, 500},
        {"bitmap followed closely is not entered", 0, 0, 1530, true, false, 0},
        {"cap for text", 1, 0, 11030, true, true, 10000},
        {"cap for bitmap is entered", 0, 0, 20000, true, true, 10000},
        {"kind 2", 2, 0, 1530, true, true, 500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        probe = EngineProbe();
        SoClearListWipe(m);
        // A next frame left over from an earlier row would change the duration derived here.
        SoQueueReset(m->queue);
        FixedClock(1000);
        if (c.nextPts != LLONG_MIN) {
            Queue(1, c.nextPts);
        }
        Present(TestFrame(c.kind, 1000, c.duration));
        EXPECT_EQ(probe.draws.size(), c.drawn ? 1u : 0u);
        EXPECT_EQ(m->clearCount, c.entered ? 1u : 0u);
        if (c.entered) {
            EXPECT_EQ(EnteredDuration(), c.display);
        }
    }
}

TEST_F(PresentationTest, NextFrameInsideMarginShowsUntilItIsDue) {
    // Taken 20 early; the next frame is due 15 after this one.
    FixedClock(980);
    Queue(1, 1015);
    Present(TestFrame(1, 1000, 0));
    ASSERT_EQ(probe.draws.size(), 1u);
    // The clear falls due at 1000 + 45 - 30 = 1015, so the frame shows from 980 until the next one
    // takes over.
    EXPECT_EQ(EnteredDuration(), 45u);  // cleared when the clock reaches 1015
}

// With nothing queued the duration is 2000, so the frame ended at 3000 and the clock is past it.
// Unlike a late frame of known duration, it is logged and still entered.
TEST_F(PresentationTest, LateDerivedFrameIsLoggedEnteredNotDrawn) {
    FixedClock(5000);
    Present(TestFrame(1, 1000, 0));
    EXPECT_TRUE(probe.draws.empty());
    EXPECT_EQ(fakes::CountLogs(2, "SoSyncOutput",
                               "ptstoo late; CurPts:%lld CurNodePts:%lld NodeDuration:%u",
                               "ptstoo late; CurPts:5000 CurNodePts:1000 NodeDuration:2000"),
              1u)
        << fakes::DumpLogs();
    EXPECT_EQ(m->clearCount, 1u);
}

// By its own duration the old entry would wait until 0 + 9000 - 30 = 8970. A text frame clears it
// at 1000 all the same, before taking its place.
TEST_F(PresentationTest, TextFrameClearsOldestEntryEvenIfNotDue) {
    Enter(0, 9000, 42);
    FixedClock(1000);
    Present(TestFrame(1, 1000, 500));
    ASSERT_EQ(probe.clears.size(), 1u);
    EXPECT_EQ(probe.clears[0].info[0], 42u);
    EXPECT_EQ(probe.draws.size(), 1u);
}

// The same old entry stays under a bitmap frame, as its end at 8970 is far off.
TEST_F(PresentationTest, BitmapClearsOnlyDueEntries) {
    Enter(0, 9000, 42);
    FixedClock(1000);
    Present(TestFrame(0, 1000, 500));
    EXPECT_TRUE(probe.clears.empty());
    EXPECT_EQ(probe.draws.size(), 1u);
}

TEST_F(PresentationTest, BitmapWithClearFirstWordEmptiesDisplayThenDraws) {
    Enter(0, 9000, 42);
    Enter(1, 9000, 43);
    FixedClock(1000);
    SoSubFrame f = TestFrame(0, 1000, 500);
    // With this word set, the two pending entries are discarded without callbacks of their own,
    // and one all-zero clear stands for both.
    f.desc[0] = 1;
    Present(f);
    ASSERT_EQ(probe.clears.size(), 1u);  // the clear-all entry, not the two pending
    for (uint32_t w : probe.clears[0].info) {
        EXPECT_EQ(w, 0u);
    }
    EXPECT_EQ(probe.draws.size(), 1u);
}

TEST_F(PresentationTest, EmptyBitmapClearsAndIsNotDrawn) {
    Enter(0, 9000, 42);
    FixedClock(1000);
    SoSubFrame f = TestFrame(0, 1000, 500);
    // Skips Present, which would fill in the clear word and make the frame count as not empty.
    SoSyncOutput(m, &f);
    ASSERT_EQ(probe.clears.size(), 1u);
    EXPECT_EQ(probe.clears[0].info[0], 0u);
    EXPECT_TRUE(probe.draws.empty());
    EXPECT_EQ(Waiting(), 0u);
    size_t traces = 0;
    for (const fakes::LogEntry &e : fakes::Logs()) {
        traces += e.debug && e.tag == "SoSyncOutput" && e.format.empty() && e.level == 2;
    }
    EXPECT_EQ(traces, 1u);
}

TEST_F(PresentationTest, BackwardsJumpBeyond5000AbandonsAndRequestsFlushByPts) {
    // From 10000 back to 5000 is exactly 5000 and still accepted; 4999 is 5001 back and counts as
    // a jump.
    const struct {
        int64_t clock;
        bool jump;
    } cases[] = {{5000, false}, {4999, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clock);
        fakes::Reset();
        probe = EngineProbe();
        m->lastPts = 10000;
        m->lastPtsSet = 1;
        m->resetFlag = m->resetByPtsFlag = 0;
        FixedClock(c.clock);
        // The pts equals the clock, so the frame is due at once and just the jump can keep it from
        // being drawn.
        Present(TestFrame(1, c.clock, 500));
        EXPECT_EQ(probe.draws.size(), c.jump ? 0u : 1u);
        EXPECT_EQ(m->resetFlag, c.jump ? 1 : 0);
        EXPECT_EQ(m->resetByPtsFlag, c.jump ? 1 : 0);
        // The new clock is stored even on a jump, so the next reading is compared with it and not
        // with 10000 again.
        EXPECT_EQ(m->lastPts, c.clock);
        EXPECT_EQ(
            fakes::CountLogs(2, "SoPreSyncOutput", "pts change member->lastPts:%lld curPts:%lld",
                             "pts change member->lastPts:10000 curPts:4999"),
            c.jump ? 1u : 0u);
    }
}

// Readings of -1 keep the frame waiting. The fourth raises the flag from inside the callback, on
// the same thread, and that ends the wait. lastPts keeps 777, so -1 is not taken for a position.
TEST_F(PresentationTest, NoClockWaitsUntilFlushRequested) {
    m->lastPts = 777;
    probe.clock = [this](int n) {
        if (n == 3) {  // as ZQ_SVR_SO_ResetSubBuf asks: count, then raise the flag
            SoAtomicIncrement(&m->flushRequested);
            SoAtomicStore(&m->resetFlag, 1);
        }
        return int64_t{-1};
    };
    Present(TestFrame(1, 0, 500));
    EXPECT_TRUE(probe.draws.empty());
    EXPECT_EQ(probe.clockReads, 4);
    EXPECT_EQ(m->lastPts, 777);
}

// A missing draw callback does not stop the frame from getting its clear entry.
TEST_F(PresentationTest, WithoutDrawCallbackFrameIsStillEntered) {
    m->onDrawCb = nullptr;
    FixedClock(1000);
    Present(TestFrame(1, 1000, 500));
    EXPECT_EQ(m->clearCount, 1u);
}

// The -1 from SoNodeClear is logged as 0xffffffff, once before the draw stage and once in it.
// Neither failure stops the frame from being drawn.
TEST_F(PresentationTest, MissingClearCallbackIsLoggedPerStage) {
    m->onClearCb = nullptr;
    FixedClock(1000);
    Present(TestFrame(1, 1000, 500));
    EXPECT_EQ(probe.draws.size(), 1u);
    const char *fmt = "[%s] Do %s error [error code = 0x%08x]";
    EXPECT_EQ(fakes::CountLogs(3, "SoPreSyncOutput", fmt,
                               "[SoPreSyncOutput] Do SoNodeClear error [error code = 0xffffffff]"),
              1u);
    EXPECT_EQ(fakes::CountLogs(3, "SoSyncOutput", fmt), 1u) << fakes::DumpLogs();
}

}  // namespace
