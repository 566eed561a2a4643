// make_clip: writes the test clip described in clip.h: MPEG-4 video whose
// pictures show their own frame number, a tone, a text and a bitmap subtitle
// track. As Matroska (OUT.mkv): PCM sound, SubRip and DVB subtitles; as MP4
// (OUT.mp4): AAC sound, mov_text and DVD subtitles.
//   make_clip OUT.mkv|OUT.mp4 [FPS] [--sound MS]
// --sound MS: the sound lasts MS instead of the pictures' length (a file whose
// duration outlasts its last picture, or whose sound ends first).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clip.h"

namespace {

// The header FFmpeg's SubRip encoder parses styles from.
const char kAssHeader[] =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
    "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
    "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,"
    "10,10,0\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
    "Effect, Text\n";

// Exits at once without freeing anything, so code after a Check can rely on the call having
// succeeded.
[[noreturn]] void Die(const char *what, int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(err, buf, sizeof buf);
    fprintf(stderr, "make_clip: %s: %s\n", what, buf);
    exit(1);
}

// FFmpeg reports errors as negative values. Zero and positive results pass, such as the byte count
// of an encoded subtitle.
void Check(int ret, const char *what) {
    if (ret < 0) {
        Die(what, ret);
    }
}

// Seven-segment digits: bits a b c d e f g.
const uint8_t kSegments[10] = {0x7e, 0x30, 0x6d, 0x79, 0x33, 0x5b, 0x5f, 0x70, 0x7f, 0x7b};

// Writes the brightness plane only and does not clip, so the rectangle must lie inside the
// picture. Rows are linesize apart, which may be more than the width.
void FillY(AVFrame *f, int x, int y, int w, int h, uint8_t v) {
    for (int r = y; r < y + h; ++r) {
        memset(f->data[0] + r * f->linesize[0] + x, v, static_cast<size_t>(w));
    }
}

// Draws a digit from 0 to 9 in a cell s + 2t = 22 pixels wide and 2s + 3t = 41 high, with x and y
// at its top left. Segments that are off are not painted, so the background must be fresh.
void DrawDigit(AVFrame *f, int x, int y, int d) {
    const int s = 16, t = 3;  // segment length and thickness
    uint8_t m = kSegments[d];
    if (m & 0x40)
        FillY(f, x + t, y, s, t, 235);  // a
    if (m & 0x20)
        FillY(f, x + s + t, y + t, t, s, 235);  // b
    if (m & 0x10)
        FillY(f, x + s + t, y + s + 2 * t, t, s, 235);  // c
    if (m & 0x08)
        FillY(f, x + t, y + 2 * s + 2 * t, s, t, 235);  // d
    if (m & 0x04)
        FillY(f, x, y + s + 2 * t, t, s, 235);  // e
    if (m & 0x02)
        FillY(f, x, y + t, t, s, 235);  // f
    if (m & 0x01)
        FillY(f, x + t, y + s + t, s, t, 235);  // g
}

void PaintPicture(AVFrame *f, int n) {
    FillY(f, 0, 0, clip::kWidth, clip::kHeight, clip::kBackgroundY);
    // A mid-grey band, 6 rows taller than the squares on either side, sets both black and white
    // squares off from the background.
    FillY(f, 0, clip::kCodeY - 6, clip::kWidth, clip::kCodeSize + 12, 128);
    for (int b = 0; b < clip::kCodeBits; ++b) {
        // The highest bit comes first, at the left: for n = 5 the last three squares are white,
        // black, white.
        bool one = (n >> (clip::kCodeBits - 1 - b)) & 1;
        FillY(f, clip::kCodeX + b * clip::kCodeStep, clip::kCodeY, clip::kCodeSize, clip::kCodeSize,
              one ? 235 : 16);
    }
    char digits[16];
    // Padding to four places gives the loop below four digits to read, for numbers up to 9999. A
    // step of 24 leaves 2 pixels between the 22 pixel cells.
    snprintf(digits, sizeof digits, "%04d", n);
    for (int i = 0; i < 4; ++i) {
        DrawDigit(f, 116 + i * 24, 120, digits[i] - '0');
    }
    // 128 is neutral in both colour planes, so the picture is pure grey. In YUV420P these planes
    // have half the width and half the height.
    for (int p = 1; p < 3; ++p) {
        for (int r = 0; r < clip::kHeight / 2; ++r) {
            memset(f->data[p] + r * f->linesize[p], 128, clip::kWidth / 2);
        }
    }
}

struct Out {
    AVFormatContext *fmt = nullptr;
    AVStream *st = nullptr;
    AVCodecContext *enc = nullptr;
};

// Sets up and opens an encoder, or ends the program. setup is a plain function pointer, so the
// lambdas passed in cannot capture and read g_fps and g_mp4 instead.
AVCodecContext *OpenEncoder(AVCodecID id, AVFormatContext *fmt, void (*setup)(AVCodecContext *)) {
    const AVCodec *codec = avcodec_find_encoder(id);
    if (!codec) {
        fprintf(stderr, "make_clip: this libavcodec has no %s encoder\n", avcodec_get_name(id));
        exit(1);
    }
    AVCodecContext *c = avcodec_alloc_context3(codec);
    setup(c);
    // Such containers keep the codec's headers once for the whole file, not in the packets. The
    // encoder has to know before it is opened, and OpenStreams then copies the headers into the
    // stream.
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    Check(avcodec_open2(c, codec, nullptr), avcodec_get_name(id));
    return c;
}

int g_fps = 25;
bool g_mp4 = false;
int64_t g_sound_ms = clip::kLengthMs;

// Sends one frame and writes whatever packets are ready, which may be none as encoders can hold
// frames back. A null frame drains the encoder, after which it takes no more.
void WritePackets(AVFormatContext *fmt, AVCodecContext *enc, AVStream *st, AVFrame *frame) {
    Check(avcodec_send_frame(enc, frame), "encode");
    AVPacket *pkt = av_packet_alloc();
    while (avcodec_receive_packet(enc, pkt) == 0) {
        // Encoder and stream count time in different units: picture 25 at 1/25 s becomes 1000 in a
        // stream that counts milliseconds.
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        // The muxer takes over the packet's data and leaves the packet blank, so the loop can use
        // it again.
        Check(av_interleaved_write_frame(fmt, pkt), "write");
    }
    av_packet_free(&pkt);
}

void WriteSubtitle(AVFormatContext *fmt, AVCodecContext *enc, AVStream *st, AVSubtitle *sub,
                   int64_t start, int64_t end) {
    // The subtitle encoder writes into a plain buffer instead of a packet, so the result is copied
    // into one below and its times are set by hand.
    std::vector<uint8_t> buf(1 << 20);
    sub->pts = start * 1000;  // AV_TIME_BASE units
    int n = avcodec_encode_subtitle(enc, buf.data(), static_cast<int>(buf.size()), sub);
    Check(n, "encode subtitle");
    AVPacket *pkt = av_packet_alloc();
    Check(av_new_packet(pkt, n), "packet");
    memcpy(pkt->data, buf.data(), static_cast<size_t>(n));
    pkt->pts = pkt->dts = av_rescale_q(start, AVRational{1, 1000}, st->time_base);
    // An end not after the start means no known duration: WriteEvent passes 0 as the end for an
    // empty page.
    pkt->duration = end > start ? av_rescale_q(end - start, AVRational{1, 1000}, st->time_base) : 0;
    pkt->stream_index = st->index;
    Check(av_interleaved_write_frame(fmt, pkt), "write subtitle");
    av_packet_free(&pkt);
}

// The clip being written: the container and, in stream order, the video,
// sound, text and bitmap encoders and streams.
struct Writer {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *enc[4] = {};
    AVStream *st[4] = {};
};

// These values index both arrays of Writer, and OpenStreams creates the streams in the same order,
// so they are the stream numbers in the file too.
enum { kVideo, kAudio, kText, kBitmap };

void OpenEncoders(Writer *w) {
    w->enc[kVideo] = OpenEncoder(AV_CODEC_ID_MPEG4, w->fmt, [](AVCodecContext *c) {
        c->width = clip::kWidth;
        c->height = clip::kHeight;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1, g_fps};
        c->framerate = AVRational{g_fps, 1};
        // One key frame a second at the given rate, so a seek never has to decode more than about
        // a second of pictures.
        c->gop_size = g_fps;
        // Without B-frames the packets leave the encoder in display order.
        c->max_b_frames = 0;
        // Fixed quantiser instead of a bit rate; global_quality is given in lambda units, hence
        // the factor.
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * 2;
    });
    w->enc[kAudio] =
        OpenEncoder(g_mp4 ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_S16LE, w->fmt, [](AVCodecContext *c) {
            // FFmpeg's AAC encoder takes planar floats and the PCM one 16-bit integers. WriteSound
            // picks its sample type by the same flag.
            c->sample_fmt = g_mp4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
            c->bit_rate = 64000;
            c->sample_rate = clip::kSampleRate;
            av_channel_layout_default(&c->ch_layout, 1);
            c->time_base = AVRational{1, clip::kSampleRate};
        });
    w->enc[kText] = OpenEncoder(
        g_mp4 ? AV_CODEC_ID_MOV_TEXT : AV_CODEC_ID_SUBRIP, w->fmt, [](AVCodecContext *c) {
            c->time_base = AVRational{1, 1000};
            // The codec context frees this header itself, so it must come from FFmpeg's allocator.
            // The copy keeps the terminating zero, but the size leaves it out.
            c->subtitle_header = static_cast<uint8_t *>(av_mallocz(sizeof kAssHeader));
            memcpy(c->subtitle_header, kAssHeader, sizeof kAssHeader);
            c->subtitle_header_size = sizeof kAssHeader - 1;
        });
    w->enc[kBitmap] = OpenEncoder(
        g_mp4 ? AV_CODEC_ID_DVD_SUBTITLE : AV_CODEC_ID_DVB_SUBTITLE, w->fmt, [](AVCodecContext *c) {
            c->time_base = AVRational{1, 1000};
            c->width = clip::kWidth;
            c->height = clip::kHeight;
            if (g_mp4) {
                // DVD subtitles pick their colours from a palette of 16: the
                // cues' fills, black and white.
                av_opt_set(c->priv_data, "palette",
                           "000000,ffffff,00e600,e600e6,00c8e6,808080,808080,808080,"
                           "808080,808080,808080,808080,808080,808080,808080,808080",
                           0);
            }
        });
}

