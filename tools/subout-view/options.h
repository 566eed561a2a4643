// Command line of subout-view: options, scripted actions and the help text.
#ifndef SUBOUT_VIEW_OPTIONS_H
#define SUBOUT_VIEW_OPTIONS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace view {

// A scripted step of --seek, --pause or --key.
struct Action {
    int64_t at = 0;    // clock value, ms
    std::string what;  // a key name, or "pause" / "seek"
    int64_t arg = 0;   // pause: wall ms to stay paused; seek: target ms
    bool done = false;
};

struct Options {
    std::string file;  // the caller's default stays when no FILE is given
    int sid = 0;       // subtitle track ordinal, -1 none
    bool audio = true;
    bool headless = false;
    bool status = false;
    std::string trace;
    std::string frames_dir;
    std::vector<int64_t> at;
    std::vector<Action> actions;
    int64_t offset = 0;
    double speed = 1;
};

// Parses argv into o. Returns -1 to go on and play, otherwise the exit status;
// what is to be printed (the help or the error) goes to *out, and *to_stdout
// says whether it belongs on stdout (help) or stderr (errors).
int ParseOptions(int argc, char **argv, Options *o, std::string *out, bool *to_stdout);

}  // namespace view

#endif
