/*
 * Runs interleaved 16-bit sound through an FFmpeg filter graph that changes its length but keeps
 * its pitch. Open builds the graph from source through atempo to sink, Push copies samples in and
 * drains what is ready, and Close tears it down. The graph pointer doubles as the open state, so
 * Push fails until Open has succeeded. The filter holds sound back between pushes, so a call may
 * append nothing.
 */
#include "tempo.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace view {

Tempo::~Tempo() {
    Close();
}

void Tempo::Close() {
    // Frees the filters along with the graph and nulls graph_; src_ and sink_ would dangle if
    // kept.
    avfilter_graph_free(&graph_);
    src_ = sink_ = nullptr;
    next_pts_ = 0;
}

bool Tempo::Open(int rate, int channels, double speed) {
    Close();
    rate_ = rate;
    channels_ = channels;
    graph_ = avfilter_graph_alloc();
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    char layout_name[64] = "";
    av_channel_layout_describe(&layout, layout_name, sizeof layout_name);
    char args[256];
    snprintf(args, sizeof args, "sample_rate=%d:sample_fmt=s16:channel_layout=%s:time_base=1/%d",
             rate, layout_name, rate);
    // One atempo takes 0.5 .. 100: below 0.5 two share the factor.
    char chain[256];
    // At 0.25 each takes the square root, 0.5, and 0.5 * 0.5 = 0.25. The closing aformat
    // guarantees the packed 16-bit layout Push reads back.
    if (speed < 0.5) {
        snprintf(
            chain, sizeof chain,
            "atempo=%.6f,atempo=%.6f,aformat=sample_fmts=s16:sample_rates=%d:channel_layouts=%s",
            sqrt(speed), sqrt(speed), rate, layout_name);
    } else {
        snprintf(chain, sizeof chain,
                 "atempo=%.6f,aformat=sample_fmts=s16:sample_rates=%d:channel_layouts=%s", speed,
                 rate, layout_name);
    }
    AVFilterInOut *outputs = avfilter_inout_alloc(), *inputs = avfilter_inout_alloc();
    bool ok = avfilter_graph_create_filter(&src_, avfilter_get_by_name("abuffer"), "in", args,
                                           nullptr, graph_) >= 0 &&
              avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out",
                                           nullptr, nullptr, graph_) >= 0;
    if (ok) {
        // Named from the chain's side: the source's open output feeds the chain's "in".
        outputs->name = av_strdup("in");
        outputs->filter_ctx = src_;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink_;
        ok = avfilter_graph_parse_ptr(graph_, chain, &inputs, &outputs, nullptr) >= 0 &&
             avfilter_graph_config(graph_, nullptr) >= 0;
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (!ok) {
        // A half-built graph left here would make open() true.
        Close();
    }
    return ok;
}

bool Tempo::Push(const std::vector<int16_t> &samples, std::vector<int16_t> *out) {
    if (!graph_ || samples.empty()) {
        return graph_ != nullptr;
    }
    AVFrame *f = av_frame_alloc();
    f->format = AV_SAMPLE_FMT_S16;
    f->sample_rate = rate_;
    av_channel_layout_default(&f->ch_layout, channels_);
    f->nb_samples = static_cast<int>(samples.size() / static_cast<size_t>(channels_));
    f->pts = next_pts_;
    // Counts samples per channel, matching the 1/rate time base: 2048 stereo values advance it by
    // 1024.
    next_pts_ += f->nb_samples;
    bool ok = av_frame_get_buffer(f, 0) >= 0;
    if (ok) {
        memcpy(f->data[0], samples.data(), samples.size() * sizeof(int16_t));
        ok = av_buffersrc_add_frame(src_, f) >= 0;
    }
    av_frame_free(&f);
    AVFrame *o = av_frame_alloc();
    // Running out of output ends the loop without making the push fail.
    while (ok && av_buffersink_get_frame(sink_, o) >= 0) {
        const int16_t *d = reinterpret_cast<const int16_t *>(o->data[0]);
        out->insert(out->end(), d, d + static_cast<size_t>(o->nb_samples) * channels_);
        av_frame_unref(o);
    }
    av_frame_free(&o);
    return ok;
}

}  // namespace view
