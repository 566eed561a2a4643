// The frame records the tests send or present, filled as a player fills them:
// kind, time stamp, duration and a payload that is pointed to, not copied (it
// must outlive the record). Every other field is zero.
#ifndef SUBOUT_TESTS_TEST_FRAME_H
#define SUBOUT_TESTS_TEST_FRAME_H

#include <cstdint>
#include <string>

#include "subout.h"

// No payload (data NULL, dataLen 0).
SoSubFrame TestFrame(uint32_t kind, int64_t pts, uint32_t duration);

// The bytes of payload (data points at them even when there are none).
SoSubFrame TestFrame(uint32_t kind, int64_t pts, uint32_t duration, const std::string &payload);

// A text frame (kind 1) with the given payload and clear words 1..4.
SoSubFrame TextFrame(int64_t pts, uint32_t duration, const char *text);

#endif
