// Timing harness: plays subtitle cues on a player clock and records when they
// are drawn and cleared by each contender in turn: the library in polling
// mode, the library in deadline mode, an ideal thread that sleeps until each
// moment with clock_nanosleep, and (when built with it) a GStreamer appsink
// pipeline with sync on. All run pinned to the same CPUs, in interleaved
// segments on the same cue schedules. Also: CPU time and wake-ups of the
// contenders' own threads, clocks that run at 2x or move in steps, pauses and
// jumps of the clock with and without a notify, flushes, resident memory (also
// of one instance flooded with tiny frames) and the calls that wait for the
// worker. Writes its figures as JSON; subout_bench_report makes tables of them.
//
// Usage: subout_bench_timing [--quick | --smoke | --long] [--cpus LIST] [--commit ID] [--out FILE]
#include <dirent.h>
#include <errno.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <subout.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gst_sink.h"
#include "stats.h"

using Json = nlohmann::ordered_json;

namespace {

// ---- Settings ------------------------------------------------------------

struct Settings {
    std::string mode = "full";
    double segmentSeconds = 2.0;  // one contender's turn in a comparison
    int rounds = 2;               // turns of each contender, interleaved
    std::vector<int> instanceCounts{1, 8, 32};
    bool withLoad = true;                // also with the other cores busy
    bool extraClocks = true;             // 2x and stepped clocks
    int eventInstances = 4;              // pause, jump and flush rounds run on this many at once
    int eventRounds = 4;                 // rounds of each per instance
    int idleInstances = SO_MAX_HANDLES;  // memory and idle CPU phase
    double idleSeconds = 1.5;            // each idle CPU window
    int controlRounds = 8;               // create, flush and destroy rounds
    std::string cpus;                    // "" = the last two of the allowed CPUs
    std::string commit;
    std::string out;
    std::set<std::string> only;  // phases to run; empty: all

    bool Want(const char *phase) const { return only.empty() || only.count(phase) != 0; }
};

const char *const kPhases[] = {"idle", "flood", "realtime", "clocks", "events", "control"};

// Frames are sent this far ahead of their time (player time), as a demuxer does.
const int64_t kLeadMs = 3500;
const int kMinGapMs = 250;  // cues every 250-750 ms: two a second on average
const int kMaxGapMs = 750;
const uint32_t kCueTag = 0x43554531u;  // second clear word of every cue
// Polling mode aims the clear this far before the end; deadline mode at the end.
const double kPollClearMarginMs = 30.0;

// ---- Contenders ------------------------------------------------------------

enum Kind { kPoll, kDeadline, kIdeal, kGst };

const char *KindName(Kind k) {
    switch (k) {
        case kPoll:
            return "poll";
        case kDeadline:
            return "deadline";
        case kIdeal:
            return "ideal";
        case kGst:
            return "gstreamer";
    }
    return "?";
}

bool IsLibrary(Kind k) {
    return k == kPoll || k == kDeadline;
}

// The scheduling calls of release 1.1; before they exist every instance polls.
#ifdef SO_SCHEDULE_DEADLINE
const bool kHaveDeadline = true;
void SetMode(uint32_t handle, Kind k) {
    if (ZQ_SVR_SO_SetSchedule(handle, k == kDeadline ? SO_SCHEDULE_DEADLINE : SO_SCHEDULE_POLL) !=
        0) {
        fprintf(stderr, "bench: ZQ_SVR_SO_SetSchedule failed\n");
        exit(1);
    }
}
void NotifyClock(uint32_t handle) {
    ZQ_SVR_SO_NotifyClock(handle);
}
#else
const bool kHaveDeadline = false;
void SetMode(uint32_t, Kind) {}
void NotifyClock(uint32_t) {}
#endif

// ---- Clock, sleeping -------------------------------------------------------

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

// ---- CPUs: pinning and a busy load -----------------------------------------

std::vector<int> g_cpus;  // the CPUs everything measured runs on

std::vector<int> ParseCpus(const std::string &list) {
    std::vector<int> cpus;
    size_t i = 0;
    while (i < list.size()) {
        size_t end = list.find(',', i);
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string part = list.substr(i, end - i);
        const size_t dash = part.find('-');
        const int a = atoi(part.c_str());
        const int b = dash == std::string::npos ? a : atoi(part.c_str() + dash + 1);
        for (int c = a; c <= b; ++c) {
            cpus.push_back(c);
        }
        i = end + 1;
    }
    return cpus;
}

// Pins the process (and every thread it starts later) to the chosen CPUs.
void Pin(const std::string &list) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    if (list.empty()) {
        for (int c = CPU_SETSIZE - 1; c >= 0 && cpus.size() < 2; --c) {
            if (CPU_ISSET(c, &allowed)) {
                cpus.insert(cpus.begin(), c);
            }
        }
    } else if (list == "all") {
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &allowed)) {
                cpus.push_back(c);
            }
        }
    } else {
        cpus = ParseCpus(list);
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) {
        CPU_SET(c, &set);
    }
    if (cpus.empty() || sched_setaffinity(0, sizeof set, &set) != 0) {
        fprintf(stderr, "bench: cannot pin to CPUs '%s'\n", list.c_str());
        exit(2);
    }
    g_cpus = cpus;
}

void Spin() {
    volatile uint64_t x = 1;
    for (;;) {
        x = x * 6364136223846793005u + 1442695040888963407u;
    }
}

// The other cores busy: a spinning thread on each pinned CPU but the first (on
// the one CPU when only one is pinned), in a child process so that no thread
// of it counts as a contender's.
pid_t StartLoad() {
    std::vector<int> busy(g_cpus.begin() + (g_cpus.size() > 1 ? 1 : 0), g_cpus.end());
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (size_t i = 0; i < busy.size(); ++i) {
            std::thread([cpu = busy[i]] {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cpu, &set);
                sched_setaffinity(0, sizeof set, &set);
                Spin();
            }).detach();
        }
        for (;;) {
            pause();
        }
    }
    SleepMs(200);  // let the spinners take their cores
    return pid;
}

void StopLoad(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// ---- CPU time and wake-ups of threads ----------------------------------------

// Threads of the harness itself (main, feeder, controllers); every other
// thread of the process belongs to the contender that runs: the library's
// workers, the ideal threads or GStreamer's streaming threads.
std::mutex g_harnessMutex;
std::set<pid_t> g_harness;  // guarded by g_harnessMutex

void RegisterHarnessThread() {
    std::lock_guard<std::mutex> lock(g_harnessMutex);
    g_harness.insert(gettid());
}

struct TaskCost {
    double cpuNs = 0;
    double voluntary = 0;  // wake-ups: the thread slept and was woken
    double involuntary = 0;
};

// Each thread's CPU clock (ns) and context switches (/proc/self/task/TID/status).
std::map<pid_t, TaskCost> SnapshotTasks() {
    std::map<pid_t, TaskCost> tasks;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return tasks;
    }
    while (dirent *e = readdir(dir)) {
        const pid_t tid = static_cast<pid_t>(atoi(e->d_name));
        if (tid <= 0) {
            continue;
        }
        TaskCost c;
        // The kernel's per-thread CPU clock of a thread of this process.
        const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
        timespec ts;
        if (clock_gettime(clock, &ts) != 0) {
            continue;
        }
        c.cpuNs = static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
        char path[64];
        snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(tid));
        std::ifstream status(path);
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                c.voluntary = atof(line.c_str() + 24);
            } else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                c.involuntary = atof(line.c_str() + 27);
            }
        }
        tasks[tid] = c;
    }
    closedir(dir);
    return tasks;
}

