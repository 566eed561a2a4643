#include "subtitle_file.h"

#include "mono_clock.h"

#include <stdio.h>
#include <time.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace kit {

namespace {

std::string AvError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

std::string Seconds(int64_t ms) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(ms) / 1000.0);
    return buf;
}

double NowSeconds() {
    return kit::MonoMs() / 1000.0;
}

// Calls progress after the first second of loading, then twice a second.
struct ProgressTicker {
    const LoadProgress &progress;
    AVFormatContext *fmt = nullptr;
    double next = NowSeconds() + 1.0;

    void Tick(const char *phase, int events, bool force = false) {
        if (!progress || (!force && NowSeconds() < next) || (force && next > NowSeconds() + 0.5)) {
            return;
        }
        next = NowSeconds() + 0.5;
        AVIOContext *pb = fmt ? fmt->pb : nullptr;
        int64_t size = pb ? avio_size(pb) : -1;
        double share =
            size > 0 ? static_cast<double>(avio_tell(pb)) / static_cast<double>(size) : -1.0;
        if (share >= 0.999) {
            share = -1;  // subtitle formats are read whole at opening: no share to tell
        }
        progress(phase, events, share);
    }
};

// FFmpeg calls this while it opens a file (subtitle formats read it whole).
int OnOpening(void *opaque) {
    static_cast<ProgressTicker *>(opaque)->Tick("opening", 0);
    return 0;
}

}  // namespace

namespace {

// An open file with its chosen subtitle stream and decoder; closes both.
struct Source {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *dec = nullptr;
    AVStream *st = nullptr;
    int idx = -1;
    bool bitmap = false;  // a bitmap stream: an empty event clears the screen
    int64_t origin = 0;   // the file's first time, ms (0 for subtitles alone)

