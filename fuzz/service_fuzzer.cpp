// Drives the exported service calls with any handle value, null and non-null
// arguments, extreme offsets and time stamps, and a player clock that jumps,
// stalls, reads -1 or runs backwards, with instances created and destroyed in
// between, in either scheduling mode, with notifies from the fuzzer and from
// the clock callback itself. Callbacks check every record they receive, call
// the service on another handle, and trap when they run for an instance whose
// destroy has returned; no worker may read its clock much more often than
// once a millisecond (a spinning worker). Every input ends with all instances
// destroyed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "fuzz_input.h"
#include "subout.h"
#include "support/platform_fakes.h"

namespace {

// Aborts with the failed condition whatever the build type, unlike assert, which NDEBUG removes.
// Many conditions below contain the service call itself, so the condition must be evaluated
// exactly once in every build.
#define SCHECK(cond)                                                                          \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            fprintf(stderr, "service_fuzzer: check failed: %s (line %d)\n", #cond, __LINE__); \
            abort();                                                                          \
        }                                                                                     \
    } while (0)

constexpr int kMaxSteps = 48;
constexpr int kMaxLive = 6;      // each instance is a thread: keep inputs fast
constexpr int kMaxFlushes = 2;   // a flush may wait for a worker's 100 ms pass
constexpr int kMaxPauseMs = 20;  // total sleeping per input, to let workers run

// kWall* follow the monotonic clock from the value set: at 1x, in 33 ms
// steps, at 32x; the others move only when read (or not at all).
enum ClockMode {
    kFixed,
    kForward,
    kBackward,
    kNone,
    kSilent,
    kWall,
    kWallStepped,
    kWallFast,
    kModes
};

int64_t MonoMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The player side of one slot; its address is the callbacks' user data.
struct Player {
    std::atomic<int64_t> clock{0};
    std::atomic<int> mode{kFixed};
    std::atomic<bool> destroyed{false};  // set once ZQ_SVR_SO_Destroy returned
    std::atomic<uint32_t> peer{0};       // another handle the callbacks call into
    std::atomic<uint32_t> peerOp{0};
    std::atomic<int64_t> setAtMs{0};           // when clock was last set (kWall*)
    std::atomic<bool> notifyFromClock{false};  // the clock callback notifies its own handle
    std::atomic<uint64_t> reads{0};
    int64_t createdMs = 0;
    uint32_t own = 0;
};

// Static storage keeps each entry readable after its instance is gone, so a late callback finds
// destroyed set and traps instead of reading freed memory. The entries also outlive one input,
// which is why Create resets them.
Player g_players[SO_MAX_HANDLES];
// Callback counts, printed at exit when SUBOUT_FUZZ_STATS is set.
std::atomic<uint64_t> g_draws{0};
std::atomic<uint64_t> g_clears{0};
std::atomic<uint64_t> g_clearAlls{0};

// The casts match %llu on platforms where uint64_t is unsigned long.
void PrintStats() {
    fprintf(stderr, "service_fuzzer: %llu draws, %llu clears, %llu clear-alls\n",
            static_cast<unsigned long long>(g_draws.load()),
            static_cast<unsigned long long>(g_clears.load()),
            static_cast<unsigned long long>(g_clearAlls.load()));
}

// A null p comes from a registration made with null user data; there is no slot to look up then,
// so nothing can be checked.
void CheckAlive(const Player *p) {
    if (p != nullptr) {
        SCHECK(!p->destroyed.load());
    }
}

