// make_clip: writes the test clip described in clip.h: MPEG-4 video whose
// pictures show their own frame number, a tone, a text and a bitmap subtitle
// track. As Matroska (OUT.mkv): PCM sound, SubRip and DVB subtitles; as MP4
// (OUT.mp4): AAC sound, mov_text and DVD subtitles.
// As MPEG-TS (OUT.ts): MP2 sound and DVB only, times from clip::kTsStartMs.
//   make_clip OUT.mkv|OUT.mp4|OUT.ts [FPS] [options]
// --length MS: pictures and sound last MS instead of clip::kLengthMs (the cues
// stay in the first seconds).
// --sound MS: the sound lasts MS instead of the pictures' length (a file whose
// duration outlasts its last picture, or whose sound ends first).
// --no-duration: Matroska written as a live stream, without a duration or an
// index. With --no-sound too a reader cannot tell the file's length (else it
// estimates it from the sound's bit rate).
// --ass: the text track is ASS with the animated cues of clip::kAssCues.
// --pgs: the bitmap track is PGS with the cues of clip::kPgsCues.
// --start-at MS: every time stamp MS later (a file made from a stream that
// started at 10 h); for MPEG-TS the default is clip::kTsStartMs.
// --late-video: the last second of pictures stored after all of the sound (a
// muxer that wrote the sound ahead); every packet then written in this
// program's own order rather than interleaved by time.
// --flags: the text track flagged forced, the bitmap track default.
// --cue-at MS: one more text cue, "Late", from MS for a second.
// --bt709: the video tagged BT.709, with a patch of 75% cyan (R 0, G 191,
// B 191) in its YUV at clip::kCyanX.. (no subtitles go there).
// --portrait: a display matrix that turns the pictures a quarter clockwise
// for showing (as a phone held upright records them).
// --sar N:D: pixels N:D wide (anamorphic video).
// --size WxH: pictures W by H (even, 320x240 to 3840x2160) instead of
// clip::kWidth by clip::kHeight; the picture's marks and the subtitles keep
// their places on the 320x240 canvas at the top left.
// --no-subtitles: pictures and sound only.
// --no-sound: no sound track.
// --no-video: no pictures: sound and subtitles only.
// --chapters: Matroska chapters as clip::kChapters gives them.
// --two-sounds: a second sound track, its tone at 880 Hz ("fra"; the first is
// "eng").
// --font FILE: an ASS track whose cue asks for a font attached to the file
// (clip::kFontCues; FILE: DejaVu Sans Mono).
// --fonts-section FILE: the same, the font embedded in the ASS header's
// [Fonts] section instead (uuencoded as ASS does it).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>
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

[[noreturn]] void Die(const char *what, int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(err, buf, sizeof buf);
    fprintf(stderr, "make_clip: %s: %s\n", what, buf);
    exit(1);
}

void Check(int ret, const char *what) {
    if (ret < 0) {
        Die(what, ret);
    }
}

// Seven-segment digits: bits a b c d e f g.
const uint8_t kSegments[10] = {0x7e, 0x30, 0x6d, 0x79, 0x33, 0x5b, 0x5f, 0x70, 0x7f, 0x7b};

void FillY(AVFrame *f, int x, int y, int w, int h, uint8_t v) {
    for (int r = y; r < y + h; ++r) {
        memset(f->data[0] + r * f->linesize[0] + x, v, static_cast<size_t>(w));
    }
}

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

bool g_bt709 = false;  // --bt709
// --size: the pictures' size; the subtitles keep their 320x240 canvas, which
// players scale to the picture.
int g_width = clip::kWidth;
int g_height = clip::kHeight;

void PaintPicture(AVFrame *f, int n) {
    FillY(f, 0, 0, g_width, g_height, clip::kBackgroundY);
    FillY(f, 0, clip::kCodeY - 6, g_width, clip::kCodeSize + 12, 128);
    for (int b = 0; b < clip::kCodeBits; ++b) {
        bool one = (n >> (clip::kCodeBits - 1 - b)) & 1;
        FillY(f, clip::kCodeX + b * clip::kCodeStep, clip::kCodeY, clip::kCodeSize, clip::kCodeSize,
              one ? 235 : 16);
    }
    char digits[16];
    snprintf(digits, sizeof digits, "%04d", n);
    for (int i = 0; i < 4; ++i) {
        DrawDigit(f, 116 + i * 24, 120, digits[i] - '0');
    }
    for (int p = 1; p < 3; ++p) {
        for (int r = 0; r < g_height / 2; ++r) {
            memset(f->data[p] + r * f->linesize[p], 128, static_cast<size_t>(g_width / 2));
        }
    }
    if (g_bt709) {
        // 75% cyan in BT.709, limited range: Y 145, Cb 147, Cr 44.
        const int x = clip::kCyanX, y = clip::kCyanY, size = clip::kCyanSize;
        FillY(f, x, y, size, size, 145);
        for (int r = y / 2; r < (y + size) / 2; ++r) {
            memset(f->data[1] + r * f->linesize[1] + x / 2, 147, static_cast<size_t>(size / 2));
            memset(f->data[2] + r * f->linesize[2] + x / 2, 44, static_cast<size_t>(size / 2));
        }
    }
}

