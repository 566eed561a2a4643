#include "engine/clock_estimator.h"

#include <cmath>
#include <cstdint>

#include "engine/timing.h"

namespace {

constexpr double kNsPerMs = 1e6;

double MsBetween(int64_t fromNs, int64_t toNs) {
    return static_cast<double>(toNs - fromNs) / kNsPerMs;
}

const SoClockSample &SampleAt(const SoClockEstimator *est, uint32_t i) {
    return est->samples[(est->first + i) % kSoEstimatorSamples];
}

const SoClockSample &Newest(const SoClockEstimator *est) {
    return SampleAt(est, est->count - 1);
}

double SpanMs(const SoClockEstimator *est) {
    return est->count < 2 ? 0 : MsBetween(SampleAt(est, 0).monoNs, Newest(est).monoNs);
}

// Largest lag a reading may show: the learnt step once enough readings came,
// any step up to the largest before.
double StepBound(const SoClockEstimator *est) {
    return est->stepKnown ? est->step : kSoStepMax;
}

// How far the rate may be off, as a fraction: a kept rate is close, a fitted
// one is off by at most a step over the span, an unfitted one by anything.
double RateError(const SoClockEstimator *est) {
    const double span = SpanMs(est);
    if (est->rateKnown && est->count < 2) {
        return kSoKeptRateError;
    }
    return span > 0 ? (StepBound(est) + 1) / span : 1.0;
}

void Push(SoClockEstimator *est, int64_t monoNs, int64_t reading) {
    if (est->count == kSoEstimatorSamples) {
        est->first = (est->first + 1) % kSoEstimatorSamples;
        --est->count;
    }
    est->samples[(est->first + est->count) % kSoEstimatorSamples] = {monoNs, reading};
    ++est->count;
}

// Rate from the oldest and newest reading (a whole 1 when within what the
// step explains), then the line through the reading furthest above it.
// Returns the largest lag of a kept reading behind the new line.
double Refit(SoClockEstimator *est) {
    const SoClockSample &oldest = SampleAt(est, 0);
    const SoClockSample &newest = Newest(est);
    const double span = SpanMs(est);
    if (span > 0) {
        // Least squares over the kept readings: a stepped clock's lags average out.
        double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
        for (uint32_t i = 0; i < est->count; ++i) {
            const SoClockSample &s = SampleAt(est, i);
            const double x = MsBetween(oldest.monoNs, s.monoNs);
            const double y = static_cast<double>(s.reading) - static_cast<double>(oldest.reading);
            sumX += x;
            sumY += y;
            sumXX += x * x;
            sumXY += x * y;
        }
        const double n = est->count;
        const double denominator = n * sumXX - sumX * sumX;
        const double slope =
            denominator > 0
                ? (n * sumXY - sumX * sumY) / denominator
                : (static_cast<double>(newest.reading) - static_cast<double>(oldest.reading)) /
                      span;
        // How far the readings scatter about that fit: a coarse clock's step.
        const double offset = (sumY - slope * sumX) / n;
        double low = 0, high = 0;
        for (uint32_t i = 0; i < est->count; ++i) {
            const SoClockSample &s = SampleAt(est, i);
            const double residual = static_cast<double>(s.reading) -
                                    static_cast<double>(oldest.reading) - offset -
                                    slope * MsBetween(oldest.monoNs, s.monoNs);
            low = i == 0 ? residual : std::fmin(low, residual);
            high = i == 0 ? residual : std::fmax(high, residual);
        }
        // A whole 1 when within what that scatter explains.
        const double slack = (std::fmax(est->step, high - low) + 1) / span;
        est->rate = std::fabs(slope - 1.0) <= slack ? 1.0 : slope;
        if (est->rate >= kSoMinRate) {
            est->movingRate = est->rate;
        }
    }
    est->originNs = oldest.monoNs;
    double best = 0;
    for (uint32_t i = 0; i < est->count; ++i) {
        const SoClockSample &s = SampleAt(est, i);
        const double above = static_cast<double>(s.reading) - static_cast<double>(oldest.reading) -
                             est->rate * MsBetween(est->originNs, s.monoNs);
        if (i == 0 || above > best) {
            best = above;
            est->gridReading = s.reading;
        }
    }
    est->intercept = static_cast<double>(oldest.reading) + best;
    double maxLag = 0;
    for (uint32_t i = 0; i < est->count; ++i) {
        const SoClockSample &s = SampleAt(est, i);
        maxLag =
            std::fmax(maxLag, SoEstimatorPlayerAt(est, s.monoNs) - static_cast<double>(s.reading));
    }
    return maxLag;
}

void NoteBreak(SoClockEstimator *est, int64_t monoNs);

void Restart(SoClockEstimator *est, int64_t monoNs, int64_t reading) {
    est->first = 0;
    est->count = 0;
    Push(est, monoNs, reading);
    est->originNs = monoNs;
    est->intercept = static_cast<double>(reading);
    est->gridReading = reading;
    est->pendingLag = 0;
    est->sameSinceNs = monoNs;
    est->trusted = est->provisional;
}

// Starts the model again from this reading; a surprise (not a plain stand)
// counts towards an unpredictable stretch.
void Break(SoClockEstimator *est, int64_t monoNs, int64_t reading, bool surprise = true) {
    if (surprise) {
        NoteBreak(est, monoNs);
    }
    est->rateKnown = false;
    est->provisional = false;
    if (!est->stepKnown) {
        est->step = 1.0;  // what was learnt may have been the stall itself
    }
    Restart(est, monoNs, reading);
}

void NoteBreak(SoClockEstimator *est, int64_t monoNs) {
    est->breakNs[0] = est->breakNs[1];
    est->breakNs[1] = est->breakNs[2];
    est->breakNs[2] = monoNs;
    if (est->breakNs[0] != 0 && monoNs - est->breakNs[0] <= kSoBreakWindowNs) {
        est->becameUnpredictable = monoNs >= est->unpredictableUntilNs;
        est->unpredictableUntilNs = monoNs + kSoUnpredictableNs;
    }
}

int64_t ClampToNs(double ns);

// Monotonic time at which the line reaches a player time.
int64_t TimeOfMs(const SoClockEstimator *est, double playerTime) {
    if (est->rate < kSoMinRate) {
        return INT64_MAX;
    }
    const double ms = (playerTime - est->intercept) / est->rate;
    return ClampToNs(static_cast<double>(est->originNs) + ms * kNsPerMs);
}

int64_t ClampToNs(double ns) {
    if (!(ns < 9.2e18)) {  // also NaN
        return INT64_MAX;
    }
    if (ns < -9.2e18) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(ns);
}

}  // namespace