// One stream an encoder, the subtitle tracks named, then the file's header.
void OpenStreams(Writer *w, const char *path) {
    // Copies the parameters of encoders that are already open, so their headers are included. The
    // time base is only a wish: writing the file header may change it, which is why the packet
    // writers read it from the stream each time.
    for (int i = 0; i < 4; ++i) {
        w->st[i] = avformat_new_stream(w->fmt, nullptr);
        Check(avcodec_parameters_from_context(w->st[i]->codecpar, w->enc[i]), "parameters");
        w->st[i]->time_base = w->enc[i]->time_base;
    }
    // Names and languages have to be set before the file header is written.
    av_dict_set(&w->st[kText]->metadata, "language", "eng", 0);
    av_dict_set(&w->st[kText]->metadata, "title", "text", 0);
    av_dict_set(&w->st[kBitmap]->metadata, "language", "eng", 0);
    av_dict_set(&w->st[kBitmap]->metadata, "title", "bitmap", 0);
    Check(avio_open(&w->fmt->pb, path, AVIO_FLAG_WRITE), path);
    Check(avformat_write_header(w->fmt, nullptr), "header");
}

// The text track's cues: as they are for Matroska, as pages for MP4.
std::vector<clip::TextPage> TextCues() {
    // Both branches give the same type, so CueEvents and WriteText work alike for either
    // container.
    if (g_mp4) {
        return clip::TextPages();
    }
    std::vector<clip::TextPage> texts;
    for (const clip::TextCue &c : clip::kTextCues) {
        texts.push_back({c.start, c.end, c.text});
    }
    return texts;
}

