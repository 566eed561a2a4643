/*
 * Reads one subtitle stream from start to end and turns it into the timed items and cues the
 * player sends. LoadMedia picks the stream, opens its decoder and passes decoded events to
 * ConvertSubtitle, which adds to a list that FinishItems completes at the end. Times become
 * milliseconds, counted from the file's start for transport streams. Damaged packets become
 * warnings and loading goes on; it fails when the stream cannot be opened or leaves no items, and
 * the FFmpeg objects are freed on either way out.
 */
#include "media.h"

#include <stdio.h>
#include <time.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace play {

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

// The monotonic clock is used because a change of the system time would upset the waits in Tick.
double NowSeconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Calls progress after the first second of loading, then twice a second.
struct ProgressTicker {
    const LoadProgress &progress;
    AVFormatContext *fmt;
    double next = NowSeconds() + 1.0;

    void Tick(int events) {
        if (!progress || NowSeconds() < next) {
            return;
        }
        next = NowSeconds() + 0.5;
        // avio_size is negative for input without a known size, such as a pipe; the share is then
        // -1, which the progress line shows as no percentage.
        int64_t size = fmt->pb ? avio_size(fmt->pb) : -1;
        double share =
            size > 0 ? static_cast<double>(avio_tell(fmt->pb)) / static_cast<double>(size) : -1.0;
        progress(events, share);
    }
};

}  // namespace