// A callback calls the service on another instance; never on its own.
void CallPeer(Player *p) {
    if (p == nullptr) {
        return;
    }
    // Read once into a local, since the fuzzing thread may store another handle between the tests
    // and the calls below.
    const uint32_t peer = p->peer.load();
    if (peer == 0 || peer == p->own) {
        return;
    }
    uint32_t count = 0;
    SoSubFrame frame;
    // The counter walks through the four calls in turn: 0 asks for the count, 1 sets an offset, 2
    // asks about registration, 3 sends a frame, 4 starts again. Results that depend on the peer
    // being live are not checked, because the fuzzing thread may destroy it at any moment.
    switch (p->peerOp.fetch_add(1) % 4) {
        case 0:
            ZQ_SVR_SO_GetSubNumInBuff(peer, &count);
            break;
        case 1:
            ZQ_SVR_SO_SetOffset(peer, static_cast<int64_t>(count) - 7);
            break;
        case 2:
            SCHECK(ZQ_SVR_SO_IsRegOnDrawCb(peer) <= 1);
            break;
        default:
            memset(&frame, 0, sizeof frame);
            frame.kind = SO_FRAME_KIND_TEXT;
            frame.pts = p->clock.load();
            frame.duration = 40;
            frame.data = reinterpret_cast<const uint8_t *>("peer");
            frame.dataLen = 4;
            ZQ_SVR_SO_SendData(peer, &frame);
            break;
    }
}

void GetPts(void *userData, int64_t *pts) {
    Player *p = static_cast<Player *>(userData);
    CheckAlive(p);
    if (p == nullptr) {
        *pts = 0;
        return;
    }
    p->reads.fetch_add(1, std::memory_order_relaxed);
    if (p->notifyFromClock.load()) {
        ZQ_SVR_SO_NotifyClock(p->own);  // allowed from its own callbacks
    }
    switch (p->mode.load()) {
        case kForward:
            *pts = static_cast<int64_t>(
                static_cast<uint64_t>(p->clock.fetch_add(17, std::memory_order_relaxed)));
            break;
        case kBackward:
            *pts = p->clock.fetch_sub(2501, std::memory_order_relaxed);
            break;
        case kNone:
            *pts = -1;
            break;
        case kSilent:
            break;  // writes nothing: the library keeps its last reading
        case kWall:
        case kWallStepped:
        case kWallFast: {
            int64_t ms = MonoMs() - p->setAtMs.load();
            if (p->mode.load() == kWallStepped) {
                ms -= ms % 33;
            } else if (p->mode.load() == kWallFast) {
                ms *= 32;
            }
            *pts = static_cast<int64_t>(static_cast<uint64_t>(p->clock.load()) +
                                        static_cast<uint64_t>(ms));
            break;
        }
        default:
            *pts = p->clock.load();
            break;
    }
}

// Has no case for unsupported kinds, which would get 3; Draw therefore checks the kind before it
// calls this.
size_t DescWordsKept(uint32_t kind) {
    return kind == SO_FRAME_KIND_BITMAP ? SO_FRAME_DESC_WORDS
                                        : (kind == SO_FRAME_KIND_TEXT ? 5 : 3);
}

void Draw(void *userData, const SoSubFrame *frame, int32_t reserved) {
    Player *p = static_cast<Player *>(userData);
    CheckAlive(p);
    SCHECK(frame != nullptr);
    SCHECK(reserved == 0);
    SCHECK(frame->kind <= SO_FRAME_KIND_OTHER);
    SCHECK(frame->reserved == 0);
    SCHECK(frame->data != nullptr);
    // Text and other payloads carry a zero just past their end, not counted in dataLen: the 4
    // bytes of "peer" must be followed by a zero at index 4.
    if (frame->kind != SO_FRAME_KIND_BITMAP) {
        SCHECK(frame->data[frame->dataLen] == 0);
    }
    // Words the kind does not keep must arrive as zero. Send fills the whole block from a seed, so
    // leftovers would show: for text the check starts at index 5, and for a bitmap the loop does
    // not run at all.
    for (size_t i = DescWordsKept(frame->kind); i < SO_FRAME_DESC_WORDS; ++i) {
        SCHECK(frame->desc[i] == 0);
    }
    g_draws.fetch_add(1);
    CallPeer(p);
}

