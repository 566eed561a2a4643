// Subtitles: decoded events to frame records. Text cues go out as pages,
// bitmaps as one frame per picture.
#include "subtitles.h"

#include <stdio.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "frame_words.h"
#include "player.h"
#include "subtitle_decode.h"
#include "text_pages.h"

namespace view {
namespace {

// A text page's clear words: its first cue, a marker, its start; never all zero.
enum PageWord : int { kPageFirstCue = 0, kPageMarker = 1, kPageStart = 2 };
constexpr uint32_t kTextMagic = 0x56494557;  // the marker
constexpr int64_t kTextDefaultMs = 5000;
constexpr int64_t kPageOverlapMs = 60;

}  // namespace

// Hands frames to the library in order; what it refuses stays for later.
void SendPending(Player *p) {
    while (!p->demux.pending.empty()) {
        Outgoing &o = p->demux.pending.front();
        o.frame.data = o.payload.empty() ? nullptr : o.payload.data();
        o.frame.dataLen = static_cast<uint32_t>(o.payload.size());
        // Owed before it is sent: the library may draw it before the call returns.
        const bool draws = !(o.frame.kind == SO_FRAME_KIND_BITMAP && o.payload.empty());
        if (draws) {
            std::lock_guard<std::mutex> lock(p->shown.mu);
            p->shown.owed.insert(o.frame.pts);
        }
        if (ZQ_SVR_SO_SendData(p->handle, &o.frame) != 0) {
            if (draws) {
                std::lock_guard<std::mutex> lock(p->shown.mu);
                auto it = p->shown.owed.find(o.frame.pts);
                if (it != p->shown.owed.end()) {
                    p->shown.owed.erase(it);
                }
            }
            return;  // queue full: again on a later pass
        }
        nlohmann::json e = p->trace.Event("send", p->clock->Read());
        e["cue"] = o.cue;
        e["kind"] = o.frame.kind;
        e["pts"] = o.frame.pts;
        e["duration"] = o.frame.duration;
        p->trace.Write(e);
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
// clears it before it draws the next. So text goes out as pages (text_pages.h).
// A page is complete once the demuxer has passed its time (no cue can start
// in it any more); the next page, if any, replaces it.
void EmitPages(Player *p, int64_t reached) {
    DemuxState &d = p->demux;
    std::vector<kit::CueSpan> spans;
    int64_t done = d.page_done;
    for (const TextCue &c : d.text_cues) {
        spans.push_back({c.start, c.end});
        // Every start or end passed is done, with a page or without.
        for (int64_t b : {c.start, c.end}) {
            if (b > d.page_done && b < reached) {
                done = std::max(done, b);
            }
        }
    }
    const std::vector<kit::TextPage> pages = kit::TextPages(spans);
    for (size_t k = 0; k < pages.size(); ++k) {
        const kit::TextPage &page = pages[k];
        if (page.start <= d.page_done || page.start > done) {
            continue;
        }
        std::string payload;
        for (size_t i : page.cues) {
            const TextCue &c = d.text_cues[i];
            char head[80];
            snprintf(head, sizeof head, "%u %lld %lld\t", c.cue, static_cast<long long>(c.start),
                     static_cast<long long>(c.end));
            payload += (payload.empty() ? "" : "\n") + std::string(head) + c.line;
        }
        const uint32_t first = d.text_cues[page.cues.front()].cue;
        // Polling takes a frame off SO_CLEAR_MARGIN_MS before its end but
        // draws the next only SO_DUE_MARGIN_MS before its start: a page that
        // another follows stays a little longer, and the next page's draw
        // replaces it without a gap. Deadline mode clears and draws such
        // pages in one wake-up at the boundary itself.
        const bool followed = p->opt.schedule == SO_SCHEDULE_POLL && k + 1 < pages.size() &&
                              pages[k + 1].start == page.end;
        auto o = std::make_unique<Outgoing>();
        SoSubFrame &f = o->frame;
        f.kind = SO_FRAME_KIND_TEXT;
        f.pts = page.start;
        f.duration = static_cast<uint32_t>(page.end - page.start + (followed ? kPageOverlapMs : 0));
        f.desc[kPageFirstCue] = first;
        f.desc[kPageMarker] = kTextMagic;
        f.desc[kPageStart] = static_cast<uint32_t>(page.start);
        f.desc[kit::kTextItem] = first;
        o->cue = first;
        o->payload.assign(payload.begin(), payload.end());
        Queue(p, std::move(o));
    }
    d.page_done = done;
    d.text_cues.erase(std::remove_if(d.text_cues.begin(), d.text_cues.end(),
                                     [done](const TextCue &c) { return c.end <= done; }),
                      d.text_cues.end());
}

void ReleaseHeld(Player *p, int64_t end) {
    std::unique_ptr<Outgoing> o = std::move(p->demux.held);
    if (!o) {
        return;
    }
    // The next event replaces the picture: it ends there at the latest (a
    // DVB page's own end is only its time-out).
    if (end > o->frame.pts && (o->frame.duration == 0 || end - o->frame.pts < o->frame.duration)) {
        o->frame.duration = static_cast<uint32_t>(end - o->frame.pts);
    }
    Queue(p, std::move(o));
}

namespace {

void TextEvents(Player *p, const AVSubtitle &sub, int64_t start, int64_t end) {
    for (const std::string &line : kit::AssLines(sub)) {
        // A cue without an end of its own stays for a few seconds.
        int64_t e = end > start ? end : start + kTextDefaultMs;
        p->demux.text_cues.push_back({CueId(p, start, e, line), start, e, line});
    }
}

void BitmapEvent(Player *p, const AVSubtitle &sub, int64_t start, int64_t end) {
    ReleaseHeld(p, start);  // this event ends the one before
    auto o = std::make_unique<Outgoing>();
    SoSubFrame &f = o->frame;
    f.kind = SO_FRAME_KIND_BITMAP;
    f.pts = start;
    kit::Picture pic;
    std::string why;
    const AVCodecContext *dec = p->demux.sdec;
    if (!kit::ComposePicture(sub, dec->width > 0 ? dec->width : p->media.coded_w,
                             dec->height > 0 ? dec->height : p->media.coded_h, &pic, &why)) {
        // "Clear the screen": the empty bitmap, all words 0 and no payload.
        o->cue = 0;
        Queue(p, std::move(o));
        return;
    }
    const kit::BitmapPlace &pl = pic.place;
    char what[64];
    snprintf(what, sizeof what, "bitmap %d,%d %dx%d", pl.x, pl.y, pl.w, pl.h);
    o->cue = CueId(p, start, end, what);
    // Every picture replaces the whole subtitle screen.
    kit::SetBitmapWords(&f, o->cue, pl);
    o->payload = std::move(pic.rgba);
    f.duration = end > start ? static_cast<uint32_t>(end - start) : 0;
    p->demux.held = std::move(o);  // until the next event, which may end it sooner
}

}  // namespace

void DecodeSubtitle(Player *p, AVPacket *pkt) {
    AVSubtitle sub{};
    int got = 0;
    if (avcodec_decode_subtitle2(p->demux.sdec, &sub, &got, pkt) < 0 || !got) {
        return;
    }
    AVStream *st = TrackStream(p, p->track);
    int64_t start = 0;
    uint32_t duration = 0;
    if (!kit::SubtitleTimes(sub, *pkt, st->time_base, 0, &start, &duration)) {
        avsubtitle_free(&sub);
        return;
    }
    const int64_t end = duration > 0 ? start + duration : -1;
    if (p->demux.sdec->codec_descriptor &&
        (p->demux.sdec->codec_descriptor->props & AV_CODEC_PROP_TEXT_SUB)) {
        TextEvents(p, sub, start, end);
    } else {
        BitmapEvent(p, sub, start, end);
    }
    avsubtitle_free(&sub);
}

}  // namespace view
