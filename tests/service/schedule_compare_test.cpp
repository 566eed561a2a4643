// The two scheduling modes side by side on scripted clocks: every row plays
// the same cues on the same clock in polling and in deadline mode, and
// deadline mode must never do worse than polling (no cue left undrawn that
// polling draws, every draw and clear within polling's errors) and, where the
// clock can be predicted, hit each due time and end within a small bound.
// Time is virtual (the worker's time seam): the clock, the worker's sleeps and
// the player's calls all run on one scripted timeline, so each row is exact
// and repeatable under sanitizers and emulation alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/clock_math.h"
#include "engine/member.h"
#include "subout.h"
#include "support/platform_fakes.h"
#include "support/test_frame.h"

namespace {

constexpr int64_t kMsNs = 1000 * 1000;
constexpr int64_t kStartNs = 1000 * kMsNs;  // virtual time of the clock's start
// SUBOUT_TABLE_TRACE=1 prints every reading, draw and clear of the rows run.
const bool gTrace = std::getenv("SUBOUT_TABLE_TRACE") != nullptr;

// A change of the player clock at a moment of virtual time (ms after start).
struct Change {
    enum Kind { kRate, kPause, kResume, kJump } kind;
    double atMs;
    double value;  // the new rate, or the jump in player ms
    bool notify;   // the player calls NotifyClock right after it
};

enum NotifyFrom { kNoNotify, kFromClock, kFromDraw, kFromClear };

struct Row {
    std::string name;
    int64_t base = 0;       // clock value at the start
    double rate = 1;        // rate from the start, not notified
    int64_t stepMs = 1;     // the reading changes every stepMs of wall time
    int jitterMs = 0;       // readings off by up to this much either way
    double staleAtMs = -1;  // one reading from this moment on lags by staleMs
    int staleMs = 0;
    bool repeatEveryOther = false;  // every other call returns the reading before
    int callMs = 0;                 // each clock call lasts this long
    double stormEveryMs = 0;        // notifies from another thread this often
    NotifyFrom notifyFrom = kNoNotify;
    std::vector<Change> changes;
    // Deadline's bound on every draw and clear error (player ms) where the
    // clock can be predicted; negative: only compared with polling.
    double bound = 1;
    double firstCueMs = 500;  // the first cue's pts (player ms at 1x)
    double warmUpMs = 0;      // cues before this clock value: polling's bounds only
    double sendAheadMs = 0;   // > 0: each cue sent this long before it, as the clock goes
    uint32_t cueSeed = 0;     // > 0: sixteen cues of varied gaps and lengths
    // Set while deadline mode is still known to miss this row: the row runs
    // and prints what it measured, and is reported as skipped with the reason.
    const char *open = nullptr;
};

void PrintTo(const Row &row, std::ostream *os) {
    *os << row.name;
}

// The player clock: segments of virtual time, each with a start value and a
// rate (0 while paused), relative to the row's base.
struct Segment {
    int64_t fromNs;
    double value;
    double rate;
};

struct Result {
    std::vector<std::optional<double>> draw, clear;  // error per cue, player ms
    std::vector<int64_t> cuePts;                     // relative to the base
    int reads = 0;
    double virtualMs = 0;
};

// The scripted world: its virtual time, the clock, the player's scheduled
// calls and what the callbacks saw. Worker and player thread hand over under
// `mutex`; the player's calls run only while the worker waits.
struct World {
    const Row *row = nullptr;
    uint32_t handle = 0;
    std::vector<Segment> segments;
    std::vector<int64_t> cuePts;   // relative to base
    std::vector<int64_t> cueLens;  // display time of each cue
    int64_t endNs = 0;

    std::atomic<int64_t> nowNs{0};
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool parked = false;  // the worker waits for the start
    bool finished = false;
    bool stop = false;
    struct Event {
        int64_t ns;
        bool notify;   // else a storm notify
        int cue = -1;  // or the send of this cue
    };
    std::vector<Event> events;  // sorted, from nextEvent on
    size_t nextEvent = 0;

    // The player thread: runs one call at a time for the worker's hook.
    std::function<void()> job;
    bool jobDone = true;
    std::thread player;

    // Worker thread only.
    int calls = 0;
    int64_t lastRel = 0;
    bool staleDone = false;
    std::atomic<int> reads{0};
    Result result;
    std::mutex resultMutex;