struct Window {
    std::map<pid_t, TaskCost> start;
    int64_t startNs = 0;
};

Window OpenWindow() {
    return Window{SnapshotTasks(), NowNs()};
}

struct Cost {
    double cpuNs = 0;
    double voluntary = 0;
    double involuntary = 0;
    double instanceSeconds = 0;  // instances times the window's seconds
};

// What the contender's threads used since OpenWindow (threads that ended in
// between are not counted, so windows close before a contender stops).
Cost CloseWindow(const Window &w, int instances) {
    const std::map<pid_t, TaskCost> end = SnapshotTasks();
    Cost cost;
    cost.instanceSeconds = static_cast<double>(instances) * MsSince(w.startNs) / 1000.0;
    std::lock_guard<std::mutex> lock(g_harnessMutex);
    for (const auto &[tid, c] : end) {
        if (g_harness.count(tid) != 0) {
            continue;
        }
        TaskCost before;
        auto it = w.start.find(tid);
        if (it != w.start.end()) {
            before = it->second;
        }
        cost.cpuNs += c.cpuNs - before.cpuNs;
        cost.voluntary += c.voluntary - before.voluntary;
        cost.involuntary += c.involuntary - before.involuntary;
    }
    return cost;
}

void AddCost(Cost *total, const Cost &c) {
    total->cpuNs += c.cpuNs;
    total->voluntary += c.voluntary;
    total->involuntary += c.involuntary;
    total->instanceSeconds += c.instanceSeconds;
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

Json CostJson(const Cost &c) {
    Json j;
    const double per = std::max(c.instanceSeconds, 1e-9);
    j["cpu_us_per_instance_s"] = Round3(c.cpuNs / 1e3 / per);
    j["wakeups_per_instance_s"] = Round3(c.voluntary / per);
    j["involuntary_per_instance_s"] = Round3(c.involuntary / per);
    return j;
}

// ---- The player clock --------------------------------------------------------

// A player clock made of pieces: from wallNs on, it reads playerMs plus rate
// times the wall time since, in steps of stepMs. Pauses, resumes, speed changes
// and jumps append a piece; the pieces also give the true (unstepped) player
// time of any moment afterwards, against which every error is measured.
class PlayerClock {
public:
    void Start(int64_t wallNs, double playerMs, double rate, int64_t stepMs) {
        std::lock_guard<std::mutex> lock(mutex_);
        pieces_.assign(1, Piece{wallNs, playerMs, rate});
        stepMs_ = stepMs;
        reads_ = 0;
        last_ = 0;
        staleDueNs_ = wallNs;
    }
    // How the readings stray from the clock: up to jitterMs either way, one
    // reading staleMs behind every staleEveryMs, every other call the reading
    // before it.
    void SetFaults(int jitterMs, int staleMs, double staleEveryMs, bool repeatEveryOther) {
        std::lock_guard<std::mutex> lock(mutex_);
        jitterMs_ = jitterMs;
        staleMs_ = staleMs;
        staleEveryNs_ = static_cast<int64_t>(staleEveryMs * 1e6);
        repeat_ = repeatEveryOther;
    }
    // The reading the player hands out at nowNs: whole ms, in steps.
    int64_t Read(int64_t nowNs) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++reads_;
        if (repeat_ && reads_ % 2 == 0) {
            return last_;
        }
        const double v = At(pieces_.back(), nowNs);
        int64_t r = static_cast<int64_t>(std::floor(v / static_cast<double>(stepMs_))) * stepMs_;
        if (jitterMs_ > 0) {
            const uint32_t hash = static_cast<uint32_t>(reads_) * 2654435761u;
            r += static_cast<int64_t>((hash >> 16) % (2 * jitterMs_ + 1)) - jitterMs_;
        }
        if (staleEveryNs_ > 0 && nowNs >= staleDueNs_) {
            staleDueNs_ = nowNs + staleEveryNs_;
            r -= staleMs_;
        }
        last_ = r;
        return r;
    }
    // From now on the clock runs at rate, jumpMs away from where it was.
    void Change(int64_t nowNs, double rate, double jumpMs = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        const double v = At(pieces_.back(), nowNs);
        pieces_.push_back(Piece{nowNs, v + jumpMs, rate});
    }
    double TrueAt(int64_t wallNs) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t i = pieces_.size() - 1;
        while (i > 0 && pieces_[i].wallNs > wallNs) {
            --i;
        }
        return At(pieces_[i], wallNs);
    }
    // Wall time at which the current piece reaches playerMs (it must run).
    int64_t WallOf(double playerMs) {
        std::lock_guard<std::mutex> lock(mutex_);
        const Piece &p = pieces_.back();
        if (p.rate <= 0) {
            return INT64_MAX;  // a paused clock reaches nothing
        }
        return p.wallNs + static_cast<int64_t>((playerMs - p.playerMs) / p.rate * 1e6);
    }

private:
    struct Piece {
        int64_t wallNs;
        double playerMs;
        double rate;
    };
    static double At(const Piece &p, int64_t wallNs) {
        return p.playerMs + p.rate * static_cast<double>(wallNs - p.wallNs) / 1e6;
    }
    std::mutex mutex_;
    // Guarded by mutex_.
    std::vector<Piece> pieces_;
    int64_t stepMs_ = 1;
    int jitterMs_ = 0;
    int staleMs_ = 0;
    int64_t staleEveryNs_ = 0;
    int64_t staleDueNs_ = 0;
    bool repeat_ = false;
    uint64_t reads_ = 0;
    int64_t last_ = 0;
};

// ---- The player side -----------------------------------------------------

struct Cue {
    int64_t pts;        // ms of the player clock; the due time, as the offset stays 0
    uint32_t duration;  // 0 or 0xFFFFFFFF: until the next cue
    double end;         // end of its display: pts + duration, or derived from the next cue
    bool backToBack;    // the next cue starts exactly at its end
};

// One player: its clock, its cues and when each was drawn and cleared.
// The callbacks write the times (monotonic ns, 0 = not yet) on the worker or
// streaming thread; controllers may read them at any time.
struct Player {
    Kind kind = kPoll;
    uint32_t handle = 0;
    GstSinkPipe *gst = nullptr;
    PlayerClock clock;
    std::atomic<uint64_t> clockCalls{0};
    std::atomic<uint32_t> flushes{0};
    std::atomic<int64_t> lastFlushNs{0};
    std::vector<Cue> cues;
    std::vector<std::string> texts;
    std::unique_ptr<std::atomic<int64_t>[]> drawAt;
    std::unique_ptr<std::atomic<int64_t>[]> clearAt;
    // The library sees every time plus base (a clock far from 0), and each
    // clock call lasts callUs.
    int64_t base = 0;
    int64_t callUs = 0;

