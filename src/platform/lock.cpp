/*
 * Turns pthread mutex errors into log lines instead of return values, and builds a first-come,
 * first-served lock from a mutex, a condition variable and two ticket counters.
 */
#include "platform/lock.h"

#include "platform/player_log.h"

void SoLock(pthread_mutex_t *mutex) {
    int ret = pthread_mutex_lock(mutex);
    if (ret != 0) {
        SO_LOG(4, "SoLock", "so lock failed,ret = 0x%x\n", static_cast<unsigned>(ret));
    }
}

void SoUnLock(pthread_mutex_t *mutex) {
    int ret = pthread_mutex_unlock(mutex);
    if (ret != 0) {
        SO_LOG(4, "SoUnLock", "so unlock failed,ret = 0x%x\n", static_cast<unsigned>(ret));
    }
}

void SoFairLock(SoFairMutex *lock) {
    SoLock(&lock->mutex);
    const uint32_t ticket = lock->next++;
    // With next at 5 and serving at 3, a caller draws 5 and sleeps until two unlocks bring serving
    // to 5.
    while (lock->serving != ticket) {
        pthread_cond_wait(&lock->turn, &lock->mutex);
    }
    SoUnLock(&lock->mutex);
}

void SoFairUnLock(SoFairMutex *lock) {
    SoLock(&lock->mutex);
    ++lock->serving;
    // All waiters share turn, so a single signal could wake only a thread whose ticket is not up.
    pthread_cond_broadcast(&lock->turn);
    SoUnLock(&lock->mutex);
}

void SoQueueMutexLock(pthread_mutex_t *mutex, const char *tag) {
    int ret = pthread_mutex_lock(mutex);
    if (ret != 0) {
        SO_LOG(4, tag, "SO call pthread_mutex_lock(QUEUE) failure,ret = 0x%x\n",
               static_cast<unsigned>(ret));
    }
}

void SoQueueMutexUnLock(pthread_mutex_t *mutex, const char *tag) {
    int ret = pthread_mutex_unlock(mutex);
    if (ret != 0) {
        SO_LOG(4, tag, "SO call pthread_mutex_unlock(QUEUE) failure,ret = 0x%x\n",
               static_cast<unsigned>(ret));
    }
}
