#include "options.h"

#include <errno.h>
#include <getopt.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#ifndef SUBOUT_PLAY_VERSION
#define SUBOUT_PLAY_VERSION "unknown"
#endif
#ifndef SUBOUT_PLAY_SAMPLE
#define SUBOUT_PLAY_SAMPLE "sample.mkv"
#endif

namespace play {

namespace {

const char kUsage[] =
    "usage: subout-play [options] [FILE]\n"
    "Plays the subtitle stream of FILE (any file FFmpeg reads; default: the bundled\n"
    "sample) through libsubout and shows it on the terminal.\n"
    "\n"
    "Times are seconds (90, 1.5), m:s (1:30), h:m:s (01:02:03.5) or take a unit\n"
    "(1500ms, 2s).\n"
    "\n"
    "  --stream N       play the N-th subtitle stream of the file (0 = first)\n"
    "  --start TIME     start the player clock at TIME (default 0)\n"
    "  --end TIME       stop at clock TIME (default: when the last cue is over)\n"
    "  --pause          start paused (needs the terminal)\n"
    "  --speed X        run the clock X times as fast (0.1 .. 64, default 1)\n"
    "  --offset TIME    timing offset, positive shows later (e.g. 400ms, -1.5)\n"
    "  --seek AT,TO     at clock AT move to TO with a flush, as a seek (repeatable)\n"
    "  --jump AT,TO     at clock AT move to TO without a flush (repeatable)\n"
    "  --headless       draw nothing; print one line per event\n"
    "  --trace FILE     write every event as JSON Lines to FILE\n"
    "  --timeline SVG   draw intended and actual display of each cue to SVG\n"
    "  -v, --verbose    show every library message, not only its errors\n"
    "  -h, --help       show this text\n"
    "  --version        show the version\n"
    "\n"
    "Keys: space or p pause, left/right seek 5 s, up/down seek 60 s,\n"
    "  z/x or -/+ subtitle offset -/+100 ms, [ ] speed -/+10%, ? key help, q quit.\n"
    "\n"
    "Exit status: 0 played or quit, 1 the file, the library or an output failed,\n"
    "  2 wrong usage, 130 ended by Ctrl-C (SIGINT), 143 ended by SIGTERM.\n";

constexpr int64_t kDay = 86400000;
constexpr int64_t kHour = 3600000;

bool ParseNumber(const char *s, double lo, double hi, double *out) {
    if (!s || !*s) {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    double v = strtod(s, &end);
    if (errno != 0 || *end != '\0' || !(v >= lo) || !(v <= hi)) {
        return false;
    }
    *out = v;
    return true;
}

bool ParseTimeIn(const char *s, int64_t lo, int64_t hi, int64_t *out) {
    return s && kit::ParseTimeIn(s, lo, hi, out);
}

bool ParseJump(const char *s, bool flush, Jump *out) {
    out->flush = flush;
    return kit::ParseTimePair(s, 0, kDay, &out->at, &out->to);
}

enum OptionId : int {
    kStream = 1000,
    kStart,
    kEnd,
    kPause,
    kSpeed,
    kOffset,
    kSeek,
    kJump,
    kHeadless,
    kTrace,
    kTimeline,
    kVersion,
    kVerbose = 'v',
    kHelp = 'h',
};

// Applies one option; returns false with the message for the user.
bool Apply(int id, const char *arg, Options *o, std::string *why) {
    double v = 0;
    Jump j;
    switch (id) {
        case kStream:
            if (!ParseNumber(arg, 0, 999, &v) || v != floor(v)) {
                *why = "--stream wants a number from 0 to 999";
                return false;
            }
            o->stream = static_cast<int>(v);
            return true;
        case kStart:
        case kEnd:
            if (!ParseTimeIn(arg, 0, kDay, id == kStart ? &o->start : &o->end)) {
                *why = std::string(id == kStart ? "--start" : "--end") +
                       " wants a time from 0 to 24:00:00 (e.g. 90, 1:30, 1500ms)";
                return false;
            }
            return true;
        case kSpeed:
            if (!ParseNumber(arg, 0.1, 64, &o->speed)) {
                *why = "--speed wants a factor from 0.1 to 64";
                return false;
            }
            return true;
        case kOffset:
            if (!ParseTimeIn(arg, -kHour, kHour, &o->offset)) {
                *why = "--offset wants a time from -1:00:00 to 1:00:00 (e.g. 400ms, -1.5)";
                return false;
            }
            return true;
        case kSeek:
        case kJump:
            if (!ParseJump(arg, id == kSeek, &j)) {
                *why = std::string("--") + (id == kSeek ? "seek" : "jump") +
                       " wants AT,TO: two times from 0 to 24:00:00 (e.g. 16,12.5 or 1:30,1:00)";
                return false;
            }
            o->jumps.push_back(j);
            return true;
        case kPause:
            o->paused = true;
            return true;
        case kHeadless:
            o->headless = true;
            return true;
        case kVerbose:
            o->verbose = true;
            return true;
        case kTrace:
            o->trace = arg;
            return true;
        case kTimeline:
            o->timeline = arg;
            return true;
        default:
            return false;
    }
}

}  // namespace

const char *UsageText() {
    return kUsage;
}

int ParseOptions(int argc, char **argv, Options *o, std::string *out, bool *to_stdout) {
    static const struct option longopts[] = {{"stream", required_argument, nullptr, kStream},
                                             {"start", required_argument, nullptr, kStart},
                                             {"end", required_argument, nullptr, kEnd},
                                             {"pause", no_argument, nullptr, kPause},
                                             {"speed", required_argument, nullptr, kSpeed},
                                             {"offset", required_argument, nullptr, kOffset},
                                             {"seek", required_argument, nullptr, kSeek},
                                             {"jump", required_argument, nullptr, kJump},
                                             {"headless", no_argument, nullptr, kHeadless},
                                             {"trace", required_argument, nullptr, kTrace},
                                             {"timeline", required_argument, nullptr, kTimeline},
                                             {"verbose", no_argument, nullptr, kVerbose},
                                             {"help", no_argument, nullptr, kHelp},
                                             {"version", no_argument, nullptr, kVersion},
                                             {nullptr, 0, nullptr, 0}};
    *to_stdout = false;
    out->clear();
    int c;
    opterr = 0;
    optind = 0;  // getopt starts over: the tests parse several command lines
    while ((c = getopt_long(argc, argv, "hv", longopts, nullptr)) != -1) {
        std::string why;
        if (c == kHelp) {
            *out = kUsage;
            *to_stdout = true;
            return kExitOk;
        }
        if (c == kVersion) {
            *out = std::string("subout-play ") + SUBOUT_PLAY_VERSION + "\n";
            *to_stdout = true;
            return kExitOk;
        }
        if (c == '?' || c == ':') {
            *out = std::string("subout-play: unknown option or missing value: ") +
                   argv[optind - 1] + "\n(subout-play --help lists the options)\n";
            return kExitUsage;
        }
        if (!Apply(c, optarg, o, &why)) {
            *out = "subout-play: " + why + "\n";
            return kExitUsage;
        }
    }
    if (optind + 1 < argc) {
        *out = "subout-play: one FILE at most\n(subout-play --help lists the options)\n";
        return kExitUsage;
    }
    if (o->end >= 0 && o->end <= o->start) {
        *out = "subout-play: --end must come after --start\n";
        return kExitUsage;
    }
    o->file = optind < argc ? argv[optind] : SUBOUT_PLAY_SAMPLE;
    return -1;
}

}  // namespace play
