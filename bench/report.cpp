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
#include <utility>
#include <vector>

using Json = nlohmann::ordered_json;

namespace {

// A file that cannot be opened ends the process with status 1. Malformed JSON makes parse throw
// instead, and main catches that.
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

// The unit is chosen before rounding, and milliseconds are the largest: 1500 gives "1.50 µs",
// while 2.5e9 gives "2500.00 ms".
std::string Duration(double ns) {
    if (ns < 1e3) {
        return Fixed(ns, 0) + " ns";
    }
    if (ns < 1e6) {
        return Fixed(ns / 1e3, 2) + " µs";
    }
    return Fixed(ns / 1e6, 2) + " ms";
}

// The shifts round down, which is exact for powers of two: 65536 gives "64 KiB" and 1048576 gives
// "1 MiB", but 1536 would give "1 KiB".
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
    // A unit not listed above is taken as nanoseconds, as is an entry without a unit.
    return t;
}

// Each figure's name, its baseline's name and the words for both. Figures run
// on several threads give two rows: the wall time one call takes on each
// thread, and the CPU time per call.
struct Pairing {
    // A regular expression that has to match the whole benchmark name. It has at most one group,
    // whose text also fills the label.
    const char *pattern;
    // The replacement text for the matched name, where $1 stands for the group. Without $1 every
    // match shares one baseline.
    const char *baseline;
    // The %s is replaced by string search in MicroRows and not by printf. It has to be there
    // exactly when the pattern has a group.
    const char *label;
    const char *baselineLabel;
    bool threaded;
};

// The order here is the order of the rows in the table. A pattern with a group and a label without
// %s would make the replace in MicroRows throw, which ends the whole report.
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
    {"^stats_counting/path:0/mode:([01])$", "send_data/real_time/threads:1",
     "statistics counted on a SendData, %s", "ZQ_SVR_SO_SendData, 1 instance", false},
    {"^stats_counting/path:1/mode:([01])$", "clock_read", "statistics counted on a drawn frame, %s",
     "clock_gettime(CLOCK_MONOTONIC)", false},
    {"^reset_sub_buf/waiting:0/real_time$", "get_sub_num/real_time/threads:1",
     "ZQ_SVR_SO_ResetSubBuf, idle worker", "ZQ_SVR_SO_GetSubNumInBuff, 1 instance", false},
    {"^reset_sub_buf_deadline/waiting:0/real_time$", "get_sub_num/real_time/threads:1",
     "ZQ_SVR_SO_ResetSubBuf, idle worker, deadline mode", "ZQ_SVR_SO_GetSubNumInBuff, 1 instance",
     false},
    {"^reset_sub_buf_deadline/waiting:1/real_time$", "get_sub_num/real_time/threads:1",
     "ZQ_SVR_SO_ResetSubBuf, a frame waiting for its time, deadline mode",
     "ZQ_SVR_SO_GetSubNumInBuff, 1 instance", false},
    {"^reset_sub_buf/waiting:1/real_time$", "get_sub_num/real_time/threads:1",
     "ZQ_SVR_SO_ResetSubBuf, a frame waiting for its time", "ZQ_SVR_SO_GetSubNumInBuff, 1 instance",
     false},
};

// Builds one micro row. With a null base the baseline_name, baseline_ns and ratio keys are left
// out; PrintMicro then shows "-" and Complete counts the baseline as missing.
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
        // The scale would apply to both sides and cancel, so it is left out. Rounding is to two
        // decimals: 1.234 becomes 123.4, then 123, then 1.23.
        row["ratio"] = std::round(ToNs(b, key) / ToNs(*base, key) * 100.0) / 100.0;
    }
    return row;
}

