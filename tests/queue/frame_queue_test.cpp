// The frame queue without merges: record rules by kind, limits, taking and
// giving back, flushes, argument checks and failing bounded copies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "queue/frame_record.h"
#include "queue_test_util.h"

namespace {

using queue_test::Drain;
using queue_test::Prefix;
using queue_test::Put;
using queue_test::QueueTest;
using queue_test::Take;

// Bytes of desc each supported kind keeps.
size_t KeptDescBytes(uint32_t kind) {
    // Any kind other than 0 and 1 gets the size for kind 2, so callers must pass one of the three
    // supported kinds.
    return kind == 0 ? kSoDescBytesKind0 : kind == 1 ? kSoDescBytesKind1 : kSoDescBytesKind2;
}

// Builds an input in which the fields a put must carry over or clear hold telling values. The pts
// needs more than 32 bits, so a truncated copy would show, and reserved is set although the queue
// is expected to hand it back as 0.
SoSubFrame FullFrame(uint32_t kind, const std::string &payload) {
    SoSubFrame frame = TestFrame(kind, 0x123456789ALL, 40, payload);
    frame.reserved = 0xDEADBEEF;
    frame.duration = 1234;
    auto *desc = reinterpret_cast<uint8_t *>(frame.desc);
    for (size_t i = 0; i < sizeof frame.desc; ++i) {
        // The bytes run 1, 8, 15 and so on, so neighbours differ and a copy that is shifted or cut
        // short does not compare equal.
        desc[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return frame;
}

// One frame of each supported kind goes through put, peek, get and free. Peek and get must give
// the same record, with the desc bytes the kind does not keep cleared to zero.
TEST_F(QueueTest, KindKeepsOnlyItsPartOfTheRecord) {
    const std::string payload = "abc";
    for (uint32_t kind : {0u, 1u, 2u}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        SoSubFrame in = FullFrame(kind, payload);
        ASSERT_EQ(SoQueuePut(q_, &in), 0);

        SoSubFrame peeked;
        // The two output records are filled with different patterns, 0x55 here and 0xAA below. A
        // byte that the queue leaves unwritten would therefore differ in the memcmp of the whole
        // records.
        std::memset(&peeked, 0x55, sizeof peeked);
        ASSERT_EQ(SoQueueGetNodeInfoNotDel(q_, &peeked), 0);
        EXPECT_EQ(SoQueueNum(q_), 1u);

        SoSubFrame out;
        std::memset(&out, 0xAA, sizeof out);
        ASSERT_EQ(SoQueueGet(q_, &out), 0);
        EXPECT_EQ(std::memcmp(&peeked, &out, sizeof out), 0) << "peek and get differ";

        EXPECT_EQ(out.kind, kind);
        EXPECT_EQ(out.reserved, 0u);
        EXPECT_EQ(out.pts, in.pts);
        EXPECT_EQ(out.duration, in.duration);
        EXPECT_EQ(out.dataLen, 3u);
        ASSERT_NE(out.data, nullptr);
        // The queue must hand out its own copy of the payload, because the sender's buffer may be
        // gone by the time the frame is taken.
        EXPECT_NE(out.data, in.data);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data), 3), payload);
        // Index 3 is the byte just after the three payload bytes. Text kinds must have a zero
        // there so that the payload can be read as a C string; bitmaps carry no such promise.
        if (kind != SO_FRAME_KIND_BITMAP) {
            EXPECT_EQ(out.data[3], 0) << "no terminating zero";
        }
        const size_t kept = KeptDescBytes(kind);
        const auto *inDesc = reinterpret_cast<const uint8_t *>(in.desc);
        const auto *outDesc = reinterpret_cast<const uint8_t *>(out.desc);
        EXPECT_EQ(std::memcmp(inDesc, outDesc, kept), 0);
        for (size_t i = kept; i < sizeof out.desc; ++i) {
            ASSERT_EQ(outDesc[i], 0) << "desc byte " << i;
        }
        // Only the record from the get is given back. The peeked one holds the same data pointer,
        // so freeing it as well would release one node twice.
        EXPECT_EQ(SoQueueFree(q_, &out), 0);
    }
    EXPECT_TRUE(fakes::Logs().empty()) << fakes::DumpLogs();
}