void SoEstimatorInit(SoClockEstimator *est) {
    *est = SoClockEstimator{};
    est->rate = 1.0;
    est->movingRate = 1.0;
    est->step = 1.0;
}

void SoEstimatorRebase(SoClockEstimator *est) {
    est->count = 0;
    est->first = 0;
    est->trusted = false;
    est->pendingLag = 0;
    // A standing clock that is notified moves on at the rate it last moved at.
    est->rate = est->movingRate;
    est->rateKnown = true;
    est->provisional = true;
}

SoReadingFit SoEstimatorAdd(SoClockEstimator *est, int64_t monoNs, int64_t reading) {
    return SoEstimatorAddTaken(est, monoNs, monoNs, reading);
}

SoReadingFit SoEstimatorAddTaken(SoClockEstimator *est, int64_t beforeNs, int64_t monoNs,
                                 int64_t reading) {
    est->becameUnpredictable = false;
    if (est->count == 0) {
        Restart(est, monoNs, reading);
        return SO_READING_FITS;
    }
    // A second reading in the same step of the worker tells nothing new.
    if (monoNs - Newest(est).monoNs < kSoSameLookNs && reading == Newest(est).reading) {
        return SO_READING_FITS;
    }
    // The same value for longer than any step lasts: the clock stands.
    if (reading != Newest(est).reading) {
        est->sameSinceNs = monoNs;
    } else if (est->rate >= kSoMinRate &&
               est->rate * MsBetween(est->sameSinceNs, monoNs) > kSoStepMax + kSoFitSlack) {
        Break(est, monoNs, reading, false);  // a stand is no sign of a noisy clock
        return SO_READING_BREAK;
    }
    // Kept at the end of the call, so no reading lies above the line; it may
    // lag by as much as the clock moved during the call.
    const double lag = SoEstimatorPlayerAt(est, monoNs) - static_cast<double>(reading);
    const double during = est->rate * MsBetween(beforeNs < monoNs ? beforeNs : monoNs, monoNs);
    const double tolerance =
        kSoFitSlack + during +
        RateError(est) * MsBetween(Newest(est).monoNs, monoNs) * std::fmax(est->rate, 1.0);
    // Right after a notify the rate itself may have changed: the readings
    // fit a new one instead of breaking the model.
    const bool refitting = est->provisional && est->count < kSoTrustReadings;
    // Until the step is learnt, a reading just after a coarse clock's step may
    // lie far above the line drawn so far.
    if (!refitting && est->rate < kSoMinRate && est->count >= kSoTrustReadings &&
        reading > Newest(est).reading) {
        // A clock that stood moves again: a resume. Like a notified one, it
        // goes on at the rate it last moved at, from this reading. A pause
        // and a resume are no sign of a noisy clock: not counted as breaks.
        est->rate = est->movingRate;
        est->rateKnown = true;
        est->provisional = true;
        Restart(est, monoNs, reading);
        return SO_READING_BREAK;
    }
    if (!refitting && (lag < -(StepBound(est) + tolerance) || lag > kSoStepMax + tolerance)) {
        // Ahead of every reading a step explains, or further behind: a jump, a
        // stall or a new speed. Learn the clock again from this reading on.
        Break(est, monoNs, reading);
        return SO_READING_BREAK;
    }
    if (!refitting && est->stepKnown && lag > est->step + tolerance) {
        // Lags more than the step: a coarser step, or a stall setting in. A
        // stall lags more at every reading, by more than a step can explain.
        if (est->pendingLag > 0 && lag > est->pendingLag + std::fmax(est->step, kSoFitSlack)) {
            Break(est, monoNs, reading);
            return SO_READING_BREAK;
        }
        if (est->pendingLag == 0) {
            est->pendingLag = lag;
            return SO_READING_STEP;
        }
        est->step = std::fmax(est->pendingLag, lag) + 1;
        est->pendingLag = 0;
    } else if (est->pendingLag > 0) {
        // The clock went on as predicted: the earlier lag was its step.
        est->step = std::fmax(est->step, est->pendingLag + 1);
        est->pendingLag = 0;
    }
    // Readings closer than a look apart are checked but not kept, so a burst
    // of wake-ups does not crowd the older readings out of the fit.
    if (monoNs - Newest(est).monoNs < kSoSameLookNs) {
        return SO_READING_FITS;
    }
    Push(est, monoNs, reading);
    const double maxLag = Refit(est);
    // A coarse clock needs readings over several of its steps before the
    // rate; one other than a whole 1 needs a longer stretch to be believed.
    const double needed = std::fmax(est->rate == 1.0 ? kSoTrustSpanMs : kSoTrustRateSpanMs,
                                    kSoTrustSteps * (maxLag + 1));
    const bool fitted = est->count >= kSoTrustReadings && SpanMs(est) >= needed;
    if (fitted && maxLag > kSoStepMax) {
        // No line fits the readings within a step: start again from this one.
        Break(est, monoNs, reading);
        return SO_READING_BREAK;
    }
    if (!est->stepKnown && fitted) {
        est->step = maxLag + 1;  // still learning: follows the fit, down as well as up
    }
    if (est->count >= kSoSettledReadings && SpanMs(est) >= kSoSettledSpanMs) {
        est->stepKnown = true;
    }
    if (fitted) {
        est->provisional = false;
    }
    est->trusted = fitted || est->provisional;
    return SO_READING_FITS;
}

