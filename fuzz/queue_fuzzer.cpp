// Drives one frame queue through any sequence of put, get, peek, give back,
// flush and flush by time stamp, and checks it against a model of what the
// queue must hold after every step: count and byte total, first in first out,
// what each kind keeps, the terminating zero, merges only where allowed, the
// frame cap, and refused frames that change nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "fuzz_input.h"
#include "queue/frame_queue.h"
#include "subout.h"
#include "support/platform_fakes.h"

namespace {

// Stops the run with the input's step number; libFuzzer keeps the input.
#define QCHECK(cond)                                                                              \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            fprintf(stderr, "queue_fuzzer: step %d: check failed: %s (line %d)\n", g_step, #cond, \
                    __LINE__);                                                                    \
            abort();                                                                              \
        }                                                                                         \
    } while (0)

int g_step = 0;

constexpr size_t kMaxPayload = 1500;
constexpr int kMaxSteps = 200;

// What the queue must hand out for one queued frame.
struct ModelFrame {
    SoSubFrame record;  // as SoQueueGetNodeInfoNotDel fills it, data left null
    std::vector<uint8_t> payload;
};

struct Model {
    uint32_t maxBytes = 0;
    uint32_t maxCount = 0;
    std::deque<ModelFrame> frames;
    uint64_t byteSum = 0;  // sum of the payload sizes, kept up to date by every change
    size_t merges = 0;

    uint32_t Bytes() const { return static_cast<uint32_t>(byteSum); }
    void Recount() {
        byteSum = 0;
        for (const ModelFrame &f : frames) {
            byteSum += f.payload.size();
        }
    }
    bool Accepts(uint32_t count, uint32_t bytes) const {
        const uint64_t cap = uint64_t{SO_QUEUE_FRAME_CAP_FACTOR} * std::max<uint32_t>(maxCount, 1);
        return count < cap && (bytes < maxBytes || count < maxCount);
    }
};

bool Supported(uint32_t kind) {
    return kind <= SO_FRAME_KIND_OTHER;
}

bool Terminated(uint32_t kind) {
    return kind == SO_FRAME_KIND_TEXT || kind == SO_FRAME_KIND_OTHER;
}

size_t DescWordsKept(uint32_t kind) {
    switch (kind) {
        case SO_FRAME_KIND_BITMAP:
            return SO_FRAME_DESC_WORDS;
        case SO_FRAME_KIND_TEXT:
            return 5;
        case SO_FRAME_KIND_OTHER:
            return 3;
        default:
            return 0;
    }
}

// The stored record for frame: zero but for kind and the kind's block.
SoSubFrame StoredRecord(const SoSubFrame &frame) {
    SoSubFrame r;
    memset(&r, 0, sizeof r);
    if (!Supported(frame.kind)) {
        return r;
    }
    r.kind = frame.kind;
    r.pts = frame.pts;
    r.duration = frame.duration;
    r.dataLen = frame.dataLen;
    for (size_t i = 0; i < DescWordsKept(frame.kind); ++i) {
        r.desc[i] = frame.desc[i];
    }
    return r;
}

// Compares a record handed out by the queue with the model, data aside.
void CheckRecord(const SoSubFrame &got, const ModelFrame &want, uint32_t wantDataLen) {
    SoSubFrame a = got;
    SoSubFrame b = want.record;
    a.data = nullptr;
    b.data = nullptr;
    b.dataLen = wantDataLen;
    QCHECK(got.reserved == 0);
    QCHECK(got.kind <= SO_FRAME_KIND_OTHER);
    QCHECK(memcmp(&a, &b, sizeof a) == 0);
    QCHECK(got.data != nullptr);
    const size_t n = want.payload.size();
    QCHECK(n == 0 || memcmp(got.data, want.payload.data(), n) == 0);
    if (Terminated(got.kind)) {
        QCHECK(got.data[n] == 0);
    }
}

