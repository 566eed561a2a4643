// subout-view: a small video player that shows a file's subtitles over the
// picture through libsubout. FFmpeg demuxes and decodes, SDL2 plays the sound
// and presents the pictures, and the library times every subtitle against the
// player's own clock: the draw and clear callbacks only hand frames over to the
// render loop, which composes them over each video frame.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <SDL.h>
#include <errno.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "clock.h"
#include "compose.h"
#include "report.h"
#include "subout.h"

namespace view {
namespace {

// ---- Options -----------------------------------------------------------------

struct Action {
    int64_t at = 0;    // clock value, ms
    std::string what;  // a key name, or "pause" / "seek"
    int64_t arg = 0;   // pause: wall ms to stay paused; seek: target ms
    bool done = false;
};

struct Options {
    std::string file;
    int sid = 0;  // subtitle track ordinal, -1 none
    bool audio = true;
    bool headless = false;
    bool status = false;
    std::string trace;
    std::string frames_dir;
    std::vector<int64_t> at;
    std::vector<Action> actions;
    int64_t offset = 0;
    double speed = 1;
};

const char kUsage[] =
    "usage: subout-view [options] [FILE]\n"
    "Plays FILE (default: the bundled test clip) with one subtitle track shown over\n"
    "the picture, each subtitle timed by libsubout against the playback clock.\n"
    "\n"
    "  --sid N          show the N-th subtitle track (0 = first, -1 none)\n"
    "  --no-audio       play without sound: the clock is the video clock\n"
    "  --speed X        play at X times the speed (0.25 .. 4; plays without sound)\n"
    "  --offset MS      subtitle delay, positive shows later\n"
    "  --trace FILE     JSON Lines: every presented frame with the subtitles on it\n"
    "  --frames DIR     write the composed picture at the --at times as DIR/at-T.png;\n"
    "                   runs headless\n"
    "  --at T1,T2,...   media times in ms for --frames\n"
    "  --headless       no display or sound card needed (SDL offscreen/dummy drivers)\n"
    "  --seek AT:TO     at clock AT seek to TO, as the arrow keys do (repeatable)\n"
    "  --pause AT:MS    at clock AT pause for MS wall-clock ms (repeatable)\n"
    "  --key AT:KEY     at clock AT act as if KEY was pressed (space p left right up\n"
    "                   down z x j f o q)\n"
    "  --status         show the status line from the start\n"
    "  --help           show this text\n"
    "\n"
    "Keys: space/p pause, left/right seek 5 s, up/down seek 60 s, z/x subtitle\n"
    "delay -/+100 ms, [/] speed -/+10% and backspace back to 1 (video clock only),\n"
    "j next subtitle track, f fullscreen, o status line, q quit.\n";

bool ParseInt(const char *s, int64_t lo, int64_t hi, int64_t *out) {
    if (!s || !*s) {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(s, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    *out = v;
    return true;
}

bool ParsePair(const char *s, std::string *a, std::string *b) {
    const char *colon = strchr(s, ':');
    if (!colon) {
        return false;
    }
    *a = std::string(s, static_cast<size_t>(colon - s));
    *b = colon + 1;
    return true;
}

int ParseOptions(int argc, char **argv, Options *o) {
    enum {
        kSpeed = 100,
        kSid = 1,
        kNoAudio,
        kOffset,
        kTrace,
        kFrames,
        kAt,
        kHeadless,
        kSeek,
        kPause,
        kKey,
        kStatus,
        kHelp
    };
    static const struct option longopts[] = {{"sid", required_argument, nullptr, kSid},
                                             {"no-audio", no_argument, nullptr, kNoAudio},
                                             {"speed", required_argument, nullptr, kSpeed},
                                             {"offset", required_argument, nullptr, kOffset},
                                             {"trace", required_argument, nullptr, kTrace},
                                             {"frames", required_argument, nullptr, kFrames},
                                             {"at", required_argument, nullptr, kAt},
                                             {"headless", no_argument, nullptr, kHeadless},
                                             {"seek", required_argument, nullptr, kSeek},
                                             {"pause", required_argument, nullptr, kPause},
                                             {"key", required_argument, nullptr, kKey},
                                             {"status", no_argument, nullptr, kStatus},
                                             {"help", no_argument, nullptr, kHelp},
                                             {nullptr, 0, nullptr, 0}};
    const int64_t kDay = 86400000;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
        int64_t v = 0;
        std::string a, b;
        Action act;
        switch (c) {
            case kSid:
                if (!ParseInt(optarg, -1, 99, &v)) {
                    fprintf(stderr, "subout-view: --sid wants a number from -1 to 99\n");
                    return 2;
                }
                o->sid = static_cast<int>(v);
                break;
            case kNoAudio:
                o->audio = false;
                break;
            case kSpeed: {
                char *end = nullptr;
                errno = 0;
                o->speed = strtod(optarg, &end);
                if (errno != 0 || end == optarg || *end != '\0' || !(o->speed >= 0.25) ||
                    !(o->speed <= 4)) {
                    fprintf(stderr, "subout-view: --speed wants a factor from 0.25 to 4\n");
                    return 2;
                }
                // The sound plays at its own pace: another speed runs on the
                // video clock.
                o->audio = o->audio && o->speed == 1;
                break;
            }
            case kOffset:
                if (!ParseInt(optarg, -3600000, 3600000, &o->offset)) {
                    fprintf(stderr, "subout-view: --offset wants ms from -3600000 to 3600000\n");
                    return 2;
                }
                break;
            case kTrace:
                o->trace = optarg;
                break;
            case kFrames:
                o->frames_dir = optarg;
                o->headless = true;
                break;
            case kAt: {
                std::string s = optarg;
                size_t pos = 0;
                while (pos <= s.size()) {
                    size_t comma = s.find(',', pos);
                    std::string t = s.substr(pos, comma == std::string::npos ? comma : comma - pos);
                    if (!ParseInt(t.c_str(), 0, kDay, &v)) {
                        fprintf(stderr, "subout-view: --at wants times in ms, comma separated\n");
                        return 2;
                    }
                    o->at.push_back(v);
                    if (comma == std::string::npos) {
                        break;
                    }
                    pos = comma + 1;
                }
                break;
            }
            case kHeadless:
                o->headless = true;
                break;
            case kSeek:
            case kPause:
            case kKey:
                if (!ParsePair(optarg, &a, &b) || !ParseInt(a.c_str(), 0, kDay, &act.at) ||
                    (c != kKey && !ParseInt(b.c_str(), 0, kDay, &act.arg))) {
                    fprintf(stderr, "subout-view: --%s wants AT:%s\n",
                            c == kSeek    ? "seek"
                            : c == kPause ? "pause"
                                          : "key",
                            c == kSeek    ? "TO"
                            : c == kPause ? "MS"
                                          : "KEY");
                    return 2;
                }
                act.what = c == kSeek ? "seek" : c == kPause ? "pause" : b;
                o->actions.push_back(act);
                break;
            case kStatus:
                o->status = true;
                break;
            case kHelp:
                fputs(kUsage, stdout);
                return 0;
            default:
                fprintf(stderr, "subout-view: unknown option or missing value: %s\n%s",
                        argv[optind - 1], kUsage);
                return 2;
        }
    }
    if (optind + 1 < argc) {
        fprintf(stderr, "subout-view: one FILE at most\n%s", kUsage);
        return 2;
    }
    o->file = optind < argc ? argv[optind] : SUBOUT_VIEW_CLIP;
    return -1;
}

// ---- Player state --------------------------------------------------------------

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

constexpr size_t kVideoQueue = 6;
constexpr double kAudioAheadMs = 400;
constexpr size_t kPendingMax = 64;
constexpr int64_t kReadAheadMs = 1000;
constexpr uint32_t kTextMagic = 0x56494557;  // second clear word of text frames
constexpr int64_t kTextDefaultMs = 5000;
constexpr int64_t kPageBridgeMs = 60;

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

    Trace trace;
};

int64_t ToMs(int64_t ts, AVRational tb) {
    return ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(ts, tb, AVRational{1, 1000});
}

uint32_t CueId(Player *p, int64_t start, int64_t end, const std::string &what) {
    auto key = std::make_tuple(start, end, what);
    auto it = p->cue_ids.find(key);
    if (it != p->cue_ids.end()) {
        return it->second;
    }
    uint32_t id = static_cast<uint32_t>(p->cue_ids.size() + 1);
    p->cue_ids.emplace(key, id);
    return id;
}

// ---- Library callbacks (the instance's worker thread) -----------------------------

void OnGetPts(void *user, int64_t *pts) {
    *pts = static_cast<Player *>(user)->clock->Read();
}

// Copies the frame for the render loop and returns: nothing is drawn here.
void OnDraw(void *user, const SoSubFrame *frame, int32_t /*reserved*/) {
    Player *p = static_cast<Player *>(user);
    int64_t now = p->clock->Read();
    auto piece = std::make_shared<Piece>();
    piece->kind = frame->kind;
    piece->pts = frame->pts;
    piece->end = frame->pts + ((frame->duration == 0 || frame->duration == 0xFFFFFFFFu)
                                   ? 0
                                   : static_cast<int64_t>(frame->duration));
    if (frame->kind == SO_FRAME_KIND_BITMAP) {
        memcpy(piece->words, &frame->desc[SO_BITMAP_CLEAR_WORD], sizeof piece->words);
        piece->cue = frame->desc[1];
        piece->canvas_w = static_cast<int>(frame->desc[2]);
        piece->canvas_h = static_cast<int>(frame->desc[3]);
        piece->x = static_cast<int>(frame->desc[4]);
        piece->y = static_cast<int>(frame->desc[5]);
        piece->w = static_cast<int>(frame->desc[6]);
        piece->h = static_cast<int>(frame->desc[7]);
        if (frame->data) {
            piece->rgba.assign(frame->data, frame->data + frame->dataLen);
        }
    } else {
        memcpy(piece->words, frame->desc, sizeof piece->words);
        piece->cue = frame->desc[4];
        // Payload: one cue a line, "cue start end<TAB>dialogue line".
        const char *s = reinterpret_cast<const char *>(frame->data);
        std::string text = s ? std::string(s, strnlen(s, frame->dataLen)) : std::string();
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            std::string one = text.substr(pos, nl == std::string::npos ? nl : nl - pos);
            pos = nl == std::string::npos ? text.size() : nl + 1;
            size_t tab = one.find('\t');
            TextEvent e;
            long long start = 0, end = 0;
            if (tab == std::string::npos ||
                sscanf(one.c_str(), "%u %lld %lld", &e.cue, &start, &end) != 3) {
                continue;
            }
            e.start = start;
            e.end = end;
            e.line = one.substr(tab + 1);
            piece->events.push_back(std::move(e));
        }
    }
    // A frame fed again after a seek is due at the seek target at the earliest.
    const int64_t due = std::max(frame->pts + p->offset.load(), p->segment_start.load());
    {
        std::lock_guard<std::mutex> lock(p->smu);
        p->shown.push_back(piece);
        p->shown_version++;
        p->stats.draw_err.push_back(static_cast<double>(now - due));
        p->stats.draw_clock.push_back(now);
    }
    p->trace.Line(
        "{\"ev\":\"draw\",\"cue\":%u,\"kind\":%u,\"pts\":%lld,\"end\":%lld,\"clock\":%lld,"
        "\"err\":%lld}",
        piece->cue, piece->kind, static_cast<long long>(piece->pts),
        static_cast<long long>(piece->end), static_cast<long long>(now),
        static_cast<long long>(now - due));
}

void OnClear(void *user, const SoClearInfo *entry) {
    Player *p = static_cast<Player *>(user);
    int64_t now = p->clock->Read();
    bool all = !entry || (entry->info[0] | entry->info[1] | entry->info[2] | entry->info[3]) == 0;
    const char *cause = "entry";
    int removed = 0;
    {
        std::lock_guard<std::mutex> lock(p->smu);
        if (!entry) {
            cause = p->destroying ? "destroy" : p->flush_expected ? "flush" : "library";
            p->flush_expected = false;
        }
        for (size_t i = p->shown.size(); i-- > 0;) {
            const Piece &s = *p->shown[i];
            if (all || (s.pts == entry->pts && memcmp(s.words, entry->info, sizeof s.words) == 0)) {
                if (entry && s.end > s.pts) {
                    p->stats.clears.push_back(
                        {now, static_cast<double>(now - (s.end + p->offset.load()))});
                }
                p->shown.erase(p->shown.begin() + static_cast<std::ptrdiff_t>(i));
                removed++;
            }
        }
        p->shown_version++;
    }
    p->trace.Line(
        "{\"ev\":\"clear\",\"all\":%s,\"cause\":\"%s\",\"pts\":%lld,\"clock\":%lld,"
        "\"removed\":%d}",
        all ? "true" : "false", cause, entry ? static_cast<long long>(entry->pts) : -1LL,
        static_cast<long long>(now), removed);
}

// ---- Subtitles: decoded events to frame records (demux thread) -------------------

// Hands frames to the library in order; what it refuses stays for later.
void SendPending(Player *p) {
    while (!p->pending.empty()) {
        Outgoing &o = p->pending.front();
        o.frame.data = o.payload.empty() ? nullptr : o.payload.data();
        o.frame.dataLen = static_cast<uint32_t>(o.payload.size());
        if (ZQ_SVR_SO_SendData(p->handle, &o.frame) != 0) {
            return;  // queue full: again on a later pass
        }
        p->trace.Line("{\"ev\":\"send\",\"cue\":%u,\"kind\":%u,\"pts\":%lld,\"dur\":%u}", o.cue,
                      o.frame.kind, static_cast<long long>(o.frame.pts), o.frame.duration);
        p->pending.pop_front();
    }
}

void Queue(Player *p, std::unique_ptr<Outgoing> o) {
    if (o->frame.kind == SO_FRAME_KIND_TEXT) {
        o->payload.push_back(0);
    }
    p->pending.push_back(std::move(*o));
    SendPending(p);
}

// Text cues may overlap, but the library shows one text frame at a time and
// clears it before it draws the next. So text goes out as pages: at every start
// and end of a cue a frame begins that holds all cues up at that moment. A page
// is complete once the demuxer has passed its time (no cue can start in it any
// more); the next page, if any, replaces it.
void EmitPages(Player *p, int64_t reached) {
    for (;;) {
        int64_t t = INT64_MAX;
        for (const TextCue &c : p->text_cues) {
            for (int64_t b : {c.start, c.end}) {
                if (b > p->page_done && b < t) {
                    t = b;
                }
            }
        }
        if (t == INT64_MAX || t >= reached) {
            return;
        }
        int64_t next = INT64_MAX;
        std::string payload;
        uint32_t first = 0;
        for (const TextCue &c : p->text_cues) {
            for (int64_t b : {c.start, c.end}) {
                if (b > t && b < next) {
                    next = b;
                }
            }
            if (c.start <= t && t < c.end) {
                char head[80];
                snprintf(head, sizeof head, "%u %lld %lld\t", c.cue,
                         static_cast<long long>(c.start), static_cast<long long>(c.end));
                payload += (payload.empty() ? "" : "\n") + std::string(head) + c.line;
                first = first ? first : c.cue;
            }
        }
        p->page_done = t;
        p->text_cues.erase(std::remove_if(p->text_cues.begin(), p->text_cues.end(),
                                          [t](const TextCue &c) { return c.end <= t; }),
                           p->text_cues.end());
        if (payload.empty()) {
            continue;  // nothing up from t on: the last page ends by its duration
        }
        // The library takes a frame off 30 ms before its end but draws the next
        // only 20 ms before its start: a page that another follows stays a
        // little longer, and the next page's draw replaces it without a gap.
        bool followed =
            std::any_of(p->text_cues.begin(), p->text_cues.end(),
                        [next](const TextCue &c) { return c.start <= next && next < c.end; });
        auto o = std::make_unique<Outgoing>();
        SoSubFrame &f = o->frame;
        f.kind = SO_FRAME_KIND_TEXT;
        f.pts = t;
        f.duration = static_cast<uint32_t>(next - t + (followed ? kPageBridgeMs : 0));
        // Clear words: the page's first cue and a marker, so never all zero.
        f.desc[0] = first;
        f.desc[1] = kTextMagic;
        f.desc[2] = static_cast<uint32_t>(t);
        f.desc[4] = first;
        o->cue = first;
        o->payload.assign(payload.begin(), payload.end());
        Queue(p, std::move(o));
    }
}

void TextEvents(Player *p, const AVSubtitle &sub, int64_t start, int64_t end) {
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect *r = sub.rects[i];
        if (r->type != SUBTITLE_ASS || !r->ass) {
            continue;
        }
        std::string line = r->ass;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        // A cue without an end of its own stays for a few seconds.
        int64_t e = end > start ? end : start + kTextDefaultMs;
        p->text_cues.push_back({CueId(p, start, e, line), start, e, line});
    }
}