// A put of kind 3 succeeds and counts as one frame, but it adds no bytes and logs one line at
// level 2. The taker then gets an empty record in place of what was sent.
TEST_F(QueueTest, UnsupportedKindIsStoredAsAllZeroRecord) {
    SoSubFrame in = FullFrame(3, "abc");
    ASSERT_EQ(SoQueuePut(q_, &in), 0);
    EXPECT_EQ(SoQueueNum(q_), 1u);
    EXPECT_EQ(SoQueueBytes(q_), 0u);
    EXPECT_EQ(fakes::CountLogs(2, "SoQueuePut", "[%s:%d] SoInitNode failed!\n"), 1u)
        << fakes::DumpLogs();

    SoSubFrame out;
    std::memset(&out, 0xAA, sizeof out);
    ASSERT_EQ(SoQueueGet(q_, &out), 0);
    ASSERT_NE(out.data, nullptr);
    SoSubFrame zero;
    std::memset(&zero, 0, sizeof zero);
    // The data pointer is the one field allowed to be set, so it is copied into the expected
    // record before the comparison.
    zero.data = out.data;
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0) << "record is not all zero";
    // SoQueueFree refuses kind 3, yet this give-back works because the stored record reads as kind
    // 0.
    EXPECT_EQ(SoQueueFree(q_, &out), 0);
}

// Puts of kind-0 frames with distinct pts (never merged) against given limits.
struct CapacityCase {
    const char *name;
    uint32_t maxBytes;
    uint32_t maxCount;
    std::vector<size_t> sizes;     // payload size of each put
    std::vector<int32_t> results;  // expected result of each put
};

// Results of n accepted puts followed by one refused put.
std::vector<int32_t> Admitted(size_t n) {
    std::vector<int32_t> results(n, 0);
    results.push_back(-1);
    return results;
}

// The limits are compared with what is already queued, not with the size of the new frame, so 5000
// bytes enter an empty queue limited to 1024. In "bytes just below", 600 + 423 = 1023 is under the
// limit, so a third frame gets in although two are queued. That makes 1024 bytes and three frames,
// and the fourth put is refused. With a frame limit of 0 the count is reached from the start and
// the bytes alone decide, up to the hard cap of 100 frames.
TEST_F(QueueTest, FrameIsRefusedOnlyWhenBothLimitsAreReached) {
    const std::vector<CapacityCase> cases = {
        {"21st small frame", SO_QUEUE_MAX_BYTES, SO_QUEUE_MAX_FRAMES, std::vector<size_t>(21, 10),
         std::vector<int32_t>(21, 0)},
        {"count past its limit while bytes below", 1024, 2, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"byte limit alone, big frame accepted", 1024, 0, {5000, 1}, {0, -1}},
        {"both reached", 1024, 2, {600, 600, 1}, {0, 0, -1}},
        {"bytes just below", 1024, 2, {600, 423, 1, 1}, {0, 0, 0, -1}},
        // However small the frames, a queue holds at most 100 times its frame
        // limit (and at least 100 frames).
        {"flood of empty frames", SO_QUEUE_MAX_BYTES, SO_QUEUE_MAX_FRAMES,
         std::vector<size_t>(SO_QUEUE_HARD_MAX_FRAMES + 1, 0), Admitted(SO_QUEUE_HARD_MAX_FRAMES)},
        {"flood of 1-byte frames", SO_QUEUE_MAX_BYTES, SO_QUEUE_MAX_FRAMES,
         std::vector<size_t>(SO_QUEUE_HARD_MAX_FRAMES + 1, 1), Admitted(SO_QUEUE_HARD_MAX_FRAMES)},
        {"flood with a frame limit of 0", 1024, 0, std::vector<size_t>(101, 0), Admitted(100)},
    };
    for (const CapacityCase &c : cases) {
        SCOPED_TRACE(c.name);
        Reinit(c.maxBytes, c.maxCount);
        fakes::Reset();
        uint32_t count = 0;
        uint32_t bytes = 0;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(Put(q_, 0, static_cast<int64_t>(i), std::string(c.sizes[i], 'x')),
                      c.results[i])
                << "put " << i;
            // The expected totals grow on accepted puts only, and by the payload size alone.
            // Neither the record nor a terminating zero counts towards the bytes.
            if (c.results[i] == 0) {
                ++count;
                bytes += static_cast<uint32_t>(c.sizes[i]);
            }
            EXPECT_EQ(SoQueueNum(q_), count);
            EXPECT_EQ(SoQueueBytes(q_), bytes);
        }
        // Being full is an ordinary result that the sender sees from the return value, so it must
        // leave nothing in the log.
        EXPECT_TRUE(fakes::Logs().empty()) << fakes::DumpLogs();
    }
}

