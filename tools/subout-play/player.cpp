#include "player.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace play {

namespace {

// Test seam: SUBOUT_PLAY_TEST_MOVE_PAUSE_MS holds a clock move this long right
// after the clock was set, so a test can land the library's callbacks there.
void TestMovePause() {
    static const long ms = [] {
        const char *v = getenv("SUBOUT_PLAY_TEST_MOVE_PAUSE_MS");
        return v ? strtol(v, nullptr, 10) : 0L;
    }();
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

using nlohmann::json;

json Event(Player *p, const char *ev, int64_t clock) {
    return TraceEvent(ev, clock, MonoMs() - p->mono0);
}

// "#3", "#3+#4", or "#3+#4+#5 (+18)" for the cues of an item.
std::string CueNumbers(const std::vector<uint32_t> &cues) {
    std::string out;
    for (size_t i = 0; i < cues.size() && i < 3; ++i) {
        out += (out.empty() ? "#" : "+#") + std::to_string(cues[i]);
    }
    if (cues.size() > 3) {
        out += " (+" + std::to_string(cues.size() - 3) + ")";
    }
    return out.empty() ? "#-" : out;
}

const Item *ItemById(Player *p, uint32_t id) {
    return id >= 1 && id <= p->items.size() ? &p->items[id - 1] : nullptr;
}

// The library went past item i without drawing it; call with mu held.
void PassedLocked(Player *p, size_t i) {
    p->sent[i] = Sent::kPassed;
    if (p->items[i].cue) {
        (p->skipped[i] ? p->counts.skipped : p->counts.late)++;
    }
}

void FlushedLocked(Player *p, size_t i) {
    p->sent[i] = Sent::kFlushed;
    if (p->items[i].cue) {
        p->counts.flushed++;
    }
}

// Takes piece i off the screen; call with mu held.
void TakeOff(Player *p, size_t i, int64_t clock, bool by_flush) {
    Showing &s = p->shows[p->shown[i].show];
    s.cleared = clock;
    s.cleared_mono = MonoMs() - p->mono0;
    s.by_flush = by_flush;
    p->counts.cleared++;
    p->shown.erase(p->shown.begin() + static_cast<std::ptrdiff_t>(i));
}

// Frames sent before the drawn one are no longer held: the library takes
// them in the order sent and went past them. Call with mu held.
void DrawnLocked(Player *p, size_t i) {
    auto at = std::find(p->held.begin(), p->held.end(), i);
    if (at != p->held.end()) {
        for (auto it = p->held.begin(); it != at; ++it) {
            PassedLocked(p, *it);
        }
        p->held.erase(p->held.begin(), at + 1);
    }
    p->sent[i] = Sent::kDrawn;
}

// The library flushed by time stamp after it saw the clock jump back: the
// frame it waited with is gone, and of the queue the frames after pts (the
// clock less the offset), oldest first, until one goes back in time. Call
// with mu held.
void MirrorLibraryFlushLocked(Player *p, int64_t pts_limit) {
    if (p->held.empty()) {
        return;
    }
    FlushedLocked(p, p->held.front());
    p->held.pop_front();
    int64_t last_dropped = 0;
    for (auto it = p->held.begin(); it != p->held.end();) {
        int64_t pts = p->items[*it].frame.pts;
        if (pts < last_dropped) {
            break;
        }
        if (pts > pts_limit) {
            FlushedLocked(p, *it);
            last_dropped = pts;
            it = p->held.erase(it);
        } else {
            ++it;
        }
    }
}

// First item still to be shown when the clock reads `at`: a cue already
// running there included.
size_t FirstItemAt(const Player &p, int64_t at, int64_t off) {
    auto it = std::partition_point(p.items.begin(), p.items.end(),
                                   [&](const Item &item) { return item.start + off <= at; });
    size_t i = static_cast<size_t>(it - p.items.begin());
    // Items are sorted by start; an earlier one may still run.
    while (i > 0 && std::max(p.items[i - 1].end, p.items[i - 1].start) + off > at) {
        --i;
    }
    return i;
}

// Where to go on sending after the clock moved to `at`. The library takes
// frames in the order sent, so nothing can go in front of what it holds:
// with nothing held everything from the new position is sent (the running
// cue included); otherwise sending goes on behind the held frames.
void ResumeLocked(Player *p, int64_t at, bool report_unreachable, json *e) {
    size_t first = FirstItemAt(*p, at, p->offset.load());
    size_t from = p->held.empty() ? first : std::max(p->next, first);
    json unreachable = json::array();
    for (size_t i = first; i < from; ++i) {
        uint32_t id = p->items[i].id;
        bool on_screen = std::any_of(p->shown.begin(), p->shown.end(),
                                     [id](const Piece &piece) { return piece.item == id; });
        if (p->sent[i] != Sent::kHeld && p->items[i].cue && !on_screen) {
            unreachable.push_back(id);
        }
    }
    p->next = from;
    (*e)["resend_from"] = from < p->items.size() ? p->items[from].id : 0;
    if (report_unreachable && !unreachable.empty()) {
        (*e)["unreachable"] = unreachable;
    }
}

}  // namespace

void Say(Player *p, int64_t clock, const std::string &what) {
    if (p->opt.headless) {
        printf("%s  %s\n", ClockText(clock).c_str(), what.c_str());
        fflush(stdout);
    }
}

void Trace(Player *p, const nlohmann::json &e) {
    p->trace.Write(e);
}

void PlayerInit(Player *p, std::vector<Item> items, std::vector<Cue> cues) {
    p->items = std::move(items);
    p->cues = std::move(cues);
    p->sent.assign(p->items.size(), Sent::kNo);
    p->skipped.assign(p->items.size(), false);
    p->counts.cues = static_cast<int>(p->cues.size());
    for (const Item &it : p->items) {
        p->counts.frames += it.cue ? 1 : 0;
    }
    p->segment_start = p->opt.start;
    p->next = FirstItemAt(*p, p->opt.start, p->offset.load());
}

void OnGetPts(void *user, int64_t *pts) {
    *pts = static_cast<Player *>(user)->clock.Read();
}

void OnDraw(void *user, const SoSubFrame *frame, int32_t /*reserved*/) {
    Player *p = static_cast<Player *>(user);
    int64_t now = p->clock.Read();
    Piece piece;
    static_cast<kit::HeldFrame &>(piece) = kit::CopyDrawn(*frame);
    { std::lock_guard<std::mutex> sent(p->feed_mu); }
    std::lock_guard<std::mutex> lock(p->mu);
    int64_t off = p->offset.load();
    const Item *item = ItemById(p, piece.item);
    Showing s;
    s.item = piece.item;
    s.due = std::max(frame->pts + off, p->segment_start);
    s.resumed = frame->pts + off < p->segment_start;
    s.intended_end = item ? item->end + off : frame->pts + off + frame->duration;
    s.drawn = now;
    s.drawn_mono = MonoMs() - p->mono0;
    if (item) {
        s.cues = item->cues;
        DrawnLocked(p, item->id - 1);
    }
    piece.show = p->shows.size();
    p->shows.push_back(s);
    p->shown.push_back(std::move(piece));
    p->counts.drawn++;
    Trace(p, TraceDraw(s, frame->kind, frame->pts, now, MonoMs() - p->mono0));
    char buf[96];
    snprintf(buf, sizeof buf, "draw   %-4s err %+5lld ms%s  ", CueNumbers(s.cues).c_str(),
             static_cast<long long>(now - s.due), s.resumed ? " (running)" : "");
    Say(p, now, buf + ShortLine(item ? item->label : p->shown.back().text, 60));
    p->dirty = true;
}

namespace {

void ClearAllLocked(Player *p, const SoClearInfo *entry, int64_t now) {
    const char *cause = "entry";  // a clear-all entry: new picture or empty bitmap
    if (!entry) {
        bool destroying = p->destroying.load();
        cause = destroying ? "destroy" : p->flush_expected ? "flush" : "library";
        if (!destroying && !p->flush_expected) {
            MirrorLibraryFlushLocked(p, now - p->offset.load());
            p->library_flush = true;
        }
        p->flush_expected = false;
    }
    bool by_flush = !entry;  // taken off early: no clear error
    json e = Event(p, "clear-all", now);
    e["cause"] = cause;
    json gone = json::array();
    for (size_t i = p->shown.size(); i-- > 0;) {
        gone.push_back(p->shown[i].item);
        TakeOff(p, i, now, by_flush);
    }
    e["items"] = gone;
    Trace(p, e);
    if (!gone.empty() || entry == nullptr) {
        Say(p, now,
            std::string("clear  everything (") +
                (strcmp(cause, "library") == 0 ? "library: the clock went back" : cause) + ")");
    }
}

void ClearOneLocked(Player *p, const SoClearInfo *entry, int64_t now) {
    size_t i = 0;
    while (i < p->shown.size() && !p->shown[i].ClearedBy(entry)) {
        ++i;
    }
    json e = Event(p, "clear", now);
    e["pts"] = entry->pts;
    if (i < p->shown.size()) {
        const Showing &s = p->shows[p->shown[i].show];
        uint32_t id = p->shown[i].item;
        int64_t err = now - s.intended_end;
        std::string cues = CueNumbers(s.cues);
        e["item"] = id;
        e["err"] = err;
        TakeOff(p, i, now, false);
        char buf[96];
        snprintf(buf, sizeof buf, "clear  %-4s err %+5lld ms", cues.c_str(),
                 static_cast<long long>(err));
        Say(p, now, buf);
    } else {
        e["item"] = 0;  // already gone with an earlier clear of everything
    }
    Trace(p, e);
}

}  // namespace

void OnClear(void *user, const SoClearInfo *entry) {
    Player *p = static_cast<Player *>(user);
    int64_t now = p->clock.Read();
    if (!entry && !p->destroying.load()) {
        // Like a draw, a flush is judged against everything sent before it.
        std::lock_guard<std::mutex> sent(p->feed_mu);
    }
    std::lock_guard<std::mutex> lock(p->mu);
    if (kit::ClearsEverything(entry)) {
        ClearAllLocked(p, entry, now);
    } else {
        ClearOneLocked(p, entry, now);
    }
    p->dirty = true;
}

void Feed(Player *p) {
    int64_t now = p->clock.Read();
    int64_t off = p->offset.load();
    int64_t ahead = std::max<int64_t>(2000, static_cast<int64_t>(1000 * p->speed.load()));
    while (p->next < p->items.size()) {
        const Item &it = p->items[p->next];
        if (it.start + off > now + ahead) {
            break;
        }
        SoSubFrame f = kit::FrameForSend(it);
        std::lock_guard<std::mutex> feeding(p->feed_mu);
        if (ZQ_SVR_SO_SendData(p->handle, &f) != 0) {
            break;  // queue full: send it again on the next round
        }
        std::lock_guard<std::mutex> lock(p->mu);
        p->sent[p->next] = Sent::kHeld;
        p->held.push_back(p->next);
        if (it.cue) {
            p->counts.sent++;
        }
        Trace(p, TraceSend(it, now, MonoMs() - p->mono0));
        ++p->next;
    }
}

void MoveClock(Player *p, int64_t to, bool flush) {
    int64_t from = p->clock.Read();
    to = std::max<int64_t>(to, 0);
    bool library_sees_it = !flush && to + SO_JUMP_BACK_MS < from;
    {
        std::lock_guard<std::mutex> lock(p->mu);
        json e = Event(p, flush ? "seek" : "jump", from);
        e["from"] = from;
        e["to"] = to;
        Trace(p, e);
        Say(p, from,
            std::string(flush ? "seek" : "jump") + "   to " + ClockText(to) +
                (flush ? " (flush)" : " (no flush)"));
        if (flush) {
            p->flush_expected = true;
            for (size_t i : p->held) {
                FlushedLocked(p, i);
            }
            p->held.clear();
            Trace(p, Event(p, "flush", from));
        }
    }
    if (flush) {
        ZQ_SVR_SO_ResetSubBuf(p->handle);
    }
    // The clock moves under the lock the callbacks judge under, so a callback
    // that reads the new clock sees the move noted too.
    std::lock_guard<std::mutex> lock(p->mu);
    p->clock.Set(to);
    TestMovePause();
    // Marked when the clock moves: a clear before it still belongs to the old position.
    p->marks.push_back({flush ? Mark::kSeek : Mark::kJump, from, to, MonoMs() - p->mono0});
    p->segment_start = to;
    for (const Piece &piece : p->shown) {
        p->shows[piece.show].moved = true;
    }
    int64_t off = p->offset.load();
    for (size_t i : p->held) {
        if (p->items[i].end + off <= to) {
            p->skipped[i] = true;  // a forward jump passed it
        }
    }
    json e = Event(p, "resend", to);
    if (library_sees_it) {
        // The library will flush by itself; what it dropped is sent again then.
        e["library_flush"] = true;
    }
    ResumeLocked(p, to, !library_sees_it, &e);
    if (e.contains("unreachable")) {
        std::vector<uint32_t> cues;
        for (const json &id : e["unreachable"]) {
            const Item &it = p->items[id.get<uint32_t>() - 1];
            cues.insert(cues.end(), it.cues.begin(), it.cues.end());
        }
        Say(p, to,
            "jump   " + CueNumbers(cues) +
                " not shown: without a flush nothing goes in front of what the library holds");
    }
    Trace(p, e);
    p->dirty = true;
}

void AfterLibraryFlush(Player *p) {
    int64_t now = p->clock.Read();
    std::lock_guard<std::mutex> lock(p->mu);
    if (!p->library_flush) {
        return;
    }
    p->library_flush = false;
    json e = Event(p, "resend", now);
    e["after"] = "library flush";
    ResumeLocked(p, now, false, &e);
    Trace(p, e);
}

void CountLeftovers(Player *p) {
    std::lock_guard<std::mutex> lock(p->mu);
    int64_t final_clock = p->clock.Read();
    for (size_t i : p->held) {
        if (p->items[i].cue && p->items[i].end + p->offset.load() < final_clock) {
            PassedLocked(p, i);
        }
    }
    p->held.clear();
}

}  // namespace play
