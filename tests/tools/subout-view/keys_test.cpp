// Key events to the names the player acts on, as mpv names the keys.
#include "keys.h"

#include <gtest/gtest.h>

namespace {

TEST(ViewKeys, NamedAsMpvNamesThem) {
    struct Case {
        SDL_Keycode sym;
        Uint16 mod;
        const char *name;
    } cases[] = {
        {SDLK_z, KMOD_NONE, "z"},
        {SDLK_z, KMOD_LSHIFT, "Z"},
        {SDLK_j, KMOD_RSHIFT, "J"},
        {SDLK_x, KMOD_NONE, "x"},
        {SDLK_3, KMOD_LSHIFT, "#"},
        {SDLK_PERIOD, KMOD_NONE, "."},
        {SDLK_PERIOD, KMOD_LSHIFT, ">"},
        {SDLK_COMMA, KMOD_LSHIFT, "<"},
        {SDLK_LEFT, KMOD_LCTRL, "ctrl+left"},
        {SDLK_RIGHT, KMOD_NONE, "right"},
        {SDLK_ESCAPE, KMOD_NONE, "escape"},
        {SDLK_RETURN, KMOD_NONE, "enter"},
        {SDLK_LEFTBRACKET, KMOD_NONE, "["},
        {SDLK_F1, KMOD_NONE, ""},
    };
    for (const Case &c : cases) {
        SDL_Keysym k{};
        k.sym = c.sym;
        k.mod = c.mod;
        EXPECT_EQ(view::KeyName(k), c.name) << SDL_GetKeyName(c.sym) << " mod " << c.mod;
    }
}

}  // namespace
