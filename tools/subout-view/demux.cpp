// The demux thread's loop.
#include "demux.h"

#include <chrono>
#include <mutex>

#include "decode.h"
#include "player.h"
#include "seek.h"
#include "subtitles.h"

namespace view {
namespace {

constexpr size_t kVideoQueue = 6;
constexpr double kAudioAheadMs = 400;
constexpr size_t kPendingMax = 64;
constexpr int64_t kReadAheadMs = 1000;

void ClearCache(Player *p) {
    for (auto &track : p->sub_cache) {
        for (auto &kv : track.second) {
            av_packet_free(&kv.second);
        }
    }
    p->sub_cache.clear();
    p->refed.clear();
}

// Media time a queue of packets spans, ms.
int64_t Span(Player *p, const std::deque<AVPacket *> &q) {
    if (q.size() < 2) {
        return 0;
    }
    auto at = [p](const AVPacket *k) {
        int64_t ts = k->dts != AV_NOPTS_VALUE ? k->dts : k->pts;
        return ts == AV_NOPTS_VALUE ? 0 : ToMs(ts, p->fmt->streams[k->stream_index]->time_base);
    };
    return at(q.back()) - at(q.front());
}

// Serves a seek request if one is waiting; returns whether it did.
bool ServeSeek(Player *p) {
    int64_t to = 0;
    int tr = -2;
    uint64_t serving = 0;
    {
        std::lock_guard<std::mutex> lock(p->ctl);
        if (!p->seek_req) {
            return false;
        }
        serving = p->seek_requests.load();
        to = p->seek_to;
        tr = p->track_req;
        p->seek_req = false;
        p->track_req = -2;
    }
    DoSeek(p, to, tr);
    p->seeks_served = serving;
    return true;
}

// Decodes one packet of pictures and one of sound as their queues have room;
// returns whether it did any.
bool DecodeQueued(Player *p) {
    bool worked = false;
    bool room;
    {
        std::lock_guard<std::mutex> lock(p->vmu);
        room = p->vq.size() < kVideoQueue;
    }
    if (room && !p->vpq.empty()) {
        AVPacket *k = p->vpq.front();
        p->vpq.pop_front();
        Decode(p, p->vdec, k, true);
        av_packet_free(&k);
        worked = true;
    }
    {
        std::lock_guard<std::mutex> lock(p->amu);
        room = p->audio_buffered_ms < kAudioAheadMs;
    }
    if (room && !p->apq.empty()) {
        AVPacket *k = p->apq.front();
        p->apq.pop_front();
        Decode(p, p->adec, k, false);
        av_packet_free(&k);
        worked = true;
    }
    return worked;
}

// Once everything is read and decoded, drains the video decoder and marks
// both queues as ending.
void MarkEnds(Player *p, bool read_eof, bool *flushed) {
    if (read_eof && p->vpq.empty() && !*flushed) {
        *flushed = true;
        Decode(p, p->vdec, nullptr, true);
        {
            std::lock_guard<std::mutex> lock(p->vmu);
            p->video_eof = true;
        }
        // No picture came after the seek (it went past the last one): the
        // video clock starts at the target all the same.
        p->clock->VideoReady(p->drop_before);
    }
    // The sound also ends where a read-ahead of pictures holds none: past the
    // sound's end, which a seek may land behind (the pictures wait for a clock
    // that only the sound, or its end, starts).
    const bool no_sound_here =
        p->aidx >= 0 && p->apq.empty() && p->video_read_to - p->sound_read_to >= kReadAheadMs;
    if ((read_eof && p->apq.empty()) || no_sound_here) {
        std::lock_guard<std::mutex> lock(p->amu);
        p->audio_eof = true;
    }
}

// Queues a packet read: pictures and sound for later, subtitles of the shown
// track decoded and sent now; every subtitle packet is kept for seeks.
void RoutePacket(Player *p, AVPacket *pkt) {
    AVStream *st = p->fmt->streams[pkt->stream_index];
    int64_t at = ToMs(pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts, st->time_base);
    if (at != AV_NOPTS_VALUE) {
        EmitPages(p, at);
    }
    if (pkt->stream_index == p->vidx) {
        p->vpq.push_back(av_packet_clone(pkt));
        p->video_read_to = at != AV_NOPTS_VALUE ? at : p->video_read_to;
    } else if (pkt->stream_index == p->aidx && p->adec) {
        p->apq.push_back(av_packet_clone(pkt));
        if (at != AV_NOPTS_VALUE) {
            p->sound_read_to = at + ToMs(pkt->duration, st->time_base);
        }
    } else if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        if (p->sdec && p->track >= 0 && pkt->stream_index == p->subs[p->track] &&
            !p->refed.count(pkt->pts)) {
            DecodeSubtitle(p, pkt);
        }
        auto &cache = p->sub_cache[pkt->stream_index];
        if (pkt->pts != AV_NOPTS_VALUE && !cache.count(pkt->pts)) {
            cache.emplace(pkt->pts, av_packet_clone(pkt));
        }
    }
}

}  // namespace

void FreePackets(std::deque<AVPacket *> *q) {
    for (AVPacket *k : *q) {
        av_packet_free(&k);
    }
    q->clear();
}

void DemuxLoop(Player *p) {
    AVPacket *pkt = av_packet_alloc();
    bool read_eof = false, flushed = false;
    while (!p->quit.load()) {
        if (ServeSeek(p)) {
            read_eof = flushed = false;
        }
        SendPending(p);
        bool worked = DecodeQueued(p);
        MarkEnds(p, read_eof, &flushed);
        // Read on while the packets queued span less than the read-ahead: the
        // subtitles are decoded and sent as they are read, that far ahead of
        // the pictures.
        const bool ahead = Span(p, p->vpq) >= kReadAheadMs || Span(p, p->apq) >= kReadAheadMs ||
                           p->vpq.size() + p->apq.size() > 2000 || p->pending.size() >= kPendingMax;
        if (!read_eof && !ahead) {
            worked = true;
            if (av_read_frame(p->fmt, pkt) < 0) {
                read_eof = true;
                EmitPages(p, INT64_MAX);
                continue;
            }
            RoutePacket(p, pkt);
            av_packet_unref(pkt);
        }
        if (!worked) {
            std::unique_lock<std::mutex> lock(p->vmu);
            p->vcv.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
    av_packet_free(&pkt);
    FreePackets(&p->vpq);
    FreePackets(&p->apq);
    ClearCache(p);
}

}  // namespace view
