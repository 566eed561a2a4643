// Both forms of the flush confirmation's semaphore give the same results: the
// POSIX one this build uses and the condition-variable one of Android before
// API 28, which is compiled and tested here too.
#include "platform/mono_sem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

timespec MonotonicIn(long long ms) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    const long long ns =
        static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec + ms * 1000000LL;
    t.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    t.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return t;
}

template <typename Sem>
class MonoSemTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SoMonoSemInit(&sem), 0); }
    void TearDown() override { EXPECT_EQ(SoMonoSemDestroy(&sem), 0); }
    Sem sem;
};

#if SUBOUT_HAVE_MONOTONIC_SEM_WAIT
using Forms = ::testing::Types<SoCondSemaphore, SoSemaphore>;
#else
using Forms = ::testing::Types<SoCondSemaphore>;
#endif
TYPED_TEST_SUITE(MonoSemTest, Forms);

TYPED_TEST(MonoSemTest, CountsPostsForTryWaitAndWait) {
    errno = 0;
    EXPECT_EQ(SoMonoSemTryWait(&this->sem), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(SoMonoSemPost(&this->sem), 0);
    ASSERT_EQ(SoMonoSemPost(&this->sem), 0);
    ASSERT_EQ(SoMonoSemPost(&this->sem), 0);
    EXPECT_EQ(SoMonoSemTryWait(&this->sem), 0);
    // A post waiting is taken even when the deadline has already passed.
    const timespec past = MonotonicIn(-1000);
    EXPECT_EQ(SoMonoSemWaitUntil(&this->sem, &past), 0);
    EXPECT_EQ(SoMonoSemTryWait(&this->sem), 0);
    EXPECT_EQ(SoMonoSemTryWait(&this->sem), -1);
}

TYPED_TEST(MonoSemTest, WaitWithoutPostEndsAtTheDeadlineWithTimedOut) {
    const auto start = std::chrono::steady_clock::now();
    const timespec deadline = MonotonicIn(50);
    errno = 0;
    EXPECT_EQ(SoMonoSemWaitUntil(&this->sem, &deadline), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // Never before the deadline on the monotonic clock.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    const timespec past = MonotonicIn(-1000);
    EXPECT_EQ(SoMonoSemWaitUntil(&this->sem, &past), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TYPED_TEST(MonoSemTest, PostFromAnotherThreadEndsAWaitAndIsTakenOnce) {
    std::thread poster([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SoMonoSemPost(&this->sem);
    });
    const timespec deadline = MonotonicIn(30000);
    EXPECT_EQ(SoMonoSemWaitUntil(&this->sem, &deadline), 0);
    poster.join();
    EXPECT_EQ(SoMonoSemTryWait(&this->sem), -1);
}

}  // namespace
