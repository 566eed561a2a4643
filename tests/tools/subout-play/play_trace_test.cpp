// Holds docs/trace.md against a real trace of subout-play: every event and
// field in the trace is described there with its type, every field described
// as always present is there, and a run with a seek, a pause and two
// backwards jumps shows every event and field the page describes, except
// those only keys produce.
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_run.h"

namespace {

using nlohmann::json;

// A headless run of the bundled bitmap sample with a seek (flush), a pause of
// 100 ms, a jump back of 3 s without a flush (too short for the library to flush: a cue it went
// past cannot be sent again) and a jump back of 12 s without one (the library flushes by itself,
// the player sends again what it dropped).
std::vector<json> RealTrace() {
    std::string trace = tooltest::TestDir() + "/trace.jsonl";
    tooltest::RunResult r = tooltest::Run(std::string(SUBOUT_PLAY_BIN) +
                                          " --headless --speed 8 --seek 3,1 --pause 5,100ms" +
                                          " --jump 9,6 --jump 14,2 --trace " + trace);
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<json> events = tooltest::ReadTrace(trace);
    std::remove(trace.c_str());
    return events;
}

// Events only a terminal's keys produce.
const std::set<std::string> kKeyEvents = {"offset", "speed"};

TEST(PlayTraceTest, TraceHoldsToItsDocumentation) {
    tooltest::TraceDoc doc = tooltest::ReadTraceDoc(SUBOUT_TRACE_DOC, "Events");
    ASSERT_GE(doc.events.size(), 10u) << "docs/trace.md lost its event sections";
    tooltest::ExpectTracesHoldToDoc(doc, {RealTrace()}, kKeyEvents);
}

}  // namespace
