// subout-view: a small video player that shows a file's subtitles over the
// picture through libsubout. FFmpeg demuxes and decodes, SDL2 plays the sound
// and presents the pictures, and the library times every subtitle against the
// player's own clock: the draw and clear callbacks only hand frames over to the
// render loop, which composes them over each video frame.
//
// options.*: the command line; player.*: the shared state; media.*: opening;
// demux.*, decode.*, subtitles.*, seek.*: the demux thread; callbacks.*: the
// library's worker thread; render.*, controls.*, screen.*: the main thread.
#include <SDL.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "callbacks.h"
#include "demux.h"
#include "library.h"
#include "library_log.h"
#include "media.h"
#include "options.h"
#include "player.h"
#include "render.h"
#include "seek.h"

namespace view {
namespace {

// The first line's trace_format: docs/trace.md; raise it when a field changes
// meaning or goes away.
constexpr int kTraceFormat = 3;

volatile sig_atomic_t g_signal = 0;
std::atomic<bool> *g_quit = nullptr;

void OnSignal(int sig) {
    g_signal = sig;
    if (g_quit) {
        g_quit->store(true);
    }
}

void Announce(Player *p, bool audio) {
    nlohmann::json e = p->trace.Event("start", p->clock->Read());
    e["trace_format"] = kTraceFormat;
    e["file"] = p->opt.file;
    e["w"] = p->media.w;
    e["h"] = p->media.h;
    e["frame_ms"] = p->media.frame_ms;
    e["clock_source"] = audio ? "audio" : "video";
    e["sid"] = kit::TrackNumber(p->track.load());
    e["speed"] = p->opt.speed;
    e["offset"] = p->opt.offset;
    e["schedule"] = kit::ScheduleName(p->opt.schedule);
    p->trace.Write(e);
    const int shown = kit::TrackNumber(p->track.load());
    printf("playing %s: %dx%d, %.2f fps, %zu subtitle tracks, showing %s, %s clock\n",
           p->opt.file.c_str(), p->media.w, p->media.h, 1000.0 / p->media.frame_ms,
           p->media.subs.size(), shown > 0 ? std::to_string(shown).c_str() : "none",
           audio ? "audio" : "video");
    fflush(stdout);
}

// Runs the demux thread and the render loop until the end or a quit.
int Play(Player *p, std::vector<Presented> *presented, int *dropped) {
    g_quit = &p->quit;
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    if (p->opt.start > 0) {
        StartAt(p, p->media.start_ms + p->opt.start);  // counted from the file's start
    }
    std::thread demux(DemuxLoop, p);
    if (p->media.dev) {
        SDL_PauseAudioDevice(p->media.dev, 0);
    }
    int status = RenderLoop(p, presented, dropped);
    p->quit = true;
    p->video.cv.notify_all();
    demux.join();
    if (p->media.dev) {
        SDL_CloseAudioDevice(p->media.dev);
        p->media.dev = 0;
    }
    return status;
}

// Destroys the instance, prints the summary and closes the trace; returns
// status, or 1 if the trace could not be written.
int Finish(Player *p, kit::Library *library, const std::vector<Presented> &presented, int dropped,
           int status) {
    // Teardown: no other thread calls the library now.
    {
        std::lock_guard<std::mutex> lock(p->shown.mu);
        p->shown.destroying = true;
    }
    library->Close();
    fputs(FormatSummary(p->shown.stats, ComputeFrameErrors(presented),
                        static_cast<int>(presented.size()), dropped)
              .c_str(),
          stdout);
    nlohmann::json e = p->trace.Event("end", p->clock->Read());
    e["draws"] = p->shown.stats.draw_err.size();
    p->trace.Write(e);
    if (!p->trace.Close()) {
        fprintf(stderr, "subout-view: cannot write %s\n", p->opt.trace.c_str());
        status = kit::kExitFailure;
    }
    return status;
}

// The library's messages: every one into the trace, errors also to stderr
// (normal operation, such as each flush confirmed, logs warnings).
void OnLibraryLog(void *user, const kit::LogLine &l) {
    Player *p = static_cast<Player *>(user);
    nlohmann::json e = p->trace.Event("log", p->clock ? p->clock->Read() : -1);
    e["level"] = l.level;
    e["tag"] = l.tag;
    e["line"] = l.line;
    e["text"] = l.text;
    p->trace.Write(e);
    if (l.level <= kit::kLogError) {
        fprintf(stderr, "subout-view: libsubout %s: %s [%s:%d]\n", kit::LogLevelName(l.level),
                l.text.c_str(), l.tag.c_str(), l.line);
    }
}

// Opens the file, the sound and the library, then plays; returns the exit
// status. What it opened is closed by the caller.
int Run(Player *p) {
    std::string err;
    if (!p->opt.frames_dir.empty()) {
        // Before playing: a run whose pictures cannot be written is refused.
        struct stat st;
        const char *why = nullptr;
        if (stat(p->opt.frames_dir.c_str(), &st) != 0 ||
            access(p->opt.frames_dir.c_str(), W_OK) != 0) {
            why = strerror(errno);
        } else if (!S_ISDIR(st.st_mode)) {
            why = "not a directory";
        }
        if (why) {
            fprintf(stderr, "subout-view: cannot write pictures into %s: %s\n",
                    p->opt.frames_dir.c_str(), why);
            return kit::kExitFailure;
        }
    }
    if (!OpenMedia(p, &err)) {
        fprintf(stderr, "subout-view: %s\n", err.c_str());
        return kit::kExitFailure;
    }
    if (!p->opt.trace.empty() && !p->trace.Open(p->opt.trace)) {
        fprintf(stderr, "subout-view: cannot write %s: %s\n", p->opt.trace.c_str(),
                strerror(errno));
        return kit::kExitFailure;
    }
    if (SDL_Init(SDL_INIT_EVENTS) != 0) {
        fprintf(stderr, "subout-view: SDL: %s\n", SDL_GetError());
        return kit::kExitFailure;
    }
    bool audio = OpenAudio(p);
    p->clock = std::make_unique<Clock>(audio);
    p->clock->SetSpeed(p->opt.speed);
    p->sound_speed = p->opt.speed;
    p->offset.store(p->opt.offset);
    Announce(p, audio);
    kit::SetLibraryLogSink(OnLibraryLog, p);
    kit::Library library;
    if (!library.Open({OnGetPts, OnDraw, OnClear, p}, p->opt.offset, p->opt.schedule, &err)) {
        fprintf(stderr, "subout-view: %s\n", err.c_str());
        return kit::kExitFailure;
    }
    p->handle = library.handle();
    // Pause, resume, seek and speed reach the library at once (deadline mode
    // would otherwise see them at its next planned reading).
    p->clock->OnChange([p] { ZQ_SVR_SO_NotifyClock(p->handle); });
    std::vector<Presented> presented;
    int dropped = 0;
    int status = Play(p, &presented, &dropped);
    if (presented.empty() && !g_signal && status == kit::kExitOk) {
        fprintf(stderr, "subout-view: %s: no picture could be decoded\n", p->opt.file.c_str());
        status = kit::kExitFailure;
    }
    return Finish(p, &library, presented, dropped, status);
}

int Main(int argc, char **argv) {
    Player p;
    p.opt.file = SUBOUT_VIEW_CLIP;
    std::string msg;
    bool to_stdout = false;
    int status = ParseOptions(argc, argv, &p.opt, &msg, &to_stdout);
    if (status >= 0) {
        fputs(msg.c_str(), to_stdout ? stdout : stderr);
        return status;
    }
    if (p.opt.headless) {
        // No display or sound card needed; explicit settings win. SDL's dummy
        // video driver and software renderer keep any GL rasteriser (its
        // threads and libraries) out of the process.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("SDL_RENDER_DRIVER", "software", 0);
    }
    av_log_set_level(AV_LOG_ERROR);
    status = Run(&p);
    kit::SetLibraryLogSink(nullptr, nullptr);
    // Every exit, refused files included, closes what was opened.
    if (p.media.dev) {
        SDL_CloseAudioDevice(p.media.dev);
    }
    CloseMedia(&p);
    SDL_Quit();
    return g_signal ? kit::ExitStatusForSignal(g_signal) : status;
}

}  // namespace
}  // namespace view

int main(int argc, char **argv) {
    return view::Main(argc, argv);
}