// A subtitle event, written once the pictures reach its time.
struct Event {
    int64_t at;
    int track;  // 0 text, 1 bitmap picture, 2 bitmap clear
    // Index into the text cues for track 0 and into clip::kBitmapCues for tracks 1 and 2.
    int cue;
};

// The cue table: every start of a text cue and every start and end of a
// bitmap cue, in time order.
std::vector<Event> CueEvents(const std::vector<clip::TextPage> &texts) {
    std::vector<Event> events;
    for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
        events.push_back({texts[static_cast<size_t>(i)].start, 0, i});
    }
    for (int i = 0; i < static_cast<int>(sizeof clip::kBitmapCues / sizeof clip::kBitmapCues[0]);
         ++i) {
        events.push_back({clip::kBitmapCues[i].start, 1, i});
        // Listed after its own picture and before the next cue's. The stable sort keeps that order
        // for equal times, so when one cue ends at 3000 and the next starts at 3000, the clear
        // comes first and does not wipe the new picture.
        events.push_back({clip::kBitmapCues[i].end, 2, i});
    }
    // Events are listed in time order per track; sort them all.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event &a, const Event &b) { return a.at < b.at; });
    return events;
}

void WriteText(const Writer &w, const clip::TextPage &c) {
    AVSubtitle sub{};
    // A dialogue line without times: ReadOrder, Layer, Style, Name, three margins, Effect, then
    // the text, which may hold commas itself. rect points into this string, so it has to live
    // until WriteSubtitle returns.
    std::string line = "0,0,Default,,0,0,0,," + c.text;
    AVSubtitleRect rect{};
    AVSubtitleRect *rects[] = {&rect};
    rect.type = SUBTITLE_ASS;
    rect.ass = const_cast<char *>(line.c_str());
    sub.num_rects = 1;
    sub.rects = rects;
    // Counted in milliseconds from the subtitle's pts, not from the start of the clip.
    sub.end_display_time = static_cast<uint32_t>(c.end - c.start);
    WriteSubtitle(w.fmt, w.enc[kText], w.st[kText], &sub, c.start, c.end);
}

