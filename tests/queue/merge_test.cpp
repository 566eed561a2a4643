// Same-pts merge on put: which frames are joined, what the joined frame
// holds, and what a failed copy into the merge buffer leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "queue/frame_record.h"
#include "queue_test_util.h"

namespace {

using queue_test::Drain;
using queue_test::kMergeMsg;
using queue_test::Prefix;
using queue_test::Put;
using queue_test::QueueTest;

// One frame to put. Its payload also sets dataLen, so the frame's length is payload.size() even
// when nullData removes the pointer.
struct Sent {
    uint32_t kind;
    int64_t pts;
    std::string payload;
    bool nullData = false;
};

struct Queued {
    uint32_t kind;
    std::string payload;
};

struct MergeCase {
    const char *name;
    std::vector<Sent> puts;
    std::vector<Queued> queued;  // what comes out afterwards, oldest first
    // Counted from kMergeMsg log lines, one per join, so three frames that end up as one count as
    // 2.
    size_t merges;
    size_t copyFailures;  // "[%s:%d] memcpy_s failed!\n" from the merge step
};

TEST_F(QueueTest, MergeJoinsNewPayloadBeforeTheNewestTextFrame) {
    // In "three frames", X and Y first become "YX", then Z goes in front to give "ZYX": an already
    // merged frame can be merged again. In "only the newest frame", "q" has the same pts as "AA"
    // but stays separate because "r" lies between them. A kind-0 tail is never joined, yet a new
    // kind-0 frame may join a kind-2 tail and gives the result its kind. An empty new payload
    // still counts as a merge when the older frame has bytes, but two empty payloads stay two
    // frames.
    const std::vector<MergeCase> cases = {
        {"same pts", {{1, 1000, "AA"}, {1, 1000, "BB"}}, {{1, "BBAA"}}, 1, 0},
        {"other pts", {{1, 1000, "AA"}, {1, 999, "BB"}}, {{1, "AA"}, {1, "BB"}}, 0, 0},
        {"kind-0 tail", {{0, 1000, "AA"}, {1, 1000, "BB"}}, {{0, "AA"}, {1, "BB"}}, 0, 0},
        {"kind-2 tail, kind-0 new", {{2, 1000, "AA"}, {0, 1000, "BB"}}, {{0, "BBAA"}}, 1, 0},
        {"three frames", {{1, 5, "X"}, {1, 5, "Y"}, {1, 5, "Z"}}, {{1, "ZYX"}}, 2, 0},
        {"only the newest frame",
         {{1, 2, "q"}, {0, 1, "r"}, {1, 2, "AA"}, {1, 2, "BB"}},
         {{1, "q"}, {0, "r"}, {1, "BBAA"}},
         1,
         0},
        {"null data", {{1, 1000, "AA"}, {1, 1000, "", true}}, {{1, "AA"}, {1, ""}}, 0, 0},
        {"empty payloads", {{1, 5, ""}, {1, 5, ""}}, {{1, ""}, {1, ""}}, 0, 0},
        {"empty new payload", {{1, 5, "AA"}, {1, 5, ""}}, {{1, "AA"}}, 1, 0},
        // A frame of an unsupported kind never takes the older frame's place.
        {"unsupported kind without payload",
         {{1, 1000, "AA"}, {7, 1000, ""}},
         {{1, "AA"}, {0, ""}},
         0,
         0},
        {"unsupported kind with dataLen",
         {{1, 1000, "AA"}, {7, 1000, "abc"}},
         {{1, "AA"}, {0, ""}},
         0,
         0},
    };
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SoQueueReset(q_), 0);
        // Clears the log after the queue reset, so the counts below cover only this case's puts.
        fakes::Reset();
        for (const Sent &s : c.puts) {
            ASSERT_EQ(Put(q_, s.kind, s.pts, s.payload, s.nullData), 0);
        }
        // The byte count must equal the sum of the payloads that come out, so a merged frame
        // counts with both its parts and the rejected payload of a kind-7 frame counts as nothing.
        uint32_t bytes = 0;
        for (const Queued &e : c.queued) {
            bytes += static_cast<uint32_t>(e.payload.size());
        }
        EXPECT_EQ(SoQueueNum(q_), c.queued.size());
        EXPECT_EQ(SoQueueBytes(q_), bytes);
        EXPECT_EQ(fakes::CountLogs(4, "SoQueuePut", kMergeMsg), c.merges) << fakes::DumpLogs();
        EXPECT_EQ(fakes::CountLogs(2, "SO_QueueCheckAndMerge", "[%s:%d] memcpy_s failed!\n"),
                  c.copyFailures)
            << fakes::DumpLogs();

