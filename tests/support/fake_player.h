// A fake media player for tests: a clock the test sets, and draw and clear
// callbacks that record what they were given, when and on which thread.
#ifndef SUBOUT_TESTS_FAKE_PLAYER_H
#define SUBOUT_TESTS_FAKE_PLAYER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "subout.h"
#include "test_frame.h"

struct DrawEvent {
    SoSubFrame frame;     // copy of the record (data points nowhere useful)
    std::string payload;  // copy of the payload bytes
    bool terminated;      // a zero byte followed the payload
    int64_t clock;        // player clock when drawn
    std::thread::id thread;
};

struct ClearEvent {
    bool all;           // called with NULL
    SoClearInfo entry;  // valid when !all
    int64_t clock;
    std::thread::id thread;
};

struct FakePlayer {
    std::atomic<int64_t> clock{0};
    std::atomic<int> clockReads{0};
    // Called inside the draw callback before it returns (e.g. to block it).
    std::function<void(const SoSubFrame &)> onDraw;
    // Called inside the clear callback before it records (entry NULL: clear all).
    std::function<void(const SoClearInfo *)> onClear;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<DrawEvent> draws;
    std::vector<ClearEvent> clears;

    // Registers all three callbacks with this player as user data.
    void Attach(uint32_t handle);

    size_t DrawCount();
    size_t ClearCount();
    // Waits until pred() holds (checked under mutex) or the bound passes.
    bool WaitFor(const std::function<bool()> &pred,
                 std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Waits until the library has read the clock n more times (it has then
    // acted on the clock as it is now at least n - 1 times), or the bound
    // passes.
    bool WaitClockReads(int n, std::chrono::milliseconds bound = std::chrono::seconds(10));
    std::vector<DrawEvent> Draws();
    std::vector<ClearEvent> Clears();

    static void GetPts(void *userData, int64_t *pts);
    static void Draw(void *userData, const SoSubFrame *frame, int32_t reserved);
    static void Clear(void *userData, const SoClearInfo *entry);
};

#endif
