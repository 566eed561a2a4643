// Subtitles: decoded events to frame records. Text cues go out as pages,
// bitmaps as one frame per picture.
#include "subtitles.h"

#include <stdio.h>

#include <algorithm>
#include <memory>
#include <string>

#include "player.h"

namespace view {
namespace {

constexpr uint32_t kTextMagic = 0x56494557;  // second clear word of text frames
constexpr int64_t kTextDefaultMs = 5000;
constexpr int64_t kPageOverlapMs = 60;

}  // namespace

// Hands frames to the library in order; what it refuses stays for later.
void SendPending(Player *p) {
    while (!p->demux.pending.empty()) {
        Outgoing &o = p->demux.pending.front();
        o.frame.data = o.payload.empty() ? nullptr : o.payload.data();
        o.frame.dataLen = static_cast<uint32_t>(o.payload.size());
        if (ZQ_SVR_SO_SendData(p->handle, &o.frame) != 0) {
            return;  // queue full: again on a later pass
        }
        p->trace.Line("{\"ev\":\"send\",\"cue\":%u,\"kind\":%u,\"pts\":%lld,\"dur\":%u}", o.cue,
                      o.frame.kind, static_cast<long long>(o.frame.pts), o.frame.duration);
        p->demux.pending.pop_front();
    }
}

namespace {

void Queue(Player *p, std::unique_ptr<Outgoing> o) {
    if (o->frame.kind == SO_FRAME_KIND_TEXT) {
        o->payload.push_back(0);
    }
    p->demux.pending.push_back(std::move(*o));
    SendPending(p);
}

}  // namespace

// Text cues may overlap, but the library shows one text frame at a time and
// clears it before it draws the next. So text goes out as pages: at every start
// and end of a cue a frame begins that holds all cues up at that moment. A page
// is complete once the demuxer has passed its time (no cue can start in it any
// more); the next page, if any, replaces it.
void EmitPages(Player *p, int64_t reached) {
    for (;;) {
        int64_t t = INT64_MAX;
        for (const TextCue &c : p->demux.text_cues) {
            for (int64_t b : {c.start, c.end}) {
                if (b > p->demux.page_done && b < t) {
                    t = b;
                }
            }
        }
        if (t == INT64_MAX || t >= reached) {
            return;
        }
        int64_t next = INT64_MAX;
        std::string payload;
        uint32_t first = 0;
        for (const TextCue &c : p->demux.text_cues) {
            for (int64_t b : {c.start, c.end}) {
                if (b > t && b < next) {
                    next = b;
                }
            }
            if (c.start <= t && t < c.end) {
                char head[80];
                snprintf(head, sizeof head, "%u %lld %lld\t", c.cue,
                         static_cast<long long>(c.start), static_cast<long long>(c.end));
                payload += (payload.empty() ? "" : "\n") + std::string(head) + c.line;
                first = first ? first : c.cue;
            }
        }
        p->demux.page_done = t;
        p->demux.text_cues.erase(
            std::remove_if(p->demux.text_cues.begin(), p->demux.text_cues.end(),
                           [t](const TextCue &c) { return c.end <= t; }),
            p->demux.text_cues.end());
        if (payload.empty()) {
            continue;  // nothing up from t on: the last page ends by its duration
        }
        // The library takes a frame off 30 ms before its end but draws the next
        // only 20 ms before its start: a page that another follows stays a
        // little longer, and the next page's draw replaces it without a gap.
        bool followed =
            std::any_of(p->demux.text_cues.begin(), p->demux.text_cues.end(),
                        [next](const TextCue &c) { return c.start <= next && next < c.end; });
        auto o = std::make_unique<Outgoing>();
        SoSubFrame &f = o->frame;
        f.kind = SO_FRAME_KIND_TEXT;
        f.pts = t;
        f.duration = static_cast<uint32_t>(next - t + (followed ? kPageOverlapMs : 0));
        // Clear words: the page's first cue and a marker, so never all zero.
        f.desc[0] = first;
        f.desc[1] = kTextMagic;
        f.desc[2] = static_cast<uint32_t>(t);
        f.desc[4] = first;
        o->cue = first;
        o->payload.assign(payload.begin(), payload.end());
        Queue(p, std::move(o));
    }
}

namespace {

void TextEvents(Player *p, const AVSubtitle &sub, int64_t start, int64_t end) {
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect *r = sub.rects[i];
        if (r->type != SUBTITLE_ASS || !r->ass) {
            continue;
        }
        std::string line = r->ass;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        // A cue without an end of its own stays for a few seconds.
        int64_t e = end > start ? end : start + kTextDefaultMs;
        p->demux.text_cues.push_back({CueId(p, start, e, line), start, e, line});
    }
}

void BitmapEvent(Player *p, const AVSubtitle &sub, int64_t start, int64_t end) {
    auto o = std::make_unique<Outgoing>();
    SoSubFrame &f = o->frame;
    f.kind = SO_FRAME_KIND_BITMAP;
    f.pts = start;
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect *r = sub.rects[i];
        if (r->type == SUBTITLE_BITMAP && r->w > 0 && r->h > 0) {
            x0 = std::min(x0, r->x);
            y0 = std::min(y0, r->y);
            x1 = std::max(x1, r->x + r->w);
            y1 = std::max(y1, r->y + r->h);
        }
    }
    if (x0 >= x1) {
        // "Clear the screen": the empty bitmap, all words 0 and no payload.
        o->cue = 0;
        Queue(p, std::move(o));
        return;
    }
    const int bw = x1 - x0, bh = y1 - y0;
    o->payload.assign(static_cast<size_t>(bw) * static_cast<size_t>(bh) * 4, 0);
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect *r = sub.rects[i];
        if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0) {
            continue;
        }
        const uint32_t *pal = reinterpret_cast<const uint32_t *>(r->data[1]);
        for (int y = 0; y < r->h; ++y) {
            for (int x = 0; x < r->w; ++x) {
                uint8_t idx = r->data[0][y * r->linesize[0] + x];
                uint32_t c = idx < r->nb_colors ? pal[idx] : 0;
                uint8_t *d =
                    &o->payload[(static_cast<size_t>(r->y - y0 + y) * bw + (r->x - x0 + x)) * 4];
                d[0] = static_cast<uint8_t>(c >> 16);
                d[1] = static_cast<uint8_t>(c >> 8);
                d[2] = static_cast<uint8_t>(c);
                d[3] = static_cast<uint8_t>(c >> 24);
            }
        }
    }
    char what[64];
    snprintf(what, sizeof what, "bitmap %d,%d %dx%d", x0, y0, bw, bh);
    o->cue = CueId(p, start, end, what);
    // Every picture replaces the whole subtitle screen.
    f.desc[0] = 1;
    f.desc[1] = o->cue;
    f.desc[2] = static_cast<uint32_t>(p->demux.sdec->width > 0 ? p->demux.sdec->width : p->media.w);
    f.desc[3] =
        static_cast<uint32_t>(p->demux.sdec->height > 0 ? p->demux.sdec->height : p->media.h);
    f.desc[4] = static_cast<uint32_t>(x0);
    f.desc[5] = static_cast<uint32_t>(y0);
    f.desc[6] = static_cast<uint32_t>(bw);
    f.desc[7] = static_cast<uint32_t>(bh);
    f.desc[SO_BITMAP_CLEAR_WORD] = static_cast<uint32_t>(x0);
    f.desc[SO_BITMAP_CLEAR_WORD + 1] = static_cast<uint32_t>(y0);
    f.desc[SO_BITMAP_CLEAR_WORD + 2] = static_cast<uint32_t>(bw);
    f.desc[SO_BITMAP_CLEAR_WORD + 3] = static_cast<uint32_t>(bh);
    f.duration = end > start ? static_cast<uint32_t>(end - start) : 0;
    Queue(p, std::move(o));
}

}  // namespace

