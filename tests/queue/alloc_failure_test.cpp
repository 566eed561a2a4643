// Puts that run out of memory. The executable is linked with --wrap=malloc, so
// the library's malloc calls come here and a chosen one can fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "queue_test_util.h"

extern "C" void *__real_malloc(size_t size);

namespace {

// 0: no failure armed; n: the n-th wrapped call from now on fails.
std::atomic<int> g_failCall{0};

void FailNthMalloc(int n) {
    g_failCall = n;
}

}  // namespace

extern "C" void *__wrap_malloc(size_t size) {
    int n = g_failCall.load();
    if (n > 0) {
        g_failCall = n - 1;
        if (n == 1) {
            return nullptr;
        }
    }
    return __real_malloc(size);
}

namespace {

using queue_test::Drain;
using queue_test::kMergeMsg;
using queue_test::Put;
using queue_test::QueueTest;

struct Sent {
    uint32_t kind;
    int64_t pts;
    std::string payload;
};

struct AllocCase {
    const char *name;
    std::vector<Sent> queued;  // put beforehand
    Sent next;                 // put with the failing allocation armed
    int failingCall;           // 1: merge buffer (or the node of a first frame), 2: merged node
    const char *message;       // the one line logged for the refusal
};

TEST_F(QueueTest, PutWithoutMemoryLeavesTheQueueAsItWas) {
    const char *frame2 = "SO_RETURN,no memory for the frame (2 bytes)";
    const std::vector<AllocCase> cases = {
        {"node of a frame by itself", {}, {1, 1, "aa"}, 1, frame2},
        {"merge buffer, no merge due",
         {{1, 1, "aa"}},
         {1, 9, "bb"},
         1,
         "SO_RETURN,no memory for the merge buffer (4 bytes)"},
        {"merge buffer, merge due",
         {{1, 1, "aa"}},
         {1, 1, "bb"},
         1,
         "SO_RETURN,no memory for the merge buffer (4 bytes)"},
        // The older frame must survive a merged frame that cannot be queued.
        {"merged node",
         {{0, 1, "q"}, {1, 7, "bb"}},
         {1, 7, "cc"},
         2,
         "SO_RETURN,no memory for the frame (4 bytes)"},
    };
    for (const AllocCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SoQueueReset(q_), 0);
        uint32_t bytes = 0;
        for (const Sent &s : c.queued) {
            ASSERT_EQ(Put(q_, s.kind, s.pts, s.payload), 0);
            bytes += static_cast<uint32_t>(s.payload.size());
        }
        fakes::Reset();
        FailNthMalloc(c.failingCall);
        EXPECT_EQ(Put(q_, c.next.kind, c.next.pts, c.next.payload), -1);
        FailNthMalloc(0);
        EXPECT_EQ(SoQueueNum(q_), c.queued.size());
        EXPECT_EQ(SoQueueBytes(q_), bytes);
        // A refusal for want of memory is one line in the log, a full queue none.
        EXPECT_EQ(fakes::Logs().size(), 1u) << fakes::DumpLogs();
        EXPECT_EQ(fakes::CountLogs(4, "SoQueuePut", "SO_RETURN,%s (%u bytes)", c.message), 1u)
            << fakes::DumpLogs();

        // Sent again with memory to spare, the frame is queued or merged as usual.
        EXPECT_EQ(Put(q_, c.next.kind, c.next.pts, c.next.payload), 0);
        std::vector<queue_test::Taken> out = Drain(q_);
        const bool merged = !c.queued.empty() && c.queued.back().pts == c.next.pts;
        EXPECT_EQ(fakes::CountLogs(4, "SoQueuePut", kMergeMsg), merged ? 1u : 0u);
        ASSERT_EQ(out.size(), merged ? c.queued.size() : c.queued.size() + 1);
        for (size_t i = 0; i + 1 < out.size(); ++i) {
            EXPECT_EQ(out[i].payload, c.queued[i].payload);
        }
        EXPECT_EQ(out.back().payload,
                  merged ? c.next.payload + c.queued.back().payload : c.next.payload);
    }
}

}  // namespace
