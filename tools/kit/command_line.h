// The command line both players share: the options that do the same thing
// in each (same names, same time syntax, same messages), the scripted
// actions, and the exit statuses. Each player adds its own options. Main
// thread.
#ifndef SUBOUT_KIT_COMMAND_LINE_H
#define SUBOUT_KIT_COMMAND_LINE_H

#include <getopt.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "subout.h"

namespace kit {

// Exit statuses, as both --help texts list them.
enum ExitStatus : int {
    kExitOk = 0,         // played to the end, or quit
    kExitFailure = 1,    // the file, the library or an output file failed
    kExitUsage = 2,      // a wrong option or value
    kExitSigInt = 130,   // ended by Ctrl-C (SIGINT): 128 + the signal number
    kExitSigTerm = 143,  // ended by SIGTERM
};

// The status for a run ended by signal sig.
int ExitStatusForSignal(int sig);

// A scripted step: when the player clock reaches `at`, ...
struct Action {
    enum Kind { kSeek, kJump, kPause, kKey } kind = kSeek;
    int64_t at = 0;
    int64_t to = 0;       // seek, jump: ... move the clock to `to`
    int64_t for_ms = -1;  // pause: ... pause for this many ms of real time (-1: until a key)
    std::string key;      // key: ... act as if this key was pressed
    int presses = 1;      // key: ... this many times at once (as a held key's repeats come)
    bool done = false;
};

struct CommonOptions {
    std::string file;  // the caller's default stays when no FILE is given
    // Every FILE in the order given (where the player takes several): the
    // caller's default alone when none is given; file is the first.
    std::vector<std::string> files;
    int sid = 0;  // subtitle track ordinal: 0 the first (--sid 1), -1 none (--sid no)
    int64_t start = 0;
    int64_t end = -1;  // -1: to the end
    double speed = 1;
    int64_t offset = 0;
    std::vector<Action> actions;  // in the order given
    std::string trace;
    // When the library reads the clock (--schedule): SO_SCHEDULE_DEADLINE or
    // SO_SCHEDULE_POLL.
    uint32_t schedule = SO_SCHEDULE_DEADLINE;
};

// "deadline" or "poll", as --schedule and the traces spell the mode.
const char *ScheduleName(uint32_t schedule);

// What a player accepts of the common options.
struct OptionLimits {
    const char *program = "";  // "subout-play"
    int sid_max = 1000;        // the highest --sid (tracks count from 1)
    bool sid_none = false;     // whether --sid no (no subtitles) is allowed
    double speed_min = 0.1, speed_max = 64;
    bool several_files = false;  // FILE... rather than one FILE at most
};

// One option of a player's own, applied by the player: returns the message
// for the user, or "" when the value is fine.
using OwnOption = std::string (*)(int id, const char *arg, void *options);

// Parses argv: the common options into *o, the player's own (own_options,
// with ids below 1000, and short names in own_short) through apply. Returns
// -1 to go on and play, otherwise the exit status; what is to be printed
// (help, version or the error) goes to *out, and *to_stdout says whether it
// belongs on stdout (help, version) or stderr (errors).
int ParseCommandLine(int argc, char **argv, const OptionLimits &limits, const char *usage,
                     const std::vector<struct option> &own_options, const char *own_short,
                     OwnOption apply, void *options, CommonOptions *o, std::string *out,
                     bool *to_stdout);

// A track number as typed after option (--sid, --aid): 1 the first, up to
// max, or `no` for none where none_ok. On success sets *ordinal (0-based, -1
// none) and returns ""; otherwise the message for the user, which for 0 and -1
// says how tracks are counted now.
std::string ParseTrack(const char *option, const char *arg, int max, bool none_ok, int *ordinal);

// The number messages and traces give a track of this ordinal: 1 the first,
// -1 none.
inline int TrackNumber(int ordinal) {
    return ordinal >= 0 ? ordinal + 1 : -1;
}

// The lines of --help for the common options, aligned like the rest.
std::string CommonOptionsHelp(const OptionLimits &limits);

// The lines of --help on times and exit statuses.
extern const char kTimeSyntaxHelp[];
extern const char kExitStatusHelp[];

}  // namespace kit

#endif
