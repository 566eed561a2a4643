#include "engine/member.h"

#include <cerrno>
#include <ctime>

#include "engine/stats.h"

#include "platform/lock.h"
#include "platform/player_log.h"

namespace {
constexpr int64_t kNsPerSec = 1000LL * 1000 * 1000;
}  // namespace

SoCallbacks SoMemberCallbacks(SoMember *member) {
    SoLock(&member->cbMutex);
    // The values follow the field order of SoCallbacks, not that of SoMember; both user data
    // pointers are void *, so swapping them would still compile.
    SoCallbacks copy = {member->getPtsCb, member->getPtsUserData, member->onDrawCb,
                        member->onClearCb, member->drawUserData};
    SoUnLock(&member->cbMutex);
    return copy;
}

const SoTimeSeam *gSoSeamTime = nullptr;

int64_t SoMonoNow() {
    if (gSoSeamTime != nullptr) {
        return gSoSeamTime->now();
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSec + now.tv_nsec;
}

bool SoMemberTimedWait(SoMember *member, int64_t untilNs) {
    if (gSoSeamTime != nullptr) {
        pthread_mutex_unlock(&member->waitMutex);
        gSoSeamTime->wait(member, untilNs);
        pthread_mutex_lock(&member->waitMutex);
        return gSoSeamTime->now() < untilNs;
    }
    if (untilNs == INT64_MAX) {
        pthread_cond_wait(&member->waitCond, &member->waitMutex);
        return true;
    }
    // waitCond runs on the monotonic clock, so the deadline does too.
    struct timespec deadline;
    deadline.tv_sec = static_cast<time_t>(untilNs / kNsPerSec);
    deadline.tv_nsec = static_cast<long>(untilNs % kNsPerSec);
    return pthread_cond_timedwait(&member->waitCond, &member->waitMutex, &deadline) != ETIMEDOUT;
}

void SoMemberWait(SoMember *member, long long ns, bool anySignal) {
    const int64_t now = SoMonoNow();
    const int64_t until = now > INT64_MAX - ns ? INT64_MAX : now + ns;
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
        if (!SoMemberTimedWait(member, until)) {
            break;
        }
    }
    pthread_mutex_unlock(&member->waitMutex);
    SoStatBump(&member->stats.wakeups);
}

void SoMemberWake(SoMember *member) {
    SoAtomicIncrement(&member->wakeSeq);
    pthread_mutex_lock(&member->waitMutex);
    pthread_cond_signal(&member->waitCond);
    pthread_mutex_unlock(&member->waitMutex);
}

void SoMemberSignal(SoMember *member) {
    pthread_mutex_lock(&member->waitMutex);
    pthread_cond_signal(&member->waitCond);
    pthread_mutex_unlock(&member->waitMutex);
}

namespace {
// The instance whose worker the calling thread is, as a thread-specific value
// (POSIX keys: no compiler TLS, which older Android emulates in a runtime
// library of its own).
pthread_key_t gWorkerKey;
pthread_once_t gWorkerKeyOnce = PTHREAD_ONCE_INIT;

void MakeWorkerKey() {
    pthread_key_create(&gWorkerKey, nullptr);
}
}  // namespace

bool SoOnWorkerOf(const SoMember *member) {
    pthread_once(&gWorkerKeyOnce, MakeWorkerKey);
    return pthread_getspecific(gWorkerKey) == member;
}

void SoMarkWorkerOf(const SoMember *member) {
    pthread_once(&gWorkerKeyOnce, MakeWorkerKey);
    pthread_setspecific(gWorkerKey, member);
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
