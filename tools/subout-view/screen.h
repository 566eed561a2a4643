// The window the pictures go to, and PNG files of composed pictures.
#ifndef SUBOUT_VIEW_SCREEN_H
#define SUBOUT_VIEW_SCREEN_H

#include <SDL.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace view {

struct Player;

struct Screen {
    SDL_Window *win = nullptr;
    SDL_Renderer *ren = nullptr;
    SDL_Texture *tex = nullptr;
    bool fullscreen = false;
    bool unseen = false;  // SDL's dummy video driver: no screen shows the window
};

// A window of the picture's size with a streaming texture, titled with the
// file's name; for the next file of the list the same window, retitled, with
// a texture of the new size. False if there is no display (headless runs go
// on without one).
bool OpenScreen(Player *p, Screen *s);

// Shows an RGBA picture w pixels wide, scaled to the window (headless: only
// the texture is updated).
void Present(Screen *s, const std::vector<uint8_t> &rgba, int w);

void CloseScreen(Screen *s);

bool WritePng(const std::string &path, const uint8_t *rgba, int w, int h);

}  // namespace view

#endif
