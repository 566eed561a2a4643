// Key events to the names the player acts on, as mpv names the keys, and
// the bindings table of those names.
#include "keys.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bindings.h"
#include "controls.h"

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
        {SDLK_PAGEUP, KMOD_NONE, "pgup"},
        {SDLK_PAGEDOWN, KMOD_NONE, "pgdwn"},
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

// The bindings table: every key name in it is bound once, comes from some key
// event (or is a mouse button's), and is named by --key's help and, with its
// row's phrase, by the key help; HandleKey finds each row by each of its keys.
TEST(ViewKeys, EveryBindingIsReachableAndDocumented) {
    const std::set<std::string> mouse = {"click", "dblclick", "wheel-up", "wheel-down"};
    std::set<std::string> from_events;
    std::vector<SDL_Keycode> syms = {SDLK_SPACE,  SDLK_LEFT,   SDLK_RIGHT,       SDLK_UP,
                                     SDLK_DOWN,   SDLK_ESCAPE, SDLK_LEFTBRACKET, SDLK_RIGHTBRACKET,
                                     SDLK_PERIOD, SDLK_COMMA,  SDLK_BACKSPACE,   SDLK_RETURN,
                                     SDLK_LESS,   SDLK_HASH,   SDLK_PAGEUP,      SDLK_PAGEDOWN};
    for (SDL_Keycode k = 'a'; k <= 'z'; ++k) {
        syms.push_back(k);
    }
    for (SDL_Keycode k = '0'; k <= '9'; ++k) {
        syms.push_back(k);
    }
    for (SDL_Keycode sym : syms) {
        for (Uint16 mod : {KMOD_NONE, KMOD_LSHIFT, KMOD_LCTRL}) {
            SDL_Keysym k{};
            k.sym = sym;
            k.mod = mod;
            from_events.insert(view::KeyName(k));
        }
    }
    const std::string help = view::KeysHelp(), option = view::KeyOptionHelp();
    std::set<std::string> option_words;  // --key's help, word by word
    std::istringstream words(option);
    for (std::string w; words >> w;) {
        const size_t from = w[0] == '(' ? 1 : 0, cut = w.back() == ';' ? 1 : 0;
        option_words.insert(w.substr(from, w.size() - from - cut));
    }
    std::set<std::string> bound;
    for (const view::KeyBinding &b : view::Bindings()) {
        EXPECT_NE(help.find(b.help), std::string::npos) << b.keys << ": " << b.help;
        EXPECT_NE(b.act, nullptr) << b.keys;
        for (const std::string &name : kit::KeyNames(b.keys)) {
            EXPECT_TRUE(bound.insert(name).second) << name << " bound twice";
            EXPECT_TRUE(from_events.count(name) || mouse.count(name)) << name << " never pressed";
            EXPECT_EQ(kit::FindBinding(view::Bindings(), name), &b) << name;
            EXPECT_TRUE(option_words.count(name)) << name << " not in --key's help";
        }
    }
    EXPECT_EQ(kit::FindBinding(view::Bindings(), "a"), nullptr);
    // The help's lines fit a terminal.
    for (const std::string &text : {help, option}) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80u) << line;
        }
    }
}
