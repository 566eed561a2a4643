// Lock helpers for slot locks and instance locks: a failure is logged and the
// caller goes on as if the lock were held.
#ifndef SUBOUT_PLATFORM_LOCK_H
#define SUBOUT_PLATFORM_LOCK_H

#include <pthread.h>

// Slot locks, table-wide and instance locks: failures logged under "SoLock"
// and "SoUnLock".
void SoLock(pthread_mutex_t *mutex);
void SoUnLock(pthread_mutex_t *mutex);
// A frame queue's lock: failures logged under the queue call's own tag.
void SoQueueMutexLock(pthread_mutex_t *mutex, const char *tag);
void SoQueueMutexUnLock(pthread_mutex_t *mutex, const char *tag);

#endif
