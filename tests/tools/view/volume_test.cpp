// The volume as the sound callback applies it, and the 9/0 key steps.
#include <gtest/gtest.h>

#include <vector>

#include "volume.h"

namespace {

// At 50, 32767 becomes 16383 and 1 becomes 0, so fractions of positive samples are dropped. Both
// negative samples halve evenly and leave their rounding open.
TEST(Volume, ScalesMutesAndKeepsFullVolumeAsIs) {
    const std::vector<int16_t> in = {32767, -32768, 1000, -1000, 1};
    struct Case {
        int volume;
        bool muted;
        std::vector<int16_t> want;
    } cases[] = {
        {100, false, in},
        {50, false, {16383, -16384, 500, -500, 0}},
        {0, false, {0, 0, 0, 0, 0}},
        {100, true, {0, 0, 0, 0, 0}},
        {150, false, in},  // never louder than the file
    };
    for (const Case &c : cases) {
        // ApplyVolume changes the samples in place, so each case starts from a fresh copy.
        std::vector<int16_t> s = in;
        view::ApplyVolume(s.data(), s.size(), c.volume, c.muted);
        EXPECT_EQ(s, c.want) << c.volume << (c.muted ? " muted" : "");
    }
}

TEST(Volume, StepsStayWithinZeroAndHundred) {
    // One step is 2: 100 goes to 98, while 1 stops at 0 instead of reaching -1.
    EXPECT_EQ(view::StepVolume(100, -1), 98);
    EXPECT_EQ(view::StepVolume(98, 1), 100);
    EXPECT_EQ(view::StepVolume(100, 1), 100);
    EXPECT_EQ(view::StepVolume(1, -1), 0);
    EXPECT_EQ(view::StepVolume(0, -3), 0);
}

}  // namespace
