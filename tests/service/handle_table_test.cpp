/*
 * Checks which handle values the service accepts and how slots behave around Init, DeInit, Create
 * and Destroy. Two tests run one table of wrapped calls, each stored with its failure value, over
 * handles that must be refused. The others create real instances, and the last takes the slot lock
 * by hand to show that a call on the same handle waits for it.
 */
#include <gtest/gtest.h>

#include "service/handle_table.h"
#include "support/platform_fakes.h"

namespace {

class HandleTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Leaves the service uninitialised, so each test decides when Init runs; the reset comes
        // second to drop whatever DeInit may have logged.
        ZQ_SVR_SO_DeInit();
        fakes::Reset();
    }
    void TearDown() override { ZQ_SVR_SO_DeInit(); }
};

// Every handle-taking call with its failure value.
struct Call {
    const char *name;
    int32_t failValue;
    int32_t (*run)(uint32_t handle);
};

// The name is also the log tag the tests look for, and IsRegOnDrawCb fails with 0 where the others
// fail with -1. A call without a row here is covered by neither table test.
const Call kCalls[] = {
    {"ZQ_SVR_SO_Destroy", -1, [](uint32_t h) { return ZQ_SVR_SO_Destroy(h); }},
    {"ZQ_SVR_SO_RegGetPtsCb", -1,
     [](uint32_t h) {
         return ZQ_SVR_SO_RegGetPtsCb(
             h, [](void *, int64_t *) {}, nullptr);
     }},
    {"ZQ_SVR_SO_RegOnDrawCb", -1,
     [](uint32_t h) {
         return ZQ_SVR_SO_RegOnDrawCb(
             h, [](void *, const SoSubFrame *, int32_t) {}, [](void *, const SoClearInfo *) {},
             nullptr);
     }},
    {"ZQ_SVR_SO_IsRegOnDrawCb", 0, [](uint32_t h) { return ZQ_SVR_SO_IsRegOnDrawCb(h); }},
    {"ZQ_SVR_SO_SetOffset", -1, [](uint32_t h) { return ZQ_SVR_SO_SetOffset(h, 5); }},
    {"ZQ_SVR_SO_GetSubNumInBuff", -1,
     [](uint32_t h) {
         uint32_t n = 0;
         return ZQ_SVR_SO_GetSubNumInBuff(h, &n);
     }},
    {"ZQ_SVR_SO_ResetSubBuf", -1, [](uint32_t h) { return ZQ_SVR_SO_ResetSubBuf(h); }},
    {"ZQ_SVR_SO_SendData", -1,
     [](uint32_t h) {
         SoSubFrame f = {};
         return ZQ_SVR_SO_SendData(h, &f);
     }},
    {"ZQ_SVR_SO_SetSchedule", -1,
     [](uint32_t h) { return ZQ_SVR_SO_SetSchedule(h, SO_SCHEDULE_DEADLINE); }},
    {"ZQ_SVR_SO_NotifyClock", -1, [](uint32_t h) { return ZQ_SVR_SO_NotifyClock(h); }},
};

TEST_F(HandleTableTest, MalformedHandlesAreRejectedBeforeAnyLock) {
    ZQ_SVR_SO_Init();
    // A valid handle is 0xAFBF0000 plus a slot from 0 to 31. So 0xAFBF0020 is slot 32, one past
    // the end, and 0xAFBE0000 names slot 0 under the wrong upper half.
    for (uint32_t handle : {0xAFBF0020u, 0xAFBE0000u, 0u, 0xAFBFFFFFu, 0xFFFFFFFFu}) {
        for (const Call &call : kCalls) {
            SCOPED_TRACE(std::string(call.name) + " " + std::to_string(handle));
            fakes::ClearLogs();
            EXPECT_EQ(call.run(handle), call.failValue);
            EXPECT_EQ(fakes::CountLogs(4, call.name, "SO_RETURN,%s", "SO_RETURN,invalid handle"),
                      1u)
                << fakes::DumpLogs();
        }
    }
}

TEST_F(HandleTableTest, FreeSlotIsRejectedBeforeInitAfterInitAndAfterDeInit) {
    for (int phase = 0; phase < 3; ++phase) {
        SCOPED_TRACE(phase);
        if (phase == 1) {
            ZQ_SVR_SO_Init();
        } else if (phase == 2) {
            ZQ_SVR_SO_DeInit();
        }
        for (const Call &call : kCalls) {
            fakes::ClearLogs();
            // Slot 31 is the last one in range, so the refusal must come from the slot being
            // empty, not from its number.
            EXPECT_EQ(call.run(0xAFBF001Fu), call.failValue) << call.name;
            EXPECT_EQ(fakes::CountLogs(4, call.name, "invalid handle"), 1u) << fakes::DumpLogs();
        }
    }
}

TEST_F(HandleTableTest, InitAndDeInitAreIdempotent) {
    EXPECT_EQ(ZQ_SVR_SO_DeInit(), 0);  // before any Init
    EXPECT_EQ(ZQ_SVR_SO_Init(), 0);
    uint32_t first = 0;
    ASSERT_EQ(ZQ_SVR_SO_Create(&first), 0);
    EXPECT_EQ(ZQ_SVR_SO_Init(), 0);  // changes nothing
    // The handle made before the second Init still works, so its slot was not wiped.
    EXPECT_EQ(ZQ_SVR_SO_SetOffset(first, 1), 0);
    EXPECT_EQ(ZQ_SVR_SO_Destroy(first), 0);
    EXPECT_EQ(ZQ_SVR_SO_DeInit(), 0);
    EXPECT_EQ(ZQ_SVR_SO_DeInit(), 0);
    EXPECT_TRUE(fakes::Logs().empty()) << fakes::DumpLogs();
}

TEST_F(HandleTableTest, InitAfterDeInitStartsFromSlotZero) {
    ZQ_SVR_SO_Init();
    uint32_t a = 0, b = 0;
    ASSERT_EQ(ZQ_SVR_SO_Create(&a), 0);
    ASSERT_EQ(ZQ_SVR_SO_Create(&b), 0);
    EXPECT_EQ(b, 0xAFBF0001u);
    ZQ_SVR_SO_Destroy(a);
    ZQ_SVR_SO_Destroy(b);
    ZQ_SVR_SO_DeInit();
    ZQ_SVR_SO_Init();
    ASSERT_EQ(ZQ_SVR_SO_Create(&a), 0);
    EXPECT_EQ(a, 0xAFBF0000u);
    ZQ_SVR_SO_Destroy(a);
}

TEST_F(HandleTableTest, SlotLockIsHeldBetweenEntryAndExitSteps) {
    ZQ_SVR_SO_Init();
    uint32_t h = 0;
    ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);
    SoMember *member = nullptr;
    ASSERT_EQ(SoHandleLock(h, "test", &member), 0);
    ASSERT_NE(member, nullptr);
    std::atomic<bool> done{false};
    std::thread other([&] {
        ZQ_SVR_SO_SetOffset(h, 9);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());  // waits for our slot lock
    // Must come before the join: the other thread cannot finish SetOffset while this lock is held.
    SoHandleUnLock(h);
    other.join();
    // Read before Destroy, while the instance behind member still exists.
    EXPECT_EQ(SoAtomicLoad(&member->offset), 9);
    ZQ_SVR_SO_Destroy(h);
}

}  // namespace
