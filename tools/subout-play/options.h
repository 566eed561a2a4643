// Command line of subout-play: options, time values and the help text.
#ifndef SUBOUT_PLAY_OPTIONS_H
#define SUBOUT_PLAY_OPTIONS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "time_text.h"

namespace play {

// Exit statuses, as --help lists them.
enum ExitStatus : int {
    kExitOk = 0,         // played to the end, or quit with q
    kExitFailure = 1,    // the file, the library or an output file failed
    kExitUsage = 2,      // a wrong option or value
    kExitSigInt = 130,   // ended by Ctrl-C (SIGINT), 128 + the signal number
    kExitSigTerm = 143,  // ended by SIGTERM
};

struct Jump {
    int64_t at = 0;
    int64_t to = 0;
    bool flush = true;  // --seek flushes, --jump leaves it to the library
    bool done = false;
};

struct Options {
    std::string file;
    int stream = 0;
    int64_t start = 0;
    int64_t end = -1;  // -1: play to the end of the subtitles
    double speed = 1.0;
    int64_t offset = 0;
    std::vector<Jump> jumps;
    bool paused = false;
    bool headless = false;
    bool verbose = false;
    std::string trace;
    std::string timeline;
};

using kit::ParseTime;

// Parses argv into o. Returns -1 to go on, otherwise the exit status; what is
// to be printed (help, version or the error) goes to *out, and *to_stdout says
// whether it belongs on stdout (help, version) or stderr (errors).
int ParseOptions(int argc, char **argv, Options *o, std::string *out, bool *to_stdout);

// The --help text.
const char *UsageText();

}  // namespace play

#endif
