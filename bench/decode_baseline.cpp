// subout_bench_decode_baseline: the work any player of FILE must do, at full
// speed and without a display: libavformat reads it, libavcodec decodes its
// pictures with the decoder's default settings (as subout-view opens it),
// libswscale converts each to RGBA of the same size with the same flags and
// YUV matrix as subout-view, into one buffer kept for the run. With --sound
// the first sound track is decoded and resampled to 16-bit samples of its own
// rate and up to two channels, as subout-view does for its sound device.
// With --no-convert the pictures are decoded only (what a player that hands
// YUV to the GPU spends). With --paced each picture waits for its time, as a
// player's pictures do: the same work spread over the file's length, on cores
// that sleep in between. Prints one JSON line: frames, sound frames, CPU
// seconds (getrusage) and wall seconds.
//   subout_bench_decode_baseline FILE [--sound] [--no-convert] [--paced]
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace {

double CpuSeconds() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double WallSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

AVCodecContext *OpenDecoder(const AVStream *st) {
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext *c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c || avcodec_parameters_to_context(c, st->codecpar) < 0) {
        avcodec_free_context(&c);
        return nullptr;
    }
    c->pkt_timebase = st->time_base;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
    }
    return c;
}

struct Pictures {
    SwsContext *sws = nullptr;
    std::vector<uint8_t> rgba;
    long frames = 0;
};

// As subout-view: the matrix as tagged, else BT.709 from 1280 wide or over
// 576 lines, else BT.601; the range as tagged.
void Convert(Pictures *v, const AVFrame *f) {
    SwsContext *sws = sws_getCachedContext(
        v->sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
        AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (sws != v->sws) {
        int space = f->colorspace;
        if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RESERVED) {
            space = f->width >= 1280 || f->height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        }
        sws_setColorspaceDetails(sws, sws_getCoefficients(space),
                                 f->color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        v->sws = sws;
    }
    v->rgba.resize(static_cast<size_t>(f->width) * static_cast<size_t>(f->height) * 4);
    uint8_t *dst[4] = {v->rgba.data(), nullptr, nullptr, nullptr};
    int stride[4] = {f->width * 4, 0, 0, 0};
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
    v->frames++;
}

struct Sound {
    SwrContext *swr = nullptr;
    std::vector<int16_t> samples;
    long frames = 0;
};

bool OpenResampler(Sound *s, AVCodecContext *dec) {
    AVChannelLayout out;
    av_channel_layout_default(&out, std::min(dec->ch_layout.nb_channels, 2));
    return swr_alloc_set_opts2(&s->swr, &out, AV_SAMPLE_FMT_S16, dec->sample_rate, &dec->ch_layout,
                               dec->sample_fmt, dec->sample_rate, 0, nullptr) >= 0 &&
           swr_init(s->swr) >= 0;
}

void Resample(Sound *s, const AVFrame *f, int channels) {
    const int max_out = swr_get_out_samples(s->swr, f->nb_samples);
    s->samples.resize(static_cast<size_t>(max_out) * static_cast<size_t>(channels));
    uint8_t *out[1] = {reinterpret_cast<uint8_t *>(s->samples.data())};
    const int n = swr_convert(s->swr, out, max_out, const_cast<const uint8_t **>(f->extended_data),
                              f->nb_samples);
    s->frames += std::max(n, 0);
}

}  // namespace

int main(int argc, char **argv) {
    bool with_sound = false, convert = true, paced = false;
    for (int i = 2; i < argc; ++i) {
        if (!strcmp(argv[i], "--sound")) {
            with_sound = true;
        } else if (!strcmp(argv[i], "--no-convert")) {
            convert = false;
        } else if (!strcmp(argv[i], "--paced")) {
            paced = true;
        } else {
            argc = 0;
        }
    }
    if (argc < 2) {
        fprintf(stderr,
                "usage: subout_bench_decode_baseline FILE [--sound] [--no-convert] [--paced]\n");
        return 2;
    }
    const double cpu0 = CpuSeconds(), wall0 = WallSeconds();
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, argv[1], nullptr, nullptr) < 0 ||
        avformat_find_stream_info(fmt, nullptr) < 0) {
        fprintf(stderr, "subout_bench_decode_baseline: cannot read %s\n", argv[1]);
        return 1;
    }
    const int vidx = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVCodecContext *vdec = vidx >= 0 ? OpenDecoder(fmt->streams[vidx]) : nullptr;
    if (!vdec) {
        fprintf(stderr, "subout_bench_decode_baseline: no video this FFmpeg decodes\n");
        return 1;
    }
    const int aidx =
        with_sound ? av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
    AVCodecContext *adec = aidx >= 0 ? OpenDecoder(fmt->streams[aidx]) : nullptr;
    Pictures pictures;
    Sound sound;
    if (adec && !OpenResampler(&sound, adec)) {
        fprintf(stderr, "subout_bench_decode_baseline: the resampler refused the sound\n");
        return 1;
    }
    const int channels = adec ? std::min(adec->ch_layout.nb_channels, 2) : 0;
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const AVRational tb = fmt->streams[vidx]->time_base;
    // --paced: sleeps until the picture's time from the start (first pts 0).
    auto wait_for = [&](const AVFrame *f) {
        if (!paced || f->best_effort_timestamp == AV_NOPTS_VALUE) {
            return;
        }
        const int64_t ns = av_rescale_q(f->best_effort_timestamp, tb, AVRational{1, 1000000000});
        timespec at = start;
        at.tv_sec += static_cast<time_t>(ns / 1000000000);
        at.tv_nsec += static_cast<long>(ns % 1000000000);
        if (at.tv_nsec >= 1000000000) {
            at.tv_sec++;
            at.tv_nsec -= 1000000000;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    };
    // Sends one packet (nullptr: drains) and handles every frame it yields.
    auto decode = [&](AVCodecContext *dec, const AVPacket *k) {
        if (avcodec_send_packet(dec, k) < 0) {
            return;
        }
        while (avcodec_receive_frame(dec, frame) == 0) {
            if (dec == vdec && !convert) {
                pictures.frames++;
                wait_for(frame);
            } else if (dec == vdec) {
                Convert(&pictures, frame);
                wait_for(frame);
            } else {
                Resample(&sound, frame, channels);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == vidx) {
            decode(vdec, pkt);
        } else if (adec && pkt->stream_index == aidx) {
            decode(adec, pkt);
        }
        av_packet_unref(pkt);
    }
    decode(vdec, nullptr);
    if (adec) {
        decode(adec, nullptr);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    sws_freeContext(pictures.sws);
    swr_free(&sound.swr);
    avcodec_free_context(&vdec);
    avcodec_free_context(&adec);
    avformat_close_input(&fmt);
    printf("{\"frames\": %ld, \"sound_frames\": %ld, \"cpu_s\": %.3f, \"wall_s\": %.3f}\n",
           pictures.frames, sound.frames, CpuSeconds() - cpu0, WallSeconds() - wall0);
    return 0;
}
