/*
 * Keeps a list of log messages and puts a switchable failure in front of the bounded memory
 * functions. Both log functions format through Record into one list; the memory functions ask
 * ShouldFail first and otherwise run the so_bounded rules. The log and the failure requests have a
 * mutex apiece, as calls may come from several threads. Reset leaves the call counters running, so
 * a test that counts memory calls has to compare two readings of MemCalls.
 */
#include "platform_fakes.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/bounded_mem.h"
#include "platform/bounded_mem_impl.h"
#include "platform/player_log.h"

namespace fakes {
namespace {

std::mutex g_logMutex;
std::vector<LogEntry> g_logs;

struct Failure {
    // Used up by matching calls alone; at zero no failure is pending.
    int remaining = 0;
    std::function<bool(size_t, size_t)> when;
};
std::mutex g_memMutex;
// Indexed by the value of MemFn, as is g_calls, so a new enumerator needs both arrays to grow.
Failure g_failures[3];
std::atomic<size_t> g_calls[3];

// The 0 tells the compiler that the arguments come as a va_list, so it checks the format string
// alone.
__attribute__((format(printf, 5, 0))) void Record(bool debug, int level, const char *tag, int line,
                                                  const char *format, va_list args) {
    // A longer message is cut to 2047 characters, and a null format leaves the text empty.
    char text[2048] = {0};
    if (format != nullptr) {
        vsnprintf(text, sizeof text, format, args);
    }
    LogEntry entry{
        debug, level, tag ? tag : "", line, format ? format : "", text, std::this_thread::get_id()};
    if (getenv("SUBOUT_TEST_LOG_ECHO") != nullptr) {
        fprintf(stderr, "log %d [%s:%d] %s\n", level, entry.tag.c_str(), line, text);
    }
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logs.push_back(std::move(entry));
}

// Returns true when this call of fn is to fail.
bool ShouldFail(MemFn fn, size_t destMax, size_t count) {
    int i = static_cast<int>(fn);
    // Counted before the decision, so calls that are made to fail show in MemCalls too.
    g_calls[i].fetch_add(1);
    std::lock_guard<std::mutex> lock(g_memMutex);
    Failure &f = g_failures[i];
    // The predicate runs under g_memMutex and must not call FailMem or the faked memory functions,
    // which would lock it again. A call it rejects leaves remaining as it was.
    if (f.remaining <= 0 || (f.when && !f.when(destMax, count))) {
        return false;
    }
    --f.remaining;
    return true;
}

}  // namespace

std::vector<LogEntry> Logs() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_logs;
}

void ClearLogs() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logs.clear();
}

size_t CountLogs(int level, const std::string &tag, const std::string &format,
                 const std::string &text) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    size_t n = 0;
    for (const LogEntry &e : g_logs) {
        // The format is compared as passed, before its arguments are filled in; text is compared
        // after.
        if (!e.debug && e.level == level && e.tag == tag && e.format == format &&
            (text.empty() || e.text == text)) {
            ++n;
        }
    }
    return n;
}

std::string DumpLogs() {
    std::ostringstream out;
    for (const LogEntry &e : Logs()) {
        out << (e.debug ? "dbg " : "log ") << e.level << " [" << e.tag << ":" << e.line << "] "
            << e.text << "\n";
    }
    return out.str();
}

void FailMem(MemFn fn, int times, std::function<bool(size_t, size_t)> when) {
    std::lock_guard<std::mutex> lock(g_memMutex);
    // Replaces an earlier request for fn instead of adding to it.
    g_failures[static_cast<int>(fn)] = Failure{times, std::move(when)};
}

size_t MemCalls(MemFn fn) {
    return g_calls[static_cast<int>(fn)].load();
}

void Reset() {
    ClearLogs();
    std::lock_guard<std::mutex> lock(g_memMutex);
    for (Failure &f : g_failures) {
        f = Failure{};
    }
}

}  // namespace fakes

using fakes::MemFn;

extern "C" void PlayerPrintf(int level, const char *tag, int line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fakes::Record(false, level, tag, line, format, args);
    va_end(args);
}

// Debug traces may be called with an empty format, so they carry no format
// attribute and pass the format on unchecked.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
extern "C" void PlayerDbgPrintf(int level, const char *tag, int line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fakes::Record(true, level, tag, line, format, args);
    va_end(args);
}
#pragma GCC diagnostic pop

// The shipped rules, with a failure on request in front of them.
extern "C" int memcpy_s(void *dest, size_t destMax, const void *src, size_t count) {
    if (fakes::ShouldFail(MemFn::Memcpy, destMax, count)) {
        // A forced failure leaves dest untouched.
        return EINVAL;
    }
    return so_bounded::Memcpy(dest, destMax, src, count);
}

extern "C" int memmove_s(void *dest, size_t destMax, const void *src, size_t count) {
    if (fakes::ShouldFail(MemFn::Memmove, destMax, count)) {
        return EINVAL;
    }
    return so_bounded::Memmove(dest, destMax, src, count);
}

extern "C" int memset_s(void *dest, size_t destMax, int c, size_t count) {
    if (fakes::ShouldFail(MemFn::Memset, destMax, count)) {
        return EINVAL;
    }
    return so_bounded::Memset(dest, destMax, c, count);
}
