// Seeking, in the order the integration guide gives: stop feeding, flush the
// library, move the clock, then feed again from the new position.
#include "seek.h"

#include <algorithm>
#include <mutex>

#include "demux.h"
#include "media.h"
#include "player.h"
#include "subtitles.h"

namespace view {
namespace {

// Opens the decoder of the new track and hands its styles to the render loop.
void SwitchTrack(Player *p, int new_track) {
    avcodec_free_context(&p->sdec);
    p->refed.clear();
    p->track = new_track;
    if (p->track >= 0) {
        p->sdec = OpenDecoder(p->fmt->streams[p->subs[p->track]]);
    }
    p->trace.Line("{\"ev\":\"track\",\"sid\":%d}", p->sdec ? p->track.load() : -1);
    PublishHeader(p);
}

// Moves the demuxer and empties the decoders and the queues behind it.
void MoveDemuxer(Player *p, int64_t target) {
    avformat_seek_file(p->fmt, -1, INT64_MIN, target * 1000, target * 1000, 0);
    FreePackets(&p->vpq);
    FreePackets(&p->apq);
    for (AVCodecContext *c : {p->vdec, p->adec, p->sdec}) {
        if (c) {
            avcodec_flush_buffers(c);
        }
    }
    {
        std::lock_guard<std::mutex> lock(p->vmu);
        p->vq.clear();
        p->video_eof = false;
    }
    {
        std::lock_guard<std::mutex> lock(p->amu);
        p->aq.clear();
        p->audio_buffered_ms = 0;
        p->audio_eof = false;
    }
    p->drop_before = target;
    p->sound_read_to = p->video_read_to = target;
    p->seeks++;
}

// Decodes again the cached cues of the shown track that are up at the target.
void RefeedCues(Player *p, int64_t target) {
    p->refed.clear();
    if (!p->sdec) {
        return;
    }
    AVRational tb = p->fmt->streams[p->subs[p->track]]->time_base;
    for (const auto &kv : p->sub_cache[p->subs[p->track]]) {
        int64_t start = ToMs(kv.second->pts, tb);
        if (start <= target && start + ToMs(kv.second->duration, tb) > target) {
            DecodeSubtitle(p, kv.second);
            p->refed.insert(kv.first);
        }
    }
}

}  // namespace

void RequestSeek(Player *p, int64_t to, int track) {
    std::lock_guard<std::mutex> lock(p->ctl);
    p->seek_requests++;
    p->seek_req = true;
    p->seek_to = to;
    if (track != -2) {
        p->track_req = track;
    }
    p->vcv.notify_all();
}

void DoSeek(Player *p, int64_t target, int new_track) {
    target = std::max<int64_t>(0, std::min(target, std::max<int64_t>(p->duration_ms - 500, 0)));
    p->trace.Line("{\"ev\":\"seek\",\"from\":%lld,\"to\":%lld}",
                  static_cast<long long>(p->clock->Read()), static_cast<long long>(target));
    // 1. Stop feeding: what is not sent yet belongs to the old position.
    p->pending.clear();
    p->text_cues.clear();
    p->page_done = INT64_MIN;
    // 2. Flush the library.
    if (p->handle) {
        {
            std::lock_guard<std::mutex> lock(p->smu);
            p->flush_expected = true;
        }
        ZQ_SVR_SO_ResetSubBuf(p->handle);
    }
    // 3. Move the clock: no time until the new position plays. The sound of
    // the old position goes first, under the lock the sound callback sets the
    // clock under, so none of it can set the clock back afterwards.
    {
        std::lock_guard<std::mutex> lock(p->amu);
        p->aq.clear();
        p->audio_buffered_ms = 0;
        p->audio_eof = false;  // else the sound of the old position "ends" at the target
        p->clock->Seek(target);
    }
    p->segment_start = target;
    if (new_track != -2 && new_track != p->track) {
        SwitchTrack(p, new_track);
    }
    MoveDemuxer(p, target);
    // 4. Feed again: first the cues still up at the target, then what the
    // demuxer reads from the new position.
    RefeedCues(p, target);
}

}  // namespace view
