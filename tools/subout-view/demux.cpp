// The demux thread's loop.
#include "demux.h"

#include <algorithm>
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
// Without a picture packet queued, the sound may be read this far ahead: a
// file may store its pictures well after the sound of their time.
constexpr int64_t kNoPictureAheadMs = 10000;
// While a bitmap frame waits for the event that ends it: read up to this far
// ahead, and send it without an end if it falls due first.
constexpr int64_t kHoldAheadMs = 10000;
constexpr int64_t kHoldDueMs = 30;  // the library draws up to 20 ms early

// Media time a queue of packets spans, ms.
int64_t Span(Player *p, const std::deque<AVPacket *> &q) {
    if (q.size() < 2) {
        return 0;
    }
    auto at = [p](const AVPacket *k) {
        int64_t ts = k->dts != AV_NOPTS_VALUE ? k->dts : k->pts;
        return ts == AV_NOPTS_VALUE ? 0
                                    : ToMs(ts, p->media.fmt->streams[k->stream_index]->time_base);
    };
    return at(q.back()) - at(q.front());
}

// Decodes one packet of pictures and one of sound as their queues have room;
// returns whether it did any.
bool DecodeQueued(Player *p) {
    bool worked = false;
    bool room;
    {
        std::lock_guard<std::mutex> lock(p->video.mu);
        room = p->video.frames.size() < kVideoQueue;
    }
    if (room && !p->demux.vpq.empty()) {
        AVPacket *k = p->demux.vpq.front();
        p->demux.vpq.pop_front();
        Decode(p, p->demux.vdec, k, true);
        av_packet_free(&k);
        worked = true;
    } else if (room && p->media.vidx < 0 && p->demux.blank_next < p->demux.sound_read_to) {
        // No pictures in the file: a blank one for each frame time the sound
        // read covers.
        VideoFrame v;
        v.pts = p->demux.blank_next;
        v.rgba = p->demux.blank;
        p->demux.blank_next += static_cast<int64_t>(p->media.frame_ms);
        std::lock_guard<std::mutex> lock(p->video.mu);
        p->video.frames.push_back(std::move(v));
        worked = true;
    }
    {
        std::lock_guard<std::mutex> lock(p->audio.mu);
        room = p->audio.buffered_ms < kAudioAheadMs;
    }
    if (room && !p->demux.apq.empty()) {
        AVPacket *k = p->demux.apq.front();
        p->demux.apq.pop_front();
        Decode(p, p->demux.adec, k, false);
        av_packet_free(&k);
        worked = true;
    }
    return worked;
}

// Once everything is read and decoded, drains the video decoder and marks
// both queues as ending.
void MarkEnds(Player *p, bool read_eof, bool *flushed) {
    const bool blanks_done = p->media.vidx >= 0 || p->demux.blank_next >= p->demux.sound_read_to;
    if (read_eof && p->demux.vpq.empty() && blanks_done && !*flushed) {
        *flushed = true;
        if (p->demux.vdec) {
            Decode(p, p->demux.vdec, nullptr, true);
        }
        {
            std::lock_guard<std::mutex> lock(p->video.mu);
            p->video.eof = true;
        }
        // No picture came after the seek (it went past the last one): the
        // video clock starts at the target all the same.
        p->clock->VideoReady(p->demux.drop_before);
    }
    // The sound also ends where a read-ahead of pictures holds none: past the
    // sound's end, which a seek may land behind (the pictures wait for a clock
    // that only the sound, or its end, starts).
    const bool no_sound_here = p->media.aidx >= 0 && p->demux.apq.empty() &&
                               p->demux.video_read_to - p->demux.sound_read_to >= kReadAheadMs;
    if ((read_eof && p->demux.apq.empty()) || no_sound_here) {
        std::lock_guard<std::mutex> lock(p->audio.mu);
        p->audio.eof = true;
    }
}

