// Turns the figures of subout_bench_micro (Google Benchmark JSON) and
// subout_bench_timing into Markdown tables, each figure beside its baseline,
// and writes both into one JSON file.
//
// Usage: subout_bench_report [--micro FILE] [--timing FILE] [--out FILE] [--check]
//        subout_bench_report --combined FILE   (prints the tables of a written result again)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

using Json = nlohmann::ordered_json;

namespace {

Json Load(const std::string &path) {
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "report: cannot read %s\n", path.c_str());
        exit(1);
    }
    return Json::parse(in);
}

std::string Fixed(double v, int decimals) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string Duration(double ns) {
    if (ns < 1e3) {
        return Fixed(ns, 0) + " ns";
    }
    if (ns < 1e6) {
        return Fixed(ns / 1e3, 2) + " µs";
    }
    return Fixed(ns / 1e6, 2) + " ms";
}

std::string Bytes(long bytes) {
    if (bytes >= (1L << 20)) {
        return std::to_string(bytes >> 20) + " MiB";
    }
    if (bytes >= 1024) {
        return std::to_string(bytes >> 10) + " KiB";
    }
    return std::to_string(bytes) + " B";
}

std::string Instances(int n) {
    return std::to_string(n) + (n == 1 ? " instance" : " instances");
}

// Time per iteration in ns; key "real_time" or "cpu_time".
double ToNs(const Json &b, const char *key) {
    const std::string unit = b.value("time_unit", "ns");
    const double t = b[key].get<double>();
    if (unit == "us") {
        return t * 1e3;
    }
    if (unit == "ms") {
        return t * 1e6;
    }
    if (unit == "s") {
        return t * 1e9;
    }
    return t;
}

// Each figure's name, its baseline's name and the words for both. Figures run
// on several threads give two rows: the wall time one call takes on each
// thread, and the CPU time per call.
struct Pairing {
    const char *pattern;
    const char *baseline;
    const char *label;
    const char *baselineLabel;
    bool threaded;
};

const Pairing kPairings[] = {
    {"^queue/bytes:(\\d+)/queued:0$", "floor/bytes:$1", "SoQueuePut + Get + Free, %s",
     "malloc + memcpy + free", false},
    {"^queue/bytes:(\\d+)/queued:1$", "floor/bytes:$1",
     "SoQueuePut + Get + Free, %s, one frame waiting", "malloc + memcpy + free", false},
    {"^merge_pair/bytes:(\\d+)/merge:1$", "merge_pair/bytes:$1/merge:0",
     "two puts of %s, same pts (merged), drain", "two puts, different pts, drain", false},
    {"^send_data/real_time/threads:(\\d+)$", "floor_threads/real_time/threads:$1",
     "ZQ_SVR_SO_SendData, 64 B, %s on own threads", "malloc + memcpy + free, same threads", true},
    {"^get_sub_num/real_time/threads:(\\d+)$", "queue_num/real_time/threads:$1",
     "ZQ_SVR_SO_GetSubNumInBuff, %s on own threads", "SoQueueNum, same threads", true},
    {"^reset_sub_buf/waiting:0/real_time$", "get_sub_num/real_time/threads:1",
     "ZQ_SVR_SO_ResetSubBuf, idle worker", "ZQ_SVR_SO_GetSubNumInBuff, 1 instance", false},
    {"^reset_sub_buf/waiting:1/real_time$", "get_sub_num/real_time/threads:1",
     "ZQ_SVR_SO_ResetSubBuf, a frame waiting for its time", "ZQ_SVR_SO_GetSubNumInBuff, 1 instance",
     false},
};

Json Row(const std::string &label, const Json &b, const Json *base, const char *baseLabel,
         const char *key, double scale) {
    Json row;
    row["figure"] = label;
    row["name"] = b["name"];
    row["ns"] = ToNs(b, key) * scale;
    row["baseline"] = baseLabel;
    if (base != nullptr) {
        row["baseline_name"] = (*base)["name"];
        row["baseline_ns"] = ToNs(*base, key) * scale;
        row["ratio"] = std::round(ToNs(b, key) / ToNs(*base, key) * 100.0) / 100.0;
    }
    return row;
}

