// Keys: pause, seeks, subtitle delay and track, speed, fullscreen, the status
// line and quit.
#include "controls.h"

#include <stdio.h>

#include <algorithm>

#include "decode.h"
#include "mono_clock.h"
#include "player.h"
#include "seek.h"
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

void ShowMessage(Loop *l, const std::string &text) {
    l->message = text;
    l->message_until = MonoMs() + kMessageMs;
}

namespace {

std::string TimeText(const Player *p, int64_t ms) {
    return kit::ClockText(std::max<int64_t>(0, ms - p->media.start_ms));
}

// The position seek keys count from: the target of a seek still on its way
// (its pictures not yet come), else the clock.
int64_t SeekBase(Player *p, const Loop &l, int64_t now) {
    const bool pending = l.file.seek_serial != 0 &&
                         (p->seek_served.load() < l.file.seek_serial || p->clock->Read() < 0);
    return pending ? l.file.seek_target : now;
}

void Seek(Player *p, Loop *l, int64_t to, std::optional<int> track = std::nullopt) {
    l->file.seek_target = ClampTarget(p, to);
    l->file.seek_serial = RequestSeek(p, l->file.seek_target, track);
}

void SetOffset(Player *p, int64_t now, int64_t off) {
    p->offset.store(off);
    ZQ_SVR_SO_SetOffset(p->handle, off);
    nlohmann::json e = p->trace.Event("offset", now);
    e["offset"] = off;
    p->trace.Write(e);
}

}  // namespace

void HandleKey(Player *p, Loop *l, const std::string &key) {
    int64_t now = p->clock->Read();
    if (now < 0) {
        now = l->file.last_clock;
    }
    if (key == "q") {
        p->move = ListMove::kQuit;
        p->quit = true;
    } else if (key == ">" || key == "enter" || key == "<") {
        // As mpv: the next or previous file of the list; none there, nothing.
        const bool next = key != "<";
        if (next ? p->has_next : p->has_previous) {
            p->move = next ? ListMove::kNext : ListMove::kPrevious;
            p->quit = true;
        } else {
            ShowMessage(l, next ? "No next file" : "No previous file");
        }
    } else if (key == "." || key == ",") {
        // As mpv: pause, then one picture on (the next queued one) or back
        // (a seek to the one before, which lands paused).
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
            Seek(p, l,
                 std::max<int64_t>(
                     p->media.start_ms,
                     l->file.picture_pts - static_cast<int64_t>(p->media.frame_ms + 0.5)));
        }
        ShowMessage(l, key == "." ? "Frame step" : "Frame back");
    } else if (key == "#") {
        // Next sound track, read from the current position (with a sound device).
        const int n = static_cast<int>(p->media.audio_streams.size());
        if (p->media.dev && n > 1) {
            l->file.sound_track = (l->file.sound_track + 1) % n;
            l->file.seek_target = SeekBase(p, *l, now);
            l->file.seek_serial =
                RequestSeek(p, l->file.seek_target, std::nullopt, 0, l->file.sound_track);
            ShowMessage(
                l, "Sound " + std::to_string(l->file.sound_track + 1) + "/" + std::to_string(n));
        } else {
            ShowMessage(l, "No other sound track");
        }
    } else if (key == "dblclick") {
        // The click before it paused: resume, then as f.
        TogglePause(p);
        HandleKey(p, l, "f");
    } else if (key == "wheel-up" || key == "wheel-down") {
        Seek(p, l, SeekBase(p, *l, now) + (key == "wheel-up" ? 10000 : -10000));
        ShowMessage(l, "Seek " + TimeText(p, l->file.seek_target));
    } else if (key == "space" || key == "p" || key == "click") {
        TogglePause(p);
        ShowMessage(l, p->clock->paused() ? "Paused" : "Playing");
    } else if (key == "left" || key == "right" || key == "up" || key == "down") {
        int64_t step = key == "left" ? -5000 : key == "right" ? 5000 : key == "up" ? 60000 : -60000;
        Seek(p, l, SeekBase(p, *l, now) + step);
        ShowMessage(l, "Seek " + TimeText(p, l->file.seek_target) +
                           (p->media.duration_ms > 0 ? " / " + kit::ClockText(p->media.duration_ms)
                                                     : std::string()));
    } else if (key == "z" || key == "Z" || key == "x") {
        // As mpv: z earlier, Z and x later, by 100 ms.
        SetOffset(p, now, p->offset.load() + (key == "z" ? -100 : 100));
        char text[64];
        snprintf(text, sizeof text, "Subtitle delay %+lld ms",
                 static_cast<long long>(p->offset.load()));
        ShowMessage(l, text);
    } else if (key == "ctrl+left" || key == "ctrl+right") {
        // As mpv: to the previous or next subtitle's start.
        const int step = key == "ctrl+left" ? -1 : 1;
        l->file.seek_target = SeekBase(p, *l, now);
        l->file.seek_serial = RequestSeek(p, l->file.seek_target, std::nullopt, step);
        ShowMessage(l, step < 0 ? "Previous subtitle" : "Next subtitle");
    } else if (key == "r" || key == "R") {
        // As mpv: r moves the text up, R down, 1% a press.
        l->sub_raise = std::max(0, std::min(100, l->sub_raise + (key == "r" ? 1 : -1)));
        ShowMessage(l, "Subtitle position " + std::to_string(100 - l->sub_raise) + "%");
    } else if (key == "F" || key == "G") {
        // F smaller, G larger, as mpv.
        l->sub_scale = std::max(0.2, std::min(5.0, l->sub_scale * (key == "F" ? 1 / 1.1 : 1.1)));
        char text[48];
        snprintf(text, sizeof text, "Subtitle scale %.2f", l->sub_scale);
        ShowMessage(l, text);
    } else if (key == "s") {
        l->file.shot = true;
    } else if (key == "v") {
        l->hide_subs = !l->hide_subs;
        ShowMessage(l, l->hide_subs ? "Subtitles hidden" : "Subtitles shown");
    } else if (key == "j" || key == "J") {
        // Next (J: previous) track, then none, then the first again; the new
        // track is read from the current position. Without tracks there is
        // nothing to do.
        int n = static_cast<int>(p->media.subs.size());
        if (n > 0) {
            const int next =
                key == "j" ? (p->track + 2) % (n + 1) - 1 : (p->track + n + 1) % (n + 1) - 1;
            Seek(p, l, SeekBase(p, *l, now), next);
            ShowMessage(l, next < 0
                               ? std::string("Subtitles off")
                               : "Subtitles " + std::to_string(next + 1) + "/" + std::to_string(n));
        } else {
            ShowMessage(l, "No subtitles");
        }
    } else if (key == "f" && l->screen.win) {
        l->screen.fullscreen = !l->screen.fullscreen;
        SDL_SetWindowFullscreen(l->screen.win,
                                l->screen.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    } else if (key == "escape" && l->screen.win && l->screen.fullscreen) {
        // As mpv: ESC leaves fullscreen; it does not quit.
        l->screen.fullscreen = false;
        SDL_SetWindowFullscreen(l->screen.win, 0);
    } else if (key == "9" || key == "0" || key == "m") {
        // As mpv: 9 and 0 volume -/+2, m mute.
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
    } else if (key == "o") {
        l->status = !l->status;
    } else if (key == "i") {
        ToggleStatsPage(p, l, now);
    } else if (key == "[" || key == "]" || key == "backspace") {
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
}

}  // namespace view
