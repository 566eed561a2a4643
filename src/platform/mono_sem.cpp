/*
 * Implements one set of semaphore calls twice: over a count guarded by a mutex and condition
 * variable, and, where available, as thin calls to the POSIX semaphore. Both take an absolute
 * monotonic deadline and report failure through errno.
 */
#include "platform/mono_sem.h"

#include <cerrno>

int SoMonoSemInit(SoCondSemaphore *sem) {
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
        errno = ENOMEM;
        return -1;
    }
    // The clock has to be in attr before the condition variable is created; the default would be
    // the wall clock.
    int ret = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (ret == 0) {
        ret = pthread_cond_init(&sem->cond, &attr);
    }
    pthread_condattr_destroy(&attr);
    // If the mutex fails, the condition variable is undone, so a failed init leaves nothing to
    // destroy.
    if (ret == 0 && (ret = pthread_mutex_init(&sem->mutex, nullptr)) != 0) {
        pthread_cond_destroy(&sem->cond);
    }
    if (ret != 0) {
        // pthread calls return their error code, so it is copied to errno here.
        errno = ret;
        return -1;
    }
    sem->count = 0;
    return 0;
}

int SoMonoSemDestroy(SoCondSemaphore *sem) {
    const int condRet = pthread_cond_destroy(&sem->cond);
    const int mutexRet = pthread_mutex_destroy(&sem->mutex);
    if (condRet != 0 || mutexRet != 0) {
        errno = condRet != 0 ? condRet : mutexRet;
        return -1;
    }
    return 0;
}

int SoMonoSemPost(SoCondSemaphore *sem) {
    pthread_mutex_lock(&sem->mutex);
    ++sem->count;
    // One post admits one waiter, so one signal is enough.
    pthread_cond_signal(&sem->cond);
    pthread_mutex_unlock(&sem->mutex);
    return 0;
}

int SoMonoSemTryWait(SoCondSemaphore *sem) {
    pthread_mutex_lock(&sem->mutex);
    const bool taken = sem->count > 0;
    if (taken) {
        --sem->count;
    }
    pthread_mutex_unlock(&sem->mutex);
    if (!taken) {
        errno = EAGAIN;
        return -1;
    }
    return 0;
}

int SoMonoSemWaitUntil(SoCondSemaphore *sem, const struct timespec *deadline) {
    pthread_mutex_lock(&sem->mutex);
    int ret = 0;
    // A wake-up without a post (spurious, or taken by another waiter) waits on.
    while (sem->count == 0 && ret == 0) {
        // The deadline is absolute, so waiting again after an early wake-up does not lengthen the
        // total wait.
        ret = pthread_cond_timedwait(&sem->cond, &sem->mutex, deadline);
    }
    // A post that came with the timeout still counts.
    const bool taken = sem->count > 0;
    if (taken) {
        --sem->count;
    }
    pthread_mutex_unlock(&sem->mutex);
    if (!taken) {
        // With count still 0, the loop can only have ended on a non-zero ret, so errno gets a real
        // error.
        errno = ret;
        return -1;
    }
    return 0;
}

#if SUBOUT_HAVE_MONOTONIC_SEM_WAIT
int SoMonoSemInit(SoSemaphore *sem) {
    return sem_init(&sem->sem, 0, 0);
}

int SoMonoSemDestroy(SoSemaphore *sem) {
    return sem_destroy(&sem->sem);
}

int SoMonoSemPost(SoSemaphore *sem) {
    return sem_post(&sem->sem);
}

int SoMonoSemTryWait(SoSemaphore *sem) {
    return sem_trywait(&sem->sem);
}

int SoMonoSemWaitUntil(SoSemaphore *sem, const struct timespec *deadline) {
#if defined(__BIONIC__)
    return sem_timedwait_monotonic_np(&sem->sem, deadline);
#else
    return sem_clockwait(&sem->sem, CLOCK_MONOTONIC, deadline);
#endif
}
#endif
