/*
 * Checks when waiting clear-list entries are handed to the player, what the record then holds, and
 * how a full list makes room. Tests enter entries through SoInsertToClearList, set the clock
 * through the probe, run single steps of SoNodeClear and look at the recorded clears. Entries from
 * clearIndex up to clearCount are waiting, and a clear moves past the oldest. Loops that reuse the
 * list wipe both it and the recorded clears first, since the two are separate state.
 */
#include <climits>

#include "engine/clear_list.h"
#include "member_fixture.h"

namespace {

using ClearListTest = MemberTest;

struct DueCase {
    const char *name;
    int64_t offset;
    int64_t savedPts;
    uint32_t savedDuration;
    int64_t clock;
    bool beforeDraw;  // a frame due at drawDue is about to be drawn
    int64_t drawDue;
    bool cleared;
};

// An entry is due once the clock reaches savedPts + offset + savedDuration - 30, so 100 + 50 + 200
// - 30 gives 320. Durations below 30 are due at once. Before a draw, an entry is also due when
// drawDue is at most 20 ahead, as with 1000 - 980. A clock of -1 means no clock and overrides both
// rules. In the last row, clock - offset - savedPts wraps to LLONG_MIN, which counts as not yet
// due.
const DueCase kDueCases[] = {
    {"before end minus 30", 0, 100, 200, 269, false, 0, false},
    {"at end minus 30", 0, 100, 200, 270, false, 0, true},
    {"offset delays the end", 50, 100, 200, 319, false, 0, false},
    {"offset reached", 50, 100, 200, 320, false, 0, true},
    {"duration 29 is due at once", 0, 100, 29, -1000, false, 0, true},
    {"duration 0 is due at once", 0, 100, 0, 5, false, 0, true},
    {"duration 30 waits for pts", 0, 100, 30, 99, false, 0, false},
    {"duration 30 at pts", 0, 100, 30, 100, false, 0, true},
    {"next frame 21 away", 0, 100, 5000, 979, true, 1000, false},
    {"next frame 20 away", 0, 100, 5000, 980, true, 1000, true},
    {"no draw never clears early", 0, 100, 5000, 980, false, 0, false},
    {"next frame due at 0, 20 away", 0, -3000, 5000, -20, true, 0, true},
    {"next frame due below 0, 20 away", 0, -3000, 5000, -1020, true, -1000, true},
    {"next frame due below 0, 21 away", 0, -3000, 5000, -1021, true, -1000, false},
    {"no clock, duration 0", 0, 100, 0, -1, false, 0, false},
    {"no clock, next frame due", 0, 100, 5000, -1, true, 1, false},
    {"extreme values wrap", LLONG_MAX, LLONG_MIN, 0xFFFFFFFFu, LLONG_MAX, false, LLONG_MIN, false},
};

TEST_F(ClearListTest, EntryIsDueByDurationOrNextFrame) {
    for (const DueCase &c : kDueCases) {
        SCOPED_TRACE(c.name);
        SoClearListWipe(m);
        probe.clears.clear();
        m->offset = c.offset;
        FixedClock(c.clock);
        Enter(c.savedPts, c.savedDuration);
        // The result is 0 whether or not the entry was due, so the two counts below tell the cases
        // apart.
        EXPECT_EQ(NodeClear(c.beforeDraw, c.drawDue), 0);
        EXPECT_EQ(probe.clears.size(), c.cleared ? 1u : 0u);
        EXPECT_EQ(Waiting(), c.cleared ? 0u : 1u);
    }
}

// A clear of everything is entered just before a draw and is due at once,
// whatever the clock and offset; it reaches the player with reserved 0.
TEST_F(ClearListTest, ClearOfEverythingIsDueAtOnceAtAnyTime) {
    // An ordinary entry with pts 0 and duration 30 would wait until the clock reaches the offset.
    // In the second row 480 would be 20 too early for that, yet this entry is cleared.
    const struct {
        int64_t offset;
        int64_t clock;
    } cases[] = {{0, 1000}, {500, 480}, {0, -4020}, {-2500, -2520}, {LLONG_MAX, LLONG_MIN}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clock);
        SoClearListWipe(m);
        probe.clears.clear();
        m->offset = c.offset;
        FixedClock(c.clock);
        ASSERT_EQ(SoInsertToClearList(m, nullptr, 0, 30), 0);
        EXPECT_EQ(NodeClear(), 0);
        ASSERT_EQ(probe.clears.size(), 1u);
        const SoClearInfo &e = probe.clears[0];
        EXPECT_EQ(e.info[0] | e.info[1] | e.info[2] | e.info[3], 0u);
        EXPECT_EQ(e.pts, 0);
        EXPECT_EQ(e.duration, 30u);
        EXPECT_EQ(e.reserved1, 0u);
        // The raw clock reading, with no offset taken off: 480 in the second row.
        EXPECT_EQ(e.clearPts, c.clock);
    }
}

TEST_F(ClearListTest, ClearRecordCarriesClockAndEnteredValues) {
    Enter(100, 10, 7);
    FixedClock(555);
    NodeClear();
    ASSERT_EQ(probe.clears.size(), 1u);
    const SoClearInfo &e = probe.clears[0];
    EXPECT_EQ(e.clearPts, 555);
    EXPECT_EQ(e.pts, 100);
    EXPECT_EQ(e.duration, 10u);
    EXPECT_EQ(e.savedPts, 100);
    EXPECT_EQ(e.savedDuration, 10u);
    EXPECT_EQ(e.info[0], 7u);
    EXPECT_EQ(e.reserved1, 0u);
    EXPECT_EQ(e.reserved2, 0u);
}

