// What the terminal shows while playing: the subtitles the library drew, a
// notice above them (a library error, a line written to stderr), the key help
// and the status line. Main thread, except where said.
#ifndef SUBOUT_PLAY_SCREEN_H
#define SUBOUT_PLAY_SCREEN_H

#include <stdint.h>

#include <mutex>
#include <string>

#include "player.h"

namespace play {

// The notice shown above the subtitles for a few seconds.
struct Notice {
    std::mutex mu;  // guards everything below; set from any thread
    std::string text;
    double until = 0;
    bool fresh = false;
};

// Shows text as the notice for 3 s; any thread.
void PostNotice(Notice *notice, const std::string &text);

struct Screen {
    bool help = false;
    std::string help_text;  // what ? shows: the keys' help (set with help)
    double hint_until = 0;  // "? for keys" after an unknown key
    double last_status = 0;
    int64_t total = 0;  // end of the last cue
};

// Redraws what changed and, every 100 ms, the status line.
void UpdateScreen(Player *p, Notice *notice, Screen *sc);

}  // namespace play

#endif