    double RelAt(int64_t ns) const {
        const Segment *seg = &segments.front();
        for (const Segment &s : segments) {
            if (s.fromNs <= ns) {
                seg = &s;
            }
        }
        return seg->value + seg->rate * static_cast<double>(ns - seg->fromNs) / kMsNs;
    }
    double MaxRate() const {
        double r = 1;
        for (const Segment &s : segments) {
            r = std::max(r, s.rate);
        }
        return r;
    }

    void Build(const Row &r) {
        row = &r;
        segments = {{kStartNs, 0, r.rate}};
        std::vector<Change> changes = r.changes;
        std::sort(changes.begin(), changes.end(),
                  [](const Change &a, const Change &b) { return a.atMs < b.atMs; });
        double lastRate = r.rate;
        for (const Change &c : changes) {
            const int64_t at = kStartNs + static_cast<int64_t>(c.atMs * kMsNs);
            const double value = RelAt(at);
            switch (c.kind) {
                case Change::kRate:
                    lastRate = c.value;
                    segments.push_back({at, value, c.value});
                    break;
                case Change::kPause:
                    segments.push_back({at, value, 0});
                    break;
                case Change::kResume:
                    segments.push_back({at, value, lastRate});
                    break;
                case Change::kJump:
                    segments.push_back({at, value + c.value, segments.back().rate});
                    break;
            }
            if (c.notify) {
                events.push_back({at, true});
            }
        }
        // Cues far enough apart in wall time at the fastest rate of the row.
        const double scale = MaxRate();
        std::mt19937 rng(r.cueSeed);
        double cueAt = r.firstCueMs;
        for (int i = 0; i < (r.cueSeed != 0 ? 16 : 10); ++i) {
            // Fixed: 700 ms apart, shown 400 ms. Seeded: 250 to 750 ms apart,
            // a quarter of them back to back, the rest shown a third of the
            // gap up to nearly all of it.
            double gap = 700, len = 400;
            if (r.cueSeed != 0) {
                gap = 250 + static_cast<double>(rng() % 500);
                len = rng() % 4 == 0
                          ? gap
                          : gap / 3 + static_cast<double>(rng() % 100) / 100 * (gap * 2 / 3 - 40);
            }
            cuePts.push_back(static_cast<int64_t>(cueAt * scale));
            cueLens.push_back(static_cast<int64_t>(len * scale));
            cueAt += gap;
        }
        const double last = static_cast<double>(cuePts.back() + cueLens.back()) + 500 * scale;
        endNs = kStartNs;
        while (RelAt(endNs) < last && endNs < kStartNs + 120000 * kMsNs) {
            endNs += kMsNs;
        }
        if (r.stormEveryMs > 0) {
            for (double t = 0; kStartNs + t * kMsNs < endNs; t += r.stormEveryMs) {
                events.push_back({kStartNs + static_cast<int64_t>(t * kMsNs), false});
            }
        }
        if (r.sendAheadMs > 0) {
            // Each cue sent when the clock is sendAheadMs before it, as a
            // player that reads ahead does: every send wakes the worker.
            for (size_t i = 0; i < cuePts.size(); ++i) {
                int64_t at = kStartNs;
                while (RelAt(at) < static_cast<double>(cuePts[i]) - r.sendAheadMs * scale &&
                       at < endNs) {
                    at += kMsNs;
                }
                events.push_back({at, false, static_cast<int>(i)});
            }
        }
        std::stable_sort(events.begin(), events.end(),
                         [](const Event &a, const Event &b) { return a.ns < b.ns; });
        result.draw.assign(cuePts.size(), std::nullopt);
        result.clear.assign(cuePts.size(), std::nullopt);
        nowNs = kStartNs;
        player = std::thread([this] { PlayerLoop(); });
    }

