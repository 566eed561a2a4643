#include "engine/clock_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/clock_math.h"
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

// Player ms on the line at monoNs, relative to base.
double LineAt(const SoClockEstimator *est, int64_t monoNs) {
    return est->intercept + est->rate * MsBetween(est->originNs, monoNs);
}

// Thresholds in player ms grow with the rate: a faster clock moves further
// in the same jitter of monotonic time.
double Scale(const SoClockEstimator *est) {
    return std::fmax(est->rate, 1.0);
}

double SpanMs(const SoClockEstimator *est) {
    return est->count < 2 ? 0 : MsBetween(SampleAt(est, 0).monoNs, Newest(est).monoNs);
}

// Largest lag a reading may show: the learnt step once enough readings came,
// any step up to the largest before.
double StepBound(const SoClockEstimator *est) {
    return est->stepKnown ? est->step : kSoStepMax * Scale(est);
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

// Whether sample i is the first reading of its value: a stepped clock shows
// a value first right after its step, so those lie on the clock's line while
// the rest only lag it.
bool FirstOfValue(const SoClockEstimator *est, uint32_t i) {
    return i == 0 || SampleAt(est, i).reading != SampleAt(est, i - 1).reading;
}

// Least squares over the first reading of each value, in ms since the oldest
// reading: false when they tell no rate (one value alone, or no span).
bool FitLine(const SoClockEstimator *est, double *slope, double *offset) {
    const SoClockSample &oldest = SampleAt(est, 0);
    const double span = SpanMs(est);
    double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0, n = 0;
    for (uint32_t i = 0; i < est->count; ++i) {
        if (!FirstOfValue(est, i)) {
            continue;
        }
        const SoClockSample &s = SampleAt(est, i);
        const double x = MsBetween(oldest.monoNs, s.monoNs);
        const double y = static_cast<double>(s.reading) - static_cast<double>(oldest.reading);
        sumX += x;
        sumY += y;
        sumXX += x * x;
        sumXY += x * y;
        n += 1;
    }
    const double denominator = n * sumXX - sumX * sumX;
    if (!(span > 0 && n >= 2 && denominator > 0)) {
        return false;
    }
    *slope = (n * sumXY - sumX * sumY) / denominator;
    *offset = (sumY - *slope * sumX) / n;
    return true;
}

// How far the first readings of each value scatter about a fitted line: the
// highest residual less the lowest.
double Scatter(const SoClockEstimator *est, double slope, double offset) {
    const SoClockSample &oldest = SampleAt(est, 0);
    double low = 0, high = 0;
    bool first = true;
    for (uint32_t i = 0; i < est->count; ++i) {
        if (!FirstOfValue(est, i)) {
            continue;
        }
        const SoClockSample &s = SampleAt(est, i);
        const double residual = static_cast<double>(s.reading) -
                                static_cast<double>(oldest.reading) - offset -
                                slope * MsBetween(oldest.monoNs, s.monoNs);
        low = first ? residual : std::fmin(low, residual);
        high = first ? residual : std::fmax(high, residual);
        first = false;
    }
    return high - low;
}

// The rate from the fit: a whole 1 when within what the scatter (or the
// step) explains over the span; each reading may lag by up to a step, so the
// fitted slope may be off by more than a step over the span. Not after a
// notify that came while the clock moved, which may have brought a speed
// close to 1 (1.1x); after a resume it is. Left as it was when the readings
// tell none.
void FitRate(SoClockEstimator *est) {
    double slope = 0, offset = 0;
    if (!FitLine(est, &slope, &offset)) {
        return;
    }
    const double slack =
        1.5 * (std::fmax(est->step, Scatter(est, slope, offset)) + 1) / SpanMs(est);
    const bool keep = est->provisional && est->speedMayChange;
    est->rate = !keep && std::fabs(slope - 1.0) <= slack ? 1.0 : slope;
    if (est->rate >= kSoMinRate) {
        est->movingRate = est->rate;
    }
}

// The line at the rate, from the oldest reading, through the reading
// furthest above it (whose value becomes gridReading).
void PlaceLine(SoClockEstimator *est) {
    const SoClockSample &oldest = SampleAt(est, 0);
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
}

// Largest lag of a kept reading behind the line.
double MaxLag(const SoClockEstimator *est) {
    double maxLag = 0;
    for (uint32_t i = 0; i < est->count; ++i) {
        const SoClockSample &s = SampleAt(est, i);
        maxLag = std::fmax(maxLag, LineAt(est, s.monoNs) - static_cast<double>(s.reading));
    }
    return maxLag;
}

// Rate from the readings kept, then the line through the reading furthest
// above it. Returns the largest lag of a kept reading behind the new line.
double Refit(SoClockEstimator *est) {
    FitRate(est);
    PlaceLine(est);
    return MaxLag(est);
}

void NoteBreak(SoClockEstimator *est, int64_t monoNs);

// Starts the readings again from this one (absolute), which becomes the base.
void Restart(SoClockEstimator *est, int64_t monoNs, int64_t reading) {
    est->first = 0;
    est->count = 0;
    est->base = reading;
    Push(est, monoNs, 0);
    est->originNs = monoNs;
    est->intercept = 0;
    est->gridReading = 0;
    est->pendingLag = 0;
    est->verify = false;
    est->rateCheck = false;
    est->rateSuspect = false;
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
        est->noisy = true;
        est->candidateLag = 0;
    }
}

