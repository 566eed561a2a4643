// A create whose worker thread cannot start. The executable is linked with
// --wrap=pthread_create, so the test decides when starting a thread fails.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "subout.h"
#include "support/platform_fakes.h"

namespace {
std::atomic<bool> g_failThreads{false};
}  // namespace

extern "C" int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *),
                                     void *);
extern "C" int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                                     void *(*start)(void *), void *arg) {
    if (g_failThreads.load()) {
        return EAGAIN;
    }
    return __real_pthread_create(thread, attr, start, arg);
}

namespace {

TEST(CreateFailureTest, WorkerThatCannotStartIsLoggedAndLeavesNothingBehind) {
    fakes::Reset();
    ZQ_SVR_SO_Init();
    g_failThreads = true;
    uint32_t h = 4242;
    EXPECT_EQ(ZQ_SVR_SO_Create(&h), -1);
    g_failThreads = false;
    EXPECT_EQ(h, 4242u);
    EXPECT_EQ(
        fakes::CountLogs(2, "SVR_SO_Create", "pthread_create error %d", "pthread_create error 11"),
        1u)
        << fakes::DumpLogs();
    // The slot was given back: the next create gets the first one.
    ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);
    EXPECT_EQ(h, SO_HANDLE_MAGIC << 16);
    EXPECT_EQ(ZQ_SVR_SO_Destroy(h), 0);
    ZQ_SVR_SO_DeInit();
}

}  // namespace
