// The process-wide table of instance slots, the handle format, the lock
// helpers and the entry and exit steps of every handle-taking call.
#ifndef SUBOUT_SERVICE_HANDLE_TABLE_H
#define SUBOUT_SERVICE_HANDLE_TABLE_H

#include <pthread.h>

#include <cstdint>

#include "engine/member.h"
#include "platform/lock.h"

// Entry step: validates handle (failures logged under tag, the exported
// name), takes the slot lock and reads the slot's instance into *member (NULL
// when it was destroyed meanwhile). 0: slot lock held; -1: nothing held.
int32_t SoHandleLock(uint32_t handle, const char *tag, SoMember **member);
// Exit step: releases the slot lock taken by SoHandleLock.
void SoHandleUnLock(uint32_t handle);

// Runs body(member) between the entry and exit steps; failValue when the
// handle is rejected.
template <typename Body>
int32_t SoWithHandle(uint32_t handle, const char *tag, int32_t failValue, Body body) {
    SoMember *member = nullptr;
    if (SoHandleLock(handle, tag, &member) != 0) {
        return failValue;
    }
    int32_t result = body(member);
    SoHandleUnLock(handle);
    return result;
}

// Entry step of the calls that never wait (SetSchedule, NotifyClock):
// validates handle like SoHandleLock, then takes only the table lock, under
// which a live instance cannot be freed. *member is NULL for a slot being
// destroyed. 0: table lock held; -1: nothing held.
int32_t SoHandlePeek(uint32_t handle, const char *tag, SoMember **member);
// Exit step: releases the table lock taken by SoHandlePeek.
void SoHandlePeekEnd();

// Runs body(member) under the table lock only: a flush or a destroy holding
// the slot lock never delays it. body must be short and call no callback.
template <typename Body>
int32_t SoWithHandleNoWait(uint32_t handle, const char *tag, int32_t failValue, Body body) {
    SoMember *member = nullptr;
    if (SoHandlePeek(handle, tag, &member) != 0) {
        return failValue;
    }
    int32_t result = body(member);
    SoHandlePeekEnd();
    return result;
}

// Slot management for instance creation and destruction.
bool SoHandleTableInited();
// Claims the lowest free slot (used = 1, member still NULL); -1 when none.
int32_t ExistUnUsedHandle(uint32_t *index);
// Gives a claimed slot back after a failed create.
void SoHandleSlotGiveBack(uint32_t index);
// Makes a claimed slot live with member.
void SoHandleSlotPublish(uint32_t index, SoMember *member);
// First step of a destroy, with the slot lock held: the instance leaves the
// slot, which stays claimed, so later calls find no instance while the
// destroy goes on without the slot lock.
void SoHandleSlotRetire(uint32_t index);
// Last step of a destroy: frees the retired record and, when the slot still
// marks it as being destroyed, the slot; a slot that a DeInit and Init
// meanwhile gave to a new instance stays that instance's.
void SoHandleSlotRelease(uint32_t index, SoMember *retired);

constexpr uint32_t SoHandleOf(uint32_t index) {
    return (SO_HANDLE_MAGIC << 16) | index;
}
constexpr uint32_t SoSlotOf(uint32_t handle) {
    return handle & 0xFFFFu;
}

#endif
