/*
 * Turns key codes into changes of the player's clock, offset and speed, or of the help on the
 * screen. HandleKey reads the clock once, looks the key's name up in the bindings table and calls
 * that row's action with the reading, so a recorded mark carries the clock from before the change.
 * The pause, offset and speed actions change the playing state first, then record a mark and a
 * trace event under the player's mutex. Both help texts are built from the same table.
 */
#include "keys.h"

#include <algorithm>

#include "player.h"
#include "screen.h"
#include "subout.h"
#include "terminal.h"

namespace play {

namespace {

using nlohmann::json;

void AddMark(Player *p, Mark::Kind kind, int64_t clock, int64_t to, const char *ev,
             const char *field) {
    std::lock_guard<std::mutex> lock(p->mu);
    p->marks.push_back({kind, clock, to, MonoMs() - p->mono0});
    json e = TraceEvent(ev, clock, MonoMs() - p->mono0);
    if (field) {
        e[field] = to;
    }
    Trace(p, e);
}

}  // namespace

void TogglePause(Player *p, int64_t now) {
    bool pause = !p->clock.Paused();
    p->clock.Pause(pause);
    AddMark(p, pause ? Mark::kPause : Mark::kResume, now, 0, pause ? "pause" : "resume", nullptr);
}

namespace {

void ShiftOffset(Player *p, int64_t now, int64_t by) {
    int64_t off = p->offset.load() + by;
    p->offset.store(off);
    ZQ_SVR_SO_SetOffset(p->handle, off);
    AddMark(p, Mark::kOffset, now, off, "offset", "offset");
}

void ScaleSpeed(Player *p, int64_t now, double factor) {
    // Steps multiply, so ] and [ undo each other until the clamp cuts one: 60 times 1.1 is held at
    // 64, and the next [ gives about 58.2, not 60.
    double speed = std::clamp(p->speed.load() * factor, 0.1, 64.0);
    p->speed.store(speed);
    p->clock.SetSpeed(speed);
    std::lock_guard<std::mutex> lock(p->mu);
    p->marks.push_back({Mark::kSpeed, now, 0, MonoMs() - p->mono0});
    json e = TraceEvent("speed", now, MonoMs() - p->mono0);
    // The mark gets 0 because its field is an integer; the trace event carries the new speed.
    e["speed"] = speed;
    Trace(p, e);
}

// The actions, in the table's order: each is told which of its row's keys it
// was and the clock before it; true to quit.

bool Pause(Player *p, Screen * /*sc*/, const std::string & /*key*/, int64_t now) {
    TogglePause(p, now);
    return false;
}

bool Seek(Player *p, Screen * /*sc*/, const std::string &key, int64_t now) {
    // Clock values are milliseconds. "up" is the fall-through case, so another key put in a Seek
    // row would also move 60000 on.
    const int64_t by = key == "left"    ? -5000
                       : key == "right" ? 5000
                       : key == "down"  ? -60000
                                        : 60000;
    MoveClock(p, now + by, true);
    return false;
}

bool Offset(Player *p, Screen * /*sc*/, const std::string &key, int64_t now) {
    ShiftOffset(p, now, key == "x" || key == "+" || key == "=" ? 100 : -100);
    return false;
}

bool Speed(Player *p, Screen * /*sc*/, const std::string &key, int64_t now) {
    ScaleSpeed(p, now, key == "]" ? 1.1 : 1 / 1.1);
    return false;
}

bool Help(Player * /*p*/, Screen *sc, const std::string & /*key*/, int64_t /*now*/) {
    sc->help = !sc->help;
    sc->help_text = KeyHelpScreen();
    return false;
}

bool Quit(Player * /*p*/, Screen * /*sc*/, const std::string & /*key*/, int64_t /*now*/) {
    return true;
}

// The bindings table, in the order the help lists it.
const std::vector<KeyBinding> kBindings{
    {"space p", Pause, "pause"},
    {"left right", Seek, "seek 5 s back/on"},
    {"up down", Seek, "seek 60 s on/back"},
    {"z x - + _ =", Offset, "subtitle offset -/+100 ms"},
    {"[ ]", Speed, "speed -/+10%"},
    {"?", Help, "key help"},
    {"q Q", Quit, "quit"},
};

}  // namespace

const std::vector<KeyBinding> &Bindings() {
    return kBindings;
}

std::string KeyName(int key) {
    switch (key) {
        case ' ':
            return "space";
        case kKeyLeft:
            return "left";
        case kKeyRight:
            return "right";
        case kKeyUp:
            return "up";
        case kKeyDown:
            return "down";
        default:
            return key > ' ' && key < 127 ? std::string(1, static_cast<char>(key)) : "";
    }
}

bool HandleKey(Player *p, Screen *sc, int key) {
    const int64_t now = p->clock.Read();
    const KeyBinding *b = kit::FindBinding(Bindings(), KeyName(key));
    bool quit = false;
    if (b) {
        quit = b->act(p, sc, KeyName(key), now);
    } else {
        sc->hint_until = MonoMs() + 3000;
    }
    // Locked only after the action has returned: AddMark and ScaleSpeed lock mu themselves, and a
    // std::mutex locked twice by one thread deadlocks.
    std::lock_guard<std::mutex> lock(p->mu);
    p->dirty = true;
    return quit;
}

std::string KeysHelp() {
    return kit::KeyHelpText(kit::HelpOf(Bindings()), "Keys:", "  ", 80);
}

std::string KeyHelpScreen() {
    // The first pass finds the widest key column, so width + 2 - size below cannot drop under
    // zero. The widest row is "z x - + _ =" with 11 characters, so "space p" with 7 gets 6 spaces.
    size_t width = 0;
    for (const KeyBinding &b : Bindings()) {
        width = std::max(width, std::string(b.keys).size());
    }
    std::string text = "Keys (? again to close)";
    for (const KeyBinding &b : Bindings()) {
        text += "\n" + std::string(b.keys) +
                std::string(width + 2 - std::string(b.keys).size(), ' ') + b.help;
    }
    return text;
}

}  // namespace play
