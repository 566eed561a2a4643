// Sound at another speed with its pitch kept: FFmpeg's atempo filter on the
// 16-bit sound the device plays (demux thread).
#ifndef SUBOUT_VIEW_TEMPO_H
#define SUBOUT_VIEW_TEMPO_H

#include <stdint.h>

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

    // Sets up the filter for interleaved 16-bit sound of rate and channels at
    // speed (0.25 .. 4); false if FFmpeg refuses it.
    bool Open(int rate, int channels, double speed);
    // Drops the filter and what it holds (a seek, a new speed).
    void Close();
    bool open() const { return graph_ != nullptr; }
    // Runs samples through the filter; appends what comes out to *out.
    bool Push(const std::vector<int16_t> &samples, std::vector<int16_t> *out);

private:
    AVFilterGraph *graph_ = nullptr;
    AVFilterContext *src_ = nullptr, *sink_ = nullptr;
    int rate_ = 0, channels_ = 0;
    int64_t next_pts_ = 0;
};

}  // namespace view

#endif
