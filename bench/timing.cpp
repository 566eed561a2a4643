// Timing harness: plays subtitle cues of realistic spacing on a real monotonic
// player clock and records when the library draws and clears them, beside an
// ideal scheduler that sleeps until each moment with clock_nanosleep. Also
// measures CPU time, wake-ups, resident memory (also of one instance flooded
// with tiny frames) and the flush and destroy calls.
// Writes its figures as JSON; subout_bench_report turns them into tables.
//
// Usage: subout_bench_timing [--quick | --smoke] [--out FILE]
#include <errno.h>
#include <malloc.h>
#include <signal.h>
#include <subout.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "stats.h"

using Json = nlohmann::ordered_json;

namespace {

// ---- Settings ------------------------------------------------------------

struct Settings {
    std::string mode = "full";
    double scenarioSeconds = 25.0;  // one timing scenario
    std::vector<int> instanceCounts{1, 8, 32};
    bool withLoad = true;                // also run each scenario with a busy core load
    int idleInstances = SO_MAX_HANDLES;  // memory and idle CPU phase
    double idleSeconds = 3.0;            // each idle CPU window
    int controlRounds = 16;              // flush and destroy rounds while presenting
    std::string out;
};

// Frames are sent this far ahead of their time, as a player's demuxer does; it is
// more than the longest gap, so the next cue is always queued behind the current one.
const int64_t kLeadMs = 3500;
const int kMinGapMs = 300;
const int kMaxGapMs = 3000;
const double kWindowEarlyMs = -20.0;   // presentation rules: drawn from 20 ms early...
const double kWindowLateMs = 10.0;     // ...to about 10 ms late
const uint32_t kCueTag = 0x43554531u;  // second clear word of every cue

// ---- Clock, sleeping, resource use ---------------------------------------

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void SleepUntilNs(int64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void SleepMs(double ms) {
    SleepUntilNs(NowNs() + static_cast<int64_t>(ms * 1e6));
}

double MsSince(int64_t startNs) {
    return static_cast<double>(NowNs() - startNs) / 1e6;
}

struct Usage {
    double cpuSeconds = 0;
    double voluntarySwitches = 0;
    double involuntarySwitches = 0;
};

Usage ReadUsage(int who) {
    rusage ru;
    getrusage(who, &ru);
    Usage u;
    u.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    u.voluntarySwitches = static_cast<double>(ru.ru_nvcsw);
    u.involuntarySwitches = static_cast<double>(ru.ru_nivcsw);
    return u;
}

Usage Minus(Usage a, const Usage &b) {
    a.cpuSeconds -= b.cpuSeconds;
    a.voluntarySwitches -= b.voluntarySwitches;
    a.involuntarySwitches -= b.involuntarySwitches;
    return a;
}

// What the harness's own threads used; each adds its total when it ends, so the
// library's share is the process total minus these and the main thread's.
std::mutex g_usageMutex;
Usage g_feederUsage;
Usage g_idealUsage;

void AddUsage(Usage *total, const Usage &u) {
    std::lock_guard<std::mutex> lock(g_usageMutex);
    total->cpuSeconds += u.cpuSeconds;
    total->voluntarySwitches += u.voluntarySwitches;
    total->involuntarySwitches += u.involuntarySwitches;
}

Usage TakeUsage(Usage *total) {
    std::lock_guard<std::mutex> lock(g_usageMutex);
    Usage u = *total;
    *total = Usage();
    return u;
}

// Resident and virtual size of the process in KiB, from /proc/self/statm.
void ReadStatm(double *residentKib, double *virtualKib) {
    unsigned long size = 0;
    unsigned long resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f != nullptr) {
        if (fscanf(f, "%lu %lu", &size, &resident) != 2) {
            size = resident = 0;
        }
        fclose(f);
    }
    const double pageKib = static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
    *residentKib = static_cast<double>(resident) * pageKib;
    *virtualKib = static_cast<double>(size) * pageKib;
}

// ---- Busy load: one spinning thread per core, in a child process so that the
// process's own CPU figures stay the library's ------------------------------

void Spin() {
    volatile uint64_t x = 1;
    for (;;) {
        x = x * 6364136223846793005u + 1442695040888963407u;
    }
}

pid_t StartLoad() {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (long i = 1; i < cores; ++i) {
            std::thread(Spin).detach();
        }
        Spin();
    }
    SleepMs(200);  // let the spinners take the cores
    return pid;
}

