// Pictures and sound: decoded frames converted to RGBA pictures and 16-bit
// sound, queued for the render loop and the sound device.
#include "decode.h"

extern "C" {
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <math.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "player.h"

namespace view {
namespace {

void PushVideo(Player *p, AVFrame *f) {
    int64_t pts = ToMs(f->best_effort_timestamp, p->media.fmt->streams[p->media.vidx]->time_base);
    if (pts == AV_NOPTS_VALUE || pts + p->media.frame_ms / 2 < p->demux.drop_before) {
        return;
    }
    VideoFrame v;
    v.pts = pts;
    v.rgba.resize(static_cast<size_t>(p->media.w) * p->media.h * 4);
    uint8_t *dst[4] = {v.rgba.data(), nullptr, nullptr, nullptr};
    int stride[4] = {p->media.w * 4, 0, 0, 0};
    p->demux.sws = sws_getCachedContext(
        p->demux.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), p->media.w,
        p->media.h, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    sws_scale(p->demux.sws, f->data, f->linesize, 0, f->height, dst, stride);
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

// Moves the chunk's start to media time `from` (under audio.mu); returns the
// device ms of sound it left out.
double TrimChunk(const Player *p, AudioChunk *c, double from) {
    const size_t ch = static_cast<size_t>(p->media.out_ch);
    const double frame_ms = 1000.0 * c->speed / p->media.out_rate;  // media ms a sample frame
    const double at = c->pts + static_cast<double>(c->pos / ch) * frame_ms;
    if (at >= from) {
        return 0;
    }
    const size_t left = c->samples.size() - c->pos;
    const size_t skip =
        std::min(left, static_cast<size_t>(ceil((from - at) / frame_ms - 1e-6)) * ch);
    c->pos += skip;
    return static_cast<double>(skip / ch) * 1000.0 / p->media.out_rate;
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

void SkipSound(Player *p, double to) {
    {
        std::lock_guard<std::mutex> lock(p->audio.mu);
        AudioQueue &q = p->audio;
        q.play_from = std::max(q.play_from, to);
        while (!q.chunks.empty()) {
            AudioChunk &c = q.chunks.front();
            q.buffered_ms -= TrimChunk(p, &c, q.play_from);
            if (c.pos < c.samples.size()) {
                break;
            }
            q.chunks.pop_front();
        }
    }
    p->video.cv.notify_all();  // room for the demux thread to decode on
}

void Decode(Player *p, AVCodecContext *dec, AVPacket *pkt, bool video) {
    if (avcodec_send_packet(dec, pkt) < 0) {
        return;
    }
    AVFrame *f = av_frame_alloc();
    while (avcodec_receive_frame(dec, f) == 0) {
        if (video) {
            PushVideo(p, f);
        } else {
            PushAudio(p, f);
        }
        av_frame_unref(f);
    }
    av_frame_free(&f);
}

// Sound device callback: hands over decoded sound and moves the audio clock.
void AudioCallback(void *user, Uint8 *stream, int len) {
    Player *p = static_cast<Player *>(user);
    memset(stream, 0, static_cast<size_t>(len));
    int16_t *out = reinterpret_cast<int16_t *>(stream);
    size_t want = static_cast<size_t>(len) / sizeof(int16_t);
    size_t got = 0;
    double first_pts = -1, speed = 1;
    bool ended;
    {
        std::lock_guard<std::mutex> lock(p->audio.mu);
        while (got < want && !p->audio.chunks.empty()) {
            AudioChunk &c = p->audio.chunks.front();
            if (first_pts < 0) {
                first_pts = c.pts + static_cast<double>(c.pos) / p->media.out_ch * 1000.0 *
                                        c.speed / p->media.out_rate;
                speed = c.speed;
            }
            size_t n = std::min(want - got, c.samples.size() - c.pos);
            memcpy(out + got, c.samples.data() + c.pos, n * sizeof(int16_t));
            got += n;
            c.pos += n;
            if (c.pos >= c.samples.size()) {
                p->audio.chunks.pop_front();
            }
        }
        p->audio.buffered_ms -=
            static_cast<double>(got) / p->media.out_ch * 1000.0 / p->media.out_rate;
        ended = p->audio.eof && p->audio.chunks.empty();
        // Still under audio.mu: a seek empties the queue and moves the clock under
        // it, so sound taken before the seek never sets the clock after it.
        if (got > 0) {
            p->clock->AudioTaken(
                first_pts,
                static_cast<double>(got) / p->media.out_ch * 1000.0 * speed / p->media.out_rate,
                p->media.latency_ms * speed);
        } else if (ended) {
            p->clock->AudioEnded();
        }
    }
    // Volume and mute, as the keys set them.
    const int volume = p->muted.load() ? 0 : p->volume.load();
    if (volume != 100) {
        for (size_t i = 0; i < got; ++i) {
            const int v = out[i] * volume / 100;
            out[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, v)));
        }
    }
}

}  // namespace view