// Walks the pairings in table order and, for each, all benchmarks in file order, so one pairing
// can give several rows, such as one per payload size.
Json MicroRows(const Json &micro) {
    Json rows = Json::array();
    const Json &benchmarks = micro["benchmarks"];
    // Finds a run by its exact name and passes over failed ones, so a failed baseline counts as
    // absent. The pointer leads into micro, which has to outlive its use.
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
            // Aggregate entries such as the complexity fit have another run_type and are skipped;
            // an entry without the key counts as a plain run.
            if (b.value("run_type", "iteration") != "iteration" ||
                b.value("error_occurred", false) || !std::regex_match(name, m, re)) {
                continue;
            }
            // The pattern covers the whole name, so the whole name is replaced:
            // "queue/bytes:256/queued:1" becomes "floor/bytes:256".
            const std::string baseName = std::regex_replace(name, re, p.baseline);
            const Json *base = find(baseName);
            const bool isBytes = name.find("bytes:") != std::string::npos;
            std::string label = p.label;
            // The match holds the whole name plus one entry per group, so a size above 1 means
            // that the pattern has a group and the label a %s to fill.
            if (m.size() > 1) {
                const bool isMode = name.find("mode:") != std::string::npos;
                // The same group means a payload size, a scheduling mode or a thread count
                // depending on the benchmark, and the name tells which. A thread count is shown as
                // instances, since each sending thread has its own.
                const std::string arg = isBytes  ? Bytes(std::stol(m[1].str()))
                                        : isMode ? (m[1].str() == "1" ? "deadline" : "polling")
                                                 : Instances(std::stoi(m[1].str()));
                label.replace(label.find("%s"), 2, arg);
            }
            if (!p.threaded) {
                rows.push_back(Row(label, b, base, p.baselineLabel, "real_time", 1.0));
                continue;
            }
            // Google Benchmark divides by the iterations of all threads together.
            const double threads = b.value("threads", 1);
            // Figure and baseline ran on the same number of threads, so one factor serves both:
            // 100 ns at 4 threads is shown as 400 ns per call on each thread.
            Json row =
                Row(label + ", wall time per call", b, base, p.baselineLabel, "real_time", threads);
            // These two values go only into the JSON result; PrintMicro does not show them.
            row["calls_per_second"] = b.value("items_per_second", 0.0);
            row["refused_per_call"] = b.value("refused_per_call", 0.0);
            rows.push_back(row);
            // CPU time is already summed over the threads and divided by all their iterations, so
            // it is a cost per call without scaling.
            row = Row(label + ", CPU time per call", b, base, p.baselineLabel, "cpu_time", 1.0);
            rows.push_back(row);
        }
    }
    return rows;
}

// Reads only the keys that Row wrote, so it serves fresh rows and those loaded again through
// --combined alike.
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

// Sub-millisecond values keep three decimals and larger ones a single decimal: 0.25 gives "0.250"
// and 12.34 gives "12.3". The sign is ignored for the choice, as errors can be negative.
std::string Ms(const Json &stats, const char *key) {
    if (!stats.contains(key)) {
        return "-";
    }
    const double v = stats[key].get<double>();
    return Fixed(v, std::fabs(v) < 1.0 ? 3 : 1);
}

// Small values keep two decimals, so that a low wake-up rate stays readable, and from 10 up none
// are shown: 3.456 gives "3.46" and 123.4 gives "123".
std::string Num(const Json &j, const char *key) {
    if (!j.contains(key)) {
        return "-";
    }
    const double v = j[key].get<double>();
    return Fixed(v, v < 10.0 ? 2 : 0);
}

// These are the keys of the "contenders" objects in the timing JSON. The index into this array is
// the column number used throughout, so the titles below must keep the same order, and the loop in
// Columns must cover the same count.
const char *const kContenders[] = {"poll", "deadline", "ideal", "gstreamer"};
const char *const kContenderTitles[] = {"libsubout polling", "libsubout deadline",
                                        "ideal deadline thread", "GStreamer appsink, sync"};

// Builds the row name, for example "real-time clock, 8, other cores busy" for 8 instances under
// load without a scenario name of its own.
std::string Scenario(const Json &s) {
    std::string name = s.value("scenario", std::string("real-time clock"));
    name += ", " + std::to_string(s["instances"].get<int>());
    if (s.value("load", false)) {
        name += ", other cores busy";
    }
    return name;
}

// "p50 / p99 / max" of a summary, or "-" without samples.
std::string Triple(const Json &stats) {
    if (!stats.contains("n") || stats["n"].get<int>() == 0) {
        return "-";
    }
    return Ms(stats, "median") + " / " + Ms(stats, "p99") + " / " + Ms(stats, "max");
}

// The contenders that appear in any row of the list, in the fixed column order.
std::vector<int> Columns(const Json &rows) {
    std::vector<int> cols;
    for (int c = 0; c < 4; ++c) {
        for (const Json &r : rows) {
            if (r["contenders"].contains(kContenders[c])) {
                cols.push_back(c);
                // One appearance is enough; going on would add the same column again for each
                // further row.
                break;
            }
        }
    }
    return cols;
}

// Prints the title line and the alignment line. The first column is left-aligned and each
// contender's column right-aligned, so both loops must run over the same columns.
void Header(const char *first, const std::vector<int> &cols) {
    printf("| %s |", first);
    for (int c : cols) {
        printf(" %s |", kContenderTitles[c]);
    }
    printf("\n|---|");
    for (size_t i = 0; i < cols.size(); ++i) {
        printf("---:|");
    }
    printf("\n");
}

// One table over the scenarios: each cell is cell(contender figures) or "-".
template <typename Cell>
void ScenarioTable(const Json &scenarios, const std::vector<int> &cols, Cell cell) {
    Header("clock, instances", cols);
    for (const Json &s : scenarios) {
        printf("| %s |", Scenario(s).c_str());
        for (int c : cols) {
            const Json &all = s["contenders"];
            // The cell function runs only for a contender this scenario has, so it may index its
            // figures directly. Such a lookup on a const object needs the key to exist.
            printf(" %s |", all.contains(kContenders[c]) ? cell(all[kContenders[c]]).c_str() : "-");
        }
        printf("\n");
    }
}

