// The players' kit (tools/kit) on its own: text pages for overlapping
// cues, statistics, clock texts and the descriptor word layout.
#include <gtest/gtest.h>

#include <vector>

#include "frame_words.h"
#include "held_frames.h"
#include "script.h"
#include "stats.h"
#include "text_pages.h"
#include "time_text.h"

namespace {

// An expected page: the time it is up and the indices of its cues in the input list, topmost
// first.
struct PageWant {
    int64_t start, end;
    std::vector<size_t> cues;
};

// A page begins or ends wherever a cue does. Two cues at 500 to 1500 and 1000 to 2200 have four
// edges and so give three pages, the middle one holding both. A stretch without a cue gives no
// page, and cues with equal starts stack in the order given.
TEST(TextPages, CutsAtEveryEdgeAndStacksByStart) {
    struct Case {
        const char *name;
        std::vector<kit::CueSpan> cues;
        std::vector<PageWant> want;
    } cases[] = {
        {"none", {}, {}},
        {"one", {{100, 200}}, {{100, 200, {0}}}},
        {"apart, with a gap", {{0, 100}, {300, 400}}, {{0, 100, {0}}, {300, 400, {1}}}},
        {"back to back", {{0, 100}, {100, 200}}, {{0, 100, {0}}, {100, 200, {1}}}},
        {"overlapping",
         {{500, 1500}, {1000, 2200}},
         {{500, 1000, {0}}, {1000, 1500, {0, 1}}, {1500, 2200, {1}}}},
        {"same start, different ends",
         {{2600, 3600}, {2600, 3000}},
         {{2600, 3000, {0, 1}}, {3000, 3600, {0}}}},
        {"earlier start on top whatever the order given",
         {{1000, 2000}, {0, 3000}},
         {{0, 1000, {1}}, {1000, 2000, {1, 0}}, {2000, 3000, {1}}}},
        {"inside another",
         {{0, 300}, {100, 200}},
         {{0, 100, {0}}, {100, 200, {0, 1}}, {200, 300, {0}}}},
        {"empty and reversed cues are never up", {{50, 50}, {90, 10}, {0, 100}}, {{0, 100, {2}}}},
    };
    for (const Case &c : cases) {
        std::vector<kit::TextPage> got = kit::TextPages(c.cues);
        // Ends the test on a mismatch, because the loop uses positions in got to index want.
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, c.want[i].start) << c.name << " page " << i;
            EXPECT_EQ(got[i].end, c.want[i].end) << c.name << " page " << i;
            EXPECT_EQ(got[i].cues, c.want[i].cues) << c.name << " page " << i;
        }
    }
}

TEST(Stats, NearestRank) {
    kit::ErrorStats none = kit::ComputeStats({});
    EXPECT_EQ(none.n, 0u);
    // Sorted, the errors are -3, 1, 5, 9. Nearest rank picks a value that is in the list and never
    // averages two: p99 is rank 0.99 * 4 = 3.96, rounded up to 4, which is 9.
    kit::ErrorStats s = kit::ComputeStats({5, -3, 1, 9});
    EXPECT_EQ(s.n, 4u);
    EXPECT_EQ(s.min, -3);
    EXPECT_EQ(s.median, 1);  // rank 2 of 4
    EXPECT_EQ(s.p99, 9);
    EXPECT_EQ(s.max, 9);
    std::vector<double> hundred;
    // Fills in 1 to 200, so each value equals its rank: p99 is 0.99 * 200 = 198 and the median is
    // rank 100.
    for (int i = 1; i <= 200; ++i) {
        hundred.push_back(i);
    }
    EXPECT_EQ(kit::ComputeStats(hundred).p99, 198);
    EXPECT_EQ(kit::Percentile(hundred, 0.5), 100);
    EXPECT_EQ(kit::Percentile({}, 0.5), 0);
}

TEST(TimeText, ClockTextAndPairs) {
    EXPECT_EQ(kit::ClockText(0), "00:00.000");
    // 61234 ms is 1 minute, 1 second and 234 ms. The hour field shows up only when there is a
    // whole hour, as in the next case.
    EXPECT_EQ(kit::ClockText(61234), "01:01.234");
    EXPECT_EQ(kit::ClockText(3723004), "1:02:03.004");
    EXPECT_EQ(kit::ClockText(-1500), "-00:01.500");
    int64_t a = 0, b = 0;
    // The comma parts the two times, since a colon already parts minutes from seconds: 1:30 is 90
    // s, or 90000 ms, while the ms suffix takes 500 as it is.
    EXPECT_TRUE(kit::ParseTimePair("1:30,500ms", 0, 86400000, &a, &b));
    EXPECT_EQ(a, 90000);
    EXPECT_EQ(b, 500);
    EXPECT_FALSE(kit::ParseTimePair("3500:1200", 0, 86400000, &a, &b));  // the old form
    EXPECT_FALSE(kit::ParseTimePair("1,-1", 0, 86400000, &a, &b));
    EXPECT_FALSE(kit::ParseTimePair("1", 0, 86400000, &a, &b));
}

