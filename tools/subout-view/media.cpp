// Opening the file, its decoders and the sound device.
#include "media.h"

extern "C" {
#include <libavutil/display.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "player.h"
#include "sound.h"

namespace view {

// Returns nullptr both when FFmpeg has no decoder for the codec and when the decoder refuses to
// open, so a caller cannot tell the two apart. The caller owns the context and frees it with
// avcodec_free_context.
AVCodecContext *OpenDecoder(AVStream *st) {
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        return nullptr;
    }
    AVCodecContext *c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, st->codecpar);
    // The decoder is handed packets stamped in the stream's own time base; it needs this unit to
    // interpret their times and durations.
    c->pkt_timebase = st->time_base;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        // avcodec_free_context also sets c to nullptr, so the return below reports the failure.
        avcodec_free_context(&c);
    }
    return c;
}

namespace {

// Opens a --sub-file file and reads all its packets into the subtitle cache:
// each of its subtitle streams becomes a track.
bool OpenSubtitleFile(Player *p, const std::string &file, std::string *err) {
    AVFormatContext *fmt = nullptr;
    int ret = avformat_open_input(&fmt, file.c_str(), nullptr, nullptr);
    // A failed open leaves fmt null with nothing to close. Once it has succeeded the context is
    // stored at once, so that CloseMedia releases it even if a later step here returns false.
    if (ret >= 0) {
        p->media.sub_files.push_back(fmt);  // closed with the media
        ret = avformat_find_stream_info(fmt, nullptr);
    }
    if (ret < 0) {
        char why[AV_ERROR_MAX_STRING_SIZE] = "";
        av_strerror(ret, why, sizeof why);
        *err = "cannot read " + file + ": " + why;
        return false;
    }
    std::map<int, int> key;  // stream index -> track key
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            // The key is kExternalKey plus the track's ordinal among all tracks so far, taken
            // before the push. With two tracks already listed, this file's first subtitle stream
            // gets kExternalKey + 2 and its next one kExternalKey + 3. Plain stream indexes would
            // clash between files.
            key[static_cast<int>(i)] = kExternalKey + static_cast<int>(p->media.subs.size());
            p->media.subs.push_back(key[static_cast<int>(i)]);
            p->media.sub_streams.push_back(fmt->streams[i]);
        }
    }
    // Such a file adds no track, but its context stays in sub_files until CloseMedia.
    if (key.empty()) {
        *err = file + " has no subtitle stream";
        return false;
    }
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        // Packets of sound or video in the same file are passed over. The others get their stream
        // index replaced by the track key before caching, so the cache can tell them from packets
        // of the main file.
        if (key.count(pkt->stream_index)) {
            pkt->stream_index = key[pkt->stream_index];
            p->demux.sub_cache.Add(pkt);
        }
        // Each av_read_frame hands over a new reference, so it is dropped on every round, for
        // skipped packets too.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return true;
}

// The track shown without --sid: the first in a --slang language (in that
// order), else the first flagged forced, else default, else the first.
int ChooseTrack(const Player *p) {
    const auto &st = p->media.sub_streams;
    // The order of the languages outranks the order of the tracks: with --slang eng,deu and tracks
    // tagged deu then eng, the result is 1. Tags are compared exactly, so "en" does not match
    // "eng".
    for (const std::string &lang : p->opt.slang) {
        for (size_t i = 0; i < st.size(); ++i) {
            const AVDictionaryEntry *e = av_dict_get(st[i]->metadata, "language", nullptr, 0);
            if (e && lang == e->value) {
                return static_cast<int>(i);
            }
        }
    }
    // As mpv picks: the default flag first, then forced.
    for (int flag : {AV_DISPOSITION_DEFAULT, AV_DISPOSITION_FORCED}) {
        for (size_t i = 0; i < st.size(); ++i) {
            if (st[i]->disposition & flag) {
                return static_cast<int>(i);
            }
        }
    }
    // Also reached when there are no tracks at all; OpenMedia then turns the 0 into -1.
    return 0;
}

