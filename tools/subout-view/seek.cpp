// Seeking, in the order the integration guide gives: stop feeding, flush the
// library, move the clock, then feed again from the new position.
#include "seek.h"

#include <stdio.h>

#include <algorithm>
#include <mutex>

#include "media.h"
#include "player.h"
#include "subtitles.h"

namespace view {
namespace {

// Opens the decoder of the new track and hands its styles to the render loop.
void SwitchTrack(Player *p, int new_track) {
    avcodec_free_context(&p->demux.sdec);
    p->demux.sub_cache.ForgetRefed();
    p->track = new_track;
    if (p->track >= 0) {
        p->demux.sdec = OpenDecoder(TrackStream(p, p->track));
    }
    nlohmann::json e = p->trace.Event("track", p->clock->Read());
    e["sid"] = kit::TrackNumber(p->demux.sdec ? p->track.load() : -1);
    p->trace.Write(e);
    PublishHeader(p);
}

// Plays sound track `ordinal` (into media.audio_streams) from now on: its
// decoder and resampler replace the old ones; the device stays. False if it
// cannot be decoded.
bool SwitchAudio(Player *p, int ordinal) {
    const int index = p->media.audio_streams[static_cast<size_t>(ordinal)];
    AVCodecContext *dec = OpenDecoder(p->media.fmt->streams[index]);
    if (!dec) {
        return false;
    }
    SwrContext *swr = OpenResampler(p, dec);
    if (!swr) {
        avcodec_free_context(&dec);
        return false;
    }
    avcodec_free_context(&p->demux.adec);
    swr_free(&p->demux.swr);
    p->demux.adec = dec;
    p->demux.swr = swr;
    p->media.aidx = index;
    return true;
}

// Moves the demuxer and empties the decoders and the queues behind it.
void MoveDemuxer(Player *p, int64_t target) {
    avformat_seek_file(p->media.fmt, -1, INT64_MIN, target * 1000, target * 1000, 0);
    FreePackets(&p->demux.vpq);
    FreePackets(&p->demux.apq);
    for (AVCodecContext *c : {p->demux.vdec, p->demux.adec, p->demux.sdec}) {
        if (c) {
            avcodec_flush_buffers(c);
        }
    }
    {
        std::lock_guard<std::mutex> lock(p->video.mu);
        p->video.frames.clear();
        p->video.eof = false;
    }
    {
        std::lock_guard<std::mutex> lock(p->audio.mu);
        p->audio.chunks.clear();
        p->audio.buffered_ms = 0;
        p->audio.eof = false;
        p->audio.play_from = static_cast<double>(target);
    }
    p->demux.drop_before = target;
    p->demux.sound_read_to = p->demux.video_read_to = target;
    p->demux.blank_next = target;
    p->demux.external_fed_to = target;  // what is up there comes by the refeed
    p->demux.tempo.Close();             // opened again from the target
}

// A seek lands on the key frame before its target, maybe after the start of
// a cue still up there and never read (a seek forward): the subtitle packets
// of the last kLookBackMs before the target are read into the cache first.
constexpr int64_t kLookBackMs = 10000;

void LookBack(Player *p, int64_t target) {
    // A --sub-file track is in the cache whole.
    if (!p->demux.sdec || p->media.subs[static_cast<size_t>(p->track.load())] >= kExternalKey) {
        return;
    }
    const int64_t from = std::max(p->media.start_ms, target - kLookBackMs);
    if (avformat_seek_file(p->media.fmt, -1, INT64_MIN, from * 1000, from * 1000, 0) < 0) {
        return;
    }
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(p->media.fmt, pkt) >= 0) {
        AVStream *st = p->media.fmt->streams[pkt->stream_index];
        const int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
        const int64_t at = ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ToMs(ts, st->time_base);
        const bool sub = st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
        if (sub) {
            p->demux.sub_cache.Add(pkt);
        }
        av_packet_unref(pkt);
        // Past the target on a picture or the sound: the rest comes by reading.
        if (!sub && at != AV_NOPTS_VALUE && at > target) {
            break;
        }
    }
    av_packet_free(&pkt);
}

// Decodes again the cached cues of the shown track that are up at the target.
void RefeedCues(Player *p, int64_t target) {
    p->demux.sub_cache.ForgetRefed();
    if (!p->demux.sdec) {
        return;
    }
    AVRational tb = TrackStream(p, p->track)->time_base;
    const SubCache::Packets &cache = p->demux.sub_cache.Track(p->media.subs[p->track]);
    // A bitmap packet without duration (PGS) is up until the next one: the
    // last of them that starts by the target.
    const AVCodecDescriptor *desc = p->demux.sdec->codec_descriptor;
    const bool text = desc && (desc->props & AV_CODEC_PROP_TEXT_SUB);
    const AVPacket *open_ended = nullptr;
    for (const auto &kv : cache) {
        if (!text && ToMs(kv.second->pts, tb) <= target && kv.second->duration <= 0) {
            open_ended = kv.second;
        }
    }
    for (const auto &kv : cache) {
        int64_t start = ToMs(kv.second->pts, tb);
        if (kv.second == open_ended ||
            (start <= target && start + ToMs(kv.second->duration, tb) > target)) {
            DecodeSubtitle(p, kv.second);
            p->demux.sub_cache.MarkRefed(kv.first);
        }
    }
}

}  // namespace

