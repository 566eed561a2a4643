// Test doubles for the host's platform functions: a log sink that records
// every message and bounded memory functions that fail on request. Linked into
// test executables, they take the place of the stand-in libraries.
#ifndef SUBOUT_TESTS_PLATFORM_FAKES_H
#define SUBOUT_TESTS_PLATFORM_FAKES_H

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

struct LogEntry {
    bool debug;  // from PlayerDbgPrintf
    int level;
    std::string tag;
    int line;
    std::string format;  // the format as passed
    std::string text;    // the formatted message
    std::thread::id thread;
};

std::vector<LogEntry> Logs();
void ClearLogs();
// Number of PlayerPrintf messages matching level, tag and format; an empty
// text matches any formatted text.
size_t CountLogs(int level, const std::string &tag, const std::string &format,
                 const std::string &text = std::string());
// Readable dump for failure messages.
std::string DumpLogs();

enum class MemFn { Memcpy, Memmove, Memset };
// Makes the next `times` calls of fn whose (destMax, count) satisfy `when`
// fail with a non-zero code. A null predicate matches every call.
void FailMem(MemFn fn, int times, std::function<bool(size_t destMax, size_t count)> when = {});
// Number of calls of fn made so far.
size_t MemCalls(MemFn fn);
// Clears the log and all pending failures.
void Reset();

}  // namespace fakes

#endif