// The pictures' size as shown, turn and frame rate, from the video stream.
void ReadVideo(Player *p) {
    p->media.coded_w = p->media.w = p->demux.vdec->width;
    p->media.coded_h = p->media.h = p->demux.vdec->height;
    // Pixels that are not square (anamorphic video): the picture is shown
    // at its display aspect, stretched in one direction only.
    const AVRational sar =
        av_guess_sample_aspect_ratio(p->media.fmt, p->media.fmt->streams[p->media.vidx], nullptr);
    // An unknown ratio has a zero numerator and is taken as square. The longer direction is
    // stretched and the other kept, so no lines or columns are lost: 720x576 at 64:45 becomes
    // 1024x576, and 720x480 at 8:9 becomes 720x540.
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) {
        if (sar.num > sar.den) {
            p->media.w = static_cast<int>(av_rescale(p->media.coded_w, sar.num, sar.den));
        } else {
            p->media.h = static_cast<int>(av_rescale(p->media.coded_h, sar.den, sar.num));
        }
    }
    // A display matrix turns the pictures for showing (a phone's portrait
    // clip): as ffplay and mpv read it, by the nearest quarter turn.
    if (const uint8_t *m = av_stream_get_side_data(p->media.fmt->streams[p->media.vidx],
                                                   AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        // FFmpeg gives the angle counterclockwise; negating it makes it clockwise. A matrix that
        // cannot be inverted yields NaN, which leaves the rotation as it was.
        const double turn = -av_display_rotation_get(reinterpret_cast<const int32_t *>(m));
        if (!isnan(turn)) {
            // Adding 4 before the second remainder brings negative turns into 0 to 3, since %
            // keeps the sign in C++. A turn of -90 gives -1, then 3, hence 270.
            p->media.rotation = (static_cast<int>(lround(turn / 90)) % 4 + 4) % 4 * 90;
        }
    }
    // Swapped only after the stretch, because the pixel aspect belongs to the unturned picture.
    // coded_w and coded_h keep the decoder's orientation.
    if (p->media.rotation % 180 == 90) {
        std::swap(p->media.w, p->media.h);
    }
    AVRational fr =
        av_guess_frame_rate(p->media.fmt, p->media.fmt->streams[p->media.vidx], nullptr);
    // The duration of one picture is the inverse of the rate: 30000/1001 gives about 33.37 ms. An
    // unknown rate counts as 25 a second.
    p->media.frame_ms = fr.num > 0 ? 1000.0 * fr.den / fr.num : 40;
}

// A file without pictures (sound and subtitles) shows blank ones on the
// sound's time: the size of the first subtitle canvas a track gives (bitmaps
// then land as authored), at most 720 lines, else 640x360; 25 a second.
void BlankPictures(Player *p) {
    int w = 640, h = 360;
    for (const AVStream *st : p->media.sub_streams) {
        if (st->codecpar->width > 0 && st->codecpar->height > 0) {
            w = st->codecpar->width;
            h = st->codecpar->height;
            break;
        }
    }
    if (h > 720) {
        // The width must be scaled while h still holds the old height: 1920x1080 gives 1920 * 720
        // / 1080 = 1280, then h becomes 720.
        w = static_cast<int>(av_rescale(w, 720, h));
        h = 720;
    }
    // Clearing the lowest bit makes odd sizes even, and neither side goes below 16.
    p->media.coded_w = p->media.w = std::max(16, w & ~1);
    p->media.coded_h = p->media.h = std::max(16, h & ~1);
    p->media.frame_ms = 40;
    // Four bytes a pixel, all zero at first; the loop then sets the last byte of each pixel, its
    // alpha.
    p->demux.blank.assign(static_cast<size_t>(p->media.w) * p->media.h * 4, 0);
    for (size_t i = 3; i < p->demux.blank.size(); i += 4) {
        p->demux.blank[i] = 255;  // opaque black
    }
}

}  // namespace

