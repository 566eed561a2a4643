// Registration, control and data calls on a live instance.
#include <cerrno>
#include <ctime>

#include "engine/member.h"
#include "engine/schedule.h"
#include "engine/stats.h"
#include "platform/bounded_mem.h"
#include "platform/player_log.h"
#include "queue/frame_queue.h"
#include "queue/frame_record.h"
#include "service/handle_table.h"
#include "service/test_seams.h"

namespace {

// Failure of an internal layer: a missing instance or argument.
int32_t Fail(const char *tag, int32_t value) {
    SO_LOG(4, tag, "SO_RETURN,%s", "");
    return value;
}

// Function and user data change together under cbMutex, so a reader holding that mutex never pairs
// a new function with old data. Null is refused, so a registration can be replaced here but not
// removed.
int32_t SVR_SO_RegGetPtsCb(SoMember *member, SoGetPtsCb getPtsCb, void *userData) {
    if (getPtsCb == nullptr || member == nullptr) {
        return Fail("SVR_SO_RegGetPtsCb", -1);
    }
    SoLock(&member->cbMutex);
    member->getPtsUserData = userData;
    member->getPtsCb = getPtsCb;
    SoUnLock(&member->cbMutex);
    return 0;
}

int32_t SVR_SO_RegOnDrawCb(SoMember *member, SoOnDrawCb onDrawCb, SoOnClearCb onClearCb,
                           void *userData) {
    if (onClearCb == nullptr || onDrawCb == nullptr || member == nullptr) {
        return Fail("SVR_SO_RegOnDrawCb", -1);
    }
    SoLock(&member->cbMutex);
    member->onDrawCb = onDrawCb;
    member->onClearCb = onClearCb;
    member->drawUserData = userData;
    SoUnLock(&member->cbMutex);
    return 0;
}

// 0 stands both for callbacks not registered and for a missing instance.
int32_t SVR_SO_IsRegOnDrawCb(SoMember *member) {
    if (member == nullptr) {
        return Fail("SVR_SO_IsRegOnDrawCb", 0);
    }
    SoLock(&member->cbMutex);
    int32_t registered = member->onClearCb != nullptr && member->onDrawCb != nullptr ? 1 : 0;
    SoUnLock(&member->cbMutex);
    return registered;
}

int32_t SVR_SO_SetOffset(SoMember *member, int64_t offset) {
    if (member == nullptr) {
        return Fail("SVR_SO_SetOffset", -1);
    }
    // Stored before the schedule is told of the change, so the value is in place for whatever that
    // call sets off.
    SoAtomicStore(&member->offset, offset);
    SoScheduleOffsetChanged(member);
    return 0;
}

int32_t SVR_SO_GetSubNumInBuff(SoMember *member, uint32_t *count) {
    if (count == nullptr || member == nullptr) {
        return Fail("SVR_SO_GetSubNumInBuff", -1);
    }
    *count = SoQueueNum(member->queue);
    return 0;
}

// Asks the worker for a flush and waits for its confirmation on resetSem, for about a second at
// most. The order matters: drain old posts, count the request, raise resetFlag, wake the worker,
// then wait. The slot lock is held throughout, so other calls that need it queue behind the flush.
int32_t SVR_SO_ResetSubBuf(SoMember *member) {
    static const char *const tag = "SVR_SO_ResetSubBuf";
    if (member == nullptr) {
        return Fail(tag, -1);
    }
    // The confirmation would have to come from the very thread that waits.
    if (pthread_equal(pthread_self(), member->thread)) {
        SO_LOG(2, tag, "refused: called on the instance's own worker thread");
        return -1;
    }
    struct timespec deadline;
    if (memset_s(&deadline, sizeof deadline, 0, sizeof deadline) != 0) {
        SO_LOG(3, tag, "[%s:%d] %s failed\n", tag, __LINE__, "memset_s");
    }
    // One second on the monotonic clock: setting the wall clock changes nothing.
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) == -1) {
        SO_LOG(2, tag, "clock_gettime error!");
        // Without a clock reading the deadline is the absolute monotonic time 1 s, normally long
        // past, so the wait ends early instead of lasting without limit.
        deadline.tv_sec = 1;
        deadline.tv_nsec = 0;
    } else {
        deadline.tv_sec += 1;
    }
    // Confirmations of earlier flushes whose wait ran out must not end this one.
    while (SoMonoSemTryWait(&member->resetSem) == 0) {
    }
    // request is this flush's ticket. It is counted before resetFlag goes up, so a worker reacting
    // to the flag finds it already in flushRequested.
    const uint32_t request = SoAtomicIncrement(&member->flushRequested);
    if (gSoSeamFlushCounted != nullptr) {
        gSoSeamFlushCounted();
    }
    SoAtomicStore(&member->resetFlag, 1);
    // Out of any wait at once: the worker serves the flush at its next step.
    SoMemberWake(member);

    int ret = 0;
    // The deadline is absolute, so going round again after a signal or a stale post never
    // lengthens the total wait.
    for (;;) {
        ret = SoMonoSemWaitUntil(&member->resetSem, &deadline);
        if (ret != 0 && errno == EINTR) {
            continue;
        }
        // A late post of an earlier flush may still arrive: wait for ours.
        const int32_t pending = static_cast<int32_t>(request - SoAtomicLoad(&member->flushDone));
        // The signed difference survives counter wrap-around: request 7 with flushDone 6 gives 1,
        // so wait again; request 0 with flushDone 0xFFFFFFFF also gives 1. Zero or less means this
        // flush has been served.
        if (ret == 0 && pending > 0) {
            continue;
        }
        break;
    }
    // A timeout shows only in this log line: the caller gets 0 either way.
    SO_LOG(4, tag, "sem_timedwait ret = %d", ret);
    return 0;
}

