// The render loop.
#include "render.h"

#include <SDL.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "chapters.h"
#include "clock.h"
#include "controls.h"
#include "player.h"
#include "screen.h"
#include "script.h"
#include "stats_page.h"
#include "time_text.h"

namespace view {
namespace {

std::string ClockText(int64_t ms) {
    return ms < 0 ? "--:--.---" : kit::ClockText(ms);
}

// Media time from the file's first time, as the duration counts it.
int64_t Since(const Player *p, int64_t clock) {
    return clock < 0 ? clock : std::max<int64_t>(0, clock - p->media.start_ms);
}

std::string StatusLine(Player *p, double speed) {
    uint32_t depth = 0;
    ZQ_SVR_SO_GetSubNumInBuff(p->handle, &depth);
    char buf[256];
    snprintf(buf, sizeof buf,
             "%s %s / %s   x%.2f   sub %d/%zu   delay %+lld ms   queue %u   %s clock",
             p->clock->paused() ? "||" : ">", ClockText(Since(p, p->clock->Read())).c_str(),
             ClockText(p->media.duration_ms > 0 ? p->media.duration_ms : -1).c_str(), speed,
             p->track + 1, p->media.subs.size(), static_cast<long long>(p->offset.load()), depth,
             p->clock->audio() ? "audio" : "video");
    return buf;
}

// What the render loop keeps from one pass to the next.
struct Render {
    Render(Player *p, Loop *loop) : l(*loop), script(&p->opt.actions) {}
    Loop &l;
    kit::Script script;
    Compositor comp;
    uint64_t header_version = ~0ull;
    std::vector<Presented> frames;
    std::set<int64_t> pngs_done;
    int segment = 0, dropped = 0;
    VideoFrame current;
    bool have_current = false;
    uint64_t composed_version = ~0ull;
    std::vector<uint8_t> out;  // the picture with what was composed over it
    bool bare = false;         // nothing was: current.rgba is what is shown
    std::string last_status;
    std::string osd_text;  // status line and message as last composed
    bool osd_changed = false;
    int loops_left = 0;    // --loop
    int placed_raise = 0;  // the text placement the compositor has
    double placed_scale = 1;
    double last_status_at = 0;
    uint64_t seek_seen = 0;  // serial of the last seek served when the pictures came
    // How long the picture taken last waited for the draws and clears due by
    // its time (ms; -1: none were owed).
    double waited = -1;
    // Shown pieces whose clear did not come within a wait: not waited for again.
    std::set<std::shared_ptr<const Piece>> overdue;
};

void PollEvents(Player *p, Render *r) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (ev.type == SDL_QUIT) {
            p->move = ListMove::kQuit;  // the window closed: the whole list
            p->quit = true;
        } else if (ev.type == SDL_KEYDOWN) {
            HandleKey(p, &r->l, KeyName(ev.key.keysym));
        } else if (ev.type == SDL_MOUSEBUTTONDOWN && ev.button.button == SDL_BUTTON_LEFT) {
            HandleKey(p, &r->l, ev.button.clicks >= 2 ? "dblclick" : "click");
        } else if (ev.type == SDL_MOUSEWHEEL && ev.wheel.y != 0) {
            HandleKey(p, &r->l, ev.wheel.y > 0 ? "wheel-up" : "wheel-down");
        } else if (ev.type == SDL_WINDOWEVENT) {
            r->composed_version = ~0ull;  // exposed or resized: present again
        }
    }
}

// Ends a scripted pause that is over, then runs the first scripted action due
// (a key pressed N times: all N in this pass, as queued key events are).
void RunActions(Player *p, Loop *l, kit::Script *script, int64_t now) {
    if (script->PauseOver(MonoMs())) {
        TogglePause(p);
    }
    kit::Action *a = script->TakeDue(now, MonoMs());
    if (!a) {
        return;
    }
    if (a->kind == kit::Action::kSeek) {
        RequestSeek(p, a->to);
    } else if (a->kind == kit::Action::kPause) {
        if (!p->clock->paused()) {
            TogglePause(p);  // without FOR a key resumes
        }
    } else {
        for (int i = 0; i < a->presses; ++i) {
            HandleKey(p, l, a->key);
        }
    }
}

// The track may have changed with a seek: take its styles.
void TakeHeader(Player *p, Render *r) {
    if (std::optional<std::string> header = p->requests.TakeHeader(&r->header_version)) {
        r->comp.SetTextHeader(*header);
    }
}

// A picture of a time the library draws or clears at in deadline mode waits
// this long after its time, so callbacks that come on time are in before it.
constexpr int64_t kPresentLagMs = 3;

