// Keys by name: the names --key takes and HandleKey acts on, from SDL's key
// events (a US layout's shifted keys as mpv names them).
#ifndef SUBOUT_VIEW_KEYS_H
#define SUBOUT_VIEW_KEYS_H

#include <SDL.h>

#include <string>

namespace view {

// The name HandleKey knows a key by, "" for keys without one (any thread).
std::string KeyName(const SDL_Keysym &k);

}  // namespace view

#endif