int32_t SVR_SO_SendData(SoMember *member, const SoSubFrame *frame, bool *merged) {
    static const char *const tag = "SVR_SO_SendData";
    if (frame == nullptr || member == nullptr) {
        return Fail(tag, -1);
    }
    // The queue would keep such a frame as an empty bitmap at pts 0, which
    // clears the display: a player never means that.
    if (!SoFrameKindSupported(frame->kind)) {
        SO_LOG(4, tag, "SO_RETURN,%s %u", "unsupported frame kind",
               static_cast<unsigned>(frame->kind));
        return -1;
    }
    // A frame the queue refuses is neither counted nor announced to the scheduler below.
    if (SoQueuePutMerging(member->queue, frame, merged) != 0) {
        return -1;
    }
    // The second frame since a flush ends the worker's long wait.
    if (SoAtomicIncrement(&member->frameCount) == 2) {
        // Reached at a count of exactly 2; counts 1, 3 and up send no signal from here.
        SO_LOG(6, tag, "get second sub frame, exit pthread wait!");
        pthread_cond_signal(&member->waitCond);
    }
    SoScheduleFrameQueued(member);
    return 0;
}

int32_t SVR_SO_SetSchedule(SoMember *member, uint32_t mode) {
    static const char *const tag = "SVR_SO_SetSchedule";
    if (member == nullptr) {
        return Fail(tag, -1);
    }
    if (mode != SO_SCHEDULE_POLL && mode != SO_SCHEDULE_DEADLINE) {
        SO_LOG(4, tag, "SO_RETURN,unknown schedule mode %u", static_cast<unsigned>(mode));
        return -1;
    }
    // Setting the mode already in force costs no wake-up. The separate load and store are enough
    // between SetSchedule calls, which run one at a time under the table lock.
    if (SoAtomicLoad(&member->scheduleMode) != mode) {
        SoAtomicStore(&member->scheduleMode, mode);
        SoMemberWake(member);
    }
    return 0;
}

int32_t SVR_SO_NotifyClock(SoMember *member) {
    if (member == nullptr) {
        return Fail("SVR_SO_NotifyClock", -1);
    }
    SoAtomicIncrement(&member->notifyCount);
    SoStatAdd(&member->stats.notifies);
    SoScheduleClockNotified(member);
    return 0;
}

}  // namespace

int32_t ZQ_SVR_SO_RegGetPtsCb(uint32_t handle, SoGetPtsCb getPtsCb, void *userData) {
    return SoWithHandle(handle, __func__, -1, [&](SoMember *member) {
        return SVR_SO_RegGetPtsCb(member, getPtsCb, userData);
    });
}

int32_t ZQ_SVR_SO_RegOnDrawCb(uint32_t handle, SoOnDrawCb onDrawCb, SoOnClearCb onClearCb,
                              void *userData) {
    return SoWithHandle(handle, __func__, -1, [&](SoMember *member) {
        return SVR_SO_RegOnDrawCb(member, onDrawCb, onClearCb, userData);
    });
}

int32_t ZQ_SVR_SO_IsRegOnDrawCb(uint32_t handle) {
    return SoWithHandle(handle, __func__, 0, SVR_SO_IsRegOnDrawCb);
}

int32_t ZQ_SVR_SO_SetOffset(uint32_t handle, int64_t offset) {
    return SoWithHandle(handle, __func__, -1,
                        [&](SoMember *member) { return SVR_SO_SetOffset(member, offset); });
}

int32_t ZQ_SVR_SO_GetSubNumInBuff(uint32_t handle, uint32_t *count) {
    return SoWithHandle(handle, __func__, -1,
                        [&](SoMember *member) { return SVR_SO_GetSubNumInBuff(member, count); });
}

int32_t ZQ_SVR_SO_ResetSubBuf(uint32_t handle) {
    return SoWithHandle(handle, __func__, -1, SVR_SO_ResetSubBuf);
}

// SoStatsSend is called for failed sends too, including one whose instance is gone, so it must
// accept a null member. It also decides the value returned, and merged stays false unless the put
// succeeded.
int32_t ZQ_SVR_SO_SendData(uint32_t handle, const SoSubFrame *frame) {
    return SoWithHandle(handle, __func__, -1, [&](SoMember *member) {
        bool merged = false;
        const int32_t result = SVR_SO_SendData(member, frame, &merged);
        return SoStatsSend(member, result, merged);
    });
}

// A flush can hold the slot lock for about a second, and this call does not wait for it. In
// return, a slow body here would stall the handle checks of other instances too.
int32_t ZQ_SVR_SO_SetSchedule(uint32_t handle, uint32_t mode) {
    return SoWithHandleNoWait(handle, __func__, -1,
                              [&](SoMember *member) { return SVR_SO_SetSchedule(member, mode); });
}

int32_t ZQ_SVR_SO_NotifyClock(uint32_t handle) {
    return SoWithHandleNoWait(handle, __func__, -1, SVR_SO_NotifyClock);
}