void StopLoad(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// ---- Statistics ------------------------------------------------------------

double Round3(double v) {
    return std::round(v * 1000.0) / 1000.0;
}

// Nearest-rank percentiles, values in ms.
Json Summary(std::vector<double> v) {
    Json j;
    j["n"] = v.size();
    if (v.empty()) {
        return j;
    }
    const kit::ErrorStats s = kit::ComputeStats(v);
    j["min"] = Round3(s.min);
    j["median"] = Round3(s.median);
    j["p99"] = Round3(s.p99);
    j["p999"] = Round3(kit::Percentile(std::move(v), 0.999));
    j["max"] = Round3(s.max);
    return j;
}

// ---- The player side -----------------------------------------------------

struct Cue {
    int64_t pts;        // ms of the player clock; the due time, as the offset stays 0
    uint32_t duration;  // 0 or 0xFFFFFFFF: until the next cue
    double clearAt;     // intended clear moment: 30 ms before the end
};

struct Sample {
    int64_t atNs;
    uint32_t cue;
};

// One player instance: its clock, its schedule and what the callbacks saw.
// Written by the instance's worker only; read after the instance is destroyed.
struct Player {
    uint32_t handle = 0;
    int64_t originNs = 0;  // player clock 0
    std::atomic<uint64_t> clockCalls{0};
    std::atomic<uint32_t> flushClears{0};
    std::vector<Cue> cues;
    std::vector<Sample> draws;
    std::vector<Sample> clears;
    std::vector<std::string> texts;
};

void ReadClock(void *userData, int64_t *pts) {
    auto *p = static_cast<Player *>(userData);
    p->clockCalls.fetch_add(1, std::memory_order_relaxed);
    *pts = (NowNs() - p->originNs) / 1000000;
}

void OnDraw(void *userData, const SoSubFrame *frame, int32_t) {
    auto *p = static_cast<Player *>(userData);
    if (frame->desc[1] == kCueTag) {
        p->draws.push_back(Sample{NowNs(), frame->desc[0]});
    }
}

void OnClear(void *userData, const SoClearInfo *entry) {
    auto *p = static_cast<Player *>(userData);
    if (entry == nullptr) {
        p->flushClears.fetch_add(1, std::memory_order_relaxed);
    } else if (entry->info[1] == kCueTag) {
        p->clears.push_back(Sample{NowNs(), entry->info[0]});
    }
}

// Cues every 300 ms to 3 s; a quarter without a duration of their own, the rest
// shown for a third of the gap up to nearly all of it.
std::vector<Cue> MakeSchedule(std::mt19937 &rng, int64_t untilMs) {
    std::uniform_int_distribution<int> gapDist(kMinGapMs, kMaxGapMs);
    std::uniform_int_distribution<int> startDist(300, 600);
    std::vector<Cue> cues;
    std::vector<int> gaps;
    for (int64_t t = startDist(rng); t < untilMs;) {
        const int gap = gapDist(rng);
        Cue c{t, 0, 0};
        const unsigned pick = rng() % 4;
        if (pick == 0) {
            c.duration = (rng() % 2) != 0 ? 0u : 0xFFFFFFFFu;
        } else {
            std::uniform_int_distribution<int> durDist(gap / 3, gap - 40);
            c.duration = static_cast<uint32_t>(durDist(rng));
        }
        cues.push_back(c);
        gaps.push_back(gap);
        t += gap;
    }
    for (size_t k = 0; k < cues.size(); ++k) {
        Cue &c = cues[k];
        if (c.duration != 0 && c.duration != 0xFFFFFFFFu) {
            c.clearAt = static_cast<double>(c.pts + c.duration - 30);
        } else if (k + 1 < cues.size()) {
            // Shown until 30 ms before the next cue (at most 10 s), cleared 30 before that.
            const int64_t end = std::min(cues[k + 1].pts - 30, c.pts + 10000);
            c.clearAt = static_cast<double>(end - 30);
        } else {
            c.clearAt = static_cast<double>(c.pts + 2000 - 30);
        }
    }
    return cues;
}

SoSubFrame CueFrame(const Player &p, size_t k, uint32_t instance) {
    SoSubFrame frame;
    memset(&frame, 0, sizeof frame);
    frame.kind = SO_FRAME_KIND_TEXT;
    frame.pts = p.cues[k].pts;
    frame.duration = p.cues[k].duration;
    frame.dataLen = static_cast<uint32_t>(p.texts[k].size());
    frame.data = reinterpret_cast<const uint8_t *>(p.texts[k].c_str());
    frame.desc[0] = static_cast<uint32_t>(k);
    frame.desc[1] = kCueTag;
    frame.desc[2] = instance;
    frame.desc[3] = 1;
    return frame;
}

std::unique_ptr<Player> NewPlayer(int64_t originNs) {
    auto p = std::make_unique<Player>();
    p->originNs = originNs;
    if (ZQ_SVR_SO_Create(&p->handle) != 0) {
        fprintf(stderr, "bench: ZQ_SVR_SO_Create failed\n");
        exit(1);
    }
    ZQ_SVR_SO_RegGetPtsCb(p->handle, ReadClock, p.get());
    ZQ_SVR_SO_RegOnDrawCb(p->handle, OnDraw, OnClear, p.get());
    return p;
}

double TimedMs(int32_t (*call)(uint32_t), uint32_t handle) {
    const int64_t start = NowNs();
    call(handle);
    return MsSince(start);
}

// ---- Threads of the harness ------------------------------------------------

struct Send {
    int64_t atMs;
    size_t player;
    size_t cue;
};

// One thread sends every instance's frames kLeadMs before they are due.
void Feeder(std::vector<std::unique_ptr<Player>> *players, int64_t originNs, int64_t stopMs,
            uint64_t *refused) {
    std::vector<Send> sends;
    for (size_t i = 0; i < players->size(); ++i) {
        const auto &cues = (*players)[i]->cues;
        for (size_t k = 0; k < cues.size(); ++k) {
            const int64_t at = std::max<int64_t>(0, cues[k].pts - kLeadMs);
            if (at < stopMs) {
                sends.push_back(Send{at, i, k});
            }
        }
    }
    std::stable_sort(sends.begin(), sends.end(),
                     [](const Send &a, const Send &b) { return a.atMs < b.atMs; });
    for (const Send &s : sends) {
        SleepUntilNs(originNs + s.atMs * 1000000);
        const Player &p = *(*players)[s.player];
        SoSubFrame frame = CueFrame(p, s.cue, static_cast<uint32_t>(s.player));
        while (ZQ_SVR_SO_SendData(p.handle, &frame) != 0) {
            ++*refused;
            SleepMs(1);
        }
    }
    AddUsage(&g_feederUsage, ReadUsage(RUSAGE_THREAD));
}

// The ideal scheduler for one instance: sleeps until each draw and clear moment
// on the monotonic clock and records how late it woke.
void IdealScheduler(const Player *p, int64_t stopMs, std::vector<double> *drawErr,
                    std::vector<double> *clearErr) {
    struct Event {
        double atMs;
        bool draw;
    };
    std::vector<Event> events;
    for (const Cue &c : p->cues) {
        events.push_back(Event{static_cast<double>(c.pts), true});
        events.push_back(Event{c.clearAt, false});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event &a, const Event &b) { return a.atMs < b.atMs; });
    for (const Event &e : events) {
        if (e.atMs >= static_cast<double>(stopMs)) {
            break;
        }
        SleepUntilNs(p->originNs + static_cast<int64_t>(e.atMs * 1e6));
        (e.draw ? drawErr : clearErr)->push_back(MsSince(p->originNs) - e.atMs);
    }
    AddUsage(&g_idealUsage, ReadUsage(RUSAGE_THREAD));
}