// The queue is filled to the hard cap with one-byte kind-1 frames of pts 0, 1, 2 and so on. A "b"
// with a new pts is refused, while a "b" with the pts of the newest frame joins that frame. The
// count then stays the same and the bytes grow by one.
TEST_F(QueueTest, MergeIntoAFullQueueStillJoinsTheFrames) {
    for (uint32_t i = 0; i < SO_QUEUE_HARD_MAX_FRAMES; ++i) {
        ASSERT_EQ(Put(q_, 1, i, "a"), 0);
    }
    ASSERT_EQ(Put(q_, 1, SO_QUEUE_HARD_MAX_FRAMES, "b"), -1);
    // One frame out, one in: the count stays at the cap.
    EXPECT_EQ(Put(q_, 1, SO_QUEUE_HARD_MAX_FRAMES - 1, "b"), 0);
    EXPECT_EQ(SoQueueNum(q_), SO_QUEUE_HARD_MAX_FRAMES);
    EXPECT_EQ(SoQueueBytes(q_), SO_QUEUE_HARD_MAX_FRAMES + 1);
}

// A record that promises a payload without pointing at one is refused before
// the queue allocates or initialises anything, whatever the length.
TEST_F(QueueTest, MissingPayloadWithALengthIsRefused) {
    // This frame shares pts 5, and in one round also the kind, with the records refused below. It
    // would be a candidate for a merge, so finding it untouched at the end shows that the refusal
    // comes before any joining.
    ASSERT_EQ(Put(q_, 1, 5, "older"), 0);
    for (uint32_t kind : {0u, 1u, 2u}) {
        // The lengths go up to the largest 32-bit value, where adding even one spare byte in 32
        // bits would wrap to 0 and ask for a tiny buffer.
        for (uint32_t len : {1u, 0x10000000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " dataLen " + std::to_string(len));
            fakes::Reset();
            SoSubFrame frame = TestFrame(kind, 5, 40);
            frame.dataLen = len;
            // Making a node zeroes its record through the bounded memset, so an unchanged call
            // count shows that no node was begun.
            const size_t memsets = fakes::MemCalls(fakes::MemFn::Memset);
            EXPECT_EQ(SoQueuePut(q_, &frame), -1);
            EXPECT_EQ(fakes::MemCalls(fakes::MemFn::Memset), memsets) << "a node was made";
            ASSERT_EQ(fakes::Logs().size(), 1u) << fakes::DumpLogs();
            EXPECT_EQ(fakes::CountLogs(4, "SoQueuePut", "SO_RETURN,%s (%u bytes)",
                                       "SO_RETURN,data is NULL but dataLen is not 0 (" +
                                           std::to_string(len) + " bytes)"),
                      1u)
                << fakes::DumpLogs();
            EXPECT_EQ(SoQueueNum(q_), 1u);
            EXPECT_EQ(SoQueueBytes(q_), 5u);
        }
    }
    std::vector<queue_test::Taken> out = Drain(q_);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, "older");
}

// Frames of three kinds with rising pts come back in the order they were put. The byte count is
// the sum of the payloads, 3 + 4 + 1 = 8, and a get or peek on an empty queue returns -1 without
// logging.
TEST_F(QueueTest, FramesComeOutOldestFirstAndLeaveAnEmptyQueue) {
    SoSubFrame none;
    EXPECT_EQ(SoQueueGet(q_, &none), -1);
    EXPECT_EQ(SoQueueGetNodeInfoNotDel(q_, &none), -1);

    ASSERT_EQ(Put(q_, 1, 10, "one"), 0);
    ASSERT_EQ(Put(q_, 2, 20, "two!"), 0);
    ASSERT_EQ(Put(q_, 0, 30, "3"), 0);
    EXPECT_EQ(SoQueueNum(q_), 3u);
    EXPECT_EQ(SoQueueBytes(q_), 8u);

    SoSubFrame peeked;
    ASSERT_EQ(SoQueueGetNodeInfoNotDel(q_, &peeked), 0);
    EXPECT_EQ(peeked.pts, 10);
    EXPECT_EQ(SoQueueNum(q_), 3u);

    std::vector<queue_test::Taken> out = Drain(q_);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].rec.pts, 10);
    EXPECT_EQ(out[0].payload, "one");
    EXPECT_EQ(out[1].rec.pts, 20);
    EXPECT_EQ(out[1].payload, "two!");
    EXPECT_EQ(out[2].rec.pts, 30);
    EXPECT_EQ(out[2].payload, "3");
    EXPECT_EQ(SoQueueNum(q_), 0u);
    EXPECT_EQ(SoQueueBytes(q_), 0u);
    EXPECT_EQ(SoQueueGet(q_, &none), -1);
    EXPECT_TRUE(fakes::Logs().empty()) << fakes::DumpLogs();
}

