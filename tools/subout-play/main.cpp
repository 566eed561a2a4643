// subout-play: plays the subtitle stream of a file through libsubout, as a
// media player would: a clock runs, frames are fed a little ahead of their
// time, and the library's draw and clear callbacks put them on the terminal
// and take them off again. Uses only the public header.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "convert.h"
#include "media.h"
#include "report.h"
#include "subout.h"
#include "terminal.h"

namespace {

using nlohmann::json;

// ---- Options -------------------------------------------------------------

struct Jump {
    int64_t at = 0;
    int64_t to = 0;
    bool flush = true;  // --seek flushes, --jump leaves it to the library
    bool done = false;
};

struct Options {
    std::string file;
    int stream = 0;
    int64_t start = 0;
    double speed = 1.0;
    int64_t offset = 0;
    std::vector<Jump> jumps;
    bool headless = false;
    std::string trace;
    std::string timeline;
};

const char kUsage[] =
    "usage: subout-play [options] [FILE]\n"
    "Plays the subtitle stream of FILE (any file FFmpeg reads; default: the bundled\n"
    "sample) through libsubout and shows it on the terminal.\n"
    "\n"
    "  --stream N      play the N-th subtitle stream of the file (0 = first)\n"
    "  --start MS      start the player clock at MS milliseconds (default 0)\n"
    "  --speed X       run the clock X times as fast (0.1 .. 64, default 1)\n"
    "  --offset MS     timing offset, positive shows later (default 0)\n"
    "  --seek AT:TO    at clock AT jump to TO and flush, as a player seeks (repeatable)\n"
    "  --jump AT:TO    at clock AT jump to TO without a flush (repeatable)\n"
    "  --headless      draw nothing; print one line per event\n"
    "  --trace FILE    write every event as JSON Lines to FILE\n"
    "  --timeline SVG  draw intended and actual display intervals to SVG\n"
    "  --help          show this text\n"
    "\n"
    "Keys: space pause/resume, left/right seek 5 s, +/- offset 100 ms, q quit.\n";

bool ParseInt(const char *s, int64_t lo, int64_t hi, int64_t *out) {
    if (!s || !*s) {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(s, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    *out = v;
    return true;
}

bool ParseJump(const char *s, bool flush, Jump *out) {
    const char *colon = strchr(s, ':');
    if (!colon) {
        return false;
    }
    std::string at(s, static_cast<size_t>(colon - s));
    const int64_t kDay = 86400000;
    out->flush = flush;
    return ParseInt(at.c_str(), 0, kDay, &out->at) && ParseInt(colon + 1, 0, kDay, &out->to);
}

// Returns -1 to go on, otherwise the exit status.
int ParseOptions(int argc, char **argv, Options *o) {
    enum {
        kStream = 1,
        kStart,
        kSpeed,
        kOffset,
        kSeek,
        kJump,
        kHeadless,
        kTrace,
        kTimeline,
        kHelp
    };
    static const struct option longopts[] = {{"stream", required_argument, nullptr, kStream},
                                             {"start", required_argument, nullptr, kStart},
                                             {"speed", required_argument, nullptr, kSpeed},
                                             {"offset", required_argument, nullptr, kOffset},
                                             {"seek", required_argument, nullptr, kSeek},
                                             {"jump", required_argument, nullptr, kJump},
                                             {"headless", no_argument, nullptr, kHeadless},
                                             {"trace", required_argument, nullptr, kTrace},
                                             {"timeline", required_argument, nullptr, kTimeline},
                                             {"help", no_argument, nullptr, kHelp},
                                             {nullptr, 0, nullptr, 0}};
    int c;
    opterr = 0;
    while ((c = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
        int64_t v = 0;
        Jump j;
        char *end = nullptr;
        switch (c) {
            case kStream:
                if (!ParseInt(optarg, 0, 999, &v)) {
                    fprintf(stderr, "subout-play: --stream wants a number from 0 to 999\n");
                    return 2;
                }
                o->stream = static_cast<int>(v);
                break;
            case kStart:
                if (!ParseInt(optarg, 0, 86400000, &o->start)) {
                    fprintf(stderr, "subout-play: --start wants milliseconds from 0 to 86400000\n");
                    return 2;
                }
                break;
            case kSpeed:
                errno = 0;
                o->speed = strtod(optarg, &end);
                if (errno != 0 || end == optarg || *end != '\0' || !(o->speed >= 0.1) ||
                    !(o->speed <= 64)) {
                    fprintf(stderr, "subout-play: --speed wants a factor from 0.1 to 64\n");
                    return 2;
                }
                break;
            case kOffset:
                if (!ParseInt(optarg, -3600000, 3600000, &o->offset)) {
                    fprintf(stderr,
                            "subout-play: --offset wants milliseconds from -3600000 to 3600000\n");
                    return 2;
                }
                break;
            case kSeek:
            case kJump:
                if (!ParseJump(optarg, c == kSeek, &j)) {
                    fprintf(
                        stderr,
                        "subout-play: --%s wants AT:TO, two clock values in ms (0 .. 86400000)\n",
                        c == kSeek ? "seek" : "jump");
                    return 2;
                }
                o->jumps.push_back(j);
                break;
            case kHeadless:
                o->headless = true;
                break;
            case kTrace:
                o->trace = optarg;
                break;
            case kTimeline:
                o->timeline = optarg;
                break;
            case kHelp:
                fputs(kUsage, stdout);
                return 0;
            default:
                fprintf(stderr, "subout-play: unknown option or missing value: %s\n%s",
                        argv[optind - 1], kUsage);
                return 2;
        }
    }
    if (optind + 1 < argc) {
        fprintf(stderr, "subout-play: one FILE at most\n%s", kUsage);
        return 2;
    }
    o->file = optind < argc ? argv[optind] : SUBOUT_PLAY_SAMPLE;
    return -1;
}

// ---- Player clock ----------------------------------------------------------

double MonoMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Monotonic, scaled by speed, can be paused and set; read by the worker thread.
struct Clock {
    std::mutex mu;
    double base_clock = 0;
    double base_mono = 0;
    double speed = 1;
    bool paused = false;
};

double ClockValueLocked(const Clock &c, double mono) {
    return c.paused ? c.base_clock : c.base_clock + (mono - c.base_mono) * c.speed;
}

int64_t ClockRead(Clock *c) {
    std::lock_guard<std::mutex> lock(c->mu);
    return static_cast<int64_t>(ClockValueLocked(*c, MonoMs()));
}

void ClockSet(Clock *c, int64_t value) {
    std::lock_guard<std::mutex> lock(c->mu);
    c->base_clock = static_cast<double>(value);
    c->base_mono = MonoMs();
}

// Lets the clock stand still for ms that have already passed.
void ClockHold(Clock *c, int64_t ms) {
    std::lock_guard<std::mutex> lock(c->mu);
    c->base_mono += static_cast<double>(ms);
}

void ClockPause(Clock *c, bool pause) {
    std::lock_guard<std::mutex> lock(c->mu);
    double now = MonoMs();
    c->base_clock = ClockValueLocked(*c, now);
    c->base_mono = now;
    c->paused = pause;
}

// ---- Player state ----------------------------------------------------------

enum class Sent { kNo, kQueued, kDrawn, kFlushed };

struct Player {
    Options opt;
    std::vector<play::Item> items;
    Clock clock;
    uint32_t handle = 0;
    bool interactive = false;
    double mono0 = 0;
    std::atomic<int64_t> offset{0};

    // Held by Feed across a send and its record; a draw waits for it so that
    // a frame's send is always recorded before its draw. Taken before mu and
    // never while mu is held (the library's destroy calls back with its locks).
    std::mutex feed_mu;
    std::mutex mu;  // guards everything below; callbacks run on the worker thread
    std::vector<play::Piece> shown;
    std::vector<play::Showing> shows;
    std::vector<Sent> sent;
    play::Counts counts;
    FILE *trace = nullptr;
    bool flush_expected = false;  // our own flush is on its way
    bool destroying = false;
    bool library_flush = false;  // the library flushed by itself (backwards jump)
    int64_t library_flush_clock = 0;
    int64_t segment_start = 0;
    bool dirty = true;
    std::string notice;  // last library message, shown for a few seconds at the top
    double notice_until = 0;
};

volatile sig_atomic_t g_quit = 0;

void OnQuitSignal(int) {
    g_quit = 1;
}

json Event(Player *p, const char *ev, int64_t clock) {
    return json{{"ev", ev}, {"clock", clock}, {"mono", MonoMs() - p->mono0}};
}

std::string ClockText(int64_t ms) {
    char buf[32];
    const char *sign = ms < 0 ? "-" : "";
    ms = ms < 0 ? -ms : ms;
    snprintf(buf, sizeof buf, "%s%02lld:%02lld.%03lld", sign, static_cast<long long>(ms / 60000),
             static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return buf;
}

// Prints one line per event in headless mode; call with mu held.
void Say(Player *p, int64_t clock, const std::string &what) {
    if (p->opt.headless) {
        printf("%s  %s\n", ClockText(clock).c_str(), what.c_str());
        fflush(stdout);
    }
}

std::string OneLine(const std::string &s) {
    std::string out = s;
    for (size_t i = 0; (i = out.find('\n', i)) != std::string::npos;) {
        out.replace(i, 1, " / ");
    }
    return out;
}

const play::Item *ItemById(Player *p, uint32_t id) {
    return id >= 1 && id <= p->items.size() ? &p->items[id - 1] : nullptr;
}

// Takes piece i off the screen; call with mu held.
void TakeOff(Player *p, size_t i, int64_t clock, bool by_flush) {
    play::Showing &s = p->shows[p->shown[i].show];
    s.cleared = clock;
    s.by_flush = by_flush;
    p->counts.cleared++;
    p->shown.erase(p->shown.begin() + static_cast<std::ptrdiff_t>(i));
}

// ---- Library callbacks (worker thread) -------------------------------------

void OnGetPts(void *user, int64_t *pts) {
    *pts = ClockRead(&static_cast<Player *>(user)->clock);
}

void OnDraw(void *user, const SoSubFrame *frame, int32_t /*reserved*/) {
    Player *p = static_cast<Player *>(user);
    int64_t now = ClockRead(&p->clock);
    // Copy what stays on the screen: the record is valid only during this call.
    play::Piece piece;
    piece.item = play::ItemIdOf(*frame);
    piece.kind = frame->kind;
    piece.pts = frame->pts;
    const char *bytes = reinterpret_cast<const char *>(frame->data);
    if (frame->kind == SO_FRAME_KIND_BITMAP) {
        memcpy(piece.words, &frame->desc[SO_BITMAP_CLEAR_WORD], sizeof piece.words);
        piece.canvas_w = static_cast<int>(frame->desc[play::kBitmapCanvasW]);
        piece.canvas_h = static_cast<int>(frame->desc[play::kBitmapCanvasH]);
        piece.x = static_cast<int>(frame->desc[play::kBitmapX]);
        piece.y = static_cast<int>(frame->desc[play::kBitmapY]);
        piece.w = static_cast<int>(frame->desc[play::kBitmapW]);
        piece.h = static_cast<int>(frame->desc[play::kBitmapH]);
        if (bytes) {
            piece.rgba.assign(frame->data, frame->data + frame->dataLen);
        }
    } else {
        if (frame->kind == SO_FRAME_KIND_TEXT) {
            memcpy(piece.words, frame->desc, sizeof piece.words);
        }
        if (bytes) {
            piece.text.assign(bytes, strnlen(bytes, frame->dataLen));
        }
    }
    { std::lock_guard<std::mutex> sent(p->feed_mu); }
    std::lock_guard<std::mutex> lock(p->mu);
    int64_t off = p->offset.load();
    const play::Item *item = ItemById(p, piece.item);
    play::Showing s;
    s.item = piece.item;
    s.due = std::max(frame->pts + off, p->segment_start);
    s.intended_end = item ? item->end + off : frame->pts + off + frame->duration;
    s.drawn = now;
    piece.show = p->shows.size();
    p->shows.push_back(s);
    p->shown.push_back(std::move(piece));
    if (item) {
        p->sent[s.item - 1] = Sent::kDrawn;
    }
    p->counts.drawn++;
    json e = Event(p, "draw", now);
    e["item"] = s.item;
    e["kind"] = frame->kind;
    e["pts"] = frame->pts;
    e["due"] = s.due;
    e["end"] = s.intended_end;
    e["err"] = now - s.due;
    play::TraceLine(p->trace, e);
    char buf[64];
    snprintf(buf, sizeof buf, "draw   #%-3u err %+5lld ms  ", s.item,
             static_cast<long long>(now - s.due));
    Say(p, now, buf + OneLine(item ? item->label : p->shown.back().text));
    p->dirty = true;
}

void OnClear(void *user, const SoClearInfo *entry) {
    Player *p = static_cast<Player *>(user);
    int64_t now = ClockRead(&p->clock);
    std::lock_guard<std::mutex> lock(p->mu);
    bool everything =
        !entry || (entry->info[0] | entry->info[1] | entry->info[2] | entry->info[3]) == 0;
    if (everything) {
        const char *cause = "entry";  // a clear-all entry: new picture or empty bitmap
        if (!entry) {
            cause = p->destroying ? "destroy" : p->flush_expected ? "flush" : "library";
            if (!p->destroying && !p->flush_expected) {
                p->library_flush = true;
                p->library_flush_clock = now;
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
        play::TraceLine(p->trace, e);
        if (!gone.empty() || entry == nullptr) {
            Say(p, now, std::string("clear  everything (") + cause + ")");
        }
    } else {
        size_t i = 0;
        while (i < p->shown.size() &&
               !(p->shown[i].pts == entry->pts &&
                 memcmp(p->shown[i].words, entry->info, sizeof entry->info) == 0)) {
            ++i;
        }
        json e = Event(p, "clear", now);
        e["pts"] = entry->pts;
        if (i < p->shown.size()) {
            uint32_t id = p->shown[i].item;
            int64_t err = now - p->shows[p->shown[i].show].intended_end;
            e["item"] = id;
            e["err"] = err;
            TakeOff(p, i, now, false);
            char buf[64];
            snprintf(buf, sizeof buf, "clear  #%-3u err %+5lld ms", id,
                     static_cast<long long>(err));
            Say(p, now, buf);
        } else {
            e["item"] = 0;  // already gone with an earlier clear of everything
        }
        play::TraceLine(p->trace, e);
    }
    p->dirty = true;
}

// ---- Feeding and seeking (main thread) ----------------------------------------

// First item still to be shown when the clock reads `at`.
size_t FirstItemAt(const Player &p, int64_t at, int64_t off) {
    size_t i = 0;
    while (i < p.items.size() && std::max(p.items[i].end, p.items[i].start) + off <= at) {
        ++i;
    }
    return i;
}

// Sends the items due within the look-ahead; stops when the queue is full.
void Feed(Player *p, size_t *next) {
    int64_t now = ClockRead(&p->clock);
    int64_t off = p->offset.load();
    int64_t ahead = std::max<int64_t>(2000, static_cast<int64_t>(1000 * p->opt.speed));
    while (*next < p->items.size()) {
        const play::Item &it = p->items[*next];
        if (it.start + off > now + ahead) {
            break;
        }
        SoSubFrame f = play::FrameForSend(it);
        std::lock_guard<std::mutex> feeding(p->feed_mu);
        if (ZQ_SVR_SO_SendData(p->handle, &f) != 0) {
            break;  // queue full: send it again on the next round
        }
        std::lock_guard<std::mutex> lock(p->mu);
        p->sent[*next] = Sent::kQueued;
        if (it.cue) {
            p->counts.sent++;
        }
        json e = Event(p, "send", now);
        e["item"] = it.id;
        e["kind"] = it.frame.kind;
        e["pts"] = it.start;
        e["duration"] = it.frame.duration;
        e["cue"] = it.cue;
        play::TraceLine(p->trace, e);
        ++*next;
    }
}

// Marks what the library holds as discarded; call with mu held.
void DiscardQueued(Player *p, int64_t above_pts) {
    for (size_t i = 0; i < p->sent.size(); ++i) {
        if (p->sent[i] == Sent::kQueued && p->items[i].start > above_pts) {
            p->sent[i] = Sent::kFlushed;
            if (p->items[i].cue) {
                p->counts.flushed++;
            }
        }
    }
}

// Moves the clock as a seek does. With flush the library is flushed first, so
// its own backwards-jump detection never sees the jump.
void SeekTo(Player *p, int64_t to, bool flush, size_t *next, double *hold_until) {
    int64_t from = ClockRead(&p->clock);
    to = std::max<int64_t>(to, 0);
    {
        std::lock_guard<std::mutex> lock(p->mu);
        json e = Event(p, flush ? "seek" : "jump", from);
        e["from"] = from;
        e["to"] = to;
        play::TraceLine(p->trace, e);
        Say(p, from,
            std::string(flush ? "seek" : "jump") + "   to " + ClockText(to) +
                (flush ? " (flush)" : " (no flush)"));
        if (flush) {
            p->flush_expected = true;
            DiscardQueued(p, INT64_MIN);
            play::TraceLine(p->trace, Event(p, "flush", from));
        }
    }
    if (flush) {
        ZQ_SVR_SO_ResetSubBuf(p->handle);
    }
    ClockSet(&p->clock, to);
    {
        std::lock_guard<std::mutex> lock(p->mu);
        p->segment_start = to;
        p->dirty = true;
    }
    *next = FirstItemAt(*p, to, p->offset.load());
    // Without a flush, wait a little for the library to notice the jump before
    // feeding frames of the new position.
    *hold_until = flush ? 0 : MonoMs() + 300;
}

// After the library flushed by itself, frames it dropped are sent again.
void AfterLibraryFlush(Player *p, size_t *next, double *hold_until) {
    std::lock_guard<std::mutex> lock(p->mu);
    if (!p->library_flush) {
        return;
    }
    p->library_flush = false;
    *hold_until = 0;
    int64_t c = p->library_flush_clock - p->offset.load();
    for (size_t i = 0; i < p->sent.size(); ++i) {
        if (p->sent[i] == Sent::kQueued && p->items[i].start > c) {
            *next = std::min(*next, i);
            break;
        }
    }
    DiscardQueued(p, c);
    json e = Event(p, "refeed", p->library_flush_clock);
    e["from_item"] = *next < p->items.size() ? p->items[*next].id : 0;
    play::TraceLine(p->trace, e);
}

// ---- Terminal ------------------------------------------------------------

// Library messages go through stderr; on the terminal they are caught in a
// pipe and shown above the status line instead of scribbling over the screen.
int g_saved_stderr = -1;
int g_log_pipe = -1;

void CatchStderr() {
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    g_saved_stderr = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    g_log_pipe = fds[0];
}

std::string g_log_backlog;

void DrainStderr(Player *p) {
    if (g_log_pipe < 0) {
        return;
    }
    char buf[4096];
    ssize_t n;
    bool fresh = false;
    while ((n = read(g_log_pipe, buf, sizeof buf)) > 0) {
        g_log_backlog.append(buf, static_cast<size_t>(n));
        fresh = true;
    }
    std::lock_guard<std::mutex> lock(p->mu);
    size_t end = g_log_backlog.rfind('\n');
    if (fresh && end != std::string::npos && end > 0) {
        // Show the newest complete line for a few seconds.
        size_t begin = g_log_backlog.rfind('\n', end - 1);
        begin = begin == std::string::npos ? 0 : begin + 1;
        p->notice = g_log_backlog.substr(begin, end - begin);
        p->notice_until = MonoMs() + 3000;
        p->dirty = true;
    } else if (!p->notice.empty() && MonoMs() > p->notice_until) {
        p->notice.clear();
        p->dirty = true;
    }
    // The last 64 KiB are printed again at exit.
    if (g_log_backlog.size() > (1u << 20)) {
        g_log_backlog.erase(0, g_log_backlog.size() - (1u << 16));
    }
}

void ReleaseStderr() {
    if (g_saved_stderr < 0) {
        return;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(g_log_pipe, buf, sizeof buf)) > 0) {
        g_log_backlog.append(buf, static_cast<size_t>(n));
    }
    dup2(g_saved_stderr, STDERR_FILENO);
    close(g_saved_stderr);
    close(g_log_pipe);
    g_saved_stderr = g_log_pipe = -1;
    fputs(g_log_backlog.c_str(), stderr);
}

std::string StatusLine(Player *p) {
    uint32_t depth = 0;
    ZQ_SVR_SO_GetSubNumInBuff(p->handle, &depth);
    int64_t now = ClockRead(&p->clock);
    bool paused;
    {
        std::lock_guard<std::mutex> lock(p->clock.mu);
        paused = p->clock.paused;
    }
    std::lock_guard<std::mutex> lock(p->mu);
    char buf[256];
    snprintf(buf, sizeof buf,
             " %s %s  x%.1f  offset %+lld ms  queue %u  sent %d drawn %d cleared %d"
             "  | space pause  <- -> seek  + - offset  q quit",
             paused ? "||" : "> ", ClockText(now).c_str(), p->opt.speed,
             static_cast<long long>(p->offset.load()), depth, p->counts.sent, p->counts.drawn,
             p->counts.cleared);
    return buf;
}

void Redraw(Player *p) {
    std::vector<play::Piece> pieces;
    std::string notice;
    {
        std::lock_guard<std::mutex> lock(p->mu);
        if (!p->dirty) {
            return;
        }
        p->dirty = false;
        pieces = p->shown;
        notice = p->notice;
    }
    if (!notice.empty()) {
        play::Piece n;
        n.kind = SO_FRAME_KIND_OTHER;
        n.text = notice;
        pieces.push_back(n);
    }
    play::TermDrawPieces(pieces);
}

void HandleKey(Player *p, int key, size_t *next, double *hold_until) {
    int64_t now = ClockRead(&p->clock);
    if (key == 'q' || key == 'Q') {
        g_quit = 1;
    } else if (key == ' ') {
        bool pause;
        {
            std::lock_guard<std::mutex> lock(p->clock.mu);
            pause = !p->clock.paused;
        }
        ClockPause(&p->clock, pause);
        std::lock_guard<std::mutex> lock(p->mu);
        play::TraceLine(p->trace, Event(p, pause ? "pause" : "resume", now));
    } else if (key == play::kKeyLeft || key == play::kKeyRight) {
        SeekTo(p, now + (key == play::kKeyLeft ? -5000 : 5000), true, next, hold_until);
    } else if (key == '+' || key == '=' || key == '-' || key == '_') {
        int64_t off = p->offset.load() + ((key == '+' || key == '=') ? 100 : -100);
        p->offset.store(off);
        ZQ_SVR_SO_SetOffset(p->handle, off);
        std::lock_guard<std::mutex> lock(p->mu);
        json e = Event(p, "offset", now);
        e["offset"] = off;
        play::TraceLine(p->trace, e);
    }
}

// ---- Main ------------------------------------------------------------------

void UseUtf8Locale() {
    const char *loc = setlocale(LC_CTYPE, "");
    if (!loc || (!strstr(loc, "UTF-8") && !strstr(loc, "utf8"))) {
        setlocale(LC_CTYPE, "C.UTF-8");
    }
}

int Run(Player *p) {
    if (ZQ_SVR_SO_Init() != 0 || ZQ_SVR_SO_Create(&p->handle) != 0) {
        fprintf(stderr, "subout-play: the library could not create an instance\n");
        return 1;
    }
    if (ZQ_SVR_SO_RegGetPtsCb(p->handle, OnGetPts, p) != 0 ||
        ZQ_SVR_SO_RegOnDrawCb(p->handle, OnDraw, OnClear, p) != 0 ||
        ZQ_SVR_SO_SetOffset(p->handle, p->offset.load()) != 0) {
        fprintf(stderr, "subout-play: the library refused the callbacks\n");
        ZQ_SVR_SO_Destroy(p->handle);
        ZQ_SVR_SO_DeInit();
        return 1;
    }
    int64_t last_end = 0;
    for (const play::Item &it : p->items) {
        last_end = std::max({last_end, it.end, it.start});
    }
    ClockSet(&p->clock, p->opt.start);
    size_t next = FirstItemAt(*p, p->opt.start, p->offset.load());
    double hold_until = 0;
    double last_status = 0;
    while (!g_quit) {
        if (p->interactive) {
            // A player stands still while it is stopped with Ctrl-Z.
            if (int64_t stopped = play::TermTakeSuspendedMs()) {
                ClockHold(&p->clock, stopped);
            }
            for (int key; (key = play::TermKey()) != play::kKeyNone;) {
                HandleKey(p, key, &next, &hold_until);
            }
        }
        int64_t now = ClockRead(&p->clock);
        for (Jump &j : p->opt.jumps) {
            if (!j.done && now >= j.at) {
                j.done = true;
                SeekTo(p, j.to, j.flush, &next, &hold_until);
                now = ClockRead(&p->clock);
            }
        }
        AfterLibraryFlush(p, &next, &hold_until);
        if (MonoMs() >= hold_until) {
            Feed(p, &next);
        }
        uint32_t depth = 0;
        ZQ_SVR_SO_GetSubNumInBuff(p->handle, &depth);
        bool pending_jumps = std::any_of(p->opt.jumps.begin(), p->opt.jumps.end(),
                                         [](const Jump &j) { return !j.done; });
        bool idle;
        {
            std::lock_guard<std::mutex> lock(p->mu);
            idle = p->shown.empty() && depth == 0;
        }
        int64_t end_at = last_end + p->offset.load();
        if (!pending_jumps && next >= p->items.size() &&
            ((idle && now > end_at + 300) || now > end_at + 15000)) {
            break;
        }
        if (p->interactive) {
            if (play::TermNeedsRedraw()) {
                std::lock_guard<std::mutex> lock(p->mu);
                p->dirty = true;
            }
            DrainStderr(p);
            Redraw(p);
            if (MonoMs() - last_status > 100) {
                last_status = MonoMs();
                play::TermDrawStatus(StatusLine(p));
            }
        }
        usleep(5000);
    }
    {
        std::lock_guard<std::mutex> lock(p->mu);
        p->destroying = true;
    }
    ZQ_SVR_SO_Destroy(p->handle);
    ZQ_SVR_SO_DeInit();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    UseUtf8Locale();
    Player p;
    int status = ParseOptions(argc, argv, &p.opt);
    if (status >= 0) {
        return status;
    }
    p.interactive = !p.opt.headless && isatty(STDOUT_FILENO) && isatty(STDIN_FILENO);
    p.opt.headless = !p.interactive;
    play::Layout layout;
    if (p.interactive) {
        int cols, rows;
        play::TermSize(&cols, &rows);
        layout.cols = cols;
        layout.rows = rows - 1;
    }
    play::Media media;
    std::string err;
    if (!play::LoadMedia(p.opt.file, p.opt.stream, layout, &media, &err)) {
        fprintf(stderr, "subout-play: %s\n", err.c_str());
        return 1;
    }
    for (const std::string &w : media.warnings) {
        fprintf(stderr, "subout-play: warning: %s\n", w.c_str());
    }
    p.items = std::move(media.items);
    p.sent.assign(p.items.size(), Sent::kNo);
    for (const play::Item &it : p.items) {
        p.counts.items += it.cue ? 1 : 0;
    }
    if (!p.opt.trace.empty()) {
        p.trace = fopen(p.opt.trace.c_str(), "w");
        if (!p.trace) {
            fprintf(stderr, "subout-play: cannot write %s: %s\n", p.opt.trace.c_str(),
                    strerror(errno));
            return 1;
        }
    }
    p.offset.store(p.opt.offset);
    p.segment_start = p.opt.start;
    p.mono0 = MonoMs();
    p.clock.speed = p.opt.speed;
    signal(SIGINT, OnQuitSignal);
    signal(SIGTERM, OnQuitSignal);
    signal(SIGHUP, OnQuitSignal);
    signal(SIGPIPE, SIG_IGN);

    json start = Event(&p, "start", p.opt.start);
    start["trace_format"] = 1;  // docs/trace.md; raise it when a field changes meaning or goes
    start["file"] = p.opt.file;
    start["codec"] = media.codec;
    start["stream"] = media.stream_index;
    start["speed"] = p.opt.speed;
    start["offset"] = p.opt.offset;
    start["items"] = p.items.size();
    play::TraceLine(p.trace, start);
    for (const play::Item &it : p.items) {
        json e = Event(&p, "item", p.opt.start);
        e["item"] = it.id;
        e["kind"] = it.frame.kind;
        e["cue"] = it.cue;
        e["start"] = it.start;
        e["end"] = it.end;
        e["label"] = it.label;
        play::TraceLine(p.trace, e);
    }
    if (p.opt.headless) {
        printf("playing %s (%s, %d cues) at x%.1f, offset %+lld ms\n", p.opt.file.c_str(),
               media.codec.c_str(), p.counts.items, p.opt.speed,
               static_cast<long long>(p.opt.offset));
    } else {
        CatchStderr();
        play::TermEnter();
    }

    status = Run(&p);

    if (p.interactive) {
        play::TermLeave();
        ReleaseStderr();
    }
    // Frames still queued whose time had passed were dropped by the library;
    // the others were not reached before a quit.
    int64_t final_clock = ClockRead(&p.clock);
    for (size_t i = 0; i < p.sent.size(); ++i) {
        if (p.sent[i] == Sent::kQueued && p.items[i].cue &&
            p.items[i].end + p.offset.load() < final_clock) {
            p.counts.late++;
        }
    }
    {
        json e = Event(&p, "end", ClockRead(&p.clock));
        e["sent"] = p.counts.sent;
        e["drawn"] = p.counts.drawn;
        e["cleared"] = p.counts.cleared;
        e["late"] = p.counts.late;
        e["flushed"] = p.counts.flushed;
        play::TraceLine(p.trace, e);
    }
    if (p.trace && fclose(p.trace) != 0) {
        fprintf(stderr, "subout-play: cannot write %s\n", p.opt.trace.c_str());
        status = 1;
    }
    fputs(play::FormatSummary(p.counts, p.shows).c_str(), stdout);
    if (!p.opt.timeline.empty() && !play::WriteTimeline(p.opt.timeline, p.items, p.shows, &err)) {
        fprintf(stderr, "subout-play: %s\n", err.c_str());
        status = 1;
    }
    return status;
}