// A count of zero, or no count, leaves the text as it is; 2 adds " (2 missed)". PrintGoals
// searches the measured text for " missed)", so a change of this wording has to be made there too.
std::string WithMissed(const std::string &text, const Json &j, const char *key) {
    const int missed = j.value(key, 0);
    return missed == 0 ? text : text + " (" + std::to_string(missed) + " missed)";
}

void PrintTimingErrors(const Json &t) {
    const Json &sc = t["scenarios"];
    if (sc.empty()) {
        return;
    }
    const std::vector<int> cols = Columns(sc);
    printf(
        "\n#### Draw error (ms of player time, drawn minus due; p50 / p99 / max)\n\n"
        "Stepped clocks: against the true time, which the readings trail by up to a step.\n\n");
    ScenarioTable(sc, cols, [](const Json &c) {
        return WithMissed(Triple(c["draw_error_ms"]), c, "missed");
    });
    // The gstreamer contender gets no column in the clear and blank tables. The cells below index
    // clear_error_ms and blank_ms directly, so each contender that stays has to carry both.
    std::vector<int> clearCols;
    for (int c : cols) {
        if (std::string(kContenders[c]) != "gstreamer") {
            clearCols.push_back(c);
        }
    }
    printf(
        "\n#### Clear error (ms, cleared minus the aim: 30 ms before the end for polling, the end"
        " for the others; p50 / p99 / max)\n\n");
    ScenarioTable(sc, clearCols, [](const Json &c) {
        return WithMissed(Triple(c["clear_error_ms"]), c, "clear_missed");
    });
    printf(
        "\n#### Blank between back-to-back cues (ms from the clear of one to the draw of the next;"
        " p50 / p99 / max)\n\n");
    ScenarioTable(sc, clearCols, [](const Json &c) { return Triple(c["blank_ms"]); });
}

// CPU microseconds and wake-ups share a cell, in the order the heading of the cost table gives; an
// absent figure shows as "-".
std::string CostCell(const Json &c) {
    return Num(c, "cpu_us_per_instance_s") + " / " + Num(c, "wakeups_per_instance_s");
}

void PrintTimingCost(const Json &t) {
    const Json &sc = t["scenarios"];
    if (sc.empty()) {
        return;
    }
    std::vector<int> cols = Columns(sc);
    printf(
        "\n#### CPU µs / wake-ups per instance per second (the contender's own threads)\n\n"
        "The ideal thread wakes once for each distinct moment of the schedule: its wake-ups are\n"
        "the events per second (a draw, a clear, or both at once).\n\n");
    ScenarioTable(sc, cols, [](const Json &c) { return CostCell(c); });
    // The idle rows continue the table that ScenarioTable just printed. They therefore use the
    // same columns, and nothing may be printed in between or Markdown would end the table.
    const Json &idle = t["idle"];
    for (const char *state : {"idle", "idle_after_frames"}) {
        // The row label takes its instance count from the polling figures, so without them there
        // are no idle rows.
        if (!idle.contains("poll")) {
            break;
        }
        printf("| %s, %d |",
               std::string(state) == "idle" ? "idle, no frames yet" : "idle after frames",
               idle["poll"]["instances"].get<int>());
        for (int c : cols) {
            const char *k = kContenders[c];
            // The ideal thread wakes only for events of the schedule and an idle instance has
            // none, so its cell is filled with zeros without a measurement. Other contenders
            // without figures get "-".
            printf(" %s |", idle.contains(k) && idle[k].contains(state)
                                ? CostCell(idle[k][state]).c_str()
                                : (std::string(k) == "ideal" ? "0 / 0" : "-"));
        }
        printf("\n");
    }
}

void PrintEvents(const Json &t) {
    if (!t.contains("events")) {
        return;
    }
    const Json &ev = t["events"];
    const std::vector<int> cols = Columns(ev);
    printf("\n#### Clock events and flushes (ms; p50 / p99 / max)\n\n");
    Header("event", cols);
    // Prints one event row across all columns. The key names the summary to show, and a contender
    // present for the event must have it; the missed count is added whichever key is shown.
    auto row = [&cols](const std::string &label, const Json &e, const char *key) {
        printf("| %s |", label.c_str());
        for (int c : cols) {
            const Json &all = e["contenders"];
            const char *k = kContenders[c];
            printf(" %s |", all.contains(k)
                                ? WithMissed(Triple(all[k][key]), all[k], "missed").c_str()
                                : "-");
        }
        printf("\n");
    };
    for (const Json &e : ev) {
        const std::string name = e["event"].get<std::string>();
        // An event without the notify key is labelled as not notified.
        const std::string how = e.value("notify", false) ? ", notified" : ", not notified";
        if (name == "pause_resume") {
            row("resume 20-100 ms before a cue" + how + ": draw error", e, "draw_error_ms");
        } else if (name == "speed_change") {
            row("speed 1x to 2x or back 50-200 ms before a cue" + how + ": draw error", e,
                "draw_error_ms");
        } else if (name == "jump_back") {
            row("jump back 8 s without a flush" + how + ": jump to flush", e,
                "flush_after_jump_ms");
        } else if (name == "flush") {
            // A flush gives two rows from one entry: how long the call itself took, and how far
            // off the first draw after it was.
            row("ZQ_SVR_SO_ResetSubBuf while a frame waits", e, "reset_waiting_ms");
            row("lone frame due 30-120 ms after the flush: draw error", e, "first_draw_error_ms");
        }
    }
}

