// The subtitle packet cache: every packet of every subtitle track read so
// far (a --sub-file track's all at opening), by track key and pts. A seek or
// a track switch lands on a key frame after the start of a cue that is still
// up at the target, so such cues are decoded again from here; the cue keys
// step through it. Several cues may share a pts. Demux thread once playing
// (the opening fills it before the thread starts).
#ifndef SUBOUT_VIEW_SUB_CACHE_H
#define SUBOUT_VIEW_SUB_CACHE_H

#include <stdint.h>

#include <map>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace view {

class SubCache {
public:
    using Packets = std::multimap<int64_t, AVPacket *>;  // by pts

    SubCache() = default;
    SubCache(const SubCache &) = delete;
    SubCache &operator=(const SubCache &) = delete;
    ~SubCache() { Clear(); }

    // Keeps a copy of the packet, once per track key and pts; one without a
    // pts is not kept. The packet's stream_index is its track key.
    void Add(const AVPacket *pkt);
    // The packets of one track (none if nothing was read of it).
    const Packets &Track(int key) const;
    // Where a cue step (+1 next, -1 previous) from `from` (ms) lands in
    // track `key` of time base tb: the start of the next cue, or of the one
    // before the cue up at `from`; -1 if there is none.
    int64_t CueStep(int key, AVRational tb, int64_t from, int step) const;

    // The pts of cached packets fed again since the last seek or switch:
    // the demuxer reading them again does not decode them twice.
    void MarkRefed(int64_t pts) { refed_.insert(pts); }
    bool Refed(int64_t pts) const { return refed_.count(pts) > 0; }
    void ForgetRefed() { refed_.clear(); }

    // Frees every packet.
    void Clear();

private:
    std::map<int, Packets> tracks_;
    std::set<int64_t> refed_;
};

}  // namespace view

#endif
