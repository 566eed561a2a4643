// Sound played at another speed with its pitch kept (as mpv's scaletempo):
// FFmpeg's atempo filter over interleaved 16-bit samples. One thread at a
// time (the demux thread in the player).
#ifndef SUBOUT_VIEW_TEMPO_H
#define SUBOUT_VIEW_TEMPO_H

#include <stdint.h>

#include <string>
#include <vector>

struct AVFilterGraph;
struct AVFilterContext;

namespace view {

class Tempo {
public:
    Tempo() = default;
    ~Tempo();
    Tempo(const Tempo &) = delete;
    Tempo &operator=(const Tempo &) = delete;

    // Starts over (what the filter still holds is dropped) at speed x, 0.25
    // to 4, for sound of rate Hz and channels channels. False with *err when
    // the filter cannot be set up.
    bool Reset(double x, int rate, int channels, std::string *err);
    // Feeds frames sample frames of interleaved sound and appends what the
    // filter gives back (about frames / x frames, some of it later) to *out.
    bool Process(const int16_t *in, int frames, std::vector<int16_t> *out);
    double speed() const { return speed_; }
    bool ready() const { return graph_ != nullptr; }

private:
    void Free();
    AVFilterGraph *graph_ = nullptr;
    AVFilterContext *src_ = nullptr, *sink_ = nullptr;
    int rate_ = 0, channels_ = 0;
    double speed_ = 1;
    int64_t pts_ = 0;  // samples fed since Reset
};

}  // namespace view

#endif
