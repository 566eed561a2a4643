// Loading figures of the reference player: LoadMedia on generated SubRip files
// of 1,000 to 10,000 cues, in the three shapes that matter to composition.
// The big-O row shows how the time grows with the number of cues; it should
// stay linear (a few % of n log n at most).
#include <benchmark/benchmark.h>
#include <locale.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "subtitle_file.h"

namespace {

enum Shape { kInTurn, kSameStart, kOverlapping };

std::string SrtTime(long long ms) {
    char buf[32];
    snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60,
             ms / 1000 % 60, ms % 1000);
    return buf;
}

// One cue after the other; all starting at once (different ends); or each
// running over the next three.
std::string WriteFile(Shape shape, int n) {
    std::string path = "/tmp/subout-bench-load-" + std::to_string(getpid()) + "-" +
                       std::to_string(shape) + "-" + std::to_string(n) + ".srt";
    std::ofstream out(path);
    for (int i = 0; i < n; ++i) {
        long long start = shape == kSameStart ? 1000 : 1000 + 1000LL * i;
        long long end = shape == kInTurn      ? start + 900
                        : shape == kSameStart ? 2000 + 10LL * i
                                              : start + 3500;
        out << i + 1 << "\n"
            << SrtTime(start) << " --> " << SrtTime(end) << "\nCue number " << i + 1
            << " says a line of ordinary length\n\n";
    }
    return path;
}

void BM_Load(benchmark::State &state, Shape shape) {
    int n = static_cast<int>(state.range(0));
    std::string path = WriteFile(shape, n);
    for (auto _ : state) {
        kit::Media media;
        std::string err;
        if (!kit::LoadMedia(path, 0, kit::Layout{}, &media, &err)) {
            state.SkipWithError(err.c_str());
            break;
        }
        benchmark::DoNotOptimize(media.items.data());
    }
    state.SetComplexityN(n);
    state.counters["cues"] = n;
    unlink(path.c_str());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Load, in_turn, kInTurn)
    ->Name("load/in_turn")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_CAPTURE(BM_Load, same_start, kSameStart)
    ->Name("load/same_start")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_CAPTURE(BM_Load, overlapping, kOverlapping)
    ->Name("load/overlapping")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

int main(int argc, char **argv) {
    setlocale(LC_CTYPE, "C.UTF-8");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
