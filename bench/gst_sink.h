// GStreamer appsink pipelines (appsrc ! appsink sync=true on the monotonic
// system clock): the timing harness's reference for a media framework's own
// presentation of timed buffers. Without GStreamer at build time every call
// reports that it is not there.
#ifndef SUBOUT_BENCH_GST_SINK_H
#define SUBOUT_BENCH_GST_SINK_H

#include <cstdint>
#include <string>

struct GstSinkPipe;

// Called on the pipeline's streaming thread when the sink presents a buffer:
// the index pushed with it and the monotonic time of the presentation.
using GstSinkOnSample = void (*)(void *user, uint64_t index, int64_t atNs);

// Whether GStreamer was built in and initialises; main thread, before any other call.
bool GstSinkAvailable();
// "GStreamer 1.22.0", or "" without it. Any thread.
std::string GstSinkVersion();
// A playing pipeline whose running time 0 is baseTimeNs on CLOCK_MONOTONIC;
// nullptr on failure. Any thread.
GstSinkPipe *GstSinkCreate(int64_t baseTimeNs, GstSinkOnSample onSample, void *user);
// Queues one text buffer due at ptsMs of running time; durationMs < 0 means
// none. Any one thread at a time per pipeline.
bool GstSinkPush(GstSinkPipe *pipe, int64_t ptsMs, int64_t durationMs, uint64_t index,
                 const std::string &text);
// Stops and frees the pipeline; no callback runs afterwards. Not from its callback.
void GstSinkDestroy(GstSinkPipe *pipe);

#endif
