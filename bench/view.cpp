// subout_bench_view: runs the video player headless on generated clips at 25
// and 60 fps and reports the CPU it takes per second of playback without
// subtitles, with text and with bitmaps, and how many video frames early or
// late the subtitles appeared and went, with the library on each scheduling
// mode (--schedule deadline and poll).
//   subout_bench_view [--quick] [--out FILE]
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

// Runs the player on clip; returns the child's CPU seconds and fills trace.
bool Play(const std::string &clip, int sid, const char *schedule, const std::string &trace,
          double *cpu) {
    fflush(stdout);  // the child must not write our buffered output again
    pid_t pid = fork();
    if (pid == 0) {
        // sid is an ordinal, -1 none; --sid counts from 1.
        const std::string sid_arg = sid < 0 ? "no" : std::to_string(sid + 1);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) {
            _exit(127);
        }
        execl(SUBOUT_VIEW_BIN, SUBOUT_VIEW_BIN, clip.c_str(), "--headless", "--sid",
              sid_arg.c_str(), "--schedule", schedule, "--trace", trace.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return false;
    }
    *cpu = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
    return true;
}

struct Figures {
    double cpu_per_s = 0;
    std::vector<double> draw_err;
    kit::FrameErrors frames;
};

bool Measure(const std::string &clip, int sid, const char *schedule, const std::string &dir,
             Figures *f) {
    const std::string trace = dir + "/trace.jsonl";
    double cpu = 0;
    if (!Play(clip, sid, schedule, trace, &cpu)) {
        return false;
    }
    std::ifstream in(trace);
    std::vector<kit::Presented> presented;
    int64_t first = -1, last = 0;
    for (std::string line; std::getline(in, line);) {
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

json Histogram(const std::map<int, int> &h) {
    json j = json::object();
    for (const auto &kv : h) {
        j[std::to_string(kv.first)] = kv.second;
    }
    return j;
}

std::string Text(const std::map<int, int> &h) {
    std::string s;
    for (const auto &kv : h) {
        s += (s.empty() ? "" : " ") + std::to_string(kv.first) + ":" + std::to_string(kv.second);
    }
    return s.empty() ? "-" : s;
}

}  // namespace

int main(int argc, char **argv) {
    int repeats = 3;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--quick")) {
            repeats = 1;
        } else if (!strcmp(argv[i], "--out") && i + 1 < argc) {
            out = argv[++i];
        } else {
            fprintf(stderr, "usage: subout_bench_view [--quick] [--out FILE]\n");
            return 2;
        }
    }
    char tmpl[] = "/tmp/subout-bench-view-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir) {
        return 1;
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
                    cpu += f.cpu_per_s / repeats;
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
                printf("| %d | %s | %s | %.1f | %s | %s | %s |\n", fps, what,
                       sid < 0 ? "-" : schedule, cpu * 1000,
                       sid < 0 ? "-" : std::to_string(static_cast<int>(median)).c_str(),
                       Text(total.frames.appear).c_str(), Text(total.frames.vanish).c_str());
                fflush(stdout);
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
