// Helpers on the player's state.
#include "player.h"

#include <algorithm>

namespace view {

int64_t ToMs(int64_t ts, AVRational tb) {
    return ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(ts, tb, AVRational{1, 1000});
}

// From a start of 2000 and a duration of 10000, a target of 20000 lands at 11500; a known duration
// of 500 ms or less allows only the start.
int64_t ClampTarget(const Player *p, int64_t t) {
    const int64_t first = p->media.start_ms;
    const int64_t last = p->media.duration_ms > 0
                             ? first + std::max<int64_t>(p->media.duration_ms - 500, 0)
                             : INT64_MAX;
    return std::max(first, std::min(t, last));
}

void RecycleBuffer(VideoQueue *q, std::vector<uint8_t> *rgba) {
    constexpr size_t kSpareMax = 4;
    if (!rgba->empty() && q->spare.size() < kSpareMax) {
        q->spare.push_back(std::move(*rgba));
    }
    // A moved-from vector has no specified content, so clearing makes it empty on both paths.
    rgba->clear();
}

void FreePackets(std::deque<AVPacket *> *q) {
    for (AVPacket *k : *q) {
        av_packet_free(&k);
    }
    q->clear();
}

uint32_t CueId(Player *p, int64_t start, int64_t end, const std::string &what) {
    auto key = std::make_tuple(start, end, what);
    auto it = p->demux.cue_ids.find(key);
    if (it != p->demux.cue_ids.end()) {
        return it->second;
    }
    // Numbers run from 1 in order of first sight; erasing an entry would make size repeat one.
    uint32_t id = static_cast<uint32_t>(p->demux.cue_ids.size() + 1);
    p->demux.cue_ids.emplace(key, id);
    return id;
}

}  // namespace view
