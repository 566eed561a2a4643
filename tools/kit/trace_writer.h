// The trace of docs/trace.md: one JSON object per line, each with "ev", the
// player clock ("clock", ms) and the monotonic time since the player's origin
// ("mono", ms with fractions). Lines are written whole and flushed, so the
// file can be read while the player runs.
#ifndef SUBOUT_KIT_TRACE_WRITER_H
#define SUBOUT_KIT_TRACE_WRITER_H

#include <stdint.h>
#include <stdio.h>

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace kit {

// An event with its three common fields; the caller adds its own.
nlohmann::json TraceEvent(const char *ev, int64_t clock, double mono);

class TraceWriter {
public:
    TraceWriter() = default;
    ~TraceWriter();
    TraceWriter(const TraceWriter &) = delete;
    TraceWriter &operator=(const TraceWriter &) = delete;

    // Creates the file (main thread, before any Write). False with errno set.
    bool Open(const std::string &path);
    // Sets the origin of "mono" to now (by default: when it was opened).
    void SetOrigin();
    // Monotonic ms since the origin. Any thread.
    double Mono() const;
    // An event stamped with Mono(). Any thread.
    nlohmann::json Event(const char *ev, int64_t clock) const;
    // Writes one line; does nothing when no file is open. Any thread.
    void Write(const nlohmann::json &event);
    // Closes the file; false if a write or the close failed (main thread,
    // after the last Write).
    bool Close();
    bool is_open() const { return f_ != nullptr; }

private:
    std::mutex mu_;  // guards f_'s writes and ok_
    FILE *f_ = nullptr;
    bool ok_ = true;
    double origin_ = 0;
};

}  // namespace kit

#endif
