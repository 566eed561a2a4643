// The clock model fed with readings of simulated player clocks: fine, stepped,
// faster, paused, jumping and noisy ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "engine/clock_estimator.h"

namespace {

constexpr int64_t kMs = 1000 * 1000;

// A player clock: true time start + rate * elapsed ms, read in steps of `step`.
struct SimClock {
    double start = 10000;
    double rate = 1.0;
    int64_t step = 1;
    int64_t Read(int64_t monoNs) const { return Quantise(True(monoNs)); }
    double True(int64_t monoNs) const { return start + rate * static_cast<double>(monoNs) / kMs; }
    int64_t Quantise(double t) const {
        return static_cast<int64_t>(std::floor(t / static_cast<double>(step))) * step;
    }
};

// Feeds readings at irregular gaps of 20..250 ms from monoNs on; returns the
// monotonic time after the last one and counts the breaks.
int64_t Feed(SoClockEstimator *est, const SimClock &clock, int64_t monoNs, int readings,
             std::mt19937 *rng, int *breaks) {
    std::uniform_int_distribution<int64_t> gap(20 * kMs, 250 * kMs);
    for (int i = 0; i < readings; ++i) {
        monoNs += gap(*rng);
        if (SoEstimatorAdd(est, monoNs, clock.Read(monoNs)) == SO_READING_BREAK && breaks) {
            ++*breaks;
        }
    }
    return monoNs;
}

struct SteadyCase {
    const char *name;
    double rate;
    int64_t step;
};

// A steady clock, fine or stepped, at 1x or 2x: learnt without a break, and
// the predicted moments are never before the true ones and close after them.
TEST(ClockEstimatorTest, SteadyClocksArePredictedNeverEarly) {
    const SteadyCase cases[] = {
        {"fine", 1.0, 1},
        {"step 10", 1.0, 10},
        {"step 23", 1.0, 23},
        {"step 40", 1.0, 40},
        {"fine 2x", 2.0, 1},
        {"step 40 2x", 2.0, 40},
        {"fine half speed", 0.5, 1},
    };
    for (const SteadyCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(7);
        SoClockEstimator est;
        SoEstimatorInit(&est);
        SimClock clock;
        clock.rate = c.rate;
        clock.step = c.step;
        int breaks = 0;
        int64_t now = Feed(&est, clock, 0, 60, &rng, &breaks);
        EXPECT_EQ(breaks, 0);
        ASSERT_TRUE(SoEstimatorPredictable(&est, now));
        // Lags are measured in player ms: at 2x the same jitter is twice as much.
        EXPECT_LE(SoEstimatorStep(&est), static_cast<double>(c.step) + 2 * std::fmax(c.rate, 1.0));
        EXPECT_NEAR(est.rate, c.rate, 0.01);
        for (int64_t ahead : {5, 100, 1000}) {
            const int64_t target = clock.Read(now) + ahead;
            const int64_t at = SoEstimatorTimeOf(&est, target);
            // The true clock reaches the target at trueAt.
            const double trueAt = (static_cast<double>(target) - clock.start) / c.rate * kMs;
            EXPECT_GE(static_cast<double>(at), trueAt - 0.3 * kMs) << ahead;
            EXPECT_LE(static_cast<double>(at), trueAt + (c.step + 2.0) / c.rate * kMs) << ahead;
            // A reading of at least the target is there from the reading moment on.
            const int64_t readingAt = SoEstimatorTimeOfReading(&est, target);
            EXPECT_GE(readingAt, at);
            EXPECT_LE(static_cast<double>(readingAt), trueAt + (2.0 * c.step + 2.0) / c.rate * kMs);
        }
    }
}

// A pause, a resume, a jump either way: each breaks the model; a standing
// clock is not predictable (only readings can tell when it moves on).
TEST(ClockEstimatorTest, StallsJumpsAndSpeedChangesBreakTheModel) {
    std::mt19937 rng(3);
    SoClockEstimator est;
    SoEstimatorInit(&est);
    SimClock clock;
    int64_t now = Feed(&est, clock, 0, 20, &rng, nullptr);
    ASSERT_TRUE(SoEstimatorPredictable(&est, now));

    // Paused at its current reading: the first reading well after may be a
    // stale one and is read again; the second tells the stand.
    const int64_t held = clock.Read(now);
    now += 200 * kMs;
    EXPECT_EQ(SoEstimatorAdd(&est, now, held), SO_READING_STEP);
    EXPECT_FALSE(SoEstimatorPredictable(&est, now));
    now += 1 * kMs;
    EXPECT_EQ(SoEstimatorAdd(&est, now, held), SO_READING_BREAK);
    EXPECT_FALSE(SoEstimatorPredictable(&est, now));
    for (int i = 0; i < 5; ++i) {
        now += 30 * kMs;
        EXPECT_EQ(SoEstimatorAdd(&est, now, held), SO_READING_FITS);
    }
    EXPECT_FALSE(SoEstimatorPredictable(&est, now)) << "a standing clock";

    // Resumed: the first reading that moves goes on at the rate before the
    // stand, provisionally; then learnt again, a jump forward and one back.
    clock.start = static_cast<double>(held) - static_cast<double>(now) / kMs;
    now += 30 * kMs;
    EXPECT_EQ(SoEstimatorAdd(&est, now, clock.Read(now)), SO_READING_BREAK);
    EXPECT_TRUE(SoEstimatorPredictable(&est, now));
    EXPECT_TRUE(SoEstimatorProvisional(&est));
    for (int i = 0; i < 10; ++i) {
        now += 30 * kMs;
        SoEstimatorAdd(&est, now, clock.Read(now));
    }
    now += 3 * 1000 * kMs;  // out of the stretch of breaks
    SoEstimatorAdd(&est, now, clock.Read(now));
    EXPECT_TRUE(SoEstimatorPredictable(&est, now));
    EXPECT_NEAR(est.rate, 1.0, 0.01);
    now += 30 * kMs;
    EXPECT_EQ(SoEstimatorAdd(&est, now, clock.Read(now) + 500), SO_READING_BREAK);
    now += 30 * kMs;
    // One reading far behind may be a stale one: the next tells.
    EXPECT_EQ(SoEstimatorAdd(&est, now, clock.Read(now) - 500), SO_READING_STEP);
    now += 30 * kMs;
    EXPECT_EQ(SoEstimatorAdd(&est, now, clock.Read(now) - 500), SO_READING_BREAK);

    // A speed change from 1x to 2x without notice.
    SimClock fast;
    fast.rate = 2.0;
    fast.start = clock.True(now) - 2.0 * static_cast<double>(now) / kMs;
    now += 3 * 1000 * kMs;
    Feed(&est, clock, now, 10, &rng, nullptr);
    now += 3 * 1000 * kMs;
    int breaks = 0;
    now = Feed(&est, fast, now, 1, &rng, &breaks);
    EXPECT_EQ(breaks, 1);
    now = Feed(&est, fast, now, 20, &rng, nullptr);
    EXPECT_NEAR(est.rate, 2.0, 0.01);
}

// Readings that follow no line make the clock unpredictable for a stretch,
// announced once; it is learnt again once they settle.
TEST(ClockEstimatorTest, NoisyReadingsMakeTheClockUnpredictable) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> jitter(-250, 250);
    SoClockEstimator est;
    SoEstimatorInit(&est);
    int64_t now = 0;
    int announced = 0;
    for (int i = 0; i < 40; ++i) {
        now += 30 * kMs;
        SoEstimatorAdd(&est, now, 5000 + now / kMs + jitter(rng));
        announced += est.becameUnpredictable ? 1 : 0;
    }
    EXPECT_FALSE(SoEstimatorPredictable(&est, now));
    EXPECT_GE(announced, 1);
    EXPECT_LE(announced, 3) << "announced once per stretch, not per reading";
    SimClock calm;
    calm.start = 5000;
    now += 3 * 1000 * kMs;
    for (int i = 0; i < 10; ++i) {
        now += 30 * kMs;
        SoEstimatorAdd(&est, now, calm.Read(now));
    }
    EXPECT_TRUE(SoEstimatorPredictable(&est, now));
}