void Clear(void *userData, const SoClearInfo *entry) {
    Player *p = static_cast<Player *>(userData);
    CheckAlive(p);
    // A null entry is the request to clear everything, so there are no fields to compare and it is
    // counted apart.
    if (entry != nullptr) {
        SCHECK(entry->reserved1 == 0 && entry->reserved2 == 0);
        SCHECK(entry->pts == entry->savedPts && entry->duration == entry->savedDuration);
        g_clears.fetch_add(1);
    } else {
        g_clearAlls.fetch_add(1);
    }
    CallPeer(p);
}

struct Run {
    bool live[SO_MAX_HANDLES] = {};
    bool hasDraw[SO_MAX_HANDLES] = {};
    int liveCount = 0;
    // The handle destroyed last; until the first destroy, the handle of slot 0. A handle holds
    // just the magic and the slot, so it becomes live again once Create reuses that slot, and
    // users of it have to ask IsLive.
    uint32_t stale = SO_HANDLE_MAGIC << 16;
    int flushes = 0;
    int pausedMs = 0;
    uint8_t payload[256];

    bool IsLive(uint32_t h) const {
        // The slot bound must be tested before the array is indexed, as h may be any 32-bit value.
        return (h >> 16) == SO_HANDLE_MAGIC && (h & 0xFFFFu) < SO_MAX_HANDLES && live[h & 0xFFFFu];
    }

    uint32_t PickHandle(FuzzInput &in) {
        const uint8_t how = in.U8();
        switch (how % 8) {
            case 4:
                // The right magic with slots 0 to 39, whether or not an instance is there.
                return (SO_HANDLE_MAGIC << 16) + in.U8() % 40;
            case 5:
                return in.U32();
            case 6:
                return in.Bool() ? 0 : 0xFFFFFFFFu;
            case 7:
                return stale;
            default:
                // Half of the byte values come here. The search starts at a slot taken from the
                // byte and wraps round, so different bytes can reach different live instances;
                // with none live it falls back to the stale handle.
                for (uint32_t i = 0, start = how; i < SO_MAX_HANDLES; ++i) {
                    const uint32_t slot = (start + i) % SO_MAX_HANDLES;
                    if (live[slot]) {
                        return (SO_HANDLE_MAGIC << 16) | slot;
                    }
                }
                return stale;
        }
    }

    Player *UserData(FuzzInput &in, uint32_t h) {
        // The byte is read before the live test, so the same number of input bytes is used for
        // live and dead handles.
        if (in.U8() % 8 == 0 || !IsLive(h)) {
            return nullptr;
        }
        return &g_players[h & 0xFFFFu];
    }

    void Create(FuzzInput &in) {
        if (in.U8() % 8 == 0) {
            SCHECK(ZQ_SVR_SO_Create(nullptr) == -1);
            return;
        }
        if (liveCount >= kMaxLive) {
            return;
        }
        uint32_t lowest = 0;
        while (live[lowest]) {
            ++lowest;
        }
        uint32_t h = 0x12345678u;
        SCHECK(ZQ_SVR_SO_Create(&h) == 0);
        SCHECK(h == ((SO_HANDLE_MAGIC << 16) | lowest));  // the lowest free slot
        Player &p = g_players[lowest];
        p.destroyed = false;
        p.clock = 0;
        p.mode = kFixed;
        p.peer = 0;
        p.notifyFromClock = false;
        p.reads = 0;
        p.createdMs = MonoMs();
        live[lowest] = true;
        hasDraw[lowest] = false;
        ++liveCount;
    }

