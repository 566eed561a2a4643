// Keys and scripted actions acting on the player (main thread): the
// bindings table of the keys and mouse buttons, and the render loop's state
// they change.
#ifndef SUBOUT_VIEW_CONTROLS_H
#define SUBOUT_VIEW_CONTROLS_H

#include <SDL.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings.h"

#include "keys.h"
#include "screen.h"

namespace view {

struct Player;

// The render loop's state that keys change. It outlives each file of the
// list: StartFile keeps what carries on to the next file and resets the rest.
struct Loop {
    // Kept from file to file: the window, the status line, the subtitles'
    // look and visibility, the speed, the message and the screenshot count.
    Screen screen;
    bool status = false;
    bool hide_subs = false;  // v
    int sub_raise = 0;       // r/R: percent of the height the text is raised by
    double sub_scale = 1;    // F/G: text size
    double speed = 1;
    // The on-screen message of the last key (as mpv's OSD), up until
    // message_until (monotonic ms).
    std::string message;
    double message_until = 0;
    int shots = 0;  // s: screenshots written, numbered on across the files
    // i: the library's statistics page, its text and when it was read (stats_page.h).
    bool stats_page = false;
    std::string stats_page_text;
    double stats_page_at = 0;

    // Each file's own, afresh for the next one.
    struct File {
        bool shot = false;  // s: write the next composed picture
        int64_t last_clock = 0;
        int64_t picture_pts = -1;  // the picture on screen
        int sound_track = 0;       // ordinal of the sound track playing
        // The chapter playing as last traced (chapters.h): -1 before the
        // first, kNoChapterYet until the clock first runs.
        static constexpr int kNoChapterYet = -2;
        int chapter = kNoChapterYet;
    } file;
};

// A new file: what is each file's own starts afresh, the rest is kept.
inline void StartFile(Loop *l) {
    l->file = Loop::File();
}

void TogglePause(Player *p);

// Shows text on the screen for a moment (main thread).
void ShowMessage(Loop *l, const std::string &text);

// Asks p's demux thread for a seek to `to` and wakes it; with a track to
// switch to that subtitle track (an ordinal, -1 none). Returns the serial.
uint64_t RequestSeek(Player *p, int64_t to, std::optional<int> track = std::nullopt,
                     int cue_step = 0, std::optional<int> audio = std::nullopt);

// A key's action: told which of its row's keys it was and the clock (the
// last one known while there is none).
using KeyAction = void (*)(Player *p, Loop *l, const std::string &key, int64_t now);
using KeyBinding = kit::Binding<KeyAction>;

// The keys and mouse buttons by name as --key takes them, each row with its
// action and help phrase, in the order the help lists them.
const std::vector<KeyBinding> &Bindings();

// Acts on a key by its name as --key takes it; a name no row has does nothing.
void HandleKey(Player *p, Loop *l, const std::string &key);

// The key help of --help, and --key's line of it with every key name.
std::string KeysHelp();
std::string KeyOptionHelp();

}  // namespace view

#endif
