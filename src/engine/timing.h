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

#endif
