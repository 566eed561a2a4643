/*
 * Logcat priority of a syslog level, for the log stand-in built for Android:
 * 0-3 (emergency to error) error, 4 warning, 5-6 (notice, info) info,
 * 7 debug. Levels outside 0-7 go to the nearer end.
 */
#ifndef SUBOUT_PLATFORM_LOGCAT_PRIORITY_H
#define SUBOUT_PLATFORM_LOGCAT_PRIORITY_H

#include <android/log.h>

static inline int SoLogcatPriority(int level) {
    if (level <= 3) {
        return ANDROID_LOG_ERROR;
    }
    if (level == 4) {
        return ANDROID_LOG_WARN;
    }
    if (level <= 6) {
        return ANDROID_LOG_INFO;
    }
    return ANDROID_LOG_DEBUG;
}

#endif