// The cue's rectangle in its fill colour with a 2-pixel black edge.
void WriteBitmap(const Writer &w, const clip::BitmapCue &c) {
    AVSubtitle sub{};
    // The whole rectangle starts as the edge colour, then the inside is overwritten with the fill:
    // a row 100 wide gets 96 fill pixels from column 2. The cue must be more than 4 pixels wide
    // and high.
    std::vector<uint8_t> idx(static_cast<size_t>(c.w * c.h), 2);
    for (int y = 2; y < c.h - 2; ++y) {
        memset(&idx[static_cast<size_t>(y * c.w + 2)], 1, static_cast<size_t>(c.w - 4));
    }
    // ARGB entries: 0 is transparent, 1 the fill, 2 opaque black and 3 opaque white. A fill of r =
    // 0, g = 230, b = 0 gives 0xff00e600.
    uint32_t pal[4] = {0, 0xff000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b,
                       0xff000000u, 0xffffffffu};
    AVSubtitleRect rect{};
    AVSubtitleRect *rects[] = {&rect};
    rect.type = SUBTITLE_BITMAP;
    rect.x = c.x;
    rect.y = c.y;
    rect.w = c.w;
    rect.h = c.h;
    rect.nb_colors = 4;
    rect.data[0] = idx.data();
    rect.linesize[0] = c.w;
    // FFmpeg expects a bitmap's palette in the second data pointer, as 32-bit values.
    rect.data[1] = reinterpret_cast<uint8_t *>(pal);
    sub.num_rects = 1;
    sub.rects = rects;
    sub.end_display_time = static_cast<uint32_t>(c.end - c.start);
    WriteSubtitle(w.fmt, w.enc[kBitmap], w.st[kBitmap], &sub, c.start, c.end);
}

void WriteEvent(const Writer &w, const Event &e, const std::vector<clip::TextPage> &texts) {
    if (e.track == 0) {
        WriteText(w, texts[static_cast<size_t>(e.cue)]);
    } else if (e.track == 1) {
        WriteBitmap(w, clip::kBitmapCues[e.cue]);
    } else if (!g_mp4) {
        // DVB: an empty page takes the picture off. DVD subtitles carry their
        // own end.
        AVSubtitle sub{};
        // The zeroed subtitle has no rectangles, and its end of 0 leaves the packet without a
        // duration.
        WriteSubtitle(w.fmt, w.enc[kBitmap], w.st[kBitmap], &sub, e.at, 0);
    }
}

AVFrame *PictureFrame() {
    AVFrame *vf = av_frame_alloc();
    // Format and size must be set before the buffer is requested, as they decide how much is
    // allocated.
    vf->format = AV_PIX_FMT_YUV420P;
    vf->width = clip::kWidth;
    vf->height = clip::kHeight;
    Check(av_frame_get_buffer(vf, 0), "picture");
    return vf;
}