    void SetCues(std::vector<Cue> c, const std::string &label) {
        cues = std::move(c);
        texts.clear();
        for (size_t k = 0; k < cues.size(); ++k) {
            texts.push_back("Cue " + std::to_string(k) + " of " + label + ", one line of dialogue");
        }
        drawAt.reset(new std::atomic<int64_t>[cues.size()]);
        clearAt.reset(new std::atomic<int64_t>[cues.size()]);
        for (size_t k = 0; k < cues.size(); ++k) {
            drawAt[k] = 0;
            clearAt[k] = 0;
        }
    }
    int64_t DrawnAt(size_t k) const { return k < cues.size() ? drawAt[k].load() : 0; }
};

void ReadClock(void *userData, int64_t *pts) {
    auto *p = static_cast<Player *>(userData);
    p->clockCalls.fetch_add(1, std::memory_order_relaxed);
    const int64_t reading = p->clock.Read(NowNs());
    *pts = static_cast<int64_t>(static_cast<uint64_t>(reading) + static_cast<uint64_t>(p->base));
    if (p->callUs > 0) {
        SleepMs(static_cast<double>(p->callUs) / 1000.0);  // read as the call began
    }
}

void Record(std::atomic<int64_t> *slot, int64_t at) {
    int64_t none = 0;
    slot->compare_exchange_strong(none, at);  // the first time counts
}

void OnDraw(void *userData, const SoSubFrame *frame, int32_t) {
    auto *p = static_cast<Player *>(userData);
    if (frame->desc[1] == kCueTag && frame->desc[0] < p->cues.size()) {
        Record(&p->drawAt[frame->desc[0]], NowNs());
    }
}

void OnClear(void *userData, const SoClearInfo *entry) {
    auto *p = static_cast<Player *>(userData);
    const int64_t now = NowNs();
    if (entry == nullptr) {
        p->lastFlushNs.store(now);
        p->flushes.fetch_add(1);
    } else if (entry->info[1] == kCueTag && entry->info[0] < p->cues.size()) {
        Record(&p->clearAt[entry->info[0]], now);
    }
}

void OnGstSample(void *user, uint64_t index, int64_t atNs) {
    auto *p = static_cast<Player *>(user);
    if (index < p->cues.size()) {
        Record(&p->drawAt[index], atNs);
    }
}

// Ends of cues without a duration of their own: 30 ms before the next cue (at
// most 10 s), or 2 s when none follows, as the library derives them.
void DeriveEnds(std::vector<Cue> *cues) {
    for (size_t k = 0; k < cues->size(); ++k) {
        Cue &c = (*cues)[k];
        if (c.duration != 0 && c.duration != 0xFFFFFFFFu) {
            c.end = static_cast<double>(c.pts + c.duration);
        } else if (k + 1 < cues->size()) {
            c.end = static_cast<double>(std::min((*cues)[k + 1].pts - 30, c.pts + 10000));
        } else {
            c.end = static_cast<double>(c.pts + 2000);
        }
    }
}

// Cues every 250-750 ms of wall time (times `rate` in player time): a quarter
// without a duration, a quarter lasting exactly until the next (back to back),
// the rest shown for a third of the gap up to nearly all of it.
std::vector<Cue> MakeSchedule(std::mt19937 &rng, int64_t untilMs, double rate) {
    std::uniform_int_distribution<int> gapDist(kMinGapMs, kMaxGapMs);
    std::uniform_int_distribution<int> startDist(300, 600);
    std::vector<Cue> cues;
    for (int64_t t = static_cast<int64_t>(startDist(rng) * rate); t < untilMs;) {
        const int gap = static_cast<int>(gapDist(rng) * rate);
        Cue c{t, 0, 0, false};
        const unsigned pick = rng() % 4;
        if (pick == 0) {
            c.duration = (rng() % 2) != 0 ? 0u : 0xFFFFFFFFu;
        } else if (pick == 1) {
            c.duration = static_cast<uint32_t>(gap);
            c.backToBack = true;
        } else {
            std::uniform_int_distribution<int> durDist(gap / 3, gap - 40);
            c.duration = static_cast<uint32_t>(durDist(rng));
        }
        cues.push_back(c);
        t += gap;
    }
    DeriveEnds(&cues);
    return cues;
}

SoSubFrame CueFrame(const Player &p, size_t k) {
    SoSubFrame frame;
    memset(&frame, 0, sizeof frame);
    frame.kind = SO_FRAME_KIND_TEXT;
    frame.pts =
        static_cast<int64_t>(static_cast<uint64_t>(p.cues[k].pts) + static_cast<uint64_t>(p.base));
    frame.duration = p.cues[k].duration;
    frame.dataLen = static_cast<uint32_t>(p.texts[k].size());
    frame.data = reinterpret_cast<const uint8_t *>(p.texts[k].c_str());
    frame.desc[0] = static_cast<uint32_t>(k);
    frame.desc[1] = kCueTag;
    frame.desc[3] = 1;
    return frame;
}

// Sends cue k to the player's library instance or pipeline; retries while the
// queue is full. Returns the refusals.
uint64_t SendCue(const Player &p, size_t k) {
    if (p.kind == kGst) {
        const Cue &c = p.cues[k];
        const bool noDuration = c.duration == 0 || c.duration == 0xFFFFFFFFu;
        GstSinkPush(p.gst, c.pts, noDuration ? -1 : int64_t{c.duration}, k, p.texts[k]);
        return 0;
    }
    uint64_t refused = 0;
    SoSubFrame frame = CueFrame(p, k);
    while (ZQ_SVR_SO_SendData(p.handle, &frame) != 0) {
        ++refused;
        SleepMs(1);
    }
    return refused;
}

// A player of the given kind whose clock starts now at playerMs 0.
std::unique_ptr<Player> NewPlayer(Kind kind, int64_t originNs, double rate = 1.0,
                                  int64_t stepMs = 1, double startMs = 0) {
    auto p = std::make_unique<Player>();
    p->kind = kind;
    p->clock.Start(originNs, startMs, rate, stepMs);
    if (kind == kGst) {
        // Running time 0 is where the player clock reads 0.
        p->gst = GstSinkCreate(originNs - static_cast<int64_t>(startMs / rate * 1e6), OnGstSample,
                               p.get());
    } else if (IsLibrary(kind)) {
        if (ZQ_SVR_SO_Create(&p->handle) != 0) {
            fprintf(stderr, "bench: ZQ_SVR_SO_Create failed\n");
            exit(1);
        }
        SetMode(p->handle, kind);
        ZQ_SVR_SO_RegGetPtsCb(p->handle, ReadClock, p.get());
        ZQ_SVR_SO_RegOnDrawCb(p->handle, OnDraw, OnClear, p.get());
    }
    return p;
}

void DestroyPlayer(Player *p) {
    if (p->kind == kGst && p->gst != nullptr) {
        GstSinkDestroy(p->gst);
        p->gst = nullptr;
    } else if (IsLibrary(p->kind) && p->handle != 0) {
        ZQ_SVR_SO_Destroy(p->handle);
        p->handle = 0;
    }
}

