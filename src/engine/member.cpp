#include "engine/member.h"

#include <ctime>

#include "platform/lock.h"
#include "platform/player_log.h"

SoCallbacks SoMemberCallbacks(SoMember *member) {
    SoLock(&member->cbMutex);
    SoCallbacks copy = {member->getPtsCb, member->getPtsUserData, member->onDrawCb,
                        member->onClearCb, member->drawUserData};
    SoUnLock(&member->cbMutex);
    return copy;
}

void SoMemberWait(SoMember *member, long long ns, bool anySignal) {
    // waitCond runs on the monotonic clock, so the deadline does too.
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long total = deadline.tv_nsec + ns;
    deadline.tv_sec += static_cast<time_t>(total / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(total % 1000000000LL);
    // What ends it early with anySignal: a second frame since the flush, or a
    // call's wake-up. A return for nothing (a spurious wake) waits on.
    const int32_t frames = SoAtomicLoad(&member->frameCount);
    const uint32_t seq = SoAtomicLoad(&member->wakeSeq);
    auto woken = [&] {
        return anySignal && ((frames < 2 && SoAtomicLoad(&member->frameCount) >= 2) ||
                             SoAtomicLoad(&member->wakeSeq) != seq);
    };
    pthread_mutex_lock(&member->waitMutex);
    while (!SoFlushOwed(member) && !woken()) {
        if (pthread_cond_timedwait(&member->waitCond, &member->waitMutex, &deadline) != 0) {
            break;
        }
    }
    pthread_mutex_unlock(&member->waitMutex);
}

void SoMemberWake(SoMember *member) {
    SoAtomicIncrement(&member->wakeSeq);
    pthread_mutex_lock(&member->waitMutex);
    pthread_cond_signal(&member->waitCond);
    pthread_mutex_unlock(&member->waitMutex);
}

void SoMemberInitSync(SoMember *member, const char *tag) {
    pthread_mutex_init(&member->cbMutex, nullptr);
    pthread_mutex_init(&member->waitMutex, nullptr);
    // The worker's timed waits run on the monotonic clock, so setting the
    // device's wall clock neither stretches nor cuts them short.
    pthread_condattr_t condAttr;
    pthread_condattr_init(&condAttr);
    pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
    pthread_cond_init(&member->waitCond, &condAttr);
    pthread_condattr_destroy(&condAttr);
    pthread_attr_init(&member->threadAttr);
    if (SoMonoSemInit(&member->resetSem) == -1) {
        SO_LOG(2, tag, "sem_init error!");
    }
}

void SoMemberDestroySync(SoMember *member, const char *tag) {
    pthread_attr_destroy(&member->threadAttr);
    pthread_mutex_destroy(&member->cbMutex);
    pthread_mutex_destroy(&member->waitMutex);
    pthread_cond_destroy(&member->waitCond);
    if (SoMonoSemDestroy(&member->resetSem) == -1) {
        SO_LOG(2, tag, "sem_destroy error!");
    }
}