// Calls that wait for the worker, in each state measured.
void PrintTimingCalls(const Json &t) {
    printf("\n#### Calls that wait for the worker (ms)\n\n");
    printf("| call | mode | state | n | median | max |\n|---|---|---|---:|---:|---:|\n");
    // Every row reads the same three figures, n, median and max. The count must be present, while
    // an absent median or max prints as "-".
    auto row = [](const char *call, const std::string &mode, const std::string &state,
                  const Json &stats) {
        printf("| %s | %s | %s | %d | %s | %s |\n", call, mode.c_str(), state.c_str(),
               stats["n"].get<int>(), Ms(stats, "median").c_str(), Ms(stats, "max").c_str());
    };
    for (const Json &c : t["control"]) {
        // Entries without a mode count as polling.
        const std::string mode = c.value("mode", std::string("poll"));
        const std::string load = c["load"].get<bool>() ? ", other cores busy" : "";
        row("ZQ_SVR_SO_Create", mode, "1 instance" + load, c["create_ms"]);
        row("ZQ_SVR_SO_ResetSubBuf", mode, "waiting for a cue" + load, c["reset_waiting_ms"]);
        row("ZQ_SVR_SO_Destroy", mode, "waiting for a cue" + load, c["destroy_waiting_ms"]);
    }
    for (const char *mode : {"poll", "deadline"}) {
        if (!t["idle"].contains(mode)) {
            continue;
        }
        row("ZQ_SVR_SO_ResetSubBuf", mode, "idle after frames", t["idle"][mode]["reset_idle_ms"]);
        row("ZQ_SVR_SO_Destroy", mode, "idle after a flush", t["idle"][mode]["destroy_idle_ms"]);
    }
    // At the end of the real-time scenario with the most instances.
    int most = 0;
    // The largest instance count has to be known before any row is chosen, hence a first pass of
    // its own.
    for (const Json &s : t["scenarios"]) {
        most = std::max(most, s["instances"].get<int>());
    }
    for (const Json &s : t["scenarios"]) {
        // Keeps the scenarios at the largest count, normal speed and a 1 ms step, and none at all
        // if the largest count is a single instance. A loaded and an unloaded run can both pass;
        // their state text tells them apart.
        if (s["instances"].get<int>() != most || most < 2 || s.value("rate", 1.0) != 1.0 ||
            s.value("step_ms", 1) != 1) {
            continue;
        }
        for (const char *mode : {"poll", "deadline"}) {
            if (!s["contenders"].contains(mode)) {
                continue;
            }
            const Json &c = s["contenders"][mode];
            const std::string state = "presenting, " + Instances(most) +
                                      (s["load"].get<bool>() ? ", other cores busy" : "");
            row("ZQ_SVR_SO_ResetSubBuf", mode, state, c["reset_ms"]);
            row("ZQ_SVR_SO_Destroy", mode, state, c["destroy_ms"]);
        }
    }
}

// ---- The goals of the deadline mode, judged on this run ------------------

const Json *Figure(const Json &j, const char *key, const char *stat) {
    if (!j.contains(key) || !j[key].contains(stat)) {
        return nullptr;
    }
    return &j[key][stat];
}

// An absent figure becomes NaN, which the goal code relies on: F prints it as "-" and Verdict
// answers "no figure" instead of failing.
double Get(const Json &j, const char *key, const char *stat) {
    const Json *f = Figure(j, key, stat);
    return f == nullptr ? NAN : f->get<double>();
}

struct GoalRow {
    std::string measure;
    std::string goal;
    std::string measured;
    // PrintGoals compares this with the exact text "met", so the wording of Verdict is part of the
    // logic.
    std::string verdict;
};

// "met", or "missed by X ms" (how far the worst limit was exceeded).
std::string Verdict(const std::vector<std::pair<double, double>> &valueAndLimit,
                    const char *unit = " ms") {
    double worst = 0;
    bool any = false;
    for (const auto &[v, limit] : valueAndLimit) {
        // One absent value or limit settles the whole verdict, even if an earlier pair was already
        // over its limit.
        if (std::isnan(v) || std::isnan(limit)) {
            return "no figure";
        }
        // The margin forgives rounding: 1.004 against a limit of 1 is still met, while 1.2 is a
        // miss by 0.20. The excess itself is counted from the limit and not from the margin.
        if (v > limit + 0.005) {  // figures carry three decimals
            worst = std::max(worst, v - limit);
            any = true;
        }
    }
    // With several limits exceeded only the largest excess is told, with two decimals below 10 and
    // none from there on.
    return any ? "**missed** by " + Fixed(worst, worst < 10 ? 2 : 0) + unit : "met";
}

