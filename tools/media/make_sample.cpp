// Makes the bundled bitmap sample from the text sample: every cue of the
// SubRip file is rendered with FreeType into a 4-colour picture, encoded as DVB
// subtitles (a picture at the cue's start, an empty page at its end) and muxed
// into Matroska together with a copy of the text track.
//
// Usage: make_sample SAMPLE.srt FONT.ttf OUT.mkv
#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "subtitle_file.h"

namespace {

// Cue times and text come from one reading of the input, and the text packets come from a second
// reading through libavformat. For each cue, the pixels are thresholded into four palette indexes
// and go through the subtitle encoder twice, once with the picture and once empty. The encoder has
// to be open before the output is set up, because the stream parameters are copied from it, and
// the header has to be written before packets, because they are rescaled to the time bases it
// settles. The pictures are written first, then the text.
constexpr int kCanvasW = 720;
constexpr int kCanvasH = 576;
constexpr int kPixelSize = 30;
constexpr int kPad = 4;

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> index;  // palette indexes, w * h
};

// The lead byte gives the sequence length and each following byte adds six bits. For C3 A9, n is
// 2, the mask leaves 3, and 3 << 6 | 0x29 gives U+00E9. A sequence cut off by the end of the
// string yields what was gathered so far.
std::vector<uint32_t> CodePoints(const std::string &s) {
    std::vector<uint32_t> cps;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        uint32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
        for (int k = 1; k < n && i + k < s.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        cps.push_back(cp);
        i += static_cast<size_t>(n);
    }
    return cps;
}

// Advances are in 1/64 pixel, hence the shift by 6. Glyphs that fail to load add nothing, just as
// Render skips them without moving the pen, so the measured and the drawn width agree.
int LineWidth(FT_Face face, const std::vector<uint32_t> &cps) {
    int w = 0;
    for (uint32_t cp : cps) {
        if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) == 0) {
            w += static_cast<int>(face->glyph->advance.x >> 6);
        }
    }
    return w;
}

// Renders the lines centred in a grey-level buffer, then maps it to palette
// indexes: 0 transparent, 1 dark outline, 2 anti-aliased edge, 3 text.
Picture Render(FT_Face face, const std::vector<std::string> &lines) {
    int asc = static_cast<int>(face->size->metrics.ascender >> 6);
    int line_h = static_cast<int>(face->size->metrics.height >> 6);
    std::vector<std::vector<uint32_t>> cps;
    int widest = 0;
    for (const std::string &l : lines) {
        cps.push_back(CodePoints(l));
        widest = std::max(widest, LineWidth(face, cps.back()));
    }
    Picture p;
    // The cap keeps the picture's x position from going negative in WritePictures. A line wider
    // than the canvas gets a negative pen_x and is cut at both sides by the bounds check below.
    // The padding leaves room for the two-pixel outline.
    p.w = std::min(widest + 2 * kPad, kCanvasW);
    p.h = line_h * static_cast<int>(lines.size()) + 2 * kPad;
    std::vector<uint8_t> grey(static_cast<size_t>(p.w) * p.h, 0);
    for (size_t li = 0; li < cps.size(); ++li) {
        int pen_x = (p.w - LineWidth(face, cps[li])) / 2;
        // The baseline of the line. bitmap_top counts upwards from it while rows count downwards,
        // so it is subtracted below.
        int base_y = kPad + asc + static_cast<int>(li) * line_h;
        for (uint32_t cp : cps[li]) {
            if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) {
                continue;
            }
            FT_GlyphSlot g = face->glyph;
            for (unsigned y = 0; y < g->bitmap.rows; ++y) {
                for (unsigned x = 0; x < g->bitmap.width; ++x) {
                    int tx = pen_x + g->bitmap_left + static_cast<int>(x);
                    int ty = base_y - g->bitmap_top + static_cast<int>(y);
                    if (tx < 0 || ty < 0 || tx >= p.w || ty >= p.h) {
                        continue;
                    }
                    uint8_t v = g->bitmap.buffer[y * static_cast<unsigned>(g->bitmap.pitch) + x];
                    uint8_t &d = grey[static_cast<size_t>(ty) * p.w + tx];
                    // Boxes of neighbouring glyphs can overlap; taking the maximum keeps an empty
                    // corner of one from erasing strokes of the other.
                    d = std::max(d, v);
                }
            }
            pen_x += static_cast<int>(g->advance.x >> 6);
        }
    }
    p.index.assign(grey.size(), 0);
    for (int y = 0; y < p.h; ++y) {
        for (int x = 0; x < p.w; ++x) {
            uint8_t v = grey[static_cast<size_t>(y) * p.w + x];
            uint8_t &o = p.index[static_cast<size_t>(y) * p.w + x];
            if (v > 160) {
                o = 3;
            } else if (v > 60) {
                o = 2;
            } else {
                // A faint pixel becomes outline when any pixel in the 5 by 5 square around it is
                // above 60, the same limit that makes an edge pixel. The test reads grey, not
                // index, so the outline cannot grow from itself.
                bool near = false;
                for (int dy = -2; dy <= 2 && !near; ++dy) {
                    for (int dx = -2; dx <= 2 && !near; ++dx) {
                        int nx = x + dx, ny = y + dy;
                        near = nx >= 0 && ny >= 0 && nx < p.w && ny < p.h &&
                               grey[static_cast<size_t>(ny) * p.w + nx] > 60;
                    }
                }
                o = near ? 1 : 0;
            }
        }
    }
    return p;
}