struct Out {
    AVFormatContext *fmt = nullptr;
    AVStream *st = nullptr;
    AVCodecContext *enc = nullptr;
};

AVCodecContext *OpenEncoder(AVCodecID id, AVFormatContext *fmt, void (*setup)(AVCodecContext *)) {
    const AVCodec *codec = avcodec_find_encoder(id);
    if (!codec) {
        fprintf(stderr, "make_clip: this libavcodec has no %s encoder\n", avcodec_get_name(id));
        exit(1);
    }
    AVCodecContext *c = avcodec_alloc_context3(codec);
    setup(c);
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    Check(avcodec_open2(c, codec, nullptr), avcodec_get_name(id));
    return c;
}

int g_fps = 25;
bool g_mp4 = false;
bool g_ts = false;
bool g_ass = false;
bool g_pgs = false;
bool g_no_subs = false;
bool g_two_sounds = false;
std::string g_font;             // --font, --fonts-section: the font file
bool g_font_in_header = false;  // --fonts-section
bool g_no_duration = false;
bool g_no_sound = false;
bool g_no_video = false;
bool g_chapters = false;
AVRational g_sar = {1, 1};
int64_t g_length_ms = clip::kLengthMs;
int64_t g_sound_ms = -1;  // -1: as long as the pictures
bool g_flags = false;
bool g_portrait = false;
int64_t g_cue_at = -1;  // --cue-at
bool g_late_video = false;
std::vector<AVPacket *> g_held_video;  // --late-video: pictures written after the sound
int64_t g_start_at = -1;               // --start-at; -1: 0, or clip::kTsStartMs for MPEG-TS

// Writes a packet: interleaved by time, or with --late-video as given.
void Write(AVFormatContext *fmt, AVPacket *pkt, const char *what) {
    Check(g_late_video ? av_write_frame(fmt, pkt) : av_interleaved_write_frame(fmt, pkt), what);
}

void WritePackets(AVFormatContext *fmt, AVCodecContext *enc, AVStream *st, AVFrame *frame) {
    Check(avcodec_send_frame(enc, frame), "encode");
    AVPacket *pkt = av_packet_alloc();
    while (avcodec_receive_packet(enc, pkt) == 0) {
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        if (g_late_video && enc->codec_type == AVMEDIA_TYPE_VIDEO &&
            av_rescale_q(pkt->pts, st->time_base, AVRational{1, 1000}) >= g_length_ms - 1000) {
            g_held_video.push_back(av_packet_clone(pkt));
            continue;
        }
        Write(fmt, pkt, "write");
    }
    av_packet_free(&pkt);
}

// One subtitle packet of n bytes from start to end (ms; end 0: none).
void WriteSubtitlePacket(AVFormatContext *fmt, AVStream *st, const uint8_t *data, int n,
                         int64_t start, int64_t end) {
    AVPacket *pkt = av_packet_alloc();
    Check(av_new_packet(pkt, n), "packet");
    memcpy(pkt->data, data, static_cast<size_t>(n));
    pkt->pts = pkt->dts = av_rescale_q(start, AVRational{1, 1000}, st->time_base);
    pkt->duration = end > start ? av_rescale_q(end - start, AVRational{1, 1000}, st->time_base) : 0;
    pkt->stream_index = st->index;
    Write(fmt, pkt, "write subtitle");
    av_packet_free(&pkt);
}

void WriteSubtitle(AVFormatContext *fmt, AVCodecContext *enc, AVStream *st, AVSubtitle *sub,
                   int64_t start, int64_t end) {
    std::vector<uint8_t> buf(1 << 20);
    sub->pts = start * 1000;  // AV_TIME_BASE units
    int n = avcodec_encode_subtitle(enc, buf.data(), static_cast<int>(buf.size()), sub);
    Check(n, "encode subtitle");
    WriteSubtitlePacket(fmt, st, buf.data(), n, start, end);
}

// PGS, which FFmpeg only decodes: display sets of segments written here.
void Be16(std::vector<uint8_t> *b, int v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}

