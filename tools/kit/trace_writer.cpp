/*
 * Turns events into lines of JSON and appends them to a file under a mutex. A failed write doesn't
 * stop later ones; it stays recorded in ok_ until Close reports it.
 */
#include "trace_writer.h"

#include "mono_clock.h"

namespace kit {

nlohmann::json TraceEvent(const char *ev, int64_t clock, double mono) {
    return nlohmann::json{{"ev", ev}, {"clock", clock}, {"mono", mono}};
}

TraceWriter::~TraceWriter() {
    Close();
}

bool TraceWriter::Open(const std::string &path) {
    f_ = fopen(path.c_str(), "w");
    origin_ = MonoMs();
    return f_ != nullptr;
}

void TraceWriter::SetOrigin() {
    origin_ = MonoMs();
}

double TraceWriter::Mono() const {
    return MonoMs() - origin_;
}

nlohmann::json TraceWriter::Event(const char *ev, int64_t clock) const {
    return TraceEvent(ev, clock, Mono());
}

void TraceWriter::Write(const nlohmann::json &event) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!f_) {
        return;
    }
    // Invalid UTF-8 (e.g. in a cue) is replaced rather than ending the run.
    std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Indent -1 keeps the object on one line and dump escapes line breaks inside strings, so this
    // is the record's only newline.
    line += '\n';
    if (fwrite(line.data(), 1, line.size(), f_) != line.size() || fflush(f_) != 0) {
        ok_ = false;
    }
}

bool TraceWriter::Close() {
    std::lock_guard<std::mutex> lock(mu_);
    if (f_ && fclose(f_) != 0) {
        ok_ = false;
    }
    // Cleared even if fclose failed, since the stream is gone either way; the destructor's
    // repeated Close then closes nothing.
    f_ = nullptr;
    return ok_;
}

}  // namespace kit
