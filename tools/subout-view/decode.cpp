// Pictures and sound: decoded frames converted to RGBA pictures and 16-bit
// sound, queued for the render loop and the sound device (demux thread).
#include "decode.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <stdio.h>

#include <algorithm>
#include <iterator>
#include <mutex>

#include "player.h"
#include "sound.h"

namespace view {
namespace {

// The filter graph that turns pictures of f's size and format as the display
// matrix says: libavfilter's transpose for a quarter, hflip and vflip for a
// half (as ffplay turns them). False: FFmpeg refused it.
bool OpenTurn(Player *p, const AVFrame *f) {
    DemuxState &d = p->demux;
    if (d.turn && d.turn_w == f->width && d.turn_h == f->height && d.turn_format == f->format) {
        return true;
    }
    avfilter_graph_free(&d.turn);
    d.turn = avfilter_graph_alloc();
    d.turn_w = f->width;
    d.turn_h = f->height;
    d.turn_format = f->format;
    char args[160];
    snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/1000:pixel_aspect=1/1",
             f->width, f->height, f->format);
    const char *chain = p->media.rotation == 90    ? "transpose=clock"
                        : p->media.rotation == 270 ? "transpose=cclock"
                                                   : "hflip,vflip";
    AVFilterInOut *outputs = avfilter_inout_alloc(), *inputs = avfilter_inout_alloc();
    bool ok = avfilter_graph_create_filter(&d.turn_src, avfilter_get_by_name("buffer"), "in", args,
                                           nullptr, d.turn) >= 0 &&
              avfilter_graph_create_filter(&d.turn_sink, avfilter_get_by_name("buffersink"), "out",
                                           nullptr, nullptr, d.turn) >= 0;
    if (ok) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = d.turn_src;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = d.turn_sink;
        ok = avfilter_graph_parse_ptr(d.turn, chain, &inputs, &outputs, nullptr) >= 0 &&
             avfilter_graph_config(d.turn, nullptr) >= 0;
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (!ok) {
        avfilter_graph_free(&d.turn);
    }
    return ok;
}

// The picture turned as the display matrix says, into *out; false: shown
// as decoded.
bool Turn(Player *p, AVFrame *f, AVFrame *out) {
    if (p->media.rotation == 0 || !OpenTurn(p, f)) {
        return false;
    }
    AVFrame *in = av_frame_clone(f);
    const bool ok = in && av_buffersrc_add_frame(p->demux.turn_src, in) >= 0 &&
                    av_buffersink_get_frame(p->demux.turn_sink, out) >= 0;
    av_frame_free(&in);
    return ok;
}

// The YUV matrix and range the picture is converted to RGB with: as tagged,
// else as mpv guesses (BT.709 from 1280 wide or over 576 lines, else
// BT.601). Told to swscale only when they or its context change.
void SetColourMatrix(Player *p, SwsContext *sws, const AVFrame *f) {
    int space = f->colorspace;
    if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RESERVED) {
        space = f->width >= 1280 || f->height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    }
    const int full = f->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    DemuxState &d = p->demux;
    // A context made anew may come back at the old address: the picture's
    // size and format tell.
    const int key[] = {space, full, f->width, f->height, f->format};
    if (sws == d.sws && std::equal(std::begin(key), std::end(key), std::begin(d.sws_key))) {
        return;
    }
    std::copy(std::begin(key), std::end(key), std::begin(d.sws_key));
    const int *table = sws_getCoefficients(space);
    sws_setColorspaceDetails(sws, table, full, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                             1 << 16);
}