double TimedMs(int32_t (*call)(uint32_t), uint32_t handle) {
    const int64_t start = NowNs();
    call(handle);
    return MsSince(start);
}

// Waits up to timeoutMs for *slot to become non-zero; returns it (0 on timeout).
int64_t AwaitNs(const std::atomic<int64_t> &slot, double timeoutMs) {
    const int64_t until = NowNs() + static_cast<int64_t>(timeoutMs * 1e6);
    while (slot.load() == 0 && NowNs() < until) {
        SleepMs(0.2);
    }
    return slot.load();
}

// ---- Threads of a comparison segment -----------------------------------------

struct Send {
    int64_t atNs;
    size_t player;
    size_t cue;
};

// One thread sends every player's cues kLeadMs (player time) before they are due.
void Feeder(std::vector<std::unique_ptr<Player>> *players, int64_t stopNs, uint64_t *refused) {
    RegisterHarnessThread();
    std::vector<Send> sends;
    for (size_t i = 0; i < players->size(); ++i) {
        Player &p = *(*players)[i];
        for (size_t k = 0; k < p.cues.size(); ++k) {
            const int64_t at = p.clock.WallOf(static_cast<double>(p.cues[k].pts - kLeadMs));
            if (at < stopNs) {
                sends.push_back(Send{at, i, k});
            }
        }
    }
    std::stable_sort(sends.begin(), sends.end(),
                     [](const Send &a, const Send &b) { return a.atNs < b.atNs; });
    for (const Send &s : sends) {
        SleepUntilNs(s.atNs);
        *refused += SendCue(*(*players)[s.player], s.cue);
    }
}

// Releases the ideal threads once their window has closed.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void Open() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return open; });
    }
};

// The ideal scheduler for one player: sleeps until each draw and each end
// (clears first where one cue ends as the next begins) and records when it woke.
void IdealScheduler(Player *p, int64_t stopNs, Gate *gate) {
    struct Event {
        int64_t atNs;
        size_t cue;
        bool draw;
    };
    std::vector<Event> events;
    for (size_t k = 0; k < p->cues.size(); ++k) {
        events.push_back(Event{p->clock.WallOf(static_cast<double>(p->cues[k].pts)), k, true});
        events.push_back(Event{p->clock.WallOf(p->cues[k].end), k, false});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event &a, const Event &b) {
        return a.atNs != b.atNs ? a.atNs < b.atNs : (!a.draw && b.draw);
    });
    for (const Event &e : events) {
        if (e.atNs >= stopNs) {
            break;
        }
        SleepUntilNs(e.atNs);
        Record(e.draw ? &p->drawAt[e.cue] : &p->clearAt[e.cue], NowNs());
    }
    gate->Wait();
}

// ---- Comparison: every contender on the same schedules, in turns -------------

struct SegmentSpec {
    int instances = 1;
    double rate = 1.0;
    int64_t stepMs = 1;
    double seconds = 2.0;
    // Faults of the readings (PlayerClock::SetFaults), a clock call's length,
    // a clock value far from 0, and notifies from another thread.
    int jitterMs = 0;
    int staleMs = 0;
    double staleEveryMs = 0;
    bool repeatEveryOther = false;
    int64_t callUs = 0;
    int64_t base = 0;
    double notifiesPerSecond = 0;
};

// Notifies every instance of players at perSecond until stopNs, from one thread.
void NotifyStorm(std::vector<std::unique_ptr<Player>> *players, double perSecond, int64_t stopNs) {
    RegisterHarnessThread();
    const int64_t gapNs = static_cast<int64_t>(1e9 / perSecond);
    for (int64_t at = NowNs(); at < stopNs; at += gapNs) {
        SleepUntilNs(at);
        for (auto &p : *players) {
            ZQ_SVR_SO_NotifyClock(p->handle);
        }
    }
}

// Figures of one contender over all its turns in one scenario.
struct Samples {
    std::vector<double> draw;
    std::vector<double> clear;
    std::vector<double> blank;
    size_t due = 0;
    size_t missed = 0;
    size_t clearDue = 0;
    size_t clearMissed = 0;
    uint64_t refused = 0;
    double clockCalls = 0;
    double events = 0;  // sends and distinct draw or clear moments inside the windows
    Cost cost;
    std::vector<double> resetMs;
    std::vector<double> destroyMs;
};

double ClearMargin(Kind k) {
    return k == kPoll ? kPollClearMarginMs : 0.0;
}

// Draw, clear and blank errors in ms of true player time, of every cue due
// before the stop.
void Score(Player *p, double stopMs, Samples *s) {
    const bool clears = p->kind != kGst;  // an appsink has no end event
    for (size_t k = 0; k < p->cues.size(); ++k) {
        const Cue &c = p->cues[k];
        if (static_cast<double>(c.pts) >= stopMs - 50) {
            continue;
        }
        ++s->due;
        const int64_t drawn = p->drawAt[k].load();
        if (drawn == 0) {
            ++s->missed;
            continue;
        }
        s->draw.push_back(p->clock.TrueAt(drawn) - static_cast<double>(c.pts));
        const double clearAt = c.end - ClearMargin(p->kind);
        if (!clears || clearAt >= stopMs - 50) {
            continue;
        }
        ++s->clearDue;
        const int64_t cleared = p->clearAt[k].load();
        if (cleared == 0) {
            ++s->clearMissed;
            continue;
        }
        s->clear.push_back(p->clock.TrueAt(cleared) - clearAt);
        // Back to back: the time nothing is shown between the clear and the next draw.
        const int64_t next = k + 1 < p->cues.size() ? p->drawAt[k + 1].load() : 0;
        if (c.backToBack && next != 0) {
            s->blank.push_back(p->clock.TrueAt(next) - p->clock.TrueAt(cleared));
        }
    }
}

// Flushes half of the instances and destroys the other half while they wait
// for their next cue, as a player does on a seek or a stop; a random pause
// before each call keeps it from landing in step with workers created together.
void TimeTeardown(std::vector<std::unique_ptr<Player>> *players, std::mt19937 *rng, Samples *s) {
    std::uniform_real_distribution<double> pauseDist(0.0, 30.0);
    for (size_t i = 0; i < players->size(); i += 2) {
        SleepMs(pauseDist(*rng));
        s->resetMs.push_back(TimedMs(ZQ_SVR_SO_ResetSubBuf, (*players)[i]->handle));
    }
    for (size_t i = 1; i < players->size(); i += 2) {
        SleepMs(pauseDist(*rng));
        s->destroyMs.push_back(TimedMs(ZQ_SVR_SO_Destroy, (*players)[i]->handle));
        (*players)[i]->handle = 0;
    }
}

// What a player asks of a scheduler between two moments: each frame sent and
// each distinct moment a cue is drawn or cleared (a clear and a draw at one
// moment count once).
size_t CountEvents(const std::vector<std::unique_ptr<Player>> &players, int64_t fromNs,
                   int64_t toNs) {
    size_t n = 0;
    for (const auto &p : players) {
        std::set<int64_t> moments;
        for (const Cue &c : p->cues) {
            const int64_t send = p->clock.WallOf(static_cast<double>(c.pts - kLeadMs));
            n += send >= fromNs && send < toNs ? 1 : 0;
            for (int64_t at :
                 {p->clock.WallOf(static_cast<double>(c.pts)), p->clock.WallOf(c.end)}) {
                if (at >= fromNs && at < toNs) {
                    moments.insert(at / 1000000);
                }
            }
        }
        n += moments.size();
    }
    return n;
}

