// The player's state, grouped by the thread that owns it or the lock that
// guards it: the media (set while opening), the demux thread's own state, the
// picture and sound queues, the shown subtitles the library's callbacks keep,
// and the request channel between the render loop and the demux thread.
#ifndef SUBOUT_VIEW_PLAYER_H
#define SUBOUT_VIEW_PLAYER_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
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
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "chapters.h"
#include "clock.h"
#include "compose.h"
#include "options.h"
#include "report.h"
#include "requests.h"
#include "sub_cache.h"
#include "subout.h"
#include "tempo.h"

namespace view {

struct VideoFrame {
    int64_t pts = 0;
    std::vector<uint8_t> rgba;
};

struct AudioChunk {
    double pts = 0;                // media ms of samples[0]
    double speed = 1;              // media ms per ms of this sound (atempo)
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

// The file and its streams: set while opening, read-only once playing.
struct MediaInfo {
    AVFormatContext *fmt = nullptr;  // read by the demux thread only once playing
    // vidx -1: no pictures (blank ones shown). aidx: changed by # on the
    // demux thread, which alone reads it.
    int vidx = -1, aidx = -1;
    std::vector<int> audio_streams;  // stream indices of the sound tracks
    // The subtitle tracks: the file's own, then those of --sub-file. subs
    // holds the key of each (its stream index in the file; for a subtitle
    // file kExternalKey + its ordinal), sub_streams its stream.
    std::vector<int> subs;
    std::vector<AVStream *> sub_streams;
    std::vector<AVFormatContext *> sub_files;  // opened --sub-file files
    int w = 0, h = 0;                          // the pictures as shown (display aspect)
    // Degrees clockwise the file's display matrix turns the pictures for
    // showing: 0, 90, 180 or 270 (w and h are those of the turned picture).
    int rotation = 0;
    int coded_w = 0, coded_h = 0;  // as decoded
    double frame_ms = 40;
    int64_t duration_ms = 0;  // 0: unknown
    int64_t start_ms = 0;
    // Fonts the file carries (Matroska attachments): file name and bytes.
    std::vector<std::pair<std::string, std::string>>
        fonts;                      // the file's first time (an MPEG-TS may start anywhere)
    std::vector<Chapter> chapters;  // in time order
    // The sound device as opened.
    SDL_AudioDeviceID dev = 0;
    int out_rate = 48000, out_ch = 2;
    double latency_ms = 0;
};

// Demux thread only (opened before it starts, freed after it ends).
struct DemuxState {
    AVCodecContext *vdec = nullptr, *adec = nullptr, *sdec = nullptr;
    SwsContext *sws = nullptr;
    // The YUV matrix, range, size and format sws converts with.
    int sws_key[5] = {-1, -1, -1, -1, -1};
    SwrContext *swr = nullptr;
    // The pictures turned (media.rotation): a filter graph for decoded
    // pictures of one size and format.
    AVFilterGraph *turn = nullptr;
    AVFilterContext *turn_src = nullptr, *turn_sink = nullptr;
    int turn_w = 0, turn_h = 0, turn_format = -1;
    std::deque<Outgoing> pending;
    std::vector<TextCue> text_cues;  // known text cues not yet over
    int64_t page_done = INT64_MIN;   // text pages up to this time are out
    int64_t drop_before = 0;         // the last seek's target: pictures before it go
    std::map<std::tuple<int64_t, int64_t, std::string>, uint32_t> cue_ids;
    SubCache sub_cache;               // every subtitle packet read so far
    std::deque<AVPacket *> vpq, apq;  // read, not yet decoded
    // A --sub-file track's packets, all in sub_cache, go to the decoder as
    // the file's demuxer reaches their time: sent up to this time (ms).
    int64_t external_fed_to = INT64_MIN;
    // The sound at another speed: the filter, and since it started, the media
    // time of its first input and how many frames (samples a channel) it put out.
    Tempo tempo;
    double tempo_speed = 1, tempo_base = 0;
    int64_t tempo_frames = 0;
    // The last bitmap frame: held until the track's next event is read, which
    // ends it (PGS gives no end, DVB only a time-out); meanwhile the demuxer
    // reads further ahead.
    std::unique_ptr<Outgoing> held;
    // Media time (ms) the last sound and picture packets read reach; after a
    // seek both start at the target.
    int64_t sound_read_to = 0, video_read_to = 0;
    // A file without pictures: the blank picture (opaque black, media.w x
    // media.h) queued in their place, and the time of the next one, up to
    // where the sound is read.
    std::vector<uint8_t> blank;
    int64_t blank_next = 0;
};

// Decoded pictures, from the demux thread to the render loop.
struct VideoQueue {
    std::mutex mu;  // guards frames and eof
    // Wakes the demux thread: room in the queue, a seek request, the quit.
    std::condition_variable cv;
    std::deque<VideoFrame> frames;
    bool eof = false;
    // Pictures' buffers the render loop is done with, for the demux thread to
    // convert the next pictures into: a fresh one would be zeroed and
    // faulted in, page by page, for every picture.
    std::vector<std::vector<uint8_t>> spare;
};

// Hands a picture's buffer back for reuse (caller holds VideoQueue::mu); a
// few are kept, the queue's worth.
void RecycleBuffer(VideoQueue *q, std::vector<uint8_t> *rgba);

// Decoded sound, from the demux thread to the sound device's callback.
struct AudioQueue {
    // Guards chunks, buffered_ms, eof and play_from; the sound callback also
    // moves the clock under it, and a seek empties the queue and moves the
    // clock under it.
    std::mutex mu;
    std::deque<AudioChunk> chunks;
    double buffered_ms = 0;
    bool eof = false;
    // Media ms: sound before it is not played (a seek's target, or the
    // picture a frame step stood the clock at), queued or decoded later.
    double play_from = 0;
};

// The shown subtitles: written by the library's callbacks, read by the
// render loop.
struct ShownSubs {
    std::mutex mu;  // guards everything below
    PieceList pieces;
    uint64_t version = 0;
    // The text page the library cleared last, kept on screen until
    // leaving_until (monotonic ms): the next page is drawn a moment after the
    // clear, in a callback of its own, and no picture may fall between the two.
    std::shared_ptr<const Piece> leaving;
    double leaving_until = 0;
    bool destroying = false;
    bool flush_expected = false;
    Stats stats;
    // The pts of the frames sent and not yet drawn (empty bitmaps, which only
    // clear, left out): a picture waits, bounded, for the draw of those due by
    // its time. A flush empties it.
    std::multiset<int64_t> owed;
    std::condition_variable came;  // a draw or a clear came
};

// How playback of a file ended, for the list: played to its end (or --end),
// > or enter, <, or q (the window closed, a signal) for the whole list.
enum class ListMove { kEnded, kNext, kPrevious, kQuit };

// One file's playback: made afresh for each file of the list, around the
// trace that all of them write to.
struct Player {
    explicit Player(kit::TraceWriter *t) : trace(*t) {}

