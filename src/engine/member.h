// The instance record: callbacks, control flags, timing offset, frame queue,
// worker thread with its synchronisation objects, and the clear list.
#ifndef SUBOUT_ENGINE_MEMBER_H
#define SUBOUT_ENGINE_MEMBER_H

#include <pthread.h>

#include <cstdint>

#include "engine/clock_estimator.h"
#include "platform/mono_sem.h"
#include "subout.h"

// Statistics since create, read by ZQ_SVR_SO_GetStats from any thread while
// the worker runs. Every access goes through engine/stats.h (atomics). The
// service-side counters may be raised from several threads; each worker-side
// one has the worker as its only writer.
struct SoMemberStats {
    // Service calls: SendData (sent, refused, merged) and NotifyClock.
    uint64_t sent;
    uint64_t refused;
    uint64_t merged;
    uint64_t notifies;
    // Worker only.
    uint64_t drawn;
    uint64_t cleared;
    uint64_t droppedLate;
    uint64_t superseded;
    uint64_t droppedBeforeClock;
    uint64_t flushes;
    uint64_t jumpFlushes;
    uint64_t unnotifiedChanges;
    uint64_t clockReads;
    uint64_t wakeups;
    int64_t lastDrawLateUs;
    int64_t maxDrawLateUs;
    // Worker only, never read elsewhere: the last clock reading other than -1
    // and the monotonic time (ns) right after it, for the draw lateness.
    int64_t lastReading;
    int64_t lastReadingNs;
};

// One shown frame waiting in the clear list. Private to the library: the
// record the clear callback receives (SoClearInfo) is made from it when the
// entry is handed out.
struct SoClearEntry {
    int64_t pts;        // the frame's pts as sent
    uint32_t duration;  // the display duration used, ms
    bool clearAll;      // stands for the whole display
    uint32_t info[4];   // the frame's clear words
};

// Lock order: slot lock (service calls only), then one of cbMutex, waitMutex
// or the queue's lock. No two of those three are ever held together, and no
// callback runs under any lock of the library: a destroy releases the slot
// lock before it waits for the worker and runs the final clear.
struct SoMember {
    // cbMutex must be held for every read and write of these five fields.
    // Written by the Reg* service calls; callers copy all five at once with
    // SoMemberCallbacks and call the copies after releasing the lock.
    SoGetPtsCb getPtsCb;
    void *getPtsUserData;
    SoOnDrawCb onDrawCb;
    SoOnClearCb onClearCb;
    void *drawUserData;  // serves both the draw and the clear callback

    // Set once before the worker starts and unchanged until destruction.
    SoQueue *queue;  // has its own lock
    pthread_t thread;
    pthread_mutex_t cbMutex;
    pthread_mutex_t waitMutex;  // belongs to waitCond
    pthread_cond_t waitCond;    // monotonic clock; signalled under waitMutex by SoMemberWake
    pthread_attr_t threadAttr;
    SoMonoSem resetSem;  // posted by the worker once per completed player flush

    // Worker thread only, after creation: no lock.
    // clearIndex <= clearCount <= SO_CLEAR_LIST_SIZE; entries below clearIndex
    // have been cleared, the ones from clearIndex on wait, oldest first.
    uint32_t clearIndex;
    uint32_t clearCount;
    int64_t lastPts;  // last clock reading accepted while waiting for a frame
    // 0 until the first reading after a create or a player flush: before it
    // there is no reading a jump back could be measured from.
    int32_t lastPtsSet;
    SoClearEntry clearList[SO_CLEAR_LIST_SIZE];
    // Frames queued when the last flush restarted frameCount (kept by a flush
    // by time stamp, or sent while it ran): the polling worker takes these
    // without waiting for a frame to be counted.
    uint32_t keptFrames;

    // Shared without a lock between the service calls and the worker: every
    // access goes through SoAtomic*.
    // Control flags, 0 or 1. Service calls only set them to 1; the worker
    // clears them.
    int32_t exitFlag;
    int32_t resetFlag;
    int32_t resetByPtsFlag;
    int64_t offset;  // written by SetOffset, read by the worker
    // Frames accepted since the last flush; reaching 2 wakes the worker.
    int32_t frameCount;

    // Atomic. Player flushes requested and completed. A flush call waits until
    // flushDone reaches its own request number, so a late confirmation of an
    // earlier flush never ends its wait.
    uint32_t flushRequested;
    uint32_t flushDone;

    // Atomic. The scheduling mode (SO_SCHEDULE_*), set by SetSchedule; a wake
    // sequence, raised by every event that changes the worker's plan before
    // waitCond is signalled (the predicate of the deadline mode's waits); and
    // the count of NotifyClock calls, which make the worker forget what it
    // learnt of the clock.
    uint32_t scheduleMode;
    uint32_t wakeSeq;
    uint32_t notifyCount;

    // Worker thread only: the deadline mode's model of the clock, and the
    // mode and notify count it was last brought up to date with.
    SoClockEstimator estimator;
    uint32_t estimatorMode;
    uint32_t estimatorNotify;
    bool noTime;          // the last reading was -1: nothing can be predicted
    int64_t clockCallNs;  // how long the last clock call took
    int64_t lastReadNs;   // when it returned
    int64_t rawReading;   // what it returned
    // The notify count a deadline sleep last ended for, and when.
    uint32_t notifyActed;
    int64_t notifyWakeNs;
    // Atomic, 0 or 1: a notify signalled waitCond and the worker has not yet
    // acted on it; later notifies only count, so a storm wakes it once per look.
    int32_t notifySignalled;
    int64_t notifySeenNs;  // worker only: when it last took a notify in