// Fewer decimals as the value grows: 0.5 gives "0.500", 2.5 gives "2.50" and 42 gives "42.0".
std::string F(double v) {
    return std::isnan(v) ? "-" : Fixed(v, std::fabs(v) < 1.0 ? 3 : (std::fabs(v) < 10 ? 2 : 1));
}

// The goals: what a row measures, its goal as the table prints it, and the
// limit a deadline-mode figure is held to, in the unit a miss is told in
// (kOther: the same figure of another contender, GStreamer or polling).
constexpr double kOther = NAN;
struct Goal {
    const char *measure;  // the scenario is added to one that ends in ", "
    const char *goal;
    // NaN marks a goal whose limit comes from another contender's figure. NaN does not compare
    // equal even to itself, so the code asks with std::isnan and not with ==.
    double limit;
    const char *unit;
};

// Each value is an index into kGoals, so a new goal goes into both lists at the same position.
enum GoalId {
    kSteadyDrawP99,  // the real-time scenarios at normal speed on a fine clock
    kSteadyDrawMax,  // ... their worst draw
    kSteadyDrawGst,  // ... and against GStreamer's p99
    kSteadyClear,    // ... their clears
    kSteadyBlank,    // ... the blank between back-to-back frames
    kSteadyCpu,      // ... CPU against GStreamer's
    kSteadyWakeups,  // ... wake-ups against the events
    kOtherRateDraw,  // the scenarios at another speed
    kSteppedDraw,    // the stepped clocks, against polling
    kIdleWakeups,    // an instance with no frames yet
    kIdleAfterWakeups,
    kFlushCall,       // ZQ_SVR_SO_ResetSubBuf while a frame waits
    kFlushFirstDraw,  // the first draw after it
    kPauseNotified,
    kSpeedNotified,
    kJumpNotified,
    kPauseLate,  // the same, not notified
    kSpeedLate,
    kJumpLate,
};

// The entries follow the order of GoalId. A measure ending in ", " is completed with the scenario
// name by its caller; the others stand alone and are used with an empty one.
const Goal kGoals[] = {
    {"draw error, ", "p99 ≤ 1 ms", 1.0, " ms"},
    {"draw error, ", "max ≤ 5 ms", 5.0, " ms"},
    {"draw error, ", "≤ GStreamer's", kOther, " ms"},
    {"clear error, ", "p99 ≤ 1 ms", 1.0, " ms"},
    {"back-to-back blank, ", "none (max ≤ 1 ms)", 1.0, " ms"},
    {"CPU per instance per second, ", "≤ GStreamer's", kOther, " µs"},
    {"wake-ups per instance per second, ", "≤ 1 per event (sends, draws, clears)", kOther, "/s"},
    {"draw error, ", "p99 ≤ 5 ms of player time", 5.0, " ms"},
    {"draw error, ", "p99 ≤ polling's", kOther, " ms"},
    {"wake-ups per instance per second, idle, no frames yet", "≤ 1/s", 1.0, "/s"},
    {"wake-ups per instance per second, idle after frames", "≤ 1/s", 1.0, "/s"},
    {"ZQ_SVR_SO_ResetSubBuf while a frame waits", "≤ 1 ms", 1.0, " ms"},
    {"first draw after a flush", "≤ due + 1 ms", 1.0, " ms"},
    {"pause/resume, notified", "drawn within 1 ms", 1.0, " ms"},
    {"speed change, notified", "drawn within 1 ms (as a notified pause)", 1.0, " ms"},
    {"jump back, notified", "flushed within 1 ms", 1.0, " ms"},
    {"pause/resume, not notified", "drawn ≤ 10 ms late", 10.0, " ms"},
    {"speed change, not notified", "no later than polling's worst", kOther, " ms"},
    {"jump back, not notified", "flushed within 30 ms", 30.0, " ms"},
};

// The events of the control phase: which goal each is held to, and by
// which figure's worst.
struct EventGoal {
    // The event name and the notify flag together select the entry.
    const char *event;
    bool notify;
    GoalId goal;
    // The summary whose maximum is judged: the draw error, or for a jump the time until the flush.
    const char *key;
};
// The flush event is not listed because EventGoals handles it before looking here. Of these goals,
// only the speed change without notice has no fixed limit and is held to polling's worst.
const EventGoal kEventGoals[] = {
    {"pause_resume", true, kPauseNotified, "draw_error_ms"},
    {"speed_change", true, kSpeedNotified, "draw_error_ms"},
    {"jump_back", true, kJumpNotified, "flush_after_jump_ms"},
    {"pause_resume", false, kPauseLate, "draw_error_ms"},
    {"speed_change", false, kSpeedLate, "draw_error_ms"},
    {"jump_back", false, kJumpLate, "flush_after_jump_ms"},
};

