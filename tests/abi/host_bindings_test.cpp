// A host that brings its own log and bounded memory functions: libsubout.so
// imports them, so the definitions in this executable must be the ones called.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "subout.h"
#include "subout_platform.h"  // as a host would: the definitions below must match it

namespace {

// Defines the log and memory functions that the library imports, and has them record their use:
// log calls go into a locked list, memory calls raise a counter. The tests then call the library
// and look at those records to see that its calls arrived here. The counters and the list are
// shared by the whole process, so a test empties the list or takes a count before the step it
// measures.
struct HostLog {
    int level;
    std::string tag;
    std::string format;
    std::string text;
};

std::mutex logMutex;
std::vector<HostLog> hostLogs;
std::atomic<int> hostDbgCalls{0};
std::atomic<int> hostMemCalls{0};

// The swap hands the lines over and empties the list under one lock, so a line logged meanwhile is
// neither lost nor returned twice.
std::vector<HostLog> TakeLogs() {
    std::lock_guard<std::mutex> lock(logMutex);
    std::vector<HostLog> taken;
    taken.swap(hostLogs);
    return taken;
}

}  // namespace

// The C name and default visibility let the dynamic linker bind the shared library's imports to
// these definitions.
#define HOST_API extern "C" __attribute__((visibility("default")))

HOST_API __attribute__((format(printf, 4, 5))) void PlayerPrintf(int level, const char *tag,
                                                                 int line, const char *format,
                                                                 ...) {
    (void)line;
    // Longer messages are cut to 511 characters plus the terminator. Formatting happens before the
    // lock is taken, so logging threads wait only for the append.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(logMutex);
    hostLogs.push_back({level, tag, format, text});
}

HOST_API void PlayerDbgPrintf(int, const char *, int, const char *, ...) {
    ++hostDbgCalls;
}

HOST_API int memcpy_s(void *dest, size_t destMax, const void *src, size_t count) {
    ++hostMemCalls;
    if (dest == nullptr || src == nullptr || count > destMax) {
        return 1;
    }
    memcpy(dest, src, count);
    return 0;
}

HOST_API int memmove_s(void *dest, size_t destMax, const void *src, size_t count) {
    ++hostMemCalls;
    if (dest == nullptr || src == nullptr || count > destMax) {
        return 1;
    }
    memmove(dest, src, count);
    return 0;
}

HOST_API int memset_s(void *dest, size_t destMax, int c, size_t count) {
    ++hostMemCalls;
    if (dest == nullptr || count > destMax) {
        return 1;
    }
    memset(dest, c, count);
    return 0;
}

TEST(HostBindings, FailuresReachTheHostLogFunction) {
    TakeLogs();
    // Handle 0 fails the magic check before any slot is looked at, so this needs no Init and no
    // instance. The tag is the exported function's name because the call passes __func__ down.
    EXPECT_EQ(ZQ_SVR_SO_SetOffset(0, 0), -1);
    std::vector<HostLog> logs = TakeLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, 4);
    EXPECT_EQ(logs[0].tag, "ZQ_SVR_SO_SetOffset");
    EXPECT_EQ(logs[0].format, "SO_RETURN,%s");
    EXPECT_EQ(logs[0].text, "SO_RETURN,invalid handle");
}

TEST(HostBindings, QueueCopiesGoThroughTheHostMemoryFunctions) {
    SoQueue *queue = nullptr;
    ASSERT_EQ(SoQueueInit(SO_QUEUE_MIN_BYTES * 4, 4, &queue), 0);
    static const char payload[] = "host copy";
    SoSubFrame frame;
    memset(&frame, 0, sizeof frame);
    frame.kind = SO_FRAME_KIND_TEXT;
    frame.pts = 40;
    frame.data = reinterpret_cast<const uint8_t *>(payload);
    // The array holds 10 bytes with its terminator; only the 9 of the text are sent.
    frame.dataLen = sizeof payload - 1;

    int before = hostMemCalls.load();
    ASSERT_EQ(SoQueuePut(queue, &frame), 0);
    // Only a rise is required, so the queue may split its copying into any number of calls.
    EXPECT_GT(hostMemCalls.load(), before);

    // The host's functions really did the copy the queue relies on.
    SoSubFrame out;
    ASSERT_EQ(SoQueueGet(queue, &out), 0);
    EXPECT_EQ(out.pts, 40);
    ASSERT_EQ(out.dataLen, frame.dataLen);
    // The bytes are compared before SoQueueFree gives the frame back to the queue.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data), out.dataLen), payload);
    EXPECT_EQ(SoQueueFree(queue, &out), 0);
    EXPECT_EQ(SoQueueDeinit(queue), 0);
    EXPECT_TRUE(TakeLogs().empty());
}