// Both entries are already due at 10, yet each call clears one, so a backlog of two takes two
// calls.
TEST_F(ClearListTest, OneEntryPerCallOldestFirst) {
    Enter(1, 0, 11);
    Enter(2, 0, 22);
    FixedClock(10);
    NodeClear();
    ASSERT_EQ(probe.clears.size(), 1u);
    EXPECT_EQ(probe.clears[0].info[0], 11u);
    NodeClear();
    ASSERT_EQ(probe.clears.size(), 2u);
    EXPECT_EQ(probe.clears[1].info[0], 22u);
}

TEST_F(ClearListTest, MissingCallbackOrNothingWaitingReadsNoClock) {
    EXPECT_EQ(NodeClear(), 0);
    Enter(1, 0);
    const SoCallbacks noClear = {&EngineProbe::GetPts, &probe, &EngineProbe::Draw, nullptr, &probe};
    const SoCallbacks noClock = {nullptr, nullptr, &EngineProbe::Draw, &EngineProbe::Clear, &probe};
    EXPECT_EQ(SoNodeClear(m, &noClear, false, 0), -1);
    EXPECT_EQ(SoNodeClear(m, &noClock, false, 0), -1);
    // Checked after all three calls: neither an empty list nor a missing callback gets as far as
    // reading the clock, and the entry stays waiting.
    EXPECT_EQ(probe.clockReads, 0);
    EXPECT_EQ(Waiting(), 1u);
}

TEST_F(ClearListTest, ClearWordsByKind) {
    SoSubFrame f = TestFrame(0, 0, 0);
    // Numbers the words, so a copied value shows which index it came from.
    for (uint32_t i = 0; i < SO_FRAME_DESC_WORDS; ++i) {
        f.desc[i] = 1000 + i;
    }
    const struct {
        uint32_t kind;
        uint32_t first;  // expected info[0]; 0 means all zero
    } cases[] = {{0, 1000 + SO_BITMAP_CLEAR_WORD}, {1, 1000}, {2, 0}, {3, 0}, {0xFFFFFFFFu, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        f.kind = c.kind;
        SoClearInfo entry;
        // The fill pattern proves that zeros are really written for kinds without clear words.
        memset(&entry, 0xAB, sizeof entry);
        SoGetNodeClearInfo(&f, entry.info);
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(entry.info[i], c.first == 0 ? 0u : c.first + i);
        }
        EXPECT_EQ(entry.savedPts, static_cast<int64_t>(0xABABABABABABABABull));  // untouched
    }
}

struct FullCase {
    const char *name;
    uint32_t clearedBefore;  // entries cleared among the 512
    uint32_t newIndex;       // where entry 513 lands
    uint32_t firstPts;       // pts now at index 0
};

// The pts equal the order of entry, so the one at index 0 shows what was moved. With 100 of 512
// cleared, the 412 waiting entries move to the front, pts 100 lands at index 0, the new entry at
// 412, and clearCount becomes 413.
TEST_F(ClearListTest, FullListDropsWipesOrCompacts) {
    const FullCase cases[] = {
        {"nothing cleared: oldest dropped", 0, 511, 1},
        {"all cleared: wiped", 512, 0, 9999},
        {"some cleared: waiting moved to front", 100, 412, 100},
    };
    for (const FullCase &c : cases) {
        SCOPED_TRACE(c.name);
        SoClearListWipe(m);
        probe.clears.clear();
        for (int64_t i = 0; i < SO_CLEAR_LIST_SIZE; ++i) {
            Enter(i, 0);
        }
        FixedClock(0);
        for (uint32_t i = 0; i < c.clearedBefore; ++i) {
            NodeClear();
        }
        Enter(9999, 0);
        EXPECT_EQ(m->clearIndex, 0u);
        EXPECT_EQ(m->clearCount, c.newIndex + 1);
        EXPECT_EQ(m->clearList[c.newIndex].pts, 9999);
        EXPECT_EQ(m->clearList[0].pts, c.firstPts);
        EXPECT_EQ(probe.clears.size(), c.clearedBefore);  // the drop calls no callback
    }
}

TEST_F(ClearListTest, FailedCompactionIsReportedAndEntersNothing) {
    for (int64_t i = 0; i < SO_CLEAR_LIST_SIZE; ++i) {
        Enter(i, 0);
    }
    fakes::FailMem(fakes::MemFn::Memmove, 1);
    SoSubFrame f = TestFrame(1, 7, 0);
    EXPECT_EQ(SoInsertToClearList(m, &f, 7, 0), -1);
    EXPECT_EQ(fakes::CountLogs(2, "SoInsertToClearList", "[%s:%d] memmove_s failed"), 1u)
        << fakes::DumpLogs();
    EXPECT_EQ(m->clearCount, 512u);
    // The oldest entry was given up before the move failed: the index went from 0 to 1 while the
    // count stayed at 512, so 511 entries still wait.
    EXPECT_EQ(m->clearIndex, 1u);
}

}  // namespace