Json MicroRows(const Json &micro) {
    Json rows = Json::array();
    const Json &benchmarks = micro["benchmarks"];
    auto find = [&benchmarks](const std::string &name) -> const Json * {
        for (const Json &b : benchmarks) {
            if (b.value("name", "") == name && !b.value("error_occurred", false)) {
                return &b;
            }
        }
        return nullptr;
    };
    for (const Pairing &p : kPairings) {
        const std::regex re(p.pattern);
        for (const Json &b : benchmarks) {
            const std::string name = b.value("name", "");
            std::smatch m;
            if (b.value("run_type", "iteration") != "iteration" ||
                b.value("error_occurred", false) || !std::regex_match(name, m, re)) {
                continue;
            }
            const std::string baseName = std::regex_replace(name, re, p.baseline);
            const Json *base = find(baseName);
            const bool isBytes = name.find("bytes:") != std::string::npos;
            std::string label = p.label;
            if (m.size() > 1) {
                const std::string arg =
                    isBytes ? Bytes(std::stol(m[1].str())) : Instances(std::stoi(m[1].str()));
                label.replace(label.find("%s"), 2, arg);
            }
            if (!p.threaded) {
                rows.push_back(Row(label, b, base, p.baselineLabel, "real_time", 1.0));
                continue;
            }
            // Google Benchmark divides by the iterations of all threads together.
            const double threads = b.value("threads", 1);
            Json row =
                Row(label + ", wall time per call", b, base, p.baselineLabel, "real_time", threads);
            row["calls_per_second"] = b.value("items_per_second", 0.0);
            row["refused_per_call"] = b.value("refused_per_call", 0.0);
            rows.push_back(row);
            row = Row(label + ", CPU time per call", b, base, p.baselineLabel, "cpu_time", 1.0);
            rows.push_back(row);
        }
    }
    return rows;
}

void PrintMicro(const Json &rows) {
    printf("\n#### Micro figures (time per operation; ratio = figure / baseline, same run)\n\n");
    printf("| figure | time | baseline | time | ratio |\n|---|---:|---|---:|---:|\n");
    for (const Json &r : rows) {
        printf("| %s | %s | %s | %s | %s |\n", r["figure"].get<std::string>().c_str(),
               Duration(r["ns"].get<double>()).c_str(), r["baseline"].get<std::string>().c_str(),
               r.contains("baseline_ns") ? Duration(r["baseline_ns"].get<double>()).c_str() : "-",
               r.contains("ratio") ? Fixed(r["ratio"].get<double>(), 2).c_str() : "-");
    }
}

std::string Ms(const Json &stats, const char *key) {
    if (!stats.contains(key)) {
        return "-";
    }
    const double v = stats[key].get<double>();
    return Fixed(v, std::fabs(v) < 1.0 ? 3 : 1);
}

std::string Num(const Json &j, const char *key) {
    if (!j.contains(key)) {
        return "-";
    }
    const double v = j[key].get<double>();
    return Fixed(v, v < 10.0 ? 2 : 0);
}

std::string Scenario(const Json &s) {
    return std::to_string(s["instances"].get<int>()) + (s["load"].get<bool>() ? ", loaded" : "");
}

// Draw and clear errors of each scenario.
void PrintTimingErrors(const Json &t) {
    printf("\n#### Draw error (ms, clock at draw minus due time; allowed -20 .. about +10)\n\n");
    printf(
        "| instances | draws | min | median | p99 | p99.9 | max | < -20 | > +10 | missed |"
        " ideal median | ideal p99 | ideal max |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Json &s : t["scenarios"]) {
        const Json &d = s["draw_error_ms"];
        const Json &i = s["ideal_draw_error_ms"];
        printf("| %s | %d | %s | %s | %s | %s | %s | %d | %d | %d | %s | %s | %s |\n",
               Scenario(s).c_str(), d["n"].get<int>(), Ms(d, "min").c_str(),
               Ms(d, "median").c_str(), Ms(d, "p99").c_str(), Ms(d, "p999").c_str(),
               Ms(d, "max").c_str(), s["draw_early_beyond_window"].get<int>(),
               s["draw_late_beyond_window"].get<int>(), s["missed"].get<int>(),
               Ms(i, "median").c_str(), Ms(i, "p99").c_str(), Ms(i, "max").c_str());
    }

    printf("\n#### Clear error (ms, clock at clear minus 30 ms before the end)\n\n");
    printf(
        "| instances | clears | min | median | p99 | p99.9 | max | ideal median | ideal p99 |"
        " ideal max |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Json &s : t["scenarios"]) {
        const Json &c = s["clear_error_ms"];
        const Json &i = s["ideal_clear_error_ms"];
        printf("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s |\n", Scenario(s).c_str(),
               c["n"].get<int>(), Ms(c, "min").c_str(), Ms(c, "median").c_str(),
               Ms(c, "p99").c_str(), Ms(c, "p999").c_str(), Ms(c, "max").c_str(),
               Ms(i, "median").c_str(), Ms(i, "p99").c_str(), Ms(i, "max").c_str());
    }
}