// One contender's turn: segment.instances players with their own schedules (the
// same for every contender of the round: same seed), presented for segment.seconds.
void RunSegment(Kind kind, const SegmentSpec &segment, uint32_t seed, Samples *s) {
    std::mt19937 rng(seed);
    const int64_t originNs = NowNs();
    const double stopMs = segment.seconds * 1000.0 * segment.rate;
    std::vector<std::unique_ptr<Player>> players;
    for (int i = 0; i < segment.instances; ++i) {
        auto p = NewPlayer(kind, originNs, segment.rate, segment.stepMs);
        p->clock.SetFaults(segment.jitterMs, segment.staleMs, segment.staleEveryMs,
                           segment.repeatEveryOther);
        p->base = segment.base;
        p->callUs = segment.callUs;
        p->SetCues(
            MakeSchedule(rng, static_cast<int64_t>(stopMs) + kLeadMs + 2 * kMaxGapMs, segment.rate),
            "instance " + std::to_string(i));
        players.push_back(std::move(p));
    }
    const int64_t stopNs = originNs + static_cast<int64_t>(segment.seconds * 1e9);
    Gate gate;
    std::vector<std::thread> ideal;
    if (kind == kIdeal) {
        for (auto &p : players) {
            ideal.emplace_back(IdealScheduler, p.get(), stopNs, &gate);
        }
    }
    // Workers, streaming threads and ideal threads start and settle, and the
    // feeder sends the first 3.5 s of cues, before the window opens: it holds
    // the steady state only. The first cue is due at 300 ms.
    std::thread feeder;
    if (kind != kIdeal) {
        feeder = std::thread(Feeder, &players, stopNs, &s->refused);
    }
    std::thread storm;
    if (IsLibrary(kind) && segment.notifiesPerSecond > 0) {
        storm = std::thread(NotifyStorm, &players, segment.notifiesPerSecond, stopNs);
    }
    SleepMs(100);
    uint64_t clockCalls0 = 0;
    for (auto &p : players) {
        clockCalls0 += p->clockCalls.load();
    }
    Window w = OpenWindow();
    s->events += static_cast<double>(CountEvents(players, w.startNs, stopNs));
    SleepUntilNs(stopNs);
    AddCost(&s->cost, CloseWindow(w, segment.instances));
    uint64_t clockCalls1 = 0;
    for (auto &p : players) {
        clockCalls1 += p->clockCalls.load();
    }
    s->clockCalls += static_cast<double>(clockCalls1 - clockCalls0);
    gate.Open();
    for (auto &t : ideal) {
        t.join();
    }
    if (feeder.joinable()) {
        feeder.join();
    }
    if (storm.joinable()) {
        storm.join();
    }
    if (IsLibrary(kind)) {
        TimeTeardown(&players, &rng, s);
    }
    for (auto &p : players) {
        DestroyPlayer(p.get());
        Score(p.get(), stopMs, s);
    }
}

Json SamplesJson(Kind kind, const Samples &s) {
    Json j;
    j["cues_due"] = s.due;
    j["missed"] = s.missed;
    j["draw_error_ms"] = Summary(s.draw);
    if (kind != kGst) {
        j["clear_margin_ms"] = ClearMargin(kind);
        j["clears_due"] = s.clearDue;
        j["clear_missed"] = s.clearMissed;
        j["clear_error_ms"] = Summary(s.clear);
        j["blank_ms"] = Summary(s.blank);
    }
    j["refused_sends"] = s.refused;
    j["events_per_instance_s"] = Round3(s.events / std::max(s.cost.instanceSeconds, 1e-9));
    const Json cost = CostJson(s.cost);
    for (auto it = cost.begin(); it != cost.end(); ++it) {
        j[it.key()] = it.value();
    }
    if (IsLibrary(kind)) {
        j["clock_calls_per_instance_s"] =
            Round3(s.clockCalls / std::max(s.cost.instanceSeconds, 1e-9));
        j["reset_ms"] = Summary(s.resetMs);
        j["destroy_ms"] = Summary(s.destroyMs);
    }
    return j;
}

std::vector<Kind> Contenders(bool withIdeal, bool withGst) {
    std::vector<Kind> kinds{kPoll};
    if (kHaveDeadline) {
        kinds.push_back(kDeadline);
    }
    if (withIdeal) {
        kinds.push_back(kIdeal);
    }
    if (withGst && GstSinkAvailable()) {
        kinds.push_back(kGst);
    }
    return kinds;
}

// One scenario: each contender takes `rounds` turns, the order rotating each round.
Json RunCompare(const std::string &name, const SegmentSpec &segment, bool loaded,
                const std::vector<Kind> &kinds, const Settings &st, uint32_t seed) {
    fprintf(stderr, "bench: %s, %d instance(s)%s, %d x %.1f s per contender\n", name.c_str(),
            segment.instances, loaded ? ", other cores busy" : "", st.rounds, segment.seconds);
    const pid_t load = loaded ? StartLoad() : -1;
    std::map<Kind, Samples> samples;
    for (int r = 0; r < st.rounds; ++r) {
        for (size_t i = 0; i < kinds.size(); ++i) {
            const Kind kind = kinds[(i + static_cast<size_t>(r)) % kinds.size()];
            RunSegment(kind, segment, seed + static_cast<uint32_t>(r), &samples[kind]);
            SleepMs(100);  // the previous contender's threads are gone
        }
    }
    StopLoad(load);
    Json j;
    j["scenario"] = name;
    j["instances"] = segment.instances;
    j["load"] = loaded;
    j["rate"] = segment.rate;
    j["step_ms"] = segment.stepMs;
    j["seconds_per_contender"] = segment.seconds * st.rounds;
    j["contenders"] = Json::object();
    for (Kind k : kinds) {
        j["contenders"][KindName(k)] = SamplesJson(k, samples[k]);
    }
    return j;
}

// ---- Clock events: pause and resume, jumps, flushes ------------------------------

