#include "service/handle_table.h"

#include <cstdlib>

#include "platform/player_log.h"

namespace {

struct SoHandleSlot {
    int32_t used;      // handleTableMutex
    SoMember *member;  // handleTableMutex; the slot is live when used && member
    // handleTableMutex. The instance a destroy is taking down, once it has
    // left member: calls on the slot still queue for the slot lock and then
    // find no instance, as they did while the destroy held the lock.
    SoMember *dying;
    // Held by a service call for its whole duration; handed on in arrival
    // order, so calls queued behind a stream of flushes still get their turn.
    SoFairMutex slotMutex;
};

// Every lock here is statically initialised and never destroyed, so a call
// that arrives before Init, or between DeInit and the next Init, always meets
// a usable lock. Lock order: a slot lock first, then the table lock, then an
// instance's waitMutex (SetSchedule and NotifyClock wake the worker under the
// table lock, which keeps the instance from being freed meanwhile).
#define SO_SLOT \
    { 0, nullptr, nullptr, SO_FAIR_MUTEX_INITIALIZER }
#define SO_SLOTS8 SO_SLOT, SO_SLOT, SO_SLOT, SO_SLOT, SO_SLOT, SO_SLOT, SO_SLOT, SO_SLOT
pthread_mutex_t handleTableMutex = PTHREAD_MUTEX_INITIALIZER;
SoHandleSlot handleTable[SO_MAX_HANDLES] = {SO_SLOTS8, SO_SLOTS8, SO_SLOTS8, SO_SLOTS8};
#undef SO_SLOTS8
#undef SO_SLOT
static_assert(SO_MAX_HANDLES == 32, "the table initialiser lists 32 slots");

// 0 or 1; read without the table lock, which the calling order makes safe.
uint8_t handleTableInited = 0;

void SoResetSlots() {
    pthread_mutex_lock(&handleTableMutex);
    for (SoHandleSlot &slot : handleTable) {
        slot.used = 0;
        slot.member = nullptr;
        slot.dying = nullptr;
    }
    pthread_mutex_unlock(&handleTableMutex);
}

}  // namespace

int32_t ZQ_SVR_SO_Init(void) {
    if (__atomic_load_n(&handleTableInited, __ATOMIC_ACQUIRE) != 0) {
        return 0;
    }
    SoResetSlots();
    __atomic_store_n(&handleTableInited, 1, __ATOMIC_RELEASE);
    return 0;
}

// Forgets live slots without stopping them; destroying instances first is the
// caller's duty.
int32_t ZQ_SVR_SO_DeInit(void) {
    if (__atomic_load_n(&handleTableInited, __ATOMIC_ACQUIRE) != 1) {
        return 0;
    }
    SoResetSlots();
    __atomic_store_n(&handleTableInited, 0, __ATOMIC_RELEASE);
    return 0;
}

// The version this library was built as, not the one a caller's headers carry.
uint32_t ZQ_SVR_SO_GetVersion(void) {
    return static_cast<uint32_t>(SUBOUT_VERSION_NUMBER);
}

bool SoHandleTableInited() {
    return __atomic_load_n(&handleTableInited, __ATOMIC_ACQUIRE) != 0;
}

// The handle's form, then under the table lock whether its slot holds an
// instance (live or being destroyed), logged as every call logs a bad handle.
// On success the table lock is still held.
static SoHandleSlot *SoHandleCheckLocked(uint32_t handle, const char *tag) {
    if ((handle >> 16) != SO_HANDLE_MAGIC || SoSlotOf(handle) >= SO_MAX_HANDLES) {
        SO_LOG(4, tag, "SO_RETURN,%s", "invalid handle");
        return nullptr;
    }
    SoHandleSlot &slot = handleTable[SoSlotOf(handle)];
    pthread_mutex_lock(&handleTableMutex);
    if (slot.used == 0 || (slot.member == nullptr && slot.dying == nullptr)) {
        SO_LOG(4, tag, "invalid handle");
        pthread_mutex_unlock(&handleTableMutex);
        return nullptr;
    }
    return &slot;
}

int32_t SoHandleLock(uint32_t handle, const char *tag, SoMember **member) {
    SoHandleSlot *checked = SoHandleCheckLocked(handle, tag);
    if (checked == nullptr) {
        return -1;
    }
    SoHandleSlot &slot = *checked;
    pthread_mutex_unlock(&handleTableMutex);

    SoFairLock(&slot.slotMutex);
    // Read again: a destroy may have emptied the slot while this call waited.
    pthread_mutex_lock(&handleTableMutex);
    *member = slot.member;
    pthread_mutex_unlock(&handleTableMutex);
    return 0;
}

int32_t SoHandlePeek(uint32_t handle, const char *tag, SoMember **member) {
    SoHandleSlot *slot = SoHandleCheckLocked(handle, tag);
    if (slot == nullptr) {
        return -1;
    }
    // A retired instance is still allocated but its worker is going away.
    *member = slot->member;
    return 0;
}

void SoHandlePeekEnd() {
    pthread_mutex_unlock(&handleTableMutex);
}

void SoHandleUnLock(uint32_t handle) {
    SoFairUnLock(&handleTable[SoSlotOf(handle)].slotMutex);
}

int32_t ExistUnUsedHandle(uint32_t *index) {
    pthread_mutex_lock(&handleTableMutex);
    for (uint32_t i = 0; i < SO_MAX_HANDLES; ++i) {
        if (handleTable[i].used == 0) {
            // Claimed but not live: other creates skip it, calls reject it.
            handleTable[i].used = 1;
            pthread_mutex_unlock(&handleTableMutex);
            *index = i;
            return 0;
        }
    }
    pthread_mutex_unlock(&handleTableMutex);
    SO_LOG(4, "ExistUnUsedHandle", "no more so handle to use!");
    return -1;
}

void SoHandleSlotGiveBack(uint32_t index) {
    pthread_mutex_lock(&handleTableMutex);
    handleTable[index].used = 0;
    pthread_mutex_unlock(&handleTableMutex);
}

void SoHandleSlotPublish(uint32_t index, SoMember *member) {
    pthread_mutex_lock(&handleTableMutex);
    handleTable[index].member = member;
    pthread_mutex_unlock(&handleTableMutex);
}

void SoHandleSlotRetire(uint32_t index) {
    pthread_mutex_lock(&handleTableMutex);
    handleTable[index].dying = handleTable[index].member;
    handleTable[index].member = nullptr;
    pthread_mutex_unlock(&handleTableMutex);
}

void SoHandleSlotRelease(uint32_t index, SoMember *retired) {
    pthread_mutex_lock(&handleTableMutex);
    SoHandleSlot &slot = handleTable[index];
    // The mark goes in the same step that frees the slot, so a new instance
    // never lands in a slot still marked as being destroyed. A DeInit and
    // Init during the destroy may have handed the slot to a new instance:
    // then the slot is that instance's, and only the retired record goes.
    if (slot.dying == retired) {
        slot.dying = nullptr;
        slot.member = nullptr;
        slot.used = 0;
    }
    pthread_mutex_unlock(&handleTableMutex);
    free(retired);
}