// Where "too irregular to predict" begins: readings scattered around a steady
// line by up to +-60 ms (120 ms, the largest lag a step may have) are learnt
// as a coarse clock and never make it unpredictable; from +-65 ms on they do,
// within the 12 s of readings every 30 ms fed here, for every seed tried.
TEST(ClockEstimatorTest, JitterBeyondTheLargestStepMakesTheClockUnpredictable) {
    struct {
        int jitter;
        bool unpredictable;
    } cases[] = {{10, false}, {30, false}, {60, false}, {65, true}, {100, true}, {150, true}};
    for (const auto &c : cases) {
        for (unsigned seed = 1; seed <= 10; ++seed) {
            SCOPED_TRACE(testing::Message() << "+-" << c.jitter << " ms, seed " << seed);
            std::mt19937 rng(seed);
            std::uniform_int_distribution<int> jitter(-c.jitter, c.jitter);
            SoClockEstimator est;
            SoEstimatorInit(&est);
            bool announced = false;
            for (int64_t now = 30 * kMs; now <= 12 * 1000 * kMs; now += 30 * kMs) {
                SoEstimatorAdd(&est, now, 5000 + now / kMs + jitter(rng));
                announced |= est.becameUnpredictable;
            }
            EXPECT_EQ(announced, c.unpredictable);
        }
    }
}