TEST_F(QueueTest, FlushEmptiesTheQueueAndKeepsTheLimits) {
    // Both calls must behave alike on a valid queue, so they run through the same steps.
    const std::vector<std::pair<const char *, int32_t (*)(SoQueue *)>> flushes = {
        {"SoQueueReset", SoQueueReset}, {"SoQueueRemove", SoQueueRemove}};
    for (const auto &flush : flushes) {
        SCOPED_TRACE(flush.first);
        // With one frame allowed, a 2000-byte frame reaches both limits at once and the next put
        // fails. Repeating this after the flush shows that the limits survived and that the old
        // totals were cleared.
        Reinit(1024, 1);
        ASSERT_EQ(Put(q_, 0, 1, std::string(2000, 'a')), 0);
        ASSERT_EQ(Put(q_, 0, 2, "b"), -1);
        EXPECT_EQ(flush.second(q_), 0);
        EXPECT_EQ(SoQueueNum(q_), 0u);
        EXPECT_EQ(SoQueueBytes(q_), 0u);
        // Same limits as before: one big frame fits, the next does not.
        EXPECT_EQ(Put(q_, 0, 3, std::string(2000, 'c')), 0);
        EXPECT_EQ(Put(q_, 0, 4, "d"), -1);
        EXPECT_EQ(flush.second(q_), 0);
        EXPECT_EQ(flush.second(q_), 0) << "flushing an empty queue";
    }
}

// A get unlinks the node and passes it to the taker, so neither a flush nor the end of the queue
// may release it. The taker holds it until SoQueueFree.
TEST_F(QueueTest, TakenFrameOutlivesFlushAndDeinit) {
    ASSERT_EQ(Put(q_, 1, 1, "kept"), 0);
    ASSERT_EQ(Put(q_, 1, 2, "flushed"), 0);
    SoSubFrame taken;
    ASSERT_EQ(SoQueueGet(q_, &taken), 0);
    EXPECT_EQ(SoQueueReset(q_), 0);
    // The taken frame has pts 1, which is later than -1, so this flush would drop it if the queue
    // could still reach it.
    EXPECT_EQ(SoQueueResetByPts(q_, -1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(taken.data)), "kept");
    EXPECT_EQ(SoQueueFree(q_, &taken), 0);

    ASSERT_EQ(Put(q_, 1, 3, "late"), 0);
    ASSERT_EQ(SoQueueGet(q_, &taken), 0);
    ASSERT_EQ(SoQueueDeinit(q_), 0);
    // The old handle is dead from here on. SoQueueInit stores a new queue in it below, which is
    // needed because SoQueueFree rejects a null queue.
    q_ = nullptr;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(taken.data)), "late");
    // The node's memory is the taker's; give it back through a fresh queue.
    ASSERT_EQ(SoQueueInit(1024, 1, &q_), 0);
    EXPECT_EQ(SoQueueFree(q_, &taken), 0);
}

TEST_F(QueueTest, FreeRefusesRecordsThatNameNoNode) {
    ASSERT_EQ(Put(q_, 1, 1, "abc"), 0);
    SoSubFrame taken;
    ASSERT_EQ(SoQueueGet(q_, &taken), 0);

    // The altered copies still point at the same node as the taken record, or keep its kind. A
    // call that released the node through one of them would make the last two checks work on freed
    // memory.
    SoSubFrame badKind = taken;
    badKind.kind = 3;
    SoSubFrame noData = taken;
    noData.data = nullptr;
    EXPECT_EQ(SoQueueFree(q_, &badKind), -1);
    EXPECT_EQ(SoQueueFree(q_, &noData), -1);
    EXPECT_EQ(fakes::CountLogs(4, "SoQueueFree", "SO_RETURN,%s", "SO_RETURN,"), 2u)
        << fakes::DumpLogs();
    // Nothing was released: the payload is intact and the real give-back works.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(taken.data)), "abc");
    EXPECT_EQ(SoQueueFree(q_, &taken), 0);
}

