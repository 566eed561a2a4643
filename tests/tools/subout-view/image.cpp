/*
 * Turns a picture file, either a PNG or an X window dump, into tightly packed 8-bit RGB rows, the
 * layout Image::At indexes. FFmpeg decodes the PNG and converts its pixels, while the dump is read
 * whole into memory and unpacked by its header's masks. Both readers return false with a message
 * in err on failure, and write to out only once the input has passed their checks.
 */
#include "image.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <stdio.h>

bool ReadPng(const std::string &path, Image *out, std::string *err) {
    AVFormatContext *fmt = nullptr;
    // A failed open leaves fmt null, so this early return has nothing to release.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        *err = "cannot open " + path;
        return false;
    }
    bool ok = false;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    AVCodecContext *c = avcodec_alloc_context3(codec);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *f = av_frame_alloc();
    // The chain stops at the first failing call; one packet is enough because a PNG holds a single
    // picture.
    if (avcodec_open2(c, codec, nullptr) == 0 && av_read_frame(fmt, pkt) == 0 &&
        avcodec_send_packet(c, pkt) == 0 && avcodec_receive_frame(c, f) == 0) {
        out->w = f->width;
        out->h = f->height;
        out->rgb.resize(static_cast<size_t>(f->width) * f->height * 3);
        // Source and target sizes are equal, so this changes only the pixel format, whatever the
        // PNG's own format is.
        SwsContext *sws =
            sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                           f->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t *dst[4] = {out->rgb.data(), nullptr, nullptr, nullptr};
        int stride[4] = {f->width * 3, 0, 0, 0};
        sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
        sws_freeContext(sws);
        ok = true;
    } else {
        *err = "cannot decode " + path;
    }
    // Success and decode failure both come through here, so everything allocated above is released
    // once.
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&fmt);
    return ok;
}

namespace {
uint32_t Be32(const uint8_t *p) {
    // Each byte is widened before its shift, since a promoted int would overflow for a top byte of
    // 128 or more.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
}  // namespace

bool ReadXwd(const std::string &path, Image *out, std::string *err) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        *err = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> d;
    uint8_t buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) {
        d.insert(d.end(), buf, buf + n);
    }
    fclose(f);
    // 100 bytes are the 25 four-byte words read below.
    if (d.size() < 100) {
        *err = "short xwd file";
        return false;
    }
    // Header: 25 big-endian words, then the window name, then the colour map.
    uint32_t hw[25];
    for (int i = 0; i < 25; ++i) {
        hw[i] = Be32(&d[static_cast<size_t>(i) * 4]);
    }
    const uint32_t header = hw[0], format = hw[2], width = hw[4], height = hw[5],
                   byte_order = hw[7], bpp = hw[11], line = hw[12], ncolors = hw[19];
    if (hw[1] != 7 || format != 2 || (bpp != 32 && bpp != 24) || width == 0 || height == 0) {
        *err = "unsupported xwd dump";
        return false;
    }
    // Pixels follow the colour map of 12-byte entries: a 107-byte header and 256 colours put them
    // at 107 + 3072 = 3179.
    const size_t pixels = header + static_cast<size_t>(ncolors) * 12;
    if (d.size() < pixels + static_cast<size_t>(line) * height) {
        *err = "truncated xwd dump";
        return false;
    }
    out->w = static_cast<int>(width);
    out->h = static_cast<int>(height);
    out->rgb.resize(static_cast<size_t>(width) * height * 3);
    const uint32_t rmask = hw[14], gmask = hw[15], bmask = hw[16];
    // Counts the zero bits below a mask, so 0xff0000 gives 16; the test of m ends the loop for a
    // zero mask.
    auto shift = [](uint32_t m) {
        int s = 0;
        while (m && !(m & 1)) {
            m >>= 1;
            ++s;
        }
        return s;
    };
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Rows lie line bytes apart, which may exceed width times the pixel size when they are
            // padded.
            const uint8_t *p = &d[pixels + static_cast<size_t>(y) * line + x * (bpp / 8)];
            uint32_t v = 0;
            for (uint32_t b = 0; b < bpp / 8; ++b) {
                // Byte order 0 puts the lowest byte first: 33 22 11 gives 0x112233, as 11 22 33
                // does in the other order.
                v |= byte_order == 0 ? uint32_t{p[b]} << (8 * b)
                                     : uint32_t{p[b]} << (8 * (bpp / 8 - 1 - b));
            }
            uint8_t *o = &out->rgb[(static_cast<size_t>(y) * width + x) * 3];
            o[0] = static_cast<uint8_t>((v & rmask) >> shift(rmask));
            o[1] = static_cast<uint8_t>((v & gmask) >> shift(gmask));
            o[2] = static_cast<uint8_t>((v & bmask) >> shift(bmask));
        }
    }
    return true;
}