// The longest a picture waits for the draws and clears due by its time.
// Playing: polling reads the clock every SO_POLL_MS, so what is due is done
// within that (a model still learning the clock is no later). Paused, after a
// frame step, polling may first read the clock that long after the step. A
// frame the library drops undrawn (its time over, or superseded), or a clear
// that never comes, costs one such wait and is then forgotten.
constexpr double kCallbackWaitMs = 50;
constexpr double kStepCallbackWaitMs = 200;

// A shown piece with an end of its own at or before pts (media ms) whose
// clear has not come.
bool ClearOwed(const Player *p, const Render &r, const std::shared_ptr<const Piece> &s,
               int64_t pts) {
    return s->end > s->pts && s->end + p->offset.load() <= pts && !r.overdue.count(s);
}

// Waits, at most limit ms, until the library has drawn every frame sent that
// is due by pts (its own pts plus the offset: a frame fed again after a seek is
// drawn as soon as the clock runs again) and cleared every shown one that ends
// by then: the callbacks may come a few ms after the clock reached their time,
// when the picture of that time is already due. What has not come by then is
// not waited for again. Returns the ms waited, -1 when nothing was owed. lock
// holds shown.mu.
double AwaitSubtitles(Player *p, Render *r, int64_t pts, double limit,
                      std::unique_lock<std::mutex> *lock) {
    for (auto it = r->overdue.begin(); it != r->overdue.end();) {
        const PieceList &shown = p->shown.pieces;
        it = std::find(shown.begin(), shown.end(), *it) == shown.end() ? r->overdue.erase(it)
                                                                       : std::next(it);
    }
    auto draw_owed = [p, pts] {
        return !p->shown.owed.empty() && *p->shown.owed.begin() + p->offset.load() <= pts;
    };
    auto owes = [&] {
        return draw_owed() || std::any_of(p->shown.pieces.begin(), p->shown.pieces.end(),
                                          [&](const std::shared_ptr<const Piece> &s) {
                                              return ClearOwed(p, *r, s, pts);
                                          });
    };
    if (!owes()) {
        return -1;
    }
    const double from = MonoMs();
    while (owes() && !p->quit.load()) {
        const double left = from + limit - MonoMs();
        if (left <= 0) {
            break;
        }
        p->shown.came.wait_for(*lock, std::chrono::microseconds(static_cast<int64_t>(left * 1000)));
    }
    while (draw_owed()) {
        p->shown.owed.erase(p->shown.owed.begin());
    }
    for (const std::shared_ptr<const Piece> &s : p->shown.pieces) {
        if (ClearOwed(p, *r, s, pts)) {
            r->overdue.insert(s);
        }
    }
    return MonoMs() - from;
}

// Takes the newest picture that is due; older due ones are late and go. The
// subtitles due by its time are drawn and cleared first (AwaitSubtitles).
// Returns whether a picture came; *ended: none will come any more.
bool TakePicture(Player *p, Render *r, int64_t now, bool *ended) {
    bool fresh = false;
    // Paused, the clock stands at the picture to show (a frame step).
    const bool paused = p->clock->paused();
    const int64_t lag = p->opt.schedule == SO_SCHEDULE_DEADLINE && !paused ? kPresentLagMs : 0;
    // While a seek is on its way the picture stands: what is queued is from
    // the old position.
    if (now >= 0 && !p->requests.SeekOutstanding()) {
        int64_t due = -1;
        bool left = false;  // a picture left the queue
        {
            std::lock_guard<std::mutex> lock(p->video.mu);
            while (p->video.frames.size() >= 2 && p->video.frames[1].pts + lag <= now) {
                RecycleBuffer(&p->video, &p->video.frames.front().rgba);
                p->video.frames.pop_front();
                r->dropped++;
                left = true;
            }
            if (!p->video.frames.empty() && p->video.frames.front().pts + lag <= now) {
                due = p->video.frames.front().pts;
            }
        }
        r->waited = -1;
        if (due >= 0 && !r->l.hide_subs) {  // hidden subtitles are not drawn over it
            std::unique_lock<std::mutex> lock(p->shown.mu);
            r->waited =
                AwaitSubtitles(p, r, due, paused ? kStepCallbackWaitMs : kCallbackWaitMs, &lock);
        }
        std::lock_guard<std::mutex> lock(p->video.mu);
        // A seek served meanwhile emptied the queue: its pictures come next.
        if (due >= 0 && !p->video.frames.empty() && p->video.frames.front().pts == due) {
            RecycleBuffer(&p->video, &r->current.rgba);
            r->current = std::move(p->video.frames.front());
            r->l.file.picture_pts = r->current.pts;
            p->video.frames.pop_front();
            r->have_current = fresh = left = true;
        }
        *ended = p->video.eof && p->video.frames.empty();
        if (left) {
            p->video.cv.notify_all();  // room for the demux thread to decode into
        }
    }
    if (fresh && r->seek_seen != p->requests.LastServed()) {
        r->seek_seen = p->requests.LastServed();  // the first picture after a seek
        r->segment++;
    }
    return fresh;
}