// The byte count of a queue cannot wrap: with two frames of 2 GiB queued (the
// frame limit), a third frame is refused. Only the payload copies are skipped
// (failed on purpose), so the test needs address space, not memory.
TEST_F(QueueTest, ByteCountDoesNotWrapPastFourGiB) {
    if (sizeof(void *) < 8) {
        GTEST_SKIP() << "a 32-bit process cannot hold 4 GiB of frames";
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow of 4 GiB of heap costs real memory";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizers' shadow of 4 GiB of heap costs real memory";
#endif
#endif
    SoQueue *two = nullptr;
    ASSERT_EQ(SoQueueInit(SO_QUEUE_MAX_BYTES, 2, &two), 0);
    constexpr size_t kBig = size_t{1} << 31;
    // Only calls with a destination of 2 GiB or more match, so the small record and block
    // operations still work. Failing the payload memset matters as much as failing the copy,
    // because zeroing the buffer would also touch all of its memory.
    auto big = [](size_t destMax, size_t) { return destMax >= kBig; };
    fakes::FailMem(fakes::MemFn::Memset, 100, big);
    fakes::FailMem(fakes::MemFn::Memcpy, 100, big);
    static const uint8_t pixels[16] = {};
    SoSubFrame frame = TestFrame(SO_FRAME_KIND_BITMAP, 1, 40, "");
    frame.data = pixels;  // never read: the copy fails first
    frame.dataLen = static_cast<uint32_t>(kBig);
    ASSERT_EQ(SoQueuePut(two, &frame), 0);
    frame.pts = 2;
    ASSERT_EQ(SoQueuePut(two, &frame), 0);
    // Two frames of 2^31 bytes make 2^32, which a 32-bit counter would hold as 0. The queue would
    // then seem to be below its byte limit and would admit the third frame.
    EXPECT_EQ(SoQueueBytes(two), uint64_t{2} * kBig);
    EXPECT_EQ(Put(two, 1, 3, "one frame too many"), -1);
    EXPECT_EQ(SoQueueNum(two), 2u);
    ASSERT_EQ(SoQueueDeinit(two), 0);
}

struct ResetByPtsCase {
    const char *name;
    std::vector<int64_t> pts;  // oldest first
    int64_t reference;
    std::vector<int64_t> kept;
};

// The walk starts at the oldest frame, keeps those not later than the reference and drops later
// ones, until it meets a frame older than one it has dropped. For {500, 600, 200, 300, 50} and
// reference 100 it drops 500 and 600, then stops at 200 because 200 < 600. So 200 and 300 stay
// although both are later than 100. An equal pts does not stop it: {101, 102, 102} is dropped
// whole.
TEST_F(QueueTest, ResetByPtsDropsLaterFramesUntilTimeGoesBack) {
    const std::vector<ResetByPtsCase> cases = {
        {"stops at 200", {500, 600, 200, 300, 50}, 100, {200, 300, 50}},
        {"keeps earlier, stops at 70", {50, 80, 500, 70}, 100, {50, 80, 70}},
        {"empty queue", {}, 100, {}},
        {"all later", {101, 102, 102}, 100, {}},
        {"equal pts kept", {100, 100}, 100, {100, 100}},
        // Times at or below zero follow the same rule: only a frame older
        // than one already dropped stops the walk.
        {"negative pts kept, later dropped", {-5, 500}, 100, {-5}},
        {"negative reference", {-1, 0, 5}, -2, {}},
        {"all after a negative reference", {-100, 500, 600}, -1000, {}},
        {"negative, stops at an older one", {-2000, -100, 500, -300}, -1000, {-2000, -300}},
        {"zero reference", {0, -1, 1}, 0, {0, -1}},
    };
    const std::string payload(10, 'p');
    for (const ResetByPtsCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SoQueueReset(q_), 0);
        for (int64_t pts : c.pts) {
            ASSERT_EQ(Put(q_, 0, pts, payload), 0);
        }
        EXPECT_EQ(SoQueueResetByPts(q_, c.reference), 0);
        EXPECT_EQ(SoQueueNum(q_), c.kept.size());
        // Each payload is 10 bytes, so three kept frames must leave exactly 30. A dropped frame
        // whose bytes were not subtracted would show here.
        EXPECT_EQ(SoQueueBytes(q_), c.kept.size() * payload.size());
        std::vector<int64_t> left;
        for (const queue_test::Taken &t : Drain(q_)) {
            left.push_back(t.rec.pts);
        }
        EXPECT_EQ(left, c.kept);
    }
    EXPECT_TRUE(fakes::Logs().empty()) << fakes::DumpLogs();
}