// CPU time and wake-ups, idle and presenting.
void PrintTimingCost(const Json &t) {
    const Json &idle = t["idle"];
    printf("\n#### CPU time and wake-ups per instance per second\n\n");
    printf(
        "| state | instances | CPU µs/s | wake-ups/s | clock calls/s | ideal CPU µs/s |"
        " ideal wake-ups/s |\n");
    printf("|---|---|---:|---:|---:|---:|---:|\n");
    printf("| idle, no frames yet | %d | %s | %s | - | - | - |\n", idle["instances"].get<int>(),
           Num(idle["idle"], "cpu_us_per_instance_s").c_str(),
           Num(idle["idle"], "wakeups_per_instance_s").c_str());
    printf("| idle after frames | %d | %s | %s | - | - | - |\n", idle["instances"].get<int>(),
           Num(idle["idle_after_frames"], "cpu_us_per_instance_s").c_str(),
           Num(idle["idle_after_frames"], "wakeups_per_instance_s").c_str());
    for (const Json &s : t["scenarios"]) {
        printf("| presenting | %s | %s | %s | %s | %s | %s |\n", Scenario(s).c_str(),
               Num(s, "cpu_us_per_instance_s").c_str(), Num(s, "wakeups_per_instance_s").c_str(),
               Num(s, "clock_calls_per_instance_s").c_str(),
               Num(s, "ideal_cpu_us_per_instance_s").c_str(),
               Num(s, "ideal_wakeups_per_instance_s").c_str());
    }
}

// Calls that wait for the worker, in each state measured.
void PrintTimingCalls(const Json &t) {
    const Json &idle = t["idle"];
    printf("\n#### Calls that wait for the worker (ms)\n\n");
    printf("| call | state | n | median | max |\n|---|---|---:|---:|---:|\n");
    auto row = [](const char *call, const std::string &state, const Json &stats) {
        printf("| %s | %s | %d | %s | %s |\n", call, state.c_str(), stats["n"].get<int>(),
               Ms(stats, "median").c_str(), Ms(stats, "max").c_str());
    };
    for (const Json &c : t["control"]) {
        const std::string load = c["load"].get<bool>() ? ", loaded" : "";
        row("ZQ_SVR_SO_Create", "1 instance" + load, c["create_ms"]);
        row("ZQ_SVR_SO_ResetSubBuf", "waiting for a cue" + load, c["reset_waiting_ms"]);
        row("ZQ_SVR_SO_Destroy", "waiting for a cue" + load, c["destroy_waiting_ms"]);
    }
    row("ZQ_SVR_SO_ResetSubBuf", "idle after frames", idle["reset_idle_ms"]);
    row("ZQ_SVR_SO_Destroy", "idle after a flush", idle["destroy_idle_ms"]);
    // Calls at the end of a scenario: only the largest one has samples enough
    // for a table (every scenario's figures are in the JSON).
    int most = 0;
    for (const Json &s : t["scenarios"]) {
        most = std::max(most, s["instances"].get<int>());
    }
    for (const Json &s : t["scenarios"]) {
        if (s["instances"].get<int>() != most || most < 2) {
            continue;
        }
        const std::string state =
            "presenting, " + Instances(most) + (s["load"].get<bool>() ? ", loaded" : "");
        row("ZQ_SVR_SO_ResetSubBuf", state, s["reset_ms"]);
        row("ZQ_SVR_SO_Destroy", state, s["destroy_ms"]);
    }
}

