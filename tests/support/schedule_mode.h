// The scheduling mode the library tests run in: SO_SCHEDULE_POLL, or
// SO_SCHEDULE_DEADLINE when SUBOUT_TEST_SCHEDULE=deadline is set. Every
// instance a test creates through ZQ_SVR_SO_Create gets it (the call is
// wrapped at link time), and engine fixtures set it on their records, so the
// whole suite runs in either mode unchanged.
#ifndef SUBOUT_TESTS_SCHEDULE_MODE_H
#define SUBOUT_TESTS_SCHEDULE_MODE_H

#include <cstdint>

uint32_t TestScheduleMode();

#endif