    void Destroy(uint32_t h) {
        const bool wasLive = IsLive(h);
        SCHECK(ZQ_SVR_SO_Destroy(h) == (wasLive ? 0 : -1));
        if (wasLive) {
            const uint32_t slot = h & 0xFFFFu;
            // A worker reads at most about once a millisecond, whatever the
            // clock does and however often it is notified: never a spin.
            const Player &p = g_players[slot];
            const int64_t lived = MonoMs() - p.createdMs;
            if (p.reads.load() > static_cast<uint64_t>(3 * lived + 100)) {
                fprintf(stderr, "service_fuzzer: %llu clock readings in %lld ms\n",
                        static_cast<unsigned long long>(p.reads.load()),
                        static_cast<long long>(lived));
                abort();
            }
            g_players[slot].destroyed = true;
            live[slot] = false;
            --liveCount;
            stale = h;
        }
    }

    void Send(FuzzInput &in, uint32_t h) {
        if (in.U8() % 10 == 0) {
            SCHECK(ZQ_SVR_SO_SendData(h, nullptr) == -1);
            return;
        }
        SoSubFrame frame;
        memset(&frame, 0, sizeof frame);
        frame.kind = PickKind(in);
        // Arbitrary on purpose: Draw requires 0 here, so a value passed through unchanged would be
        // caught.
        frame.reserved = in.U32();
        // The player's clock serves as the recent time for PickTime, so some of the stamps fall on
        // or close to what GetPts reports.
        const int64_t near = IsLive(h) ? g_players[h & 0xFFFFu].clock.load() : 0;
        frame.pts = PickTime(in, near);
        frame.duration = PickDuration(in);
        const uint32_t seed = in.U32();
        for (size_t i = 0; i < SO_FRAME_DESC_WORDS; ++i) {
            frame.desc[i] = seed ^ static_cast<uint32_t>(i);
        }
        if (in.U8() % 4 == 0) {
            frame.desc[0] = in.U8() % 2;  // kind 0: clear first, or an empty bitmap
            frame.desc[SO_BITMAP_CLEAR_WORD] = 0;
        }
        // At most 255, so it fits the 256 bytes of payload.
        const size_t len = in.U8();
        memset(payload, static_cast<int>(seed), len);
        frame.dataLen = static_cast<uint32_t>(len);
        // A null payload is well formed only together with length 0; with any other length the
        // call must return -1.
        frame.data = in.U8() % 6 == 0 ? nullptr : payload;
        // Small payloads never reach the byte limit or the frame cap, so a
        // live queue accepts every frame that is well formed.
        const bool wellFormed =
            frame.kind <= SO_FRAME_KIND_OTHER && (frame.data != nullptr || frame.dataLen == 0);
        SCHECK(ZQ_SVR_SO_SendData(h, &frame) == (IsLive(h) && wellFormed ? 0 : -1));
    }

