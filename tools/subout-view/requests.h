// The request channel between the main thread and the demux thread: the main
// thread asks for seeks (with a track or sound track to switch to, or a step
// to the next or previous cue) and the demux thread serves the latest one;
// the demux thread publishes the shown text track's styles and the main
// thread takes them. Every field is under the one lock; the seek serial is
// kept here alone.
#ifndef SUBOUT_VIEW_REQUESTS_H
#define SUBOUT_VIEW_REQUESTS_H

#include <stdint.h>

#include <mutex>
#include <optional>
#include <string>

namespace view {

// One seek as asked for.
struct SeekRequest {
    uint64_t serial = 0;
    int64_t to = 0;
    int cue_step = 0;          // +1/-1: to the next/previous cue start from `to`
    std::optional<int> track;  // switch to this subtitle track ordinal (-1: none)
    std::optional<int> audio;  // switch to this sound track ordinal
};

class Requests {
public:
    // Main thread: asks for a seek (the latest one asked is served; a track
    // or sound track asked for earlier and not served yet still switches);
    // returns its serial.
    uint64_t AskSeek(int64_t to, std::optional<int> track, int cue_step, std::optional<int> audio);

    // Demux thread: the latest seek asked for and not served yet, if any;
    // Served(serial) when it is done.
    std::optional<SeekRequest> TakeSeek();
    void Served(uint64_t serial);

    // A seek was asked for and not served yet (any thread).
    bool SeekOutstanding();
    // The serial of the last seek served, 0 for none (any thread).
    uint64_t LastServed();
    // The target a seek asked for counts from: where the latest one asked
    // for goes while it is not served yet, or while after_seek says its
    // position has not played yet (main thread); otherwise none.
    std::optional<int64_t> PendingTarget(bool after_seek);

    // Demux thread: the styles of the text track now shown ("" for none).
    void PublishHeader(std::string header);
    // Main thread: the styles, if they changed since *seen (then updated).
    std::optional<std::string> TakeHeader(uint64_t *seen);

private:
    std::mutex mu_;  // guards everything below
    SeekRequest asked_;
    uint64_t served_ = 0;
    std::string header_;
    uint64_t header_version_ = 0;
};

}  // namespace view

#endif
