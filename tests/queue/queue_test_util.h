// Helpers for the frame queue tests: build a frame, put it, take frames out.
#ifndef SUBOUT_TESTS_QUEUE_TEST_UTIL_H
#define SUBOUT_TESTS_QUEUE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "queue/frame_queue.h"
#include "subout.h"
#include "support/platform_fakes.h"
#include "support/test_frame.h"

namespace queue_test {

// nullData: dataLen as for the payload, but no data pointer.
inline int32_t Put(SoQueue *q, uint32_t kind, int64_t pts, const std::string &payload,
                   bool nullData = false) {
    SoSubFrame frame = TestFrame(kind, pts, 40, payload);
    if (nullData) {
        frame.data = nullptr;
    }
    return SoQueuePut(q, &frame);
}

// One frame taken with SoQueueGet and given back at once.
struct Taken {
    SoSubFrame rec;
    std::string payload;
    int terminator = -1;  // byte behind the payload, kinds 1 and 2 only
};

inline Taken Take(SoQueue *q) {
    Taken t;
    std::memset(&t.rec, 0xEE, sizeof t.rec);
    EXPECT_EQ(SoQueueGet(q, &t.rec), 0);
    if (t.rec.data == nullptr) {
        ADD_FAILURE() << "no payload pointer";
        return t;
    }
    t.payload.assign(reinterpret_cast<const char *>(t.rec.data), t.rec.dataLen);
    if (t.rec.kind == SO_FRAME_KIND_TEXT || t.rec.kind == SO_FRAME_KIND_OTHER) {
        t.terminator = t.rec.data[t.rec.dataLen];
    }
    EXPECT_EQ(SoQueueFree(q, &t.rec), 0);
    return t;
}

inline std::vector<Taken> Drain(SoQueue *q) {
    std::vector<Taken> out;
    while (SoQueueNum(q) > 0) {
        out.push_back(Take(q));
    }
    return out;
}

// The "[tag:line]" prefix of a message whose first two arguments are the tag
// and the line it was logged from.
inline std::string Prefix(const std::string &tag, int line) {
    return "[" + tag + ":" + std::to_string(line) + "]";
}

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::Reset();
        ASSERT_EQ(SoQueueInit(SO_QUEUE_MAX_BYTES, SO_QUEUE_MAX_FRAMES, &q_), 0);
    }
    void TearDown() override {
        if (q_ != nullptr) {
            EXPECT_EQ(SoQueueDeinit(q_), 0);
        }
    }
    // Replaces the queue with one of the given limits.
    void Reinit(uint32_t maxBytes, uint32_t maxCount) {
        ASSERT_EQ(SoQueueDeinit(q_), 0);
        q_ = nullptr;
        ASSERT_EQ(SoQueueInit(maxBytes, maxCount, &q_), 0);
    }
    SoQueue *q_ = nullptr;
};

constexpr const char *kMergeMsg = "SO_QueuePut, find same PTS in two different frames, Merge them!";

}  // namespace queue_test

#endif