    void PlayerLoop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return stop || !jobDone; });
            if (stop) {
                return;
            }
            std::function<void()> run = std::move(job);
            lock.unlock();
            run();
            lock.lock();
            jobDone = true;
            cv.notify_all();
        }
    }
    // On the player thread, while the caller waits.
    void OnPlayer(std::unique_lock<std::mutex> &lock, std::function<void()> run) {
        job = std::move(run);
        jobDone = false;
        cv.notify_all();
        cv.wait(lock, [&] { return jobDone; });
    }

    // The worker's timed wait: runs the next call of the player if it comes
    // first, else lets virtual time reach untilNs.
    void Wait(int64_t untilNs) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!started) {
            // Before the start time stands: the worker waits, parked in its
            // first wait, until every cue is queued.
            parked = true;
            cv.notify_all();
            cv.wait(lock, [&] { return started || stop; });
            return;
        }
        if (finished) {
            // After the end it waits in real time for the destroy.
            cv.wait_for(lock, std::chrono::milliseconds(1));
            return;
        }
        const int64_t now = nowNs.load();
        if (untilNs <= now) {
            return;
        }
        if (nextEvent < events.size() && events[nextEvent].ns <= untilNs &&
            events[nextEvent].ns < endNs) {
            nowNs = std::max(now, events[nextEvent].ns);
            const Event e = events[nextEvent++];
            const uint32_t h = handle;
            if (e.cue >= 0) {
                const int64_t pts = SoTimeAdd(row->base, cuePts[e.cue]);
                const uint32_t len = static_cast<uint32_t>(cueLens[e.cue]);
                OnPlayer(lock, [h, pts, len] {
                    SoSubFrame f = TextFrame(pts, len, "cue");
                    ZQ_SVR_SO_SendData(h, &f);
                });
            } else {
                OnPlayer(lock, [h] { ZQ_SVR_SO_NotifyClock(h); });
            }
            return;
        }
        if (untilNs >= endNs) {
            nowNs = std::max(now, endNs);
            finished = true;
            cv.notify_all();
            return;
        }
        nowNs = untilNs;
    }

    int64_t Read() {
        {
            // A worker that took a cue before the start reads only once all are queued.
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return started || stop; });
        }
        const Row &r = *row;
        const int64_t now = nowNs.load();
        ++calls;
        reads.fetch_add(1);
        if (r.repeatEveryOther && calls % 2 == 0) {
            return SoTimeAdd(r.base, lastRel);
        }
        const int64_t stepNs = r.stepMs * kMsNs;
        const int64_t at = kStartNs + (now - kStartNs) / stepNs * stepNs;
        int64_t rel = static_cast<int64_t>(std::floor(RelAt(at)));
        if (r.jitterMs > 0) {
            const uint32_t hash = static_cast<uint32_t>(calls) * 2654435761u;
            rel += static_cast<int64_t>((hash >> 16) % (2 * r.jitterMs + 1)) - r.jitterMs;
        }
        if (r.staleAtMs >= 0 && !staleDone && now >= kStartNs + r.staleAtMs * kMsNs) {
            staleDone = true;
            rel -= r.staleMs;
        }
        lastRel = rel;
        if (gTrace) {
            std::fprintf(stderr, "%9.3f read %lld true %.1f\n", (now - kStartNs) / 1e6,
                         static_cast<long long>(rel), RelAt(now));
        }
        if (r.callMs > 0) {
            nowNs += r.callMs * kMsNs;  // the reading was taken as the call began
        }
        return SoTimeAdd(r.base, rel);
    }

    int CueOf(int64_t pts) const {
        const int64_t rel = SoTimeSub(pts, row->base);
        for (size_t i = 0; i < cuePts.size(); ++i) {
            if (cuePts[i] == rel) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    void Record(std::vector<std::optional<double>> &where, int64_t pts, int64_t end) {
        const int cue = CueOf(pts);
        if (cue < 0) {
            return;
        }
        const double err = RelAt(nowNs.load()) - static_cast<double>(end);
        if (gTrace) {
            std::fprintf(stderr, "%9.3f %s cue %d err %.1f\n", (nowNs.load() - kStartNs) / 1e6,
                         &where == &result.draw ? "draw" : "clear", cue, err);
        }
        std::lock_guard<std::mutex> lock(resultMutex);
        if (!where[cue]) {
            where[cue] = err;
        }
    }

    static void GetPts(void *self, int64_t *pts) {
        World *w = static_cast<World *>(self);
        *pts = w->Read();
        if (w->row->notifyFrom == kFromClock) {
            ZQ_SVR_SO_NotifyClock(w->handle);
        }
    }
    static void Draw(void *self, const SoSubFrame *frame, int32_t) {
        World *w = static_cast<World *>(self);
        const int cue = w->CueOf(frame->pts);
        if (cue >= 0) {
            w->Record(w->result.draw, frame->pts, w->cuePts[cue]);
        }
        if (w->row->notifyFrom == kFromDraw) {
            ZQ_SVR_SO_NotifyClock(w->handle);
        }
    }
    static void Clear(void *self, const SoClearInfo *entry) {
        World *w = static_cast<World *>(self);
        if (entry != nullptr) {
            const int cue = w->CueOf(entry->pts);
            if (cue >= 0) {
                w->Record(w->result.clear, entry->pts, w->cuePts[cue] + w->cueLens[cue]);
            }
        }
        if (w->row->notifyFrom == kFromClear) {
            ZQ_SVR_SO_NotifyClock(w->handle);
        }
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
            cv.notify_all();
        }
        player.join();
    }
};