void BitmapEvent(Player *p, const AVSubtitle &sub, int64_t start, int64_t end) {
    auto o = std::make_unique<Outgoing>();
    SoSubFrame &f = o->frame;
    f.kind = SO_FRAME_KIND_BITMAP;
    f.pts = start;
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect *r = sub.rects[i];
        if (r->type == SUBTITLE_BITMAP && r->w > 0 && r->h > 0) {
            x0 = std::min(x0, r->x);
            y0 = std::min(y0, r->y);
            x1 = std::max(x1, r->x + r->w);
            y1 = std::max(y1, r->y + r->h);
        }
    }
    if (x0 >= x1) {
        // "Clear the screen": the empty bitmap, all words 0 and no payload.
        o->cue = 0;
        Queue(p, std::move(o));
        return;
    }
    const int bw = x1 - x0, bh = y1 - y0;
    o->payload.assign(static_cast<size_t>(bw) * static_cast<size_t>(bh) * 4, 0);
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect *r = sub.rects[i];
        if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0) {
            continue;
        }
        const uint32_t *pal = reinterpret_cast<const uint32_t *>(r->data[1]);
        for (int y = 0; y < r->h; ++y) {
            for (int x = 0; x < r->w; ++x) {
                uint8_t idx = r->data[0][y * r->linesize[0] + x];
                uint32_t c = idx < r->nb_colors ? pal[idx] : 0;
                uint8_t *d =
                    &o->payload[(static_cast<size_t>(r->y - y0 + y) * bw + (r->x - x0 + x)) * 4];
                d[0] = static_cast<uint8_t>(c >> 16);
                d[1] = static_cast<uint8_t>(c >> 8);
                d[2] = static_cast<uint8_t>(c);
                d[3] = static_cast<uint8_t>(c >> 24);
            }
        }
    }
    char what[64];
    snprintf(what, sizeof what, "bitmap %d,%d %dx%d", x0, y0, bw, bh);
    o->cue = CueId(p, start, end, what);
    // Every picture replaces the whole subtitle screen.
    f.desc[0] = 1;
    f.desc[1] = o->cue;
    f.desc[2] = static_cast<uint32_t>(p->sdec->width > 0 ? p->sdec->width : p->w);
    f.desc[3] = static_cast<uint32_t>(p->sdec->height > 0 ? p->sdec->height : p->h);
    f.desc[4] = static_cast<uint32_t>(x0);
    f.desc[5] = static_cast<uint32_t>(y0);
    f.desc[6] = static_cast<uint32_t>(bw);
    f.desc[7] = static_cast<uint32_t>(bh);
    f.desc[SO_BITMAP_CLEAR_WORD] = static_cast<uint32_t>(x0);
    f.desc[SO_BITMAP_CLEAR_WORD + 1] = static_cast<uint32_t>(y0);
    f.desc[SO_BITMAP_CLEAR_WORD + 2] = static_cast<uint32_t>(bw);
    f.desc[SO_BITMAP_CLEAR_WORD + 3] = static_cast<uint32_t>(bh);
    f.duration = end > start ? static_cast<uint32_t>(end - start) : 0;
    Queue(p, std::move(o));
}

