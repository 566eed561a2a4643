/*
 * Turns the command line into an Options and builds the help text. ParseOptions first rewrites two
 * short spellings, then hands the words to kit::ParseCommandLine together with the table kOwn and
 * the callback Apply, which checks one option's value and stores it. A value is refused by
 * returning a message; an empty string means it was accepted. Rules that involve several options
 * are checked only after the whole line has been read, so the order of the options does not matter
 * to them.
 */
#include "options.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "chapters.h"
#include "controls.h"
#include "time_text.h"

namespace view {

namespace {

// Used for parsing and for the common part of the help, so the two cannot disagree about the
// limits.
const kit::OptionLimits kLimits = {"subout-view", 100, true, 0.25, 4, true};

// These ids link a row of kOwn to its case in Apply. A new option needs all three, and a line in
// UsageText.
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
    kAid,
    kAlang,
    kMute,
    kSubScale,
    kSubPos,
    kSubFontSize,
    kSubColor,
    kSubBorderSize,
    kSubFont,
    kSubMarginY,
    kSubAssOverride,
    kSubAuto,
    kChapter
};

// Rows marked no_argument carry no value, so their cases in Apply must not read arg.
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
    {"alang", required_argument, nullptr, kAlang},
    {"mute", no_argument, nullptr, kMute},
    {"sub-scale", required_argument, nullptr, kSubScale},
    {"sub-pos", required_argument, nullptr, kSubPos},
    {"sub-font-size", required_argument, nullptr, kSubFontSize},
    {"sub-color", required_argument, nullptr, kSubColor},
    {"sub-border-size", required_argument, nullptr, kSubBorderSize},
    {"sub-font", required_argument, nullptr, kSubFont},
    {"sub-margin-y", required_argument, nullptr, kSubMarginY},
    {"sub-ass-override", required_argument, nullptr, kSubAssOverride},
    {"sub-auto", required_argument, nullptr, kSubAuto},
    {"chapter", required_argument, nullptr, kChapter},
};

// A day in milliseconds, the upper limit for the times of --at and --key.
constexpr int64_t kDay = 86400000;

