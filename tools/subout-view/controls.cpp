// Keys: one named action for each row of the bindings table (pause, seeks,
// subtitle delay and track, speed, the subtitles' look, sound, frame steps,
// chapters, the window, the list and quit), the table, and the help made from it.
#include "controls.h"

#include <stdio.h>

#include <algorithm>
#include <sstream>

#include "chapters.h"
#include "mono_clock.h"
#include "player.h"
#include "sound.h"
#include "stats_page.h"
#include "time_text.h"

namespace view {

namespace {
constexpr double kMessageMs = 1500;
}  // namespace

void TogglePause(Player *p) {
    bool pause = !p->clock->paused();
    int64_t now = p->clock->Read();
    p->clock->Pause(pause);
    if (p->media.dev) {
        SDL_PauseAudioDevice(p->media.dev, pause ? 1 : 0);
    }
    p->trace.Write(p->trace.Event(pause ? "pause" : "resume", now));
}

uint64_t RequestSeek(Player *p, int64_t to, std::optional<int> track, int cue_step,
                     std::optional<int> audio) {
    const uint64_t serial = p->requests.AskSeek(to, track, cue_step, audio);
    p->video.cv.notify_all();
    return serial;
}

void ShowMessage(Loop *l, const std::string &text) {
    l->message = text;
    l->message_until = MonoMs() + kMessageMs;
}

namespace {

std::string TimeText(const Player *p, int64_t ms) {
    return kit::ClockText(std::max<int64_t>(0, ms - p->media.start_ms));
}

// The position seek keys count from: the target of a seek still on its way
// (its pictures not yet come), so that repeated presses add up; else the
// clock.
int64_t SeekBase(Player *p, int64_t now) {
    const std::optional<int64_t> pending = p->requests.PendingTarget(p->clock->Read() < 0);
    return pending ? ClampTarget(p, *pending) : now;
}

// Asks for a seek to `to`, inside the file; returns where it goes.
int64_t Seek(Player *p, int64_t to, std::optional<int> track = std::nullopt) {
    const int64_t target = ClampTarget(p, to);
    RequestSeek(p, target, track);
    return target;
}

void SetOffset(Player *p, int64_t now, int64_t off) {
    p->offset.store(off);
    ZQ_SVR_SO_SetOffset(p->handle, off);
    nlohmann::json e = p->trace.Event("offset", now);
    e["offset"] = off;
    p->trace.Write(e);
}

}  // namespace

namespace {

// The actions, in the table's order: each is told which of its row's keys it
// was and the clock (the last one known while there is none).

void Pause(Player *p, Loop *l, const std::string & /*key*/, int64_t /*now*/) {
    TogglePause(p);
    ShowMessage(l, p->clock->paused() ? "Paused" : "Playing");
}

void ArrowSeek(Player *p, Loop *l, const std::string &key, int64_t now) {
    int64_t step = key == "left" ? -5000 : key == "right" ? 5000 : key == "up" ? 60000 : -60000;
    const int64_t to = Seek(p, SeekBase(p, now) + step);
    ShowMessage(l, "Seek " + TimeText(p, to) +
                       (p->media.duration_ms > 0 ? " / " + kit::ClockText(p->media.duration_ms)
                                                 : std::string()));
}

// As mpv: to the previous or next subtitle's start.
void CueStep(Player *p, Loop *l, const std::string &key, int64_t now) {
    const int step = key == "ctrl+left" ? -1 : 1;
    RequestSeek(p, SeekBase(p, now), std::nullopt, step);
    ShowMessage(l, step < 0 ? "Previous subtitle" : "Next subtitle");
}

// As mpv: z earlier, Z and x later, by 100 ms.
void Delay(Player *p, Loop *l, const std::string &key, int64_t now) {
    SetOffset(p, now, p->offset.load() + (key == "z" ? -100 : 100));
    char text[64];
    snprintf(text, sizeof text, "Subtitle delay %+lld ms",
             static_cast<long long>(p->offset.load()));
    ShowMessage(l, text);
}

void Speed(Player *p, Loop *l, const std::string &key, int64_t now) {
    double x = key == "backspace" ? 1 : l->speed * (key == "[" ? 1 / 1.1 : 1.1);
    x = std::max(0.25, std::min(4.0, x));
    // The sound follows through atempo (its pitch kept) from the next
    // chunk decoded; the clock takes the speed now.
    p->sound_speed = x;
    p->clock->SetSpeed(x);
    l->speed = x;
    nlohmann::json e = p->trace.Event("speed", now);
    e["speed"] = x;
    p->trace.Write(e);
    char text[32];
    snprintf(text, sizeof text, "Speed x%.2f", x);
    ShowMessage(l, text);
}

// Next (J: previous) track, then none, then the first again; the new track
// is read from the current position. Without tracks there is nothing to do.
void SubtitleTrack(Player *p, Loop *l, const std::string &key, int64_t now) {
    int n = static_cast<int>(p->media.subs.size());
    if (n > 0) {
        const int next =
            key == "j" ? (p->track + 2) % (n + 1) - 1 : (p->track + n + 1) % (n + 1) - 1;
        Seek(p, SeekBase(p, now), next);
        ShowMessage(l, next < 0
                           ? std::string("Subtitles off")
                           : "Subtitles " + std::to_string(next + 1) + "/" + std::to_string(n));
    } else {
        ShowMessage(l, "No subtitles");
    }
}

void HideSubtitles(Player * /*p*/, Loop *l, const std::string & /*key*/, int64_t /*now*/) {
    l->hide_subs = !l->hide_subs;
    ShowMessage(l, l->hide_subs ? "Subtitles hidden" : "Subtitles shown");
}

// As mpv: r moves the text up, R down, 1% a press.
void RaiseText(Player * /*p*/, Loop *l, const std::string &key, int64_t /*now*/) {
    l->sub_raise = std::max(0, std::min(100, l->sub_raise + (key == "r" ? 1 : -1)));
    ShowMessage(l, "Subtitle position " + std::to_string(100 - l->sub_raise) + "%");
}

// F smaller, G larger, as mpv.
void ScaleText(Player * /*p*/, Loop *l, const std::string &key, int64_t /*now*/) {
    l->sub_scale = std::max(0.2, std::min(5.0, l->sub_scale * (key == "F" ? 1 / 1.1 : 1.1)));
    char text[48];
    snprintf(text, sizeof text, "Subtitle scale %.2f", l->sub_scale);
    ShowMessage(l, text);
}

// As mpv: 9 and 0 volume -/+2, m mute.
void Volume(Player *p, Loop *l, const std::string &key, int64_t now) {
    if (key == "m") {
        p->muted = !p->muted.load();
    } else {
        p->volume = std::max(0, std::min(130, p->volume.load() + (key == "9" ? -2 : 2)));
    }
    nlohmann::json e = p->trace.Event("volume", now);
    e["volume"] = p->volume.load();
    e["mute"] = p->muted.load();
    p->trace.Write(e);
    ShowMessage(
        l, p->muted ? std::string("Mute") : "Volume " + std::to_string(p->volume.load()) + "%");
}

// Next sound track, read from the current position (with a sound device).
void NextSound(Player *p, Loop *l, const std::string & /*key*/, int64_t now) {
    const int n = static_cast<int>(p->media.audio_streams.size());
    if (p->media.dev && n > 1) {
        l->file.sound_track = (l->file.sound_track + 1) % n;
        RequestSeek(p, SeekBase(p, now), std::nullopt, 0, l->file.sound_track);
        ShowMessage(l,
                    "Sound " + std::to_string(l->file.sound_track + 1) + "/" + std::to_string(n));
    } else {
        ShowMessage(l, "No other sound track");
    }
}

void Screenshot(Player * /*p*/, Loop *l, const std::string & /*key*/, int64_t /*now*/) {
    l->file.shot = true;
}

// As mpv: pause, then one picture on (the next queued one) or back (a seek
// to the one before, which lands paused).
void FrameStep(Player *p, Loop *l, const std::string &key, int64_t /*now*/) {
    if (!p->clock->paused()) {
        TogglePause(p);
    }
    if (key == ".") {
        int64_t next = -1;
        {
            std::lock_guard<std::mutex> lock(p->video.mu);
            if (!p->video.frames.empty()) {
                next = p->video.frames.front().pts;
            }
        }
        if (next >= 0) {
            p->clock->StepTo(next);
        }
        // As mpv, the sound follows the picture: what the step passed
        // over is not played on resume.
        const int64_t at = p->clock->Read();
        if (at >= 0) {
            SkipSound(p, static_cast<double>(at));
        }
    } else if (l->file.picture_pts >= 0) {
        Seek(p, std::max<int64_t>(
                    p->media.start_ms,
                    l->file.picture_pts - static_cast<int64_t>(p->media.frame_ms + 0.5)));
    }
    ShowMessage(l, key == "." ? "Frame step" : "Frame back");
}

void Fullscreen(Player * /*p*/, Loop *l, const std::string & /*key*/, int64_t /*now*/) {
    if (l->screen.win) {
        l->screen.fullscreen = !l->screen.fullscreen;
        SDL_SetWindowFullscreen(l->screen.win,
                                l->screen.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
}

// As mpv: ESC leaves fullscreen; it does not quit.
void LeaveFullscreen(Player * /*p*/, Loop *l, const std::string & /*key*/, int64_t /*now*/) {
    if (l->screen.win && l->screen.fullscreen) {
        l->screen.fullscreen = false;
        SDL_SetWindowFullscreen(l->screen.win, 0);
    }
}

void StatusLine(Player * /*p*/, Loop *l, const std::string & /*key*/, int64_t /*now*/) {
    l->status = !l->status;
}

// As mpv's statistics page: the library's counters for this instance.
void StatsPage(Player *p, Loop *l, const std::string & /*key*/, int64_t now) {
    ToggleStatsPage(p, l, now);
}

// As mpv: the next or previous file of the list; none there, nothing.
void MoveInList(Player *p, Loop *l, const std::string &key, int64_t /*now*/) {
    const bool next = key != "<";
    if (next ? p->has_next : p->has_previous) {
        p->move = next ? ListMove::kNext : ListMove::kPrevious;
        p->quit = true;
    } else {
        ShowMessage(l, next ? "No next file" : "No previous file");
    }
}

void Quit(Player *p, Loop * /*l*/, const std::string & /*key*/, int64_t /*now*/) {
    p->move = ListMove::kQuit;
    p->quit = true;
}

// The click before it paused: resume, then as f.
void DoubleClick(Player *p, Loop *l, const std::string & /*key*/, int64_t now) {
    TogglePause(p);
    Fullscreen(p, l, "f", now);
}

// As mpv: PgUp to the next chapter, PgDn to the previous one (or back to
// the start of the one playing, when 5 s or more into it), as seeks; on from
// the last chapter ends the file.
void ChapterSeek(Player *p, Loop *l, const std::string &key, int64_t now) {
    const std::vector<Chapter> &ch = p->media.chapters;
    if (ch.empty()) {
        ShowMessage(l, "No chapters");
        return;
    }
    const int to = ChapterStep(ch, SeekBase(p, now), key == "pgup" ? 1 : -1);
    if (to >= static_cast<int>(ch.size())) {
        p->quit = true;  // as the file's end: on to the next file
        return;
    }
    Seek(p, to < 0 ? p->media.start_ms : ch[static_cast<size_t>(to)].start);
    ShowMessage(l, ChapterText(ch, to));
}

void WheelSeek(Player *p, Loop *l, const std::string &key, int64_t now) {
    const int64_t to = Seek(p, SeekBase(p, now) + (key == "wheel-up" ? 10000 : -10000));
    ShowMessage(l, "Seek " + TimeText(p, to));
}

std::vector<std::string> Words(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

}  // namespace

const std::vector<KeyBinding> &Bindings() {
    static const std::vector<KeyBinding> table = {
        {"space p", Pause, "pause"},
        {"left right", ArrowSeek, "seek -/+5 s"},
        {"up down", ArrowSeek, "seek +/-60 s (repeated presses add up)"},
        {"ctrl+left ctrl+right", CueStep, "previous/next subtitle"},
        {"pgup pgdwn", ChapterSeek, "next/previous chapter"},
        {"z", Delay, "subtitle delay -100 ms"},
        {"Z x", Delay, "subtitle delay +100 ms"},
        {"[ ]", Speed, "speed -/+10% (the sound keeps its pitch)"},
        {"backspace", Speed, "speed back to 1"},
        {"j J", SubtitleTrack, "next/previous subtitle track"},
        {"v", HideSubtitles, "hide/show subtitles"},
        {"r R", RaiseText, "text up/down"},
        {"F G", ScaleText, "text smaller/larger"},
        {"9 0", Volume, "volume -/+2%"},
        {"m", Volume, "mute"},
        {"#", NextSound, "next sound track"},
        {"s", Screenshot, "screenshot (subout-view-shot-N.png, subtitles and all)"},
        {". ,", FrameStep, "frame step forward/back (paused)"},
        {"f", Fullscreen, "fullscreen"},
        {"escape", LeaveFullscreen, "leave fullscreen"},
        {"o", StatusLine, "status line"},
        {"i", StatsPage, "statistics"},
        {"> enter", MoveInList, "next file"},
        {"<", MoveInList, "previous file"},
        {"q", Quit, "quit (the whole list)"},
        {"click", Pause, "pause"},
        {"dblclick", DoubleClick, "fullscreen"},
        {"wheel-up wheel-down", WheelSeek, "seek +/-10 s"},
    };
    return table;
}

void HandleKey(Player *p, Loop *l, const std::string &key) {
    const KeyBinding *b = kit::FindBinding(Bindings(), key);
    if (!b) {
        return;
    }
    int64_t now = p->clock->Read();
    if (now < 0) {
        now = l->file.last_clock;
    }
    b->act(p, l, key, now);
}

std::string KeysHelp() {
    return kit::KeyHelpText(kit::HelpOf(Bindings()), "Keys (as in mpv):", "", 80);
}

std::string KeyOptionHelp() {
    std::vector<std::string> words = Words("at clock AT act as if KEY was pressed");
    std::vector<std::string> names = kit::AllKeyNames(Bindings());
    names.front() = "(" + names.front();
    names.back() += ";";
    words.insert(words.end(), names.begin(), names.end());
    for (const std::string &w :
         Words("repeatable); KEY*N presses it N times at once, as a held key's repeats come")) {
        words.push_back(w);
    }
    return kit::Wrap(words, "  --key AT,KEY    ", std::string(19, ' '), 80);
}

}  // namespace view