// Runs body(player, instance index) for each of n library players of one mode at
// once, each on its own controller thread.
template <typename Body>
void OnControllers(Kind kind, int n, double startMs, Body body) {
    std::vector<std::unique_ptr<Player>> players;
    const int64_t originNs = NowNs();
    for (int i = 0; i < n; ++i) {
        players.push_back(NewPlayer(kind, originNs, 1.0, 1, startMs));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&body, &players, i] {
            RegisterHarnessThread();
            body(players[static_cast<size_t>(i)].get(), i);
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    for (auto &p : players) {
        DestroyPlayer(p.get());
    }
}

// Before each cue the clock changes unannounced or, with notify, followed by
// ZQ_SVR_SO_NotifyClock: a pause 20-100 ms before the cue is due, held for
// 150-400 ms, then a resume; or a speed change (1x to 2x and back by turns)
// 50-200 ms before it. Draw error in true player time (a draw during the
// pause counts as early).
Json RunClockChange(Kind kind, bool notify, bool speed, const Settings &st, uint32_t seed) {
    std::mutex m;
    std::vector<double> errors;
    size_t missed = 0;
    OnControllers(kind, st.eventInstances, 0, [&](Player *p, int i) {
        std::mt19937 rng(seed * 1000 + static_cast<uint32_t>(i));
        std::uniform_int_distribution<int> before(speed ? 50 : 20, speed ? 200 : 100);
        std::uniform_int_distribution<int> hold(150, 400);
        std::vector<Cue> cues;
        for (int k = 0; k < st.eventRounds; ++k) {
            cues.push_back(Cue{400 + k * 700, 300, 0, false});
        }
        DeriveEnds(&cues);
        p->SetCues(cues, "a paused player");
        for (size_t k = 0; k < std::min<size_t>(2, cues.size()); ++k) {
            SendCue(*p, k);
        }
        double rate = 1.0;
        for (size_t k = 0; k < cues.size(); ++k) {
            const double changeAt = static_cast<double>(cues[k].pts - before(rng));
            SleepUntilNs(p->clock.WallOf(changeAt));
            if (speed) {
                rate = rate == 1.0 ? 2.0 : 1.0;
                p->clock.Change(NowNs(), rate);
            } else {
                p->clock.Change(NowNs(), 0.0);
                if (notify) {
                    NotifyClock(p->handle);
                }
                SleepMs(hold(rng));
                p->clock.Change(NowNs(), rate);
            }
            if (notify) {
                NotifyClock(p->handle);
            }
            if (k + 2 < cues.size()) {
                SendCue(*p, k + 2);
            }
            const int64_t drawn = AwaitNs(p->drawAt[k], 1000);
            std::lock_guard<std::mutex> lock(m);
            if (drawn == 0) {
                ++missed;
            } else {
                errors.push_back(p->clock.TrueAt(drawn) - static_cast<double>(cues[k].pts));
            }
        }
    });
    Json j;
    j["draw_error_ms"] = Summary(errors);
    j["missed"] = missed;
    return j;
}

// A round's start: cue k, shown for shownMs from 300 ms on, and cue k + 1
// waiting nextAtMs ahead; true once k is drawn, else counted as missed and
// flushed.
bool ShowOneKeepNext(Player *p, size_t k, uint32_t shownMs, int64_t nextAtMs, std::mutex *m,
                     size_t *missed) {
    const int64_t now = p->clock.Read(NowNs());
    p->cues[k] = Cue{now + 300, shownMs, 0, false};
    p->cues[k + 1] = Cue{now + nextAtMs, 300, 0, false};
    SendCue(*p, k);
    SendCue(*p, k + 1);
    if (AwaitNs(p->drawAt[k], 800) != 0) {
        return true;
    }
    std::lock_guard<std::mutex> lock(*m);
    ++*missed;
    ZQ_SVR_SO_ResetSubBuf(p->handle);
    return false;
}

// A cue is shown and the next one waits; the clock jumps back 8 s without a
// flush (with notify: the player tells the library). Measured: from the jump
// to the library's clear of everything, its own flush.
Json RunJump(Kind kind, bool notify, const Settings &st, uint32_t seed) {
    std::mutex m;
    std::vector<double> latency;
    size_t missed = 0;
    const double startMs = 100000;  // room for a jump back each round
    OnControllers(kind, st.eventInstances, startMs, [&](Player *p, int i) {
        std::mt19937 rng(seed * 1000 + static_cast<uint32_t>(i));
        std::uniform_int_distribution<int> wait(100, 300);
        // Every round's cues up front: the callbacks may still run for an earlier round.
        p->SetCues(std::vector<Cue>(2 * static_cast<size_t>(st.eventRounds), Cue{0, 0, 0, false}),
                   "a jumping player");
        for (int r = 0; r < st.eventRounds; ++r) {
            const size_t k = 2 * static_cast<size_t>(r);
            if (!ShowOneKeepNext(p, k, 3000, 1500, &m, &missed)) {
                continue;
            }
            SleepMs(wait(rng));
            const uint32_t flushes = p->flushes.load();
            const int64_t jumpNs = NowNs();
            p->clock.Change(jumpNs, 1.0, -8000);
            if (notify) {
                NotifyClock(p->handle);
            }
            const int64_t until = jumpNs + 1000000000;
            while (p->flushes.load() == flushes && NowNs() < until) {
                SleepMs(0.2);
            }
            std::lock_guard<std::mutex> lock(m);
            if (p->flushes.load() == flushes) {
                ++missed;
            } else {
                latency.push_back(static_cast<double>(p->lastFlushNs.load() - jumpNs) / 1e6);
            }
        }
    });
    Json j;
    j["flush_after_jump_ms"] = Summary(latency);
    j["missed"] = missed;
    return j;
}

// A cue is shown and the next one waits; the player flushes (timed) and sends
// one lone cue due 30-120 ms later. Measured: the flush call, and how late the
// lone cue is drawn.
Json RunFlush(Kind kind, const Settings &st, uint32_t seed) {
    std::mutex m;
    std::vector<double> resetMs;
    std::vector<double> firstDraw;
    size_t missed = 0;
    OnControllers(kind, st.eventInstances, 0, [&](Player *p, int i) {
        std::mt19937 rng(seed * 1000 + static_cast<uint32_t>(i));
        std::uniform_int_distribution<int> wait(50, 250);
        std::uniform_int_distribution<int> ahead(30, 120);
        p->SetCues(std::vector<Cue>(3 * static_cast<size_t>(st.eventRounds), Cue{0, 0, 0, false}),
                   "a seeking player");
        for (int r = 0; r < st.eventRounds; ++r) {
            const size_t k = 3 * static_cast<size_t>(r);
            if (!ShowOneKeepNext(p, k, 2000, 2500, &m, &missed)) {
                continue;
            }
            SleepMs(wait(rng));
            const double ms = TimedMs(ZQ_SVR_SO_ResetSubBuf, p->handle);
            p->cues[k + 2] = Cue{p->clock.Read(NowNs()) + ahead(rng), 300, 0, false};
            SendCue(*p, k + 2);
            const int64_t drawn = AwaitNs(p->drawAt[k + 2], 1000);
            std::lock_guard<std::mutex> lock(m);
            resetMs.push_back(ms);
            if (drawn == 0) {
                ++missed;
            } else {
                firstDraw.push_back(p->clock.TrueAt(drawn) -
                                    static_cast<double>(p->cues[k + 2].pts));
            }
            SleepMs(50);
        }
    });
    Json j;
    j["reset_waiting_ms"] = Summary(resetMs);
    j["first_draw_error_ms"] = Summary(firstDraw);
    j["missed"] = missed;
    return j;
}

// Each event kind for both modes, the modes taking turns.
Json RunEvents(const Settings &st) {
    Json j = Json::array();
    const std::vector<Kind> kinds = Contenders(false, false);
    struct Case {
        const char *name;
        bool notify;
        int which;  // 0 pause, 1 jump, 2 flush, 3 speed change
    };
    const Case cases[] = {{"pause_resume", false, 0}, {"pause_resume", true, 0},
                          {"speed_change", false, 3}, {"speed_change", true, 3},
                          {"jump_back", false, 1},    {"jump_back", true, 1},
                          {"flush", false, 2}};
    // One seed per kind of event: both modes, with and without notify, meet the
    // same moments (paired); each instance draws its own from seed * 1000 + i.
    size_t turn = 0;
    for (const Case &c : cases) {
        const uint32_t seed = 500 + static_cast<uint32_t>(c.which);
        fprintf(stderr, "bench: %s%s, %d instances x %d rounds per mode\n", c.name,
                c.notify ? " with notify" : "", st.eventInstances, st.eventRounds);
        Json row;
        row["event"] = c.name;
        row["notify"] = c.notify;
        row["contenders"] = Json::object();
        for (size_t i = 0; i < kinds.size(); ++i) {
            const Kind kind = kinds[(i + turn) % kinds.size()];
            Json r = c.which == 0   ? RunClockChange(kind, c.notify, false, st, seed)
                     : c.which == 3 ? RunClockChange(kind, c.notify, true, st, seed)
                     : c.which == 1 ? RunJump(kind, c.notify, st, seed)
                                    : RunFlush(kind, st, seed);
            row["contenders"][KindName(kind)] = r;
        }
        // Keep the column order poll, deadline whatever order they ran in.
        Json ordered = Json::object();
        for (Kind k : kinds) {
            ordered[KindName(k)] = row["contenders"][KindName(k)];
        }
        row["contenders"] = ordered;
        j.push_back(row);
        ++turn;
    }
    return j;
}

// ---- Idle cost, memory, flood, control calls ---------------------------------

// CPU and wake-ups of idle players: before any frame, and after frames were
// shown and cleared (GStreamer: a playing pipeline without buffers). The first
// call also measures memory per library instance, before thread stacks of
// destroyed instances sit in the C library's cache and hide it.
Json RunIdle(Kind kind, const Settings &s, bool memory) {
    fprintf(stderr, "bench: idle cost, %d %s instances\n", s.idleInstances, KindName(kind));
    Json j;
    double rss0 = 0;
    double vm0 = 0;
    auto statm = [](double *rss, double *vm) {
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
        *rss = static_cast<double>(resident) * pageKib;
        *vm = static_cast<double>(size) * pageKib;
    };
    statm(&rss0, &vm0);
    const int64_t originNs = NowNs();
    std::vector<std::unique_ptr<Player>> players;
    for (int i = 0; i < s.idleInstances; ++i) {
        players.push_back(NewPlayer(kind, originNs));
        players.back()->SetCues({Cue{0, 100, 100, false}, Cue{0, 100, 100, false}}, "idle");
    }
    SleepMs(300);  // every worker has started and waits
    const double n = static_cast<double>(s.idleInstances);
    j["instances"] = s.idleInstances;
    if (memory) {
        double rss1 = 0;
        double vm1 = 0;
        statm(&rss1, &vm1);
        j["rss_kib_per_instance"] = Round3((rss1 - rss0) / n);
        j["vm_kib_per_instance"] = Round3((vm1 - vm0) / n);
    }
    Window w = OpenWindow();
    SleepMs(s.idleSeconds * 1000);
    j["idle"] = CostJson(CloseWindow(w, s.idleInstances));
    if (!IsLibrary(kind)) {
        for (auto &p : players) {
            DestroyPlayer(p.get());
        }
        return j;
    }
    // Two short cues per instance, shown and cleared, then nothing more.
    for (auto &p : players) {
        const int64_t now = p->clock.Read(NowNs());
        p->cues[0].pts = now + 50;
        p->cues[1].pts = now + 250;
        SendCue(*p, 0);
        SendCue(*p, 1);
    }
    SleepMs(700);
    w = OpenWindow();
    SleepMs(s.idleSeconds * 1000);
    j["idle_after_frames"] = CostJson(CloseWindow(w, s.idleInstances));

    std::vector<double> resetMs;
    std::vector<double> destroyMs;
    for (auto &p : players) {
        resetMs.push_back(TimedMs(ZQ_SVR_SO_ResetSubBuf, p->handle));
    }
    for (auto &p : players) {
        destroyMs.push_back(TimedMs(ZQ_SVR_SO_Destroy, p->handle));
        p->handle = 0;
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
        unsigned long pages0 = 0;
        unsigned long pages1 = 0;
        unsigned long ignored = 0;
        FILE *f = fopen("/proc/self/statm", "r");
        if (f == nullptr || fscanf(f, "%lu %lu", &ignored, &pages0) != 2) {
            pages0 = 0;
        }
        if (f != nullptr) {
            fclose(f);
        }
        auto p = NewPlayer(kPoll, NowNs());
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
        f = fopen("/proc/self/statm", "r");
        if (f == nullptr || fscanf(f, "%lu %lu", &ignored, &pages1) != 2) {
            pages1 = pages0;
        }
        if (f != nullptr) {
            fclose(f);
        }
        DestroyPlayer(p.get());
        Json r;
        r["payload_bytes"] = size;
        r["accepted"] = accepted;
        r["refused"] = accepted < kMaxSends;
        r["rss_kib"] = Round3(static_cast<double>(pages1 - pages0) *
                              static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0);
        j.push_back(r);
    }
    return j;
}

// Rounds of create, send, flush while a cue is awaited, send, destroy while a cue
// is awaited: the calls a player makes on open, seek and stop.
Json RunControl(Kind kind, const Settings &s, bool loaded, uint32_t seed) {
    fprintf(stderr, "bench: create, flush and destroy, %s, %d rounds%s\n", KindName(kind),
            s.controlRounds, loaded ? ", other cores busy" : "");
    const pid_t load = loaded ? StartLoad() : -1;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> waitDist(120, 220);
    std::vector<double> createMs;
    std::vector<double> resetMs;
    std::vector<double> destroyMs;
    for (int r = 0; r < s.controlRounds; ++r) {
        const int64_t start = NowNs();
        auto p = NewPlayer(kind, start);
        createMs.push_back(MsSince(start));
        p->SetCues(std::vector<Cue>(6, Cue{0, 400, 0, false}), "control");
        for (int round = 0; round < 2; ++round) {
            const int64_t now = p->clock.Read(NowNs());
            for (size_t c = 0; c < 3; ++c) {
                const size_t k = 3 * static_cast<size_t>(round) + c;
                p->cues[k].pts = now + 300 + 500 * static_cast<int64_t>(c);
                SendCue(*p, k);
            }
            SleepMs(waitDist(rng));
            if (round == 0) {
                resetMs.push_back(TimedMs(ZQ_SVR_SO_ResetSubBuf, p->handle));
            } else {
                destroyMs.push_back(TimedMs(ZQ_SVR_SO_Destroy, p->handle));
                p->handle = 0;
            }
        }
    }
    StopLoad(load);
    Json j;
    j["mode"] = KindName(kind);
    j["load"] = loaded;
    j["create_ms"] = Summary(createMs);
    j["reset_waiting_ms"] = Summary(resetMs);
    j["destroy_waiting_ms"] = Summary(destroyMs);
    return j;
}

Json Machine(const Settings &s) {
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
    j["pinned_cpus"] = g_cpus;
    j["kernel"] = std::string(u.sysname) + " " + u.release + " " + u.machine;
    j["gstreamer"] = GstSinkAvailable() ? GstSinkVersion() : "";
    j["deadline_mode"] = kHaveDeadline;
    j["commit"] = s.commit;
    char date[32];
    const time_t now = time(nullptr);
    strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", gmtime(&now));
    j["date"] = date;
    return j;
}

bool ParseArgs(int argc, char **argv, Settings *s) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quick") {
            s->mode = "quick";
            s->segmentSeconds = 1.0;
            s->rounds = 1;
            s->eventRounds = 2;
            s->idleSeconds = 0.5;
            s->controlRounds = 3;
        } else if (arg == "--long") {
            s->mode = "long";
            s->segmentSeconds = 8.0;
            s->rounds = 3;
            s->eventInstances = 8;
            s->eventRounds = 10;
            s->idleSeconds = 4.0;
            s->controlRounds = 16;
        } else if (arg == "--smoke") {
            // Checks that the harness works, in a few seconds; figures mean little.
            s->mode = "smoke";
            s->segmentSeconds = 0.8;
            s->rounds = 1;
            s->instanceCounts = {2};
            s->withLoad = false;
            s->extraClocks = false;
            s->eventInstances = 1;
            s->eventRounds = 1;
            s->idleInstances = 4;
            s->idleSeconds = 0.2;
            s->controlRounds = 1;
        } else if (arg == "--only" && i + 1 < argc) {
            std::string list = argv[++i];
            for (size_t at = 0; at <= list.size();) {
                size_t end = list.find(',', at);
                end = end == std::string::npos ? list.size() : end;
                const std::string phase = list.substr(at, end - at);
                if (std::find(std::begin(kPhases), std::end(kPhases), phase) == std::end(kPhases)) {
                    fprintf(stderr, "bench: unknown phase '%s'\n", phase.c_str());
                    return false;
                }
                s->only.insert(phase);
                at = end + 1;
            }
        } else if (arg == "--cpus" && i + 1 < argc) {
            s->cpus = argv[++i];
        } else if (arg == "--commit" && i + 1 < argc) {
            s->commit = argv[++i];
        } else if (arg == "--out" && i + 1 < argc) {
            s->out = argv[++i];
        } else {
            fprintf(stderr,
                    "usage: %s [--quick | --smoke | --long] [--only PHASES] [--cpus LIST|all]"
                    " [--commit ID] [--out FILE]\n"
                    "  PHASES: comma list of idle, flood, realtime, clocks, events, control\n",
                    argv[0]);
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
    Pin(s.cpus);
    RegisterHarnessThread();
    setenv("PLAYER_LOG_LEVEL", "3", 0);
    ZQ_SVR_SO_Init();
    const bool gst = GstSinkAvailable();
    Json result;
    result["mode"] = s.mode;
    result["machine"] = Machine(s);
    result["idle"] = Json::object();
    if (s.Want("idle")) {
        // Memory first, before thread stacks of destroyed instances sit in the
        // C library's cache and hide what an instance costs.
        result["idle"]["poll"] = RunIdle(kPoll, s, true);
        if (kHaveDeadline) {
            result["idle"]["deadline"] = RunIdle(kDeadline, s, false);
        }
        if (gst) {
            result["idle"]["gstreamer"] = RunIdle(kGst, s, false);
        }
    }
    if (s.Want("flood")) {
        result["flood"] = RunFlood();
    }

    result["scenarios"] = Json::array();
    uint32_t seed = 1;
    for (bool loaded : {false, true}) {
        if ((loaded && !s.withLoad) || !s.Want("realtime")) {
            continue;
        }
        for (int n : s.instanceCounts) {
            SegmentSpec segment;
            segment.instances = n;
            segment.seconds = s.segmentSeconds;
            result["scenarios"].push_back(
                RunCompare("real-time clock", segment, loaded, Contenders(true, true), s, seed++));
        }
    }
    if (s.extraClocks && s.Want("clocks")) {
        seed = 100;
        SegmentSpec segment;
        segment.instances = 8;
        segment.seconds = s.segmentSeconds;
        segment.rate = 2.0;
        result["scenarios"].push_back(
            RunCompare("2x clock", segment, false, Contenders(true, false), s, seed++));
        segment.rate = 1.0;
        for (int64_t step : {10, 23, 33, 40, 64, 100}) {
            segment.stepMs = step;
            result["scenarios"].push_back(
                RunCompare("clock in " + std::to_string(step) + " ms steps", segment, false,
                           Contenders(false, false), s, seed++));
        }
        segment.stepMs = 1;
        // The clocks real players produce, each against the ideal thread.
        struct Kind2 {
            const char *name;
            std::function<void(SegmentSpec *)> set;
        };
        const Kind2 kinds[] = {
            {"0.25x clock", [](SegmentSpec *g) { g->rate = 0.25; }},
            {"0.5x clock", [](SegmentSpec *g) { g->rate = 0.5; }},
            {"4x clock", [](SegmentSpec *g) { g->rate = 4; }},
            {"8x clock", [](SegmentSpec *g) { g->rate = 8; }},
            {"16x clock", [](SegmentSpec *g) { g->rate = 16; }},
            {"32x clock", [](SegmentSpec *g) { g->rate = 32; }},
            {"jitter of 2 ms", [](SegmentSpec *g) { g->jitterMs = 2; }},
            {"jitter of 5 ms", [](SegmentSpec *g) { g->jitterMs = 5; }},
            {"a reading 40 ms stale each second",
             [](SegmentSpec *g) {
                 g->staleMs = 40;
                 g->staleEveryMs = 1000;
             }},
            {"every other reading repeated", [](SegmentSpec *g) { g->repeatEveryOther = true; }},
            {"clock calls of 5 ms", [](SegmentSpec *g) { g->callUs = 5000; }},
            {"clock calls of 20 ms", [](SegmentSpec *g) { g->callUs = 20000; }},
            {"notifies 1/ms, 33 ms steps",
             [](SegmentSpec *g) {
                 g->notifiesPerSecond = 1000;
                 g->stepMs = 33;
             }},
            {"notifies 100/s, 33 ms steps",
             [](SegmentSpec *g) {
                 g->notifiesPerSecond = 100;
                 g->stepMs = 33;
             }},
            {"clock at 2^62", [](SegmentSpec *g) { g->base = int64_t{1} << 62; }},
            {"clock at INT64_MAX - 1 h",
             [](SegmentSpec *g) { g->base = INT64_MAX - int64_t{3600} * 1000; }},
        };
        for (const Kind2 &k : kinds) {
            SegmentSpec g = segment;
            k.set(&g);
            result["scenarios"].push_back(
                RunCompare(k.name, g, false, Contenders(true, false), s, seed++));
        }
    }
    if (s.Want("events")) {
        result["events"] = RunEvents(s);
    }

    result["control"] = Json::array();
    for (Kind kind : Contenders(false, false)) {
        if (!s.Want("control")) {
            break;
        }
        result["control"].push_back(RunControl(kind, s, false, 100));
        if (s.withLoad) {
            result["control"].push_back(RunControl(kind, s, true, 101));
        }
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
