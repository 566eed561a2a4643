// The tempo filter on its own: a tone played at another speed lasts that much
// less or more, at the same pitch.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "tempo.h"

namespace {

constexpr int kRate = 48000, kChannels = 2;

// Zero crossings of the first channel per second of sound.
double CrossingsPerSecond(const std::vector<int16_t> &s) {
    int n = 0;
    for (size_t i = kChannels; i < s.size(); i += kChannels) {
        n += (s[i - kChannels] < 0) != (s[i] < 0) ? 1 : 0;
    }
    return n / (static_cast<double>(s.size() / kChannels) / kRate);
}

TEST(Tempo, ChangesTheLengthAndKeepsThePitch) {
    // Two seconds of 440 Hz, fed in chunks as the decoder gives them.
    std::vector<int16_t> tone;
    for (int i = 0; i < 2 * kRate; ++i) {
        const int16_t v = static_cast<int16_t>(8000 * sin(2 * M_PI * 440 * i / kRate));
        tone.push_back(v);
        tone.push_back(v);
    }
    for (double x : {0.25, 0.5, 1.5, 2.0, 4.0}) {
        SCOPED_TRACE(x);
        view::Tempo t;
        ASSERT_TRUE(t.Open(kRate, kChannels, x));
        std::vector<int16_t> out;
        for (size_t at = 0; at < tone.size(); at += 1024 * kChannels) {
            const size_t n = std::min<size_t>(1024 * kChannels, tone.size() - at);
            ASSERT_TRUE(
                t.Push(std::vector<int16_t>(tone.begin() + at, tone.begin() + at + n), &out));
        }
        // The filter holds back about one chunk's output.
        const double seconds = static_cast<double>(out.size() / kChannels) / kRate;
        EXPECT_NEAR(seconds, 2 / x, 0.1 + 0.05 / x);
        EXPECT_NEAR(CrossingsPerSecond(out), 880, 880 * 0.05);
    }
}

TEST(Tempo, StartsOverWhenOpenedAgain) {
    view::Tempo t;
    EXPECT_FALSE(t.open());
    ASSERT_TRUE(t.Open(kRate, 1, 2));
    std::vector<int16_t> out;
    ASSERT_TRUE(t.Push(std::vector<int16_t>(kRate, 0), &out));
    ASSERT_TRUE(t.Open(kRate, 1, 0.5));
    out.clear();
    for (int i = 0; i < kRate / 1000; ++i) {
        ASSERT_TRUE(t.Push(std::vector<int16_t>(1000, 0), &out));
    }
    EXPECT_NEAR(static_cast<double>(out.size()) / kRate, 2, 0.15);
    t.Close();
    EXPECT_FALSE(t.open());
}

}  // namespace
