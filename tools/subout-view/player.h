// The player's shared state: the media, the queues between the demux thread,
// the sound device and the render loop, and what the library's callbacks
// report.
#ifndef SUBOUT_VIEW_PLAYER_H
#define SUBOUT_VIEW_PLAYER_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <SDL.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "clock.h"
#include "compose.h"
#include "options.h"
#include "report.h"
#include "subout.h"

namespace view {

struct VideoFrame {
    int64_t pts = 0;
    std::vector<uint8_t> rgba;
};

struct AudioChunk {
    double pts = 0;                // ms of the first sample not yet played
    std::vector<int16_t> samples;  // interleaved
    size_t pos = 0;                // samples already handed to the device
};

struct TextCue {
    uint32_t cue;
    int64_t start, end;
    std::string line;
};

// A frame record with its payload, kept until the library takes it.
struct Outgoing {
    SoSubFrame frame{};
    std::vector<uint8_t> payload;
    uint32_t cue = 0;
};

struct Player {
    Options opt;
    AVFormatContext *fmt = nullptr;
    int vidx = -1, aidx = -1;
    std::vector<int> subs;       // stream indices of the subtitle tracks
    std::atomic<int> track{-1};  // ordinal into subs, -1 none; set by the demux thread
    AVCodecContext *vdec = nullptr, *adec = nullptr, *sdec = nullptr;
    SwsContext *sws = nullptr;
    SwrContext *swr = nullptr;
    int w = 0, h = 0;
    double frame_ms = 40;
    int64_t duration_ms = 0;

    std::unique_ptr<Clock> clock;
    SDL_AudioDeviceID dev = 0;
    int out_rate = 48000, out_ch = 2;
    double latency_ms = 0;

    std::mutex vmu;
    std::condition_variable vcv;
    std::deque<VideoFrame> vq;
    bool video_eof = false;

    std::mutex amu;
    std::deque<AudioChunk> aq;
    double audio_buffered_ms = 0;
    bool audio_eof = false;

    std::atomic<bool> quit{false};
    std::mutex ctl;
    bool seek_req = false;
    int64_t seek_to = 0;
    int track_req = -2;       // -2: no change
    std::string text_header;  // styles of the shown text track, for the render loop
    uint64_t header_version = 0;

    uint32_t handle = 0;
    std::atomic<int64_t> offset{0};
    std::atomic<int64_t> segment_start{0};  // where playback last started or seeked to
    std::atomic<int> seeks{0};  // seeks done; pictures queued after one are from its target on
    // Seek requests made and served: pictures wait while one is outstanding.
    std::atomic<uint64_t> seek_requests{0}, seeks_served{0};

    // Shown subtitles: written by the library's callbacks, read by the render loop.
    std::mutex smu;
    PieceList shown;
    uint64_t shown_version = 0;
    // The text page the library cleared last, kept on screen until leaving_until
    // (monotonic ms): the next page is drawn a moment after the clear, in a
    // callback of its own, and no picture may fall between the two.
    std::shared_ptr<const Piece> leaving;
    double leaving_until = 0;
    bool destroying = false;
    bool flush_expected = false;
    Stats stats;

    // Demux thread only.
    std::deque<Outgoing> pending;
    std::vector<TextCue> text_cues;  // known text cues not yet over
    int64_t page_done = INT64_MIN;   // text pages up to this time are out
    int64_t drop_before = 0;         // after a seek: pictures and sound before this go
    std::map<std::tuple<int64_t, int64_t, std::string>, uint32_t> cue_ids;
    // Packets of every subtitle track seen so far, by stream and pts: a seek
    // or a track switch lands on a key frame after the start of a cue that is
    // still up at the target, so such cues are decoded again from here.
    std::map<int, std::map<int64_t, AVPacket *>> sub_cache;
    std::set<int64_t> refed;          // pts of cached packets fed again since the seek
    std::deque<AVPacket *> vpq, apq;  // read, not yet decoded
    // Media time (ms) the last sound and picture packets read reach; after a
    // seek the sound's starts at the target.
    int64_t sound_read_to = 0, video_read_to = 0;

    Trace trace;
};

// A stream timestamp in ms; AV_NOPTS_VALUE stays.
int64_t ToMs(int64_t ts, AVRational tb);

// The trace's number for a cue: the same times and content give the same one.
uint32_t CueId(Player *p, int64_t start, int64_t end, const std::string &what);

}  // namespace view

#endif
