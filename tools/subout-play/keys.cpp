#include "keys.h"

#include <algorithm>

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
    double speed = std::clamp(p->speed.load() * factor, 0.1, 64.0);
    p->speed.store(speed);
    p->clock.SetSpeed(speed);
    std::lock_guard<std::mutex> lock(p->mu);
    p->marks.push_back({Mark::kSpeed, now, 0, MonoMs() - p->mono0});
    json e = TraceEvent("speed", now, MonoMs() - p->mono0);
    e["speed"] = speed;
    Trace(p, e);
}

}  // namespace

bool HandleKey(Player *p, Screen *sc, int key) {
    int64_t now = p->clock.Read();
    bool quit = false;
    switch (key) {
        case 'q':
        case 'Q':
            quit = true;
            break;
        case ' ':
        case 'p':
            TogglePause(p, now);
            break;
        case kKeyLeft:
        case kKeyRight:
            MoveClock(p, now + (key == kKeyLeft ? -5000 : 5000), true);
            break;
        case kKeyUp:
        case kKeyDown:
            MoveClock(p, now + (key == kKeyDown ? -60000 : 60000), true);
            break;
        case '+':
        case '=':
        case 'x':
        case '-':
        case '_':
        case 'z':
            ShiftOffset(p, now, (key == '+' || key == '=' || key == 'x') ? 100 : -100);
            break;
        case '[':
        case ']':
            ScaleSpeed(p, now, key == ']' ? 1.1 : 1 / 1.1);
            break;
        case '?':
            sc->help = !sc->help;
            break;
        default:
            sc->hint_until = MonoMs() + 3000;
            break;
    }
    std::lock_guard<std::mutex> lock(p->mu);
    p->dirty = true;
    return quit;
}

}  // namespace play
