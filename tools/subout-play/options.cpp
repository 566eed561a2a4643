/*
 * Turns the command line into Options. ParseOptions copies the arguments, lets NewSpellings
 * rewrite old option forms and note each rewrite, and hands the result to the shared parser
 * together with Apply, which stores the options that belong to this player alone. Apply answers
 * with an error text when it refuses a value. The usage text joins the shared help, the player's
 * own options and the key help.
 */
#include "options.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "keys.h"

#ifndef SUBOUT_PLAY_SAMPLE
#define SUBOUT_PLAY_SAMPLE "sample.mkv"
#endif

namespace play {

namespace {

const char kStreamNote[] =
    "--stream N is now --sid N+1 (--sid counts tracks from 1); --stream goes in the next "
    "release";

const kit::OptionLimits kLimits = {"subout-play", 1000, false, 0.1, 64};

// Long-only options take small numbers that no typed letter has, while kVerbose is 'v' so that -v
// and --verbose reach the same case.
enum OptionId : int {
    kJump = 1,
    kHeadless,
    kTimeline,
    kVerbose = 'v',
};

const std::vector<struct option> kOwn = {
    {"jump", required_argument, nullptr, kJump},
    {"headless", no_argument, nullptr, kHeadless},
    {"timeline", required_argument, nullptr, kTimeline},
    {"verbose", no_argument, nullptr, kVerbose},
};

std::string Apply(int id, const char *arg, void *options) {
    Options *o = static_cast<Options *>(options);
    kit::Action a;
    switch (id) {
        case kJump:
            a.kind = kit::Action::kJump;
            // The upper limit of 86400000 ms is the 24:00:00 of the message; change both together.
            if (!kit::ParseTimePair(arg, 0, 86400000, &a.at, &a.to)) {
                return "--jump wants AT,TO: two times from 0 to 24:00:00 (e.g. 16,12.5 or "
                       "1:30,1:00)";
            }
            o->actions.push_back(a);
            return "";
        case kHeadless:
            o->headless = true;
            return "";
        case kVerbose:
            o->verbose = true;
            return "";
        case kTimeline:
            o->timeline = arg;
            return "";
        default:
            return "";
    }
}

// --stream's value counted from 0, --sid's from 1: "0" becomes "1". A value
// that is not a count goes on as it is, for --sid to refuse.
std::string StreamToSid(const std::string &n) {
    char *end = nullptr;
    const long v = strtol(n.c_str(), &end, 10);
    // strtol also takes leading blanks and signs, so the first character must be a digit. The
    // upper bound keeps v + 1 from overflowing, as strtol returns LONG_MAX for a number too large.
    // "2" gives "3", while "-1" and "2x" come back unchanged.
    if (n.empty() || !isdigit(static_cast<unsigned char>(n[0])) || *end || v >= 1000000) {
        return n;
    }
    return std::to_string(v + 1);
}

// The old spellings, rewritten to the new ones: `--stream N` (counted from 0)
// is `--sid N+1`, and `--pause` not followed by a value was "start paused",
// now `--pause 0`.
std::vector<std::string> NewSpellings(int argc, char **argv, std::vector<std::string> *notes) {
    std::vector<std::string> args(argv, argv + argc);
    for (size_t i = 1; i < args.size(); ++i) {
        // What follows -- is file names, not options, and must not be rewritten.
        if (args[i] == "--") {
            break;
        }
        if (args[i] == "--stream") {
            args[i] = "--sid";
            if (i + 1 < args.size()) {
                args[i + 1] = StreamToSid(args[i + 1]);
                ++i;
            }
            notes->push_back(kStreamNote);
        } else if (args[i].rfind("--stream=", 0) == 0) {
            args[i] = "--sid=" + StreamToSid(args[i].substr(9));
            notes->push_back(kStreamNote);
        } else if (args[i] == "--pause") {
            // A value starts with a digit; anything else (nothing, an option,
            // the FILE) follows the old form.
            const bool value =
                i + 1 < args.size() && isdigit(static_cast<unsigned char>(args[i + 1][0]));
            if (value) {
                ++i;
            } else {
                // Written as one argument, so the list keeps its length and a FILE that follows is
                // still read as FILE.
                args[i] = "--pause=0";
                notes->push_back(
                    "--pause without a value is now --pause 0 (pause at the start until a "
                    "key); the old form goes in the next release");
            }
        }
    }
    return args;
}

}  // namespace

const char *UsageText() {
    // Built on the first call, not at program start, because KeysHelp reads a table in another
    // source file that may not be set up by then. Being static, it also keeps the returned pointer
    // valid.
    static const std::string usage =
        std::string(
            "usage: subout-play [options] [FILE]\n"
            "Plays the subtitle stream of FILE (any file FFmpeg reads; default: the "
            "bundled\n"
            "sample) through libsubout and shows it on the terminal.\n"
            "\n") +
        kit::kTimeSyntaxHelp + "\n" + kit::CommonOptionsHelp(kLimits) +
        "  --jump AT,TO     at clock AT move to TO without a flush (repeatable)\n"
        "  --headless       draw nothing; print one line per event\n"
        "  --timeline SVG   draw intended and actual display of each cue to SVG\n"
        "  -v, --verbose    show every library message, not only its errors\n"
        "  -h, --help       show this text\n"
        "  --version        show the version\n"
        "\n" +
        KeysHelp() + "\n" + kit::kExitStatusHelp;
    return usage.c_str();
}

int ParseOptions(int argc, char **argv, Options *o, std::string *out, bool *to_stdout) {
    std::vector<std::string> args = NewSpellings(argc, argv, &o->notes);
    std::vector<char *> ptrs;
    for (std::string &a : args) {
        // The pointers lead into args, so args must not change or go away until parsing ends.
        ptrs.push_back(&a[0]);
    }
    ptrs.push_back(nullptr);
    o->file = SUBOUT_PLAY_SAMPLE;
    return kit::ParseCommandLine(static_cast<int>(args.size()), ptrs.data(), kLimits, UsageText(),
                                 kOwn, "v", Apply, o, o, out, to_stdout);
}

}  // namespace play
