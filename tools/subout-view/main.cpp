// subout-view: a small video player that shows a file's subtitles over the
// picture through libsubout. FFmpeg demuxes and decodes, SDL2 plays the sound
// and presents the pictures, and the library times every subtitle against the
// player's own clock: the draw and clear callbacks only hand frames over to the
// render loop, which composes them over each video frame.
//
// Several FILEs play one after the other in the same window, each with a
// Player of its own (playlist.*: which one, and where the keys move).
//
// The files by thread:
//   main thread: main.cpp; options.*, the command line; playlist.*, the list
//     of files; chapters.*, the file's chapters; media.*, opening (before the
//     demux thread starts, which opens decoders with it again for a switch);
//     render.*, the render loop;
//     controls.* (the bindings table, seek requests) and keys.*, the keys;
//     compose.*, the subtitles over a picture; screen.*, the window;
//     report.*, the summary.
//   demux thread: demux.*, its loop; decode.*, pictures and sound decoded;
//     subtitles.*, subtitles to frames sent to the library; seek.*, serving
//     seeks; sub_cache.*, the subtitle packets kept for seeks; tempo.*, the
//     sound at another speed.
//   the library's worker thread: callbacks.*.
//   SDL's sound thread: sound.*, the device's callback.
//   between threads: player.*, the shared state by owner and lock;
//     requests.*, the request channel between the main and the demux thread;
//     clock.*, the playback clock.
#include <SDL.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "callbacks.h"
#include "chapters.h"
#include "controls.h"
#include "demux.h"
#include "library.h"
#include "library_log.h"
#include "library_stats.h"
#include "media.h"
#include "options.h"
#include "player.h"
#include "playlist.h"
#include "render.h"
#include "screen.h"
#include "seek.h"
#include "time_text.h"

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
    e["entry"] = p->entry;
    e["w"] = p->media.w;
    e["h"] = p->media.h;
    e["frame_ms"] = p->media.frame_ms;
    e["video"] = p->media.vidx >= 0;
    e["file_start"] = p->media.start_ms;
    e["clock_source"] = audio ? "audio" : "video";
    e["sid"] = kit::TrackNumber(p->track.load());
    e["speed"] = p->opt.speed;
    e["offset"] = p->opt.offset;
    e["schedule"] = kit::ScheduleName(p->opt.schedule);
    p->trace.Write(e);
    const int shown = kit::TrackNumber(p->track.load());
    const std::string place =
        p->entries > 1 ? " (" + std::to_string(p->entry) + " of " + std::to_string(p->entries) + ")"
                       : "";
    printf("playing %s%s: %dx%d%s, %.2f fps, %zu subtitle tracks, showing %s, %s clock",
           p->opt.file.c_str(), place.c_str(), p->media.w, p->media.h,
           p->media.vidx < 0 ? " blank (no video)" : "", 1000.0 / p->media.frame_ms,
           p->media.subs.size(), shown > 0 ? std::to_string(shown).c_str() : "none",
           audio ? "audio" : "video");
    if (!p->media.chapters.empty()) {
        printf(", %zu chapters", p->media.chapters.size());
    }
    printf("\n");
    fflush(stdout);
}

// Runs the demux thread and the render loop until the end or a quit.
int Play(Player *p, Loop *loop, std::vector<Presented> *presented, int *dropped) {
    g_quit = &p->quit;
    if (g_signal) {
        p->quit = true;  // a signal while the file was opening
    }
    if (p->opt.start > 0) {
        StartAt(p, p->media.start_ms + p->opt.start);  // counted from the file's start
    }
    std::thread demux(DemuxLoop, p);
    if (p->media.dev) {
        SDL_PauseAudioDevice(p->media.dev, 0);
    }
    int status = RenderLoop(p, loop, presented, dropped);
    p->quit = true;
    p->video.cv.notify_all();
    demux.join();
    g_quit = nullptr;
    if (p->media.dev) {
        SDL_CloseAudioDevice(p->media.dev);
        p->media.dev = 0;
    }
    return status;
}