struct NullCase {
    const char *tag;
    std::function<int64_t(SoQueue *)> call;
    // Kept in 64 bits so that the signed -1 of most calls and the unsigned 0xFFFFFFFF of
    // SoQueueNum stay two different values.
    int64_t result;
    const char *reason;
};

TEST_F(QueueTest, NullArgumentsAreLoggedAndChangeNothing) {
    // Static storage lets the lambdas below use the frame without capturing it. It is assigned in
    // a separate statement because a static initialiser would run only once, even if the test is
    // repeated.
    static SoSubFrame frame;
    frame = TestFrame(1, 1, 40, "");
    const std::vector<NullCase> cases = {
        {"SoQueueInit", [](SoQueue *) { return SoQueueInit(1024, 1, nullptr); }, -1,
         "invalid handle"},
        {"SoQueueDeinit", [](SoQueue *) { return SoQueueDeinit(nullptr); }, -1, ""},
        {"SoQueueRemove", [](SoQueue *) { return SoQueueRemove(nullptr); }, -1, ""},
        {"SoQueueRemove", [](SoQueue *) { return SoQueueReset(nullptr); }, -1, ""},
        {"SoQueuePut", [](SoQueue *) { return SoQueuePut(nullptr, &frame); }, -1, ""},
        {"SoQueuePut", [](SoQueue *q) { return SoQueuePut(q, nullptr); }, -1, ""},
        {"SoQueueGet", [](SoQueue *) { return SoQueueGet(nullptr, &frame); }, -1, ""},
        {"SoQueueGet", [](SoQueue *q) { return SoQueueGet(q, nullptr); }, -1, ""},
        {"SoQueueGetNodeInfoNotDel",
         [](SoQueue *) { return SoQueueGetNodeInfoNotDel(nullptr, &frame); }, -1, ""},
        {"SoQueueGetNodeInfoNotDel",
         [](SoQueue *q) { return SoQueueGetNodeInfoNotDel(q, nullptr); }, -1, ""},
        {"SoQueueFree", [](SoQueue *) { return SoQueueFree(nullptr, &frame); }, -1, ""},
        {"SoQueueFree", [](SoQueue *q) { return SoQueueFree(q, nullptr); }, -1, ""},
        {"SoQueueResetByPts", [](SoQueue *) { return SoQueueResetByPts(nullptr, 0); }, -1, ""},
        {"SoQueueNum", [](SoQueue *) { return SoQueueNum(nullptr); }, 0xFFFFFFFFLL, ""},
    };
    // One frame of one byte is queued first, so a rejected call that still took, dropped or added
    // something would change the count or the bytes.
    ASSERT_EQ(Put(q_, 1, 1, "x"), 0);
    for (const NullCase &c : cases) {
        SCOPED_TRACE(c.tag);
        fakes::Reset();
        EXPECT_EQ(c.call(q_), c.result);
        EXPECT_EQ(fakes::CountLogs(4, c.tag, "SO_RETURN,%s", std::string("SO_RETURN,") + c.reason),
                  1u)
            << fakes::DumpLogs();
        EXPECT_EQ(fakes::Logs().size(), 1u) << fakes::DumpLogs();
        EXPECT_EQ(SoQueueNum(q_), 1u);
        EXPECT_EQ(SoQueueBytes(q_), 1u);
    }
}