void DecodeSubtitle(Player *p, AVPacket *pkt) {
    AVSubtitle sub{};
    int got = 0;
    if (avcodec_decode_subtitle2(p->demux.sdec, &sub, &got, pkt) < 0 || !got) {
        return;
    }
    AVStream *st = p->media.fmt->streams[p->media.subs[p->track]];
    int64_t base = sub.pts != AV_NOPTS_VALUE ? sub.pts / 1000 : ToMs(pkt->pts, st->time_base);
    if (base == AV_NOPTS_VALUE) {
        avsubtitle_free(&sub);
        return;
    }
    int64_t start = base + sub.start_display_time;
    // The end: the decoder's own (DVD and PGS carry one, DVB its page
    // time-out), else the packet's duration.
    int64_t end = -1;
    if (sub.end_display_time > sub.start_display_time && sub.end_display_time != UINT32_MAX) {
        end = base + sub.end_display_time;
    } else if (pkt->duration > 0) {
        end = base + ToMs(pkt->duration, st->time_base);
    }
    if (p->demux.sdec->codec_descriptor &&
        (p->demux.sdec->codec_descriptor->props & AV_CODEC_PROP_TEXT_SUB)) {
        TextEvents(p, sub, start, end);
    } else {
        BitmapEvent(p, sub, start, end);
    }
    avsubtitle_free(&sub);
}

}  // namespace view