// The order of the steps matters: the file's own tracks are listed before external ones, the
// choice of a track waits for both, and blank pictures need the finished list. On false, whatever
// was opened stays in p for CloseMedia.
bool OpenMedia(Player *p, std::string *err) {
    int ret = avformat_open_input(&p->media.fmt, p->opt.file.c_str(), nullptr, nullptr);
    if (ret >= 0) {
        ret = avformat_find_stream_info(p->media.fmt, nullptr);
    }
    if (ret < 0) {
        char why[AV_ERROR_MAX_STRING_SIZE] = "";
        av_strerror(ret, why, sizeof why);
        *err = "cannot read " + p->opt.file + ": " + why;
        return false;
    }
    // Negative when there is no video stream, which is allowed here. A video stream that cannot be
    // decoded, however, fails the whole file, while sound that cannot be decoded is merely left
    // out below.
    p->media.vidx = av_find_best_stream(p->media.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (p->media.vidx >= 0 &&
        !(p->demux.vdec = OpenDecoder(p->media.fmt->streams[p->media.vidx]))) {
        *err = p->opt.file + " has no video stream this FFmpeg decodes";
        return false;
    }
    if (p->media.vidx >= 0) {
        ReadVideo(p);
    }
    // FFmpeg counts both values in microseconds; they are kept in milliseconds. An unknown
    // duration is negative and becomes 0.
    p->media.duration_ms = p->media.fmt->duration > 0 ? p->media.fmt->duration / 1000 : 0;
    p->media.start_ms =
        p->media.fmt->start_time != AV_NOPTS_VALUE ? p->media.fmt->start_time / 1000 : 0;
    for (unsigned i = 0; i < p->media.fmt->nb_streams; ++i) {
        if (p->media.fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            p->media.audio_streams.push_back(static_cast<int>(i));
        }
    }
    // aid counts from 0. The cast keeps the comparison signed, so that -1 (none) and -2 (not
    // chosen) pass instead of turning into huge numbers.
    if (p->opt.aid >= static_cast<int>(p->media.audio_streams.size())) {
        *err =
            p->opt.file + " has " + std::to_string(p->media.audio_streams.size()) + " sound tracks";
        return false;
    }
    // Without --aid: the first sound track in an --alang language.
    for (size_t l = 0; p->opt.aid == -2 && l < p->opt.alang.size(); ++l) {
        // Storing the ordinal in opt.aid ends both loops, since each runs only while it is -2.
        for (size_t i = 0; i < p->media.audio_streams.size() && p->opt.aid == -2; ++i) {
            const AVDictionaryEntry *e = av_dict_get(
                p->media.fmt->streams[p->media.audio_streams[i]]->metadata, "language", nullptr, 0);
            if (e && p->opt.alang[l] == e->value) {
                p->opt.aid = static_cast<int>(i);
            }
        }
    }
    if (p->opt.audio) {
        p->media.aidx = p->opt.aid >= 0 ? p->media.audio_streams[static_cast<size_t>(p->opt.aid)]
                                        : av_find_best_stream(p->media.fmt, AVMEDIA_TYPE_AUDIO, -1,
                                                              -1, nullptr, 0);
        if (p->media.aidx >= 0 &&
            !(p->demux.adec = OpenDecoder(p->media.fmt->streams[p->media.aidx]))) {
            p->media.aidx = -1;
        }
    }
    for (unsigned i = 0; i < p->media.fmt->nb_streams; ++i) {
        const AVStream *st = p->media.fmt->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            // For the file's own tracks the key is the stream index itself. subs and sub_streams
            // grow together, so one ordinal serves both.
            p->media.subs.push_back(static_cast<int>(i));
            p->media.sub_streams.push_back(p->media.fmt->streams[i]);
        }
        const AVDictionaryEntry *mime = av_dict_get(st->metadata, "mimetype", nullptr, 0);
        const AVDictionaryEntry *name = av_dict_get(st->metadata, "filename", nullptr, 0);
        const bool font = st->codecpar->codec_id == AV_CODEC_ID_TTF ||
                          st->codecpar->codec_id == AV_CODEC_ID_OTF ||
                          (mime && strstr(mime->value, "font"));
        if (st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT && font &&
            st->codecpar->extradata_size > 0) {
            // A font file can hold zero bytes, so it is copied by its size and not as a C string.
            p->media.fonts.emplace_back(
                name ? name->value : "attached",
                std::string(reinterpret_cast<const char *>(st->codecpar->extradata),
                            static_cast<size_t>(st->codecpar->extradata_size)));
        }
    }
    // As mpv's --sub-auto exact: the subtitle files beside the file with its
    // name, after those given.
    std::vector<std::string> sub_files = p->opt.sub_files;
    const std::string &file = p->opt.file;
    const size_t dot = file.find_last_of('.');
    const size_t slash = file.find_last_of('/');
    // A dot counts as the start of an extension only behind the last slash: "a.b/clip" stays
    // whole, while "a.b/clip.mkv" becomes "a.b/clip".
    const std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? file.substr(0, dot)
                                 : file;
    for (const char *ext : {".srt", ".ass", ".ssa", ".vtt"}) {
        const std::string beside = base + ext;
        // Skips the played file itself, as when FILE is an .srt, and a path already given by
        // --sub-file, which would otherwise show up as two tracks. The paths are compared as text.
        if (p->opt.sub_auto && beside != file && access(beside.c_str(), R_OK) == 0 &&
            std::find(sub_files.begin(), sub_files.end(), beside) == sub_files.end()) {
            sub_files.push_back(beside);
        }
    }
    // As mpv: a subtitle file that cannot be read is left out with a warning.
    for (const std::string &sub_file : sub_files) {
        std::string why;
        if (!OpenSubtitleFile(p, sub_file, &why)) {
            fprintf(stderr, "subout-view: warning: %s\n", why.c_str());
        }
    }
    // Runs after the external files are in, so that one of them can match --slang too.
    if (!p->opt.sid_given) {
        p->opt.sid = ChooseTrack(p);
    }
    // A file without subtitles plays without (the default, its first track,
    // names none).
    if (p->media.subs.empty() && p->opt.sid == 0) {
        p->opt.sid = -1;
    }
    if (p->opt.sid >= static_cast<int>(p->media.subs.size())) {
        *err = p->opt.file + " has " + std::to_string(p->media.subs.size()) + " subtitle tracks";
        return false;
    }
    p->track = p->opt.sid;
    if (p->track >= 0) {
        p->demux.sdec = OpenDecoder(TrackStream(p, p->track));
        if (!p->demux.sdec) {
            *err = "no decoder for the subtitle track";
            return false;
        }
    }
    // Sound and subtitles alone play on the sound's clock over blank pictures.
    if (p->media.vidx < 0 && p->media.aidx < 0) {
        *err = p->opt.file + (p->opt.audio
                                  ? " has neither pictures nor sound this FFmpeg decodes"
                                  : " has no pictures, and --no-audio leaves no sound to play");
        return false;
    }
    if (p->media.vidx < 0) {
        BlankPictures(p);
    }
    p->demux.blank_next = p->media.start_ms;
    p->media.chapters = ReadChapters(p->media.fmt);
    // Comes after the subtitle decoder is open, because opening is what fills in its header.
    PublishHeader(p);
    return true;
}

