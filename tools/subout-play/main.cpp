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

#include "keys.h"
#include "library.h"
#include "library_log.h"
#include "library_stats.h"
#include "player.h"
#include "screen.h"
#include "script.h"
#include "subout.h"
#include "subtitle_file.h"
#include "terminal.h"
#include "time_text.h"

namespace {

using nlohmann::json;
using play::Player;

// The run loop ends at the first nonzero value. Finish turns a positive one into the exit status
// for that signal, while -1 leaves the run's own status in place.
volatile sig_atomic_t g_quit = 0;  // 0, or the signal number (-1: the q key)

void OnQuitSignal(int sig) {
    g_quit = sig;
}

// ---- Library messages ----------------------------------------------------

struct LogTarget {
    Player *player;
    play::Notice *notice;
};

// Errors are shown (on the screen, or on stderr when headless); the rest only
// with --verbose. Every message goes to the trace with its level.
void OnLibraryLog(void *user, const kit::LogLine &l) {
    LogTarget *t = static_cast<LogTarget *>(user);
    Player *p = t->player;
    json e = play::TraceEvent("log", p->clock.Read(), play::MonoMs() - p->mono0);
    e["level"] = l.level;
    e["tag"] = l.tag;
    e["line"] = l.line;
    e["text"] = l.text;
    p->trace.Write(e);
    if (l.level > kit::kLogError && !p->opt.verbose) {
        return;
    }
    std::string text = std::string("libsubout ") + kit::LogLevelName(l.level) + ": " + l.text +
                       " [" + l.tag + ":" + std::to_string(l.line) + "]";
    if (!p->interactive) {
        fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    play::PostNotice(t->notice, text);
}

// ---- Run loop ------------------------------------------------------------------

// Carries out the scripted actions the clock has reached.
void RunActions(Player *p, kit::Script *script) {
    // A key may already have resumed the clock during a timed pause; without the Paused test the
    // toggle would pause it again.
    if (script->PauseOver(play::MonoMs()) && p->clock.Paused()) {
        play::TogglePause(p, p->clock.Read());
    }
    // The clock is read afresh for each action, since a seek or jump just carried out moves it and
    // so decides what is due next.
    while (kit::Action *a = script->TakeDue(p->clock.Read(), play::MonoMs())) {
        if (a->kind == kit::Action::kPause) {
            if (!p->clock.Paused()) {
                play::TogglePause(p, p->clock.Read());
            }
        } else {
            play::MoveClock(p, a->to, a->kind == kit::Action::kSeek);
        }
    }
}

// True when playback is over: nothing left to send, show or move to.
bool Finished(Player *p, const kit::Script &script, int64_t now, int64_t last_end) {
    if (p->opt.end >= 0 && now >= p->opt.end) {
        return true;
    }
    if (script.busy() || p->next < p->items.size()) {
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
    // With everything off the screen the run ends 300 ms after the last item's end; if something
    // is still shown or buffered it waits 15000 ms before giving up. For last_end 60000 and offset
    // 500 that is past 60800 or past 75500.
    return (idle && now > end_at + 300) || now > end_at + 15000;
}

// One pass of the run loop. Keys and scripted actions come before Feed, so the frames sent in this
// pass go by the clock and offset they leave behind, and the screen is updated last to show the
// result.
void Step(Player *p, kit::Script *script, play::Screen *sc, play::Notice *notice) {
    if (p->interactive) {
        // A player stands still while it is stopped with Ctrl-Z.
        if (int64_t stopped = play::TermTakeSuspendedMs()) {
            p->clock.Hold(stopped);
        }
        // Takes all waiting keys in one pass. A quit key does not cut the pass short; Run sees
        // g_quit when it next tests its loop condition.
        for (int key; (key = play::TermKey()) != play::kKeyNone;) {
            if (play::HandleKey(p, sc, key)) {
                g_quit = -1;
            }
        }
    }
    RunActions(p, script);
    play::AfterLibraryFlush(p);
    play::Feed(p);
    if (p->interactive) {
        play::UpdateScreen(p, notice, sc);
    }
}

int Run(Player *p, play::Notice *notice) {
    kit::Library library;
    std::string err;
    if (!library.Open({play::OnGetPts, play::OnDraw, play::OnClear, p}, p->offset.load(),
                      p->opt.schedule, &err)) {
        fprintf(stderr, "subout-play: %s\n", err.c_str());
        return play::kExitFailure;
    }
    // Stored before playing starts because the offset keys, Finished and the clock's change
    // callback all hand it to the library.
    p->handle = library.handle();
    // Pauses, seeks, jumps and speed changes reach the library at once
    // (deadline mode would otherwise see them at its next planned reading).
    p->clock.OnChange([p] { ZQ_SVR_SO_NotifyClock(p->handle); });
    play::Screen sc;
    for (const play::Item &it : p->items) {
        // The start is counted too, so an item whose end is not later than its start still keeps
        // the run going until its time.
        sc.total = std::max({sc.total, it.end, it.start});
    }
    p->clock.Set(p->opt.start);
    kit::Script script(&p->opt.actions);
    while (!g_quit) {
        Step(p, &script, &sc, notice);
        if (Finished(p, script, p->clock.Read(), sc.total)) {
            break;
        }
        usleep(5000);
    }
    p->destroying.store(true);
    library.Close();
    // Taken after Close and kept in the player, because library ends with this function while
    // Finish still reports the figures.
    p->library_stats = library.final_stats();
    return play::kExitOk;
}

// ---- Start and end ---------------------------------------------------------------

void UseUtf8Locale() {
    // Only LC_CTYPE is taken from the environment, so printf keeps the decimal point of the C
    // locale. A locale named de_DE.UTF-8 stays; C, or a name that setlocale refuses, leads to
    // C.UTF-8.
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
    // On a terminal the carriage return and erase sequence replace the line before, and Load adds
    // the final newline.
    fprintf(stderr, "%ssubout-play: loading: %s%s, %d events%s", tty ? "\r\033[K" : "", phase,
            share_text, events, tty ? "" : "\n");
    fflush(stderr);
}

bool Load(Player *p, kit::Media *media) {
    kit::Layout layout;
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
    bool ok = kit::LoadMedia(p->opt.file, p->opt.sid, layout, media, &err, progress);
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
    if (p->trace.is_open()) {
        p->trace.Close();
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
    if (!p->opt.trace.empty() && !p->trace.Open(p->opt.trace)) {
        fprintf(stderr, "subout-play: cannot write %s: %s\n", p->opt.trace.c_str(),
                strerror(errno));
        return false;
    }
    if (!p->opt.timeline.empty() && !(*timeline = fopen(p->opt.timeline.c_str(), "w"))) {
        // errno is read here, before DiscardOutputs, whose close and unlink calls may change it.
        fprintf(stderr, "subout-play: cannot write %s: %s\n", p->opt.timeline.c_str(),
                strerror(errno));
        DiscardOutputs(p, timeline);
        return false;
    }
    return true;
}

void TraceStart(Player *p, const kit::Media &media) {
    json start = play::TraceEvent("start", p->opt.start, 0);
    start["trace_format"] = 3;  // docs/trace.md; raise it when a field changes meaning or goes
    start["file"] = p->opt.file;
    // main has already moved the items and cues out of media; codec and stream_index are untouched
    // by that, and the lists below come from p.
    start["codec"] = media.codec;
    start["stream"] = media.stream_index;
    start["speed"] = p->opt.speed;
    start["offset"] = p->opt.offset;
    start["schedule"] = kit::ScheduleName(p->opt.schedule);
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

// A run that drew no cue says why: the stretch of clock it played held none.
void ExplainNothingPlayed(const Player &p) {
    // A run ended by a signal or the quit key needs no explanation, and without cues first and
    // last would keep their starting values.
    if (p.counts.drawn > 0 || g_quit != 0 || p.cues.empty()) {
        return;
    }
    // The offset is the one in force at the end, key changes included. A single cue from 10000 to
    // 12000 with offset 500 gives first 10500 and last 12500, so --start 12500 takes the first
    // branch and --end 10500 the second.
    const int64_t offset = p.offset.load();
    int64_t first = INT64_MAX, last = INT64_MIN;
    for (const play::Cue &c : p.cues) {
        first = std::min(first, c.start + offset);
        last = std::max(last, c.end + offset);
    }
    std::string why;
    if (p.opt.start >= last) {
        why = "--start " + kit::ClockText(p.opt.start) + " is after the last cue (it ends at " +
              kit::ClockText(last) + ")";
    } else if (p.opt.end >= 0 && p.opt.end <= first) {
        why = "--end " + kit::ClockText(p.opt.end) + " is before the first cue (at " +
              kit::ClockText(first) + ")";
    } else {
        why = "no cue was drawn between " + kit::ClockText(p.opt.start) + " and the end";
    }
    fprintf(stderr, "subout-play: nothing played: %s\n", why.c_str());
}

int Finish(Player *p, int status, FILE *timeline) {
    // Leftovers are counted before the end event is built, so that its counts include them.
    play::CountLeftovers(p);
    {
        json e = play::TraceEvent("end", p->clock.Read(), play::MonoMs() - p->mono0);
        e["sent"] = p->counts.sent;
        e["drawn"] = p->counts.drawn;
        e["cleared"] = p->counts.cleared;
        e["late"] = p->counts.late;
        e["flushed"] = p->counts.flushed;
        e["skipped"] = p->counts.skipped;
        e["library"] = kit::LibraryStatsJson(p->library_stats);
        play::Trace(p, e);
    }
    // Removed before the trace closes, because OnLibraryLog writes to it, and before main returns,
    // because the target it was given is a local there.
    kit::SetLibraryLogSink(nullptr, nullptr);
    if (!p->trace.Close()) {
        fprintf(stderr, "subout-play: cannot write %s: %s\n", p->opt.trace.c_str(),
                strerror(errno));
        status = play::kExitFailure;
    }
    fputs(play::FormatSummary(p->counts, p->shows).c_str(), stdout);
    fputs(kit::FormatLibraryStats(p->library_stats).c_str(), stdout);
    if (timeline &&
        !play::WriteTimeline(timeline, p->cues, p->items, p->shows, p->marks, p->opt.offset)) {
        fprintf(stderr, "subout-play: cannot write %s: %s\n", p->opt.timeline.c_str(),
                strerror(errno));
        status = play::kExitFailure;
    }
    // A signal outranks every other result, a failed write included.
    if (g_quit > 0) {
        return kit::ExitStatusForSignal(g_quit);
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
    // A status of 0 or more ends the program here with the parser's message; a negative one means
    // go on to play.
    if (status >= 0) {
        fputs(message.c_str(), to_stdout ? stdout : stderr);
        return status;
    }
    // Interactive play needs a terminal at both ends; piping either stdin or stdout makes the run
    // headless, and the option is then set to match.
    p.interactive = !p.opt.headless && isatty(STDOUT_FILENO) && isatty(STDIN_FILENO);
    p.opt.headless = !p.interactive;
    for (const std::string &note : p.opt.notes) {
        fprintf(stderr, "subout-play: note: %s\n", note.c_str());
    }
    // A negative for_ms marks a pause that lasts until a key. Step reads no keys in a headless
    // run, so such a pause would never end there.
    bool until_key = std::any_of(
        p.opt.actions.begin(), p.opt.actions.end(),
        [](const kit::Action &a) { return a.kind == kit::Action::kPause && a.for_ms < 0; });
    if (until_key && !p.interactive) {
        fprintf(stderr, "subout-play: --pause AT without FOR needs the terminal (a key resumes)\n");
        return play::kExitUsage;
    }
    FILE *timeline = nullptr;
    kit::Media media;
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
    // Elapsed times count from here, after loading, so a slow load does not show in the trace.
    p.mono0 = play::MonoMs();
    play::PlayerInit(&p, std::move(media.items), std::move(media.cues));
    play::Notice notice;
    LogTarget target{&p, &notice};
    // Installed before Run opens the library, so messages from the opening are caught too.
    // OnLibraryLog uses the clock, the trace and mono0, which are all set at this point.
    kit::SetLibraryLogSink(OnLibraryLog, &target);
    signal(SIGINT, OnQuitSignal);
    signal(SIGTERM, OnQuitSignal);
    signal(SIGHUP, OnQuitSignal);
    // Writing to a closed pipe then fails with EPIPE instead of killing the process before Finish.
    signal(SIGPIPE, SIG_IGN);
    TraceStart(&p, media);
    if (p.opt.headless) {
        printf("playing %s (%s, %d cues in %d frames) at x%.1f, offset %+lld ms\n",
               p.opt.file.c_str(), media.codec.c_str(), p.counts.cues, p.counts.frames, p.opt.speed,
               static_cast<long long>(p.opt.offset));
    } else {
        // The two are undone in reverse order after Run; ExplainNothingPlayed waits until then, as
        // its stderr text would otherwise be caught.
        play::StderrCatch();
        play::TermEnter();
    }
    status = Run(&p, &notice);
    if (p.interactive) {
        play::TermLeave();
        play::StderrRelease();
    }
    ExplainNothingPlayed(p);
    return Finish(&p, status, timeline);
}
