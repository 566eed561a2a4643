// A counting semaphore whose timed wait runs on the monotonic clock, for the
// flush confirmation: setting the wall clock neither stretches nor cuts short
// a wait. Two forms with one set of results (those of sem_*: 0, or -1 with
// errno):
// - SoSemaphore, a POSIX semaphore, where the C library waits on the monotonic
//   clock: glibc (sem_clockwait) and bionic from API 28
//   (sem_timedwait_monotonic_np);
// - SoCondSemaphore, a count under a mutex with a condition variable on
//   CLOCK_MONOTONIC, which bionic has at every API level.
// SoMonoSem is the one the library uses on this target.
#ifndef SUBOUT_PLATFORM_MONO_SEM_H
#define SUBOUT_PLATFORM_MONO_SEM_H

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>
#include <ctime>

#if defined(__ANDROID__) && __ANDROID_API__ < 28
#define SUBOUT_HAVE_MONOTONIC_SEM_WAIT 0
#else
#define SUBOUT_HAVE_MONOTONIC_SEM_WAIT 1
#endif

struct SoCondSemaphore {
    pthread_mutex_t mutex;
    pthread_cond_t cond;  // on CLOCK_MONOTONIC
    uint32_t count;       // under mutex
};

// Each returns 0 or -1 with errno set: Init and Destroy as sem_init and
// sem_destroy; TryWait -1 (EAGAIN) when the count is 0; WaitUntil -1
// (ETIMEDOUT) once the absolute deadline on CLOCK_MONOTONIC has passed.
int SoMonoSemInit(SoCondSemaphore *sem);
int SoMonoSemDestroy(SoCondSemaphore *sem);
int SoMonoSemPost(SoCondSemaphore *sem);
int SoMonoSemTryWait(SoCondSemaphore *sem);
int SoMonoSemWaitUntil(SoCondSemaphore *sem, const struct timespec *deadline);

#if SUBOUT_HAVE_MONOTONIC_SEM_WAIT
struct SoSemaphore {
    sem_t sem;  // process-private
};

// As above; WaitUntil may also end with -1 (EINTR) on a signal.
int SoMonoSemInit(SoSemaphore *sem);
int SoMonoSemDestroy(SoSemaphore *sem);
int SoMonoSemPost(SoSemaphore *sem);
int SoMonoSemTryWait(SoSemaphore *sem);
int SoMonoSemWaitUntil(SoSemaphore *sem, const struct timespec *deadline);

using SoMonoSem = SoSemaphore;
#else
using SoMonoSem = SoCondSemaphore;
#endif

#endif
