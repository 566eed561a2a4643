/*
 * Passes the latest seek one way and the styles the other, each tracked by a counter under the one
 * lock. A seek is outstanding while the serial asked differs from the serial served, so the server
 * must call Served after TakeSeek, even when there was nothing to do.
 */
#include "requests.h"

#include <utility>

namespace view {

uint64_t Requests::AskSeek(int64_t to, std::optional<int> track, int cue_step,
                           std::optional<int> audio) {
    std::lock_guard<std::mutex> lock(mu_);
    asked_.serial++;
    asked_.to = to;
    asked_.cue_step = cue_step;
    // Only a given value overwrites: a track switch still waiting survives a later plain seek,
    // while the target and cue step are replaced.
    if (audio) {
        asked_.audio = audio;
    }
    if (track) {
        asked_.track = track;
    }
    return asked_.serial;
}

std::optional<SeekRequest> Requests::TakeSeek() {
    std::lock_guard<std::mutex> lock(mu_);
    if (asked_.serial == served_) {
        return std::nullopt;
    }
    SeekRequest r = asked_;
    // The switches are handed out once, so a later seek doesn't repeat them; the serial stays, and
    // the seek remains outstanding until Served.
    asked_.track.reset();
    asked_.audio.reset();
    return r;
}

void Requests::Served(uint64_t serial) {
    std::lock_guard<std::mutex> lock(mu_);
    // Takes the serial that was served, not the latest: if 5 is asked while 4 is being served,
    // Served(4) leaves 5 outstanding.
    served_ = serial;
}

bool Requests::SeekOutstanding() {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_.serial != served_;
}

uint64_t Requests::LastServed() {
    std::lock_guard<std::mutex> lock(mu_);
    return served_;
}

std::optional<int64_t> Requests::PendingTarget(bool after_seek) {
    std::lock_guard<std::mutex> lock(mu_);
    // Serial 0 means that nothing was ever asked, so `to` holds no target yet.
    if (asked_.serial == 0 || (served_ == asked_.serial && !after_seek)) {
        return std::nullopt;
    }
    return asked_.to;
}

void Requests::PublishHeader(std::string header) {
    std::lock_guard<std::mutex> lock(mu_);
    header_ = std::move(header);
    header_version_++;
}

std::optional<std::string> Requests::TakeHeader(uint64_t *seen) {
    std::lock_guard<std::mutex> lock(mu_);
    // Versions start at 0, so a reader starting at 0 gets nothing before the first publish; after
    // several publishes it gets only the latest.
    if (*seen == header_version_) {
        return std::nullopt;
    }
    *seen = header_version_;
    return header_;
}

}  // namespace view