// "T1,T2,...": media times.
bool ParseTimes(const std::string &s, std::vector<int64_t> *at) {
    size_t pos = 0;
    for (;;) {
        size_t comma = s.find(',', pos);
        int64_t v = 0;
        // Without a further comma the length passed is npos, which makes substr take the rest of
        // the text.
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

// "L1,L2,...": words.
std::vector<std::string> List(const std::string &s) {
    std::vector<std::string> out;
    for (size_t pos = 0;;) {
        const size_t comma = s.find(',', pos);
        out.push_back(s.substr(pos, comma == std::string::npos ? comma : comma - pos));
        if (comma == std::string::npos) {
            return out;
        }
        pos = comma + 1;
    }
}

// A number from lo to hi, the whole text.
bool Number(const char *arg, double lo, double hi, double *v) {
    char *end = nullptr;
    *v = strtod(arg, &end);
    // The test of *arg is needed because strtod reads an empty text as 0 and stops at its end,
    // which would pass wherever 0 is in range. "5x" fails on the leftover, and NaN fails both
    // comparisons. *v is written even when the result is false.
    return *arg && !*end && *v >= lo && *v <= hi;
}

// mpv's colour forms: #RRGGBB or #AARRGGBB (AA opacity), into RRGGBB and
// libass's transparency.
bool Colour(const std::string &s, uint32_t *rgbt) {
    if (s.size() != 7 && s.size() != 9) {
        return false;
    }
    // Checking the digits first means stoul below cannot throw and gets no sign or 0x prefix; at
    // most eight digits also fit in 32 bits.
    if (s[0] != '#' || s.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos) {
        return false;
    }
    const uint32_t v = static_cast<uint32_t>(std::stoul(s.substr(1), nullptr, 16));
    // Opacity is turned into transparency here: "#80FF0000" has alpha 0x80 and gives 0xFF00007F,
    // while "#FFFFFF" counts as fully opaque and gives 0xFFFFFF00, the default in SubStyle.
    const uint32_t alpha = s.size() == 9 ? v >> 24 : 0xff;
    *rgbt = (v & 0xffffff) << 8 | (0xff - alpha);
    return true;
}

// "AT,KEY" or "AT,KEY*N": at clock AT act as if KEY was pressed, N times at
// once (from 1 to 1000).
bool ParseKey(const std::string &s, kit::Action *a) {
    // Splits at the first comma, so the comma key itself can be named: "2,," presses "," at 2
    // seconds.
    size_t comma = s.find(',');
    a->kind = kit::Action::kKey;
    a->key = comma == std::string::npos ? "" : s.substr(comma + 1);
    // The last star separates the count, and one in first place is the key itself. So "2,*"
    // presses "*" once named, and "2,**3" presses it three times.
    const size_t star = a->key.rfind('*');
    if (star != std::string::npos && star > 0) {
        const std::string n = a->key.substr(star + 1);
        // At most four digits are let through, enough for 1000 and too few for stoi to overflow. A
        // star with nothing behind it is refused.
        if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        a->presses = std::stoi(n);
        a->key.resize(star);
        if (a->presses < 1 || a->presses > 1000) {
            return false;
        }
    }
    // A missing comma left the key empty, so it is refused here before the time is looked at.
    return !a->key.empty() && kit::ParseTimeIn(s.substr(0, comma), 0, kDay, &a->at);
}

// Called back with the id from kOwn and the option's value. options must have been made from an
// Options pointer, as ParseOptions does, because the cast back is unchecked. Some cases store a
// value before they refuse it, so after an error the Options should not be used.
std::string Apply(int id, const char *arg, void *options) {
    Options *o = static_cast<Options *>(options);
    // Declared ahead of the switch because C++ forbids jumping over an initialisation into a later
    // case; cases with locals of their own use braces for the same reason.
    kit::Action a;
    switch (id) {
        case kNoAudio:
            o->audio = false;
            return "";
        case kFrames:
            o->frames_dir = arg;
            // Writing pictures implies headless, which also makes the check on --pause in
            // ParseOptions apply to --frames.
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
            // The name is looked up at once, so a mistyped key is reported before playback and not
            // when its time comes.
            if (!kit::FindBinding(Bindings(), a.key)) {
                return "--key: no key is named " + a.key + " (--help lists the names)";
            }
            o->actions.push_back(a);
            return "";
        case kStatus:
            o->status = true;
            return "";
        case kSubFile:
            // Repeated options add up here, in the order given, whereas a second --slang or
            // --alang replaces the first.
            o->sub_files.push_back(arg);
            return "";
        case kFs:
            o->fullscreen = true;
            return "";
        case kGeometry: {
            char x = 0, rest = 0;
            // The fourth conversion is there to catch trailing text: "1280x720" fills three and
            // passes, "1280x720p" fills four and is refused, "1280x" fills only two.
            if (sscanf(arg, "%d%c%d%c", &o->win_w, &x, &o->win_h, &rest) != 3 || x != 'x' ||
                o->win_w < 16 || o->win_h < 16 || o->win_w > 16384 || o->win_h > 16384) {
                return "--geometry wants WxH (e.g. 1280x720)";
            }
            return "";
        }
        case kAid: {
            const std::string why = kit::ParseTrack("--aid", arg, 100, true, &o->aid);
            // -1 means no sound track and turns the sound off, which keeps OpenMedia from falling
            // back to FFmpeg's best stream. Audio is never switched on here, so --no-audio holds
            // even with --aid 2.
            o->audio = o->audio && o->aid != -1;
            return why;
        }
        case kLoop: {
            char *end = nullptr;
            const long n = strtol(arg, &end, 10);
            // strtol returns its largest value on overflow, so the upper bound refuses such input
            // as well and keeps n within an int.
            if (!*arg || *end || n < 0 || n > 1000000) {
                return "--loop wants a count from 0 (e.g. 2)";
            }
            o->loops = static_cast<int>(n);
            return "";
        }
        case kSlang:
            o->slang = List(arg);
            return "";
        case kAlang:
            o->alang = List(arg);
            return "";
        case kMute:
            o->mute = true;
            return "";
        case kSubScale:
            return Number(arg, 0.2, 5, &o->sub_scale) ? "" : "--sub-scale wants 0.2 .. 5";
        case kSubPos: {
            double v = 0;
            if (!Number(arg, 0, 100, &v)) {
                return "--sub-pos wants 0 (top) .. 100 (bottom)";
            }
            // Fractions are accepted and rounded to the nearest whole position: 33.5 becomes 34.
            o->sub_pos = static_cast<int>(lround(v));
            return "";
        }
        case kSubFontSize:
            return Number(arg, 1, 1000, &o->style.size) ? "" : "--sub-font-size wants 1 .. 1000";
        case kSubBorderSize:
            return Number(arg, 0, 100, &o->style.border) ? "" : "--sub-border-size wants 0 .. 100";
        case kSubMarginY:
            return Number(arg, 0, 1000, &o->style.margin_y) ? "" : "--sub-margin-y wants 0 .. 1000";
        case kSubColor:
            return Colour(arg, &o->style.color) ? "" : "--sub-color wants #RRGGBB or #AARRGGBB";
        case kSubFont:
            o->style.font = arg;
            return *arg ? "" : "--sub-font wants a font name";
        case kSubAuto:
            // Anything but "exact" sets false, but only "no" is then accepted as a value.
            o->sub_auto = std::string(arg) == "exact";
            return o->sub_auto || std::string(arg) == "no" ? "" : "--sub-auto wants exact or no";
        case kChapter:
            // Without -M the second number is 0, and playback is not limited to a last chapter;
            // ParseOptions relies on that when it looks for a clash with --end.
            return ParseChapters(arg, &o->chapter, &o->chapter_last)
                       ? ""
                       : "--chapter wants a chapter from 1, or N-M (e.g. 2 or 2-3)";
        case kSubAssOverride: {
            const std::string v = arg;
            if (v == "no") {
                // "scale" and "yes" are two words for the same setting.
                o->style.ass_override = SubStyle::kNo;
            } else if (v == "yes" || v == "scale") {
                o->style.ass_override = SubStyle::kYes;
            } else if (v == "force") {
                o->style.ass_override = SubStyle::kForce;
            } else {
                return "--sub-ass-override wants no, yes, scale or force";
            }
            return "";
        }
        // An id that has a row in kOwn but no case above would end up here and be accepted without
        // effect.
        default:
            return "";
    }
}

const char *UsageText() {
    // Built on the first call, since parts of it come from functions, and kept static so that the
    // pointer returned stays valid for the rest of the run. Limits and defaults in the text are
    // typed by hand and must be changed along with Apply, Options and SubStyle.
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
        "                   DIR/at-MS-N.png for the N-th; DIR is made if missing);\n"
        "                   runs headless\n"
        "  --at T1,T2,...   times for --frames (which it needs); one no picture\n"
        "                   reached is named at the end\n"
        "  --headless       no display or sound card needed (SDL dummy drivers)\n" +
        KeyOptionHelp() +
        "  --status         show the status line from the start\n"
        "  --sub-file FILE  a subtitle file (any FFmpeg reads) as further tracks, after\n"
        "                   the file's own (repeatable; choose with --sid or j); one\n"
        "                   that cannot be read is left out with a warning\n"
        "  --sub-auto exact|no  load the subtitle files beside FILE with its name\n"
        "                   (.srt, .ass, .ssa, .vtt) after those (default exact)\n"
        "  -ss TIME         as --start TIME\n"
        "  -fs, --fs        start in fullscreen\n"
        "  --loop N         at the end of each file play it again, N more times (as\n"
        "                   mpv's --loop-file), then go on to the next\n"
        "  --aid N          play the N-th sound track (1 = first, no none); # cycles\n"
        "  --geometry WxH   the window's size (default: the picture's)\n"
        "  --slang L1,L2    without --sid: the first track in one of these languages\n"
        "                   (as tagged, e.g. eng,deu); else a track flagged default,\n"
        "                   else one flagged forced, else the first\n"
        "  --alang L1,L2    without --aid: the first sound track in one of these\n"
        "                   languages\n"
        "  --mute           start muted (m unmutes)\n"
        "  --chapter N[-M]  start at chapter N (1 = first), and with -M end after\n"
        "                   chapter M; instead of --start and --end\n"
        "Text subtitles as mpv's options set them (sizes in pixels of a picture 720\n"
        "high; an ASS track keeps its own styles unless --sub-ass-override force):\n"
        "  --sub-font-size N    text size (default 55)\n"
        "  --sub-font NAME      font (default sans-serif)\n"
        "  --sub-color #RRGGBB  text colour, or #AARRGGBB (default white)\n"
        "  --sub-border-size N  black outline (default 3)\n"
        "  --sub-margin-y N     distance from the bottom (default 22)\n"
        "  --sub-scale X        size factor, ASS too (0.2 .. 5, default 1; F/G)\n"
        "  --sub-pos N          100 the bottom .. 0 the top (default 100; r/R)\n"
        "  --sub-ass-override no|yes|scale|force  what an ASS track takes of these:\n"
        "                   no nothing, yes and scale --sub-scale and --sub-pos (the\n"
        "                   default), force everything\n"
        "  -h, --help       show this text\n"
        "  --version        show the version\n"
        "\n" +
        KeysHelp() +
        "Each key shows a short message at the top left. What the keys set (volume,\n"
        "mute, speed, subtitle delay, look and visibility, status line, fullscreen)\n"
        "carries on to the next file, as in mpv; the tracks are chosen afresh for each\n"
        "file.\n"
        "\n" +
        kit::kExitStatusHelp +
        "  With several FILEs the status is 1 if any of them could not be played.\n";
    return usage.c_str();
}

}  // namespace

// Returns -1 to play, else an exit status with the text in *out. The Options are filled in even
// when a later check refuses the combination.
int ParseOptions(int argc, char **argv, Options *o, std::string *out, bool *to_stdout) {
    // mpv's -fs and ffplay's -ss are --fs and --start here (getopt reads
    // -fs as -f -s).
    std::vector<std::string> words(argv, argv + argc);
    // Pointers into words, which must neither grow nor change after this loop. A word is rewritten
    // before its pointer is taken, as the assignment may move its characters.
    std::vector<char *> args;
    for (std::string &w : words) {
        if (w == "-fs" || w == "-ss") {
            w = w == "-fs" ? "--fs" : "--start";
        }
        args.push_back(&w[0]);
    }
    // argv ends in a null pointer by convention, and the copy has to keep that; argc does not
    // count it.
    args.push_back(nullptr);
    argv = args.data();
    int status = kit::ParseCommandLine(argc, argv, kLimits, UsageText(), kOwn, "", Apply, o, o, out,
                                       to_stdout);
    // The line is finished with already, as after --help, --version or an error, so the checks
    // below are skipped.
    if (status >= 0) {
        return status;
    }
    bool start_given = false, end_given = false;
    // The stored values cannot show whether an option was given or just has its default, so the
    // words are searched again, for both "--sid 2" and "--sid=2". As the rewritten words are read,
    // -ss counts as --start.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        o->sid_given = o->sid_given || a == "--sid" || a.rfind("--sid=", 0) == 0;
        start_given = start_given || a == "--start" || a.rfind("--start=", 0) == 0;
        end_given = end_given || a == "--end" || a.rfind("--end=", 0) == 0;
    }
    // A negative for_ms marks a pause without a length, which lasts until a key is pressed.
    const bool until_key = std::any_of(
        o->actions.begin(), o->actions.end(),
        [](const kit::Action &a) { return a.kind == kit::Action::kPause && a.for_ms < 0; });
    if (!o->at.empty() && o->frames_dir.empty()) {
        *out = "subout-view: --at needs --frames DIR (where its pictures go)\n";
        return kit::kExitUsage;
    }
    // --chapter says where to start (and with -M where to end) itself.
    if (o->chapter > 0 && (start_given || (o->chapter_last > 0 && end_given))) {
        *out = std::string("subout-view: --chapter and ") + (start_given ? "--start" : "--end") +
               " both say where to " + (start_given ? "start" : "end") + "\n";
        return kit::kExitUsage;
    }
    // Without a window no key can arrive, so such a pause would never end.
    if (until_key && o->headless) {
        *out = "subout-view: --pause AT without FOR needs the window (a key resumes)\n";
        return kit::kExitUsage;
    }
    return -1;
}

}  // namespace view