// A row of goal id: its measure (with where), goal text, what was measured,
// and the verdict on value against the goal's limit (or `other` for kOther).
GoalRow Row(GoalId id, const std::string &where, const std::string &measured, double value,
            double other = NAN) {
    const Goal &g = kGoals[id];
    // A fixed limit wins over the other contender's figure. If the goal has none and no other
    // value was given, the limit stays NaN and the verdict is "no figure".
    const double limit = std::isnan(g.limit) ? other : g.limit;
    return {g.measure + where, g.goal, measured, Verdict({{value, limit}}, g.unit)};
}

// The real-time scenarios at normal speed on a fine clock: draws (also
// against GStreamer), clears, blanks, CPU and wake-ups.
void SteadyGoals(const Json &s, std::vector<GoalRow> *rows) {
    // The caller has checked that the deadline contender is there; the GStreamer and ideal ones
    // are optional and their figures become NaN without them.
    const Json &c = s["contenders"];
    const Json &d = c["deadline"];
    const std::string where = Scenario(s);
    const double p99 = Get(d, "draw_error_ms", "p99");
    const double max = Get(d, "draw_error_ms", "max");
    const bool gst = c.contains("gstreamer");
    const double gp99 = gst ? Get(c["gstreamer"], "draw_error_ms", "p99") : NAN;
    // The ideal thread's p99 is shown for comparison only and takes no part in the verdict.
    const double ip99 = c.contains("ideal") ? Get(c["ideal"], "draw_error_ms", "p99") : NAN;
    const Goal &p = kGoals[kSteadyDrawP99], &m = kGoals[kSteadyDrawMax];
    // Two or three limits are judged in one row, and the worst excess decides. With a p99 of 0.8,
    // a maximum of 6 and a GStreamer p99 of 0.5 the excesses are 1.0 for the maximum and 0.3
    // against GStreamer, so the row is missed by 1.00 ms.
    std::vector<std::pair<double, double>> checks{{p99, p.limit}, {max, m.limit}};
    if (gst) {
        checks.push_back({p99, gp99});
    }
    // This row is put together by hand because the shared Row function judges a value against a
    // single limit. The goal text names GStreamer only when its limit was checked.
    rows->push_back({p.measure + where,
                     std::string(p.goal) +
                         (gst ? std::string(" and ") + kGoals[kSteadyDrawGst].goal : "") + ", " +
                         m.goal,
                     "p99 " + F(p99) + (gst ? " (GStreamer " + F(gp99) + ")" : "") + ", max " +
                         F(max) + WithMissed("", d, "missed") + "; ideal thread p99 " + F(ip99),
                     Verdict(checks, p.unit)});
    const double cp99 = Get(d, "clear_error_ms", "p99");
    rows->push_back(
        Row(kSteadyClear, where, "p99 " + F(cp99) + WithMissed("", d, "clear_missed"), cp99));
    const double bmax = Get(d, "blank_ms", "max");
    // A scenario without a blank figure gets no row here, where the other goals would say "no
    // figure".
    if (!std::isnan(bmax)) {
        rows->push_back(Row(kSteadyBlank, where, "max " + F(bmax), bmax));
    }
    // The CPU goal is purely a comparison, so without GStreamer there is nothing to hold it to and
    // the row is dropped.
    if (gst) {
        const double cpu = d["cpu_us_per_instance_s"].get<double>();
        const double gcpu = c["gstreamer"]["cpu_us_per_instance_s"].get<double>();
        rows->push_back(
            Row(kSteadyCpu, where, F(cpu) + " µs (GStreamer " + F(gcpu) + ")", cpu, gcpu));
    }
    const double wk = d["wakeups_per_instance_s"].get<double>();
    // The limit is the scenario's own event rate. If it was not recorded, the NaN turns the
    // verdict into "no figure".
    const double ev = d.value("events_per_instance_s", NAN);
    rows->push_back(Row(kSteadyWakeups, where, F(wk) + " (events " + F(ev) + ")", wk, ev));
}

