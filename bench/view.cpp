// subout_bench_view: runs the video player headless on generated clips at 25
// and 60 fps and reports the CPU it takes per second of playback without
// subtitles, with text and with bitmaps, and how many video frames early or
// late the subtitles appeared and went, with the library on each scheduling
// mode (--schedule deadline and poll).
//   subout_bench_view [--quick] [--out FILE]
// --cpu-720p: the CPU seconds of 60 s of a 1280x720 25 fps clip, played by the
// player headless (without subtitles, with the text track) and decoded and
// converted by FFmpeg alone (subout_bench_decode_baseline) at full speed and
// with each picture at its time, and the ratios; --view BIN plays with another
// build of the player.
//   subout_bench_view --cpu-720p [--quick] [--view BIN] [--out FILE]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame_errors.h"
#include "stats.h"

namespace {

using nlohmann::json;

double Seconds(const timeval &t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs argv with its output into out (empty: none); returns the child's CPU
// seconds (user + system) through *cpu.
bool Run(const std::vector<std::string> &argv, const std::string &out, double *cpu) {
    fflush(stdout);  // the child must not write our buffered output again
    pid_t pid = fork();
    // The child never returns from this block: it either becomes the new program through execv or
    // leaves through _exit with 127, which the parent sees as a failed run.
    if (pid == 0) {
        if (!freopen(out.empty() ? "/dev/null" : out.c_str(), "w", stdout) ||
            !freopen("/dev/null", "w", stderr)) {
            // _exit skips the atexit handlers and stdio flushing that belong to the parent and
            // were only copied by fork.
            _exit(127);
        }
        // The pointers borrow the strings in argv, which stay in place until execv replaces the
        // process image. execv takes non-const pointers but does not write through them, hence the
        // const_cast.
        std::vector<char *> args;
        for (const std::string &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        // There is no PATH search, so argv must have at least one element and the first must be
        // the path of the binary.
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    // The pid < 0 test has to come first, since wait4 with -1 would wait for any child. wait4
    // fills ru for this one child, so earlier runs do not add to the figure. Death by a signal and
    // a nonzero exit both return false and leave *cpu unwritten.
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return false;
    }
    *cpu = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
    return true;
}

// Runs the player headless on clip (sid: an ordinal, -1 none); trace: the
// trace file, empty for none.
bool Play(const std::string &view, const std::string &clip, int sid, const char *schedule,
          const std::string &trace, double *cpu) {
    // --sid counts from 1.
    std::vector<std::string> argv = {
        view,         clip,    "--headless", "--sid", sid < 0 ? "no" : std::to_string(sid + 1),
        "--schedule", schedule};
    if (!trace.empty()) {
        argv.insert(argv.end(), {"--trace", trace});
    }
    return Run(argv, "", cpu);
}

// What Measure extracts from one run. main also uses one as a pool over the repeats, where
// draw_err and frames are merged but the CPU mean is kept in a separate variable. cpu_per_s is CPU
// seconds per second of video.
struct Figures {
    double cpu_per_s = 0;
    std::vector<double> draw_err;
    kit::FrameErrors frames;
};

// Plays the clip once with a trace, then reads the trace back. Draw errors and frame counts are
// added to what *f already holds, while cpu_per_s is overwritten. If the player fails, *f stays as
// it was.
bool Measure(const std::string &clip, int sid, const char *schedule, const std::string &dir,
             Figures *f) {
    // Every run uses this same path, so the trace has to be read before the next run starts.
    const std::string trace = dir + "/trace.jsonl";
    double cpu = 0;
    if (!Play(SUBOUT_VIEW_BIN, clip, sid, schedule, trace, &cpu)) {
        return false;
    }
    std::ifstream in(trace);
    std::vector<kit::Presented> presented;
    // Frame times in milliseconds; -1 in first means that no frame has been seen yet.
    int64_t first = -1, last = 0;
    for (std::string line; std::getline(in, line);) {
        // The trace holds one JSON object per line, with its kind in "ev". Kinds other than
        // "frame" and "draw" are skipped.
        json e = json::parse(line);
        if (e["ev"] == "frame") {
            kit::Presented p{e["pts"], 0, {}};
            for (const json &s : e["subs"]) {
                p.subs.push_back({s[0].get<uint32_t>(), s[1].get<int64_t>(), s[2].get<int64_t>()});
            }
            presented.push_back(p);
            first = first < 0 ? p.pts : first;
            last = p.pts;
        } else if (e["ev"] == "draw") {
            f->draw_err.push_back(e["err"].get<double>());
        }
    }
    // The divisor is the time between the first and last frame shown, not the wall time of the
    // process. With 0.5 s of CPU and frames from 0 to 10000 ms this gives 0.05.
    f->cpu_per_s = cpu / (static_cast<double>(last - first) / 1000.0);
    kit::FrameErrors fe = kit::ComputeFrameErrors(presented);
    for (const auto &kv : fe.appear) {
        f->frames.appear[kv.first] += kv.second;
    }
    for (const auto &kv : fe.vanish) {
        f->frames.vanish[kv.first] += kv.second;
    }
    return true;
}

// JSON object keys must be strings, so the frame offsets are converted: {-1: 2, 0: 5} becomes
// {"-1": 2, "0": 5}.
json Histogram(const std::map<int, int> &h) {
    json j = json::object();
    for (const auto &kv : h) {
        j[std::to_string(kv.first)] = kv.second;
    }
    return j;
}

// The same histogram for a table cell: {-1: 2, 0: 5} becomes "-1:2 0:5", in ascending order of
// offset, and an empty one becomes "-".
std::string Text(const std::map<int, int> &h) {
    std::string s;
    for (const auto &kv : h) {
        s += (s.empty() ? "" : " ") + std::to_string(kv.first) + ":" + std::to_string(kv.second);
    }
    return s.empty() ? "-" : s;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count yields the upper of the
// two middle values: {1, 2, 3, 4} gives 3. An empty vector gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// --cpu-720p: the player's CPU for 60 s of 720p against FFmpeg's own decode
// and conversion of the same file. Medians of `repeats` runs.
int Cpu720p(const std::string &dir, int repeats, const std::string &view, json *result) {
    const std::string clip = dir + "/clip720.mkv";
    const std::string make = std::string(SUBOUT_MAKE_CLIP) + " " + clip +
                             " 25 --size 1280x720 --length 60000 2>/dev/null";
    if (system(make.c_str()) != 0) {
        fprintf(stderr, "subout_bench_view: make_clip failed\n");
        return 1;
    }
    // One row of the table. A filled argv is run as it stands and sid is ignored; an empty one
    // means Play with sid.
    struct Contender {
        const char *name;
        std::vector<std::string> argv;  // empty: the player
        int sid;
        double cpu = 0;
    };
    // The order matters: entries 2 and 3 are picked by index below as the divisors of the two
    // ratio columns, so a new row must not shift them.
    std::vector<Contender> runs = {
        {"FFmpeg: pictures decoded only", {SUBOUT_DECODE_BASELINE, clip, "--no-convert"}, -1},
        {"FFmpeg: pictures decoded, converted to RGBA", {SUBOUT_DECODE_BASELINE, clip}, -1},
        {"FFmpeg: the same and the sound resampled", {SUBOUT_DECODE_BASELINE, clip, "--sound"}, -1},
        {"FFmpeg: the same, each picture at its time (60 s)",
         {SUBOUT_DECODE_BASELINE, clip, "--sound", "--paced"},
         -1},
        {"subout-view --headless, no subtitles", {}, -1},
        {"subout-view --headless, text track", {}, 0},
    };
    const std::string baseline_out = dir + "/baseline.json";
    for (Contender &c : runs) {
        std::vector<double> cpu;
        for (int r = 0; r < repeats; ++r) {
            double s = 0;
            // The player gets no trace file here, so writing one does not count towards its CPU.
            const bool ok = c.argv.empty() ? Play(view, clip, c.sid, "deadline", "", &s)
                                           : Run(c.argv, baseline_out, &s);
            // One failed run ends the whole comparison. No row has been printed or stored by then,
            // as that happens only after all contenders are measured.
            if (!ok) {
                fprintf(stderr, "subout_bench_view: %s failed\n", c.name);
                return 1;
            }
            cpu.push_back(s);
        }
        c.cpu = Median(cpu);
    }
    // The player decodes the sound too, and plays in real time.
    const double base = runs[2].cpu, paced = runs[3].cpu;
    printf(
        "| 60 s of 1280x720, 25 fps | CPU s | CPU ms per s | ratio to FFmpeg with sound | "
        "ratio to FFmpeg at the pictures' times |\n|---|---:|---:|---:|---:|\n");
    for (const Contender &c : runs) {
        // 60 is the clip's length in seconds, matching --length 60000 above: 3 CPU seconds are
        // shown as 50.0 ms per second.
        printf("| %s | %.2f | %.1f | %.2f | %.2f |\n", c.name, c.cpu, c.cpu * 1000 / 60,
               c.cpu / base, c.cpu / paced);
        result->push_back({{"run", c.name},
                           {"cpu_s", c.cpu},
                           {"ratio", c.cpu / base},
                           {"ratio_paced", c.cpu / paced},
                           {"runs", repeats}});
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int repeats = 3;
    std::string out;
    bool cpu_720p = false;
    std::string view = SUBOUT_VIEW_BIN;
    // An option that takes a value matches only if another argument follows, so a trailing --out
    // ends in the usage message and exit code 2.
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--quick")) {
            repeats = 1;
        } else if (!strcmp(argv[i], "--out") && i + 1 < argc) {
            out = argv[++i];
        } else if (!strcmp(argv[i], "--cpu-720p")) {
            cpu_720p = true;
        } else if (!strcmp(argv[i], "--view") && i + 1 < argc) {
            view = argv[++i];
        } else {
            fprintf(stderr,
                    "usage: subout_bench_view [--quick] [--out FILE]\n"
                    "       subout_bench_view --cpu-720p [--quick] [--view BIN] [--out FILE]\n");
            return 2;
        }
    }
    // mkdtemp writes the final name over the X's, so this must be a writable array, and dir points
    // into it.
    char tmpl[] = "/tmp/subout-bench-view-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir) {
        return 1;
    }
    if (cpu_720p) {
        json result = json::array();
        // The status is held back so that the directory is removed after a failure too; the JSON
        // is written only on success.
        const int status = Cpu720p(dir, repeats, view, &result);
        std::string cleanup = std::string("rm -rf ") + dir;
        if (system(cleanup.c_str()) != 0) {
            fprintf(stderr, "subout_bench_view: could not remove %s\n", dir);
        }
        if (status == 0 && !out.empty()) {
            std::ofstream(out) << result.dump(2) << "\n";
        }
        return status;
    }
    json result = json::array();
    printf(
        "| fps | subtitles | schedule | CPU ms per s of playback | draw error median ms | "
        "appeared, frames early(-)/late(+): count | went |\n|---|---|---|---|---|---|---|\n");
    for (int fps : {25, 60}) {
        const std::string clip = std::string(dir) + "/clip" + std::to_string(fps) + ".mkv";
        const std::string make =
            std::string(SUBOUT_MAKE_CLIP) + " " + clip + " " + std::to_string(fps) + " 2>/dev/null";
        if (system(make.c_str()) != 0) {
            fprintf(stderr, "subout_bench_view: make_clip failed\n");
            return 1;
        }
        // Track ordinals as Play takes them: -1 becomes "--sid no", 0 becomes 1 (text) and 1
        // becomes 2 (bitmap). With the poll run skipped for -1, each frame rate gives five rows.
        for (int sid : {-1, 0, 1}) {
            for (const char *schedule : {"deadline", "poll"}) {
                if (sid < 0 && strcmp(schedule, "poll") == 0) {
                    continue;  // nothing for the library to time
                }
                Figures total;
                double cpu = 0;
                for (int r = 0; r < repeats; ++r) {
                    Figures f;
                    if (!Measure(clip, sid, schedule, dir, &f)) {
                        fprintf(stderr, "subout_bench_view: the player failed\n");
                        return 1;
                    }
                    // Builds the mean over the repeats: 0.04, 0.05 and 0.06 add up to 0.05.
                    cpu += f.cpu_per_s / repeats;
                    // The errors of all repeats are pooled, so the median below is taken over
                    // every draw, not over per-run medians.
                    total.draw_err.insert(total.draw_err.end(), f.draw_err.begin(),
                                          f.draw_err.end());
                    for (const auto &kv : f.frames.appear) {
                        total.frames.appear[kv.first] += kv.second;
                    }
                    for (const auto &kv : f.frames.vanish) {
                        total.frames.vanish[kv.first] += kv.second;
                    }
                }
                const double median = kit::Percentile(total.draw_err, 0.5);
                const char *what = sid < 0 ? "none" : sid == 0 ? "text" : "bitmap";
                // The table cuts the draw error to whole milliseconds, 3.9 to 3, while the JSON
                // keeps the full value. The temporary strings behind c_str() live until printf
                // returns.
                printf("| %d | %s | %s | %.1f | %s | %s | %s |\n", fps, what,
                       sid < 0 ? "-" : schedule, cpu * 1000,
                       sid < 0 ? "-" : std::to_string(static_cast<int>(median)).c_str(),
                       Text(total.frames.appear).c_str(), Text(total.frames.vanish).c_str());
                // Shows each row as soon as it is measured, even when stdout is a pipe or a file.
                fflush(stdout);
                // The frame counts are sums over all repeats, so "runs" is needed to get back to
                // counts per run. Without subtitles the schedule is stored as "deadline", although
                // the table prints "-".
                result.push_back({{"fps", fps},
                                  {"subtitles", what},
                                  {"schedule", schedule},
                                  {"cpu_ms_per_s", cpu * 1000},
                                  {"draw_err_median_ms", median},
                                  {"appeared_frames", Histogram(total.frames.appear)},
                                  {"went_frames", Histogram(total.frames.vanish)},
                                  {"runs", repeats}});
            }
        }
    }
    std::string cleanup = std::string("rm -rf ") + dir;
    if (system(cleanup.c_str()) != 0) {
        fprintf(stderr, "subout_bench_view: could not remove %s\n", dir);
    }
    if (!out.empty()) {
        std::ofstream(out) << result.dump(2) << "\n";
    }
    return 0;
}
