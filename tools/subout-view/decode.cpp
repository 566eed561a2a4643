// Pictures and sound: decoded frames converted to RGBA pictures and 16-bit
// sound, queued for the render loop and the sound device.
#include "decode.h"

extern "C" {
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <string.h>

#include <algorithm>
#include <mutex>

#include "player.h"

namespace view {
namespace {

void PushVideo(Player *p, AVFrame *f) {
    int64_t pts = ToMs(f->best_effort_timestamp, p->fmt->streams[p->vidx]->time_base);
    // Half a frame of slack keeps the picture nearest the seek target: with 40 ms frames and a
    // target of 1000, a picture at 979 is dropped and one at 980 is kept.
    if (pts == AV_NOPTS_VALUE || pts + p->frame_ms / 2 < p->drop_before) {
        return;
    }
    VideoFrame v;
    v.pts = pts;
    v.rgba.resize(static_cast<size_t>(p->w) * p->h * 4);
    uint8_t *dst[4] = {v.rgba.data(), nullptr, nullptr, nullptr};
    int stride[4] = {p->w * 4, 0, 0, 0};
    // The scaler is reused while the frames keep their size and format, and replaced when either
    // changes.
    p->sws =
        sws_getCachedContext(p->sws, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                             p->w, p->h, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    sws_scale(p->sws, f->data, f->linesize, 0, f->height, dst, stride);
    {
        // The conversion is done before taking the lock, so the render loop waits only for the
        // push.
        std::lock_guard<std::mutex> lock(p->vmu);
        p->vq.push_back(std::move(v));
    }
    // A picture kept from just before the target must not set the clock back: 980 is reported as
    // 1000.
    p->clock->VideoReady(std::max(pts, p->drop_before));
}

void PushAudio(Player *p, AVFrame *f) {
    int64_t pts = ToMs(f->best_effort_timestamp, p->fmt->streams[p->aidx]->time_base);
    if (pts == AV_NOPTS_VALUE) {
        return;
    }
    AudioChunk c;
    // An upper bound that includes samples the resampler still holds; the buffer is cut to the
    // real count after the conversion.
    int max_out = swr_get_out_samples(p->swr, f->nb_samples);
    c.samples.resize(static_cast<size_t>(max_out) * p->out_ch);
    uint8_t *out[1] = {reinterpret_cast<uint8_t *>(c.samples.data())};
    int n = swr_convert(p->swr, out, max_out, const_cast<const uint8_t **>(f->extended_data),
                        f->nb_samples);
    if (n <= 0) {
        return;
    }
    c.samples.resize(static_cast<size_t>(n) * p->out_ch);
    c.pts = static_cast<double>(pts);
    // After a seek the sound starts exactly at the target.
    if (c.pts < p->drop_before) {
        // Sound at 990 for a target of 1000 at 48000 Hz skips 480 samples per channel. pos counts
        // single values, so in stereo it becomes 960.
        size_t skip = static_cast<size_t>((p->drop_before - c.pts) * p->out_rate / 1000.0);
        if (skip >= static_cast<size_t>(n)) {
            return;
        }
        c.pos = skip * p->out_ch;
        c.pts = static_cast<double>(p->drop_before);
    }
    std::lock_guard<std::mutex> lock(p->amu);
    // Only what lies after pos counts as buffered, matching what AudioCallback will take off
    // again. DecodeQueued holds back further sound by this figure.
    p->audio_buffered_ms +=
        static_cast<double>(c.samples.size() - c.pos) / p->out_ch * 1000.0 / p->out_rate;
    p->aq.push_back(std::move(c));
}

}  // namespace

void Decode(Player *p, AVCodecContext *dec, AVPacket *pkt, bool video) {
    // A packet the decoder refuses is skipped and playback goes on with the next one.
    if (avcodec_send_packet(dec, pkt) < 0) {
        return;
    }
    AVFrame *f = av_frame_alloc();
    // One packet can give no frame or several, so this runs until the decoder has no more to hand
    // out.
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
    // Whatever the queue cannot fill plays as silence.
    memset(stream, 0, static_cast<size_t>(len));
    int16_t *out = reinterpret_cast<int16_t *>(stream);
    size_t want = static_cast<size_t>(len) / sizeof(int16_t);
    size_t got = 0;
    double first_pts = -1;
    bool ended;
    {
        std::lock_guard<std::mutex> lock(p->amu);
        while (got < want && !p->aq.empty()) {
            AudioChunk &c = p->aq.front();
            if (first_pts < 0) {
                // A chunk may be partly played: in stereo at 48000 Hz, a pos of 9600 puts its next
                // sample 100 ms after c.pts.
                first_pts = c.pts + static_cast<double>(c.pos) / p->out_ch * 1000.0 / p->out_rate;
            }
            size_t n = std::min(want - got, c.samples.size() - c.pos);
            memcpy(out + got, c.samples.data() + c.pos, n * sizeof(int16_t));
            got += n;
            c.pos += n;
            if (c.pos >= c.samples.size()) {
                p->aq.pop_front();
            }
        }
        p->audio_buffered_ms -= static_cast<double>(got) / p->out_ch * 1000.0 / p->out_rate;
        ended = p->audio_eof && p->aq.empty();
        // Still under amu: a seek empties the queue and moves the clock under
        // it, so sound taken before the seek never sets the clock after it.
        if (got > 0) {
            p->clock->AudioTaken(first_pts,
                                 static_cast<double>(got) / p->out_ch * 1000.0 / p->out_rate,
                                 p->latency_ms);
        } else if (ended) {
            // The call that takes the last samples still reports them as taken; the end is told by
            // a later one that finds nothing. An empty queue before the end of the file does
            // neither.
            p->clock->AudioEnded();
        }
    }
}

}  // namespace view