int Fail(const std::string &msg) {
    fprintf(stderr, "make_sample: %s\n", msg.c_str());
    return 1;
}

}  // namespace

// The Matroska output with a DVB stream for the pictures and a copy of the
// SubRip stream; nullptr when it cannot be written.
AVFormatContext *OpenOutput(const char *path, AVCodecContext *ec, AVFormatContext *in,
                            AVStream **dvb, AVStream **srt) {
    AVFormatContext *out = nullptr;
    avformat_alloc_output_context2(&out, nullptr, "matroska", path);
    *dvb = avformat_new_stream(out, nullptr);
    avcodec_parameters_from_context((*dvb)->codecpar, ec);
    // Composition and ancillary page ids, both 1 as the encoder writes them.
    static const uint8_t kPages[4] = {0, 1, 0, 1};
    (*dvb)->codecpar->extradata =
        static_cast<uint8_t *>(av_mallocz(sizeof kPages + AV_INPUT_BUFFER_PADDING_SIZE));
    // The codec parameters own this buffer and free it with FFmpeg's allocator, so the static
    // array is copied rather than pointed to.
    memcpy((*dvb)->codecpar->extradata, kPages, sizeof kPages);
    (*dvb)->codecpar->extradata_size = sizeof kPages;
    (*dvb)->time_base = AVRational{1, 1000};
    *srt = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy((*srt)->codecpar, in->streams[0]->codecpar);
    (*srt)->time_base = AVRational{1, 1000};
    av_dict_set(&(*dvb)->metadata, "title", "sample (DVB bitmaps)", 0);
    av_dict_set(&(*srt)->metadata, "title", "sample (text)", 0);
    // Writing the header may replace the time bases requested above, so callers must rescale to
    // the streams' values afterwards.
    if (avio_open(&out->pb, path, AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0) {
        avformat_free_context(out);
        return nullptr;
    }
    return out;
}

// Each cue as a picture and, at its end, an empty event that clears it.
bool WritePictures(FT_Face face, AVCodecContext *ec, AVFormatContext *out, AVStream *dvb,
                   const std::vector<kit::Item> &items) {
    std::vector<uint8_t> buf(1 << 20);
    // Words are 0xAARRGGBB, in the order of the indexes Render produces; entry 0 is fully
    // transparent.
    static const uint32_t kPalette[4] = {0x00000000u, 0xFF101010u, 0xFFA0A0A0u, 0xFFFFFFFFu};
    for (const kit::Item &item : items) {
        std::vector<std::string> lines = kit::WrapText(item.label, 38);
        Picture pic = Render(face, lines);
        AVSubtitleRect rect{};
        rect.type = SUBTITLE_BITMAP;
        rect.x = (kCanvasW - pic.w) / 2;
        // The picture's bottom edge stays 48 rows above the canvas bottom: a height of 80 gives y
        // = 448 and ends at 528.
        rect.y = kCanvasH - 48 - pic.h;
        rect.w = pic.w;
        rect.h = pic.h;
        rect.nb_colors = 4;
        // The rectangle only borrows the pixels and the palette, so it must not be freed as an
        // FFmpeg-owned subtitle, and pic has to outlive both encode calls.
        rect.data[0] = pic.index.data();
        rect.linesize[0] = pic.w;
        rect.data[1] = reinterpret_cast<uint8_t *>(const_cast<uint32_t *>(kPalette));
        AVSubtitleRect *rects[1] = {&rect};
        uint32_t dur = static_cast<uint32_t>(item.end - item.start);
        // A cue from 1000 to 3500 ms gives a picture packet at 1000 with duration 2500, then an
        // empty one at 3500 with duration 0.
        for (int part = 0; part < 2; ++part) {
            AVSubtitle sub{};
            // AVSubtitle.pts is in microseconds, while the packet times below start out in
            // milliseconds.
            sub.pts = (item.start + (part ? dur : 0)) * 1000;
            sub.end_display_time = part ? 0 : dur;
            sub.num_rects = part ? 0 : 1;
            sub.rects = rects;
            int n = avcodec_encode_subtitle(ec, buf.data(), static_cast<int>(buf.size()), &sub);
            if (n < 0) {
                return false;
            }
            AVPacket *pkt = av_packet_alloc();
            // The packet gets its own copy because buf is reused by the next encode call.
            av_new_packet(pkt, n);
            memcpy(pkt->data, buf.data(), static_cast<size_t>(n));
            pkt->stream_index = dvb->index;
            pkt->pts = pkt->dts = item.start + (part ? dur : 0);
            pkt->duration = part ? 0 : dur;
            av_packet_rescale_ts(pkt, AVRational{1, 1000}, dvb->time_base);
            // The muxer takes over the packet's data, so only the emptied packet struct is left to
            // free.
            av_interleaved_write_frame(out, pkt);
            av_packet_free(&pkt);
        }
    }
    return true;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        return Fail("usage: make_sample SAMPLE.srt FONT.ttf OUT.mkv");
    }
    kit::Media text;
    std::string err;
    kit::Layout layout;
    layout.cols = 1000;  // keep the author's line breaks only
    if (!kit::LoadMedia(argv[1], 0, layout, &text, &err)) {
        return Fail(err);
    }
    FT_Library ft;
    FT_Face face;
    // FreeType returns 0 on success, so the chain stops at the first call that fails. A width of 0
    // means the same as the height.
    if (FT_Init_FreeType(&ft) || FT_New_Face(ft, argv[2], 0, &face) ||
        FT_Set_Pixel_Sizes(face, 0, kPixelSize)) {
        return Fail(std::string("cannot load font ") + argv[2]);
    }
    const AVCodec *enc = avcodec_find_encoder(AV_CODEC_ID_DVB_SUBTITLE);
    AVCodecContext *ec = avcodec_alloc_context3(enc);
    ec->width = kCanvasW;
    ec->height = kCanvasH;
    ec->time_base = AVRational{1, 1000};
    if (avcodec_open2(ec, enc, nullptr) < 0) {
        return Fail("cannot open the DVB subtitle encoder");
    }
    AVFormatContext *in = nullptr;
    if (avformat_open_input(&in, argv[1], nullptr, nullptr) < 0 ||
        avformat_find_stream_info(in, nullptr) < 0) {
        return Fail(std::string("cannot open ") + argv[1]);
    }
    AVStream *dvb = nullptr, *srt = nullptr;
    AVFormatContext *out = OpenOutput(argv[3], ec, in, &dvb, &srt);
    if (!out) {
        return Fail(std::string("cannot write ") + argv[3]);
    }
    if (!WritePictures(face, ec, out, dvb, text.items)) {
        return Fail("encoding failed");
    }
    AVPacket *pkt = av_packet_alloc();
    // Packets are copied without decoding. Each write leaves pkt blank, ready for the next read.
    while (av_read_frame(in, pkt) >= 0) {
        pkt->stream_index = srt->index;
        av_packet_rescale_ts(pkt, in->streams[0]->time_base, srt->time_base);
        av_interleaved_write_frame(out, pkt);
    }
    av_packet_free(&pkt);
    // The trailer flushes packets still queued for interleaving, so it has to come before the file
    // is closed.
    av_write_trailer(out);
    avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    avcodec_free_context(&ec);
    FT_Done_Face(face);
    FT_Done_FreeType(ft);
    printf("wrote %s with %zu cues\n", argv[3], text.items.size());
    return 0;
}