// After a notify the readings are forgotten but rate and step stay: the first
// reading alone predicts again, also for a clock that runs at 2x.
TEST(ClockEstimatorTest, RebaseKeepsRateAndStep) {
    std::mt19937 rng(5);
    SoClockEstimator est;
    SoEstimatorInit(&est);
    SimClock clock;
    clock.rate = 2.0;
    clock.step = 23;
    int64_t now = Feed(&est, clock, 0, 30, &rng, nullptr);
    const double step = SoEstimatorStep(&est);
    SoEstimatorRebase(&est);
    EXPECT_FALSE(SoEstimatorPredictable(&est, now));
    clock.start -= 7000;  // a seek back
    now += kMs;
    EXPECT_EQ(SoEstimatorAdd(&est, now, clock.Read(now)), SO_READING_FITS);
    EXPECT_TRUE(SoEstimatorPredictable(&est, now));
    EXPECT_EQ(SoEstimatorStep(&est), step);
    EXPECT_NEAR(est.rate, 2.0, 0.01);
    // A fresh model knows nothing: it needs readings first.
    SoEstimatorInit(&est);
    SoEstimatorRebase(&est);
    SoEstimatorAdd(&est, now, clock.Read(now));
    EXPECT_TRUE(SoEstimatorPredictable(&est, now)) << "rate 1 is kept as the default";
}