// Library share of a window: process total minus the main thread, the feeder
// and the ideal schedulers; the ideal schedulers' own share is kept beside it.
struct Window {
    Usage self;
    Usage main;
    int64_t startNs;
};

Window OpenWindow() {
    TakeUsage(&g_feederUsage);
    TakeUsage(&g_idealUsage);
    return Window{ReadUsage(RUSAGE_SELF), ReadUsage(RUSAGE_THREAD), NowNs()};
}

Json CloseWindow(const Window &w, int instances) {
    const double seconds = MsSince(w.startNs) / 1000.0;
    const Usage self = Minus(ReadUsage(RUSAGE_SELF), w.self);
    const Usage main = Minus(ReadUsage(RUSAGE_THREAD), w.main);
    const Usage ideal = TakeUsage(&g_idealUsage);
    const Usage lib = Minus(Minus(Minus(self, main), TakeUsage(&g_feederUsage)), ideal);
    const double per = static_cast<double>(instances) * seconds;
    Json j;
    j["window_s"] = Round3(seconds);
    j["cpu_us_per_instance_s"] = Round3(lib.cpuSeconds * 1e6 / per);
    j["wakeups_per_instance_s"] = Round3(lib.voluntarySwitches / per);
    j["ideal_cpu_us_per_instance_s"] = Round3(ideal.cpuSeconds * 1e6 / per);
    j["ideal_wakeups_per_instance_s"] = Round3(ideal.voluntarySwitches / per);
    return j;
}