// Queues a packet read: pictures and sound for later, subtitles of the shown
// track decoded and sent now; every subtitle packet is kept for seeks.
void RoutePacket(Player *p, AVPacket *pkt) {
    AVStream *st = p->media.fmt->streams[pkt->stream_index];
    int64_t at = ToMs(pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts, st->time_base);
    if (at != AV_NOPTS_VALUE) {
        EmitPages(p, at);
    }
    if (pkt->stream_index == p->media.vidx) {
        p->demux.vpq.push_back(av_packet_clone(pkt));
        p->video_packets++;
        p->demux.video_read_to = at != AV_NOPTS_VALUE ? at : p->demux.video_read_to;
    } else if (pkt->stream_index == p->media.aidx && p->demux.adec) {
        p->demux.apq.push_back(av_packet_clone(pkt));
        if (at != AV_NOPTS_VALUE) {
            p->demux.sound_read_to = at + ToMs(pkt->duration, st->time_base);
        }
    } else if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        if (p->demux.sdec && p->track >= 0 && pkt->stream_index == p->media.subs[p->track] &&
            !p->demux.sub_cache.Refed(pkt->pts)) {
            DecodeSubtitle(p, pkt);
        }
        p->demux.sub_cache.Add(pkt);
    }
}

// Decodes the shown --sub-file track's packets up to `reach` (ms), those the
// seek's refeed already sent left out.
void FeedExternal(Player *p, int64_t reach) {
    const int track = p->track.load();
    if (!p->demux.sdec || track < 0 || p->media.subs[static_cast<size_t>(track)] < kExternalKey) {
        return;
    }
    const AVRational tb = TrackStream(p, track)->time_base;
    for (const auto &kv : p->demux.sub_cache.Track(p->media.subs[static_cast<size_t>(track)])) {
        const int64_t at = ToMs(kv.first, tb);
        if (at <= p->demux.external_fed_to) {
            continue;
        }
        if (at > reach) {
            break;
        }
        if (!p->demux.sub_cache.Refed(kv.first)) {
            DecodeSubtitle(p, kv.second);
        }
        p->demux.external_fed_to = at;
    }
}

}  // namespace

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
        // A negative subtitle delay shows cues that much earlier, so they are
        // read that much further ahead too.
        int64_t read_ahead = kReadAheadMs + std::max<int64_t>(0, -p->offset.load());
        if (p->demux.held) {
            read_ahead = std::max(read_ahead, kHoldAheadMs);
        }
        const int64_t sound_ahead = p->demux.vpq.empty() && !read_eof
                                        ? std::max(read_ahead, kNoPictureAheadMs)
                                        : read_ahead;
        const bool ahead = Span(p, p->demux.vpq) >= read_ahead ||
                           Span(p, p->demux.apq) >= sound_ahead ||
                           p->demux.vpq.size() + p->demux.apq.size() > 4000 ||
                           p->demux.pending.size() >= kPendingMax;
        if (p->demux.held && ahead) {
            const int64_t now = p->clock->Read();
            if (now >= 0 && now + kHoldDueMs >= p->demux.held->frame.pts + p->offset.load()) {
                ReleaseHeld(p, -1);  // due, and its end is further ahead than we read
            }
        }
        if (!read_eof && !ahead) {
            worked = true;
            if (av_read_frame(p->media.fmt, pkt) < 0) {
                read_eof = true;
                FeedExternal(p, INT64_MAX);
                EmitPages(p, INT64_MAX);
                ReleaseHeld(p, -1);
                continue;
            }
            RoutePacket(p, pkt);
            av_packet_unref(pkt);
            FeedExternal(p, p->media.vidx >= 0 ? p->demux.video_read_to : p->demux.sound_read_to);
        }
        if (!worked) {
            // Room for pictures, a seek and the quit wake the loop; the sound
            // queue, 400 ms ahead, is looked at every 20 ms. A bitmap held for
            // its end, or frames the library's queue had no room for, are
            // looked at every 5 ms.
            const bool soon = p->demux.held || !p->demux.pending.empty();
            std::unique_lock<std::mutex> lock(p->video.mu);
            p->video.cv.wait_for(lock, std::chrono::milliseconds(soon ? 5 : 20));
        }
    }
    av_packet_free(&pkt);
    FreePackets(&p->demux.vpq);
    FreePackets(&p->demux.apq);
    p->demux.sub_cache.Clear();
}

}  // namespace view
