#include "options.h"

#include <algorithm>

#include "time_text.h"

namespace view {

namespace {

const kit::OptionLimits kLimits = {"subout-view", 100, true, 0.25, 4, true};

enum OptionId : int {
    kNoAudio = 1,
    kFrames,
    kAt,
    kHeadless,
    kKey,
    kStatus,
    kSubFile,
    kSlang,
    kFs,
    kGeometry,
    kLoop,
    kAid
};

const std::vector<struct option> kOwn = {
    {"no-audio", no_argument, nullptr, kNoAudio},
    {"frames", required_argument, nullptr, kFrames},
    {"at", required_argument, nullptr, kAt},
    {"headless", no_argument, nullptr, kHeadless},
    {"key", required_argument, nullptr, kKey},
    {"status", no_argument, nullptr, kStatus},
    {"sub-file", required_argument, nullptr, kSubFile},
    {"slang", required_argument, nullptr, kSlang},
    {"fs", no_argument, nullptr, kFs},
    {"geometry", required_argument, nullptr, kGeometry},
    {"loop", required_argument, nullptr, kLoop},
    {"aid", required_argument, nullptr, kAid},
};

constexpr int64_t kDay = 86400000;

// "T1,T2,...": media times.
bool ParseTimes(const std::string &s, std::vector<int64_t> *at) {
    size_t pos = 0;
    for (;;) {
        size_t comma = s.find(',', pos);
        int64_t v = 0;
        if (!kit::ParseTimeIn(s.substr(pos, comma == std::string::npos ? comma : comma - pos), 0,
                              kDay, &v)) {
            return false;
        }
        at->push_back(v);
        if (comma == std::string::npos) {
            return true;
        }
        pos = comma + 1;
    }
}

// "AT,KEY" or "AT,KEY*N": at clock AT act as if KEY was pressed, N times at
// once (from 1 to 1000).
bool ParseKey(const std::string &s, kit::Action *a) {
    size_t comma = s.find(',');
    a->kind = kit::Action::kKey;
    a->key = comma == std::string::npos ? "" : s.substr(comma + 1);
    const size_t star = a->key.rfind('*');
    if (star != std::string::npos && star > 0) {
        const std::string n = a->key.substr(star + 1);
        if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        a->presses = std::stoi(n);
        a->key.resize(star);
        if (a->presses < 1 || a->presses > 1000) {
            return false;
        }
    }
    return !a->key.empty() && kit::ParseTimeIn(s.substr(0, comma), 0, kDay, &a->at);
}

std::string Apply(int id, const char *arg, void *options) {
    Options *o = static_cast<Options *>(options);
    kit::Action a;
    switch (id) {
        case kNoAudio:
            o->audio = false;
            return "";
        case kFrames:
            o->frames_dir = arg;
            o->headless = true;
            return "";
        case kAt:
            return ParseTimes(arg, &o->at) ? "" : "--at wants times, comma separated (e.g. 1,2.5)";
        case kHeadless:
            o->headless = true;
            return "";
        case kKey:
            if (!ParseKey(arg, &a)) {
                return "--key wants AT,KEY or AT,KEY*N (e.g. 2,x or 2,right*40)";
            }
            o->actions.push_back(a);
            return "";
        case kStatus:
            o->status = true;
            return "";
        case kSubFile:
            o->sub_files.push_back(arg);
            return "";
        case kFs:
            o->fullscreen = true;
            return "";
        case kGeometry: {
            char x = 0, rest = 0;
            if (sscanf(arg, "%d%c%d%c", &o->win_w, &x, &o->win_h, &rest) != 3 || x != 'x' ||
                o->win_w < 16 || o->win_h < 16 || o->win_w > 16384 || o->win_h > 16384) {
                return "--geometry wants WxH (e.g. 1280x720)";
            }
            return "";
        }
        case kAid: {
            const std::string why = kit::ParseTrack("--aid", arg, 100, true, &o->aid);
            o->audio = o->audio && o->aid != -1;
            return why;
        }
        case kLoop: {
            char *end = nullptr;
            const long n = strtol(arg, &end, 10);
            if (!*arg || *end || n < 0 || n > 1000000) {
                return "--loop wants a count from 0 (e.g. 2)";
            }
            o->loops = static_cast<int>(n);
            return "";
        }
        case kSlang:
            for (size_t pos = 0;;) {
                const std::string s = arg;
                const size_t comma = s.find(',', pos);
                o->slang.push_back(s.substr(pos, comma == std::string::npos ? comma : comma - pos));
                if (comma == std::string::npos) {
                    break;
                }
                pos = comma + 1;
            }
            return "";
        default:
            return "";
    }
}

const char *UsageText() {
    static const std::string usage =
        std::string(
            "usage: subout-view [options] [FILE...]\n"
            "Plays each FILE in turn in one window (default: the bundled test clip) with\n"
            "one subtitle track shown over the picture, each subtitle timed by libsubout\n"
            "against the playback clock. The options apply to each file; a file that\n"
            "cannot be played is skipped.\n"
            "\n") +
        kit::kTimeSyntaxHelp + "\n" + kit::CommonOptionsHelp(kLimits) +
        "  --no-audio       play without sound: the clock is the video clock\n"
        "  --frames DIR     write the composed picture at the --at times as\n"
        "                   DIR/at-MS.png (MS: the time in ms; with several FILEs\n"
        "                   DIR/at-MS-N.png for the N-th); runs headless\n"
        "  --at T1,T2,...   media times for --frames\n"
        "  --headless       no display or sound card needed (SDL dummy drivers)\n"
        "  --key AT,KEY     at clock AT act as if KEY was pressed (space p left right up\n"
        "                   down ctrl+left ctrl+right z Z x j J v r R F G f o q escape\n"
        "                   [ ] backspace 9 0 m s . , click dblclick wheel-up\n"
        "                   wheel-down enter > <; repeatable); KEY*N presses it N\n"
        "                   times at once, as a held key's repeats come\n"
        "  --status         show the status line from the start\n"
        "  --sub-file FILE  a subtitle file (any FFmpeg reads) as further tracks, after\n"
        "                   the file's own (repeatable; choose with --sid or j)\n"
        "  -ss TIME         as --start TIME\n"
        "  -fs, --fs        start in fullscreen\n"
        "  --loop N         at the end of each file play it again, N more times (as\n"
        "                   mpv's --loop-file), then go on to the next\n"
        "  --aid N          play the N-th sound track (1 = first, no none); # cycles\n"
        "  --geometry WxH   the window's size (default: the picture's)\n"
        "  --slang L1,L2    without --sid: the first track in one of these languages\n"
        "                   (as tagged, e.g. eng,deu); else a track flagged forced or\n"
        "                   default, else the first\n"
        "  -h, --help       show this text\n"
        "  --version        show the version\n"
        "\n"
        "Keys (as in mpv): space/p pause, left/right seek 5 s, up/down seek 60 s\n"
        "(repeated presses add up), Ctrl+left/right previous/next subtitle, z and\n"
        "Z/x subtitle delay -/+100 ms, [/] speed -/+10% and backspace back to 1 (the\n"
        "sound keeps its pitch), j/J next/previous subtitle track, v hide/show\n"
        "subtitles, r/R text up/down, F/G text smaller/larger, 9/0 volume -/+2%,\n"
        "m mute, # next sound track, s screenshot (subout-view-shot-N.png, subtitles and all), "
        "./,\n"
        "frame step forward/back (paused), f\n"
        "fullscreen, escape leave fullscreen, o status line, i statistics, > or enter next file, "
        "<\n"
        "previous file, q quit (the whole list). Each key shows a short message at the\n"
        "top left. Mouse: a click pauses, a double click is fullscreen, the wheel seeks\n"
        "10 s. What the keys set (volume, mute, speed, subtitle delay, look and\n"
        "visibility, status line, fullscreen) carries on to the next file, as in mpv;\n"
        "the tracks are chosen afresh for each file.\n"
        "\n" +
        kit::kExitStatusHelp +
        "  With several FILEs the status is 1 if any of them could not be played.\n";
    return usage.c_str();
}

}  // namespace

int ParseOptions(int argc, char **argv, Options *o, std::string *out, bool *to_stdout) {
    // mpv's -fs and ffplay's -ss are --fs and --start here (getopt reads
    // -fs as -f -s).
    std::vector<std::string> words(argv, argv + argc);
    std::vector<char *> args;
    for (std::string &w : words) {
        if (w == "-fs" || w == "-ss") {
            w = w == "-fs" ? "--fs" : "--start";
        }
        args.push_back(&w[0]);
    }
    args.push_back(nullptr);
    argv = args.data();
    int status = kit::ParseCommandLine(argc, argv, kLimits, UsageText(), kOwn, "", Apply, o, o, out,
                                       to_stdout);
    if (status >= 0) {
        return status;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        o->sid_given = o->sid_given || a == "--sid" || a.rfind("--sid=", 0) == 0;
    }
    const bool until_key = std::any_of(
        o->actions.begin(), o->actions.end(),
        [](const kit::Action &a) { return a.kind == kit::Action::kPause && a.for_ms < 0; });
    if (until_key && o->headless) {
        *out = "subout-view: --pause AT without FOR needs the window (a key resumes)\n";
        return kit::kExitUsage;
    }
    return -1;
}

}  // namespace view
