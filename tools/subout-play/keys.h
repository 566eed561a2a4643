// Keys acting on the player: pause, seeks, offset, speed, key help, quit
// (main thread).
#ifndef SUBOUT_PLAY_KEYS_H
#define SUBOUT_PLAY_KEYS_H

#include <stdint.h>

#include "player.h"
#include "screen.h"

namespace play {

// Pauses or resumes the clock and marks it; now is the clock before.
void TogglePause(Player *p, int64_t now);

// Acts on one key (a character or a play::Key); returns true for quit.
bool HandleKey(Player *p, Screen *sc, int key);

}  // namespace play

#endif
