// Command line of subout-play: the options both players share (command_line.h)
// and its own, the old spellings it still takes, and the help text.
#ifndef SUBOUT_PLAY_OPTIONS_H
#define SUBOUT_PLAY_OPTIONS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "time_text.h"

namespace play {

using kit::kExitFailure;
using kit::kExitOk;
using kit::kExitSigInt;
using kit::kExitSigTerm;
using kit::kExitUsage;
using kit::ParseTime;

struct Options : kit::CommonOptions {
    bool headless = false;
    bool verbose = false;
    std::string timeline;
    // Notes for stderr about old spellings that were taken.
    std::vector<std::string> notes;
};

// Parses argv into o. Returns -1 to go on, otherwise the exit status; what is
// to be printed (help, version or the error) goes to *out, and *to_stdout says
// whether it belongs on stdout (help, version) or stderr (errors). Takes the
// old spellings `--stream N` (now --sid N+1) and `--pause` without a value (now
// --pause 0) for one more release, with a note in o->notes.
int ParseOptions(int argc, char **argv, Options *o, std::string *out, bool *to_stdout);

// The --help text.
const char *UsageText();

}  // namespace play

#endif