struct Run {
    SoQueue *queue = nullptr;
    Model model;
    std::vector<SoSubFrame> held;  // taken with SoQueueGet, not yet given back
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kMaxPayload);
    std::vector<uint8_t> tiny = std::vector<uint8_t>(1);
    int64_t recentPts = 0;

    void CheckInvariants() {
        QCHECK(SoQueueNum(queue) == model.frames.size());
        QCHECK(SoQueueBytes(queue) == model.Bytes());
        SoSubFrame peek;
        memset(&peek, 0xA5, sizeof peek);
        if (model.frames.empty()) {
            QCHECK(SoQueueGetNodeInfoNotDel(queue, &peek) == -1);
        } else {
            QCHECK(SoQueueGetNodeInfoNotDel(queue, &peek) == 0);
            CheckRecord(peek, model.frames.front(), model.frames.front().record.dataLen);
        }
    }

    void Put(FuzzInput &in) {
        SoSubFrame frame;
        memset(&frame, 0, sizeof frame);
        frame.kind = PickKind(in);
        frame.reserved = 0xDEADBEEFu;  // never kept
        frame.pts = (in.U8() % 4 == 0) ? PickTime(in, recentPts) : WrapAdd(recentPts, in.U8() % 2);
        recentPts = frame.pts;
        frame.duration = PickDuration(in);
        const uint32_t seed = in.U32() | 1u;
        for (size_t i = 0; i < SO_FRAME_DESC_WORDS; ++i) {
            frame.desc[i] = seed * static_cast<uint32_t>(i + 1);
        }
        const uint8_t mode = in.U8();
        const size_t len = in.U16() % (kMaxPayload + 1);
        for (size_t i = 0; i < len; ++i) {
            buffer[i] = static_cast<uint8_t>(seed + i * 7);
        }
        // A player's buffer always holds dataLen bytes; a missing one may
        // come with any length (the queue refuses it unless the length is 0).
        frame.dataLen = static_cast<uint32_t>(len);
        frame.data = (mode % 5 == 0) ? nullptr : buffer.data();
        if (!Supported(frame.kind) && mode % 2 == 1) {
            // The payload fields of an unsupported kind count for nothing, so
            // a player may leave them inconsistent: the queue must not read.
            frame.data = tiny.data();
        }

        const int32_t want = Expect(frame);
        QCHECK(SoQueuePut(queue, &frame) == want);
    }

    // Many empty text frames with new time stamps, as a player that sends a
    // whole file while its clock stands still: the frame cap stops them.
    void Flood(FuzzInput &in) {
        const int n = 1 + in.U8() % 64;
        for (int i = 0; i < n; ++i) {
            SoSubFrame frame;
            memset(&frame, 0, sizeof frame);
            frame.kind = SO_FRAME_KIND_TEXT;
            recentPts = WrapAdd(recentPts, 1);
            frame.pts = recentPts;
            frame.data = tiny.data();
            const int32_t want = Expect(frame);
            QCHECK(SoQueuePut(queue, &frame) == want);
        }
    }

    // Applies the put to the model and returns the result the queue must give.
    int32_t Expect(const SoSubFrame &frame) {
        const bool supported = Supported(frame.kind);
        if (supported && frame.data == nullptr && frame.dataLen != 0) {
            return -1;  // a length without a payload: refused, nothing changes
        }
        const uint32_t len = supported ? frame.dataLen : 0;
        const uint32_t count = static_cast<uint32_t>(model.frames.size());
        const uint32_t bytes = model.Bytes();

        // A frame of an unsupported kind never merges.
        if (supported && !model.frames.empty()) {
            ModelFrame &tail = model.frames.back();
            const uint64_t mergeLen = uint64_t{tail.payload.size()} + len;
            if (mergeLen != 0 && Terminated(tail.record.kind) && tail.record.pts == frame.pts &&
                frame.data != nullptr) {
                if (mergeLen > model.maxBytes) {
                    return -1;  // merged frame beyond the byte limit: nothing changes
                }
                const uint32_t tailSize = static_cast<uint32_t>(tail.payload.size());
                if (!model.Accepts(count - 1, bytes - tailSize)) {
                    return -1;  // refused: the queue stays as it was
                }
                ModelFrame merged;
                merged.record = StoredRecord(frame);
                merged.payload.assign(frame.data, frame.data + frame.dataLen);
                merged.payload.insert(merged.payload.end(), tail.payload.begin(),
                                      tail.payload.end());
                tail = merged;
                model.byteSum += len;
                ++model.merges;
                return 0;
            }
        }
        if (!model.Accepts(count, bytes)) {
            return -1;
        }
        ModelFrame node;
        node.record = StoredRecord(frame);
        node.payload.assign(len, 0);
        if (len != 0) {
            std::copy(frame.data, frame.data + len, node.payload.begin());
        }
        model.frames.push_back(node);
        model.byteSum += len;
        return 0;
    }

    void Get() {
        SoSubFrame got;
        memset(&got, 0x5A, sizeof got);
        if (model.frames.empty()) {
            QCHECK(SoQueueGet(queue, &got) == -1);
            return;
        }
        QCHECK(SoQueueGet(queue, &got) == 0);
        const ModelFrame &want = model.frames.front();
        CheckRecord(got, want, static_cast<uint32_t>(want.payload.size()));
        held.push_back(got);
        model.byteSum -= want.payload.size();
        model.frames.pop_front();
    }

    void GiveBack(FuzzInput &in) {
        if (held.empty()) {
            // Records the queue never handed out are refused.
            SoSubFrame bad;
            memset(&bad, 0, sizeof bad);
            QCHECK(SoQueueFree(queue, &bad) == -1);  // data null
            bad.kind = 3 + in.U8();
            bad.data = buffer.data();
            QCHECK(SoQueueFree(queue, &bad) == -1);
            return;
        }
        const size_t i = in.U8() % held.size();
        QCHECK(SoQueueFree(queue, &held[i]) == 0);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    }

    void ResetByPts(int64_t pts) {
        bool dropped = false;
        int64_t lastDropped = 0;
        std::deque<ModelFrame> kept;
        size_t i = 0;
        for (; i < model.frames.size(); ++i) {
            const int64_t nodePts = model.frames[i].record.pts;
            if (dropped && nodePts < lastDropped) {
                break;
            }
            if (nodePts <= pts) {
                kept.push_back(model.frames[i]);
            } else {
                lastDropped = nodePts;
                dropped = true;
            }
        }
        for (; i < model.frames.size(); ++i) {
            kept.push_back(model.frames[i]);
        }
        model.frames.swap(kept);
        model.Recount();
        QCHECK(SoQueueResetByPts(queue, pts) == 0);
    }

    void NullArguments() {
        SoSubFrame f;
        memset(&f, 0, sizeof f);
        QCHECK(SoQueuePut(nullptr, &f) == -1);
        QCHECK(SoQueuePut(queue, nullptr) == -1);
        QCHECK(SoQueueGet(nullptr, &f) == -1);
        QCHECK(SoQueueGet(queue, nullptr) == -1);
        QCHECK(SoQueueGetNodeInfoNotDel(nullptr, &f) == -1);
        QCHECK(SoQueueGetNodeInfoNotDel(queue, nullptr) == -1);
        QCHECK(SoQueueFree(nullptr, &f) == -1);
        QCHECK(SoQueueFree(queue, nullptr) == -1);
        QCHECK(SoQueueResetByPts(nullptr, 0) == -1);
        QCHECK(SoQueueRemove(nullptr) == -1);
        QCHECK(SoQueueReset(nullptr) == -1);
        QCHECK(SoQueueDeinit(nullptr) == -1);
        QCHECK(SoQueueNum(nullptr) == 0xFFFFFFFFu);
        QCHECK(SoQueueInit(SO_QUEUE_MIN_BYTES - 1, 20, &queue) == -1);
        QCHECK(SoQueueInit(SO_QUEUE_MIN_BYTES, 20, nullptr) == -1);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    fakes::Reset();
    g_step = 0;

    Run run;
    run.model.maxBytes = SO_QUEUE_MIN_BYTES + in.U16() % 4096;
    run.model.maxCount = in.U8() % 24;
    QCHECK(SoQueueInit(run.model.maxBytes, run.model.maxCount, &run.queue) == 0);

    while (!in.Empty() && g_step < kMaxSteps) {
        ++g_step;
        switch (in.U8() % 16) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
                run.Put(in);
                break;
            case 6:
            case 7:
            case 8:
                run.Get();
                break;
            case 9:
            case 10:
                run.GiveBack(in);
                break;
            case 11:
                QCHECK((in.Bool() ? SoQueueRemove(run.queue) : SoQueueReset(run.queue)) == 0);
                run.model.frames.clear();
                run.model.Recount();
                break;
            case 12:
            case 13:
                run.ResetByPts(PickTime(in, run.recentPts));
                break;
            case 14:
                run.NullArguments();
                break;
            default:
                run.Flood(in);
                break;
        }
        run.CheckInvariants();
    }

    // Every merge is announced once.
    QCHECK(fakes::CountLogs(4, "SoQueuePut",
                            "SO_QueuePut, find same PTS in two different frames, Merge them!") ==
           run.model.merges);
    for (SoSubFrame &f : run.held) {
        QCHECK(SoQueueFree(run.queue, &f) == 0);
    }
    QCHECK(SoQueueDeinit(run.queue) == 0);
    fakes::Reset();
    return 0;
}