    void Step(FuzzInput &in) {
        const uint8_t op = in.U8();
        const uint32_t h = PickHandle(in);
        const bool ok = IsLive(h);
        const uint32_t slot = h & 0xFFFFu;
        if (getenv("SUBOUT_FUZZ_TRACE") != nullptr) {
            fprintf(stderr, "step op %u handle 0x%08x live %d\n", op % 16u, h, ok ? 1 : 0);
        }
        switch (op % 16) {
            case 0:
            case 1:
                Create(in);
                break;
            case 2:
                Destroy(h);
                break;
            case 3: {
                Player *ud = UserData(in, h);
                const bool null = in.U8() % 6 == 0;
                SCHECK(ZQ_SVR_SO_RegGetPtsCb(h, null ? nullptr : GetPts, ud) ==
                       (ok && !null ? 0 : -1));
                break;
            }
            case 4: {
                Player *ud = UserData(in, h);
                const uint8_t which = in.U8() % 6;
                SoOnDrawCb draw = which == 1 ? nullptr : Draw;
                SoOnClearCb clear = which == 2 ? nullptr : Clear;
                const bool accepted = ok && draw != nullptr && clear != nullptr;
                SCHECK(ZQ_SVR_SO_RegOnDrawCb(h, draw, clear, ud) == (accepted ? 0 : -1));
                if (accepted) {
                    hasDraw[slot] = true;
                }
                break;
            }
            case 5:
                SCHECK(ZQ_SVR_SO_IsRegOnDrawCb(h) == (ok && hasDraw[slot] ? 1 : 0));
                break;
            case 6:
                SCHECK(ZQ_SVR_SO_SetOffset(h, PickTime(in, 0)) == (ok ? 0 : -1));
                break;
            case 7: {
                uint32_t count = 0xFFFFFFFFu;
                const bool null = in.U8() % 4 == 0;
                SCHECK(ZQ_SVR_SO_GetSubNumInBuff(h, null ? nullptr : &count) ==
                       (ok && !null ? 0 : -1));
                SCHECK(!ok || null || count <= 1000);
                break;
            }
            case 8:
            case 9:
            case 10:
                Send(in, h);
                break;
            case 11:
                if (ok) {
                    g_players[slot].clock = PickTime(in, g_players[slot].clock.load());
                    g_players[slot].setAtMs = MonoMs();
                    g_players[slot].mode = in.U8() % kModes;
                    const uint8_t notify = in.U8() % 4;
                    g_players[slot].notifyFromClock = notify == 0;
                    if (notify == 1) {
                        SCHECK(ZQ_SVR_SO_NotifyClock(h) == 0);  // as a player does
                    }
                } else {
                    SCHECK(ZQ_SVR_SO_NotifyClock(h) == -1);
                }
                break;
            case 12:
                if (flushes < kMaxFlushes || !ok) {
                    flushes += ok ? 1 : 0;
                    SCHECK(ZQ_SVR_SO_ResetSubBuf(h) == (ok ? 0 : -1));
                }
                break;
            case 13:
                if (pausedMs < kMaxPauseMs) {
                    const int ms = 1 + in.U8() % 5;
                    pausedMs += ms;
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                }
                break;
            case 14:
                if (ok) {
                    g_players[slot].peer = PickHandle(in);
                }
                {
                    // Either mode, or one that does not exist.
                    const uint8_t pick = in.U8();
                    const uint32_t mode = pick % 8 == 7 ? in.U32() : pick % 2;
                    SCHECK(ZQ_SVR_SO_SetSchedule(h, mode) == (ok && mode <= 1 ? 0 : -1));
                }
                break;
            default:
                // Between DeInit and Init every call is refused, nothing breaks.
                if (liveCount == 0) {
                    SCHECK(ZQ_SVR_SO_DeInit() == 0);
                    uint32_t nh = 0;
                    SCHECK(ZQ_SVR_SO_Create(&nh) == -1);
                    SCHECK(ZQ_SVR_SO_SendData(h, nullptr) == -1);
                    SCHECK(ZQ_SVR_SO_IsRegOnDrawCb(h) == 0);
                    SCHECK(ZQ_SVR_SO_Init() == 0);
                }
                break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A static local is initialised once per process, so PrintStats is registered a single time
    // however many inputs run.
    static const bool stats = getenv("SUBOUT_FUZZ_STATS") != nullptr && atexit(PrintStats) == 0;
    (void)stats;
    FuzzInput in{data, size};
    fakes::Reset();
    for (uint32_t i = 0; i < SO_MAX_HANDLES; ++i) {
        // Done before any instance is created, since callbacks read own without synchronisation.
        g_players[i].own = (SO_HANDLE_MAGIC << 16) | i;
    }
    SCHECK(ZQ_SVR_SO_Init() == 0);
    Run run;
    for (int step = 0; step < kMaxSteps && !in.Empty(); ++step) {
        run.Step(in);
    }
    for (uint32_t slot = 0; slot < SO_MAX_HANDLES; ++slot) {
        if (run.live[slot]) {
            // Goes through Run::Destroy so that the result is checked and destroyed is set; a
            // callback that comes later still traps, even during a following input, until the slot
            // is created again.
            run.Destroy((SO_HANDLE_MAGIC << 16) | slot);
        }
    }
    SCHECK(ZQ_SVR_SO_DeInit() == 0);
    fakes::Reset();
    return 0;
}
