/*
 * Keeps subtitle packets by stream and time so that seeks can decode them again and cue steps can
 * find their targets. The cache owns a reference to each packet it holds until Clear.
 */
#include "sub_cache.h"

#include <string.h>

namespace view {

void SubCache::Add(const AVPacket *pkt) {
    if (pkt->pts == AV_NOPTS_VALUE) {
        return;
    }
    Packets &cache = tracks_[pkt->stream_index];
    auto range = cache.equal_range(pkt->pts);
    for (auto it = range.first; it != range.second; ++it) {
        const AVPacket *k = it->second;
        // Different cues may share a start time, so only equal bytes count as a duplicate.
        if (k->size == pkt->size &&
            (pkt->size == 0 || memcmp(k->data, pkt->data, pkt->size) == 0)) {
            return;  // read again
        }
    }
    // The clone is a reference of the cache's own; the caller may unref its packet afterwards.
    cache.emplace(pkt->pts, av_packet_clone(pkt));
}

const SubCache::Packets &SubCache::Track(int key) const {
    static const Packets none;
    auto it = tracks_.find(key);
    return it == tracks_.end() ? none : it->second;
}

// Relies on the packets coming in time order. With cues at 1000, 4000 and 8000 and from at 4200,
// +1 returns 8000; -1 returns 1000, since 4000 is not before 3700. Gives -1 if none fits.
int64_t SubCache::CueStep(int key, AVRational tb, int64_t from, int step) const {
    int64_t best = -1;
    // Back: past the start of the cue up now (half a second of slack).
    for (const auto &kv : Track(key)) {
        const int64_t at = av_rescale_q(kv.first, tb, AVRational{1, 1000});
        if (step > 0 && at > from + 50) {
            return at;
        }
        if (step < 0 && at < from - 500) {
            best = at;
        }
    }
    return best;
}

void SubCache::Clear() {
    for (auto &track : tracks_) {
        for (auto &kv : track.second) {
            av_packet_free(&kv.second);
        }
    }
    tracks_.clear();
    refed_.clear();
}

}  // namespace view