// ---- Phases ------------------------------------------------------------------

// One scenario: `instances` players, each with its own schedule, presented by
// the library while ideal schedulers wake at the same moments.
// Players with their cue schedules, created together on one time origin.
std::vector<std::unique_ptr<Player>> MakePlayers(int instances, std::mt19937 *rng, int64_t originNs,
                                                 int64_t stopMs) {
    std::vector<std::unique_ptr<Player>> players;
    for (int i = 0; i < instances; ++i) {
        auto p = NewPlayer(originNs);
        p->cues = MakeSchedule(*rng, stopMs + kLeadMs + 2 * kMaxGapMs);
        for (size_t k = 0; k < p->cues.size(); ++k) {
            p->texts.push_back("Cue " + std::to_string(k) + " of instance " + std::to_string(i) +
                               ", one line of dialogue");
        }
        p->draws.reserve(p->cues.size());
        p->clears.reserve(p->cues.size());
        players.push_back(std::move(p));
    }
    return players;
}

uint64_t ClockCalls(const std::vector<std::unique_ptr<Player>> &players) {
    uint64_t calls = 0;
    for (const auto &p : players) {
        calls += p->clockCalls.load();
    }
    return calls;
}

// Flush half of the instances and destroy the other half while they wait
// for their next cue, as a player does on a seek or a stop. The workers
// started together and poll in step, so a random pause before each call
// keeps one call from landing just behind the poll that the previous one woke.
void TimeTeardown(const std::vector<std::unique_ptr<Player>> &players, std::mt19937 *rng, Json *j) {
    std::vector<double> resetMs;
    std::vector<double> destroyMs;
    std::uniform_real_distribution<double> pauseDist(0.0, 30.0);
    for (size_t i = 0; i < players.size(); i += 2) {
        SleepMs(pauseDist(*rng));
        resetMs.push_back(TimedMs(ZQ_SVR_SO_ResetSubBuf, players[i]->handle));
    }
    for (size_t i = 1; i < players.size(); i += 2) {
        SleepMs(pauseDist(*rng));
        destroyMs.push_back(TimedMs(ZQ_SVR_SO_Destroy, players[i]->handle));
    }
    for (size_t i = 0; i < players.size(); i += 2) {
        ZQ_SVR_SO_Destroy(players[i]->handle);
    }
    (*j)["reset_ms"] = Summary(resetMs);
    (*j)["destroy_ms"] = Summary(destroyMs);
}