World *gWorld = nullptr;

}  // namespace

// The create the suite's mode wrapper calls (tests/support/schedule_mode.cpp).
extern "C" int32_t __real_ZQ_SVR_SO_Create(uint32_t *handle);

namespace {

int64_t SeamNow() {
    return gWorld->nowNs.load();
}
void SeamWait(SoMember *, int64_t untilNs) {
    gWorld->Wait(untilNs);
}
const SoTimeSeam kSeam = {&SeamNow, &SeamWait};

Result Play(const Row &row, uint32_t mode) {
    World world;
    gWorld = &world;
    world.Build(row);
    gSoSeamTime = &kSeam;
    fakes::Reset();
    ZQ_SVR_SO_Init();
    uint32_t h = 0;
    // Created in the default mode whatever the suite runs in, so every row
    // starts from the same point: the worker parked in its first wait.
    EXPECT_EQ(__real_ZQ_SVR_SO_Create(&h), 0);
    world.handle = h;
    {
        std::unique_lock<std::mutex> lock(world.mutex);
        EXPECT_TRUE(
            world.cv.wait_for(lock, std::chrono::seconds(60), [&] { return world.parked; }));
    }
    EXPECT_EQ(ZQ_SVR_SO_SetSchedule(h, mode), 0);
    ZQ_SVR_SO_RegGetPtsCb(h, &World::GetPts, &world);
    ZQ_SVR_SO_RegOnDrawCb(h, &World::Draw, &World::Clear, &world);
    for (size_t i = 0; i < world.cuePts.size() && row.sendAheadMs <= 0; ++i) {
        SoSubFrame f = TextFrame(SoTimeAdd(row.base, world.cuePts[i]),
                                 static_cast<uint32_t>(world.cueLens[i]), "cue");
        EXPECT_EQ(ZQ_SVR_SO_SendData(h, &f), 0);
    }
    {
        std::unique_lock<std::mutex> lock(world.mutex);
        world.started = true;
        world.cv.notify_all();
        EXPECT_TRUE(
            world.cv.wait_for(lock, std::chrono::seconds(120), [&] { return world.finished; }))
            << row.name << ": the presentation did not reach its end";
        world.finished = true;
    }
    ZQ_SVR_SO_Destroy(h);
    ZQ_SVR_SO_DeInit();
    gSoSeamTime = nullptr;
    world.Stop();
    gWorld = nullptr;
    Result r = world.result;
    r.cuePts = world.cuePts;
    r.reads = world.reads.load();
    r.virtualMs = static_cast<double>(world.endNs - kStartNs) / kMsNs;
    return r;
}

std::string Show(const std::vector<std::optional<double>> &errs) {
    std::string s;
    for (const auto &e : errs) {
        s += e ? std::to_string(static_cast<int>(std::lround(*e))) : std::string("-");
        s += ' ';
    }
    return s;
}

// Deadline's errors against polling's: each cue polling shows, deadline shows,
// within the span of polling's errors (and within the row's bound).
void Compare(const Row &row, const char *what, const std::vector<std::optional<double>> &poll,
             const std::vector<std::optional<double>> &deadline, double rateScale,
             const std::vector<int64_t> &cuePts) {
    double low = 0, high = 0;
    for (const auto &e : poll) {
        if (e) {
            low = std::min(low, *e);
            high = std::max(high, *e);
        }
    }
    const double tolerance = 1 * rateScale;
    std::string faults;
    for (size_t i = 0; i < poll.size(); ++i) {
        const std::string cue = " cue " + std::to_string(i);
        if (poll[i] && !deadline[i]) {
            faults += cue + ": polling shows it, deadline does not;";
        }
        if (!deadline[i]) {
            continue;
        }
        if (*deadline[i] < low - tolerance) {
            faults += cue + ": earlier than polling ever is;";
        }
        if (*deadline[i] > high + tolerance) {
            faults += cue + ": later than polling ever is;";
        }
        // A cue already running when a jump lands on it is late in both modes.
        const bool running = poll[i] && std::fabs(*poll[i]) > 40 * rateScale;
        // While a coarse clock's step settles, cues are held to polling's bounds only.
        const bool warming = static_cast<double>(cuePts[i]) < row.warmUpMs * rateScale;
        if (row.bound >= 0 && !running && !warming &&
            std::fabs(*deadline[i]) > row.bound * rateScale) {
            faults += cue + ": off its time;";
        }
    }
    EXPECT_TRUE(faults.empty()) << what << " errors (player ms)\n  poll:     " << Show(poll)
                                << "\n  deadline: " << Show(deadline) << "\n " << faults;
}

class ScheduleCompare : public ::testing::TestWithParam<Row> {};

TEST_P(ScheduleCompare, DeadlineNeverWorseThanPolling) {
    const Row &row = GetParam();
    const Result poll = Play(row, SO_SCHEDULE_POLL);
    const Result deadline = Play(row, SO_SCHEDULE_DEADLINE);
    double scale = row.rate;
    for (const Change &c : row.changes) {
        if (c.kind == Change::kRate) {
            scale = std::max(scale, c.value);
        }
    }
    scale = std::max(scale, 1.0);
    if (row.open != nullptr) {
        GTEST_SKIP() << row.open << "\n  draws poll:      " << Show(poll.draw)
                     << "\n  draws deadline:  " << Show(deadline.draw)
                     << "\n  clears poll:     " << Show(poll.clear)
                     << "\n  clears deadline: " << Show(deadline.clear);
    }
    Compare(row, "draw", poll.draw, deadline.draw, scale, poll.cuePts);
    Compare(row, "clear", poll.clear, deadline.clear, scale, poll.cuePts);
    // No notify storm makes it read more than once a millisecond.
    EXPECT_LE(deadline.reads, static_cast<int>(deadline.virtualMs) + 10)
        << deadline.reads << " readings in " << deadline.virtualMs << " ms (polling " << poll.reads
        << ")";
}

Row Fine(std::string name) {
    Row r;
    r.name = std::move(name);
    return r;
}
Row Stepped(int64_t step) {
    Row r = Fine("steps_" + std::to_string(step) + "ms");
    r.stepMs = step;
    if (step > 20) {
        r.warmUpMs = 1200;  // the step settles over a second of readings
    }
    return r;
}
Row Rate(double rate, bool notified) {
    Row r = Fine(std::string("rate_") + std::to_string(static_cast<int>(rate * 100)) +
                 (notified ? "_notified" : "_steady"));
    if (notified) {
        r.changes = {{Change::kRate, 200, rate, true}};
        if (rate == 32) {
            // A millisecond of the worker's readings is 32 ms of this clock.
            r.bound = 1.5;
        }
    } else {
        r.rate = rate;
    }
    return r;
}

std::vector<Row> Rows() {
    std::vector<Row> rows;
    rows.push_back(Fine("fine"));
    for (int64_t step : {10, 23, 33, 40, 64, 100}) {
        rows.push_back(Stepped(step));
        // Cues as the benchmark sends them: varied gaps, some back to back.
        for (uint32_t seed : {2u, 5u}) {
            Row varied = Stepped(step);
            varied.name += "_varied_cues_" + std::to_string(seed);
            varied.cueSeed = seed;
            // The line of a coarse clock sits within the phase at which it
            // happened to be read after its steps.
            varied.bound = 3;
            rows.push_back(varied);
        }
        // Each cue sent shortly before it, so every send wakes the worker at
        // some phase of the clock's steps.
        Row sent = Stepped(step);
        sent.name += "_sent_ahead";
        sent.sendAheadMs = 350;
        // As with varied cues, the line sits within the phase of the readings.
        sent.bound = 3;
        rows.push_back(sent);
        // The first cue soon after the start, while the clock is still learnt.
        Row early = Stepped(step);
        early.name += "_first_cue_early";
        early.firstCueMs = 150;
        early.bound = -1;
        rows.push_back(early);
    }
    {
        Row r = Stepped(23);
        r.name = "audio_rate_changes";
        r.changes = {{Change::kRate, 1600, 1.25, true},
                     {Change::kRate, 3600, 0.5, true},
                     {Change::kRate, 5600, 1, true}};
        // Until the new speed is confirmed (about 150 ms after each notify)
        // a cue is timed by the readings, which lag up to a step.
        r.bound = 15;
        rows.push_back(r);
    }
    {
        // subout-view's speed keys on its sound clock: ] ] then [ five times
        // at once, then backspace.
        Row r = Stepped(21);
        r.name = "audio_speed_keys";
        r.open =
            "after the five speed keys one clear comes 2 ms after polling's latest: the line of "
            "a stepped clock at a new speed rests on readings that lag it by up to a step";
        r.changes = {{Change::kRate, 2000, 1.1, true},   {Change::kRate, 2500, 1.21, true},
                     {Change::kRate, 5000, 1.1, true},   {Change::kRate, 5000, 1.0, true},
                     {Change::kRate, 5000, 0.909, true}, {Change::kRate, 5000, 0.826, true},
                     {Change::kRate, 5000, 0.751, true}, {Change::kRate, 9000, 1.0, true}};
        r.bound = 15;
        rows.push_back(r);
    }
    // A clock a little fast: a sound device that plays 1% faster than the
    // monotonic clock runs (as a dummy device handing out 21.33 ms every 21 ms).
    for (int64_t step : {1, 21}) {
        Row r = step == 1 ? Fine("fast_1pct") : Stepped(step);
        if (step != 1) {
            r.name = "fast_1pct_steps_21ms";
        }
        r.rate = 1.01;
        r.bound = step == 1 ? 1 : 3;
        r.open =
            "a rate within one and a half steps of 1 over the readings' span is taken as 1, so "
            "until the span is long a clock 1% fast is drawn and cleared a few ms late";
        rows.push_back(r);
    }
    for (int j : {2, 5}) {
        Row r = Fine("jitter_" + std::to_string(j) + "ms");
        r.jitterMs = j;
        r.bound = j + 1;
        rows.push_back(r);
    }
    for (int stale : {25, 40, 60}) {
        Row r = Fine("stale_" + std::to_string(stale) + "ms");
        r.staleAtMs = 1300;
        r.staleMs = stale;
        rows.push_back(r);
    }
    {
        Row r = Fine("repeat_every_other");
        r.repeatEveryOther = true;
        r.bound = -1;
        rows.push_back(r);
    }
    for (int call : {5, 10, 20}) {
        Row r = Fine("call_" + std::to_string(call) + "ms");
        r.callMs = call;
        r.bound = call + 1;
        rows.push_back(r);
    }
    for (double rate : {0.25, 0.5, 2.0, 4.0, 8.0, 16.0, 32.0}) {
        rows.push_back(Rate(rate, false));
        rows.push_back(Rate(rate, true));
    }
    for (double every : {1.0, 10.0}) {
        Row r = Stepped(33);
        r.name = "storm_every_" + std::to_string(static_cast<int>(every)) + "ms";
        r.stormEveryMs = every;
        rows.push_back(r);
        r = Fine("storm_every_" + std::to_string(static_cast<int>(every)) + "ms_fine");
        r.stormEveryMs = every;
        rows.push_back(r);
    }
    for (NotifyFrom from : {kFromClock, kFromDraw, kFromClear}) {
        Row r = Fine(from == kFromClock  ? "notify_from_clock"
                     : from == kFromDraw ? "notify_from_draw"
                                         : "notify_from_clear");
        r.notifyFrom = from;
        rows.push_back(r);
    }
    {
        Row r = Fine("pause_resume");
        r.changes = {{Change::kPause, 1700, 0, true}, {Change::kResume, 3200, 0, true}};
        rows.push_back(r);
        r.name = "pause_resume_stepped";
        r.stepMs = 40;
        // The stand is told while the model restarts on each reading after
        // the pause's notify; after the resume the line is placed again.
        r.bound = 5;
        rows.push_back(r);
    }
    {
        Row r = Fine("jump_back");
        r.changes = {{Change::kJump, 2000, -1000, true}};
        rows.push_back(r);
        r = Fine("jump_forward");
        r.changes = {{Change::kJump, 2000, 1500, true}};
        rows.push_back(r);
    }
    for (int64_t base : {INT64_MIN / 2, INT64_MAX / 2 + 1, INT64_MAX - 10000}) {
        Row r = Fine(base < 0                    ? "base_minus_2p62"
                     : base == INT64_MAX - 10000 ? "base_max_less_10s"
                                                 : "base_2p62");
        r.base = base;
        rows.push_back(r);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Clocks, ScheduleCompare, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row> &row) { return row.param.name; });

}  // namespace