    SoMemberStats stats;
};

// Shared scalars are plain fields so the record stays a zero-filled block from
// malloc; every access to them goes through these sequentially consistent ops.
inline int32_t SoAtomicLoad(const int32_t *p) {
    return __atomic_load_n(p, __ATOMIC_SEQ_CST);
}
inline void SoAtomicStore(int32_t *p, int32_t v) {
    __atomic_store_n(p, v, __ATOMIC_SEQ_CST);
}
inline int32_t SoAtomicIncrement(int32_t *p) {
    return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline int64_t SoAtomicLoad(const int64_t *p) {
    return __atomic_load_n(p, __ATOMIC_SEQ_CST);
}
inline void SoAtomicStore(int64_t *p, int64_t v) {
    __atomic_store_n(p, v, __ATOMIC_SEQ_CST);
}
inline uint32_t SoAtomicLoad(const uint32_t *p) {
    return __atomic_load_n(p, __ATOMIC_SEQ_CST);
}
inline void SoAtomicStore(uint32_t *p, uint32_t v) {
    __atomic_store_n(p, v, __ATOMIC_SEQ_CST);
}
inline uint32_t SoAtomicIncrement(uint32_t *p) {
    return __atomic_add_fetch(p, 1u, __ATOMIC_SEQ_CST);
}

// A flush is owed while a player request is unanswered, a backwards jump
// asked for one, or a destroy is under way. resetFlag is not part of it: it
// only wakes the worker, and a flush's flag may land after the worker served
// that very request.
inline bool SoFlushOwed(SoMember *member) {
    return SoAtomicLoad(&member->flushRequested) != SoAtomicLoad(&member->flushDone) ||
           SoAtomicLoad(&member->resetByPtsFlag) == 1 || SoAtomicLoad(&member->exitFlag) == 1;
}

// Whether the worker's loop must run SoResetQueue: a flush is owed, or a
// wake-up flag is up that SoResetQueue has to take down.
inline bool SoFlushPending(SoMember *member) {
    return SoAtomicLoad(&member->resetFlag) == 1 || SoFlushOwed(member);
}

// One consistent copy of the registered callbacks: each callback is called
// with the user data registered together with it, never with a newer one.
struct SoCallbacks {
    SoGetPtsCb getPtsCb;
    void *getPtsUserData;
    SoOnDrawCb onDrawCb;
    SoOnClearCb onClearCb;
    void *drawUserData;  // serves both the draw and the clear callback
};
// Copies the five callback fields under cbMutex.
SoCallbacks SoMemberCallbacks(SoMember *member);

// Monotonic time in ns: every time the worker reads or waits for.
int64_t SoMonoNow();
// Test seam: a virtual monotonic clock for the worker, so tests script a whole
// presentation exactly. With it set, SoMonoNow returns now(), and each timed
// wait on waitCond calls wait(member, untilNs) with waitMutex released instead:
// it returns once the test ran an event (a call that may signal) or its
// virtual time reached untilNs. nullptr in a running player.
struct SoTimeSeam {
    int64_t (*now)(void);
    void (*wait)(SoMember *member, int64_t untilNs);
};
extern const SoTimeSeam *gSoSeamTime;
// Worker thread, waitMutex held: one wait on waitCond until untilNs
// (monotonic ns, INT64_MAX for none) or a signal; false once untilNs passed.
bool SoMemberTimedWait(SoMember *member, int64_t untilNs);

// Worker thread: waits on waitCond for up to ns nanoseconds, or not at all
// when a flush is owed (SoFlushOwed, checked under waitMutex, so a flush's
// signal is never lost). With anySignal, a second frame since the flush or a
// SoMemberWake ends the wait too (a signal that brought neither, a spurious
// wake, does not); without, only an owed flush or the time does.
void SoMemberWait(SoMember *member, long long ns, bool anySignal);
// Any thread, no lock held: raises wakeSeq, then signals waitCond under
// waitMutex, so a waiting worker sees either the new sequence or the signal:
// out of SoMemberWait after the caller made a flush owed, out of a deadline
// sleep (SoScheduleSleep) on every event that changes its plan.
void SoMemberWake(SoMember *member);

// Any thread, no lock held: signals waitCond under waitMutex without raising
// wakeSeq: a notify, which a deadline sleep acts on at its own pace.
void SoMemberSignal(SoMember *member);
// True on the worker thread of member (its callbacks run there).
bool SoOnWorkerOf(const SoMember *member);
// Worker thread: marks the calling thread as member's worker.
void SoMarkWorkerOf(const SoMember *member);

// Initialises cbMutex, waitMutex, waitCond (on the monotonic clock),
// threadAttr and resetSem, in this order; a failed semaphore is logged under
// tag as "sem_init error!".
void SoMemberInitSync(SoMember *member, const char *tag);
// Destroys threadAttr, cbMutex, waitMutex, waitCond and resetSem, in this
// order; a failed semaphore destroy is logged under tag as "sem_destroy error!".
void SoMemberDestroySync(SoMember *member, const char *tag);

#endif
