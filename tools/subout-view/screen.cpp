// The window and PNG files.
#include "screen.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <stdio.h>
#include <string.h>

#include "player.h"

namespace view {

// Encodes one picture with libavcodec and writes the resulting packet to path. rgba must hold h
// rows of w * 4 bytes without padding. Returns true only if encoding, writing and closing all
// succeeded; the libav objects are freed on each way out past the context check.
bool WritePng(const std::string &path, const uint8_t *rgba, int w, int h) {
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext *c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c) {
        return false;
    }
    c->width = w;
    c->height = h;
    c->pix_fmt = AV_PIX_FMT_RGBA;
    // The encoder needs a time base to open; its value doesn't matter for a single still.
    c->time_base = AVRational{1, 25};
    bool ok = false;
    AVFrame *f = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    if (avcodec_open2(c, codec, nullptr) == 0) {
        f->format = AV_PIX_FMT_RGBA;
        f->width = w;
        f->height = h;
        // The frame only borrows the caller's pixels: it has no buffer reference, so the encoder
        // copies them and av_frame_free leaves them alone.
        f->data[0] = const_cast<uint8_t *>(rgba);
        f->linesize[0] = w * 4;
        // The null frame starts draining, so the packet comes out now even if the encoder would
        // hold the picture back for more input.
        if (avcodec_send_frame(c, f) == 0 && avcodec_send_frame(c, nullptr) == 0 &&
            avcodec_receive_packet(c, pkt) == 0) {
            FILE *out = fopen(path.c_str(), "wb");
            ok = out && fwrite(pkt->data, 1, static_cast<size_t>(pkt->size), out) ==
                            static_cast<size_t>(pkt->size);
            // fclose stands before ok so that the file is closed after a short write too; its own
            // result counts because buffered bytes may only fail to reach the disk here.
            ok = out && fclose(out) == 0 && ok;
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return ok;
}

// Prepares window, renderer and texture for the file now in p->media. Window and renderer are made
// once and kept in *s, the texture anew for each file. A window left without a texture still gets
// its trace event, but the result is false.
bool OpenScreen(Player *p, Screen *s) {
    // As mpv: the file's name, not its path, then the program's.
    const size_t slash = p->opt.file.find_last_of('/');
    const std::string title =
        (slash == std::string::npos ? p->opt.file : p->opt.file.substr(slash + 1)) +
        " - subout-view";
    const int win_w = p->opt.win_w > 0 ? p->opt.win_w : p->media.w;
    const int win_h = p->opt.win_h > 0 ? p->opt.win_h : p->media.h;
    if (s->win) {
        // The next file of the list: the same window, retitled, at the new
        // picture's size unless --geometry or fullscreen says otherwise.
        SDL_SetWindowTitle(s->win, title.c_str());
        if (!s->fullscreen && p->opt.win_w <= 0) {
            SDL_SetWindowSize(s->win, win_w, win_h);
        }
        // A texture's size is fixed when it is created, so the old one can't take pictures of
        // another size.
        if (s->tex) {
            SDL_DestroyTexture(s->tex);
            s->tex = nullptr;
        }
    } else {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            fprintf(stderr, "subout-view: no display (%s)\n", SDL_GetError());
            return false;
        }
        s->win = SDL_CreateWindow(
            title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, win_w, win_h,
            SDL_WINDOW_RESIZABLE | (p->opt.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
        s->fullscreen = p->opt.fullscreen;
        if (!s->win) {
            fprintf(stderr, "subout-view: no window (%s)\n", SDL_GetError());
            return false;
        }
        const char *driver = SDL_GetCurrentVideoDriver();
        s->unseen = driver && strcmp(driver, "dummy") == 0;
        // With no flags SDL picks a driver itself; the software renderer is asked for only if that
        // fails.
        s->ren = SDL_CreateRenderer(s->win, -1, 0);
        if (!s->ren) {
            s->ren = SDL_CreateRenderer(s->win, -1, SDL_RENDERER_SOFTWARE);
        }
    }
    if (s->ren) {
        // The logical size makes SDL scale the picture with its shape kept: 1920x1080 in a 960x960
        // window is drawn 960x540, with bars of 210 above and below.
        SDL_RenderSetLogicalSize(s->ren, p->media.w, p->media.h);
        s->tex = SDL_CreateTexture(s->ren, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                   p->media.w, p->media.h);
    }
    int w = 0, h = 0;
    // Read back rather than taken from win_w and win_h, since the window system may grant another
    // size and a fullscreen window has the desktop's.
    SDL_GetWindowSize(s->win, &w, &h);
    nlohmann::json e = p->trace.Event("window", -1);
    e["title"] = title;
    e["w"] = w;
    e["h"] = h;
    e["fullscreen"] = s->fullscreen;
    p->trace.Write(e);
    return s->tex != nullptr;
}

// Does nothing without a texture. The whole texture is updated, so rgba must hold as many rows as
// the texture is high, and w must be the texture's width.
void Present(Screen *s, const std::vector<uint8_t> &rgba, int w) {
    if (!s->tex) {
        return;
    }
    SDL_UpdateTexture(s->tex, nullptr, rgba.data(), w * 4);
    if (s->unseen) {
        // Headless: the picture goes as far as the texture, the upload a
        // shown window makes too; the software renderer's clear and blit into
        // a framebuffer nobody sees (a format conversion of every pixel) are
        // left out.
        return;
    }
    // Cleared for each picture: the back buffer's content is undefined after a present, and the
    // copy doesn't cover the bars.
    SDL_SetRenderDrawColor(s->ren, 0, 0, 0, 255);
    SDL_RenderClear(s->ren);
    SDL_RenderCopy(s->ren, s->tex, nullptr, nullptr);
    SDL_RenderPresent(s->ren);
}

// Destroys in reverse order of creation, because destroying the renderer frees its textures too.
// The reset to an empty Screen makes a second call harmless and lets OpenScreen start afresh.
void CloseScreen(Screen *s) {
    if (s->tex)
        SDL_DestroyTexture(s->tex);
    if (s->ren)
        SDL_DestroyRenderer(s->ren);
    if (s->win)
        SDL_DestroyWindow(s->win);
    *s = Screen();
}

}  // namespace view
