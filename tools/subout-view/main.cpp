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

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "callbacks.h"
#include "demux.h"
#include "media.h"
#include "options.h"
#include "player.h"
#include "render.h"

namespace view {
namespace {

volatile sig_atomic_t g_signal = 0;
std::atomic<bool> *g_quit = nullptr;

void OnSignal(int) {
    g_signal = 1;
    if (g_quit) {
        g_quit->store(true);
    }
}

void Announce(Player *p, bool audio) {
    p->trace.Line(
        "{\"ev\":\"start\",\"w\":%d,\"h\":%d,\"frame_ms\":%.3f,\"clock\":\"%s\","
        "\"sid\":%d,\"offset\":%lld}",
        p->w, p->h, p->frame_ms, audio ? "audio" : "video", p->track.load(),
        static_cast<long long>(p->opt.offset));
    printf("playing %s: %dx%d, %.2f fps, %zu subtitle tracks, showing %d, %s clock\n",
           p->opt.file.c_str(), p->w, p->h, 1000.0 / p->frame_ms, p->subs.size(), p->track.load(),
           audio ? "audio" : "video");
    fflush(stdout);
}

// The library's instance: callbacks first, then frames.
bool StartLibrary(Player *p) {
    if (ZQ_SVR_SO_Init() != 0 || ZQ_SVR_SO_Create(&p->handle) != 0) {
        fprintf(stderr, "subout-view: the library could not create an instance\n");
        return false;
    }
    if (ZQ_SVR_SO_RegGetPtsCb(p->handle, OnGetPts, p) != 0 ||
        ZQ_SVR_SO_RegOnDrawCb(p->handle, OnDraw, OnClear, p) != 0 ||
        ZQ_SVR_SO_SetOffset(p->handle, p->opt.offset) != 0) {
        fprintf(stderr, "subout-view: the library refused the callbacks\n");
        ZQ_SVR_SO_Destroy(p->handle);
        ZQ_SVR_SO_DeInit();
        return false;
    }
    return true;
}

// Runs the demux thread and the render loop until the end or a quit.
int Play(Player *p, std::vector<Presented> *presented, int *dropped) {
    g_quit = &p->quit;
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    std::thread demux(DemuxLoop, p);
    if (p->dev) {
        SDL_PauseAudioDevice(p->dev, 0);
    }
    int status = RenderLoop(p, presented, dropped);
    p->quit = true;
    p->vcv.notify_all();
    demux.join();
    if (p->dev) {
        SDL_CloseAudioDevice(p->dev);
    }
    return status;
}

// Destroys the instance, prints the summary and closes the trace; returns
// status, or 1 if the trace could not be written.
int Finish(Player *p, const std::vector<Presented> &presented, int dropped, int status) {
    // Teardown: no other thread calls the library now.
    {
        std::lock_guard<std::mutex> lock(p->smu);
        p->destroying = true;
    }
    ZQ_SVR_SO_Destroy(p->handle);
    ZQ_SVR_SO_DeInit();
    fputs(FormatSummary(p->stats, ComputeFrameErrors(presented, p->offset.load()),
                        static_cast<int>(presented.size()), dropped)
              .c_str(),
          stdout);
    p->trace.Line("{\"ev\":\"end\",\"draws\":%zu}", p->stats.draw_err.size());
    p->trace.Close();
    if (!p->trace.ok()) {
        fprintf(stderr, "subout-view: cannot write %s\n", p->opt.trace.c_str());
        status = 1;
    }
    return status;
}

// Opens the file, the sound and the library, then plays; returns the exit
// status. What it opened is closed by the caller.
int Run(Player *p) {
    std::string err;
    if (!OpenMedia(p, &err)) {
        fprintf(stderr, "subout-view: %s\n", err.c_str());
        return 1;
    }
    if (!p->opt.trace.empty() && !p->trace.Open(p->opt.trace)) {
        fprintf(stderr, "subout-view: cannot write %s: %s\n", p->opt.trace.c_str(),
                strerror(errno));
        return 1;
    }
    if (SDL_Init(SDL_INIT_EVENTS) != 0) {
        fprintf(stderr, "subout-view: SDL: %s\n", SDL_GetError());
        return 1;
    }
    bool audio = OpenAudio(p);
    p->clock = std::make_unique<Clock>(audio);
    p->clock->SetSpeed(p->opt.speed);
    p->offset.store(p->opt.offset);
    Announce(p, audio);
    if (!StartLibrary(p)) {
        if (p->dev) {
            SDL_CloseAudioDevice(p->dev);
        }
        return 1;
    }
    std::vector<Presented> presented;
    int dropped = 0;
    int status = Play(p, &presented, &dropped);
    return Finish(p, presented, dropped, status);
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
    // Every exit, refused files included, closes what was opened.
    CloseMedia(&p);
    SDL_Quit();
    return status;
}

}  // namespace
}  // namespace view

int main(int argc, char **argv) {
    return view::Main(argc, argv);
}