namespace {

// Plays on without sound: its packets are no longer decoded.
bool DropAudio(Player *p, const char *why) {
    fprintf(stderr, "subout-view: no sound (%s): playing on the video clock\n", why);
    // Callers reach this with no device left open, so no callback can still be using the decoder.
    avcodec_free_context(&p->demux.adec);
    p->media.aidx = -1;
    return false;
}

}  // namespace

// out_ch and out_rate must already hold the device's format. The output is interleaved 16-bit, the
// same as OpenAudio asks of SDL. The caller owns the result.
SwrContext *OpenResampler(const Player *p, AVCodecContext *dec) {
    SwrContext *swr = nullptr;
    AVChannelLayout out_layout;
    av_channel_layout_default(&out_layout, p->media.out_ch);
    if (swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, p->media.out_rate,
                            &dec->ch_layout, dec->sample_fmt, dec->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr) < 0) {
        swr_free(&swr);
    }
    return swr;
}

// Relies on OpenMedia having opened adec whenever aidx is not negative. Every failure past the
// first check goes through DropAudio, so aidx is -1 afterwards.
bool OpenAudio(Player *p) {
    if (p->media.aidx < 0) {
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return DropAudio(p, SDL_GetError());
    }
    SDL_AudioSpec want{}, have{};
    want.freq = p->demux.adec->sample_rate;
    want.format = AUDIO_S16SYS;
    // Mono stays mono; more than two channels are mixed down to two by the resampler.
    want.channels = static_cast<Uint8>(std::min(p->demux.adec->ch_layout.nb_channels, 2));
    want.samples = 1024;
    want.callback = AudioCallback;
    want.userdata = p;
    // SDL opens the device paused, so the resampler can be set up below before the callback runs.
    // The last 0 allows no change of format: SDL converts if the hardware differs.
    p->media.dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!p->media.dev) {
        return DropAudio(p, SDL_GetError());
    }
    p->media.out_rate = have.freq;
    p->media.out_ch = have.channels;
    // The time one device buffer lasts: 1024 samples at 48000 Hz are about 21.3 ms.
    p->media.latency_ms = 1000.0 * have.samples / have.freq;
    if (!(p->demux.swr = OpenResampler(p, p->demux.adec))) {
        SDL_CloseAudioDevice(p->media.dev);
        p->media.dev = 0;
        return DropAudio(p, "the resampler refused the format");
    }
    return true;
}

// Without a subtitle decoder, or with one that has no header, an empty string goes out in place of
// the previous track's styles. The header is copied by its size.
void PublishHeader(Player *p) {
    const AVCodecContext *dec = p->demux.sdec;
    p->requests.PublishHeader(dec && dec->subtitle_header
                                  ? std::string(reinterpret_cast<char *>(dec->subtitle_header),
                                                static_cast<size_t>(dec->subtitle_header_size))
                                  : std::string());
}

// Also serves after an OpenMedia that stopped halfway, as these calls accept null pointers. The
// streams in sub_streams belong to the contexts closed here and must not be used afterwards.
void CloseMedia(Player *p) {
    avfilter_graph_free(&p->demux.turn);
    sws_freeContext(p->demux.sws);
    swr_free(&p->demux.swr);
    avcodec_free_context(&p->demux.vdec);
    avcodec_free_context(&p->demux.adec);
    avcodec_free_context(&p->demux.sdec);
    avformat_close_input(&p->media.fmt);
    for (AVFormatContext *&f : p->media.sub_files) {
        avformat_close_input(&f);
    }
    p->media.sub_files.clear();
}

}  // namespace view
