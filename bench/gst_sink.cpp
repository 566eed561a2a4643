// GStreamer appsink pipelines for the timing harness; stubs without GStreamer.
#include "gst_sink.h"

#ifdef SUBOUT_BENCH_GST

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <time.h>

#include <cstring>

// The pipeline holds the one reference this struct owns. The source is borrowed from it, since the
// bin takes over its elements, so src is valid only until the pipeline is released.
struct GstSinkPipe {
    GstElement *pipeline = nullptr;
    GstAppSrc *src = nullptr;
    GstSinkOnSample onSample = nullptr;
    void *user = nullptr;
};

namespace {

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened to 64 bits before the multiplication, so the product cannot overflow
    // where time_t is narrower.
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// The sink has waited for the buffer's running time on the clock: this is the
// moment a video sink would show it.
GstFlowReturn OnNewSample(GstAppSink *sink, gpointer data) {
    // The time is read before the sample is pulled, so that neither the pull nor the callback adds
    // to the measured moment.
    const int64_t at = NowNs();
    auto *pipe = static_cast<GstSinkPipe *>(data);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (sample != nullptr) {
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (buffer != nullptr) {
            // The buffer's offset field carries the index that GstSinkPush stored there, which
            // ties the presentation to its push.
            pipe->onSample(pipe->user, GST_BUFFER_OFFSET(buffer), at);
        }
        // The pulled sample belongs to this function and the buffer is borrowed from it, so the
        // release comes after the callback.
        gst_sample_unref(sample);
    }
    return GST_FLOW_OK;
}

}  // namespace

bool GstSinkAvailable() {
    // A static local is initialised once, even with several threads calling, so GStreamer is
    // initialised and probed on the first call and later calls return the kept answer.
    static const bool ok = [] {
        if (!gst_init_check(nullptr, nullptr, nullptr)) {
            return false;
        }
        GstElementFactory *src = gst_element_factory_find("appsrc");
        GstElementFactory *sink = gst_element_factory_find("appsink");
        const bool found = src != nullptr && sink != nullptr;
        if (src != nullptr) {
            gst_object_unref(src);
        }
        if (sink != nullptr) {
            gst_object_unref(sink);
        }
        return found;
    }();
    return ok;
}

std::string GstSinkVersion() {
    gchar *v = gst_version_string();
    std::string s = v;
    // The version string is newly allocated for the caller, hence the copy before it is freed.
    g_free(v);
    return s;
}

GstSinkPipe *GstSinkCreate(int64_t baseTimeNs, GstSinkOnSample onSample, void *user) {
    auto *pipe = new GstSinkPipe;
    pipe->onSample = onSample;
    pipe->user = user;
    pipe->pipeline = gst_pipeline_new(nullptr);
    GstElement *src = gst_element_factory_make("appsrc", nullptr);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    if (pipe->pipeline == nullptr || src == nullptr || sink == nullptr) {
        fprintf(stderr, "bench: appsrc or appsink missing\n");
        exit(1);
    }
    // A live source: no preroll, every buffer waits for its running time in the sink.
    GstCaps *caps = gst_caps_from_string("text/x-raw,format=utf8");
    // With do-timestamp off the times set in GstSinkPush stand. The cast on max-bytes matters: the
    // call is variadic and reads a 64-bit value there.
    g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, "caps",
                 caps, "max-bytes", static_cast<guint64>(1 << 20), nullptr);
    gst_caps_unref(caps);
    g_object_set(sink, "sync", TRUE, "emit-signals", FALSE, nullptr);
    GstAppSinkCallbacks callbacks;
    // Zeroing leaves the callbacks that are not set here null, and appsink copies the struct, so a
    // local one will do.
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.new_sample = OnNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, pipe, nullptr);
    gst_bin_add_many(GST_BIN(pipe->pipeline), src, sink, nullptr);
    gst_element_link(src, sink);
    pipe->src = GST_APP_SRC(src);

    // The system clock is CLOCK_MONOTONIC; a fixed base time puts running time
    // 0 at the player clock's 0, as the other contenders have it.
    GstClock *clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipe->pipeline), clock);
    gst_object_unref(clock);
    // Without this the pipeline would pick a base time of its own on its way to PLAYING and
    // overwrite the one set next; both must come before the state change.
    gst_element_set_start_time(pipe->pipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(pipe->pipeline, static_cast<GstClockTime>(baseTimeNs));
    if (gst_element_set_state(pipe->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        fprintf(stderr, "bench: GStreamer pipeline does not play\n");
        exit(1);
    }
    return pipe;
}

bool GstSinkPush(GstSinkPipe *pipe, int64_t ptsMs, int64_t durationMs, uint64_t index,
                 const std::string &text) {
    // The text is copied, so the caller's string may change or go once this returns.
    GstBuffer *buffer = gst_buffer_new_memdup(text.data(), text.size());
    // GStreamer counts in nanoseconds: 40 ms becomes 40,000,000.
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(ptsMs) * GST_MSECOND;
    GST_BUFFER_DURATION(buffer) =
        durationMs < 0 ? GST_CLOCK_TIME_NONE : static_cast<GstClockTime>(durationMs) * GST_MSECOND;
    GST_BUFFER_OFFSET(buffer) = index;
    // The push takes over the buffer whatever it returns, so there is no release here on failure.
    return gst_app_src_push_buffer(pipe->src, buffer) == GST_FLOW_OK;
}

void GstSinkDestroy(GstSinkPipe *pipe) {
    // Going to NULL stops the streaming thread, which uses pipe as its callback data; only then
    // may the pipeline and pipe be freed.
    gst_element_set_state(pipe->pipeline, GST_STATE_NULL);
    gst_object_unref(pipe->pipeline);
    delete pipe;
}

#else  // built without GStreamer

bool GstSinkAvailable() {
    return false;
}

std::string GstSinkVersion() {
    return "";
}

GstSinkPipe *GstSinkCreate(int64_t, GstSinkOnSample, void *) {
    return nullptr;
}

bool GstSinkPush(GstSinkPipe *, int64_t, int64_t, uint64_t, const std::string &) {
    return false;
}

void GstSinkDestroy(GstSinkPipe *) {}

#endif
