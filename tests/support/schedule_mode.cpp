#include "schedule_mode.h"

#include <cstdlib>
#include <cstring>

#include "subout.h"

uint32_t TestScheduleMode() {
    const char *mode = std::getenv("SUBOUT_TEST_SCHEDULE");
    return mode != nullptr && std::strcmp(mode, "deadline") == 0 ? SO_SCHEDULE_DEADLINE
                                                                 : SO_SCHEDULE_POLL;
}

// Linked with -Wl,--wrap=ZQ_SVR_SO_Create: a created instance gets the mode
// before the test can send to it.
extern "C" int32_t __real_ZQ_SVR_SO_Create(uint32_t *handle);
extern "C" int32_t __wrap_ZQ_SVR_SO_Create(uint32_t *handle) {
    const int32_t ret = __real_ZQ_SVR_SO_Create(handle);
    if (ret == 0 && TestScheduleMode() != SO_SCHEDULE_POLL) {
        ZQ_SVR_SO_SetSchedule(*handle, TestScheduleMode());
    }
    return ret;
}
