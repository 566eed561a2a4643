/*
 * Paints the terminal from the player's state, one round per UpdateScreen call: notices are
 * brought up to date, the pieces are redrawn if p->dirty is set, then the status line follows if
 * it is due. The library callbacks set dirty under p->mu as well, and Redraw copies what it needs
 * under the locks and draws after releasing them. UpdateNotice takes p->mu while holding
 * notice->mu, so notice->mu must not be taken with p->mu held.
 */
#include "screen.h"

#include <stdio.h>

#include <algorithm>
#include <vector>

#include "subout.h"
#include "terminal.h"

namespace play {

namespace {

// What the screen shows above the subtitles for a few seconds.

std::string StatusLine(Player *p, const Screen &sc, int cols) {
    uint32_t depth = 0;
    ZQ_SVR_SO_GetSubNumInBuff(p->handle, &depth);
    int64_t now = p->clock.Read();
    bool paused = p->clock.Paused();
    Counts c;
    {
        std::lock_guard<std::mutex> lock(p->mu);
        c = p->counts;
    }
    // Tenths are enough here; hours on both sides once the file lasts that long.
    bool hours = sc.total >= 3600000;
    // The file's length picks the format, so it does not change during playback. 3725400 ms reads
    // 1:02:05.4 with hours and 62:05.4 without, where the hours are folded into the minutes.
    auto text = [hours](int64_t ms) {
        ms = std::max<int64_t>(ms, 0);
        char t[32];
        long long h = ms / 3600000, m = ms / 60000 % 60, sec = ms / 1000 % 60, d = ms / 100 % 10;
        if (hours) {
            snprintf(t, sizeof t, "%lld:%02lld:%02lld.%lld", h, m, sec, d);
        } else {
            snprintf(t, sizeof t, "%02lld:%02lld.%lld", h * 60 + m, sec, d);
        }
        return std::string(t);
    };
    char buf[160];
    std::string must = std::string(paused ? " || " : " >  ") + text(now) + " / " + text(sc.total);
    std::vector<std::string> optional;
    double speed = p->speed.load();
    // Slow speeds need the second decimal: 0.25 would lose its last digit with one.
    snprintf(buf, sizeof buf, speed < 1 ? "  x%.2f" : "  x%.1f", speed);
    optional.push_back(buf);
    snprintf(buf, sizeof buf, "  offset %+lld ms", static_cast<long long>(p->offset.load()));
    optional.push_back(buf);
    if (MonoMs() < sc.hint_until) {
        optional.insert(optional.begin(), "  ? for keys");
    }
    snprintf(buf, sizeof buf, "  queue %u", depth);
    optional.push_back(buf);
    snprintf(buf, sizeof buf, "  sent %d drawn %d cleared %d", c.sent, c.drawn, c.cleared);
    optional.push_back(buf);
    optional.push_back("  | ? keys");
    return FitStatus(must, "  q quit", optional, cols);
}

void Redraw(Player *p, Notice *notice, const Screen &sc) {
    std::vector<Piece> pieces;
    {
        std::lock_guard<std::mutex> lock(p->mu);
        if (!p->dirty) {
            return;
        }
        // Reset in the same locked section as the copy: a callback that changes shown afterwards
        // sets it again, and the next round draws that change.
        p->dirty = false;
        pieces = p->shown;
    }
    std::string top;
    {
        std::lock_guard<std::mutex> lock(notice->mu);
        top = notice->text;
    }
    if (sc.help) {
        top = sc.help_text;
    }
    if (!top.empty()) {
        // Added to the local copy only; entries of p->shown refer to a showing, and a notice has
        // none.
        Piece n;
        n.kind = SO_FRAME_KIND_OTHER;
        n.text = top;
        n.block = sc.help;
        pieces.push_back(n);
    }
    TermDrawPieces(pieces);
}

// Shows stderr lines as notices and drops notices that are old.
void UpdateNotice(Player *p, Notice *notice) {
    std::vector<std::string> lines = StderrTakeLines();
    std::lock_guard<std::mutex> lock(notice->mu);
    if (!lines.empty()) {
        // Of several lines taken at once only the last is shown.
        notice->text = lines.back();
        notice->until = MonoMs() + 3000;
        notice->fresh = true;
    }
    // PostNotice takes only notice->mu and leaves fresh as its request for a redraw, which is
    // passed on to p->dirty here.
    bool changed = notice->fresh;
    notice->fresh = false;
    // Clearing the text makes this true just once per notice, so expiry costs a single redraw.
    if (!notice->text.empty() && MonoMs() > notice->until) {
        notice->text.clear();
        changed = true;
    }
    if (changed) {
        std::lock_guard<std::mutex> plock(p->mu);
        p->dirty = true;
    }
}

}  // namespace

void PostNotice(Notice *notice, const std::string &text) {
    std::lock_guard<std::mutex> lock(notice->mu);
    notice->text = text;
    notice->until = MonoMs() + 3000;
    notice->fresh = true;
}

void UpdateScreen(Player *p, Notice *notice, Screen *sc) {
    // Has to come before Redraw, which returns without drawing while dirty is false.
    if (TermNeedsRedraw()) {
        std::lock_guard<std::mutex> lock(p->mu);
        p->dirty = true;
    }
    UpdateNotice(p, notice);
    Redraw(p, notice, *sc);
    if (MonoMs() - sc->last_status > 100) {
        sc->last_status = MonoMs();
        int cols, rows;
        TermSize(&cols, &rows);
        TermDrawStatus(StatusLine(p, *sc, cols));
    }
}

}  // namespace play