// The control phase's events: a flush while a frame waits and the first
// draw after it; pauses, speed changes and jumps, notified or not.
void EventGoals(const Json &e, std::vector<GoalRow> *rows) {
    // As in SteadyGoals, the caller has made sure that the deadline contender is present.
    const Json &c = e["contenders"];
    const Json &d = c["deadline"];
    const Json *poll = c.contains("poll") ? &c["poll"] : nullptr;
    const std::string name = e["event"].get<std::string>();
    const bool notify = e.value("notify", false);
    // Either empty or the " (n missed)" text. It is added to the measured column, where PrintGoals
    // finds it and withdraws a "met".
    const std::string missed = WithMissed("", d, "missed");
    // Events are judged by their worst case, not by a percentile as the steady draws partly are.
    auto maxOf = [](const Json &j, const char *key) { return Get(j, key, "max"); };
    if (name == "flush") {
        const double r = maxOf(d, "reset_waiting_ms");
        rows->push_back(Row(kFlushCall, "", "max " + F(r), r));
        const double f = maxOf(d, "first_draw_error_ms");
        rows->push_back(Row(kFlushFirstDraw, "", "max " + F(f) + missed, f));
        // The flush has its own two goals and no entry in kEventGoals, so the search below would
        // find nothing for it.
        return;
    }
    for (const EventGoal &g : kEventGoals) {
        if (g.event != name || g.notify != notify) {
            continue;
        }
        const double v = maxOf(d, g.key);
        // A goal with a fixed limit needs only the deadline figure. A relative one needs polling's
        // worst as well, and without a polling contender it adds no row.
        if (!std::isnan(kGoals[g.goal].limit)) {
            rows->push_back(Row(g.goal, "", "max " + F(v) + missed, v));
        } else if (poll != nullptr) {
            const double pv = maxOf(*poll, g.key);
            rows->push_back(
                Row(g.goal, "", "max " + F(v) + " (polling " + F(pv) + ")" + missed, v, pv));
        }
    }
}

// Collects all rows before printing, because the verdicts are corrected afterwards and a run
// without deadline figures should print no heading either.
void PrintGoals(const Json &t) {
    std::vector<GoalRow> rows;
    for (const Json &s : t["scenarios"]) {
        const Json &c = s["contenders"];
        if (!c.contains("deadline")) {
            continue;
        }
        const Json &d = c["deadline"];
        const double rate = s.value("rate", 1.0);
        const int step = s.value("step_ms", 1);
        const double p99 = Get(d, "draw_error_ms", "p99");
        // Normal speed with a 1 ms step gets the full set of goals. Any other speed is judged by
        // its p99 alone, whatever its step. What remains is a stepped clock at normal speed, which
        // is compared with polling and skipped without it.
        if (rate == 1.0 && step == 1) {
            SteadyGoals(s, &rows);
        } else if (rate != 1.0) {
            rows.push_back(Row(kOtherRateDraw, Scenario(s), "p99 " + F(p99), p99));
        } else if (c.contains("poll")) {
            const double pp99 = Get(c["poll"], "draw_error_ms", "p99");
            rows.push_back(Row(kSteppedDraw, Scenario(s),
                               "p99 " + F(p99) + " (polling " + F(pp99) + ")", p99, pp99));
        }
    }
    if (t["idle"].contains("deadline")) {
        const Json &idle = t["idle"]["deadline"];
        // Pairs each idle state's key in the JSON with its goal, so that both go through the same
        // loop.
        const std::pair<const char *, GoalId> states[] = {{"idle", kIdleWakeups},
                                                          {"idle_after_frames", kIdleAfterWakeups}};
        for (const auto &[state, goal] : states) {
            const double wk = idle[state]["wakeups_per_instance_s"].get<double>();
            rows.push_back(Row(goal, "", F(wk), wk));
        }
    }
    // The value call returns a copy, which the loop keeps alive until it ends; a result without
    // events gives an empty list and no rows.
    for (const Json &e : t.value("events", Json::array())) {
        if (e["contenders"].contains("deadline")) {
            EventGoals(e, &rows);
        }
    }
    if (rows.empty()) {
        return;
    }
    // A cue never drawn (or cleared) misses its row whatever the figures say.
    for (GoalRow &r : rows) {
        // Only a "met" is replaced. A miss by an amount or "no figure" already says that the goal
        // was not reached and keeps its more exact text.
        if (r.verdict == "met" && r.measured.find(" missed)") != std::string::npos) {
            r.verdict = "**missed** (cues not drawn or cleared)";
        }
    }
    printf("\n#### Goals of the deadline mode, judged on this run\n\n");
    printf("| measure (deadline mode) | goal | measured | verdict |\n|---|---|---|---|\n");
    for (const GoalRow &r : rows) {
        printf("| %s | %s | %s | %s |\n", r.measure.c_str(), r.goal.c_str(), r.measured.c_str(),
               r.verdict.c_str());
    }
}