bool SoEstimatorPredictable(const SoClockEstimator *est, int64_t nowNs) {
    return est->count > 0 && est->trusted && est->pendingLag == 0 && est->rate >= kSoMinRate &&
           nowNs >= est->unpredictableUntilNs;
}

bool SoEstimatorProvisional(const SoClockEstimator *est) {
    return est->provisional;
}

double SoEstimatorPlayerAt(const SoClockEstimator *est, int64_t monoNs) {
    return est->intercept + est->rate * MsBetween(est->originNs, monoNs);
}

int64_t SoEstimatorTimeOf(const SoClockEstimator *est, int64_t playerTime) {
    return TimeOfMs(est, static_cast<double>(playerTime));
}

int64_t SoEstimatorTimeOfReading(const SoClockEstimator *est, int64_t value) {
    const double v = static_cast<double>(value);
    const int64_t line = TimeOfMs(est, v);
    if (est->step <= kSoFineStep) {
        return line;
    }
    // A stepped clock shows value once the grid point at or above it is
    // reached; the grid is spaced by the step as learnt, and a reading lags
    // the line by less than a step, so it is there once the line passes
    // value plus one step.
    const double grid = static_cast<double>(est->gridReading);
    const double point = grid + std::ceil((v - grid) / est->step) * est->step;
    const int64_t gridNs = TimeOfMs(est, point);
    const int64_t latest = TimeOfMs(est, v + est->step);
    return gridNs < line ? line : (gridNs > latest ? latest : gridNs);
}

double SoEstimatorStep(const SoClockEstimator *est) {
    return est->step;
}
