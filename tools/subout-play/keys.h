// Keys acting on the player (main thread): the bindings table (pause, seeks,
// offset, speed, key help, quit), the lookup of a key pressed, and the key
// help made from the table.
#ifndef SUBOUT_PLAY_KEYS_H
#define SUBOUT_PLAY_KEYS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "bindings.h"

namespace play {

struct Player;
struct Screen;

// Pauses or resumes the clock and marks it; now is the clock before.
void TogglePause(Player *p, int64_t now);

// A key's action: told which of its row's keys it was and the clock before
// it; returns true for quit.
using KeyAction = bool (*)(Player *p, Screen *sc, const std::string &key, int64_t now);
using KeyBinding = kit::Binding<KeyAction>;

// The keys by name ("space", "left", a character), each row with its
// action and help phrase, in the order the help lists them.
const std::vector<KeyBinding> &Bindings();

// The name of a key TermKey read (a character or a play::Key), "" for none.
std::string KeyName(int key);

// Acts on one key; a key without a binding shows the "? for keys" hint.
// Returns true for quit.
bool HandleKey(Player *p, Screen *sc, int key);

// The key help of --help, and the one the ? key shows on the screen.
std::string KeysHelp();
std::string KeyHelpScreen();

}  // namespace play

#endif