int64_t ClampToNs(double ns);

// Monotonic time at which the line reaches a player time (relative to base).
int64_t TimeOfMs(const SoClockEstimator *est, double playerTime) {
    if (est->rate < kSoMinRate) {
        return INT64_MAX;
    }
    const double ms = (playerTime - est->intercept) / est->rate;
    return ClampToNs(static_cast<double>(est->originNs) + ms * kNsPerMs);
}

// A player time relative to base, as a double; far values saturate (the
// moments they give saturate too).
double Relative(const SoClockEstimator *est, int64_t value) {
    const int64_t d = SoTimeSub(value, est->base);
    return static_cast<double>(d);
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
    est->verify = false;
    est->rateCheck = false;
    est->rateSuspect = false;
    // A standing clock that is notified moves on at the rate it last moved at.
    est->rate = est->movingRate;
    est->rateKnown = true;
    est->provisional = true;
}

void SoEstimatorNotified(SoClockEstimator *est, bool alone) {
    est->notifiedSinceMove = true;
    est->notifiedReadingSet = false;
    est->standing = false;
    if (est->count == 0 || est->rate < kSoMinRate || (alone && est->trusted && !est->provisional)) {
        // A clock that stood resumes at the rate it moved at before.
        est->speedMayChange = est->count > 0 && est->rate >= kSoMinRate;
        SoEstimatorRebase(est);
        return;
    }
    // The same clock may go on (a storm of notifies, a notify for nothing):
    // the next reading decides, and the rate is confirmed again meanwhile. A
    // model still being learnt goes on learning: its readings tell already.
    est->verify = est->trusted && !est->provisional;
    est->rateCheck = false;
    est->rateSuspect = false;
    est->pendingLag = 0;
}

SoReadingFit SoEstimatorAdd(SoClockEstimator *est, int64_t monoNs, int64_t reading) {
    return SoEstimatorAddTaken(est, monoNs, monoNs, reading);
}

namespace {

// Restarts from a reading after a change the player announced: at the rate
// kept, provisionally, not counted as a break.
SoReadingFit Announced(SoClockEstimator *est, int64_t monoNs, int64_t reading) {
    // On the value the clock showed already, it goes on timing how long the
    // value has stood: restarts while the clock stands do not hide the stand.
    const bool sameValue = est->count > 0 && SoTimeAdd(est->base, Newest(est).reading) == reading;
    const int64_t sameSinceNs = est->sameSinceNs;
    SoEstimatorRebase(est);
    Restart(est, monoNs, reading);
    if (sameValue) {
        est->sameSinceNs = sameSinceNs;
    }
    return SO_READING_BREAK;
}

// A reading lagging more than the step, or the reading after one. Returns
// true when the reading goes on into the fit.
bool Lagging(SoClockEstimator *est, int64_t monoNs, int64_t rel, double lag, bool fits,
             SoReadingFit *result) {
    const double scale = Scale(est);
    if (est->pendingLag > 0) {
        if (rel == est->pendingReading && !fits) {
            est->pendingLag = std::fmax(est->pendingLag, lag);  // still standing
            *result = SO_READING_STEP;
            return false;
        }
        if (fits) {
            // The clock went on as the model said: the lag was a step of a
            // coarser clock, or a stale reading. Only a lag seen twice within
            // the window makes the step coarser.
            if (est->pendingLag <= kSoStepMax * scale) {
                if (est->candidateLag > 0 && monoNs - est->candidateNs <= kSoStepConfirmNs) {
                    est->step =
                        std::fmax(est->step, std::fmax(est->candidateLag, est->pendingLag) + 1);
                    est->candidateLag = 0;
                } else {
                    est->candidateLag = est->pendingLag;
                    est->candidateNs = monoNs;
                }
            }
            est->pendingLag = 0;
            return true;
        }
        if (lag > kSoStepMax * Scale(est) + kSoFitSlack ||
            lag > est->pendingLag + std::fmax(est->step, kSoFitSlack * scale)) {
            // Behind again, further than a step explains: a stall or a slow-down.
            Break(est, monoNs, SoTimeAdd(est->base, rel));
            *result = SO_READING_BREAK;
            return false;
        }
    }
    // Open (or carry on with a new value) an episode: read again soon.
    est->pendingLag = lag;
    est->pendingReading = rel;
    *result = SO_READING_STEP;
    return false;
}

}  // namespace