bool LoadMedia(const std::string &path, int stream_ordinal, const Layout &layout, Media *out,
               std::string *err, const LoadProgress &progress) {
    // FFmpeg's own log is cut down to its gravest messages, since failures reach the user through
    // err and the warnings.
    av_log_set_level(AV_LOG_FATAL);
    AVFormatContext *fmt = nullptr;
    int ret = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
    // A failed avformat_open_input frees the context itself, so there is nothing to close.
    if (ret < 0) {
        *err = "cannot open " + path + ": " + AvError(ret);
        return false;
    }
    avformat_find_stream_info(fmt, nullptr);  // best effort; subtitles need no probing
    std::vector<int> subs;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            subs.push_back(static_cast<int>(i));
        }
    }
    out->subtitle_streams = static_cast<int>(subs.size());
    if (subs.empty()) {
        *err = path + " has no subtitle stream";
        avformat_close_input(&fmt);
        return false;
    }
    if (stream_ordinal < 0 || stream_ordinal >= static_cast<int>(subs.size())) {
        *err = path + " has " + std::to_string(subs.size()) +
               " subtitle stream(s); --stream must be 0.." + std::to_string(subs.size() - 1);
        avformat_close_input(&fmt);
        return false;
    }
    // The ordinal counts subtitle streams only: with video 0, audio 1 and subtitles 2 and 3,
    // ordinal 1 gives index 3.
    int idx = subs[static_cast<size_t>(stream_ordinal)];
    AVStream *st = fmt->streams[idx];
    out->stream_index = idx;
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        *err = "no decoder for the subtitle stream of " + path + " (codec " +
               avcodec_get_name(st->codecpar->codec_id) + ")";
        avformat_close_input(&fmt);
        return false;
    }
    out->codec = codec->name;
    const AVCodecDescriptor *desc = avcodec_descriptor_get(st->codecpar->codec_id);
    // Text streams fill gaps with empty samples; in a bitmap stream an empty
    // event clears the screen and a packet without an event is damaged.
    bool bitmap = desc && (desc->props & AV_CODEC_PROP_BITMAP_SUB);
    AVCodecContext *dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    // The decoder needs the time base to fill in sub.pts, which the start time below is taken
    // from.
    dec->pkt_timebase = st->time_base;
    ret = avcodec_open2(dec, codec, nullptr);
    if (ret < 0) {
        *err = "cannot decode the " + out->codec + " stream of " + path + ": " + AvError(ret);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
        return false;
    }
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        if (static_cast<int>(i) != idx) {
            fmt->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    // Transport streams count from an arbitrary clock value; there media time
    // starts with the first packet of the file.
    int64_t origin = 0;
    // start_time is in microseconds. A file that begins at 1400000 gives origin 1400, and an event
    // at 3400 ms then starts at 2000.
    if ((fmt->iformat->flags & AVFMT_TS_DISCONT) && fmt->start_time != AV_NOPTS_VALUE) {
        origin = fmt->start_time / 1000;
    }
    AVPacket *pkt = av_packet_alloc();
    std::vector<Item> items;
    int packets = 0, failed = 0, warned = 0;
    // Keeps the first few warnings; a badly damaged file would repeat them endlessly.
    auto warn = [&](const std::string &w) {
        // warned counts past the eight that are kept, so 11 warnings end in a line saying 3 more.
        if (++warned <= 8) {
            out->warnings.push_back(w);
        }
    };
    ProgressTicker ticker{progress, fmt};
    for (;;) {
        ticker.Tick(static_cast<int>(items.size()));
        ret = av_read_frame(fmt, pkt);
        if (ret == AVERROR_EOF) {
            break;
        }
        if (ret < 0) {
            warn("reading " + path + " stopped: " + AvError(ret));
            break;
        }
        if (pkt->stream_index != idx) {
            av_packet_unref(pkt);
            continue;
        }
        ++packets;
        int64_t pkt_ms = pkt->pts == AV_NOPTS_VALUE
                             ? 0
                             : av_rescale_q(pkt->pts, st->time_base, AVRational{1, 1000});
        AVSubtitle sub{};
        int got = 0;
        ret = avcodec_decode_subtitle2(dec, &sub, &got, pkt);
        if (ret < 0) {
            ++failed;
            warn("packet at " + Seconds(pkt_ms - origin) + " could not be decoded (" +
                 AvError(ret) + "): skipped");
        } else if (!got && bitmap && pkt->size > 0) {
            ++failed;
            warn("packet at " + Seconds(pkt_ms - origin) + " gave no subtitle: skipped");
        } else if (got && !bitmap && sub.num_rects == 0) {
            avsubtitle_free(&sub);
        } else if (got) {
            // sub.pts is in microseconds, and the packet's time stands in when it is missing.
            int64_t base = sub.pts != AV_NOPTS_VALUE ? sub.pts / 1000 : pkt_ms;
            int64_t start = base + sub.start_display_time - origin;
            uint32_t duration = 0;
            // UINT32_MAX stands for an end that is not known. The packet's duration is tried next,
            // and 0 is left when there is none either. Display times 0 to 2500 give 2500.
            if (sub.end_display_time > sub.start_display_time &&
                sub.end_display_time != UINT32_MAX) {
                duration = sub.end_display_time - sub.start_display_time;
            } else if (pkt->duration > 0) {
                duration = static_cast<uint32_t>(
                    av_rescale_q(pkt->duration, st->time_base, AVRational{1, 1000}));
            }
            std::string why;
            // A refused event is warned about but not counted as failed, so a stream of only such
            // events is reported as having nothing to show.
            if (!ConvertSubtitle(sub, start, duration, layout, dec->width, dec->height, 0, &items,
                                 &why)) {
                warn("event at " + Seconds(start) + " skipped: " + why);
            }
            avsubtitle_free(&sub);
        }
        av_packet_unref(pkt);
    }
    if (warned > 8) {
        out->warnings.push_back("... and " + std::to_string(warned - 8) + " more");
    }
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    if (items.empty()) {
        if (packets == 0) {
            *err = "the subtitle stream of " + path + " has no packets";
        } else if (failed == packets) {
            *err = "the " + out->codec + " stream of " + path + " cannot be decoded";
        } else {
            *err = "the subtitle stream of " + path + " has nothing to show";
        }
        // The caller prints only err after a failure, so the warnings are added to it.
        for (const std::string &w : out->warnings) {
            *err += "\n  " + w;
        }
        return false;
    }
    for (const Item &it : items) {
        out->clears += it.cue ? 0 : 1;
    }
    // Runs on the local list before the move, since the contents of items cannot be relied on
    // after it.
    FinishItems(&items, layout, &out->cues);
    out->items = std::move(items);
    return true;
}

}  // namespace play