void StartAt(Player *p, int64_t at) {
    MoveDemuxer(p, at);
    p->segment_start = at;
}

namespace {

// Serves a request: flushes the library, moves the clock and the demuxer,
// switches the track and feeds again the cues still up at the target.
void DoSeek(Player *p, int64_t target, std::optional<int> new_track) {
    target = ClampTarget(p, target);
    const int64_t from = p->clock->Read();
    nlohmann::json e = p->trace.Event("seek", from);
    e["from"] = from;
    e["to"] = target;
    p->trace.Write(e);
    // 1. Stop feeding: what is not sent yet belongs to the old position.
    p->demux.pending.clear();
    p->demux.held.reset();
    p->demux.text_cues.clear();
    p->demux.page_done = INT64_MIN;
    // 2. Flush the library.
    if (p->handle) {
        {
            std::lock_guard<std::mutex> lock(p->shown.mu);
            p->shown.flush_expected = true;
        }
        ZQ_SVR_SO_ResetSubBuf(p->handle);
        std::lock_guard<std::mutex> lock(p->shown.mu);
        p->shown.owed.clear();  // dropped by the flush
    }
    // 3. Move the clock: no time until the new position plays. The sound of
    // the old position goes first, under the lock the sound callback sets the
    // clock under, so none of it can set the clock back afterwards.
    {
        std::lock_guard<std::mutex> lock(p->audio.mu);
        p->audio.chunks.clear();
        p->audio.buffered_ms = 0;
        p->audio.eof = false;  // else the sound of the old position "ends" at the target
        p->clock->Seek(target);
    }
    p->segment_start = target;
    if (new_track && *new_track != p->track) {
        SwitchTrack(p, *new_track);
    }
    LookBack(p, target);
    MoveDemuxer(p, target);
    // 4. Feed again: first the cues still up at the target, then what the
    // demuxer reads from the new position.
    RefeedCues(p, target);
}

// Where a cue step (+1 next, -1 previous) from `from` lands: the start of
// the next cue of the shown track known so far, or of the one before the cue
// up at `from`; -1 if there is none.
// As far as a next-cue step looks ahead, as mpv's sub-seek looks on to the
// next cue however far it is.
constexpr int64_t kCueSearchMs = 10 * 60 * 1000;

// The cache holds what the demuxer has read, about a second ahead: reads on
// from `from` in a second opening of the file (the playing one keeps its
// place) up to the next packet of track `key`, caching the subtitle packets
// on the way.
void ReadAheadForCue(Player *p, int key, int64_t from) {
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, p->opt.file.c_str(), nullptr, nullptr) < 0) {
        return;
    }
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        if (fmt->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) {
            fmt->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    avformat_seek_file(fmt, -1, INT64_MIN, from * 1000, from * 1000, 0);
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        const AVStream *st = fmt->streams[pkt->stream_index];
        const int64_t at = ToMs(pkt->pts, st->time_base);
        const bool sub = st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
        if (sub) {
            p->demux.sub_cache.Add(pkt);
        }
        const bool found = sub && pkt->stream_index == key && at != AV_NOPTS_VALUE && at > from;
        av_packet_unref(pkt);
        if (found || (at != AV_NOPTS_VALUE && at > from + kCueSearchMs)) {
            break;
        }
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
}

int64_t CueStepTarget(Player *p, int64_t from, int step) {
    const int track = p->track.load();
    if (track < 0) {
        return -1;
    }
    const int key = p->media.subs[static_cast<size_t>(track)];
    const AVRational tb = TrackStream(p, track)->time_base;
    int64_t to = p->demux.sub_cache.CueStep(key, tb, from, step);
    if (to < 0 && step > 0 && key < kExternalKey) {
        ReadAheadForCue(p, key, from);
        to = p->demux.sub_cache.CueStep(key, tb, from, step);
    }
    return to;
}

}  // namespace

bool ServeSeek(Player *p) {
    std::optional<SeekRequest> r = p->requests.TakeSeek();
    if (!r) {
        return false;
    }
    // Before the seek empties the queues: the new sound track's packets are
    // read from the target on.
    if (r->audio && !SwitchAudio(p, *r->audio)) {
        fprintf(stderr, "subout-view: sound track %d cannot be decoded\n",
                kit::TrackNumber(*r->audio));
    }
    int64_t to = r->to;
    if (r->cue_step != 0) {
        to = CueStepTarget(p, to, r->cue_step);
        if (to < 0) {
            p->requests.Served(r->serial);  // no cue there: nothing to do
            return true;
        }
    }
    DoSeek(p, to, r->track);
    p->requests.Served(r->serial);
    return true;
}

}  // namespace view
