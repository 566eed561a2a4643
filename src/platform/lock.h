// Lock helpers for slot locks and instance locks: a failure is logged and the
// caller goes on as if the lock were held.
#ifndef SUBOUT_PLATFORM_LOCK_H
#define SUBOUT_PLATFORM_LOCK_H

#include <pthread.h>

#include <cstdint>

// Instance locks (cbMutex): failures logged under "SoLock" and "SoUnLock".
// The handle table's own lock is taken with pthread directly.
void SoLock(pthread_mutex_t *mutex);
void SoUnLock(pthread_mutex_t *mutex);

// A lock handed on in the order it was asked for: a stream of callers that
// each hold it long (flushes waiting for the worker) cannot keep out one that
// waits. Used for the slots; statically initialisable, never destroyed.
struct SoFairMutex {
    pthread_mutex_t mutex;  // guards next and serving
    pthread_cond_t turn;    // broadcast each time serving moves on
    uint32_t next;          // mutex; the ticket the next caller draws
    uint32_t serving;       // mutex; the ticket that holds the lock
};
#define SO_FAIR_MUTEX_INITIALIZER \
    { PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0 }
// Any thread; blocks until every caller that asked before has unlocked.
// A failure of the inner mutex is logged under "SoLock" / "SoUnLock".
void SoFairLock(SoFairMutex *lock);
// The thread that holds the lock.
void SoFairUnLock(SoFairMutex *lock);
// A frame queue's lock: failures logged under the queue call's own tag.
void SoQueueMutexLock(pthread_mutex_t *mutex, const char *tag);
void SoQueueMutexUnLock(pthread_mutex_t *mutex, const char *tag);

#endif