void DecodeSubtitle(Player *p, AVPacket *pkt) {
    AVSubtitle sub{};
    int got = 0;
    if (avcodec_decode_subtitle2(p->sdec, &sub, &got, pkt) < 0 || !got) {
        return;
    }
    AVStream *st = p->fmt->streams[p->subs[p->track]];
    int64_t base = sub.pts != AV_NOPTS_VALUE ? sub.pts / 1000 : ToMs(pkt->pts, st->time_base);
    if (base == AV_NOPTS_VALUE) {
        avsubtitle_free(&sub);
        return;
    }
    int64_t start = base + sub.start_display_time;
    // The end: the decoder's own (DVD and PGS carry one, DVB its page
    // time-out), else the packet's duration.
    int64_t end = -1;
    if (sub.end_display_time > sub.start_display_time && sub.end_display_time != UINT32_MAX) {
        end = base + sub.end_display_time;
    } else if (pkt->duration > 0) {
        end = base + ToMs(pkt->duration, st->time_base);
    }
    if (p->sdec->codec_descriptor && (p->sdec->codec_descriptor->props & AV_CODEC_PROP_TEXT_SUB)) {
        TextEvents(p, sub, start, end);
    } else {
        BitmapEvent(p, sub, start, end);
    }
    avsubtitle_free(&sub);
}