        // Draining empties the queue, so it has to come after the depth and byte checks.
        std::vector<queue_test::Taken> out = Drain(q_);
        ASSERT_EQ(out.size(), c.queued.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].rec.kind, c.queued[i].kind) << "frame " << i;
            EXPECT_EQ(out[i].payload, c.queued[i].payload) << "frame " << i;
            // Take reads the byte behind the payload only for kinds 1 and 2; for a bitmap the
            // terminator keeps its initial -1.
            if (c.queued[i].kind != SO_FRAME_KIND_BITMAP) {
                EXPECT_EQ(out[i].terminator, 0) << "frame " << i;
            }
        }
    }
}

TEST_F(QueueTest, MergedFrameCarriesTheNewRecord) {
    // (kind of the queued frame, kind of the new frame)
    for (auto kinds : {std::pair<uint32_t, uint32_t>{1, 1}, {2, 0}}) {
        SCOPED_TRACE("kinds " + std::to_string(kinds.first) + "," + std::to_string(kinds.second));
        ASSERT_EQ(SoQueueReset(q_), 0);
        const std::string older = "AA";
        const std::string newer = "BB";
        SoSubFrame first = TestFrame(kinds.first, 1000, 40, older);
        // Durations 10 and 20, and the descriptor bases 0x100 and 0x200, differ so that each field
        // read back shows which of the two frames it came from.
        first.duration = 10;
        SoSubFrame second = TestFrame(kinds.second, 1000, 40, newer);
        second.duration = 20;
        for (size_t i = 0; i < SO_FRAME_DESC_WORDS; ++i) {
            first.desc[i] = 0x100 + static_cast<uint32_t>(i);
            second.desc[i] = 0x200 + static_cast<uint32_t>(i);
        }
        ASSERT_EQ(SoQueuePut(q_, &first), 0);
        ASSERT_EQ(SoQueuePut(q_, &second), 0);
        EXPECT_EQ(SoQueueNum(q_), 1u);
        EXPECT_EQ(SoQueueBytes(q_), 4u);

        // Peek and get disagree on the length by design of this check: peek gives 2 for "BB", get
        // gives 4 for "BBAA", while both return the same data pointer.
        SoSubFrame peeked;
        ASSERT_EQ(SoQueueGetNodeInfoNotDel(q_, &peeked), 0);
        EXPECT_EQ(peeked.dataLen, 2u) << "peek reports the newer part";

        SoSubFrame out;
        ASSERT_EQ(SoQueueGet(q_, &out), 0);
        EXPECT_EQ(out.data, peeked.data);
        EXPECT_EQ(out.kind, kinds.second);
        EXPECT_EQ(out.pts, 1000);
        EXPECT_EQ(out.duration, 20u);
        EXPECT_EQ(out.dataLen, 4u);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data), 4), "BBAA");
        // Converts the kind's block size to descriptor words: the block is measured from pts, so
        // the bytes between pts and desc are taken off before dividing by 4. Words beyond that
        // count must read as 0, not as values left from the older frame.
        const size_t keptWords = (SoFrameBlockSize(kinds.second) -
                                  (offsetof(SoSubFrame, desc) - offsetof(SoSubFrame, pts))) /
                                 4;
        for (size_t i = 0; i < SO_FRAME_DESC_WORDS; ++i) {
            ASSERT_EQ(out.desc[i], i < keptWords ? second.desc[i] : 0u) << "desc word " << i;
        }
        // Frees the frame only after the last read of out.data, and before the next round resets
        // the queue.
        EXPECT_EQ(SoQueueFree(q_, &out), 0);
    }
}

// The merged frame weighs 2 + 3 = 5 bytes and "c" adds 1, giving 6. Dropping the frame at pts 500
// must take off all 5; subtracting only the newer part's 3 would leave 3 instead of 1.
TEST_F(QueueTest, DroppingAMergedFrameLowersBytesByItsMergedSize) {
    ASSERT_EQ(Put(q_, 1, 500, "AA"), 0);
    ASSERT_EQ(Put(q_, 1, 500, "BBB"), 0);
    ASSERT_EQ(Put(q_, 1, 50, "c"), 0);
    ASSERT_EQ(SoQueueBytes(q_), 6u);
    EXPECT_EQ(SoQueueResetByPts(q_, 100), 0);
    EXPECT_EQ(SoQueueNum(q_), 1u);
    EXPECT_EQ(SoQueueBytes(q_), 1u);
}

