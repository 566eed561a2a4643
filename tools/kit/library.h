// The library as a player owns it: one instance with the player's three
// callbacks and its timing offset, created on the way in and destroyed (then
// the library deinitialised) on the way out.
#ifndef SUBOUT_KIT_LIBRARY_H
#define SUBOUT_KIT_LIBRARY_H

#include <stdint.h>

#include <string>

#include "subout.h"

namespace kit {

struct Callbacks {
    void (*get_pts)(void *user, int64_t *pts) = nullptr;
    void (*draw)(void *user, const SoSubFrame *frame, int32_t reserved) = nullptr;
    void (*clear)(void *user, const SoClearInfo *entry) = nullptr;
    void *user = nullptr;  // handed to all three
};

// Main thread: Open and Close; handle() from any thread once open.
class Library {
public:
    Library() = default;
    ~Library();  // closes if still open
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // Init, Create, the scheduling mode (SO_SCHEDULE_*), the callbacks (clock
    // first, then draw and clear) and the offset. On failure everything is
    // undone and *err says what failed.
    bool Open(const Callbacks &callbacks, int64_t offset, uint32_t schedule, std::string *err);
    // Destroy (its last callback, clear of everything, runs on this thread)
    // and DeInit; nothing when not open.
    void Close();
    uint32_t handle() const { return handle_; }
    // The instance's statistics as Close read them just before the destroy
    // (all zero until then).
    const SoStats &final_stats() const { return final_stats_; }
    bool is_open() const { return open_; }

private:
    uint32_t handle_ = 0;
    bool open_ = false;
    SoStats final_stats_ = {};
};

}  // namespace kit

#endif
