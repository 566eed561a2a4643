// A fixture with one live instance and a fake player beside it (not yet
// registered); the instance is destroyed at the end unless the test did.
#ifndef SUBOUT_TESTS_SERVICE_LIVE_INSTANCE_H
#define SUBOUT_TESTS_SERVICE_LIVE_INSTANCE_H

#include <gtest/gtest.h>

#include "support/fake_player.h"
#include "support/platform_fakes.h"

class LiveInstanceTest : public ::testing::Test {
protected:
    uint32_t h = 0;
    FakePlayer player;

    void SetUp() override {
        fakes::Reset();
        ZQ_SVR_SO_Init();
        ASSERT_EQ(ZQ_SVR_SO_Create(&h), 0);
    }
    void TearDown() override {
        if (h != 0) {
            ZQ_SVR_SO_Destroy(h);
        }
        ZQ_SVR_SO_DeInit();
    }
    uint32_t Depth() {
        uint32_t depth = 0xDEAD;
        EXPECT_EQ(ZQ_SVR_SO_GetSubNumInBuff(h, &depth), 0);
        return depth;
    }
};

// Destroys an instance where it goes out of scope. Declared after the locals
// its callbacks use, it ends the worker before they go: a clock re-registered
// may still be read once, and TearDown comes only after the test's locals.
struct InstanceGuard {
    uint32_t *handle;
    ~InstanceGuard() {
        if (*handle != 0) {
            ZQ_SVR_SO_Destroy(*handle);
            *handle = 0;
        }
    }
};

#endif