// A reading lagging more than the learnt step is held back until the next
// one, and nothing is predicted meanwhile: a clock that then goes on as
// before had a stale reading (forgotten: the step stays), one that shows the
// same value on stands (a stall, a break once it lasts), and a lag seen twice
// within a few seconds is the step of a coarser clock.
TEST(ClockEstimatorTest, ALagBeyondTheStepIsTold) {
    enum Case { kStale, kStall, kTwice };
    for (Case c : {kStale, kStall, kTwice}) {
        SCOPED_TRACE(c == kStale ? "stale" : c == kStall ? "stall" : "twice");
        std::mt19937 rng(9);
        SoClockEstimator est;
        SoEstimatorInit(&est);
        SimClock clock;
        int64_t now = Feed(&est, clock, 0, 20, &rng, nullptr);
        ASSERT_LE(SoEstimatorStep(&est), 2.0);
        const int64_t held = clock.Read(now);
        now += 30 * kMs;
        EXPECT_EQ(SoEstimatorAdd(&est, now, held + 30 - 20), SO_READING_STEP);  // 20 behind
        EXPECT_FALSE(SoEstimatorPredictable(&est, now));
        now += kMs;
        if (c == kStall) {
            EXPECT_EQ(SoEstimatorAdd(&est, now, held + 30 - 20), SO_READING_STEP);
            EXPECT_FALSE(SoEstimatorPredictable(&est, now));
            now += 200 * kMs;
            EXPECT_EQ(SoEstimatorAdd(&est, now, held + 30 - 20), SO_READING_BREAK);
            continue;
        }
        EXPECT_EQ(SoEstimatorAdd(&est, now, clock.Read(now)), SO_READING_FITS);
        EXPECT_TRUE(SoEstimatorPredictable(&est, now));
        EXPECT_LE(SoEstimatorStep(&est), 2.0);
        if (c == kTwice) {
            now += 500 * kMs;
            EXPECT_EQ(SoEstimatorAdd(&est, now, clock.Read(now) - 20), SO_READING_STEP);
            now += kMs;
            EXPECT_EQ(SoEstimatorAdd(&est, now, clock.Read(now)), SO_READING_FITS);
            EXPECT_GE(SoEstimatorStep(&est), 20.0);
        }
    }
}

// A notify after the clock stood predicts at the rate it last moved at; after
// a notified speed change the next readings fit the new rate without a break.
TEST(ClockEstimatorTest, NotifyAfterAStandOrASpeedChange) {
    std::mt19937 rng(13);
    SoClockEstimator est;
    SoEstimatorInit(&est);
    SimClock clock;
    clock.rate = 1.5;
    int64_t now = Feed(&est, clock, 0, 20, &rng, nullptr);
    const int64_t held = clock.Read(now);
    for (int i = 0; i < 8; ++i) {
        now += 30 * kMs;
        SoEstimatorAdd(&est, now, held);
    }
    ASSERT_FALSE(SoEstimatorPredictable(&est, now)) << "standing";
    SoEstimatorRebase(&est);
    now += 30 * kMs;
    SoEstimatorAdd(&est, now, held);
    EXPECT_TRUE(SoEstimatorPredictable(&est, now));
    EXPECT_TRUE(SoEstimatorProvisional(&est));
    EXPECT_NEAR(est.rate, 1.5, 0.01);

    // Now at 3x from here on, notified: no break, the rate follows.
    SimClock fast;
    fast.rate = 3.0;
    fast.start = static_cast<double>(held) - 3.0 * static_cast<double>(now) / kMs;
    SoEstimatorRebase(&est);
    for (int i = 0; i < 7; ++i) {
        now += 30 * kMs;
        EXPECT_NE(SoEstimatorAdd(&est, now, fast.Read(now)), SO_READING_BREAK) << i;
    }
    EXPECT_NEAR(est.rate, 3.0, 0.1);
    EXPECT_FALSE(SoEstimatorProvisional(&est));
}

// Readings at the ends of the 64-bit range: no overflow, times clamp.
TEST(ClockEstimatorTest, ExtremeReadingsStayDefined) {
    SoClockEstimator est;
    SoEstimatorInit(&est);
    const int64_t values[] = {INT64_MAX, INT64_MIN, INT64_MAX - 5, 0, INT64_MIN + 1, INT64_MAX};
    int64_t now = 0;
    for (int64_t v : values) {
        now += 40 * kMs;
        SoEstimatorAdd(&est, now, v);
        (void)SoEstimatorTimeOf(&est, INT64_MAX);
        (void)SoEstimatorTimeOf(&est, INT64_MIN);
        (void)SoEstimatorTimeOfReading(&est, INT64_MAX);
        (void)SoEstimatorTimeOfReading(&est, INT64_MIN);
    }
    EXPECT_EQ(SoEstimatorTimeOf(&est, INT64_MAX) >= now || !SoEstimatorPredictable(&est, now),
              true);
}

}  // namespace
