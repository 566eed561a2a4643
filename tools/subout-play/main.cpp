// subout-play: plays the subtitle stream of a file through libsubout, as a
// media player would: a clock runs, frames are fed a little ahead of their
// time, and the library's draw and clear callbacks put them on the terminal
// and take them off again. Uses only the public header.
#include <errno.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "library_log.h"
#include "media.h"
#include "player.h"
#include "subout.h"
#include "terminal.h"

namespace {

using nlohmann::json;
using play::Player;

volatile sig_atomic_t g_quit = 0;  // 0, or the signal number (-1: the q key)

void OnQuitSignal(int sig) {
    g_quit = sig;
}

// ---- Library messages ----------------------------------------------------

// What the screen shows above the subtitles for a few seconds.
struct Notice {
    std::mutex mu;
    std::string text;
    double until = 0;
    bool fresh = false;
};

struct LogTarget {
    Player *player;
    Notice *notice;
};

// Errors are shown (on the screen, or on stderr when headless); the rest only
// with --verbose. Every message goes to the trace with its level.
void OnLibraryLog(void *user, const play::LogLine &l) {
    LogTarget *t = static_cast<LogTarget *>(user);
    Player *p = t->player;
    json e = play::TraceEvent("log", p->clock.Read(), play::MonoMs() - p->mono0);
    e["level"] = l.level;
    e["tag"] = l.tag;
    e["line"] = l.line;
    e["text"] = l.text;
    play::TraceLine(p->trace, e);
    if (l.level > play::kLogError && !p->opt.verbose) {
        return;
    }
    std::string text = std::string("libsubout ") + play::LogLevelName(l.level) + ": " + l.text +
                       " [" + l.tag + ":" + std::to_string(l.line) + "]";
    if (!p->interactive) {
        fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(t->notice->mu);
    t->notice->text = text;
    t->notice->until = play::MonoMs() + 3000;
    t->notice->fresh = true;
}

// ---- Screen ----------------------------------------------------------------

const char kKeyHelp[] =
    "Keys (? again to close)\n"
    "space, p   pause / resume\n"
    "<- ->      seek 5 s back / on\n"
    "up down    seek 60 s on / back\n"
    "z x        subtitle offset -100 / +100 ms (also - +)\n"
    "[ ]        speed -10% / +10%\n"
    "?          this help\n"
    "q          quit";

struct Screen {
    bool help = false;
    double hint_until = 0;  // "? for keys" after an unknown key
    double last_status = 0;
    int64_t total = 0;  // end of the last cue
};

std::string StatusLine(Player *p, const Screen &sc, int cols) {
    uint32_t depth = 0;
    ZQ_SVR_SO_GetSubNumInBuff(p->handle, &depth);
    int64_t now = p->clock.Read();
    bool paused = p->clock.Paused();
    play::Counts c;
    {
        std::lock_guard<std::mutex> lock(p->mu);
        c = p->counts;
    }
    // Tenths are enough here; hours on both sides once the file lasts that long.
    bool hours = sc.total >= 3600000;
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
    snprintf(buf, sizeof buf, speed < 1 ? "  x%.2f" : "  x%.1f", speed);
    optional.push_back(buf);
    snprintf(buf, sizeof buf, "  offset %+lld ms", static_cast<long long>(p->offset.load()));
    optional.push_back(buf);
    if (play::MonoMs() < sc.hint_until) {
        optional.insert(optional.begin(), "  ? for keys");
    }
    snprintf(buf, sizeof buf, "  queue %u", depth);
    optional.push_back(buf);
    snprintf(buf, sizeof buf, "  sent %d drawn %d cleared %d", c.sent, c.drawn, c.cleared);
    optional.push_back(buf);
    optional.push_back("  | ? keys");
    return play::FitStatus(must, "  q quit", optional, cols);
}

void Redraw(Player *p, Notice *notice, const Screen &sc) {
    std::vector<play::Piece> pieces;
    {
        std::lock_guard<std::mutex> lock(p->mu);
        if (!p->dirty) {
            return;
        }
        p->dirty = false;
        pieces = p->shown;
    }
    std::string top;
    {
        std::lock_guard<std::mutex> lock(notice->mu);
        top = notice->text;
    }
    if (sc.help) {
        top = kKeyHelp;
    }
    if (!top.empty()) {
        play::Piece n;
        n.kind = SO_FRAME_KIND_OTHER;
        n.text = top;
        n.block = sc.help;
        pieces.push_back(n);
    }
    play::TermDrawPieces(pieces);
}

// Shows stderr lines as notices and drops notices that are old.
void UpdateNotice(Player *p, Notice *notice) {
    std::vector<std::string> lines = play::StderrTakeLines();
    std::lock_guard<std::mutex> lock(notice->mu);
    if (!lines.empty()) {
        notice->text = lines.back();
        notice->until = play::MonoMs() + 3000;
        notice->fresh = true;
    }
    bool changed = notice->fresh;
    notice->fresh = false;
    if (!notice->text.empty() && play::MonoMs() > notice->until) {
        notice->text.clear();
        changed = true;
    }
    if (changed) {
        std::lock_guard<std::mutex> plock(p->mu);
        p->dirty = true;
    }
}

// ---- Keys --------------------------------------------------------------------

void AddMark(Player *p, play::Mark::Kind kind, int64_t clock, int64_t to, const char *ev,
             const char *field) {
    std::lock_guard<std::mutex> lock(p->mu);
    p->marks.push_back({kind, clock, to, play::MonoMs() - p->mono0});
    json e = play::TraceEvent(ev, clock, play::MonoMs() - p->mono0);
    if (field) {
        e[field] = to;
    }
    play::Trace(p, e);
}

void TogglePause(Player *p, int64_t now) {
    bool pause = !p->clock.Paused();
    p->clock.Pause(pause);
    AddMark(p, pause ? play::Mark::kPause : play::Mark::kResume, now, 0, pause ? "pause" : "resume",
            nullptr);
}

void ShiftOffset(Player *p, int64_t now, int64_t by) {
    int64_t off = p->offset.load() + by;
    p->offset.store(off);
    ZQ_SVR_SO_SetOffset(p->handle, off);
    AddMark(p, play::Mark::kOffset, now, off, "offset", "offset");
}

void ScaleSpeed(Player *p, int64_t now, double factor) {
    double speed = std::clamp(p->speed.load() * factor, 0.1, 64.0);
    p->speed.store(speed);
    p->clock.SetSpeed(speed);
    std::lock_guard<std::mutex> lock(p->mu);
    p->marks.push_back({play::Mark::kSpeed, now, 0, play::MonoMs() - p->mono0});
    json e = play::TraceEvent("speed", now, play::MonoMs() - p->mono0);
    e["speed"] = speed;
    play::Trace(p, e);
}

void HandleKey(Player *p, Screen *sc, int key) {
    int64_t now = p->clock.Read();
    switch (key) {
        case 'q':
        case 'Q':
            g_quit = -1;
            break;
        case ' ':
        case 'p':
            TogglePause(p, now);
            break;
        case play::kKeyLeft:
        case play::kKeyRight:
            play::MoveClock(p, now + (key == play::kKeyLeft ? -5000 : 5000), true);
            break;
        case play::kKeyUp:
        case play::kKeyDown:
            play::MoveClock(p, now + (key == play::kKeyDown ? -60000 : 60000), true);
            break;
        case '+':
        case '=':
        case 'x':
        case '-':
        case '_':
        case 'z':
            ShiftOffset(p, now, (key == '+' || key == '=' || key == 'x') ? 100 : -100);
            break;
        case '[':
        case ']':
            ScaleSpeed(p, now, key == ']' ? 1.1 : 1 / 1.1);
            break;
        case '?':
            sc->help = !sc->help;
            break;
        default:
            sc->hint_until = play::MonoMs() + 3000;
            break;
    }
    std::lock_guard<std::mutex> lock(p->mu);
    p->dirty = true;
}

// ---- Run loop ------------------------------------------------------------------

bool StartLibrary(Player *p) {
    if (ZQ_SVR_SO_Init() != 0 || ZQ_SVR_SO_Create(&p->handle) != 0) {
        fprintf(stderr, "subout-play: the library could not create an instance\n");
        return false;
    }
    if (ZQ_SVR_SO_RegGetPtsCb(p->handle, play::OnGetPts, p) != 0 ||
        ZQ_SVR_SO_RegOnDrawCb(p->handle, play::OnDraw, play::OnClear, p) != 0 ||
        ZQ_SVR_SO_SetOffset(p->handle, p->offset.load()) != 0) {
        fprintf(stderr, "subout-play: the library refused the callbacks\n");
        ZQ_SVR_SO_Destroy(p->handle);
        ZQ_SVR_SO_DeInit();
        return false;
    }
    return true;
}

// True when playback is over: nothing left to send, show or move to.
bool Finished(Player *p, int64_t now, int64_t last_end) {
    if (p->opt.end >= 0 && now >= p->opt.end) {
        return true;
    }
    bool pending_jumps = std::any_of(p->opt.jumps.begin(), p->opt.jumps.end(),
                                     [](const play::Jump &j) { return !j.done; });
    if (pending_jumps || p->next < p->items.size()) {
        return false;
    }
    uint32_t depth = 0;
    ZQ_SVR_SO_GetSubNumInBuff(p->handle, &depth);
    bool idle;
    {
        std::lock_guard<std::mutex> lock(p->mu);
        idle = p->shown.empty() && depth == 0;
    }
    int64_t end_at = last_end + p->offset.load();
    return (idle && now > end_at + 300) || now > end_at + 15000;
}

void Step(Player *p, Screen *sc, Notice *notice) {
    if (p->interactive) {
        // A player stands still while it is stopped with Ctrl-Z.
        if (int64_t stopped = play::TermTakeSuspendedMs()) {
            p->clock.Hold(stopped);
        }
        for (int key; (key = play::TermKey()) != play::kKeyNone;) {
            HandleKey(p, sc, key);
        }
    }
    for (play::Jump &j : p->opt.jumps) {
        if (!j.done && p->clock.Read() >= j.at) {
            j.done = true;
            play::MoveClock(p, j.to, j.flush);
        }
    }
    play::AfterLibraryFlush(p);
    play::Feed(p);
    if (p->interactive) {
        if (play::TermNeedsRedraw()) {
            std::lock_guard<std::mutex> lock(p->mu);
            p->dirty = true;
        }
        UpdateNotice(p, notice);
        Redraw(p, notice, *sc);
        if (play::MonoMs() - sc->last_status > 100) {
            sc->last_status = play::MonoMs();
            int cols, rows;
            play::TermSize(&cols, &rows);
            play::TermDrawStatus(StatusLine(p, *sc, cols));
        }
    }
}

int Run(Player *p, Notice *notice) {
    if (!StartLibrary(p)) {
        return play::kExitFailure;
    }
    Screen sc;
    for (const play::Item &it : p->items) {
        sc.total = std::max({sc.total, it.end, it.start});
    }
    p->clock.Set(p->opt.start);
    if (p->opt.paused) {
        p->clock.Pause(true);
        AddMark(p, play::Mark::kPause, p->opt.start, 0, "pause", nullptr);
    }
    while (!g_quit) {
        Step(p, &sc, notice);
        if (Finished(p, p->clock.Read(), sc.total)) {
            break;
        }
        usleep(5000);
    }
    p->destroying.store(true);
    ZQ_SVR_SO_Destroy(p->handle);
    ZQ_SVR_SO_DeInit();
    return play::kExitOk;
}

// ---- Start and end ---------------------------------------------------------------

void UseUtf8Locale() {
    const char *loc = setlocale(LC_CTYPE, "");
    if (!loc || (!strstr(loc, "UTF-8") && !strstr(loc, "utf8"))) {
        setlocale(LC_CTYPE, "C.UTF-8");
    }
}

// Progress on stderr while a large file loads: one line rewritten on a
// terminal, a line each time otherwise.
void ShowLoadProgress(const char *phase, int events, double share) {
    char share_text[16] = "";
    if (share >= 0) {
        snprintf(share_text, sizeof share_text, " %3.0f%%", share * 100);
    }
    bool tty = isatty(STDERR_FILENO);
    fprintf(stderr, "%ssubout-play: loading: %s%s, %d events%s", tty ? "\r\033[K" : "", phase,
            share_text, events, tty ? "" : "\n");
    fflush(stderr);
}

bool Load(Player *p, play::Media *media) {
    play::Layout layout;
    if (p->interactive) {
        int cols, rows;
        play::TermSize(&cols, &rows);
        layout.cols = cols;
        layout.rows = rows - 1;
    }
    bool shown = false;
    auto progress = [&](const char *phase, int events, double share) {
        shown = true;
        ShowLoadProgress(phase, events, share);
    };
    std::string err;
    bool ok = play::LoadMedia(p->opt.file, p->opt.stream, layout, media, &err, progress);
    if (shown && isatty(STDERR_FILENO)) {
        fputc('\n', stderr);
    }
    if (!ok) {
        fprintf(stderr, "subout-play: %s\n", err.c_str());
        return false;
    }
    for (const std::string &w : media->warnings) {
        fprintf(stderr, "subout-play: warning: %s\n", w.c_str());
    }
    return true;
}

// Closes and removes the output files of a run that never played, so that no
// empty trace or timeline stays behind.
void DiscardOutputs(Player *p, FILE **timeline) {
    if (p->trace) {
        fclose(p->trace);
        p->trace = nullptr;
        unlink(p->opt.trace.c_str());
    }
    if (*timeline) {
        fclose(*timeline);
        *timeline = nullptr;
        unlink(p->opt.timeline.c_str());
    }
}

// Opens the output files before playing, so that a wrong path costs no playback.
bool OpenOutputs(Player *p, FILE **timeline) {
    if (!p->opt.trace.empty() && !(p->trace = fopen(p->opt.trace.c_str(), "w"))) {
        fprintf(stderr, "subout-play: cannot write %s: %s\n", p->opt.trace.c_str(),
                strerror(errno));
        return false;
    }
    if (!p->opt.timeline.empty() && !(*timeline = fopen(p->opt.timeline.c_str(), "w"))) {
        fprintf(stderr, "subout-play: cannot write %s: %s\n", p->opt.timeline.c_str(),
                strerror(errno));
        DiscardOutputs(p, timeline);
        return false;
    }
    return true;
}

void TraceStart(Player *p, const play::Media &media) {
    json start = play::TraceEvent("start", p->opt.start, 0);
    start["trace_format"] = 2;  // docs/trace.md; raise it when a field changes meaning or goes
    start["file"] = p->opt.file;
    start["codec"] = media.codec;
    start["stream"] = media.stream_index;
    start["speed"] = p->opt.speed;
    start["offset"] = p->opt.offset;
    start["cues"] = p->cues.size();
    start["items"] = p->items.size();
    play::Trace(p, start);
    for (const play::Cue &c : p->cues) {
        play::Trace(p, play::TraceCue(c, p->opt.start, 0));
    }
    for (const play::Item &it : p->items) {
        play::Trace(p, play::TraceItem(it, p->opt.start, 0));
    }
}

int Finish(Player *p, int status, FILE *timeline) {
    play::CountLeftovers(p);
    {
        json e = play::TraceEvent("end", p->clock.Read(), play::MonoMs() - p->mono0);
        e["sent"] = p->counts.sent;
        e["drawn"] = p->counts.drawn;
        e["cleared"] = p->counts.cleared;
        e["late"] = p->counts.late;
        e["flushed"] = p->counts.flushed;
        e["skipped"] = p->counts.skipped;
        play::Trace(p, e);
    }
    play::SetLibraryLogSink(nullptr, nullptr);
    if (p->trace && fclose(p->trace) != 0) {
        fprintf(stderr, "subout-play: cannot write %s: %s\n", p->opt.trace.c_str(),
                strerror(errno));
        status = play::kExitFailure;
    }
    p->trace = nullptr;
    fputs(play::FormatSummary(p->counts, p->shows).c_str(), stdout);
    if (timeline &&
        !play::WriteTimeline(timeline, p->cues, p->items, p->shows, p->marks, p->opt.offset)) {
        fprintf(stderr, "subout-play: cannot write %s: %s\n", p->opt.timeline.c_str(),
                strerror(errno));
        status = play::kExitFailure;
    }
    if (g_quit > 0) {
        return g_quit == SIGINT    ? play::kExitSigInt
               : g_quit == SIGTERM ? play::kExitSigTerm
                                   : 128 + g_quit;
    }
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    UseUtf8Locale();
    Player p;
    std::string message;
    bool to_stdout = false;
    int status = play::ParseOptions(argc, argv, &p.opt, &message, &to_stdout);
    if (status >= 0) {
        fputs(message.c_str(), to_stdout ? stdout : stderr);
        return status;
    }
    p.interactive = !p.opt.headless && isatty(STDOUT_FILENO) && isatty(STDIN_FILENO);
    p.opt.headless = !p.interactive;
    if (p.opt.paused && !p.interactive) {
        fprintf(stderr, "subout-play: --pause needs the terminal (a key resumes)\n");
        return play::kExitUsage;
    }
    FILE *timeline = nullptr;
    play::Media media;
    if (!OpenOutputs(&p, &timeline)) {
        return play::kExitFailure;
    }
    if (!Load(&p, &media)) {
        DiscardOutputs(&p, &timeline);
        return play::kExitFailure;
    }
    p.offset.store(p.opt.offset);
    p.speed.store(p.opt.speed);
    p.clock.SetSpeed(p.opt.speed);
    p.mono0 = play::MonoMs();
    play::PlayerInit(&p, std::move(media.items), std::move(media.cues));
    Notice notice;
    LogTarget target{&p, &notice};
    play::SetLibraryLogSink(OnLibraryLog, &target);
    signal(SIGINT, OnQuitSignal);
    signal(SIGTERM, OnQuitSignal);
    signal(SIGHUP, OnQuitSignal);
    signal(SIGPIPE, SIG_IGN);
    TraceStart(&p, media);
    if (p.opt.headless) {
        printf("playing %s (%s, %d cues in %d frames) at x%.1f, offset %+lld ms\n",
               p.opt.file.c_str(), media.codec.c_str(), p.counts.cues, p.counts.frames, p.opt.speed,
               static_cast<long long>(p.opt.offset));
    } else {
        play::StderrCatch();
        play::TermEnter();
    }
    status = Run(&p, &notice);
    if (p.interactive) {
        play::TermLeave();
        play::StderrRelease();
    }
    return Finish(&p, status, timeline);
}