// ---- Pictures and sound (demux thread) -------------------------------------------

void PushVideo(Player *p, AVFrame *f) {
    int64_t pts = ToMs(f->best_effort_timestamp, p->fmt->streams[p->vidx]->time_base);
    if (pts == AV_NOPTS_VALUE || pts + p->frame_ms / 2 < p->drop_before) {
        return;
    }
    VideoFrame v;
    v.pts = pts;
    v.rgba.resize(static_cast<size_t>(p->w) * p->h * 4);
    uint8_t *dst[4] = {v.rgba.data(), nullptr, nullptr, nullptr};
    int stride[4] = {p->w * 4, 0, 0, 0};
    p->sws =
        sws_getCachedContext(p->sws, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                             p->w, p->h, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    sws_scale(p->sws, f->data, f->linesize, 0, f->height, dst, stride);
    {
        std::lock_guard<std::mutex> lock(p->vmu);
        p->vq.push_back(std::move(v));
    }
    p->clock->VideoReady(std::max(pts, p->drop_before));
}

void PushAudio(Player *p, AVFrame *f) {
    int64_t pts = ToMs(f->best_effort_timestamp, p->fmt->streams[p->aidx]->time_base);
    if (pts == AV_NOPTS_VALUE) {
        return;
    }
    AudioChunk c;
    int max_out = swr_get_out_samples(p->swr, f->nb_samples);
    c.samples.resize(static_cast<size_t>(max_out) * p->out_ch);
    uint8_t *out[1] = {reinterpret_cast<uint8_t *>(c.samples.data())};
    int n = swr_convert(p->swr, out, max_out, const_cast<const uint8_t **>(f->extended_data),
                        f->nb_samples);
    if (n <= 0) {
        return;
    }
    c.samples.resize(static_cast<size_t>(n) * p->out_ch);
    c.pts = static_cast<double>(pts);
    // After a seek the sound starts exactly at the target.
    if (c.pts < p->drop_before) {
        size_t skip = static_cast<size_t>((p->drop_before - c.pts) * p->out_rate / 1000.0);
        if (skip >= static_cast<size_t>(n)) {
            return;
        }
        c.pos = skip * p->out_ch;
        c.pts = static_cast<double>(p->drop_before);
    }
    std::lock_guard<std::mutex> lock(p->amu);
    p->audio_buffered_ms +=
        static_cast<double>(c.samples.size() - c.pos) / p->out_ch * 1000.0 / p->out_rate;
    p->aq.push_back(std::move(c));
}

void Decode(Player *p, AVCodecContext *dec, AVPacket *pkt, bool video) {
    if (avcodec_send_packet(dec, pkt) < 0) {
        return;
    }
    AVFrame *f = av_frame_alloc();
    while (avcodec_receive_frame(dec, f) == 0) {
        if (video) {
            PushVideo(p, f);
        } else {
            PushAudio(p, f);
        }
        av_frame_unref(f);
    }
    av_frame_free(&f);
}

// Sound device callback: hands over decoded sound and moves the audio clock.
void AudioCallback(void *user, Uint8 *stream, int len) {
    Player *p = static_cast<Player *>(user);
    memset(stream, 0, static_cast<size_t>(len));
    int16_t *out = reinterpret_cast<int16_t *>(stream);
    size_t want = static_cast<size_t>(len) / sizeof(int16_t);
    size_t got = 0;
    double first_pts = -1;
    bool ended;
    {
        std::lock_guard<std::mutex> lock(p->amu);
        while (got < want && !p->aq.empty()) {
            AudioChunk &c = p->aq.front();
            if (first_pts < 0) {
                first_pts = c.pts + static_cast<double>(c.pos) / p->out_ch * 1000.0 / p->out_rate;
            }
            size_t n = std::min(want - got, c.samples.size() - c.pos);
            memcpy(out + got, c.samples.data() + c.pos, n * sizeof(int16_t));
            got += n;
            c.pos += n;
            if (c.pos >= c.samples.size()) {
                p->aq.pop_front();
            }
        }
        p->audio_buffered_ms -= static_cast<double>(got) / p->out_ch * 1000.0 / p->out_rate;
        ended = p->audio_eof && p->aq.empty();
    }
    if (got > 0) {
        p->clock->AudioTaken(first_pts, static_cast<double>(got) / p->out_ch * 1000.0 / p->out_rate,
                             p->latency_ms);
    } else if (ended) {
        p->clock->AudioEnded();
    }
}

// ---- Seeking (demux thread), in the order the integration guide gives --------------

// Hands the text track's styles to the render loop.
void PublishHeader(Player *p) {
    std::lock_guard<std::mutex> lock(p->ctl);
    p->text_header = p->sdec && p->sdec->subtitle_header
                         ? std::string(reinterpret_cast<char *>(p->sdec->subtitle_header),
                                       static_cast<size_t>(p->sdec->subtitle_header_size))
                         : std::string();
    p->header_version++;
}

void FreePackets(std::deque<AVPacket *> *q) {
    for (AVPacket *k : *q) {
        av_packet_free(&k);
    }
    q->clear();
}

void ClearCache(Player *p) {
    for (auto &track : p->sub_cache) {
        for (auto &kv : track.second) {
            av_packet_free(&kv.second);
        }
    }
    p->sub_cache.clear();
    p->refed.clear();
}

void DoSeek(Player *p, int64_t target, int new_track) {
    target = std::max<int64_t>(0, std::min(target, std::max<int64_t>(p->duration_ms - 500, 0)));
    p->trace.Line("{\"ev\":\"seek\",\"from\":%lld,\"to\":%lld}",
                  static_cast<long long>(p->clock->Read()), static_cast<long long>(target));
    // 1. Stop feeding: what is not sent yet belongs to the old position.
    p->pending.clear();
    p->text_cues.clear();
    p->page_done = INT64_MIN;
    // 2. Flush the library.
    if (p->handle) {
        {
            std::lock_guard<std::mutex> lock(p->smu);
            p->flush_expected = true;
        }
        ZQ_SVR_SO_ResetSubBuf(p->handle);
    }
    // 3. Move the clock: no time until the new position plays.
    p->clock->Seek(target);
    p->segment_start = target;
    if (new_track != -2 && new_track != p->track) {
        avcodec_free_context(&p->sdec);
        p->refed.clear();
        p->track = new_track;
        if (p->track >= 0) {
            AVStream *st = p->fmt->streams[p->subs[p->track]];
            const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
            p->sdec = codec ? avcodec_alloc_context3(codec) : nullptr;
            if (p->sdec) {
                avcodec_parameters_to_context(p->sdec, st->codecpar);
                p->sdec->pkt_timebase = st->time_base;
                if (avcodec_open2(p->sdec, codec, nullptr) < 0) {
                    avcodec_free_context(&p->sdec);
                }
            }
        }
        p->trace.Line("{\"ev\":\"track\",\"sid\":%d}", p->sdec ? p->track.load() : -1);
        PublishHeader(p);
    }
    avformat_seek_file(p->fmt, -1, INT64_MIN, target * 1000, target * 1000, 0);
    FreePackets(&p->vpq);
    FreePackets(&p->apq);
    for (AVCodecContext *c : {p->vdec, p->adec, p->sdec}) {
        if (c) {
            avcodec_flush_buffers(c);
        }
    }
    {
        std::lock_guard<std::mutex> lock(p->vmu);
        p->vq.clear();
        p->video_eof = false;
    }
    {
        std::lock_guard<std::mutex> lock(p->amu);
        p->aq.clear();
        p->audio_buffered_ms = 0;
        p->audio_eof = false;
    }
    p->drop_before = target;
    p->seeks++;
    // 4. Feed again: first the cues still up at the target, then what the
    // demuxer reads from the new position.
    p->refed.clear();
    if (p->sdec) {
        AVRational tb = p->fmt->streams[p->subs[p->track]]->time_base;
        for (const auto &kv : p->sub_cache[p->subs[p->track]]) {
            int64_t start = ToMs(kv.second->pts, tb);
            if (start <= target && start + ToMs(kv.second->duration, tb) > target) {
                DecodeSubtitle(p, kv.second);
                p->refed.insert(kv.first);
            }
        }
    }
}

// Media time a queue of packets spans, ms.
int64_t Span(Player *p, const std::deque<AVPacket *> &q) {
    if (q.size() < 2) {
        return 0;
    }
    auto at = [p](const AVPacket *k) {
        int64_t ts = k->dts != AV_NOPTS_VALUE ? k->dts : k->pts;
        return ts == AV_NOPTS_VALUE ? 0 : ToMs(ts, p->fmt->streams[k->stream_index]->time_base);
    };
    return at(q.back()) - at(q.front());
}

void DemuxLoop(Player *p) {
    AVPacket *pkt = av_packet_alloc();
    bool read_eof = false, flushed = false;
    while (!p->quit.load()) {
        {
            int64_t to = 0;
            int tr = -2;
            bool seek = false;
            uint64_t serving = 0;
            {
                std::lock_guard<std::mutex> lock(p->ctl);
                if (p->seek_req) {
                    seek = true;
                    serving = p->seek_requests.load();
                    to = p->seek_to;
                    tr = p->track_req;
                    p->seek_req = false;
                    p->track_req = -2;
                }
            }
            if (seek) {
                DoSeek(p, to, tr);
                read_eof = flushed = false;
                p->seeks_served = serving;
            }
        }
        SendPending(p);
        bool worked = false;
        // Decode pictures and sound as their queues have room.
        bool room;
        {
            std::lock_guard<std::mutex> lock(p->vmu);
            room = p->vq.size() < kVideoQueue;
        }
        if (room && !p->vpq.empty()) {
            AVPacket *k = p->vpq.front();
            p->vpq.pop_front();
            Decode(p, p->vdec, k, true);
            av_packet_free(&k);
            worked = true;
        }
        {
            std::lock_guard<std::mutex> lock(p->amu);
            room = p->audio_buffered_ms < kAudioAheadMs;
        }
        if (room && !p->apq.empty()) {
            AVPacket *k = p->apq.front();
            p->apq.pop_front();
            Decode(p, p->adec, k, false);
            av_packet_free(&k);
            worked = true;
        }
        if (read_eof && p->vpq.empty() && !flushed) {
            flushed = true;
            Decode(p, p->vdec, nullptr, true);
            std::lock_guard<std::mutex> lock(p->vmu);
            p->video_eof = true;
        }
        if (read_eof && p->apq.empty()) {
            std::lock_guard<std::mutex> lock(p->amu);
            p->audio_eof = true;
        }
        // Read on while the packets queued span less than the read-ahead: the
        // subtitles are decoded and sent as they are read, that far ahead of
        // the pictures.
        const bool ahead = Span(p, p->vpq) >= kReadAheadMs || Span(p, p->apq) >= kReadAheadMs ||
                           p->vpq.size() + p->apq.size() > 2000 || p->pending.size() >= kPendingMax;
        if (!read_eof && !ahead) {
            worked = true;
            if (av_read_frame(p->fmt, pkt) < 0) {
                read_eof = true;
                EmitPages(p, INT64_MAX);
                continue;
            }
            AVStream *st = p->fmt->streams[pkt->stream_index];
            int64_t at = ToMs(pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts, st->time_base);
            if (at != AV_NOPTS_VALUE) {
                EmitPages(p, at);
            }
            if (pkt->stream_index == p->vidx) {
                p->vpq.push_back(av_packet_clone(pkt));
            } else if (pkt->stream_index == p->aidx && p->adec) {
                p->apq.push_back(av_packet_clone(pkt));
            } else if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
                if (p->sdec && p->track >= 0 && pkt->stream_index == p->subs[p->track] &&
                    !p->refed.count(pkt->pts)) {
                    DecodeSubtitle(p, pkt);
                }
                auto &cache = p->sub_cache[pkt->stream_index];
                if (pkt->pts != AV_NOPTS_VALUE && !cache.count(pkt->pts)) {
                    cache.emplace(pkt->pts, av_packet_clone(pkt));
                }
            }
            av_packet_unref(pkt);
        }
        if (!worked) {
            std::unique_lock<std::mutex> lock(p->vmu);
            p->vcv.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
    av_packet_free(&pkt);
    FreePackets(&p->vpq);
    FreePackets(&p->apq);
    ClearCache(p);
}

// ---- Opening -------------------------------------------------------------------

AVCodecContext *OpenDecoder(AVStream *st) {
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        return nullptr;
    }
    AVCodecContext *c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, st->codecpar);
    c->pkt_timebase = st->time_base;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
    }
    return c;
}