void Segment(std::vector<uint8_t> *out, uint8_t type, const std::vector<uint8_t> &body) {
    out->push_back(type);
    Be16(out, static_cast<int>(body.size()));
    out->insert(out->end(), body.begin(), body.end());
}

// Run-length coded lines of palette indices.
std::vector<uint8_t> PgsRle(const std::vector<uint8_t> &idx, int w, int h) {
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w;) {
            const uint8_t c = idx[static_cast<size_t>(y * w + x)];
            int run = 1;
            while (x + run < w && run < 16383 && idx[static_cast<size_t>(y * w + x + run)] == c) {
                ++run;
            }
            x += run;
            if (c != 0 && run < 3) {
                out.insert(out.end(), static_cast<size_t>(run), c);
                continue;
            }
            out.push_back(0);
            const uint8_t flags = static_cast<uint8_t>((c ? 0x80 : 0) | (run > 63 ? 0x40 : 0));
            if (run > 63) {
                out.push_back(static_cast<uint8_t>(flags | (run >> 8)));
                out.push_back(static_cast<uint8_t>(run));
            } else {
                out.push_back(static_cast<uint8_t>(flags | run));
            }
            if (c) {
                out.push_back(c);
            }
        }
        out.push_back(0);  // end of line
        out.push_back(0);
    }
    return out;
}

// The presentation and window segments of a display set: one object at the
// rectangle, or none (the screen cleared).
void PgsComposition(std::vector<uint8_t> *set, const clip::BitmapCue &c, bool show, int number) {
    const int k = clip::kPgsScale;
    std::vector<uint8_t> pcs;
    Be16(&pcs, clip::kWidth * k);
    Be16(&pcs, clip::kHeight * k);
    pcs.push_back(0x10);  // frame rate code
    Be16(&pcs, number);
    pcs.push_back(show ? 0x80 : 0x00);  // epoch start, or a normal case
    pcs.push_back(0);                   // no palette-only update
    pcs.push_back(0);                   // palette 0
    pcs.push_back(show ? 1 : 0);
    if (show) {
        Be16(&pcs, 0);     // object 0
        pcs.push_back(0);  // window 0
        pcs.push_back(0);  // not cropped, not forced
        Be16(&pcs, c.x * k);
        Be16(&pcs, c.y * k);
    }
    Segment(set, 0x16, pcs);
    std::vector<uint8_t> wds = {1, 0};
    Be16(&wds, c.x * k);
    Be16(&wds, c.y * k);
    Be16(&wds, c.w * k);
    Be16(&wds, c.h * k);
    Segment(set, 0x17, wds);
}

// BT.601 limited range, as the decoder reads palettes of this canvas size.
void PaletteEntry(std::vector<uint8_t> *pds, uint8_t id, int r, int g, int b) {
    const double y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255;
    const double cb = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255;
    const double cr = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255;
    for (double v : {static_cast<double>(id), y, cr, cb, 255.0}) {
        pds->push_back(static_cast<uint8_t>(lround(v)));
    }
}

// A PGS display set showing the cue (its fill, a black edge), or clearing it.
void WritePgs(AVFormatContext *fmt, AVStream *st, const clip::BitmapCue &c, bool show, int64_t at,
              int number) {
    std::vector<uint8_t> set;
    PgsComposition(&set, c, show, number);
    if (show) {
        const int k = clip::kPgsScale, w = c.w * k, h = c.h * k, edge = 2 * k;
        std::vector<uint8_t> pds = {0, 0};  // palette 0, version 0
        PaletteEntry(&pds, 1, c.r, c.g, c.b);
        PaletteEntry(&pds, 2, 0, 0, 0);
        Segment(&set, 0x14, pds);
        std::vector<uint8_t> idx(static_cast<size_t>(w * h), 2);
        for (int y = edge; y < h - edge; ++y) {
            memset(&idx[static_cast<size_t>(y * w + edge)], 1, static_cast<size_t>(w - 2 * edge));
        }
        const std::vector<uint8_t> rle = PgsRle(idx, w, h);
        std::vector<uint8_t> ods;
        Be16(&ods, 0);        // object 0
        ods.push_back(0);     // version
        ods.push_back(0xC0);  // first and last part
        const size_t len = rle.size() + 4;
        ods.push_back(static_cast<uint8_t>(len >> 16));
        Be16(&ods, static_cast<int>(len & 0xffff));
        Be16(&ods, w);
        Be16(&ods, h);
        ods.insert(ods.end(), rle.begin(), rle.end());
        if (ods.size() > 0xffff) {
            fprintf(stderr, "make_clip: a PGS picture too large for one segment\n");
            exit(1);
        }
        Segment(&set, 0x15, ods);
    }
    Segment(&set, 0x80, {});
    WriteSubtitlePacket(fmt, st, set.data(), static_cast<int>(set.size()), at, 0);
}

