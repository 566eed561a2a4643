// The logcat priority that the log stand-in built for Android gives each
// syslog level.
#include "logcat_priority.h"

#include <gtest/gtest.h>

namespace {

TEST(LogcatPriorityTest, SyslogLevelsMapToErrorWarningInfoDebug) {
    const struct {
        int level;
        int priority;
    } cases[] = {
        {-1, ANDROID_LOG_ERROR}, {0, ANDROID_LOG_ERROR}, {3, ANDROID_LOG_ERROR},
        {4, ANDROID_LOG_WARN},   {5, ANDROID_LOG_INFO},  {6, ANDROID_LOG_INFO},
        {7, ANDROID_LOG_DEBUG},  {8, ANDROID_LOG_DEBUG},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SoLogcatPriority(c.level), c.priority) << "level " << c.level;
    }
}

}  // namespace
