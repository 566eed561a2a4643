#include "options.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "time_text.h"
#include "tracks.h"

namespace view {

namespace {

const kit::OptionLimits kLimits = {"subout-view", -1, 99, 0.25, 4};

enum OptionId : int {
    kNoAudio = 1,
    kFrames,
    kAt,
    kHeadless,
    kKey,
    kStatus,
    kVolume,
    kSubFile,
    kSlang,
    kAid,
    kFullscreen,
    kGeometry
};

const std::vector<struct option> kOwn = {
    {"no-audio", no_argument, nullptr, kNoAudio},
    {"frames", required_argument, nullptr, kFrames},
    {"at", required_argument, nullptr, kAt},
    {"headless", no_argument, nullptr, kHeadless},
    {"key", required_argument, nullptr, kKey},
    {"status", no_argument, nullptr, kStatus},
    {"volume", required_argument, nullptr, kVolume},
    {"slang", required_argument, nullptr, kSlang},
    {"aid", required_argument, nullptr, kAid},
    {"fs", no_argument, nullptr, kFullscreen},
    {"fullscreen", no_argument, nullptr, kFullscreen},
    {"geometry", required_argument, nullptr, kGeometry},
    {"sub-file", required_argument, nullptr, kSubFile},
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

// "AT,KEY": at clock AT act as if KEY was pressed.
bool ParseKey(const std::string &s, kit::Action *a) {
    size_t comma = s.find(',');
    a->kind = kit::Action::kKey;
    a->key = comma == std::string::npos ? "" : s.substr(comma + 1);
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
                return "--key wants AT,KEY (e.g. 2,x)";
            }
            o->actions.push_back(a);
            return "";
        case kStatus:
            o->status = true;
            return "";
        case kVolume: {
            char *end = nullptr;
            long v = strtol(arg, &end, 10);
            if (*arg == '\0' || *end != '\0' || v < 0 || v > 130) {
                return "--volume wants a percentage from 0 to 130";
            }
            o->volume = static_cast<int>(v);
            return "";
        }
        case kSlang:
            o->slang.clear();
            return ParseLanguages(arg, &o->slang)
                       ? ""
                       : "--slang wants languages, comma separated (e.g. eng,de)";
        case kAid: {
            char *end = nullptr;
            long v = strtol(arg, &end, 10);
            if (*arg == '\0' || *end != '\0' || v < -1 || v > 99) {
                return "--aid wants a number from 0 to 99, or -1 for no sound";
            }
            o->aid = static_cast<int>(v);
            o->audio = o->audio && v >= 0;
            return "";
        }
        case kFullscreen:
            o->fullscreen = true;
            return "";
        case kGeometry: {
            int w = 0, h = 0;
            char rest = 0;
            if (sscanf(arg, "%dx%d%c", &w, &h, &rest) != 2 || w < 16 || h < 16 || w > 16384 ||
                h > 16384) {
                return "--geometry wants WxH, 16 to 16384 each (e.g. 1280x720)";
            }
            o->win_w = w;
            o->win_h = h;
            return "";
        }
        case kSubFile:
            o->sub_files.push_back(arg);
            return "";
        default:
            return "";
    }
}

const char *UsageText() {
    static const std::string usage =
        std::string(
            "usage: subout-view [options] [FILE]\n"
            "Plays FILE (default: the bundled test clip) with one subtitle track shown over\n"
            "the picture, each subtitle timed by libsubout against the playback clock.\n"
            "\n") +
        kit::kTimeSyntaxHelp + "\n" + kit::CommonOptionsHelp(kLimits) +
        "  --no-audio       play without sound: the clock is the video clock\n"
        "  --frames DIR     write the composed picture at the --at times as\n"
        "                   DIR/at-MS.png (MS: the time in ms); runs headless\n"
        "  --at T1,T2,...   media times for --frames\n"
        "  --headless       no display or sound card needed (SDL dummy drivers)\n"
        "  --key AT,KEY     at clock AT act as if KEY was pressed (space p left right up\n"
        "                   down z Z x j J v f o q escape [ ] backspace 9 0 m;\n"
        "                   repeatable)\n"
        "  --status         show the status line from the start\n"
        "  --sub-file FILE  a subtitle file (any FFmpeg reads) as further tracks, after\n"
        "                   the file's own (repeatable; choose with --sid or j)\n"
        "  --volume N       sound volume in percent, 0 to 130 (default 100)\n"
        "  --slang L1,L2    without --sid: the first track in one of these languages\n"
        "                   (as the file tags them, e.g. eng,ger); else a track\n"
        "                   flagged default, then forced, then the first\n"
        "  --aid N          play the N-th sound track (0 = first, -1 none)\n"
        "  -fs, --fs        start in fullscreen (f toggles)\n"
        "  --geometry WxH   window size (default: the picture's)\n"
        "  -h, --help       show this text\n"
        "  --version        show the version\n"
        "\n"
        "Keys (as in mpv): space/p pause, left/right seek 5 s, up/down seek 60 s\n"
        "(repeated presses add up), z and Z/x subtitle delay -/+100 ms, [/] speed\n"
        "-/+10% and backspace back to 1 (the sound keeps its pitch), j/J next and\n"
        "previous subtitle track, v hide or show subtitles, 9/0 volume -/+2%, m mute,\n"
        "f fullscreen, escape leave fullscreen, o status line, q quit. Each key shows\n"
        "a short message at the top left.\n"
        "\n" +
        kit::kExitStatusHelp;
    return usage.c_str();
}

}  // namespace

std::string WindowTitle(const std::string &file) {
    const size_t slash = file.find_last_of('/');
    return (slash == std::string::npos ? file : file.substr(slash + 1)) + " - subout-view";
}

int ParseOptions(int argc, char **argv, Options *o, std::string *out, bool *to_stdout) {
    // mpv's spelling -fs is the long option --fs here.
    std::vector<std::string> words(argv, argv + argc);
    std::vector<char *> args;
    for (std::string &w : words) {
        if (w == "-fs") {
            w = "--fs";
        }
        args.push_back(w.data());
    }
    args.push_back(nullptr);
    int status = kit::ParseCommandLine(argc, args.data(), kLimits, UsageText(), kOwn, "", Apply, o,
                                       o, out, to_stdout);
    if (status >= 0) {
        return status;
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