// Destroys the instance, prints the file's summary and ends its part of the
// trace.
void Finish(Player *p, kit::Library *library, const std::vector<Presented> &presented,
            int dropped) {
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
    fputs(kit::FormatLibraryStats(library->final_stats()).c_str(), stdout);
    nlohmann::json e = p->trace.Event("end", p->clock->Read());
    e["draws"] = p->shown.stats.draw_err.size();
    e["library"] = kit::LibraryStatsJson(library->final_stats());
    p->trace.Write(e);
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

// How one file of the list went.
enum class Outcome {
    kPlayed,
    kFailed,  // the file could not be played: reported, and the list goes on
    kFatal,   // the trace, the window or the library failed: the list stops
};

// Makes the --frames directory (and those above it) and refuses a run whose
// pictures cannot be written, before playing.
bool FramesDirWritable(const Options &opt) {
    if (opt.frames_dir.empty()) {
        return true;
    }
    std::error_code made;
    std::filesystem::create_directories(opt.frames_dir, made);
    struct stat st;
    const char *why = nullptr;
    if (made) {
        why = strerror(made.value());
    } else if (stat(opt.frames_dir.c_str(), &st) != 0 ||
               access(opt.frames_dir.c_str(), W_OK) != 0) {
        why = strerror(errno);
    } else if (!S_ISDIR(st.st_mode)) {
        why = "not a directory";
    }
    if (why) {
        fprintf(stderr, "subout-view: cannot write pictures into %s: %s\n", opt.frames_dir.c_str(),
                why);
    }
    return why == nullptr;
}

// The times of the command line count from the file's start, as --start and
// the status line do; the clock runs on the file's own time stamps (an MPEG-TS
// may start anywhere). --at stays as given: it names the pictures.
void CountFromFileStart(Player *p) {
    const int64_t first = p->media.start_ms;
    for (kit::Action &a : p->opt.actions) {
        a.at += first;
        if (a.kind == kit::Action::kSeek || a.kind == kit::Action::kJump) {
            a.to += first;
        }
    }
    if (p->opt.end >= 0) {
        p->opt.end += first;
    }
}

// A run that presented no picture: true (the file failed) when pictures were
// read but none could be decoded; otherwise a note says why none came (it
// started past the end, or ended first) and the run counts as played.
bool NoPictureFailed(const Player *p) {
    if (p->video_packets > 0 && p->pictures_decoded == 0) {
        fprintf(stderr, "subout-view: %s: no picture could be decoded\n", p->opt.file.c_str());
        return true;
    }
    if (p->media.duration_ms > 0 && p->opt.start >= p->media.duration_ms) {
        fprintf(stderr, "subout-view: %s: --start %s is past the end (%s): nothing to play\n",
                p->opt.file.c_str(), kit::ClockText(p->opt.start).c_str(),
                kit::ClockText(p->media.duration_ms).c_str());
    } else {
        fprintf(stderr, "subout-view: %s: the run ended before its first picture\n",
                p->opt.file.c_str());
    }
    return false;
}

// Opens the file, the sound and the library, then plays it in loop's window.
// The trace is opened with the first file that opens. What it opened is
// closed by the caller.
Outcome Run(Player *p, Loop *loop) {
    std::string err;
    if (!OpenMedia(p, &err)) {
        fprintf(stderr, "subout-view: %s\n", err.c_str());
        return Outcome::kFailed;
    }
    CountFromFileStart(p);
    ApplyChapterOption(p);
    if (!p->opt.trace.empty() && !p->trace.is_open() && !p->trace.Open(p->opt.trace)) {
        fprintf(stderr, "subout-view: cannot write %s: %s\n", p->opt.trace.c_str(),
                strerror(errno));
        return Outcome::kFatal;
    }
    bool audio = OpenAudio(p);
    if (!audio && p->media.vidx < 0) {
        fprintf(stderr, "subout-view: %s has no pictures, and its sound cannot be played\n",
                p->opt.file.c_str());
        return Outcome::kFailed;
    }
    p->clock = std::make_unique<Clock>(audio);
    p->clock->SetSpeed(p->opt.speed);
    p->sound_speed = p->opt.speed;
    p->offset.store(p->opt.offset);
    Announce(p, audio);
    kit::SetLibraryLogSink(OnLibraryLog, p);
    kit::Library library;
    if (!library.Open({OnGetPts, OnDraw, OnClear, p}, p->opt.offset, p->opt.schedule, &err)) {
        fprintf(stderr, "subout-view: %s\n", err.c_str());
        return Outcome::kFatal;
    }
    p->handle = library.handle();
    // Pause, resume, seek and speed reach the library at once (deadline mode
    // would otherwise see them at its next planned reading).
    p->clock->OnChange([p] { ZQ_SVR_SO_NotifyClock(p->handle); });
    std::vector<Presented> presented;
    int dropped = 0;
    const int status = Play(p, loop, &presented, &dropped);
    Finish(p, &library, presented, dropped);
    if (status != kit::kExitOk) {
        return Outcome::kFatal;
    }
    if (presented.empty() && !g_signal && p->move == ListMove::kEnded && NoPictureFailed(p)) {
        return Outcome::kFailed;
    }
    return Outcome::kPlayed;
}

// What the keys set in one file that carries on to the next, as in mpv (the
// window and the look of the subtitles carry on in the Loop).
struct Carried {
    int volume = 100;
    bool muted = false;
    int64_t offset = 0;
};

int Main(int argc, char **argv) {
    Options opt;
    opt.file = SUBOUT_VIEW_CLIP;
    std::string msg;
    bool to_stdout = false;
    int status = ParseOptions(argc, argv, &opt, &msg, &to_stdout);
    if (status >= 0) {
        fputs(msg.c_str(), to_stdout ? stdout : stderr);
        return status;
    }
    if (opt.headless) {
        // No display or sound card needed; explicit settings win. SDL's dummy
        // video driver and software renderer keep any GL rasteriser (its
        // threads and libraries) out of the process.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("SDL_RENDER_DRIVER", "software", 0);
    }
    av_log_set_level(AV_LOG_ERROR);
    if (!FramesDirWritable(opt)) {
        return kit::kExitFailure;
    }
    if (SDL_Init(SDL_INIT_EVENTS) != 0) {
        fprintf(stderr, "subout-view: SDL: %s\n", SDL_GetError());
        return kit::kExitFailure;
    }
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    kit::TraceWriter trace;
    Loop loop;  // the window and what the keys set, kept from file to file
    loop.status = opt.status;
    loop.speed = opt.speed;
    loop.sub_scale = opt.sub_scale;
    loop.sub_raise = 100 - opt.sub_pos;
    Carried carried;
    carried.offset = opt.offset;
    carried.muted = opt.mute;
    Playlist list(opt.files.size());
    bool fatal = false;
    while (list.current() >= 0 && !g_signal && !fatal) {
        const size_t i = static_cast<size_t>(list.current());
        auto p = std::make_unique<Player>(&trace);
        p->opt = opt;  // the actions and the track choice afresh for each file
        p->opt.file = opt.files[i];
        p->opt.speed = loop.speed;
        p->opt.offset = carried.offset;
        p->volume = carried.volume;
        p->muted = carried.muted;
        p->entry = static_cast<int>(i) + 1;
        p->entries = static_cast<int>(list.size());
        p->has_previous = list.HasPrevious();
        p->has_next = list.HasNext();
        const Outcome outcome = Run(p.get(), &loop);
        kit::SetLibraryLogSink(nullptr, nullptr);
        // Every file, refused ones included, closes what it opened.
        if (p->media.dev) {
            SDL_CloseAudioDevice(p->media.dev);
        }
        CloseMedia(p.get());
        carried.volume = p->volume;
        carried.muted = p->muted;
        carried.offset = p->offset;
        fatal = outcome == Outcome::kFatal;
        if (outcome == Outcome::kFailed) {
            list.Failed();
        } else if (p->move == ListMove::kQuit) {
            break;
        } else if (p->move == ListMove::kPrevious) {
            list.Previous();
        } else {
            list.Next();
        }
    }
    CloseScreen(&loop.screen);
    status = fatal || list.any_failed() ? kit::kExitFailure : kit::kExitOk;
    if (!trace.Close()) {
        fprintf(stderr, "subout-view: cannot write %s\n", opt.trace.c_str());
        status = kit::kExitFailure;
    }
    SDL_Quit();
    return g_signal ? kit::ExitStatusForSignal(g_signal) : status;
}

}  // namespace
}  // namespace view

int main(int argc, char **argv) {
    return view::Main(argc, argv);
}