    ~Source() {
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }
};

bool PickStream(const std::string &path, int stream_ordinal, Source *src, Media *out,
                std::string *err) {
    std::vector<int> subs;
    for (unsigned i = 0; i < src->fmt->nb_streams; ++i) {
        if (src->fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            subs.push_back(static_cast<int>(i));
        }
    }
    out->subtitle_streams = static_cast<int>(subs.size());
    if (subs.empty()) {
        *err = path + " has no subtitle stream";
        return false;
    }
    if (stream_ordinal < 0 || stream_ordinal >= static_cast<int>(subs.size())) {
        *err = path + " has " + std::to_string(subs.size()) +
               " subtitle stream(s); --sid must be 1.." + std::to_string(subs.size());
        return false;
    }
    src->idx = subs[static_cast<size_t>(stream_ordinal)];
    src->st = src->fmt->streams[src->idx];
    out->stream_index = src->idx;
    for (unsigned i = 0; i < src->fmt->nb_streams; ++i) {
        if (static_cast<int>(i) != src->idx) {
            src->fmt->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    return true;
}

bool OpenSource(const std::string &path, int stream_ordinal, Source *src, Media *out,
                std::string *err, ProgressTicker *ticker) {
    av_log_set_level(AV_LOG_FATAL);
    src->fmt = avformat_alloc_context();
    src->fmt->interrupt_callback.callback = OnOpening;
    src->fmt->interrupt_callback.opaque = ticker;
    int ret = avformat_open_input(&src->fmt, path.c_str(), nullptr, nullptr);
    if (ret < 0) {
        *err = "cannot open " + path + ": " + AvError(ret);
        return false;
    }
    avformat_find_stream_info(src->fmt, nullptr);  // best effort; subtitles need no probing
    if (!PickStream(path, stream_ordinal, src, out, err)) {
        return false;
    }
    const AVCodec *codec = avcodec_find_decoder(src->st->codecpar->codec_id);
    if (!codec) {
        *err = "no decoder for the subtitle stream of " + path + " (codec " +
               avcodec_get_name(src->st->codecpar->codec_id) + ")";
        return false;
    }
    out->codec = codec->name;
    const AVCodecDescriptor *desc = avcodec_descriptor_get(src->st->codecpar->codec_id);
    // Text streams fill gaps with empty samples; in a bitmap stream an empty
    // event clears the screen and a packet without an event is damaged.
    src->bitmap = desc && (desc->props & AV_CODEC_PROP_BITMAP_SUB);
    src->dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(src->dec, src->st->codecpar);
    src->dec->pkt_timebase = src->st->time_base;
    ret = avcodec_open2(src->dec, codec, nullptr);
    if (ret < 0) {
        *err = "cannot decode the " + out->codec + " stream of " + path + ": " + AvError(ret);
        return false;
    }
    // Media time counts from the file's first time, as players (mpv) count
    // it: transport streams start at an arbitrary clock value, and any file
    // with pictures or sound may start late (a recording cut at 10 h). A file
    // of subtitles alone counts from 0, its first cue is where it is.
    bool av = false;
    for (unsigned i = 0; i < src->fmt->nb_streams; ++i) {
        const AVMediaType type = src->fmt->streams[i]->codecpar->codec_type;
        av = av || type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
    }
    if ((av || (src->fmt->iformat->flags & AVFMT_TS_DISCONT)) &&
        src->fmt->start_time != AV_NOPTS_VALUE) {
        src->origin = src->fmt->start_time / 1000;
    }
    return true;
}

// Counts what went wrong while decoding; keeps the first few warnings, as a
// badly damaged file would repeat them endlessly.
struct DecodeLog {
    Media *out;
    int packets = 0, failed = 0, warned = 0;

    void Warn(const std::string &w) {
        if (++warned <= 8) {
            out->warnings.push_back(w);
        }
    }
};

// Decodes one packet of the stream and converts its event, if any.
void DecodePacket(Source *src, AVPacket *pkt, const Layout &layout, std::vector<Item> *items,
                  DecodeLog *log) {
    ++log->packets;
    int64_t pkt_ms = pkt->pts == AV_NOPTS_VALUE
                         ? 0
                         : av_rescale_q(pkt->pts, src->st->time_base, AVRational{1, 1000});
    AVSubtitle sub{};
    int got = 0;
    int ret = avcodec_decode_subtitle2(src->dec, &sub, &got, pkt);
    if (ret < 0) {
        ++log->failed;
        log->Warn("packet at " + Seconds(pkt_ms - src->origin) + " could not be decoded (" +
                  AvError(ret) + "): skipped");
        return;
    }
    if (!got && src->bitmap && pkt->size > 0) {
        ++log->failed;
        log->Warn("packet at " + Seconds(pkt_ms - src->origin) + " gave no subtitle: skipped");
        return;
    }
    if (got && (src->bitmap || sub.num_rects > 0)) {
        int64_t start = 0;
        uint32_t duration = 0;
        kit::SubtitleTimes(sub, *pkt, src->st->time_base, 0, &start, &duration);
        start -= src->origin;
        std::string why;
        if (!ConvertSubtitle(sub, start, duration, layout, src->dec->width, src->dec->height, 0,
                             items, &why)) {
            log->Warn("event at " + Seconds(start) + " skipped: " + why);
        }
    }
    if (got) {
        avsubtitle_free(&sub);
    }
}

std::string NothingToPlay(const std::string &path, const Media &m, const DecodeLog &log) {
    std::string err;
    if (log.packets == 0) {
        err = "the subtitle stream of " + path + " has no packets";
    } else if (log.failed == log.packets) {
        err = "the " + m.codec + " stream of " + path + " cannot be decoded";
    } else {
        err = "the subtitle stream of " + path + " has nothing to show";
    }
    for (const std::string &w : m.warnings) {
        err += "\n  " + w;
    }
    return err;
}

}  // namespace

bool LoadMedia(const std::string &path, int stream_ordinal, const Layout &layout, Media *out,
               std::string *err, const LoadProgress &progress) {
    Source src;
    ProgressTicker ticker{progress};
    if (!OpenSource(path, stream_ordinal, &src, out, err, &ticker)) {
        return false;
    }
    src.fmt->interrupt_callback.callback = nullptr;
    ticker.fmt = src.fmt;
    AVPacket *pkt = av_packet_alloc();
    std::vector<Item> items;
    DecodeLog log{out};
    for (;;) {
        ticker.Tick("reading", static_cast<int>(items.size()));
        int ret = av_read_frame(src.fmt, pkt);
        if (ret == AVERROR_EOF) {
            break;
        }
        if (ret < 0) {
            log.Warn("reading " + path + " stopped: " + AvError(ret));
            break;
        }
        if (pkt->stream_index == src.idx) {
            DecodePacket(&src, pkt, layout, &items, &log);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (log.warned > 8) {
        out->warnings.push_back("... and " + std::to_string(log.warned - 8) + " more");
    }
    if (items.empty()) {
        *err = NothingToPlay(path, *out, log);
        return false;
    }
    // Said once when loading has taken a while already.
    ticker.fmt = nullptr;
    ticker.Tick("composing", static_cast<int>(items.size()), true);
    FinishItems(&items, layout, &out->cues);
    out->items = std::move(items);
    return true;
}

}  // namespace kit
