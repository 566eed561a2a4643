// Keys and scripted actions acting on the player (main thread).
#ifndef SUBOUT_VIEW_CONTROLS_H
#define SUBOUT_VIEW_CONTROLS_H

#include <SDL.h>
#include <stdint.h>

#include <string>

#include "screen.h"

namespace view {

struct Player;

// The render loop's state that keys change.
struct Loop {
    Screen screen;
    bool status = false;
    int64_t last_clock = 0;
    double speed = 1;
    // The last seek the keys asked for: while it is on its way, the next
    // seek key counts from its target, so repeated presses add up.
    uint64_t seek_serial = 0;
    int64_t seek_target = 0;
    // The on-screen message of the last key (as mpv's OSD), up until
    // message_until (monotonic ms).
    std::string message;
    double message_until = 0;
    bool subs_visible = true;  // v: the library times them on, hidden or not
};

void TogglePause(Player *p);

// Shows text on the screen for a moment (main thread).
void ShowMessage(Loop *l, const std::string &text);

// Acts on a key by its name as --key takes it.
void HandleKey(Player *p, Loop *l, const std::string &key);

// The name HandleKey knows a key by, "" for keys without one.
std::string KeyName(const SDL_Keysym &k);

}  // namespace view

#endif
