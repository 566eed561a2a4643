// The library's callbacks: frames drawn and cleared become the list of shown
// pieces the render loop composes, and each is traced and timed.
#include "callbacks.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "clock.h"
#include "frame_words.h"
#include "player.h"

namespace view {
namespace {

// How long a cleared text page stays up waiting for the page that replaces it
// (polling: the next page's draw is a separate wake-up).
constexpr double kLeavingHoldMs = 5;

// Text payload: one cue a line, "cue start end<TAB>dialogue line".
void ParseTextPayload(Piece *piece) {
    const std::string &text = piece->text;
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

// Test seam: SUBOUT_VIEW_TEST_CALLBACK_DELAY_MS holds every draw and clear this
// long before it is handed over, as a library that draws or clears a few ms
// after the time (within its bounds) would, so a test can make the callback
// come after the picture of its time is due.
void TestCallbackDelay() {
    static const long ms = [] {
        const char *v = getenv("SUBOUT_VIEW_TEST_CALLBACK_DELAY_MS");
        return v ? strtol(v, nullptr, 10) : 0L;
    }();
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

}  // namespace

void OnGetPts(void *user, int64_t *pts) {
    *pts = static_cast<Player *>(user)->clock->Read();
}

// Copies the frame for the render loop and returns: nothing is drawn here.
void OnDraw(void *user, const SoSubFrame *frame, int32_t /*reserved*/) {
    TestCallbackDelay();
    Player *p = static_cast<Player *>(user);
    int64_t now = p->clock->Read();
    auto piece = std::make_shared<Piece>();
    static_cast<kit::HeldFrame &>(*piece) = kit::CopyDrawn(*frame);
    piece->end = frame->pts + ((frame->duration == 0 || frame->duration == 0xFFFFFFFFu)
                                   ? 0
                                   : static_cast<int64_t>(frame->duration));
    if (frame->kind != SO_FRAME_KIND_BITMAP) {
        ParseTextPayload(piece.get());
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
        p->shown.owed.erase(frame->pts);  // merged frames share the pts: all of them
        p->shown.stats.draw_err.push_back(static_cast<double>(now - due));
        p->shown.stats.draw_clock.push_back(now);
    }
    p->shown.came.notify_all();
    nlohmann::json e = p->trace.Event("draw", now);
    e["cue"] = piece->item;
    e["kind"] = piece->kind;
    e["pts"] = piece->pts;
    e["end"] = piece->end;
    e["err"] = now - due;
    p->trace.Write(e);
}

void OnClear(void *user, const SoClearInfo *entry) {
    TestCallbackDelay();
    Player *p = static_cast<Player *>(user);
    int64_t now = p->clock->Read();
    const bool all = kit::ClearsEverything(entry);
    const char *cause = "entry";
    int removed = 0;
    {
        std::lock_guard<std::mutex> lock(p->shown.mu);
        if (all) {
            p->shown.leaving.reset();
        }
        if (!entry) {
            cause = p->shown.destroying ? "destroy" : p->shown.flush_expected ? "flush" : "library";
            // A seek's flush empties the owed frames itself, before it sends
            // again; the library's own flush drops what was queued.
            if (!p->shown.flush_expected) {
                p->shown.owed.clear();
            }
            p->shown.flush_expected = false;
        }
        for (size_t i = p->shown.pieces.size(); i-- > 0;) {
            const Piece &s = *p->shown.pieces[i];
            if (s.ClearedBy(entry)) {
                if (entry && s.end > s.pts) {
                    p->shown.stats.clears.push_back(
                        {now, static_cast<double>(now - (s.end + p->offset.load()))});
                }
                // Polling only: deadline mode draws the next page in the
                // same wake-up, right after this clear.
                if (!all && s.kind != SO_FRAME_KIND_BITMAP && p->opt.schedule == SO_SCHEDULE_POLL) {
                    p->shown.leaving = p->shown.pieces[i];
                    p->shown.leaving_until = MonoMs() + kLeavingHoldMs;
                }
                p->shown.pieces.erase(p->shown.pieces.begin() + static_cast<std::ptrdiff_t>(i));
                removed++;
            }
        }
        p->shown.version++;
    }
    p->shown.came.notify_all();
    nlohmann::json e = p->trace.Event("clear", now);
    e["all"] = all;
    e["cause"] = cause;
    if (entry) {
        e["pts"] = entry->pts;
    }
    e["removed"] = removed;
    p->trace.Write(e);
}

}  // namespace view
