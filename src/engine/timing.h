// Every timing number of the worker, in one place. Times are milliseconds of
// the player clock unless they say otherwise.
#ifndef SUBOUT_ENGINE_TIMING_H
#define SUBOUT_ENGINE_TIMING_H

#include <cstdint>

#include "subout.h"

// Timed waits for new frames (monotonic time): long while at most one frame
// arrived since the last flush, short once a second one did, so a burst is
// taken quickly and an idle worker costs little.
constexpr long kSoIdleWaitUs = 100 * 1000;
constexpr long kSoBusyWaitUs = 10 * 1000;
// Pause after discarding a frame for want of a clock, so a player that sends
// before registering does not make the worker spin.
constexpr long kSoDiscardPauseNs = 10L * 1000 * 1000;
// Clock polling while a frame waits for its time or an entry for its clear:
// one frame of a 30 fps video, so a subtitle lands within a video frame.
constexpr long kSoPollNs = SO_POLL_MS * 1000L * 1000;

// A frame is drawn from this far before its due time (one poll can overshoot).
constexpr int64_t kSoDueMargin = SO_DUE_MARGIN_MS;
// An entry is cleared this far before the end of its display time, and at once
// when its duration is shorter; the poll period makes the end land on time.
constexpr int64_t kSoClearMargin = SO_CLEAR_MARGIN_MS;
// A frame is superseded when the next one is due within this margin, and a
// derived duration ends this far before the next frame.
constexpr int64_t kSoLookAhead = SO_LOOK_AHEAD_MS;
// Display durations of frames without one: derived from the next frame's time
// but at most kSoMaxDerived, or kSoNoNextDuration when nothing is queued.
constexpr uint32_t kSoMaxDerived = SO_MAX_DERIVED_DURATION_MS;
constexpr uint32_t kSoNoNextDuration = SO_NO_NEXT_DURATION_MS;
// A clear-all entry stays this long, i.e. it is due at once.
constexpr uint32_t kSoClearAllDuration = SO_CLEAR_ALL_DURATION_MS;
// A clock reading this far below the last one is a seek the player did not
// flush for: the worker flushes the frames after the new time itself.
constexpr int64_t kSoJumpBack = SO_JUMP_BACK_MS;

// Deadline mode (SO_SCHEDULE_DEADLINE). Monotonic time unless they say otherwise.
// Longest sleep while a frame or a clear waits: a clock change the player does
// not notify (a speed-up, a jump) is seen at the latest this late; shorter
// costs a wake-up per period on every instance. And the longest while nothing
// waits, when no reading can matter.
constexpr int64_t kSoDeadlineCapNs = 1000LL * 1000 * 1000;
constexpr int64_t kSoDeadlineIdleCapNs = 10LL * 1000 * 1000 * 1000;
// A lone frame stays queued (open to a merge) until this long before its draw.
constexpr int64_t kSoLoneLeadNs = 2LL * 1000 * 1000;
// A reading expected but not there yet is looked for again after an eighth of
// the clock's step, within these bounds.
constexpr int64_t kSoRetryMinNs = 500LL * 1000;
constexpr int64_t kSoRetryMaxNs = 5LL * 1000 * 1000;
// A reading off the model is followed by another this soon, to tell a stale
// reading from a change; while the model is learnt the clock is read this often.
constexpr int64_t kSoSuspectLookNs = 1000LL * 1000;
constexpr int64_t kSoLearnLookNs = 10LL * 1000 * 1000;
// A notify is acted on no sooner than this after the last reading: a storm of
// them costs at most one reading per gap.
constexpr int64_t kSoNotifyGapNs = 2LL * 1000 * 1000;
// After a notify whose first reading fits the model, the clock is read once
// more this much later: a new speed shows by then.
constexpr int64_t kSoRateCheckNs = 30LL * 1000 * 1000;
// A notify this long after the one before came alone: the model starts again
// from it; sooner, it is part of a storm and only checks the model.
constexpr int64_t kSoAloneNotifyNs = 200LL * 1000 * 1000;
// While a rate carried over a notify is unconfirmed, the worker looks again
// half way to the next moment, down to looks this far apart.
constexpr int64_t kSoProvisionalLookNs = 1000LL * 1000;
// A due time or end closer than this (player ms) is not worth another sleep.
constexpr double kSoAimSlack = 0.2;

// The clock model (clock_estimator.cpp), player ms unless they say otherwise.
// A reading lagging the model by more than this is a stall or a jump, not a step.
constexpr double kSoStepMax = 120;
// Slack on every fit test: readings are whole ms and taken a little late.
constexpr double kSoFitSlack = 2;
// The model is trusted once this many readings spanning this long fit it.
constexpr uint32_t kSoTrustReadings = 3;
constexpr double kSoTrustSpanMs = 50;
// ... this long for a rate other than 1, and this many of the largest lags
// seen (a coarse clock's steps).
constexpr double kSoTrustRateSpanMs = 150;
constexpr double kSoTrustSteps = 3;
// Readings this close count once in the fit (monotonic ns).
constexpr int64_t kSoSameLookNs = 10LL * 1000 * 1000;
// Readings after which the step is taken as learnt, and the largest step of a
// clock counted as fine (whole ms readings of a clock at up to about 2x).
constexpr uint32_t kSoSettledReadings = 8;
constexpr double kSoSettledSpanMs = 1000;
constexpr double kSoFineStep = 3;
// A lag seen once is a stale reading; seen again within this window it is
// the step of a coarser clock (monotonic ns).
constexpr int64_t kSoStepConfirmNs = 3LL * 1000 * 1000 * 1000;
// Readings further than this from the model's base (ms, about 71 years) are
// a jump whatever the model says; within it its doubles are exact.
constexpr int64_t kSoFarMs = 1LL << 51;
// Rate error assumed for a rate kept across a notify.
constexpr double kSoKeptRateError = 0.002;
// A clock slower than this stands still: only readings can tell when it moves on.
constexpr double kSoMinRate = 0.2;
// Three breaks within the window make the clock unpredictable for the stretch.
constexpr int64_t kSoBreakWindowNs = 2LL * 1000 * 1000 * 1000;
constexpr int64_t kSoUnpredictableNs = 2LL * 1000 * 1000 * 1000;

#endif