// The status line (o) and, below it, the message of the last key.
void UpdateStatus(Player *p, Render *r) {
    if (r->l.status && MonoMs() - r->last_status_at > 100) {
        r->last_status_at = MonoMs();
        r->last_status = StatusLine(p, r->l.speed);
    } else if (!r->l.status) {
        r->last_status.clear();
    }
    std::string shown = r->last_status;
    if (!r->l.message.empty() && MonoMs() < r->l.message_until) {
        shown += (shown.empty() ? "" : "\\N") + r->l.message;
    }
    const std::string page = StatsPageText(p, &r->l);
    shown += (shown.empty() || page.empty() ? "" : "\\N") + page;
    r->osd_changed = shown != r->osd_text;
    r->osd_text = shown;
    r->comp.SetStatus(shown);
}

// The picture last presented.
const std::vector<uint8_t> &Shown(const Render &r) {
    return r.bare ? r.current.rgba : r.out;
}

// A new picture: its trace line, its record for the summary, and the PNGs
// of the --at times it covers.
void RecordFrame(Player *p, Render *r, int64_t now, const std::vector<Visible> &vis) {
    nlohmann::json e = p->trace.Event("frame", now);
    e["pts"] = r->current.pts;
    if (r->waited >= 0) {
        e["waited"] = static_cast<double>(static_cast<int64_t>(r->waited * 10)) / 10;
    }
    e["subs"] = nlohmann::json::array();
    for (const Visible &v : vis) {
        e["subs"].push_back({v.cue, v.start, v.end});
    }
    p->trace.Write(e);
    // A new delay moves every cue: the frames after it are judged on their own.
    const int64_t offset = p->offset.load();
    if (!r->frames.empty() && r->frames.back().offset != offset) {
        r->segment++;
    }
    r->frames.push_back({r->current.pts, r->segment, vis, offset});
    for (int64_t t : p->opt.at) {
        if (!p->opt.frames_dir.empty() && !r->pngs_done.count(t) &&
            static_cast<double>(r->current.pts) + p->media.frame_ms >
                static_cast<double>(p->media.start_ms + t)) {
            r->pngs_done.insert(t);
            std::string path = p->opt.frames_dir + "/at-" + std::to_string(t) +
                               (p->entries > 1 ? "-" + std::to_string(p->entry) : "") + ".png";
            if (!WritePng(path, Shown(*r).data(), p->media.w, p->media.h)) {
                fprintf(stderr, "subout-view: cannot write %s\n", path.c_str());
            }
            nlohmann::json png = p->trace.Event("png", now);
            png["at"] = t;
            png["pts"] = r->current.pts;
            png["file"] = path;
            p->trace.Write(png);
        }
    }
}

// Composes the shown subtitles over the current picture and presents it,
// when the picture, the subtitles or the status line may have changed.
void ComposeAndPresent(Player *p, Render *r, int64_t now, bool fresh) {
    PieceList pieces;
    uint64_t version;
    {
        std::lock_guard<std::mutex> lock(p->shown.mu);
        pieces = p->shown.pieces;
        // Not onto a picture at or past the page's own end: nothing follows
        // it there.
        const bool bridged =
            p->shown.leaving && MonoMs() < p->shown.leaving_until &&
            (!r->have_current || r->current.pts < p->shown.leaving->end + p->offset.load());
        if (bridged) {
            pieces.push_back(p->shown.leaving);
        }
        // The bridge ending changes the picture as much as a callback does.
        version = p->shown.version * 2 + (bridged ? 1 : 0);
    }
    if (r->l.sub_raise != r->placed_raise || r->l.sub_scale != r->placed_scale) {
        r->placed_raise = r->l.sub_raise;
        r->placed_scale = r->l.sub_scale;
        r->comp.SetTextPlacement(r->placed_raise, r->placed_scale);
        r->composed_version = ~0ull;
    }
    if (r->l.hide_subs) {
        pieces.clear();  // v: the library still times them, they are not drawn
    }
    version = version * 2 + (r->l.hide_subs ? 1 : 0);
    if (!r->have_current ||
        !(fresh || version != r->composed_version || r->l.status || r->osd_changed)) {
        return;
    }
    r->composed_version = version;
    std::vector<Visible> vis;
    // Nothing to draw over the picture: it is shown as decoded, without a
    // copy of it (the compositor keeps its tracks as they were, so they match
    // what it last rendered).
    r->bare = pieces.empty() && !r->comp.HasStatus();
    if (!r->bare) {
        r->out = r->current.rgba;
        r->comp.Compose(r->out.data(), p->media.w, p->media.h, pieces,
                        std::max<int64_t>(now, r->current.pts), p->offset.load(), &vis);
    }
    if (fresh) {
        RecordFrame(p, r, now, vis);
    }
    Present(&r->l.screen, Shown(*r), p->media.w);
}