TEST(FrameWords, WhatTheSenderWritesTheCallbacksReadBack) {
    SoSubFrame f{};
    f.pts = 1200;
    kit::BitmapPlace place;
    place.canvas_w = 720;
    place.canvas_h = 576;
    place.x = 10;
    place.y = 20;
    place.w = 30;
    place.h = 40;
    place.rects = 2;
    kit::SetBitmapWords(&f, 7, place);
    // SetBitmapWords describes the picture but does not attach it; the pixels are added here, 30 *
    // 40 of 4 bytes each, 4800 bytes in all.
    std::vector<uint8_t> rgba(30 * 40 * 4, 255);
    f.data = rgba.data();
    f.dataLen = static_cast<uint32_t>(rgba.size());
    EXPECT_EQ(f.kind, static_cast<uint32_t>(SO_FRAME_KIND_BITMAP));
    EXPECT_EQ(kit::ItemIdOf(f), 7u);
    kit::HeldFrame held = kit::CopyDrawn(f);
    EXPECT_EQ(held.item, 7u);
    EXPECT_EQ(held.canvas_w, 720);
    EXPECT_EQ(held.x, 10);
    EXPECT_EQ(held.h, 40);
    EXPECT_EQ(held.rgba, rgba);
    kit::BitmapPlace back = kit::BitmapPlaceOf(f);
    EXPECT_EQ(back.rects, 2);

    // A clear entry names its frame by time stamp and the four clear words, so both are taken from
    // the frame that was sent.
    SoClearInfo entry{};
    entry.pts = 1200;
    for (int i = 0; i < 4; ++i) {
        entry.info[i] = f.desc[SO_BITMAP_CLEAR_WORD + i];
    }
    EXPECT_TRUE(held.ClearedBy(&entry));
    EXPECT_FALSE(kit::ClearsEverything(&entry));
    // The words still match, but a time stamp that differs by 1 makes this the clear of another
    // frame.
    entry.pts = 1201;
    EXPECT_FALSE(held.ClearedBy(&entry));
    EXPECT_TRUE(held.ClearedBy(nullptr));
    // Four zero words mean clear everything, whatever the time stamp: 5 is not the held frame's
    // 1200, yet the frame is cleared.
    SoClearInfo zero{};
    zero.pts = 5;
    EXPECT_TRUE(kit::ClearsEverything(&zero));
    EXPECT_TRUE(held.ClearedBy(&zero));

    // Text: the item word, the clear words as the player placed them, the
    // payload up to its NUL; the empty bitmap names no item.
    SoSubFrame t{};
    t.kind = SO_FRAME_KIND_TEXT;
    t.desc[0] = 3;
    t.desc[kit::kTextItem] = 9;
    const char text[] = "Hello\0junk";
    t.data = reinterpret_cast<const uint8_t *>(text);
    // sizeof counts 11 bytes: Hello, the inner zero, junk and the closing zero. The length thus
    // runs past the place where the copied text has to stop.
    t.dataLen = sizeof text;
    kit::HeldFrame ht = kit::CopyDrawn(t);
    EXPECT_EQ(ht.item, 9u);
    EXPECT_EQ(ht.words[0], 3u);
    EXPECT_EQ(ht.text, "Hello");
    SoSubFrame empty{};
    EXPECT_EQ(kit::ItemIdOf(empty), 0u);
}

TEST(Script, ActionsInOrderAsTheClockReachesThemAndAPauseHoldsTheRest) {
    using kit::Action;
    // TakeDue returns pointers into this vector, so it must not be resized while the script is in
    // use.
    std::vector<Action> actions(4);
    actions[0].kind = Action::kSeek;
    actions[0].at = 3000;
    actions[1].kind = Action::kPause;
    actions[1].at = 1000;
    actions[1].for_ms = 500;
    actions[2].kind = Action::kKey;
    actions[2].at = 1000;
    actions[3].kind = Action::kPause;  // until a key: holds nothing
    actions[3].at = 4000;
    kit::Script script(&actions);
    EXPECT_TRUE(script.busy());
    // The first argument is the play clock, compared with an action's at; the second is a separate
    // time on which pauses are measured. That one runs on from 0 to 530 below while the play clock
    // moves back from 5000 to 1000.
    EXPECT_EQ(script.TakeDue(999, 0), nullptr);
    EXPECT_EQ(script.TakeDue(1000, 10), &actions[1]);  // the first due in the order given
    EXPECT_TRUE(script.holding());
    EXPECT_EQ(script.TakeDue(5000, 20), nullptr);  // held by the pause
    // The pause was taken at 10 and lasts 500, so it is over at 510 and not yet at 509.
    EXPECT_FALSE(script.PauseOver(509));
    EXPECT_TRUE(script.PauseOver(510));
    EXPECT_FALSE(script.PauseOver(511));  // once
    EXPECT_EQ(script.TakeDue(1000, 520), &actions[2]);
    EXPECT_EQ(script.TakeDue(1000, 520), nullptr);
    // Actions 0 and 3 are both due at 5000, but each call hands out one, so the second needs
    // another call.
    EXPECT_EQ(script.TakeDue(5000, 530), &actions[0]);
    EXPECT_EQ(script.TakeDue(5000, 530), &actions[3]);
    EXPECT_FALSE(script.holding());
    EXPECT_FALSE(script.busy());
}

}  // namespace