TEST_F(QueueTest, FailedCopyIntoTheMergeBufferQueuesTheFrameByItself) {
    // Queued "abc", new "de": the merge buffer holds 5 bytes; the new payload
    // goes to its start (5, 2), the older one behind it (3, 3).
    struct CopyCase {
        const char *name;
        size_t destMax;
        size_t count;
    };
    // The pair of destination size and count tells the two copies apart: after 2 of the 5 bytes
    // are used by "de", 3 remain for "abc".
    for (const CopyCase &c : {CopyCase{"new payload", 5, 2}, CopyCase{"older payload", 3, 3}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SoQueueReset(q_), 0);
        ASSERT_EQ(Put(q_, 1, 7, "abc"), 0);
        // The reset and the injected failure come after the first put, so queuing "abc" is neither
        // disturbed nor logged.
        fakes::Reset();
        fakes::FailMem(fakes::MemFn::Memcpy, 1,
                       [c](size_t max, size_t n) { return max == c.destMax && n == c.count; });
        EXPECT_EQ(Put(q_, 1, 7, "de"), 0);

        std::vector<fakes::LogEntry> logs = fakes::Logs();
        // A single log line also shows that no merge message was written, since the merge did not
        // happen.
        ASSERT_EQ(logs.size(), 1u) << fakes::DumpLogs();
        EXPECT_EQ(logs[0].level, 2);
        EXPECT_EQ(logs[0].tag, "SO_QueueCheckAndMerge");
        EXPECT_EQ(logs[0].format, "[%s:%d] memcpy_s failed!\n");
        // The line number is taken from the log entry itself, so the check survives edits that
        // move the logging call.
        EXPECT_EQ(logs[0].text,
                  Prefix("SO_QueueCheckAndMerge", logs[0].line) + " memcpy_s failed!\n");

        // Both payloads must come out whole and oldest first, whichever of the two copies failed.
        std::vector<queue_test::Taken> out = Drain(q_);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].payload, "abc");
        EXPECT_EQ(out[1].payload, "de");
    }
}

// A merge never takes the merged frame past the byte limit: it is refused
// with a log line and the queued frame stays as it was.
TEST_F(QueueTest, MergeBeyondTheByteLimitIsRefused) {
    SoQueue *small = nullptr;
    ASSERT_EQ(SoQueueInit(1024, 20, &small), 0);
    struct LimitCase {
        const char *name;
        size_t queued;
        size_t sent;
        bool merged;
    };
    // With a limit of 1024 bytes, 600 + 424 just fits and 600 + 425 = 1025 does not. The last case
    // sends a payload that is larger than the whole limit by itself.
    for (const LimitCase &c :
         {LimitCase{"at the limit", 600, 424, true}, LimitCase{"one byte past it", 600, 425, false},
          LimitCase{"far past it", 1000, 5000, false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SoQueueReset(small), 0);
        fakes::Reset();
        ASSERT_EQ(Put(small, 1, 5, std::string(c.queued, 'a')), 0);
        // Unlike a failed copy, which queues the new frame separately and returns 0, a merge over
        // the limit returns -1 and the new frame is not queued.
        EXPECT_EQ(Put(small, 1, 5, std::string(c.sent, 'b')), c.merged ? 0 : -1);
        EXPECT_EQ(SoQueueNum(small), 1u);
        EXPECT_EQ(SoQueueBytes(small), c.merged ? c.queued + c.sent : c.queued);
        // The logged size is that of the would-be merged frame, such as 1025, not that of the
        // frame being sent.
        const std::string refusal = "SO_RETURN,merged frame beyond the byte limit (" +
                                    std::to_string(c.queued + c.sent) + " bytes)";
        EXPECT_EQ(fakes::CountLogs(4, "SoQueuePut", "SO_RETURN,%s (%u bytes)", refusal),
                  c.merged ? 0u : 1u)
            << fakes::DumpLogs();
        EXPECT_EQ(fakes::CountLogs(4, "SoQueuePut", kMergeMsg), c.merged ? 1u : 0u);
        // A frame of another pts is still taken.
        EXPECT_EQ(Put(small, 1, 6, "next"), 0);
    }
    // The fixture's TearDown only releases q_, so this second queue must be released here.
    ASSERT_EQ(SoQueueDeinit(small), 0);
}

}  // namespace
