/*
 * Turns one SDL key event into its name by testing the Shift and Ctrl combinations first, since
 * the switch after them looks at the keycode alone and would drop the modifier.
 */
#include "keys.h"

namespace view {

std::string KeyName(const SDL_Keysym &key) {
    const SDL_Keycode k = key.sym;
    // SDL keeps the keycode lower-case under Shift, so Shift+z arrives as 'z' and becomes "Z".
    // Other letters ignore Shift: Shift+q is still "q". Caps Lock is not in KMOD_SHIFT and changes
    // nothing.
    if ((k == 'z' || k == 'j' || k == 'r' || k == 'f' || k == 'g') && (key.mod & KMOD_SHIFT)) {
        return std::string(1, static_cast<char>(k - 'a' + 'A'));
    }
    if (k == '3' && (key.mod & KMOD_SHIFT)) {
        return "#";  // a US keyboard's #
    }
    if ((k == SDLK_PERIOD || k == SDLK_COMMA) && (key.mod & KMOD_SHIFT)) {
        return k == SDLK_PERIOD ? ">" : "<";  // a US keyboard's > and <
    }
    if (k == SDLK_LESS) {
        return key.mod & KMOD_SHIFT ? ">" : "<";  // the key beside left shift
    }
    // Either Ctrl key counts; without this test both would come out as plain "left" and "right".
    if ((k == SDLK_LEFT || k == SDLK_RIGHT) && (key.mod & KMOD_CTRL)) {
        return k == SDLK_LEFT ? "ctrl+left" : "ctrl+right";
    }
    switch (k) {
        case SDLK_SPACE:
            return "space";
        case SDLK_LEFT:
            return "left";
        case SDLK_RIGHT:
            return "right";
        case SDLK_UP:
            return "up";
        case SDLK_DOWN:
            return "down";
        case SDLK_PAGEUP:
            return "pgup";
        case SDLK_PAGEDOWN:
            return "pgdwn";
        case SDLK_ESCAPE:
            return "escape";
        case SDLK_LEFTBRACKET:
            return "[";
        case SDLK_RIGHTBRACKET:
            return "]";
        case SDLK_BACKSPACE:
            return "backspace";
        case SDLK_HASH:
            return "#";
        case SDLK_PERIOD:
            return ".";
        case SDLK_COMMA:
            return ",";
        case SDLK_GREATER:
            return ">";
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return "enter";
        default:
            // The range check comes before the cast, so large keycodes such as SDLK_F1 give "" and
            // are not cut down to some char.
            return (k >= 'a' && k <= 'z') || (k >= '0' && k <= '9')
                       ? std::string(1, static_cast<char>(k))
                       : "";
    }
}

}  // namespace view