    Options opt;
    MediaInfo media;
    DemuxState demux;
    VideoQueue video;
    AudioQueue audio;
    ShownSubs shown;
    Requests requests;  // between the render loop and the demux thread

    // Shared, each on its own.
    std::unique_ptr<Clock> clock;
    std::atomic<bool> quit{false};
    std::atomic<int> track{-1};  // ordinal into media.subs, -1 none; set by the demux thread
    uint32_t handle = 0;         // set before the threads start
    std::atomic<int64_t> offset{0};
    std::atomic<double> sound_speed{1};  // the speed the sound is played at
    std::atomic<int> volume{100};        // percent, 0 .. 130 (the sound callback reads it)
    std::atomic<bool> muted{false};
    std::atomic<int64_t> segment_start{0};  // where playback last started or seeked to
    // Picture packets read and pictures the decoder gave (demux thread): a
    // run that showed none tells a file it cannot decode from one that ended
    // before a picture was due.
    std::atomic<int64_t> video_packets{0}, pictures_decoded{0};
    kit::TraceWriter &trace;

    // The file's place in the list (main thread): from 1, of entries; what
    // the keys may move to, and how playback ended.
    int entry = 1, entries = 1;
    bool has_previous = false, has_next = false;
    ListMove move = ListMove::kEnded;
};

// Keys of --sub-file tracks (above any stream index of a file).
constexpr int kExternalKey = 1 << 20;

// The stream of subtitle track `track` (an ordinal into media.subs).
inline AVStream *TrackStream(const Player *p, int track) {
    return p->media.sub_streams[static_cast<size_t>(track)];
}

// A stream timestamp in ms; AV_NOPTS_VALUE stays.
int64_t ToMs(int64_t ts, AVRational tb);

// Where a seek to t lands: inside the file, from its first time to half a
// second before its end when the end is known. Any thread.
int64_t ClampTarget(const Player *p, int64_t t);

// Frees the packets of a queue and empties it.
void FreePackets(std::deque<AVPacket *> *q);

// The trace's number for a cue: the same times and content give the same one
// (demux thread).
uint32_t CueId(Player *p, int64_t start, int64_t end, const std::string &what);

}  // namespace view

#endif
