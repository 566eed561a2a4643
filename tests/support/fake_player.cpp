/*
 * Stands in for a player: it registers its own clock, draw and clear callbacks on an instance and
 * records what they receive. Callbacks append to shared state under one mutex and then notify,
 * which wakes tests blocked in the wait methods. The accessors return copies taken under that
 * mutex. The object must outlive its registration, since its address is the callbacks' user data.
 */
#include "fake_player.h"

#include <cstring>

void FakePlayer::Attach(uint32_t handle) {
    ZQ_SVR_SO_RegGetPtsCb(handle, &FakePlayer::GetPts, this);
    ZQ_SVR_SO_RegOnDrawCb(handle, &FakePlayer::Draw, &FakePlayer::Clear, this);
}

size_t FakePlayer::DrawCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return draws.size();
}

size_t FakePlayer::ClearCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return clears.size();
}

// The predicate runs with the mutex held, so it must read draws and clears directly; calling
// DrawCount() there would lock the mutex twice.
bool FakePlayer::WaitFor(const std::function<bool()> &pred, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, bound, pred);
}

std::vector<DrawEvent> FakePlayer::Draws() {
    std::lock_guard<std::mutex> lock(mutex);
    return draws;
}

std::vector<ClearEvent> FakePlayer::Clears() {
    std::lock_guard<std::mutex> lock(mutex);
    return clears;
}

bool FakePlayer::WaitClockReads(int n, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex);
    // Counted from this call: with 7 reads so far and n = 2, it waits for the ninth.
    const int until = clockReads.load() + n;
    return changed.wait_for(lock, bound, [&] { return clockReads.load() >= until; });
}

void FakePlayer::GetPts(void *userData, int64_t *pts) {
    FakePlayer *self = static_cast<FakePlayer *>(userData);
    *pts = self->clock.load();
    // Under the mutex, so a waiter between its check and its wait sees it.
    std::lock_guard<std::mutex> lock(self->mutex);
    self->clockReads.fetch_add(1);
    self->changed.notify_all();
}

void FakePlayer::Draw(void *userData, const SoSubFrame *frame, int32_t reserved) {
    FakePlayer *self = static_cast<FakePlayer *>(userData);
    (void)reserved;
    // Runs before the lock, so a hook may block or use the locking accessors; its draw is recorded
    // only after it returns.
    if (self->onDraw) {
        self->onDraw(*frame);
    }
    const char *bytes = reinterpret_cast<const char *>(frame->data);
    // The terminator check reads one byte past dataLen, so the buffer must hold dataLen + 1 bytes.
    DrawEvent event{*frame, bytes ? std::string(bytes, frame->dataLen) : std::string(),
                    bytes != nullptr && bytes[frame->dataLen] == 0, self->clock.load(),
                    std::this_thread::get_id()};
    std::lock_guard<std::mutex> lock(self->mutex);
    self->draws.push_back(event);
    self->changed.notify_all();
}

void FakePlayer::Clear(void *userData, const SoClearInfo *entry) {
    FakePlayer *self = static_cast<FakePlayer *>(userData);
    if (self->onClear) {
        self->onClear(entry);
    }
    ClearEvent event{entry == nullptr, {}, self->clock.load(), std::this_thread::get_id()};
    if (entry != nullptr) {
        event.entry = *entry;
    }
    std::lock_guard<std::mutex> lock(self->mutex);
    self->clears.push_back(event);
    self->changed.notify_all();
}