// The lower bound is inclusive: 1023 is refused and 1024 accepted. A refused init leaves the
// caller's handle as it was, here null.
TEST(QueueInit, ByteLimitMustBeAtLeast1024) {
    fakes::Reset();
    SoQueue *q = nullptr;
    EXPECT_EQ(SoQueueInit(1023, 20, &q), -1);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(fakes::CountLogs(4, "SoQueueInit", "SO_RETURN,%s",
                               "SO_RETURN,### Queue size is less than 1024!\n"),
              1u)
        << fakes::DumpLogs();

    ASSERT_EQ(SoQueueInit(1024, 0, &q), 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(SoQueueNum(q), 0u);
    EXPECT_EQ(Put(q, 1, 1, "x"), 0) << "a frame limit of 0 still admits while bytes are below";
    EXPECT_EQ(SoQueueDeinit(q), 0);
}

// A bounded function that fails once at a chosen call, and the message it
// must leave.
struct MemFailCase {
    const char *name;
    fakes::MemFn fn;
    // Picks the call to fail by destination size and byte count. An empty function sets no
    // condition, which suits the init case, where the first memset is the one wanted.
    std::function<bool(size_t, size_t)> when;
    enum Op { kInit, kPut, kGet, kPeek } op;
    int level;
    const char *tag;
    const char *argTag;  // first argument of the message
    const char *what;    // name of the failed function in the message
};

// A failed bounded copy or clear must cost one log line and nothing more: the put, peek or get
// still returns 0 and the frame can still be given back. The calls are told apart by their sizes.
// For the payload "abc" that is 3 bytes into a room of 7, and for the others the size of the
// record or of the whole block.
TEST(QueueMemFailure, FailedCopyIsLoggedAndTheCallGoesOn) {
    using fakes::MemFn;
    constexpr size_t kRec = sizeof(SoSubFrame);
    const size_t block1 = SoFrameBlockSize(SO_FRAME_KIND_TEXT);
    const std::vector<MemFailCase> cases = {
        {"zeroing the queue",
         MemFn::Memset,
         {},
         MemFailCase::kInit,
         3,
         "SoQueueInit",
         "SoQueueInit",
         "memset_s"},
        {"zeroing the stored record", MemFn::Memset,
         [](size_t max, size_t n) { return max == kRec && n == kRec; }, MemFailCase::kPut, 3,
         "SoQueuePut", "SoQueuePut", "memset_s"},
        {"zeroing the payload", MemFn::Memset,
         [](size_t max, size_t n) { return max == 7 && n == 3; }, MemFailCase::kPut, 3,
         "SoQueuePut", "SoQueuePut", "memset_s"},
        {"copying the payload", MemFn::Memcpy,
         [](size_t max, size_t n) { return max == 7 && n == 3; }, MemFailCase::kPut, 3,
         "SoInitNode", "SoInitNode", "memcpy_s"},
        {"copying the block", MemFn::Memcpy,
         [block1](size_t max, size_t n) { return max == block1 && n == block1; }, MemFailCase::kPut,
         3, "SoInitNode", "SoInitNode", "memcpy_s"},
        {"copying out on get", MemFn::Memcpy,
         [](size_t max, size_t n) { return max == kRec && n == kRec; }, MemFailCase::kGet, 3,
         "SoQueueGet", "SoQueueGet", "memcpy_s"},
        {"copying out on peek", MemFn::Memcpy,
         [](size_t max, size_t n) { return max == kRec && n == kRec; }, MemFailCase::kPeek, 3,
         "SoQueueGetNodeInfoNotDel", "SoQueueGetNodeInfoNotDel", "memcpy_s"},
    };
    for (const MemFailCase &c : cases) {
        SCOPED_TRACE(c.name);
        fakes::Reset();
        SoQueue *q = nullptr;
        if (c.op == MemFailCase::kInit) {
            fakes::FailMem(c.fn, 1, c.when);
        }
        ASSERT_EQ(SoQueueInit(1024, 4, &q), 0);
        if (c.op == MemFailCase::kPut) {
            // Each failure is armed just before the step it belongs to. Get and peek copy out with
            // the same sizes, so arming early could let another call use up the single failure.
            fakes::FailMem(c.fn, 1, c.when);
        }
        EXPECT_EQ(Put(q, 1, 1, "abc"), 0);
        EXPECT_EQ(SoQueueNum(q), 1u);
        SoSubFrame out;
        std::memset(&out, 0, sizeof out);
        if (c.op == MemFailCase::kPeek) {
            fakes::FailMem(c.fn, 1, c.when);
            EXPECT_EQ(SoQueueGetNodeInfoNotDel(q, &out), 0);
            EXPECT_NE(out.data, nullptr);
        }
        if (c.op == MemFailCase::kGet) {
            fakes::FailMem(c.fn, 1, c.when);
        }
        // In the peek case the failure is already spent, so this get must still find the frame,
        // since peeking does not remove it.
        EXPECT_EQ(SoQueueGet(q, &out), 0);
        EXPECT_EQ(out.dataLen, 3u);
        EXPECT_EQ(SoQueueFree(q, &out), 0);

        std::vector<fakes::LogEntry> logs = fakes::Logs();
        ASSERT_EQ(logs.size(), 1u) << fakes::DumpLogs();
        EXPECT_EQ(logs[0].level, c.level);
        EXPECT_EQ(logs[0].tag, c.tag);
        EXPECT_EQ(logs[0].format, "[%s:%d] %s failed\n");
        // The line number inside the message is taken from the log entry itself, so the test does
        // not depend on where the library's source places the call.
        EXPECT_EQ(logs[0].text, Prefix(c.argTag, logs[0].line) + " " + c.what + " failed\n");
        EXPECT_EQ(SoQueueDeinit(q), 0);
    }
}

// A putting and a taking thread on one queue; pairs of frames share a pts and
// may be merged or not, depending on when the taker runs.
TEST(QueueThreads, EveryPayloadArrivesOnceAndInOrder) {
    fakes::Reset();
    SoQueue *q = nullptr;
    // Payloads are at most six bytes long, such as "a1999;", so a slow taker lets far more than
    // four frames gather. Puts are then refused once 1024 bytes are queued.
    ASSERT_EQ(SoQueueInit(1024, 4, &q), 0);
    constexpr int kPairs = 2000;
    // Raised when the time runs out, so that the producer leaves its retry loop and the join below
    // cannot hang.
    std::atomic<bool> giveUp{false};
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < kPairs && !giveUp; ++i) {
            for (const char *part : {"a", "b"}) {
                const std::string payload = part + std::to_string(i) + ";";
                // A refused put leaves nothing behind in the queue, so sending the same payload
                // again cannot make it arrive twice.
                while (Put(q, 1, i, payload) != 0 && !giveUp) {
                    std::this_thread::yield();
                }
            }
        }
        done = true;
    });
    std::string received;
    int64_t lastPts = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The order of the two reads matters. The producer sets done after its last put, so once done
    // is seen, a count of 0 means that nothing more can come. Reading the count first could miss a
    // frame put between the two reads.
    while (!done || SoQueueNum(q) > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            giveUp = true;
            ADD_FAILURE() << "frames did not arrive";
            break;
        }
        SoSubFrame frame;
        if (SoQueueGet(q, &frame) != 0) {
            std::this_thread::yield();
            continue;
        }
        // Equal values are allowed because an unmerged pair arrives as two frames with one pts.
        // Starting from -1 lets the first pair, with pts 0, pass.
        EXPECT_GE(frame.pts, lastPts);
        lastPts = frame.pts;
        received.append(reinterpret_cast<const char *>(frame.data), frame.dataLen);
        EXPECT_EQ(frame.data[frame.dataLen], 0);
        EXPECT_EQ(SoQueueFree(q, &frame), 0);
    }
    producer.join();

    // Each pair arrives as "a<i>;b<i>;" (two frames) or "b<i>;a<i>;" (merged).
    std::string::size_type pos = 0;
    for (int i = 0; i < kPairs && !giveUp; ++i) {
        const std::string a = "a" + std::to_string(i) + ";";
        const std::string b = "b" + std::to_string(i) + ";";
        // Both orders have the same length, so one slice serves for either. For pair 7 it is six
        // characters, "a7;b7;" or "b7;a7;", the second because a merge puts the newer payload in
        // front.
        const std::string next = received.substr(pos, a.size() + b.size());
        ASSERT_TRUE(next == a + b || next == b + a) << "pair " << i << ": " << next;
        pos += next.size();
    }
    // Text left over after the last pair would mean that some payload arrived more than once.
    EXPECT_EQ(pos, received.size());
    EXPECT_EQ(SoQueueBytes(q), 0u);
    EXPECT_EQ(SoQueueDeinit(q), 0);
}

}  // namespace
