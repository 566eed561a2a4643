// The stand-in bounded memory library on its own: which calls it refuses and
// what a successful call leaves in the destination.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bounded_mem.h"

namespace {

// Drives the three functions through one table of calls, each on a fresh eight-letter buffer where
// source and destination are given as offsets, so a row decides whether they overlap. The loop
// turns offsets into pointers, makes the call and checks the verdict. A refusal is judged by a
// nonzero result alone, while a success must also leave the exact expected text.
enum class Fn { kMemcpy, kMemmove, kMemset };

struct BoundedCase {
    const char *name;
    Fn fn;
    int destAt;  // offset of dest in the buffer, -1: NULL
    // Passed on as it stands: the limit claimed for the call, not the real room after dest.
    size_t destMax;
    int srcAt;  // offset of src in the buffer, -1: NULL (memset_s: unused)
    size_t count;
    bool ok;
    const char *after;  // the buffer afterwards, when ok
};

// Areas that only touch do not overlap: copying 3 bytes from 0 to 3 is accepted, while 4 bytes
// would share byte 3 and memcpy_s must refuse. memmove_s must handle overlap: abcd moved from 0 to
// 2 gives "ababcdgh".
TEST(BoundedMemStandIn, RefusesWhatTheRulesForbidAndCopiesTheRest) {
    // Buffer "abcdefgh"; memset_s fills with '*'.
    const std::vector<BoundedCase> cases = {
        {"copy", Fn::kMemcpy, 0, 8, 4, 4, true, "efghefgh"},
        {"copy, count 0", Fn::kMemcpy, 0, 0, 4, 0, true, "abcdefgh"},
        {"copy, same place, count 0", Fn::kMemcpy, 2, 4, 2, 0, true, "abcdefgh"},
        {"copy, adjacent areas", Fn::kMemcpy, 3, 5, 0, 3, true, "abcabcgh"},
        {"copy, count above destMax", Fn::kMemcpy, 0, 3, 4, 4, false, nullptr},
        {"copy, NULL dest", Fn::kMemcpy, -1, 8, 4, 4, false, nullptr},
        {"copy, NULL src", Fn::kMemcpy, 0, 8, -1, 4, false, nullptr},
        {"copy, overlap by one byte forward", Fn::kMemcpy, 3, 5, 0, 4, false, nullptr},
        {"copy, overlap backward", Fn::kMemcpy, 0, 8, 2, 4, false, nullptr},
        {"copy, same place", Fn::kMemcpy, 2, 4, 2, 1, false, nullptr},
        {"move, overlap forward", Fn::kMemmove, 2, 6, 0, 4, true, "ababcdgh"},
        {"move, overlap backward", Fn::kMemmove, 0, 8, 2, 4, true, "cdefefgh"},
        {"move, count above destMax", Fn::kMemmove, 0, 3, 4, 4, false, nullptr},
        {"move, NULL dest", Fn::kMemmove, -1, 8, 4, 4, false, nullptr},
        {"move, NULL src", Fn::kMemmove, 0, 8, -1, 4, false, nullptr},
        {"set", Fn::kMemset, 1, 3, -1, 3, true, "a***efgh"},
        {"set, count 0", Fn::kMemset, 1, 0, -1, 0, true, "abcdefgh"},
        {"set, count above destMax", Fn::kMemset, 1, 2, -1, 3, false, nullptr},
        {"set, NULL dest", Fn::kMemset, -1, 8, -1, 3, false, nullptr},
    };
    for (const BoundedCase &c : cases) {
        SCOPED_TRACE(c.name);
        char buf[9] = "abcdefgh";
        void *dest = c.destAt < 0 ? nullptr : buf + c.destAt;
        const void *src = c.srcAt < 0 ? nullptr : buf + c.srcAt;
        int ret = 0;
        switch (c.fn) {
            case Fn::kMemcpy:
                ret = memcpy_s(dest, c.destMax, src, c.count);
                break;
            case Fn::kMemmove:
                ret = memmove_s(dest, c.destMax, src, c.count);
                break;
            case Fn::kMemset:
                ret = memset_s(dest, c.destMax, '*', c.count);
                break;
        }
        EXPECT_EQ(ret == 0, c.ok) << "result " << ret;
        // A refused row has a null after, which must not reach the string comparison.
        if (c.ok) {
            EXPECT_EQ(std::string(buf), c.after);
        }
    }
}

}  // namespace
