// A model of the player clock against CLOCK_MONOTONIC, learnt from the
// worker's readings: a rate, a line that no reading lies above (the latest
// moment the clock can have reached a value), and the clock's step (how far a
// reading may lag the line: 1 ms for a fine clock, tens of ms for one derived
// from sound buffers or video frames). Pure: fed readings with their
// monotonic times, it never reads a clock itself. Used by one thread only.
#ifndef SUBOUT_ENGINE_CLOCK_ESTIMATOR_H
#define SUBOUT_ENGINE_CLOCK_ESTIMATOR_H

#include <cstdint>

// Readings kept since the last rebase; older ones drop out.
constexpr uint32_t kSoEstimatorSamples = 32;

struct SoClockSample {
    int64_t monoNs;
    int64_t reading;  // relative to the model's base
};

struct SoClockEstimator {
    // Readings since the last rebase, oldest first from `first`.
    SoClockSample samples[kSoEstimatorSamples];
    uint32_t first;
    uint32_t count;
    // Readings are kept relative to this one (the first after a restart), so
    // the model's double arithmetic is exact for any 64-bit clock value.
    int64_t base;
    // The line: playerTime(m) = intercept + rate * (m - originNs) / 1e6, at
    // or above every kept reading.
    int64_t originNs;
    double intercept;
    double rate;
    // Largest lag of a reading behind the line seen so far (ms, >= 1); kept
    // across rebases, since it belongs to the clock's source.
    double step;
    // Reading of the sample on the line (relative to base): the grid of a
    // stepped clock.
    int64_t gridReading;
    // The model predicts: enough readings fit the line and the clock moves.
    bool trusted;
    // The rate carried over a notify: the first reading after it places the
    // line, and the model is provisional until readings confirm the rate.
    bool rateKnown;
    bool provisional;
    // The notify came while the clock moved: its speed may have changed, so
    // the refit keeps a rate close to 1 instead of taking it as 1.
    bool speedMayChange;
    // The last rate at which the clock moved: a notify after a stand assumes
    // it moves on at that rate.
    double movingRate;
    // The step was learnt from enough readings (kept across rebases).
    bool stepKnown;
    // A reading lagged the line by more than the step (ms; 0: none), showing
    // pendingReading: the readings after it tell an outlier (a stale reading,
    // forgotten), a coarser step (the lag counts once it is seen twice within
    // the window) and a stall or slow-down (a break) apart.
    double pendingLag;
    int64_t pendingReading;
    // The largest lag of an earlier such episode and when it ended: a second
    // one within kSoStepConfirmNs makes the step coarser.
    double candidateLag;
    int64_t candidateNs;
    // A notify came while the model was trusted: the next reading that does
    // not fit it starts it again (at the rate kept) instead of being checked
    // for an outlier; one that fits keeps it.
    bool verify;
    // The notify's first reading fitted: one more at rateCheckNs tells a new
    // speed (a misfit starts the model again at the rate kept) from none.
    bool rateCheck;
    int64_t rateCheckNs;
    // Such a check lagged: a coarse clock's step if the next reading shows
    // the same value, a slow-down if it shows a new one still behind.
    bool rateSuspect;
    int64_t rateSuspectReading;
    // A notify came since the clock last moved, and it has stood since: it
    // stands on purpose (a pause) until the next notify or move.
    bool notifiedSinceMove;
    bool notifiedReadingSet;
    int64_t notifiedReading;  // the first reading after that notify (absolute)
    bool standing;
    // Monotonic time of the first kept reading of the current value.
    int64_t sameSinceNs;
    // Monotonic times of the last breaks; three close together make the
    // clock unpredictable until unpredictableUntilNs.
    int64_t breakNs[3];
    int64_t unpredictableUntilNs;
    // Such a stretch ran: its readings are forgotten once it is over.
    bool noisy;
    // Set by the reading that started such a stretch, until the next reading.
    bool becameUnpredictable;
};

enum SoReadingFit {
    SO_READING_FITS,   // on the model (or the model is still learning)
    SO_READING_STEP,   // lags more than any reading before: a coarser step, read again soon
    SO_READING_BREAK,  // off the model (stall, jump, speed change): the model starts again
};

// Forgets everything, the step included.
void SoEstimatorInit(SoClockEstimator *est);
// The clock was changed on purpose (a notify): forgets the readings but keeps
// the step and the rate it last moved at, so the next reading alone places
// the line again, provisionally.
void SoEstimatorRebase(SoClockEstimator *est);
// The player said its clock changed.
// A notify that came alone (none shortly before, not from within the clock
// call) starts a fitted model again at its rate, provisionally, so a new speed
// is learnt from the readings after it; one of a storm only has the next
// reading check the model.
void SoEstimatorNotified(SoClockEstimator *est, bool alone);
// Feeds one reading (not -1) taken at monoNs; monoNs never decreases.
SoReadingFit SoEstimatorAdd(SoClockEstimator *est, int64_t monoNs, int64_t reading);
// Same for a reading taken somewhere between beforeNs and monoNs (the clock
// callback's call): it is placed half way, and allowed half the span's lag.
SoReadingFit SoEstimatorAddTaken(SoClockEstimator *est, int64_t beforeNs, int64_t monoNs,
                                 int64_t reading);
// True when times may be predicted: the model is trusted, the clock moves, no
// lag waits for its confirmation and no stretch of breaks is under way at nowNs.
bool SoEstimatorPredictable(const SoClockEstimator *est, int64_t nowNs);
// True while the model rests on a rate carried over a notify: its user reads
// again soon to confirm it.
bool SoEstimatorProvisional(const SoClockEstimator *est);
// Moment of the look that checks the rate after a notify (INT64_MAX: none).
int64_t SoEstimatorRateCheckAt(const SoClockEstimator *est);
// True while a reading off the model waits for the next one: its user reads
// again soon and meanwhile acts on the readings alone.
bool SoEstimatorSuspect(const SoClockEstimator *est);
// True while the clock stands after a notify (a pause): no reading can tell
// more until the next notify.
bool SoEstimatorStanding(const SoClockEstimator *est);
// The clock value on the line at monoNs, whole ms (the best estimate of the
// clock at that moment; a stepped clock's reading lags it by up to a step).
int64_t SoEstimatorReadingAt(const SoClockEstimator *est, int64_t monoNs);
// Monotonic time at which the line reaches playerTime (INT64_MAX when it
// never does). Only meaningful when predictable.
int64_t SoEstimatorTimeOf(const SoClockEstimator *est, int64_t playerTime);
// Monotonic time from which a reading of at least value is expected: the line
// for a fine clock, the next grid point at or above value for a stepped one.
int64_t SoEstimatorTimeOfReading(const SoClockEstimator *est, int64_t value);
// Step of the clock's readings as learnt, ms (at least 1).
double SoEstimatorStep(const SoClockEstimator *est);
// Moment until which the model may be trusted without another reading: while
// its readings span less than a second, the newest reading plus that span (at
// least minNs), so a long wait is cut into looks that double the span and a
// rate fitted over a short stretch is not carried far; INT64_MAX once they
// span a second, and while provisional (its looks are its own).
int64_t SoEstimatorTrustedUntil(const SoClockEstimator *est, int64_t minNs);

#endif