// Draw and clear errors of every cue due before the stop, against the ideal
// scheduler's own errors.
void ScoreTiming(const std::vector<std::unique_ptr<Player>> &players,
                 const std::vector<std::vector<double>> &idealDraw,
                 const std::vector<std::vector<double>> &idealClear, int64_t stopMs, Json *j) {
    std::vector<double> drawErr;
    std::vector<double> clearErr;
    std::vector<double> allIdealDraw;
    std::vector<double> allIdealClear;
    size_t due = 0;
    size_t missed = 0;
    size_t early = 0;
    size_t late = 0;
    size_t clearMissed = 0;
    const double stop = static_cast<double>(stopMs);
    for (size_t i = 0; i < players.size(); ++i) {
        const Player &p = *players[i];
        std::vector<bool> drawn(p.cues.size(), false);
        std::vector<bool> cleared(p.cues.size(), false);
        for (const Sample &d : p.draws) {
            const Cue &c = p.cues[d.cue];
            if (static_cast<double>(c.pts) >= stop) {
                continue;
            }
            drawn[d.cue] = true;
            const double err =
                static_cast<double>(d.atNs - p.originNs) / 1e6 - static_cast<double>(c.pts);
            drawErr.push_back(err);
            early += err < kWindowEarlyMs ? 1 : 0;
            late += err > kWindowLateMs ? 1 : 0;
        }
        for (const Sample &c : p.clears) {
            const Cue &cue = p.cues[c.cue];
            if (cue.clearAt >= stop) {
                continue;
            }
            cleared[c.cue] = true;
            clearErr.push_back(static_cast<double>(c.atNs - p.originNs) / 1e6 - cue.clearAt);
        }
        // A cue due well before the end that was never drawn (or never cleared).
        for (size_t k = 0; k < p.cues.size(); ++k) {
            if (static_cast<double>(p.cues[k].pts) < stop - 50) {
                ++due;
                missed += drawn[k] ? 0 : 1;
            }
            if (drawn[k] && p.cues[k].clearAt < stop - 50 && !cleared[k]) {
                ++clearMissed;
            }
        }
        allIdealDraw.insert(allIdealDraw.end(), idealDraw[i].begin(), idealDraw[i].end());
        allIdealClear.insert(allIdealClear.end(), idealClear[i].begin(), idealClear[i].end());
    }
    (*j)["cues_due"] = due;
    (*j)["missed"] = missed;
    (*j)["clear_missed"] = clearMissed;
    (*j)["draw_error_ms"] = Summary(drawErr);
    (*j)["draw_early_beyond_window"] = early;
    (*j)["draw_late_beyond_window"] = late;
    (*j)["ideal_draw_error_ms"] = Summary(allIdealDraw);
    (*j)["clear_error_ms"] = Summary(clearErr);
    (*j)["ideal_clear_error_ms"] = Summary(allIdealClear);
}

Json RunScenario(int instances, bool loaded, const Settings &s, uint32_t seed) {
    fprintf(stderr, "bench: timing, %d instance(s)%s, %.0f s\n", instances,
            loaded ? " with load" : "", s.scenarioSeconds);
    const pid_t load = loaded ? StartLoad() : -1;
    const int64_t stopMs = static_cast<int64_t>(s.scenarioSeconds * 1000);
    std::mt19937 rng(seed);
    const int64_t originNs = NowNs();
    std::vector<std::unique_ptr<Player>> players = MakePlayers(instances, &rng, originNs, stopMs);

    std::vector<std::vector<double>> idealDraw(players.size());
    std::vector<std::vector<double>> idealClear(players.size());
    const uint64_t clockCalls0 = ClockCalls(players);
    uint64_t refused = 0;
    Json j;
    j["instances"] = instances;
    j["load"] = loaded;
    j["seconds"] = s.scenarioSeconds;
    Window w = OpenWindow();
    std::thread feeder(Feeder, &players, originNs, stopMs, &refused);
    std::vector<std::thread> ideal;
    for (size_t i = 0; i < players.size(); ++i) {
        ideal.emplace_back(IdealScheduler, players[i].get(), stopMs, &idealDraw[i], &idealClear[i]);
    }
    SleepUntilNs(originNs + stopMs * 1000000);
    feeder.join();
    for (auto &t : ideal) {
        t.join();
    }
    const uint64_t clockCalls1 = ClockCalls(players);
    const double windowS = MsSince(w.startNs) / 1000.0;
    const Json cost = CloseWindow(w, instances);
    Json teardown;
    TimeTeardown(players, &rng, &teardown);
    StopLoad(load);

    Json score;
    ScoreTiming(players, idealDraw, idealClear, stopMs, &score);
    for (const char *key : {"cues_due", "missed", "clear_missed"}) {
        j[key] = score[key];
    }
    j["refused_sends"] = refused;
    for (const char *key : {"draw_error_ms", "draw_early_beyond_window", "draw_late_beyond_window",
                            "ideal_draw_error_ms", "clear_error_ms", "ideal_clear_error_ms"}) {
        j[key] = score[key];
    }
    j["cpu_us_per_instance_s"] = cost["cpu_us_per_instance_s"];
    j["wakeups_per_instance_s"] = cost["wakeups_per_instance_s"];
    j["clock_calls_per_instance_s"] = Round3(static_cast<double>(clockCalls1 - clockCalls0) /
                                             (static_cast<double>(instances) * windowS));
    j["ideal_cpu_us_per_instance_s"] = cost["ideal_cpu_us_per_instance_s"];
    j["ideal_wakeups_per_instance_s"] = cost["ideal_wakeups_per_instance_s"];
    j["reset_ms"] = teardown["reset_ms"];
    j["destroy_ms"] = teardown["destroy_ms"];
    return j;
}