void PushVideo(Player *p, AVFrame *decoded) {
    int64_t pts =
        ToMs(decoded->best_effort_timestamp, p->media.fmt->streams[p->media.vidx]->time_base);
    if (pts == AV_NOPTS_VALUE || pts + p->media.frame_ms / 2 < p->demux.drop_before) {
        return;
    }
    AVFrame *turned = av_frame_alloc();
    AVFrame *f = Turn(p, decoded, turned) ? turned : decoded;
    VideoFrame v;
    v.pts = pts;
    {
        std::lock_guard<std::mutex> lock(p->video.mu);
        if (!p->video.spare.empty()) {
            v.rgba = std::move(p->video.spare.back());
            p->video.spare.pop_back();
        }
    }
    v.rgba.resize(static_cast<size_t>(p->media.w) * p->media.h * 4);
    uint8_t *dst[4] = {v.rgba.data(), nullptr, nullptr, nullptr};
    int stride[4] = {p->media.w * 4, 0, 0, 0};
    SwsContext *sws = sws_getCachedContext(
        p->demux.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), p->media.w,
        p->media.h, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    SetColourMatrix(p, sws, f);
    p->demux.sws = sws;
    sws_scale(p->demux.sws, f->data, f->linesize, 0, f->height, dst, stride);
    av_frame_free(&turned);
    {
        std::lock_guard<std::mutex> lock(p->video.mu);
        p->video.frames.push_back(std::move(v));
    }
    p->clock->VideoReady(std::max(pts, p->demux.drop_before));
}

// At another speed the chunk goes through atempo: what comes out is played,
// its media time counted from the filter's first input. False: nothing to play.
bool ChangeTempo(Player *p, AudioChunk *c) {
    DemuxState &d = p->demux;
    const double speed = p->sound_speed.load();
    if (speed == 1 && !d.tempo.open()) {
        return true;
    }
    if (speed != d.tempo_speed || !d.tempo.open()) {
        d.tempo_speed = speed;
        d.tempo.Close();
        if (speed == 1) {
            return true;
        }
        if (!d.tempo.Open(p->media.out_rate, p->media.out_ch, speed)) {
            fprintf(stderr, "subout-view: atempo refused speed %.2f: sound left out\n", speed);
            return false;
        }
        d.tempo_base = c->pts;
        d.tempo_frames = 0;
    }
    std::vector<int16_t> in(c->samples.begin() + static_cast<std::ptrdiff_t>(c->pos),
                            c->samples.end());
    std::vector<int16_t> out;
    if (!d.tempo.Push(in, &out) || out.empty()) {
        return false;
    }
    c->pts =
        d.tempo_base + static_cast<double>(d.tempo_frames) * 1000.0 * speed / p->media.out_rate;
    c->speed = speed;
    d.tempo_frames += static_cast<int64_t>(out.size() / static_cast<size_t>(p->media.out_ch));
    c->samples = std::move(out);
    c->pos = 0;
    return true;
}

void PushAudio(Player *p, AVFrame *f) {
    int64_t pts = ToMs(f->best_effort_timestamp, p->media.fmt->streams[p->media.aidx]->time_base);
    if (pts == AV_NOPTS_VALUE) {
        return;
    }
    AudioChunk c;
    int max_out = swr_get_out_samples(p->demux.swr, f->nb_samples);
    c.samples.resize(static_cast<size_t>(max_out) * p->media.out_ch);
    uint8_t *out[1] = {reinterpret_cast<uint8_t *>(c.samples.data())};
    int n = swr_convert(p->demux.swr, out, max_out, const_cast<const uint8_t **>(f->extended_data),
                        f->nb_samples);
    if (n <= 0) {
        return;
    }
    c.samples.resize(static_cast<size_t>(n) * p->media.out_ch);
    c.pts = static_cast<double>(pts);
    if (!ChangeTempo(p, &c)) {
        return;
    }
    std::lock_guard<std::mutex> lock(p->audio.mu);
    // After a seek the sound starts exactly at the target, after a frame step
    // at the picture stepped to.
    TrimChunk(p, &c, p->audio.play_from);
    if (c.pos >= c.samples.size()) {
        return;
    }
    p->audio.buffered_ms += static_cast<double>(c.samples.size() - c.pos) / p->media.out_ch *
                            1000.0 / p->media.out_rate;
    p->audio.chunks.push_back(std::move(c));
}

}  // namespace

void Decode(Player *p, AVCodecContext *dec, AVPacket *pkt, bool video) {
    if (avcodec_send_packet(dec, pkt) < 0) {
        return;
    }
    AVFrame *f = av_frame_alloc();
    while (avcodec_receive_frame(dec, f) == 0) {
        if (video) {
            p->pictures_decoded++;
            PushVideo(p, f);
        } else {
            PushAudio(p, f);
        }
        av_frame_unref(f);
    }
    av_frame_free(&f);
}

}  // namespace view