void PrintTiming(const Json &t) {
    const Json &m = t["machine"];
    printf("\nMachine: %s, %d CPUs, %s; timing mode %s.\n",
           m["cpu_model"].get<std::string>().c_str(), m["cpus"].get<int>(),
           m["kernel"].get<std::string>().c_str(), t["mode"].get<std::string>().c_str());

    PrintTimingErrors(t);
    PrintTimingCost(t);
    PrintTimingCalls(t);
    const Json &idle = t["idle"];
    printf("\nMemory per instance (%d created minus none): resident %.0f KiB, virtual %.0f KiB.\n",
           idle["instances"].get<int>(), idle["rss_kib_per_instance"].get<double>(),
           idle["vm_kib_per_instance"].get<double>());
    for (const Json &f : t["flood"]) {
        printf(
            "One instance flooded with %d-byte frames: %s after %u frames, resident +%.0f KiB.\n",
            f["payload_bytes"].get<int>(), f["refused"].get<bool>() ? "refused" : "still taking",
            f["accepted"].get<unsigned>(), f["rss_kib"].get<double>());
    }
}

// Whether the harness produced every figure: each micro figure found its
// baseline, each timing scenario drew cues, and the idle and control phases ran.
// Looks at no value of a figure.
bool Complete(const Json &all) {
    bool ok = true;
    auto fail = [&ok](const std::string &what) {
        fprintf(stderr, "report: missing %s\n", what.c_str());
        ok = false;
    };
    if (all.contains("micro")) {
        if (all["micro"].empty()) {
            fail("micro figures");
        }
        for (const Json &r : all["micro"]) {
            if (!r.contains("ratio")) {
                fail("baseline of " + r["name"].get<std::string>());
            }
        }
    }
    if (all.contains("timing")) {
        const Json &t = all["timing"];
        if (t["scenarios"].empty()) {
            fail("timing scenarios");
        }
        for (const Json &s : t["scenarios"]) {
            if (s["draw_error_ms"]["n"].get<int>() == 0) {
                fail("draws in scenario " + Scenario(s));
            }
        }
        if (!t["idle"]["idle"].contains("cpu_us_per_instance_s") ||
            t["idle"]["destroy_idle_ms"]["n"].get<int>() == 0) {
            fail("idle figures");
        }
        for (const Json &c : t["control"]) {
            if (c["destroy_waiting_ms"]["n"].get<int>() == 0) {
                fail("create, flush and destroy figures");
            }
        }
        if (!t.contains("flood") || t["flood"].size() != 2) {
            fail("flood figures");
        }
    }
    return ok;
}

int Run(int argc, char **argv) {
    std::string microPath;
    std::string timingPath;
    std::string outPath;
    std::string combinedPath;
    bool check = false;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check") {
            check = true;
        } else if (i + 1 < argc && arg == "--micro") {
            microPath = argv[++i];
        } else if (i + 1 < argc && arg == "--timing") {
            timingPath = argv[++i];
        } else if (i + 1 < argc && arg == "--combined") {
            combinedPath = argv[++i];
        } else if (i + 1 < argc && arg == "--out") {
            outPath = argv[++i];
        } else {
            usage = true;
        }
    }
    if (usage || (microPath.empty() && timingPath.empty() && combinedPath.empty())) {
        fprintf(stderr,
                "usage: %s [--micro FILE] [--timing FILE] [--out FILE] [--check]\n"
                "       %s --combined FILE\n",
                argv[0], argv[0]);
        return 2;
    }
    if (!combinedPath.empty()) {
        const Json all = Load(combinedPath);
        if (all.contains("micro")) {
            PrintMicro(all["micro"]);
        }
        if (all.contains("timing")) {
            PrintTiming(all["timing"]);
        }
        return check && !Complete(all) ? 1 : 0;
    }
    Json all;
    if (!microPath.empty()) {
        const Json micro = Load(microPath);
        all["micro"] = MicroRows(micro);
        all["micro_context"] = micro["context"];
        PrintMicro(all["micro"]);
    }
    if (!timingPath.empty()) {
        all["timing"] = Load(timingPath);
        PrintTiming(all["timing"]);
    }
    if (!outPath.empty()) {
        std::ofstream(outPath) << all.dump(2) << "\n";
    }
    return check && !Complete(all) ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception &e) {
        fprintf(stderr, "report: unexpected input: %s\n", e.what());
        return 1;
    }
}