// Memory per instance, then CPU and wake-ups of idle instances: before any frame,
// and after frames were shown and cleared. Ends with flushes and destroys of
// idle instances.
Json RunIdle(const Settings &s) {
    fprintf(stderr, "bench: memory and idle cost, %d instances\n", s.idleInstances);
    Json j;
    double rss0 = 0;
    double vm0 = 0;
    ReadStatm(&rss0, &vm0);
    const int64_t originNs = NowNs();
    std::vector<std::unique_ptr<Player>> players;
    for (int i = 0; i < s.idleInstances; ++i) {
        players.push_back(NewPlayer(originNs));
    }
    SleepMs(300);  // every worker has started and waits
    double rss1 = 0;
    double vm1 = 0;
    ReadStatm(&rss1, &vm1);
    const double n = static_cast<double>(s.idleInstances);
    j["instances"] = s.idleInstances;
    j["rss_kib_per_instance"] = Round3((rss1 - rss0) / n);
    j["vm_kib_per_instance"] = Round3((vm1 - vm0) / n);

    Window w = OpenWindow();
    SleepMs(s.idleSeconds * 1000);
    j["idle"] = CloseWindow(w, s.idleInstances);

    // Two short cues per instance, shown and cleared, then nothing more.
    for (auto &p : players) {
        const int64_t now = (NowNs() - originNs) / 1000000;
        p->cues = {Cue{now + 50, 100, 0}, Cue{now + 250, 100, 0}};
        p->texts = {"first", "second"};
        for (size_t k = 0; k < 2; ++k) {
            SoSubFrame frame = CueFrame(*p, k, 0);
            ZQ_SVR_SO_SendData(p->handle, &frame);
        }
    }
    SleepMs(700);
    w = OpenWindow();
    SleepMs(s.idleSeconds * 1000);
    j["idle_after_frames"] = CloseWindow(w, s.idleInstances);

    std::vector<double> resetMs;
    std::vector<double> destroyMs;
    for (auto &p : players) {
        resetMs.push_back(TimedMs(ZQ_SVR_SO_ResetSubBuf, p->handle));
    }
    for (auto &p : players) {
        destroyMs.push_back(TimedMs(ZQ_SVR_SO_Destroy, p->handle));
    }
    j["reset_idle_ms"] = Summary(resetMs);
    j["destroy_idle_ms"] = Summary(destroyMs);
    return j;
}

// One instance flooded with empty, then with 1-byte text frames far ahead of
// its clock, as a player that sends a whole file while paused, until the queue
// refuses: how many it took and the resident memory the process grew by.
Json RunFlood() {
    fprintf(stderr, "bench: flood of tiny frames into one instance\n");
    const int64_t kFarAheadMs = 1000000000;  // never due while the harness runs
    const uint32_t kMaxSends = 100000;       // a queue without a bound stops here
    Json j = Json::array();
    for (uint32_t size : {0u, 1u}) {
        malloc_trim(0);  // the previous round's nodes go back to the system
        double rss0 = 0;
        double vm0 = 0;
        ReadStatm(&rss0, &vm0);
        auto p = NewPlayer(NowNs());
        SleepMs(50);  // the worker has started and waits
        const uint8_t byte = 'x';
        SoSubFrame frame;
        memset(&frame, 0, sizeof frame);
        frame.kind = SO_FRAME_KIND_TEXT;
        frame.dataLen = size;
        frame.data = &byte;
        uint32_t accepted = 0;
        while (accepted < kMaxSends) {
            frame.pts = kFarAheadMs + accepted;
            if (ZQ_SVR_SO_SendData(p->handle, &frame) != 0) {
                break;
            }
            ++accepted;
        }
        double rss1 = 0;
        double vm1 = 0;
        ReadStatm(&rss1, &vm1);
        ZQ_SVR_SO_Destroy(p->handle);
        Json r;
        r["payload_bytes"] = size;
        r["accepted"] = accepted;
        r["refused"] = accepted < kMaxSends;
        r["rss_kib"] = Round3(rss1 - rss0);
        j.push_back(r);
    }
    return j;
}

