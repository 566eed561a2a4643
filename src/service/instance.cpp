// Instance creation and destruction, and the start and end of each worker
// thread: its name and the player's thread hooks.
#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <type_traits>

#include "engine/member.h"
#include "engine/worker.h"
#include "platform/bounded_mem.h"
#include "platform/player_log.h"
#include "service/handle_table.h"

namespace {

constexpr const char *kCreateTag = "SVR_SO_Create";
constexpr const char *kDestroyTag = "SVR_SO_Destroy";

struct SoThreadHooks {
    SoThreadCb onStart;
    SoThreadCb onStop;
    void *userData;
};

// The hooks of ZQ_SVR_SO_SetThreadHooks; a create copies them for its worker.
pthread_mutex_t gHooksMutex = PTHREAD_MUTEX_INITIALIZER;
SoThreadHooks gHooks;

// One allocation per instance: the record the table owns, and what its worker
// needs beyond it. member comes first, so the table's free(member) frees the
// whole block.
struct SoInstanceRecord {
    SoMember member;
    uint32_t handle;
    SoThreadHooks hooks;  // as they were when the instance was created
    char threadName[16];  // "subout-N"; 16 bytes is the kernel's limit
};
static_assert(std::is_standard_layout<SoInstanceRecord>::value &&
                  offsetof(SoInstanceRecord, member) == 0,
              "the instance record must start with its SoMember");

// Writes "subout-N", N the slot (below 100), into name. Done by the creating
// thread, so the worker's start costs no formatting.
static_assert(SO_MAX_HANDLES <= 100, "slot numbers have at most two digits");
void SoFormatThreadName(uint32_t slot, char (&name)[16]) {
    static const char kPrefix[] = "subout-";
    size_t n = 0;
    for (; kPrefix[n] != '\0'; ++n) {
        name[n] = kPrefix[n];
    }
    if (slot >= 10) {
        name[n++] = static_cast<char>('0' + slot / 10 % 10);
    }
    name[n++] = static_cast<char>('0' + slot % 10);
    name[n] = '\0';
}

// Worker thread entry: names the thread after its slot, then runs the
// worker loop between the player's start and stop hooks, so every callback
// the worker makes comes after onStart and before onStop.
void *SoWorkerEntry(void *arg) {
    SoInstanceRecord *record = static_cast<SoInstanceRecord *>(arg);
    const uint32_t handle = record->handle;
    const SoThreadHooks hooks = record->hooks;
#if defined(__linux__)
    // Only a trace's label: a failure changes nothing else.
    (void)pthread_setname_np(pthread_self(), record->threadName);
#endif
    if (hooks.onStart != nullptr) {
        hooks.onStart(hooks.userData, handle);
    }
    SoThreadMainFunction(&record->member);
    if (hooks.onStop != nullptr) {
        hooks.onStop(hooks.userData, handle);
    }
    return nullptr;
}

int32_t SVR_SO_Create(uint32_t *handle) {
    if (!SoHandleTableInited() || handle == nullptr) {
        SO_LOG(4, kCreateTag, "SO_RETURN,%s", "");
        return -1;
    }
    uint32_t index = 0;
    if (ExistUnUsedHandle(&index) != 0) {
        SO_LOG(4, kCreateTag, "SO_RETURN,%s", "");
        return -1;
    }
    SoInstanceRecord *record = static_cast<SoInstanceRecord *>(malloc(sizeof(SoInstanceRecord)));
    if (record == nullptr) {
        SoHandleSlotGiveBack(index);
        SO_LOG(4, kCreateTag, "SO_RETURN,%s", "");
        return -1;
    }
    memset_s(record, sizeof(SoInstanceRecord), 0, sizeof(SoInstanceRecord));
    SoMember *member = &record->member;
    if (SoQueueInit(SO_QUEUE_MAX_BYTES, SO_QUEUE_MAX_FRAMES, &member->queue) != 0) {
        free(record);
        SoHandleSlotGiveBack(index);
        return -1;
    }
    SoMemberInitSync(member, kCreateTag);
    record->handle = SoHandleOf(index);
    SoFormatThreadName(index, record->threadName);
    pthread_mutex_lock(&gHooksMutex);
    record->hooks = gHooks;
    pthread_mutex_unlock(&gHooksMutex);

    const int started = pthread_create(&member->thread, &member->threadAttr, SoWorkerEntry, record);
    if (started != 0) {
        SO_LOG(2, kCreateTag, "pthread_create error %d", started);
        // Undo everything set up above; no thread has used any of it.
        SoQueueDeinit(member->queue);
        SoMemberDestroySync(member, kCreateTag);
        free(record);
        SoHandleSlotGiveBack(index);
        return -1;
    }
    *handle = record->handle;
    SoHandleSlotPublish(index, member);
    return 0;
}

// Takes the instance out of its slot while the slot lock is held; from then
// on every call on the handle finds no instance. -1 when there is nothing to
// destroy or the caller is the instance's own worker.
int32_t SVR_SO_DestroyBegin(uint32_t handle, SoMember *member) {
    if (member == nullptr || member->queue == nullptr) {
        SO_LOG(4, kDestroyTag, "SO_RETURN,%s", "");
        return -1;
    }
    // Joining its own thread would leave the worker running on a freed record.
    if (pthread_equal(pthread_self(), member->thread)) {
        SO_LOG(2, kDestroyTag, "refused: called on the instance's own worker thread");
        return -1;
    }
    SoHandleSlotRetire(SoSlotOf(handle));
    return 0;
}

// The rest of a destroy, with no lock held: the worker and the final clear may
// call other instances, whose destroys may be waiting for this one's worker.
void SVR_SO_DestroyFinish(uint32_t handle, SoMember *member) {
    SoAtomicStore(&member->exitFlag, 1);
    SoAtomicStore(&member->resetFlag, 1);
    SoMemberWake(member);
    pthread_join(member->thread, nullptr);

    // The worker has ended: this is the instance's last callback.
    const SoCallbacks cbs = SoMemberCallbacks(member);
    if (cbs.onClearCb != nullptr) {
        cbs.onClearCb(cbs.drawUserData, nullptr);
    }

    SoMemberDestroySync(member, kDestroyTag);
    SoQueueDeinit(member->queue);
    SoHandleSlotRelease(SoSlotOf(handle), member);
}

}  // namespace

int32_t ZQ_SVR_SO_Create(uint32_t *handle) {
    return SVR_SO_Create(handle);
}

int32_t ZQ_SVR_SO_SetThreadHooks(SoThreadCb onStart, SoThreadCb onStop, void *userData) {
    pthread_mutex_lock(&gHooksMutex);
    gHooks = SoThreadHooks{onStart, onStop, userData};
    pthread_mutex_unlock(&gHooksMutex);
    return 0;
}

int32_t ZQ_SVR_SO_Destroy(uint32_t handle) {
    SoMember *member = nullptr;
    if (SoHandleLock(handle, __func__, &member) != 0) {
        return -1;
    }
    const int32_t ret = SVR_SO_DestroyBegin(handle, member);
    SoHandleUnLock(handle);
    if (ret == 0) {
        SVR_SO_DestroyFinish(handle, member);
    }
    return ret;
}