// s: the picture last composed, subtitles and all, as
// subout-view-shot-N.png in the working directory.
void TakeScreenshot(Player *p, Render *r) {
    if (!r->l.file.shot || Shown(*r).empty()) {
        return;
    }
    r->l.file.shot = false;
    const std::string path = "subout-view-shot-" + std::to_string(++r->l.shots) + ".png";
    const bool ok = WritePng(path, Shown(*r).data(), p->media.w, p->media.h);
    nlohmann::json e = p->trace.Event("screenshot", p->clock->Read());
    e["file"] = path;
    e["pts"] = r->current.pts;
    e["ok"] = ok;
    p->trace.Write(e);
    ShowMessage(&r->l, ok ? "Screenshot " + path : "Cannot write " + path);
}

// The clock reached --end; or the pictures are over, no scripted action or
// pause is left, and the last picture has been up for its time.
bool Finished(Player *p, const Render &r, int64_t now, bool ended) {
    if (p->opt.end >= 0 && now >= p->opt.end) {
        return true;
    }
    return ended && !r.script.busy() &&
           now > r.current.pts + static_cast<int64_t>(p->media.frame_ms) + 300;
}

// Sleeps until the next picture is due, but looks at keys and subtitle
// changes at least every 10 ms.
void SleepUntilDue(Player *p, int64_t now) {
    int64_t next_due = -1;
    {
        std::lock_guard<std::mutex> lock(p->video.mu);
        next_due = p->video.frames.empty() ? -1 : p->video.frames.front().pts;
    }
    int64_t wait = now >= 0 && next_due >= 0 && !p->clock->paused() ? next_due - now : 10;
    SDL_Delay(static_cast<Uint32>(std::max<int64_t>(1, std::min<int64_t>(wait, 10))));
}

}  // namespace

int RenderLoop(Player *p, Loop *loop, std::vector<Presented> *presented, int *dropped_out) {
    StartFile(loop);
    Render r(p, loop);
    r.comp.SetTextStyle(p->opt.style);
    r.comp.AddFonts(p->media.fonts);
    r.loops_left = p->opt.loops;
    for (size_t i = 0; i < p->media.audio_streams.size(); ++i) {
        if (p->media.audio_streams[i] == p->media.aidx) {
            r.l.file.sound_track = static_cast<int>(i);
        }
    }
    r.l.speed = p->opt.speed;
    bool windowed = OpenScreen(p, &r.l.screen);
    if (!windowed && !p->opt.headless) {
        return kit::kExitFailure;
    }
    r.seek_seen = p->requests.LastServed();
    while (!p->quit.load()) {
        PollEvents(p, &r);
        int64_t now = p->clock->Read();
        if (now >= 0) {
            r.l.file.last_clock = now;
        }
        RunActions(p, &r.l, &r.script, now);
        now = p->clock->Read();  // an action may have paused or seeked
        WatchChapter(p, &r.l, now);
        TakeHeader(p, &r);
        bool ended = false;
        bool fresh = TakePicture(p, &r, now, &ended);
        UpdateStatus(p, &r);
        ComposeAndPresent(p, &r, now, fresh);
        TakeScreenshot(p, &r);
        if (Finished(p, r, now, ended)) {
            if (r.loops_left <= 0) {
                break;
            }
            // --loop: from the file's start again, as a seek there.
            r.loops_left--;
            RequestSeek(p, p->media.start_ms);
        }
        SleepUntilDue(p, now);
    }
    p->quit = true;
    for (int64_t t : p->opt.frames_dir.empty() ? std::vector<int64_t>{} : p->opt.at) {
        if (!r.pngs_done.count(t)) {
            fprintf(stderr, "subout-view: %s: no picture for --at %s: the run ended at %s\n",
                    p->opt.file.c_str(), kit::ClockText(t).c_str(),
                    ClockText(Since(p, r.l.file.last_clock)).c_str());
        }
    }
    *presented = std::move(r.frames);
    *dropped_out = r.dropped;
    return 0;
}

}  // namespace view
