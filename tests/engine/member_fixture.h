// An instance record with its queue and locks but no worker thread, so the
// engine's steps can be driven directly on the test's thread.
#ifndef SUBOUT_TESTS_ENGINE_MEMBER_FIXTURE_H
#define SUBOUT_TESTS_ENGINE_MEMBER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/clear_list.h"
#include "engine/member.h"
#include "support/platform_fakes.h"
#include "support/schedule_mode.h"
#include "support/test_frame.h"

// Callbacks that record into the fixture. The clock is a function of the
// number of readings so far, so a test can script how time moves.
struct EngineProbe {
    std::function<int64_t(int)> clock = [](int) { return int64_t{0}; };
    int clockReads = 0;
    std::vector<SoSubFrame> draws;
    std::vector<SoClearInfo> clears;  // info of NULL clears is all-ones
    int clearAll = 0;

    static void GetPts(void *ud, int64_t *pts) {
        EngineProbe *p = static_cast<EngineProbe *>(ud);
        *pts = p->clock(p->clockReads++);
    }
    static void Draw(void *ud, const SoSubFrame *frame, int32_t) {
        static_cast<EngineProbe *>(ud)->draws.push_back(*frame);
    }
    static void Clear(void *ud, const SoClearInfo *entry) {
        EngineProbe *p = static_cast<EngineProbe *>(ud);
        if (entry == nullptr) {
            ++p->clearAll;
        } else {
            p->clears.push_back(*entry);
        }
    }
};

class MemberTest : public ::testing::Test {
protected:
    SoMember *m = nullptr;
    EngineProbe probe;

    void SetUp() override {
        fakes::Reset();
        m = static_cast<SoMember *>(calloc(1, sizeof(SoMember)));
        ASSERT_EQ(SoQueueInit(SO_QUEUE_MAX_BYTES, SO_QUEUE_MAX_FRAMES, &m->queue), 0);
        SoMemberInitSync(m, "test");
        m->scheduleMode = TestScheduleMode();
        m->getPtsCb = &EngineProbe::GetPts;
        m->getPtsUserData = &probe;
        m->onDrawCb = &EngineProbe::Draw;
        m->onClearCb = &EngineProbe::Clear;
        m->drawUserData = &probe;
    }
    void TearDown() override {
        SoMemberDestroySync(m, "test");
        SoQueueDeinit(m->queue);
        free(m);
    }
    void FixedClock(int64_t value) {
        probe.clock = [value](int) { return value; };
    }
    // Enters a waiting clear-list entry by hand.
    void Enter(int64_t pts, uint32_t duration, uint32_t word0 = 0) {
        SoSubFrame f;
        memset(&f, 0, sizeof f);
        f.kind = SO_FRAME_KIND_TEXT;
        f.desc[0] = word0;
        ASSERT_EQ(SoInsertToClearList(m, &f, pts, duration), 0);
    }
    uint32_t Waiting() const { return m->clearCount - m->clearIndex; }
    // One clear-list step with the fixture's callbacks; with beforeDraw, the
    // frame due at drawDue is about to be drawn.
    int32_t NodeClear(bool beforeDraw = false, int64_t drawDue = 0) {
        const SoCallbacks cbs = SoMemberCallbacks(m);
        return SoNodeClear(m, &cbs, beforeDraw, drawDue);
    }
};

#endif