void PrintTiming(const Json &t) {
    const Json &m = t["machine"];
    std::string pinned;
    for (const Json &c : m.value("pinned_cpus", Json::array())) {
        // Joins the CPU numbers with commas and puts none before the first, such as "2,3".
        pinned += (pinned.empty() ? "" : ",") + std::to_string(c.get<int>());
    }
    const std::string gst = m.value("gstreamer", std::string());
    printf("\nMachine: %s, %d CPUs, %s; pinned to CPUs %s; %s; commit %s; %s; timing mode %s.\n",
           m["cpu_model"].get<std::string>().c_str(), m["cpus"].get<int>(),
           m["kernel"].get<std::string>().c_str(), pinned.c_str(),
           gst.empty() ? "without GStreamer" : gst.c_str(),
           m.value("commit", std::string("?")).c_str(), m.value("date", std::string("?")).c_str(),
           t["mode"].get<std::string>().c_str());
    // Results without this flag count as polling only, and the note explains why the tables have
    // no deadline column.
    if (!m.value("deadline_mode", false)) {
        printf("\nThis build has no deadline mode (ZQ_SVR_SO_SetSchedule): polling only.\n");
    }

    PrintTimingErrors(t);
    PrintTimingCost(t);
    PrintEvents(t);
    PrintTimingCalls(t);
    PrintGoals(t);
    // The memory line is taken from the polling idle figures. Without them the function ends here,
    // so the flood lines below are not printed either.
    if (!t["idle"].contains("poll")) {
        return;
    }
    const Json &idle = t["idle"]["poll"];
    printf("\nMemory per instance (%d created minus none): resident %.0f KiB, virtual %.0f KiB.\n",
           idle["instances"].get<int>(), idle["rss_kib_per_instance"].get<double>(),
           idle["vm_kib_per_instance"].get<double>());
    for (const Json &f : t.value("flood", Json::array())) {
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
    // Reports a gap and carries on, so that one run lists everything that is missing and not just
    // the first item.
    auto fail = [&ok](const std::string &what) {
        fprintf(stderr, "report: missing %s\n", what.c_str());
        ok = false;
    };
    // Only sections that are present are checked, so a report made from the micro figures alone
    // can be complete.
    if (all.contains("micro")) {
        if (all["micro"].empty()) {
            fail("micro figures");
        }
        for (const Json &r : all["micro"]) {
            // Row leaves the ratio out exactly when no baseline was found, so its absence is the
            // sign to look for.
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
            // An iterator is used here because the message needs the contender's key as well as
            // its figures.
            for (auto c = s["contenders"].begin(); c != s["contenders"].end(); ++c) {
                if (c.value()["draw_error_ms"]["n"].get<int>() == 0) {
                    fail("draws of " + c.key() + " in scenario " + Scenario(s));
                }
            }
        }
        // The order of the tests matters: each contains has to pass before the next part indexes
        // into that object.
        if (!t["idle"].contains("poll") ||
            !t["idle"]["poll"]["idle"].contains("cpu_us_per_instance_s") ||
            t["idle"]["poll"]["destroy_idle_ms"]["n"].get<int>() == 0) {
            fail("idle figures");
        }
        if (!t.contains("events") || t["events"].empty()) {
            fail("clock event figures");
        }
        for (const Json &e : t.value("events", Json::array())) {
            for (auto c = e["contenders"].begin(); c != e["contenders"].end(); ++c) {
                // Which summary an event carries depends on its kind, so one of the three with at
                // least one sample is enough. The flush event is covered by its first draw, as the
                // duration of the call is not in this list.
                bool any = false;
                for (const char *key :
                     {"draw_error_ms", "flush_after_jump_ms", "first_draw_error_ms"}) {
                    any = any || (c.value().contains(key) && c.value()[key]["n"].get<int>() > 0);
                }
                if (!any) {
                    fail(e["event"].get<std::string>() + " figures of " + c.key());
                }
            }
        }
        for (const Json &c : t["control"]) {
            // The samples of the destroy call stand for the whole control entry; the create and
            // flush summaries are not looked at.
            if (c["destroy_waiting_ms"]["n"].get<int>() == 0) {
                fail("create, flush and destroy figures");
            }
        }
        // Exactly two flood runs are expected, so a change in their number has to be matched here.
        if (!t.contains("flood") || t["flood"].size() != 2) {
            fail("flood figures");
        }
    }
    return ok;
}

// Returns the exit status: 2 for wrong usage, 1 when --check finds a gap and 0 otherwise. Without
// --check an incomplete result still gives 0.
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
    // A combined file takes precedence: the micro, timing and output paths are then ignored and
    // nothing is written.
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
        // The rows are stored first and printed from there, so the tables show the same data as
        // the written file. The ordered JSON type keeps the keys in the order they are added.
        all["micro"] = MicroRows(micro);
        all["micro_context"] = micro["context"];
        PrintMicro(all["micro"]);
    }
    if (!timingPath.empty()) {
        // The timing figures are kept as loaded, without reshaping, which is why --combined can
        // hand them to the same printing code.
        all["timing"] = Load(timingPath);
        PrintTiming(all["timing"]);
    }
    if (!outPath.empty()) {
        // The temporary stream is flushed and closed at the end of this statement, before the
        // completeness check, so the file is written even when --check then fails.
        std::ofstream(outPath) << all.dump(2) << "\n";
    }
    return check && !Complete(all) ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Parse errors, values of an unexpected type and failed number conversions all derive from
    // std::exception, so input of the wrong shape ends in one message and status 1. Tables printed
    // before the error stay on the output.
    try {
        return Run(argc, argv);
    } catch (const std::exception &e) {
        fprintf(stderr, "report: unexpected input: %s\n", e.what());
        return 1;
    }
}
