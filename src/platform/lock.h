// Lock helpers for slot locks and instance locks: a failure is logged and the
// caller goes on as if the lock were held.
#ifndef SUBOUT_PLATFORM_LOCK_H
#define SUBOUT_PLATFORM_LOCK_H

#include <pthread.h>

void SoLock(pthread_mutex_t *mutex);
void SoUnLock(pthread_mutex_t *mutex);

#endif
