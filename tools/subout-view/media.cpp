// Opening the file, its decoders and the sound device.
#include "media.h"

extern "C" {
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <stdio.h>

#include <algorithm>
#include <mutex>

#include "decode.h"
#include "player.h"

namespace view {

AVCodecContext *OpenDecoder(AVStream *st) {
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        return nullptr;
    }
    AVCodecContext *c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, st->codecpar);
    c->pkt_timebase = st->time_base;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
    }
    return c;
}

bool OpenMedia(Player *p, std::string *err) {
    if (avformat_open_input(&p->fmt, p->opt.file.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(p->fmt, nullptr) < 0) {
        *err = "cannot read " + p->opt.file;
        return false;
    }
    p->vidx = av_find_best_stream(p->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (p->vidx < 0 || !(p->vdec = OpenDecoder(p->fmt->streams[p->vidx]))) {
        *err = p->opt.file + " has no video stream this FFmpeg decodes";
        return false;
    }
    p->w = p->vdec->width;
    p->h = p->vdec->height;
    AVRational fr = av_guess_frame_rate(p->fmt, p->fmt->streams[p->vidx], nullptr);
    p->frame_ms = fr.num > 0 ? 1000.0 * fr.den / fr.num : 40;
    p->duration_ms = p->fmt->duration > 0 ? p->fmt->duration / 1000 : 0;
    if (p->opt.audio) {
        p->aidx = av_find_best_stream(p->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (p->aidx >= 0 && !(p->adec = OpenDecoder(p->fmt->streams[p->aidx]))) {
            p->aidx = -1;
        }
    }
    for (unsigned i = 0; i < p->fmt->nb_streams; ++i) {
        if (p->fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            p->subs.push_back(static_cast<int>(i));
        }
    }
    if (p->opt.sid >= static_cast<int>(p->subs.size())) {
        *err = p->opt.file + " has " + std::to_string(p->subs.size()) + " subtitle tracks";
        return false;
    }
    p->track = p->opt.sid;
    if (p->track >= 0) {
        p->sdec = OpenDecoder(p->fmt->streams[p->subs[p->track]]);
        if (!p->sdec) {
            *err = "no decoder for the subtitle track";
            return false;
        }
    }
    PublishHeader(p);
    return true;
}

namespace {

// Plays on without sound: its packets are no longer decoded.
bool DropAudio(Player *p, const char *why) {
    if (why) {
        fprintf(stderr, "subout-view: no sound (%s): playing on the video clock\n", why);
    }
    avcodec_free_context(&p->adec);
    p->aidx = -1;
    return false;
}

}  // namespace

bool OpenAudio(Player *p) {
    if (p->aidx < 0) {
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return DropAudio(p, SDL_GetError());
    }
    SDL_AudioSpec want{}, have{};
    want.freq = p->adec->sample_rate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(std::min(p->adec->ch_layout.nb_channels, 2));
    want.samples = 1024;
    want.callback = AudioCallback;
    want.userdata = p;
    p->dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!p->dev) {
        return DropAudio(p, SDL_GetError());
    }
    p->out_rate = have.freq;
    p->out_ch = have.channels;
    p->latency_ms = 1000.0 * have.samples / have.freq;
    AVChannelLayout out_layout;
    av_channel_layout_default(&out_layout, p->out_ch);
    if (swr_alloc_set_opts2(&p->swr, &out_layout, AV_SAMPLE_FMT_S16, p->out_rate,
                            &p->adec->ch_layout, p->adec->sample_fmt, p->adec->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(p->swr) < 0) {
        SDL_CloseAudioDevice(p->dev);
        p->dev = 0;
        return DropAudio(p, "the resampler refused the format");
    }
    return true;
}

void PublishHeader(Player *p) {
    std::lock_guard<std::mutex> lock(p->ctl);
    p->text_header = p->sdec && p->sdec->subtitle_header
                         ? std::string(reinterpret_cast<char *>(p->sdec->subtitle_header),
                                       static_cast<size_t>(p->sdec->subtitle_header_size))
                         : std::string();
    p->header_version++;
}

void CloseMedia(Player *p) {
    sws_freeContext(p->sws);
    swr_free(&p->swr);
    avcodec_free_context(&p->vdec);
    avcodec_free_context(&p->adec);
    avcodec_free_context(&p->sdec);
    avformat_close_input(&p->fmt);
}

}  // namespace view
