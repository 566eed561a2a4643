// The player's side of the library: its state, the three callbacks, feeding
// and moving the clock. The callbacks run on the library's worker thread; the
// rest on the main thread.
#ifndef SUBOUT_PLAY_PLAYER_H
#define SUBOUT_PLAY_PLAYER_H

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "clock.h"
#include "options.h"
#include "report.h"
#include "subout.h"
#include "subtitle_items.h"
#include "terminal.h"
#include "time_text.h"
#include "trace_writer.h"

namespace play {

enum class Sent {
    kNo,
    kHeld,  // sent; the library holds it (queued or waiting for its time)
    kDrawn,
    kFlushed,  // dropped by a flush
    kPassed,   // the library went past it without drawing it
};

struct Player {
    Options opt;
    std::vector<Item> items;
    std::vector<Cue> cues;
    Clock clock;
    uint32_t handle = 0;
    SoStats library_stats = {};  // the instance's statistics at its destroy
    bool interactive = false;
    double mono0 = 0;
    std::atomic<int64_t> offset{0};
    std::atomic<double> speed{1.0};

    // Held by Feed across a send and its record; a draw waits for it so that
    // a frame's send is always recorded before its draw. Taken before mu and
    // never while mu is held.
    std::mutex feed_mu;
    std::mutex mu;  // guards everything below; callbacks run on the worker thread
    std::vector<Piece> shown;
    std::vector<Showing> shows;
    std::vector<Sent> sent;
    std::vector<bool> skipped;  // passed by a forward jump before its time
    std::deque<size_t> held;    // items in state kHeld, in the order sent
    std::vector<Mark> marks;
    Counts counts;
    kit::TraceWriter trace;
    bool flush_expected = false;  // our own flush is on its way
    // Set before the destroy, whose final clear runs on the main thread: it
    // names the clear's cause, and that clear skips the wait for feed_mu
    // (nothing is being sent then).
    std::atomic<bool> destroying{false};
    bool library_flush = false;  // the library flushed by itself (backwards jump)
    int64_t segment_start = 0;   // clock value of the last start, seek or jump
    bool dirty = true;

    size_t next = 0;  // main thread: first item not sent since the last move
};

// Fills in what depends on the loaded items.
void PlayerInit(Player *p, std::vector<Item> items, std::vector<Cue> cues);

// Library callbacks.
void OnGetPts(void *user, int64_t *pts);
void OnDraw(void *user, const SoSubFrame *frame, int32_t reserved);
void OnClear(void *user, const SoClearInfo *entry);

// Sends the items due within the look-ahead; stops when the queue is full.
void Feed(Player *p);

// Moves the clock as a seek (flush) or a jump (no flush) does, and decides
// what to send next from what the library still holds.
void MoveClock(Player *p, int64_t to, bool flush);

// After the library flushed by itself, sends again what it dropped.
void AfterLibraryFlush(Player *p);

// Counts what the library still held at the end.
void CountLeftovers(Player *p);

// Prints one line per event in headless mode; call with mu held.
void Say(Player *p, int64_t clock, const std::string &what);

// Writes an event to the trace with clock and time; call with mu held.
void Trace(Player *p, const nlohmann::json &e);

using kit::ClockText;

}  // namespace play

#endif
