/*
 * Turns argv into a CommonOptions and either lets the player go on or hands back an exit status
 * with the text to print. ParseCommandLine joins the common option table with the player's own,
 * then sends each parsed id to ApplyCommon or to the player's callback; both answer with a message
 * that is empty on success, and the first non-empty one ends the parse. Checks that involve
 * several options or the FILE words wait until the loop is over. Options already applied stay in
 * *o when a later one fails, so its contents count only after a return of -1.
 */
#include "command_line.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "subout_version.h"
#include "time_text.h"

namespace kit {

namespace {

// The word getopt_long stopped at: the one it passed, or a cluster of short
// options such as -fs it is still inside (there optind has not moved on).
std::string ErrorWord(int argc, char **argv) {
    // When a long option lacks its value, optopt may hold an id from 1000 up; the range test keeps
    // that out of strchr, which would search for it as a char.
    if (optopt > 0 && optopt < 128 && optind < argc && argv[optind][0] == '-' &&
        argv[optind][1] != '-' && strchr(argv[optind] + 1, optopt)) {
        return argv[optind];
    }
    // Here optind is already past the bad word: with --sid as the last word and no value, optind
    // equals argc and the word before it is --sid.
    return argv[optind > 0 ? optind - 1 : 0];
}

}  // namespace

const char kTimeSyntaxHelp[] =
    "Times are seconds (90, 1.5), m:s (1:30), h:m:s (01:02:03.5) or take a unit\n"
    "(1500ms, 2s).\n";

const char kExitStatusHelp[] =
    "Exit status: 0 played or quit, 1 the file, the library or an output failed,\n"
    "  2 wrong usage, 130 ended by Ctrl-C (SIGINT), 143 ended by SIGTERM.\n";

namespace {

// Times are in milliseconds: 24 * 3600 * 1000 is 86400000.
constexpr int64_t kDay = 86400000;
constexpr int64_t kHour = 3600000;

// Long-only ids start at 1000, clear of short option characters and of the player's own ids, which
// must stay below. kHelp is 'h' so that -h and --help come back from getopt_long as the same
// value.
enum CommonId : int {
    kSid = 1000,
    kStart,
    kEnd,
    kSeek,
    kPause,
    kSpeed,
    kOffset,
    kTrace,
    kSchedule,
    kVersion,
    kHelp = 'h',
};

const struct option kCommon[] = {
    {"sid", required_argument, nullptr, kSid},
    {"start", required_argument, nullptr, kStart},
    {"end", required_argument, nullptr, kEnd},
    {"seek", required_argument, nullptr, kSeek},
    {"pause", required_argument, nullptr, kPause},
    {"speed", required_argument, nullptr, kSpeed},
    {"offset", required_argument, nullptr, kOffset},
    {"trace", required_argument, nullptr, kTrace},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"schedule", required_argument, nullptr, kSchedule},
};

bool ParseNumber(const char *s, double lo, double hi, double *out) {
    if (!s || !*s) {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    double v = strtod(s, &end);
    // *end catches trailing text such as 2x, and errno a value outside the range of double. The
    // negated comparisons also refuse NaN, which strtod accepts and for which v < lo and v > hi
    // would both be false.
    if (errno != 0 || *end != '\0' || !(v >= lo) || !(v <= hi)) {
        return false;
    }
    *out = v;
    return true;
}

// "AT" or "AT,FOR": a pause until a key, or for FOR of real time.
bool ParsePause(const std::string &s, Action *a) {
    size_t comma = s.find(',');
    if (comma == std::string::npos) {
        // An argument of 3 leaves for_ms at -1 and waits for a key; 1.8,600ms gives at 1800 and
        // for_ms 600.
        a->for_ms = -1;
        return ParseTimeIn(s, 0, kDay, &a->at);
    }
    return ParseTimePair(s, 0, kDay, &a->at, &a->for_ms);
}

// Applies one common option; returns the message for the user or "".
std::string ApplyCommon(int id, const char *arg, const OptionLimits &l, CommonOptions *o) {
    Action a;
    char range[96];
    switch (id) {
        case kSid:
            return ParseTrack("--sid", arg, l.sid_max, l.sid_none, &o->sid);
        case kStart:
        case kEnd:
            if (!ParseTimeIn(arg, 0, kDay, id == kStart ? &o->start : &o->end)) {
                return std::string(id == kStart ? "--start" : "--end") +
                       " wants a time from 0 to 24:00:00 (e.g. 90, 1:30, 1500ms)";
            }
            return "";
        case kSpeed:
            if (!ParseNumber(arg, l.speed_min, l.speed_max, &o->speed)) {
                snprintf(range, sizeof range, "--speed wants a factor from %g to %g", l.speed_min,
                         l.speed_max);
                return range;
            }
            return "";
        case kOffset:
            if (!ParseTimeIn(arg, -kHour, kHour, &o->offset)) {
                return "--offset wants a time from -1:00:00 to 1:00:00 (e.g. 400ms, -1.5)";
            }
            return "";
        case kSeek:
            a.kind = Action::kSeek;
            if (!ParseTimePair(arg, 0, kDay, &a.at, &a.to)) {
                return "--seek wants AT,TO: two times from 0 to 24:00:00 (e.g. 16,12.5 or "
                       "1:30,1:00)";
            }
            // Repeated --seek and --pause options add up in the order typed, not sorted by at; for
            // the other options the last one given wins.
            o->actions.push_back(a);
            return "";
        case kPause:
            a.kind = Action::kPause;
            if (!ParsePause(arg, &a)) {
                return "--pause wants AT or AT,FOR: times from 0 to 24:00:00 (e.g. 3 or 1.8,600ms)";
            }
            o->actions.push_back(a);
            return "";
        case kTrace:
            o->trace = arg;
            return "";
        case kSchedule:
            if (std::string(arg) == "deadline") {
                o->schedule = SO_SCHEDULE_DEADLINE;
            } else if (std::string(arg) == "poll") {
                o->schedule = SO_SCHEDULE_POLL;
            } else {
                return "--schedule wants poll or deadline";
            }
            return "";
        default:
            // ParseCommandLine answers --help and --version itself, so no id from kCommon gets
            // this far.
            return "";
    }
}

// Decides who handles an id: a player's own option that reused a common id would never reach its
// callback.
bool IsCommon(int id) {
    for (const struct option &c : kCommon) {
        if (c.val == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string ParseTrack(const char *option, const char *arg, int max, bool none_ok, int *ordinal) {
    const std::string name = option;
    if (none_ok && strcmp(arg, "no") == 0) {
        *ordinal = -1;
        return "";
    }
    errno = 0;
    char *end = nullptr;
    const long n = strtol(arg, &end, 10);
    // strtol skips leading blanks and turns an empty word into 0, so both are refused here;
    // overflow shows in errno.
    const bool number =
        *arg && !isspace(static_cast<unsigned char>(*arg)) && *end == '\0' && errno == 0;
    // The range test runs on the long, before the cast to int; --sid 3 stores ordinal 2.
    if (number && n >= 1 && n <= max) {
        *ordinal = static_cast<int>(n - 1);
        return "";
    }
    // 0 and -1 were the first track and none when tracks counted from 0.
    if (number && (n == 0 || n == -1)) {
        return name + " " + arg + ": tracks count from 1 (the first is " + name + " 1)" +
               (none_ok ? "; for none say " + name + " no" : std::string());
    }
    return name + " wants a track number from 1 to " + std::to_string(max) +
           (none_ok ? ", or no for none" : "");
}

// Any value other than SO_SCHEDULE_POLL reads as deadline.
const char *ScheduleName(uint32_t schedule) {
    return schedule == SO_SCHEDULE_POLL ? "poll" : "deadline";
}

// SIGTERM is 15, so 128 + 15 gives 143, the value of kExitSigTerm.
int ExitStatusForSignal(int sig) {
    return 128 + sig;
}

std::string CommonOptionsHelp(const OptionLimits &l) {
    char buf[1400];
    // snprintf cuts the text without notice if it outgrows buf, so check the size when adding
    // lines. The arguments must keep the order of %s, %g, %g.
    snprintf(buf, sizeof buf,
             "  --sid N          play the N-th subtitle track of the file (1 = first%s)\n"
             "  --start TIME     start the player clock at TIME (default 0)\n"
             "  --end TIME       stop at clock TIME (default: at the end)\n"
             "  --speed X        run the clock X times as fast (%g .. %g, default 1)\n"
             "  --offset TIME    timing offset, positive shows later (e.g. 400ms, -1.5)\n"
             "  --seek AT,TO     at clock AT seek to TO, with a flush (repeatable)\n"
             "  --pause AT[,FOR] at clock AT pause, for FOR of real time or until a key\n"
             "                   (repeatable)\n"
             "  --trace FILE     write every event as JSON Lines to FILE (docs/trace.md)\n"
             "  --schedule MODE  when the library reads the clock: deadline (default; it\n"
             "                   waits for each due time and end, told of every pause,\n"
             "                   seek and speed change) or poll (every 30 ms)\n",
             l.sid_none ? ", no none" : "", l.speed_min, l.speed_max);
    return buf;
}

int ParseCommandLine(int argc, char **argv, const OptionLimits &limits, const char *usage,
                     const std::vector<struct option> &own_options, const char *own_short,
                     OwnOption apply, void *options, CommonOptions *o, std::string *out,
                     bool *to_stdout) {
    std::vector<struct option> table(own_options.begin(), own_options.end());
    table.insert(table.end(), std::begin(kCommon), std::end(kCommon));
    // getopt_long finds the end of the table by this all-zero row.
    table.push_back({nullptr, 0, nullptr, 0});
    const std::string shorts = std::string("h") + own_short;
    const std::string name = limits.program;
    const std::string see_help = "(" + name + " --help lists the options)\n";
    *to_stdout = false;
    out->clear();
    // Stops getopt_long from printing its own messages; the caller gets the text in *out instead.
    opterr = 0;
    optind = 0;  // getopt starts over: the tests parse several command lines
    int c;
    while ((c = getopt_long(argc, argv, shorts.c_str(), table.data(), nullptr)) != -1) {
        // Returns at once, so --help wins over errors later on the line but not over earlier ones.
        if (c == kHelp) {
            *out = usage;
            *to_stdout = true;
            return kExitOk;
        }
        if (c == kVersion) {
            *out = name + " " + SUBOUT_VERSION_STRING + "\n";
            *to_stdout = true;
            return kExitOk;
        }
        if (c == '?' || c == ':') {
            *out = name + ": unknown option or missing value: " + ErrorWord(argc, argv) + "\n" +
                   see_help;
            return kExitUsage;
        }
        std::string why =
            IsCommon(c) ? ApplyCommon(c, optarg, limits, o) : apply(c, optarg, options);
        if (!why.empty()) {
            *out = name + ": " + why + "\n";
            return kExitUsage;
        }
    }
    if (optind + 1 < argc && !limits.several_files) {
        *out = name + ": one FILE at most\n" + see_help;
        return kExitUsage;
    }
    // Runs after the loop because --end may be typed before --start. The default end of -1 skips
    // the test; --start 10 --end 10 is refused because equal times fail too.
    if (o->end >= 0 && o->end <= o->start) {
        *out = name + ": --end must come after --start\n";
        return kExitUsage;
    }
    if (optind < argc) {
        o->file = argv[optind];
    }
    o->files.assign(argv + std::min(optind, argc), argv + argc);
    // The caller's default goes in even when it is an empty string, so files has at least one
    // entry whenever -1 is returned.
    if (o->files.empty()) {
        o->files.push_back(o->file);
    }
    return -1;
}

}  // namespace kit