AVFrame *SoundFrame(AVSampleFormat format) {
    AVFrame *af = av_frame_alloc();
    af->format = format;
    af->sample_rate = clip::kSampleRate;
    // 1024 samples is the frame length of AAC; PCM takes any length, so both containers share it.
    af->nb_samples = 1024;
    av_channel_layout_default(&af->ch_layout, 1);
    Check(av_frame_get_buffer(af, 0), "sound");
    return af;
}

// Sound up to sample `until` (at most the sound's length): a quiet 440 Hz tone.
void WriteSound(const Writer &w, AVFrame *af, int64_t until, int64_t *samples) {
    const int64_t total_samples = g_sound_ms * clip::kSampleRate / 1000;
    while (*samples < until && *samples < total_samples) {
        Check(av_frame_make_writable(af), "sound");
        for (int i = 0; i < af->nb_samples; ++i) {
            double v =
                0.1 * sin(2 * M_PI * 440 * static_cast<double>(*samples + i) / clip::kSampleRate);
            if (g_mp4) {
                reinterpret_cast<float *>(af->data[0])[i] = static_cast<float>(v);
            } else {
                reinterpret_cast<int16_t *>(af->data[0])[i] = static_cast<int16_t>(32767 * v);
            }
        }
        af->pts = *samples;
        *samples += af->nb_samples;
        WritePackets(w.fmt, w.enc[kAudio], w.st[kAudio], af);
    }
}

// Every picture, with the subtitle events due by its time before it and the
// sound up to its end after it; then the encoders drained and the trailer.
void WriteClip(Writer *w) {
    const std::vector<clip::TextPage> texts = TextCues();
    const std::vector<Event> events = CueEvents(texts);
    size_t next_event = 0;
    AVFrame *vf = PictureFrame();
    AVFrame *af = SoundFrame(w->enc[kAudio]->sample_fmt);
    const int frames = static_cast<int>(clip::kLengthMs * g_fps / 1000);
    int64_t samples = 0;
    for (int n = 0; n < frames; ++n) {
        int64_t t_ms = static_cast<int64_t>(n) * 1000 / g_fps;
        while (next_event < events.size() && events[next_event].at <= t_ms) {
            WriteEvent(*w, events[next_event++], texts);
        }
        Check(av_frame_make_writable(vf), "picture");
        PaintPicture(vf, n);
        vf->pts = n;
        WritePackets(w->fmt, w->enc[kVideo], w->st[kVideo], vf);
        WriteSound(*w, af, static_cast<int64_t>(n + 1) * clip::kSampleRate / g_fps, &samples);
    }
    WritePackets(w->fmt, w->enc[kVideo], w->st[kVideo], nullptr);
    WriteSound(*w, af, INT64_MAX, &samples);  // sound that outlasts the pictures
    WritePackets(w->fmt, w->enc[kAudio], w->st[kAudio], nullptr);
    Check(av_write_trailer(w->fmt), "trailer");
    av_frame_free(&vf);
    av_frame_free(&af);
}

}  // namespace

int main(int argc, char **argv) {
    const char *usage = "usage: make_clip OUT.mkv|OUT.mp4 [FPS] [--sound MS]\n";
    if (argc < 2) {
        fputs(usage, stderr);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sound" && i + 1 < argc) {
            g_sound_ms = atoll(argv[++i]);
            if (g_sound_ms < 100 || g_sound_ms > 60000) {
                fprintf(stderr, "make_clip: --sound from 100 to 60000 ms\n");
                return 2;
            }
        } else if (!a.empty() && a[0] != '-') {
            g_fps = atoi(argv[i]);
            if (g_fps < 1 || g_fps > 120) {
                fprintf(stderr, "make_clip: FPS from 1 to 120\n");
                return 2;
            }
        } else {
            fputs(usage, stderr);
            return 2;
        }
    }
    av_log_set_level(AV_LOG_WARNING);
    const std::string out = argv[1];
    g_mp4 = out.size() > 4 && out.compare(out.size() - 4, 4, ".mp4") == 0;
    Writer w;
    Check(avformat_alloc_output_context2(&w.fmt, nullptr, g_mp4 ? "mp4" : "matroska", argv[1]),
          "container");
    OpenEncoders(&w);
    OpenStreams(&w, argv[1]);
    WriteClip(&w);
    for (AVCodecContext *c : w.enc) {
        avcodec_free_context(&c);
    }
    avio_closep(&w.fmt->pb);
    avformat_free_context(w.fmt);
    return 0;
}