namespace {

// The first reading of a model, or the first after a noisy stretch: the
// readings start again from it. True when it was one.
bool StartsAfresh(SoClockEstimator *est, int64_t monoNs, int64_t reading) {
    if (est->count == 0) {
        Restart(est, monoNs, reading);
        return true;
    }
    if (est->noisy && monoNs >= est->unpredictableUntilNs) {
        // The noisy stretch is over: learn afresh from the readings after it.
        est->noisy = false;
        est->step = 1.0;
        est->stepKnown = false;
        est->rateKnown = false;
        est->provisional = false;
        Restart(est, monoNs, reading);
        return true;
    }
    return false;
}

// A reading too far from the model to measure in ms: a jump. True when it
// was one, with *result set.
bool TooFar(SoClockEstimator *est, int64_t monoNs, int64_t reading, SoReadingFit *result) {
    const int64_t relative = SoTimeSub(reading, est->base);
    if (relative <= kSoFarMs && relative >= -kSoFarMs) {
        return false;
    }
    if (est->verify || est->provisional) {
        *result = Announced(est, monoNs, reading);
        return true;
    }
    Break(est, monoNs, reading);
    *result = SO_READING_BREAK;
    return true;
}

// After a notify: the first reading's value, and whether the clock has moved
// off it since.
void NoteNotifiedReading(SoClockEstimator *est, int64_t reading) {
    if (!est->notifiedSinceMove) {
        return;
    }
    if (!est->notifiedReadingSet) {
        est->notifiedReadingSet = true;
        est->notifiedReading = reading;
    } else if (reading != est->notifiedReading) {
        est->notifiedSinceMove = false;  // it moved since the notify
    }
}

// The same value for longer than any step lasts: the clock stands, and the
// model starts again from it with rate 0. True when it stood.
bool Stands(SoClockEstimator *est, int64_t monoNs, int64_t reading, int64_t relative,
            int64_t lastSeen, double scale) {
    if (relative != lastSeen) {
        est->sameSinceNs = monoNs;
        est->standing = false;
        return false;
    }
    // One reading after a long sleep may be a stale one: a stand is told by a
    // second one soon after it (the first opens a lag and is read again).
    const bool seenSoon = est->pendingLag > 0 ||
                          est->rate * MsBetween(Newest(est).monoNs, monoNs) <= kSoStepMax * scale;
    if (est->rate >= kSoMinRate && seenSoon &&
        est->rate * MsBetween(est->sameSinceNs, monoNs) > (kSoStepMax + kSoFitSlack) * scale) {
        const bool notified = est->notifiedSinceMove;
        Break(est, monoNs, reading, false);  // a stand is no sign of a noisy clock
        est->rate = 0;                       // until it moves again
        est->standing = notified;
        return true;
    }
    return false;
}

// How a reading lies against the model.
struct Judgement {
    double lag;        // the line less the reading, player ms
    double tolerance;  // slack of the fit test
    double lineSlack;  // slack of the test against the line as fitted
    bool fits;         // within the step (and the slack) of the line
    bool onModel;      // on the line as fitted, as after a notify it must be
};

Judgement Judge(const SoClockEstimator *est, int64_t monoNs, int64_t relative, int64_t spanNs,
                int64_t newestNs, double scale) {
    Judgement j;
    // Placed half way through the call, so the reading may lag by as much as
    // the clock moved in half of it.
    const double rel = static_cast<double>(relative);
    j.lag = LineAt(est, monoNs) - rel;
    const double during = est->rate * static_cast<double>(spanNs) / kNsPerMs / 2;
    j.tolerance =
        kSoFitSlack * scale + during + RateError(est) * MsBetween(newestNs, monoNs) * scale;
    // Ahead by more than the step fits only until the step is known (the
    // line drawn so far may lie below a coarse clock's next step); behind by
    // more than the step needs the readings after it to tell why, once the
    // model predicts (while it is learnt, the step follows the fit).
    j.fits =
        j.lag >= -(StepBound(est) + j.tolerance) &&
        j.lag <= (est->trusted && !est->provisional ? est->step : StepBound(est)) + j.tolerance;
    // After a notify the model is kept only while the readings lie on its
    // line as fitted (a stepped clock's still lag it by up to the step).
    const double span = SpanMs(est);
    j.lineSlack = kSoFitSlack * scale + during +
                  (span > 0 ? (est->step + 1) / span : 1.0) * MsBetween(newestNs, monoNs) * scale;
    j.onModel = std::fabs(j.lag) <= est->step + std::fmin(j.lineSlack, j.tolerance);
    return j;
}

// The readings right after a notify: the first one and those up to the rate
// check tell whether the clock changed. True when the reading is decided
// here, with *result set.
bool ChecksNotify(SoClockEstimator *est, int64_t monoNs, int64_t reading, int64_t relative,
                  const Judgement &j, SoReadingFit *result) {
    if (est->verify) {
        // Right after the notify a coarse clock's reading may lag as any
        // reading may; only one ahead of the line shows the change.
        est->verify = false;
        if (!j.fits || j.lag < -(est->step + std::fmin(j.lineSlack, j.tolerance))) {
            *result = Announced(est, monoNs, reading);  // the notified change
            return true;
        }
        est->rateCheck = true;
        est->rateCheckNs = monoNs + kSoRateCheckNs;
    } else if (est->rateCheck) {
        if (!j.onModel &&
            (j.lag < 0 || !j.fits || (est->rateSuspect && relative != est->rateSuspectReading))) {
            *result = Announced(est, monoNs, reading);  // a notified new speed
            return true;
        }
        if (!j.onModel) {
            est->rateSuspect = true;
            est->rateSuspectReading = relative;
            *result = SO_READING_STEP;
            return true;
        }
        est->rateSuspect = false;
        est->rateCheck = monoNs < est->rateCheckNs;
    }
    return false;
}

// A reading off the line, unless the model is still being fitted: a resume,
// a jump ahead, or a lag (Lagging). True when the reading is decided here,
// with *result set; false when it goes on into the fit.
bool OffTheLine(SoClockEstimator *est, int64_t monoNs, int64_t reading, int64_t relative,
                int64_t lastSeen, const Judgement &j, SoReadingFit *result) {
    // Right after a notify the rate itself may have changed: the readings
    // fit a new one instead of breaking the model.
    // A second reading after a restart is what tells the rate at all.
    const bool refitting = (est->provisional && est->count < kSoTrustReadings) ||
                           (est->count == 1 && !est->rateKnown && j.lag < 0);
    if (refitting) {
        return false;
    }
    if (est->rate == 0 && relative > lastSeen) {
        // A clock that stood moves again: a resume. Like a notified one, it
        // goes on at the rate it last moved at, from this reading. A pause
        // and a resume are no sign of a noisy clock: not counted as breaks.
        est->rate = est->movingRate;
        est->rateKnown = true;
        est->provisional = true;
        Restart(est, monoNs, reading);
        *result = SO_READING_BREAK;
        return true;
    }
    if (j.lag < -(StepBound(est) + j.tolerance)) {
        // Ahead of every reading a step explains: a jump or a new speed.
        if (est->provisional) {
            *result = Announced(est, monoNs, reading);
            return true;
        }
        Break(est, monoNs, reading);
        *result = SO_READING_BREAK;
        return true;
    }
    if (!j.fits || est->pendingLag > 0) {
        if (est->provisional && !j.fits) {
            *result = Announced(est, monoNs, reading);
            return true;
        }
        return !Lagging(est, monoNs, relative, j.lag, j.fits, result);
    }
    return false;
}

// Keeps a reading that goes into the fit and fits the model again; scale is
// the one the reading was judged with, before the refit.
SoReadingFit TakeIn(SoClockEstimator *est, int64_t monoNs, int64_t reading, int64_t relative,
                    int64_t newestNs, double scale) {
    // Readings closer than a look apart are checked but not kept, so a burst
    // of wake-ups does not crowd the older readings out of the fit.
    if (monoNs - newestNs < kSoSameLookNs) {
        return SO_READING_FITS;
    }
    Push(est, monoNs, relative);
    const double maxLag = Refit(est);
    if (est->rate < 0) {
        // No clock runs backwards: the readings scatter too much to fit.
        Break(est, monoNs, reading);
        return SO_READING_BREAK;
    }
    // A coarse clock needs readings over several of its steps before the
    // rate; one other than a whole 1 needs a longer stretch to be believed.
    const double needed = std::fmax(est->rate == 1.0 ? kSoTrustSpanMs : kSoTrustRateSpanMs * scale,
                                    kSoTrustSteps * (maxLag + 1));
    const bool fitted = est->count >= kSoTrustReadings && SpanMs(est) * scale >= needed;
    if (fitted && maxLag > kSoStepMax * scale) {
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

}  // namespace

SoReadingFit SoEstimatorAddTaken(SoClockEstimator *est, int64_t beforeNs, int64_t afterNs,
                                 int64_t reading) {
    est->becameUnpredictable = false;
    // The reading was taken somewhere in the call: it is placed half way.
    const int64_t spanNs = beforeNs < afterNs ? afterNs - beforeNs : 0;
    const int64_t monoNs = afterNs - spanNs / 2;
    if (StartsAfresh(est, monoNs, reading)) {
        return SO_READING_FITS;
    }
    SoReadingFit result = SO_READING_FITS;
    if (TooFar(est, monoNs, reading, &result)) {
        return result;
    }
    const int64_t relative = SoTimeSub(reading, est->base);
    NoteNotifiedReading(est, reading);
    const SoClockSample newest = Newest(est);
    // A second reading in the same step of the worker tells nothing new.
    if (monoNs - newest.monoNs < kSoSameLookNs && relative == newest.reading &&
        est->pendingLag == 0 && !est->verify) {
        return SO_READING_FITS;
    }
    const double scale = Scale(est);
    const int64_t lastSeen = est->pendingLag > 0 ? est->pendingReading : newest.reading;
    if (Stands(est, monoNs, reading, relative, lastSeen, scale)) {
        return SO_READING_BREAK;
    }
    const Judgement j = Judge(est, monoNs, relative, spanNs, newest.monoNs, scale);
    if (ChecksNotify(est, monoNs, reading, relative, j, &result) ||
        OffTheLine(est, monoNs, reading, relative, lastSeen, j, &result)) {
        return result;
    }
    return TakeIn(est, monoNs, reading, relative, newest.monoNs, scale);
}

bool SoEstimatorPredictable(const SoClockEstimator *est, int64_t nowNs) {
    return est->count > 0 && est->trusted && est->pendingLag == 0 && !est->rateSuspect &&
           est->rate >= kSoMinRate && nowNs >= est->unpredictableUntilNs;
}

bool SoEstimatorProvisional(const SoClockEstimator *est) {
    return est->provisional;
}

int64_t SoEstimatorRateCheckAt(const SoClockEstimator *est) {
    return est->rateCheck ? est->rateCheckNs : INT64_MAX;
}

bool SoEstimatorSuspect(const SoClockEstimator *est) {
    return est->count > 0 && (est->pendingLag > 0 || est->rateSuspect);
}

bool SoEstimatorStanding(const SoClockEstimator *est) {
    return est->standing;
}

int64_t SoEstimatorReadingAt(const SoClockEstimator *est, int64_t monoNs) {
    const double line = std::floor(LineAt(est, monoNs));
    if (!(line < static_cast<double>(kSoFarMs)) || line < -static_cast<double>(kSoFarMs)) {
        return line > 0 ? SoTimeAdd(est->base, kSoFarMs) : SoTimeSub(est->base, kSoFarMs);
    }
    return SoTimeAdd(est->base, static_cast<int64_t>(line));
}

int64_t SoEstimatorTimeOf(const SoClockEstimator *est, int64_t playerTime) {
    return TimeOfMs(est, Relative(est, playerTime));
}

int64_t SoEstimatorTimeOfReading(const SoClockEstimator *est, int64_t value) {
    const double v = Relative(est, value);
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

int64_t SoEstimatorTrustedUntil(const SoClockEstimator *est, int64_t minNs) {
    if (est->provisional || est->count == 0) {
        return INT64_MAX;
    }
    const int64_t newest = Newest(est).monoNs;
    const int64_t spanNs = newest - SampleAt(est, 0).monoNs;
    if (spanNs >= static_cast<int64_t>(kSoSettledSpanMs * kNsPerMs)) {
        return INT64_MAX;
    }
    const int64_t span = std::max(spanNs, minNs);
    return newest > INT64_MAX - span ? INT64_MAX : newest + span;
}
