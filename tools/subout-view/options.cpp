// Command line of subout-view.
#include "options.h"

#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

namespace view {
namespace {

const char kUsage[] =
    "usage: subout-view [options] [FILE]\n"
    "Plays FILE (default: the bundled test clip) with one subtitle track shown over\n"
    "the picture, each subtitle timed by libsubout against the playback clock.\n"
    "\n"
    "  --sid N          show the N-th subtitle track (0 = first, -1 none)\n"
    "  --no-audio       play without sound: the clock is the video clock\n"
    "  --speed X        play at X times the speed (0.25 .. 4; plays without sound)\n"
    "  --offset MS      subtitle delay, positive shows later\n"
    "  --trace FILE     JSON Lines: every presented frame with the subtitles on it\n"
    "  --frames DIR     write the composed picture at the --at times as DIR/at-T.png;\n"
    "                   runs headless\n"
    "  --at T1,T2,...   media times in ms for --frames\n"
    "  --headless       no display or sound card needed (SDL dummy drivers)\n"
    "  --seek AT:TO     at clock AT seek to TO, as the arrow keys do (repeatable)\n"
    "  --pause AT:MS    at clock AT pause for MS wall-clock ms (repeatable)\n"
    "  --key AT:KEY     at clock AT act as if KEY was pressed (space p left right up\n"
    "                   down z x j f o q)\n"
    "  --status         show the status line from the start\n"
    "  --help           show this text\n"
    "\n"
    "Keys: space/p pause, left/right seek 5 s, up/down seek 60 s, z/x subtitle\n"
    "delay -/+100 ms, [/] speed -/+10% and backspace back to 1 (video clock only),\n"
    "j next subtitle track, f fullscreen, o status line, q quit.\n";

enum {
    kSpeed = 100,
    kSid = 1,
    kNoAudio,
    kOffset,
    kTrace,
    kFrames,
    kAt,
    kHeadless,
    kSeek,
    kPause,
    kKey,
    kStatus,
    kHelp
};

const struct option kLongopts[] = {
    {"sid", required_argument, nullptr, kSid},     {"no-audio", no_argument, nullptr, kNoAudio},
    {"speed", required_argument, nullptr, kSpeed}, {"offset", required_argument, nullptr, kOffset},
    {"trace", required_argument, nullptr, kTrace}, {"frames", required_argument, nullptr, kFrames},
    {"at", required_argument, nullptr, kAt},       {"headless", no_argument, nullptr, kHeadless},
    {"seek", required_argument, nullptr, kSeek},   {"pause", required_argument, nullptr, kPause},
    {"key", required_argument, nullptr, kKey},     {"status", no_argument, nullptr, kStatus},
    {"help", no_argument, nullptr, kHelp},         {nullptr, 0, nullptr, 0}};

constexpr int64_t kDay = 86400000;

bool ParseInt(const char *s, int64_t lo, int64_t hi, int64_t *out) {
    if (!s || !*s) {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(s, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    *out = v;
    return true;
}

bool ParsePair(const char *s, std::string *a, std::string *b) {
    const char *colon = strchr(s, ':');
    if (!colon) {
        return false;
    }
    *a = std::string(s, static_cast<size_t>(colon - s));
    *b = colon + 1;
    return true;
}

bool ParseSpeed(const char *s, Options *o) {
    char *end = nullptr;
    errno = 0;
    o->speed = strtod(s, &end);
    if (errno != 0 || end == s || *end != '\0' || !(o->speed >= 0.25) || !(o->speed <= 4)) {
        return false;
    }
    // The sound plays at its own pace: another speed runs on the video clock.
    o->audio = o->audio && o->speed == 1;
    return true;
}

// "T1,T2,...": media times in ms.
bool ParseTimes(const std::string &s, std::vector<int64_t> *at) {
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t comma = s.find(',', pos);
        std::string t = s.substr(pos, comma == std::string::npos ? comma : comma - pos);
        int64_t v = 0;
        if (!ParseInt(t.c_str(), 0, kDay, &v)) {
            return false;
        }
        at->push_back(v);
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    return true;
}

// --seek AT:TO, --pause AT:MS or --key AT:KEY; returns the error text or "".
std::string ParseAction(int c, const char *s, Options *o) {
    std::string a, b;
    Action act;
    if (!ParsePair(s, &a, &b) || !ParseInt(a.c_str(), 0, kDay, &act.at) ||
        (c != kKey && !ParseInt(b.c_str(), 0, kDay, &act.arg))) {
        return c == kSeek    ? "--seek wants AT:TO"
               : c == kPause ? "--pause wants AT:MS"
                             : "--key wants AT:KEY";
    }
    act.what = c == kSeek ? "seek" : c == kPause ? "pause" : b;
    o->actions.push_back(act);
    return "";
}

// Applies one option with a value or a flag; returns the error text or "".
std::string Apply(int c, const char *arg, Options *o) {
    int64_t v = 0;
    switch (c) {
        case kSid:
            if (!ParseInt(arg, -1, 99, &v)) {
                return "--sid wants a number from -1 to 99";
            }
            o->sid = static_cast<int>(v);
            return "";
        case kNoAudio:
            o->audio = false;
            return "";
        case kSpeed:
            return ParseSpeed(arg, o) ? "" : "--speed wants a factor from 0.25 to 4";
        case kOffset:
            return ParseInt(arg, -3600000, 3600000, &o->offset)
                       ? ""
                       : "--offset wants ms from -3600000 to 3600000";
        case kTrace:
            o->trace = arg;
            return "";
        case kFrames:
            o->frames_dir = arg;
            o->headless = true;
            return "";
        case kAt:
            return ParseTimes(arg, &o->at) ? "" : "--at wants times in ms, comma separated";
        case kHeadless:
            o->headless = true;
            return "";
        case kSeek:
        case kPause:
        case kKey:
            return ParseAction(c, arg, o);
        case kStatus:
            o->status = true;
            return "";
        default:
            return "";
    }
}

}  // namespace

int ParseOptions(int argc, char **argv, Options *o, std::string *out, bool *to_stdout) {
    optind = 0;  // getopt starts over: the tests parse several command lines
    opterr = 0;
    *to_stdout = false;
    int c;
    while ((c = getopt_long(argc, argv, "", kLongopts, nullptr)) != -1) {
        if (c == kHelp) {
            *out = kUsage;
            *to_stdout = true;
            return 0;
        }
        if (c == '?' || c == ':') {
            *out = std::string("subout-view: unknown option or missing value: ") +
                   argv[optind - 1] + "\n" + kUsage;
            return 2;
        }
        std::string err = Apply(c, optarg, o);
        if (!err.empty()) {
            *out = "subout-view: " + err + "\n";
            return 2;
        }
    }
    if (optind + 1 < argc) {
        *out = std::string("subout-view: one FILE at most\n") + kUsage;
        return 2;
    }
    if (optind < argc) {
        o->file = argv[optind];
    }
    return -1;
}

}  // namespace view
