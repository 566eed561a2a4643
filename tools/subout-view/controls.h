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
};

void TogglePause(Player *p);

// Acts on a key by its name as --key takes it.
void HandleKey(Player *p, Loop *l, const std::string &key);

// The name HandleKey knows a key by, "" for keys without one.
std::string KeyName(SDL_Keycode k);

}  // namespace view

#endif
