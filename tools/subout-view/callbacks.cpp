// The library's callbacks: frames drawn and cleared become the list of shown
// pieces the render loop composes, and each is traced and timed.
#include "callbacks.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "clock.h"
#include "player.h"

namespace view {
namespace {

// How long a cleared text page stays up waiting for the page that replaces it.
constexpr double kLeavingHoldMs = 5;

// Text payload: one cue a line, "cue start end<TAB>dialogue line".
void ParseTextPayload(const SoSubFrame *frame, Piece *piece) {
    const char *s = reinterpret_cast<const char *>(frame->data);
    std::string text = s ? std::string(s, strnlen(s, frame->dataLen)) : std::string();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string one = text.substr(pos, nl == std::string::npos ? nl : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        size_t tab = one.find('\t');
        TextEvent e;
        long long start = 0, end = 0;
        if (tab == std::string::npos ||
            sscanf(one.c_str(), "%u %lld %lld", &e.cue, &start, &end) != 3) {
            continue;
        }
        e.start = start;
        e.end = end;
        e.line = one.substr(tab + 1);
        piece->events.push_back(std::move(e));
    }
}

}  // namespace

void OnGetPts(void *user, int64_t *pts) {
    *pts = static_cast<Player *>(user)->clock->Read();
}

// Copies the frame for the render loop and returns: nothing is drawn here.
void OnDraw(void *user, const SoSubFrame *frame, int32_t /*reserved*/) {
    Player *p = static_cast<Player *>(user);
    int64_t now = p->clock->Read();
    auto piece = std::make_shared<Piece>();
    piece->kind = frame->kind;
    piece->pts = frame->pts;
    piece->end = frame->pts + ((frame->duration == 0 || frame->duration == 0xFFFFFFFFu)
                                   ? 0
                                   : static_cast<int64_t>(frame->duration));
    if (frame->kind == SO_FRAME_KIND_BITMAP) {
        memcpy(piece->words, &frame->desc[SO_BITMAP_CLEAR_WORD], sizeof piece->words);
        piece->cue = frame->desc[1];
        piece->canvas_w = static_cast<int>(frame->desc[2]);
        piece->canvas_h = static_cast<int>(frame->desc[3]);
        piece->x = static_cast<int>(frame->desc[4]);
        piece->y = static_cast<int>(frame->desc[5]);
        piece->w = static_cast<int>(frame->desc[6]);
        piece->h = static_cast<int>(frame->desc[7]);
        if (frame->data) {
            piece->rgba.assign(frame->data, frame->data + frame->dataLen);
        }
    } else {
        memcpy(piece->words, frame->desc, sizeof piece->words);
        piece->cue = frame->desc[4];
        ParseTextPayload(frame, piece.get());
    }
    // A frame fed again after a seek is due at the seek target at the earliest.
    const int64_t due = std::max(frame->pts + p->offset.load(), p->segment_start.load());
    {
        std::lock_guard<std::mutex> lock(p->shown.mu);
        if (piece->kind != SO_FRAME_KIND_BITMAP) {
            p->shown.leaving.reset();  // the page that follows a cleared one has come
        }
        p->shown.pieces.push_back(piece);
        p->shown.version++;
        p->shown.stats.draw_err.push_back(static_cast<double>(now - due));
        p->shown.stats.draw_clock.push_back(now);
    }
    p->trace.Line(
        "{\"ev\":\"draw\",\"cue\":%u,\"kind\":%u,\"pts\":%lld,\"end\":%lld,\"clock\":%lld,"
        "\"err\":%lld}",
        piece->cue, piece->kind, static_cast<long long>(piece->pts),
        static_cast<long long>(piece->end), static_cast<long long>(now),
        static_cast<long long>(now - due));
}

void OnClear(void *user, const SoClearInfo *entry) {
    Player *p = static_cast<Player *>(user);
    int64_t now = p->clock->Read();
    bool all = !entry || (entry->info[0] | entry->info[1] | entry->info[2] | entry->info[3]) == 0;
    const char *cause = "entry";
    int removed = 0;
    {
        std::lock_guard<std::mutex> lock(p->shown.mu);
        if (all) {
            p->shown.leaving.reset();
        }
        if (!entry) {
            cause = p->shown.destroying ? "destroy" : p->shown.flush_expected ? "flush" : "library";
            p->shown.flush_expected = false;
        }
        for (size_t i = p->shown.pieces.size(); i-- > 0;) {
            const Piece &s = *p->shown.pieces[i];
            if (all || (s.pts == entry->pts && memcmp(s.words, entry->info, sizeof s.words) == 0)) {
                if (entry && s.end > s.pts) {
                    p->shown.stats.clears.push_back(
                        {now, static_cast<double>(now - (s.end + p->offset.load()))});
                }
                if (!all && s.kind != SO_FRAME_KIND_BITMAP) {
                    p->shown.leaving = p->shown.pieces[i];
                    p->shown.leaving_until = MonoMs() + kLeavingHoldMs;
                }
                p->shown.pieces.erase(p->shown.pieces.begin() + static_cast<std::ptrdiff_t>(i));
                removed++;
            }
        }
        p->shown.version++;
    }
    p->trace.Line(
        "{\"ev\":\"clear\",\"all\":%s,\"cause\":\"%s\",\"pts\":%lld,\"clock\":%lld,"
        "\"removed\":%d}",
        all ? "true" : "false", cause, entry ? static_cast<long long>(entry->pts) : -1LL,
        static_cast<long long>(now), removed);
}

}  // namespace view