bool OpenMedia(Player *p, std::string *err) {
    if (avformat_open_input(&p->fmt, p->opt.file.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(p->fmt, nullptr) < 0) {
        *err = "cannot read " + p->opt.file;
        return false;
    }
    p->vidx = av_find_best_stream(p->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (p->vidx < 0 || !(p->vdec = OpenDecoder(p->fmt->streams[p->vidx]))) {
        *err = p->opt.file + " has no video stream this FFmpeg decodes";
        return false;
    }
    p->w = p->vdec->width;
    p->h = p->vdec->height;
    AVRational fr = av_guess_frame_rate(p->fmt, p->fmt->streams[p->vidx], nullptr);
    p->frame_ms = fr.num > 0 ? 1000.0 * fr.den / fr.num : 40;
    p->duration_ms = p->fmt->duration > 0 ? p->fmt->duration / 1000 : 0;
    if (p->opt.audio) {
        p->aidx = av_find_best_stream(p->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (p->aidx >= 0 && !(p->adec = OpenDecoder(p->fmt->streams[p->aidx]))) {
            p->aidx = -1;
        }
    }
    for (unsigned i = 0; i < p->fmt->nb_streams; ++i) {
        if (p->fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            p->subs.push_back(static_cast<int>(i));
        }
    }
    if (p->opt.sid >= static_cast<int>(p->subs.size())) {
        *err = p->opt.file + " has " + std::to_string(p->subs.size()) + " subtitle tracks";
        return false;
    }
    p->track = p->opt.sid;
    if (p->track >= 0) {
        p->sdec = OpenDecoder(p->fmt->streams[p->subs[p->track]]);
        if (!p->sdec) {
            *err = "no decoder for the subtitle track";
            return false;
        }
    }
    PublishHeader(p);
    return true;
}

bool OpenAudio(Player *p) {
    if (p->aidx < 0 || SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return false;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = p->adec->sample_rate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(std::min(p->adec->ch_layout.nb_channels, 2));
    want.samples = 1024;
    want.callback = AudioCallback;
    want.userdata = p;
    p->dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!p->dev) {
        fprintf(stderr, "subout-view: no sound (%s): playing on the video clock\n", SDL_GetError());
        return false;
    }
    p->out_rate = have.freq;
    p->out_ch = have.channels;
    p->latency_ms = 1000.0 * have.samples / have.freq;
    AVChannelLayout out_layout;
    av_channel_layout_default(&out_layout, p->out_ch);
    if (swr_alloc_set_opts2(&p->swr, &out_layout, AV_SAMPLE_FMT_S16, p->out_rate,
                            &p->adec->ch_layout, p->adec->sample_fmt, p->adec->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(p->swr) < 0) {
        SDL_CloseAudioDevice(p->dev);
        p->dev = 0;
        return false;
    }
    return true;
}

// ---- Render loop (main thread) ---------------------------------------------------

bool WritePng(const std::string &path, const uint8_t *rgba, int w, int h) {
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext *c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c) {
        return false;
    }
    c->width = w;
    c->height = h;
    c->pix_fmt = AV_PIX_FMT_RGBA;
    c->time_base = AVRational{1, 25};
    bool ok = false;
    AVFrame *f = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    if (avcodec_open2(c, codec, nullptr) == 0) {
        f->format = AV_PIX_FMT_RGBA;
        f->width = w;
        f->height = h;
        f->data[0] = const_cast<uint8_t *>(rgba);
        f->linesize[0] = w * 4;
        if (avcodec_send_frame(c, f) == 0 && avcodec_send_frame(c, nullptr) == 0 &&
            avcodec_receive_packet(c, pkt) == 0) {
            FILE *out = fopen(path.c_str(), "wb");
            ok = out && fwrite(pkt->data, 1, static_cast<size_t>(pkt->size), out) ==
                            static_cast<size_t>(pkt->size);
            ok = out && fclose(out) == 0 && ok;
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return ok;
}

struct Screen {
    SDL_Window *win = nullptr;
    SDL_Renderer *ren = nullptr;
    SDL_Texture *tex = nullptr;
    bool fullscreen = false;
};

bool OpenScreen(Player *p, Screen *s) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "subout-view: no display (%s)\n", SDL_GetError());
        return false;
    }
    std::string title = "subout-view - " + p->opt.file;
    s->win = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, p->w,
                              p->h, SDL_WINDOW_RESIZABLE);
    if (!s->win) {
        fprintf(stderr, "subout-view: no window (%s)\n", SDL_GetError());
        return false;
    }
    s->ren = SDL_CreateRenderer(s->win, -1, 0);
    if (!s->ren) {
        s->ren = SDL_CreateRenderer(s->win, -1, SDL_RENDERER_SOFTWARE);
    }
    if (s->ren) {
        SDL_RenderSetLogicalSize(s->ren, p->w, p->h);
        s->tex = SDL_CreateTexture(s->ren, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                   p->w, p->h);
    }
    return s->tex != nullptr;
}

void Present(Screen *s, const std::vector<uint8_t> &rgba, int w) {
    if (!s->tex) {
        return;
    }
    SDL_UpdateTexture(s->tex, nullptr, rgba.data(), w * 4);
    SDL_SetRenderDrawColor(s->ren, 0, 0, 0, 255);
    SDL_RenderClear(s->ren);
    SDL_RenderCopy(s->ren, s->tex, nullptr, nullptr);
    SDL_RenderPresent(s->ren);
}

std::string ClockText(int64_t ms) {
    if (ms < 0) {
        return "--:--.---";
    }
    char buf[32];
    snprintf(buf, sizeof buf, "%02lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
             static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return buf;
}

void RequestSeek(Player *p, int64_t to, int track) {
    std::lock_guard<std::mutex> lock(p->ctl);
    p->seek_requests++;
    p->seek_req = true;
    p->seek_to = to;
    if (track != -2) {
        p->track_req = track;
    }
    p->vcv.notify_all();
}

struct Loop {
    Screen screen;
    bool status = false;
    double resume_at = 0;  // a scripted pause ends at this wall time
    int64_t last_clock = 0;
    double speed = 1;
};

void TogglePause(Player *p) {
    bool pause = !p->clock->paused();
    int64_t now = p->clock->Read();
    p->clock->Pause(pause);
    if (p->dev) {
        SDL_PauseAudioDevice(p->dev, pause ? 1 : 0);
    }
    p->trace.Line("{\"ev\":\"%s\",\"clock\":%lld}", pause ? "pause" : "resume",
                  static_cast<long long>(now));
}

void HandleKey(Player *p, Loop *l, const std::string &key) {
    int64_t now = p->clock->Read();
    if (now < 0) {
        now = l->last_clock;
    }
    if (key == "q") {
        p->quit = true;
    } else if (key == "space" || key == "p") {
        TogglePause(p);
    } else if (key == "left" || key == "right" || key == "up" || key == "down") {
        int64_t step = key == "left" ? -5000 : key == "right" ? 5000 : key == "up" ? 60000 : -60000;
        RequestSeek(p, now + step, -2);
    } else if (key == "z" || key == "x") {
        int64_t off = p->offset.load() + (key == "z" ? -100 : 100);
        p->offset.store(off);
        ZQ_SVR_SO_SetOffset(p->handle, off);
        p->trace.Line("{\"ev\":\"offset\",\"offset\":%lld}", static_cast<long long>(off));
    } else if (key == "j") {
        // Next track, then none, then the first again; the new track is read
        // from the current position.
        int n = static_cast<int>(p->subs.size());
        int next = n == 0 ? -1 : (p->track + 2) % (n + 1) - 1;
        RequestSeek(p, now, next);
    } else if (key == "f" && l->screen.win) {
        l->screen.fullscreen = !l->screen.fullscreen;
        SDL_SetWindowFullscreen(l->screen.win,
                                l->screen.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    } else if (key == "o") {
        l->status = !l->status;
    } else if (key == "[" || key == "]" || key == "backspace") {
        double x = key == "backspace" ? 1 : l->speed * (key == "[" ? 1 / 1.1 : 1.1);
        x = std::max(0.25, std::min(4.0, x));
        if (p->clock->SetSpeed(x)) {
            l->speed = x;
            p->trace.Line("{\"ev\":\"speed\",\"speed\":%.3f}", x);
        } else {
            fprintf(stderr,
                    "subout-view: the audio clock keeps the sound's pace (--no-audio "
                    "or --speed X for another)\n");
        }
    }
}

std::string KeyName(SDL_Keycode k) {
    switch (k) {
        case SDLK_SPACE:
            return "space";
        case SDLK_LEFT:
            return "left";
        case SDLK_RIGHT:
            return "right";
        case SDLK_UP:
            return "up";
        case SDLK_DOWN:
            return "down";
        case SDLK_ESCAPE:
            return "q";
        case SDLK_LEFTBRACKET:
            return "[";
        case SDLK_RIGHTBRACKET:
            return "]";
        case SDLK_BACKSPACE:
            return "backspace";
        default:
            return k >= 'a' && k <= 'z' ? std::string(1, static_cast<char>(k)) : "";
    }
}

std::string StatusLine(Player *p, double speed) {
    uint32_t depth = 0;
    ZQ_SVR_SO_GetSubNumInBuff(p->handle, &depth);
    char buf[256];
    snprintf(
        buf, sizeof buf, "%s %s / %s   x%.2f   sub %d/%zu   delay %+lld ms   queue %u   %s clock",
        p->clock->paused() ? "||" : ">", ClockText(p->clock->Read()).c_str(),
        ClockText(p->duration_ms).c_str(), speed, p->track + 1, p->subs.size(),
        static_cast<long long>(p->offset.load()), depth, p->clock->audio() ? "audio" : "video");
    return buf;
}

// Presents until the end or a quit; fills what the summary needs.
int RenderLoop(Player *p, std::vector<Presented> *presented, int *dropped_out) {
    Loop l;
    l.status = p->opt.status;
    l.speed = p->opt.speed;
    bool windowed = OpenScreen(p, &l.screen);
    if (!windowed && !p->opt.headless) {
        return 1;
    }
    Compositor comp;
    uint64_t header_version = ~0ull;
    std::vector<Presented> frames;
    std::set<int64_t> pngs_done;
    int segment = 0, dropped = 0;
    VideoFrame current;
    bool have_current = false;
    uint64_t composed_version = ~0ull;
    std::vector<uint8_t> out;
    std::string last_status;
    double last_status_at = 0;
    int seeks_seen = p->seeks.load();
    while (!p->quit.load()) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            if (ev.type == SDL_QUIT) {
                p->quit = true;
            } else if (ev.type == SDL_KEYDOWN) {
                HandleKey(p, &l, KeyName(ev.key.keysym.sym));
            } else if (ev.type == SDL_WINDOWEVENT) {
                composed_version = ~0ull;  // exposed or resized: present again
            }
        }
        int64_t now = p->clock->Read();
        if (now >= 0) {
            l.last_clock = now;
        }
        if (l.resume_at > 0 && MonoMs() >= l.resume_at) {
            l.resume_at = 0;
            TogglePause(p);
        }
        for (Action &a : p->opt.actions) {
            if (!a.done && now >= a.at && l.resume_at == 0) {
                a.done = true;
                if (a.what == "seek") {
                    RequestSeek(p, a.arg, -2);
                } else if (a.what == "pause") {
                    if (!p->clock->paused()) {
                        TogglePause(p);
                    }
                    l.resume_at = MonoMs() + static_cast<double>(a.arg);
                } else {
                    HandleKey(p, &l, a.what);
                }
                break;
            }
        }
        now = p->clock->Read();  // an action may have paused or seeked
        // The track may have changed with a seek: take its styles.
        {
            std::lock_guard<std::mutex> lock(p->ctl);
            if (header_version != p->header_version) {
                header_version = p->header_version;
                comp.SetTextHeader(p->text_header);
            }
        }
        // Take the newest picture that is due; older due ones are late and go.
        bool fresh = false, ended = false;
        // While a seek is on its way the picture stands: what is queued is
        // from the old position.
        if (now >= 0 && p->seeks_served.load() == p->seek_requests.load()) {
            std::lock_guard<std::mutex> lock(p->vmu);
            while (p->vq.size() >= 2 && p->vq[1].pts <= now) {
                p->vq.pop_front();
                dropped++;
            }
            if (!p->vq.empty() && p->vq.front().pts <= now) {
                current = std::move(p->vq.front());
                p->vq.pop_front();
                have_current = fresh = true;
            }
            ended = p->video_eof && p->vq.empty();
            p->vcv.notify_all();
        }
        if (fresh && seeks_seen != p->seeks.load()) {
            seeks_seen = p->seeks.load();  // the first picture after a seek
            segment++;
        }
        if (l.status && MonoMs() - last_status_at > 100) {
            last_status_at = MonoMs();
            last_status = StatusLine(p, l.speed);
        } else if (!l.status) {
            last_status.clear();
        }
        comp.SetStatus(last_status);
        PieceList pieces;
        uint64_t version;
        {
            std::lock_guard<std::mutex> lock(p->smu);
            pieces = p->shown;
            version = p->shown_version;
        }
        if (have_current && (fresh || version != composed_version || l.status)) {
            composed_version = version;
            out = current.rgba;
            std::vector<Visible> vis;
            comp.Compose(out.data(), p->w, p->h, pieces, std::max<int64_t>(now, current.pts),
                         p->offset.load(), &vis);
            if (fresh) {
                std::string subs;
                for (const Visible &v : vis) {
                    char one[64];
                    snprintf(one, sizeof one, "%s[%u,%lld,%lld]", subs.empty() ? "" : ",", v.cue,
                             static_cast<long long>(v.start), static_cast<long long>(v.end));
                    subs += one;
                }
                p->trace.Line("{\"ev\":\"frame\",\"pts\":%lld,\"clock\":%lld,\"subs\":[%s]}",
                              static_cast<long long>(current.pts), static_cast<long long>(now),
                              subs.c_str());
                frames.push_back({current.pts, segment, vis});
                for (int64_t t : p->opt.at) {
                    if (!p->opt.frames_dir.empty() && !pngs_done.count(t) &&
                        static_cast<double>(current.pts) + p->frame_ms > static_cast<double>(t)) {
                        pngs_done.insert(t);
                        std::string path = p->opt.frames_dir + "/at-" + std::to_string(t) + ".png";
                        if (!WritePng(path, out.data(), p->w, p->h)) {
                            fprintf(stderr, "subout-view: cannot write %s\n", path.c_str());
                        }
                        p->trace.Line("{\"ev\":\"png\",\"at\":%lld,\"pts\":%lld,\"file\":\"%s\"}",
                                      static_cast<long long>(t),
                                      static_cast<long long>(current.pts), path.c_str());
                    }
                }
            }
            Present(&l.screen, out, p->w);
        }
        bool pending_actions = std::any_of(p->opt.actions.begin(), p->opt.actions.end(),
                                           [](const Action &a) { return !a.done; });
        if (ended && !pending_actions && l.resume_at == 0 &&
            now > current.pts + static_cast<int64_t>(p->frame_ms) + 300) {
            break;
        }
        // Sleep until the next picture is due, but look at keys and
        // subtitle changes at least every 10 ms.
        int64_t next_due = -1;
        {
            std::lock_guard<std::mutex> lock(p->vmu);
            next_due = p->vq.empty() ? -1 : p->vq.front().pts;
        }
        int64_t wait = now >= 0 && next_due >= 0 && !p->clock->paused() ? next_due - now : 10;
        SDL_Delay(static_cast<Uint32>(std::max<int64_t>(1, std::min<int64_t>(wait, 10))));
    }
    p->quit = true;
    *presented = std::move(frames);
    *dropped_out = dropped;
    if (l.screen.tex)
        SDL_DestroyTexture(l.screen.tex);
    if (l.screen.ren)
        SDL_DestroyRenderer(l.screen.ren);
    if (l.screen.win)
        SDL_DestroyWindow(l.screen.win);
    return 0;
}

volatile sig_atomic_t g_signal = 0;
std::atomic<bool> *g_quit = nullptr;

void OnSignal(int) {
    g_signal = 1;
    if (g_quit) {
        g_quit->store(true);
    }
}

int Main(int argc, char **argv) {
    Player p;
    int status = ParseOptions(argc, argv, &p.opt);
    if (status >= 0) {
        return status;
    }
    if (p.opt.headless) {
        // No display or sound card needed; explicit settings win.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        // Offscreen windows would otherwise get OpenGL on a software rasteriser.
        setenv("SDL_RENDER_DRIVER", "software", 0);
    }
    av_log_set_level(AV_LOG_ERROR);
    std::string err;
    if (!OpenMedia(&p, &err)) {
        fprintf(stderr, "subout-view: %s\n", err.c_str());
        return 1;
    }
    if (!p.opt.trace.empty() && !p.trace.Open(p.opt.trace)) {
        fprintf(stderr, "subout-view: cannot write %s: %s\n", p.opt.trace.c_str(), strerror(errno));
        return 1;
    }
    if (SDL_Init(SDL_INIT_EVENTS) != 0) {
        fprintf(stderr, "subout-view: SDL: %s\n", SDL_GetError());
        return 1;
    }
    bool audio = OpenAudio(&p);
    p.clock = std::make_unique<Clock>(audio);
    p.clock->SetSpeed(p.opt.speed);
    p.offset.store(p.opt.offset);
    p.trace.Line(
        "{\"ev\":\"start\",\"w\":%d,\"h\":%d,\"frame_ms\":%.3f,\"clock\":\"%s\","
        "\"sid\":%d,\"offset\":%lld}",
        p.w, p.h, p.frame_ms, audio ? "audio" : "video", p.track.load(),
        static_cast<long long>(p.opt.offset));
    printf("playing %s: %dx%d, %.2f fps, %zu subtitle tracks, showing %d, %s clock\n",
           p.opt.file.c_str(), p.w, p.h, 1000.0 / p.frame_ms, p.subs.size(), p.track.load(),
           audio ? "audio" : "video");
    fflush(stdout);

    // The library's instance: callbacks first, then frames.
    if (ZQ_SVR_SO_Init() != 0 || ZQ_SVR_SO_Create(&p.handle) != 0) {
        fprintf(stderr, "subout-view: the library could not create an instance\n");
        return 1;
    }
    if (ZQ_SVR_SO_RegGetPtsCb(p.handle, OnGetPts, &p) != 0 ||
        ZQ_SVR_SO_RegOnDrawCb(p.handle, OnDraw, OnClear, &p) != 0 ||
        ZQ_SVR_SO_SetOffset(p.handle, p.opt.offset) != 0) {
        fprintf(stderr, "subout-view: the library refused the callbacks\n");
        ZQ_SVR_SO_Destroy(p.handle);
        ZQ_SVR_SO_DeInit();
        return 1;
    }
    g_quit = &p.quit;
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    std::thread demux(DemuxLoop, &p);
    if (p.dev) {
        SDL_PauseAudioDevice(p.dev, 0);
    }
    std::vector<Presented> presented;
    int dropped = 0;
    status = RenderLoop(&p, &presented, &dropped);
    p.quit = true;
    p.vcv.notify_all();
    demux.join();
    if (p.dev) {
        SDL_CloseAudioDevice(p.dev);
    }
    // Teardown: no other thread calls the library now.
    {
        std::lock_guard<std::mutex> lock(p.smu);
        p.destroying = true;
    }
    ZQ_SVR_SO_Destroy(p.handle);
    ZQ_SVR_SO_DeInit();
    fputs(FormatSummary(p.stats, ComputeFrameErrors(presented, p.offset.load()),
                        static_cast<int>(presented.size()), dropped)
              .c_str(),
          stdout);
    p.trace.Line("{\"ev\":\"end\",\"draws\":%zu}", p.stats.draw_err.size());
    p.trace.Close();
    if (!p.trace.ok()) {
        fprintf(stderr, "subout-view: cannot write %s\n", p.opt.trace.c_str());
        status = 1;
    }
    sws_freeContext(p.sws);
    swr_free(&p.swr);
    avcodec_free_context(&p.vdec);
    avcodec_free_context(&p.adec);
    avcodec_free_context(&p.sdec);
    avformat_close_input(&p.fmt);
    SDL_Quit();
    return status;
}

}  // namespace
}  // namespace view

int main(int argc, char **argv) {
    return view::Main(argc, argv);
}