// Rounds of create, send, flush while a cue is awaited, send, destroy while a cue
// is awaited: the calls a player makes on open, seek and stop.
Json RunControl(const Settings &s, bool loaded, uint32_t seed) {
    fprintf(stderr, "bench: create, flush and destroy, %d rounds%s\n", s.controlRounds,
            loaded ? " with load" : "");
    const pid_t load = loaded ? StartLoad() : -1;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> waitDist(120, 220);
    std::vector<double> createMs;
    std::vector<double> resetMs;
    std::vector<double> destroyMs;
    for (int r = 0; r < s.controlRounds; ++r) {
        const int64_t start = NowNs();
        auto p = NewPlayer(start);
        createMs.push_back(MsSince(start));
        p->texts = {"one", "two", "three"};
        for (int round = 0; round < 2; ++round) {
            const int64_t now = (NowNs() - p->originNs) / 1000000;
            p->cues = {Cue{now + 300, 400, 0}, Cue{now + 800, 400, 0}, Cue{now + 1300, 400, 0}};
            for (size_t k = 0; k < p->cues.size(); ++k) {
                SoSubFrame frame = CueFrame(*p, k, 0);
                ZQ_SVR_SO_SendData(p->handle, &frame);
            }
            SleepMs(waitDist(rng));
            if (round == 0) {
                resetMs.push_back(TimedMs(ZQ_SVR_SO_ResetSubBuf, p->handle));
            } else {
                destroyMs.push_back(TimedMs(ZQ_SVR_SO_Destroy, p->handle));
            }
        }
    }
    StopLoad(load);
    Json j;
    j["load"] = loaded;
    j["create_ms"] = Summary(createMs);
    j["reset_waiting_ms"] = Summary(resetMs);
    j["destroy_waiting_ms"] = Summary(destroyMs);
    return j;
}

Json Machine() {
    Json j;
    std::string model;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname u;
    uname(&u);
    j["cpu_model"] = model;
    j["cpus"] = sysconf(_SC_NPROCESSORS_ONLN);
    j["kernel"] = std::string(u.sysname) + " " + u.release + " " + u.machine;
    return j;
}

bool ParseArgs(int argc, char **argv, Settings *s) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quick") {
            s->mode = "quick";
            s->scenarioSeconds = 6.0;
            s->idleSeconds = 1.0;
            s->controlRounds = 5;
        } else if (arg == "--smoke") {
            // Checks that the harness works, in a second or two; figures mean little.
            s->mode = "smoke";
            s->scenarioSeconds = 1.0;
            s->instanceCounts = {1};
            s->withLoad = false;
            s->idleInstances = 4;
            s->idleSeconds = 0.2;
            s->controlRounds = 1;
        } else if (arg == "--out" && i + 1 < argc) {
            s->out = argv[++i];
        } else {
            fprintf(stderr, "usage: %s [--quick | --smoke] [--out FILE]\n", argv[0]);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Settings s;
    if (!ParseArgs(argc, argv, &s)) {
        return 2;
    }
    setenv("PLAYER_LOG_LEVEL", "3", 0);
    ZQ_SVR_SO_Init();
    Json result;
    result["mode"] = s.mode;
    result["machine"] = Machine();
    // Memory first, before thread stacks of destroyed instances sit in the
    // C library's cache and hide what an instance costs.
    result["idle"] = RunIdle(s);
    result["flood"] = RunFlood();
    result["scenarios"] = Json::array();
    uint32_t seed = 1;
    for (bool loaded : {false, true}) {
        if (loaded && !s.withLoad) {
            continue;
        }
        for (int n : s.instanceCounts) {
            result["scenarios"].push_back(RunScenario(n, loaded, s, seed++));
        }
    }
    result["control"] = Json::array();
    result["control"].push_back(RunControl(s, false, 100));
    if (s.withLoad) {
        result["control"].push_back(RunControl(s, true, 101));
    }
    ZQ_SVR_SO_DeInit();

    const std::string text = result.dump(2);
    if (s.out.empty()) {
        printf("%s\n", text.c_str());
    } else {
        std::ofstream(s.out) << text << "\n";
    }
    return 0;
}
