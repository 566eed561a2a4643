#include "tempo.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace view {

Tempo::~Tempo() {
    Free();
}

void Tempo::Free() {
    avfilter_graph_free(&graph_);
    src_ = sink_ = nullptr;
}

bool Tempo::Reset(double x, int rate, int channels, std::string *err) {
    Free();
    speed_ = x;
    rate_ = rate;
    channels_ = channels;
    pts_ = 0;
    graph_ = avfilter_graph_alloc();
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    char layout_name[64];
    av_channel_layout_describe(&layout, layout_name, sizeof layout_name);
    char args[160];
    snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=s16:channel_layout=%s",
             rate, rate, layout_name);
    // atempo takes 0.5 to 100 at a time: below 0.5 two of them share the factor.
    char chain[96];
    if (x < 0.5) {
        snprintf(chain, sizeof chain, "atempo=%.6f,atempo=%.6f", sqrt(x), sqrt(x));
    } else {
        snprintf(chain, sizeof chain, "atempo=%.6f", x);
    }
    AVFilterInOut *outputs = avfilter_inout_alloc();
    AVFilterInOut *inputs = avfilter_inout_alloc();
    bool ok = graph_ && outputs && inputs &&
              avfilter_graph_create_filter(&src_, avfilter_get_by_name("abuffer"), "in", args,
                                           nullptr, graph_) >= 0 &&
              avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out",
                                           nullptr, nullptr, graph_) >= 0;
    if (ok) {
        const AVSampleFormat fmts[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
        ok = av_opt_set_int_list(sink_, "sample_fmts", fmts, AV_SAMPLE_FMT_NONE,
                                 AV_OPT_SEARCH_CHILDREN) >= 0;
    }
    if (ok) {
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
        Free();
        *err = "the tempo filter (atempo) could not be set up";
    }
    return ok;
}

bool Tempo::Process(const int16_t *in, int frames, std::vector<int16_t> *out) {
    if (!graph_ || frames <= 0) {
        return graph_ != nullptr;
    }
    AVFrame *f = av_frame_alloc();
    if (!f) {
        return false;
    }
    f->format = AV_SAMPLE_FMT_S16;
    f->sample_rate = rate_;
    av_channel_layout_default(&f->ch_layout, channels_);
    f->nb_samples = frames;
    f->pts = pts_;
    bool ok = av_frame_get_buffer(f, 0) >= 0;
    if (ok) {
        memcpy(f->data[0], in, static_cast<size_t>(frames) * channels_ * sizeof(int16_t));
        pts_ += frames;
        ok = av_buffersrc_add_frame(src_, f) >= 0;  // takes the frame's data
    }
    av_frame_unref(f);
    while (ok && av_buffersink_get_frame(sink_, f) >= 0) {
        const int16_t *s = reinterpret_cast<const int16_t *>(f->data[0]);
        out->insert(out->end(), s, s + static_cast<size_t>(f->nb_samples) * channels_);
        av_frame_unref(f);
    }
    av_frame_free(&f);
    return ok;
}

}  // namespace view