// Replaces every copy of `from` by `to` (the same length), as ASCII and as
// UTF-16BE, the two forms of a TrueType name table.
void Rename(std::string *font, const std::string &from, const std::string &to) {
    std::string from16, to16;
    for (size_t i = 0; i < from.size(); ++i) {
        from16 += std::string(1, '\0') + from[i];
        to16 += std::string(1, '\0') + to[i];
    }
    for (const auto &pair : {std::make_pair(from, to), std::make_pair(from16, to16)}) {
        for (size_t at = font->find(pair.first); at != std::string::npos;
             at = font->find(pair.first, at + 1)) {
            font->replace(at, pair.second.size(), pair.second);
        }
    }
}

// The --font file under clip::kFontFamily: DejaVu Sans Mono with its family
// renamed in place, so that no installed font answers the name.
std::string ReadFont() {
    FILE *f = fopen(g_font.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "make_clip: cannot read %s\n", g_font.c_str());
        exit(1);
    }
    std::string font;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) {
        font.append(buf, n);
    }
    fclose(f);
    Rename(&font, "DejaVu Sans Mono", clip::kFontFamily);
    Rename(&font, "DejaVuSansMono", "SuboutTestMono");
    return font;
}

// The font as a Matroska attachment.
void AttachFont(AVFormatContext *fmt) {
    const std::string font = ReadFont();
    AVStream *st = avformat_new_stream(fmt, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    st->codecpar->codec_id = AV_CODEC_ID_TTF;
    st->codecpar->extradata =
        static_cast<uint8_t *>(av_mallocz(font.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(st->codecpar->extradata, font.data(), font.size());
    st->codecpar->extradata_size = static_cast<int>(font.size());
    av_dict_set(&st->metadata, "filename", "subout-test-mono.ttf", 0);
    av_dict_set(&st->metadata, "mimetype", "application/x-truetype-font", 0);
}

// The chapters of clip::kChapters, each up to the next one's start (the
// last to the end of the pictures), as FFmpeg's own tools add them.
void AddChapters(AVFormatContext *fmt) {
    const size_t n = std::size(clip::kChapters);
    fmt->chapters = static_cast<AVChapter **>(av_calloc(n, sizeof(AVChapter *)));
    fmt->nb_chapters = static_cast<unsigned>(n);
    for (size_t i = 0; i < n; ++i) {
        AVChapter *ch = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
        ch->id = static_cast<int64_t>(i) + 1;
        ch->time_base = AVRational{1, 1000};
        ch->start = clip::kChapters[i].start;
        ch->end = i + 1 < n ? clip::kChapters[i + 1].start : g_length_ms;
        av_dict_set(&ch->metadata, "title", clip::kChapters[i].title, 0);
        fmt->chapters[i] = ch;
    }
}

// The font as an ASS [Fonts] section: each 3 bytes as 4 characters of 6 bits
// plus 33, a last 1 or 2 bytes as 2 or 3 characters, 80 characters a line.
std::string FontsSection() {
    const std::string font = ReadFont();
    std::string text;
    for (size_t i = 0; i < font.size(); i += 3) {
        const size_t n = std::min<size_t>(3, font.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k) {
            v = v << 8 | (k < n ? static_cast<uint8_t>(font[i + k]) : 0u);
        }
        for (size_t k = 0; k < n + 1; ++k) {
            text += static_cast<char>(((v >> (18 - 6 * k)) & 63) + 33);
        }
    }
    std::string section = "[Fonts]\nfontname: subout-test-mono.ttf\n";
    for (size_t at = 0; at < text.size(); at += 80) {
        section += text.substr(at, 80) + "\n";
    }
    return section + "\n";
}

// The text track's header: kAssHeader, with --fonts-section the font's
// section before the events.
std::string AssHeader() {
    std::string header = kAssHeader;
    if (g_font_in_header) {
        header.insert(header.find("[Events]"), FontsSection());
    }
    return header;
}

// The clip being written: the container and, in stream order, the video,
// sound, text and bitmap encoders and streams.
struct Writer {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *enc[5] = {};
    AVStream *st[5] = {};
};

enum { kVideo, kAudio, kText, kBitmap, kAudio2 };  // kAudio2: --two-sounds only

// The bitmap track's cues.
std::vector<clip::BitmapCue> BitmapCues() {
    if (g_pgs) {
        return std::vector<clip::BitmapCue>(std::begin(clip::kPgsCues), std::end(clip::kPgsCues));
    }
    return std::vector<clip::BitmapCue>(std::begin(clip::kBitmapCues), std::end(clip::kBitmapCues));
}

void OpenEncoders(Writer *w) {
    w->enc[kVideo] = OpenEncoder(AV_CODEC_ID_MPEG4, w->fmt, [](AVCodecContext *c) {
        c->width = g_width;
        c->height = g_height;
        c->sample_aspect_ratio = g_sar;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1, g_fps};
        c->framerate = AVRational{g_fps, 1};
        c->gop_size = g_fps;
        c->max_b_frames = 0;
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * 2;
        if (g_bt709) {
            c->colorspace = AVCOL_SPC_BT709;
            c->color_primaries = AVCOL_PRI_BT709;
            c->color_trc = AVCOL_TRC_BT709;
            c->color_range = AVCOL_RANGE_MPEG;
        }
    });
    if (g_no_video) {
        avcodec_free_context(&w->enc[kVideo]);  // sound and subtitles only
    }
    const AVCodecID sound = g_mp4  ? AV_CODEC_ID_AAC
                            : g_ts ? AV_CODEC_ID_MP2
                                   : AV_CODEC_ID_PCM_S16LE;
    auto setup_sound = [](AVCodecContext *c) {
        c->sample_fmt = g_mp4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
        c->bit_rate = 64000;
        c->sample_rate = clip::kSampleRate;
        av_channel_layout_default(&c->ch_layout, 1);
        c->time_base = AVRational{1, clip::kSampleRate};
    };
    if (g_no_sound) {
        w->enc[kAudio] = nullptr;
    } else {
        w->enc[kAudio] = OpenEncoder(sound, w->fmt, setup_sound);
    }
    if (g_two_sounds && !g_no_sound) {
        w->enc[kAudio2] = OpenEncoder(sound, w->fmt, setup_sound);
    }
    if (g_ts) {
        w->enc[kText] = nullptr;  // MPEG-TS carries no text track of these kinds
    } else {
        const AVCodecID text = g_mp4   ? AV_CODEC_ID_MOV_TEXT
                               : g_ass ? AV_CODEC_ID_ASS
                                       : AV_CODEC_ID_SUBRIP;
        w->enc[kText] = OpenEncoder(text, w->fmt, [](AVCodecContext *c) {
            c->time_base = AVRational{1, 1000};
            const std::string header = AssHeader();
            c->subtitle_header = static_cast<uint8_t *>(av_mallocz(header.size() + 1));
            memcpy(c->subtitle_header, header.c_str(), header.size() + 1);
            c->subtitle_header_size = static_cast<int>(header.size());
        });
    }
    if (g_pgs) {
        w->enc[kBitmap] = nullptr;  // written by WritePgs
        return;
    }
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
    for (int i = 0; i < 5; ++i) {
        if (((i == kText || i == kVideo) && !w->enc[i]) ||
            (g_no_subs && (i == kText || i == kBitmap)) ||
            ((i == kAudio || i == kAudio2) && !w->enc[i])) {
            continue;
        }
        w->st[i] = avformat_new_stream(w->fmt, nullptr);
        if (w->enc[i]) {
            Check(avcodec_parameters_from_context(w->st[i]->codecpar, w->enc[i]), "parameters");
            w->st[i]->time_base = w->enc[i]->time_base;
        } else {
            AVCodecParameters *par = w->st[i]->codecpar;  // PGS
            par->codec_type = AVMEDIA_TYPE_SUBTITLE;
            par->codec_id = AV_CODEC_ID_HDMV_PGS_SUBTITLE;
            par->width = clip::kWidth * clip::kPgsScale;
            par->height = clip::kHeight * clip::kPgsScale;
            w->st[i]->time_base = AVRational{1, 1000};
        }
    }
    if (w->st[kVideo]) {
        w->st[kVideo]->sample_aspect_ratio = g_sar;
    }
    if (g_portrait && w->st[kVideo]) {
        // A matrix that av_display_rotation_get reads as -90, which players
        // (ffplay, mpv) show turned a quarter clockwise.
        int32_t *matrix = reinterpret_cast<int32_t *>(
            av_stream_new_side_data(w->st[kVideo], AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        av_display_rotation_set(matrix, 90);
    }
    if (w->st[kAudio]) {
        av_dict_set(&w->st[kAudio]->metadata, "language", "eng", 0);  // for --alang
    }
    if (w->st[kAudio2]) {
        av_dict_set(&w->st[kAudio2]->metadata, "language", "fra", 0);
    }
    if (w->st[kText]) {
        av_dict_set(&w->st[kText]->metadata, "language", "eng", 0);
        av_dict_set(&w->st[kText]->metadata, "title", "text", 0);
    }
    if (w->st[kBitmap]) {
        av_dict_set(&w->st[kBitmap]->metadata, "language", "deu", 0);  // for --slang
        av_dict_set(&w->st[kBitmap]->metadata, "title", "bitmap", 0);
    }
    if (g_flags && w->st[kText] && w->st[kBitmap]) {
        w->st[kText]->disposition = AV_DISPOSITION_FORCED;
        w->st[kBitmap]->disposition = AV_DISPOSITION_DEFAULT;
    }
    if (!g_font.empty() && !g_font_in_header) {
        AttachFont(w->fmt);
    }
    if (g_chapters) {
        AddChapters(w->fmt);
    }
    Check(avio_open(&w->fmt->pb, path, AVIO_FLAG_WRITE), path);
    AVDictionary *opts = nullptr;
    if (g_no_duration) {
        av_dict_set(&opts, "live", "1", 0);  // Matroska: no duration, no index
    }
    Check(avformat_write_header(w->fmt, &opts), "header");
    av_dict_free(&opts);
}

// The text track's cues: as they are for Matroska, as pages for MP4.
std::vector<clip::TextPage> TextCues() {
    if (g_ts) {
        return {};
    }
    if (g_mp4) {
        return clip::TextPages();
    }
    std::vector<clip::TextPage> texts;
    if (!g_font.empty()) {
        for (const clip::TextCue &c : clip::kFontCues) {
            texts.push_back({c.start, c.end, c.text});
        }
        return texts;
    }
    if (g_ass) {
        for (const clip::TextCue &c : clip::kAssCues) {
            texts.push_back({c.start, c.end, c.text});
        }
        return texts;
    }
    for (const clip::TextCue &c : clip::kTextCues) {
        texts.push_back({c.start, c.end, c.text});
    }
    if (g_cue_at >= 0) {
        texts.push_back({g_cue_at, g_cue_at + 1000, "Late"});
    }
    return texts;
}

// A subtitle event, written once the pictures reach its time.
struct Event {
    int64_t at;
    int track;  // 0 text, 1 bitmap picture, 2 bitmap clear
    int cue;
};

// The cue table: every start of a text cue and every start and end of a
// bitmap cue, in time order.
std::vector<Event> CueEvents(const std::vector<clip::TextPage> &texts) {
    std::vector<Event> events;
    if (g_no_subs) {
        return events;
    }
    for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
        events.push_back({texts[static_cast<size_t>(i)].start, 0, i});
    }
    const std::vector<clip::BitmapCue> bitmaps = BitmapCues();
    for (int i = 0; i < static_cast<int>(bitmaps.size()); ++i) {
        events.push_back({bitmaps[static_cast<size_t>(i)].start, 1, i});
        events.push_back({bitmaps[static_cast<size_t>(i)].end, 2, i});
    }
    // Events are listed in time order per track; sort them all.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event &a, const Event &b) { return a.at < b.at; });
    return events;
}

void WriteText(const Writer &w, const clip::TextPage &c) {
    AVSubtitle sub{};
    std::string line = "0,0,Default,,0,0,0,," + c.text;
    AVSubtitleRect rect{};
    AVSubtitleRect *rects[] = {&rect};
    rect.type = SUBTITLE_ASS;
    rect.ass = const_cast<char *>(line.c_str());
    sub.num_rects = 1;
    sub.rects = rects;
    sub.end_display_time = static_cast<uint32_t>(c.end - c.start);
    WriteSubtitle(w.fmt, w.enc[kText], w.st[kText], &sub, c.start, c.end);
}

// The cue's rectangle in its fill colour with a 2-pixel black edge.
void WriteBitmap(const Writer &w, const clip::BitmapCue &c) {
    AVSubtitle sub{};
    std::vector<uint8_t> idx(static_cast<size_t>(c.w * c.h), 2);
    for (int y = 2; y < c.h - 2; ++y) {
        memset(&idx[static_cast<size_t>(y * c.w + 2)], 1, static_cast<size_t>(c.w - 4));
    }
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
    rect.data[1] = reinterpret_cast<uint8_t *>(pal);
    sub.num_rects = 1;
    sub.rects = rects;
    sub.end_display_time = static_cast<uint32_t>(c.end - c.start);
    WriteSubtitle(w.fmt, w.enc[kBitmap], w.st[kBitmap], &sub, c.start, c.end);
}

void WriteEvent(const Writer &w, const Event &e, const std::vector<clip::TextPage> &texts) {
    static int pgs_sets = 0;
    const std::vector<clip::BitmapCue> bitmaps = BitmapCues();
    if (e.track == 0) {
        WriteText(w, texts[static_cast<size_t>(e.cue)]);
    } else if (g_pgs) {
        WritePgs(w.fmt, w.st[kBitmap], bitmaps[static_cast<size_t>(e.cue)], e.track == 1, e.at,
                 pgs_sets++);
    } else if (e.track == 1) {
        WriteBitmap(w, bitmaps[static_cast<size_t>(e.cue)]);
    } else if (!g_mp4) {
        // DVB: an empty page takes the picture off. DVD subtitles carry their
        // own end.
        AVSubtitle sub{};
        WriteSubtitle(w.fmt, w.enc[kBitmap], w.st[kBitmap], &sub, e.at, 0);
    }
}

AVFrame *PictureFrame() {
    AVFrame *vf = av_frame_alloc();
    vf->format = AV_PIX_FMT_YUV420P;
    vf->width = g_width;
    vf->height = g_height;
    Check(av_frame_get_buffer(vf, 0), "picture");
    return vf;
}

AVFrame *SoundFrame(const AVCodecContext *enc) {
    AVFrame *af = av_frame_alloc();
    af->format = enc->sample_fmt;
    af->sample_rate = clip::kSampleRate;
    af->nb_samples = enc->frame_size > 0 ? enc->frame_size : 1024;  // MP2: 1152
    av_channel_layout_default(&af->ch_layout, 1);
    Check(av_frame_get_buffer(af, 0), "sound");
    return af;
}

// Sound up to sample `until` (at most the sound's length): a quiet 440 Hz tone.
// --two-sounds: the second sound track, the tone an octave up (880 Hz).
void WriteSound(const Writer &w, AVFrame *af, int64_t until, int64_t *samples) {
    const int64_t total_samples =
        (g_sound_ms < 0 ? g_length_ms : g_sound_ms) * clip::kSampleRate / 1000;
    while (af && *samples < until && *samples < total_samples) {
        for (int track : {kAudio, kAudio2}) {
            if (!w.enc[track]) {
                continue;
            }
            const double hz = track == kAudio ? 440 : 880;
            Check(av_frame_make_writable(af), "sound");
            for (int i = 0; i < af->nb_samples; ++i) {
                double v = 0.1 * sin(2 * M_PI * hz * static_cast<double>(*samples + i) /
                                     clip::kSampleRate);
                if (g_mp4) {
                    reinterpret_cast<float *>(af->data[0])[i] = static_cast<float>(v);
                } else {
                    reinterpret_cast<int16_t *>(af->data[0])[i] = static_cast<int16_t>(32767 * v);
                }
            }
            af->pts = *samples;
            WritePackets(w.fmt, w.enc[track], w.st[track], af);
        }
        *samples += af->nb_samples;
    }
}

// Every picture, with the subtitle events due by its time before it and the
// sound up to its end after it; then the encoders drained and the trailer.
void WriteClip(Writer *w) {
    const std::vector<clip::TextPage> texts = TextCues();
    const std::vector<Event> events = CueEvents(texts);
    size_t next_event = 0;
    AVFrame *vf = PictureFrame();
    AVFrame *af = w->enc[kAudio] ? SoundFrame(w->enc[kAudio]) : nullptr;
    const int frames = static_cast<int>(g_length_ms * g_fps / 1000);
    int64_t samples = 0;
    for (int n = 0; n < frames; ++n) {
        int64_t t_ms = static_cast<int64_t>(n) * 1000 / g_fps;
        while (next_event < events.size() && events[next_event].at <= t_ms) {
            WriteEvent(*w, events[next_event++], texts);
        }
        if (w->enc[kVideo]) {
            Check(av_frame_make_writable(vf), "picture");
            PaintPicture(vf, n);
            vf->pts = n;
            WritePackets(w->fmt, w->enc[kVideo], w->st[kVideo], vf);
        }
        WriteSound(*w, af, static_cast<int64_t>(n + 1) * clip::kSampleRate / g_fps, &samples);
    }
    if (w->enc[kVideo]) {
        WritePackets(w->fmt, w->enc[kVideo], w->st[kVideo], nullptr);
    }
    WriteSound(*w, af, INT64_MAX, &samples);  // sound that outlasts the pictures
    if (w->enc[kAudio]) {
        WritePackets(w->fmt, w->enc[kAudio], w->st[kAudio], nullptr);
    }
    if (w->enc[kAudio2]) {
        WritePackets(w->fmt, w->enc[kAudio2], w->st[kAudio2], nullptr);
    }
    for (AVPacket *pkt : g_held_video) {
        Write(w->fmt, pkt, "write");
        av_packet_free(&pkt);
    }
    Check(av_write_trailer(w->fmt), "trailer");
    av_frame_free(&vf);
    av_frame_free(&af);
}

}  // namespace

int main(int argc, char **argv) {
    const char *usage =
        "usage: make_clip OUT.mkv|OUT.mp4|OUT.ts [FPS] [--length MS] [--sound MS] [--ass] [--pgs]\n"
        "       [--sar N:D] [--no-subtitles] [--no-sound] [--no-duration] [--font "
        "DejaVuSansMono.ttf]\n"
        "       [--fonts-section DejaVuSansMono.ttf] [--two-sounds] [--start-at MS]\n"
        "       [--late-video] [--flags] [--portrait] [--bt709] [--size WxH]\n"
        "       [--cue-at MS] [--no-video] [--chapters]\n";
    if (argc < 2) {
        fputs(usage, stderr);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--font" || a == "--fonts-section") && i + 1 < argc) {
            g_font = argv[++i];
            g_font_in_header = a == "--fonts-section";
            g_ass = true;
        } else if (a == "--no-duration") {
            g_no_duration = true;
        } else if (a == "--no-sound") {
            g_no_sound = true;
        } else if (a == "--no-video") {
            g_no_video = true;
        } else if (a == "--chapters") {
            g_chapters = true;
        } else if (a == "--length" && i + 1 < argc) {
            g_length_ms = atoll(argv[++i]);
            if (g_length_ms < 1000 || g_length_ms > 600000) {
                fprintf(stderr, "make_clip: --length from 1000 to 600000 ms\n");
                return 2;
            }
        } else if (a == "--start-at" && i + 1 < argc) {
            g_start_at = atoll(argv[++i]);
            if (g_start_at < 0 || g_start_at > 24 * 3600 * 1000) {
                fprintf(stderr, "make_clip: --start-at from 0 to 86400000 ms\n");
                return 2;
            }
        } else if (a == "--cue-at" && i + 1 < argc) {
            g_cue_at = atoll(argv[++i]);
            if (g_cue_at < clip::kTextCues[4].end) {
                fprintf(stderr, "make_clip: --cue-at after the last cue\n");
                return 2;
            }
        } else if (a == "--bt709") {
            g_bt709 = true;
        } else if (a == "--portrait") {
            g_portrait = true;
        } else if (a == "--flags") {
            g_flags = true;
        } else if (a == "--late-video") {
            g_late_video = true;
        } else if (a == "--two-sounds") {
            g_two_sounds = true;
        } else if (a == "--no-subtitles") {
            g_no_subs = true;
        } else if (a == "--ass" || a == "--pgs") {
            (a == "--ass" ? g_ass : g_pgs) = true;
        } else if (a == "--sar" && i + 1 < argc &&
                   sscanf(argv[i + 1], "%d:%d", &g_sar.num, &g_sar.den) == 2 && g_sar.num > 0 &&
                   g_sar.den > 0) {
            ++i;
        } else if (a == "--size" && i + 1 < argc) {
            if (sscanf(argv[++i], "%dx%d", &g_width, &g_height) != 2 || g_width % 2 ||
                g_height % 2 || g_width < clip::kWidth || g_height < clip::kHeight ||
                g_width > 3840 || g_height > 2160) {
                fprintf(stderr, "make_clip: --size WxH, even, from 320x240 to 3840x2160\n");
                return 2;
            }
        } else if (a == "--sound" && i + 1 < argc) {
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
    g_ts = out.size() > 3 && out.compare(out.size() - 3, 3, ".ts") == 0;
    if ((g_mp4 || g_ts) && (g_ass || g_pgs || g_no_duration || g_chapters || g_no_video)) {
        fprintf(stderr,
                "make_clip: --ass, --pgs, --font, --no-duration, --chapters and --no-video are "
                "for Matroska\n");
        return 2;
    }
    Writer w;
    Check(avformat_alloc_output_context2(&w.fmt, nullptr,
                                         g_mp4  ? "mp4"
                                         : g_ts ? "mpegts"
                                                : "matroska",
                                         argv[1]),
          "container");
    if (g_start_at < 0) {
        g_start_at = g_ts ? clip::kTsStartMs : 0;
    }
    w.fmt->output_ts_offset = g_start_at * 1000;  // AV_TIME_BASE units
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
