// The sound queue's far end: the sound device's callback, and the trim a
// frame step makes.
#include "sound.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "player.h"

namespace view {

double TrimChunk(const Player *p, AudioChunk *c, double from) {
    const size_t ch = static_cast<size_t>(p->media.out_ch);
    const double frame_ms = 1000.0 * c->speed / p->media.out_rate;  // media ms a sample frame
    const double at = c->pts + static_cast<double>(c->pos / ch) * frame_ms;
    if (at >= from) {
        return 0;
    }
    const size_t left = c->samples.size() - c->pos;
    const size_t skip =
        std::min(left, static_cast<size_t>(ceil((from - at) / frame_ms - 1e-6)) * ch);
    c->pos += skip;
    return static_cast<double>(skip / ch) * 1000.0 / p->media.out_rate;
}

void SkipSound(Player *p, double to) {
    {
        std::lock_guard<std::mutex> lock(p->audio.mu);
        AudioQueue &q = p->audio;
        q.play_from = std::max(q.play_from, to);
        while (!q.chunks.empty()) {
            AudioChunk &c = q.chunks.front();
            q.buffered_ms -= TrimChunk(p, &c, q.play_from);
            if (c.pos < c.samples.size()) {
                break;
            }
            q.chunks.pop_front();
        }
    }
    p->video.cv.notify_all();  // room for the demux thread to decode on
}

// Sound device callback: hands over decoded sound and moves the audio clock.
void AudioCallback(void *user, Uint8 *stream, int len) {
    Player *p = static_cast<Player *>(user);
    memset(stream, 0, static_cast<size_t>(len));
    int16_t *out = reinterpret_cast<int16_t *>(stream);
    size_t want = static_cast<size_t>(len) / sizeof(int16_t);
    size_t got = 0;
    double first_pts = -1, speed = 1;
    bool ended;
    {
        std::lock_guard<std::mutex> lock(p->audio.mu);
        while (got < want && !p->audio.chunks.empty()) {
            AudioChunk &c = p->audio.chunks.front();
            if (first_pts < 0) {
                first_pts = c.pts + static_cast<double>(c.pos) / p->media.out_ch * 1000.0 *
                                        c.speed / p->media.out_rate;
                speed = c.speed;
            }
            size_t n = std::min(want - got, c.samples.size() - c.pos);
            memcpy(out + got, c.samples.data() + c.pos, n * sizeof(int16_t));
            got += n;
            c.pos += n;
            if (c.pos >= c.samples.size()) {
                p->audio.chunks.pop_front();
            }
        }
        p->audio.buffered_ms -=
            static_cast<double>(got) / p->media.out_ch * 1000.0 / p->media.out_rate;
        ended = p->audio.eof && p->audio.chunks.empty();
        // Still under audio.mu: a seek empties the queue and moves the clock under
        // it, so sound taken before the seek never sets the clock after it.
        if (got > 0) {
            p->clock->AudioTaken(
                first_pts,
                static_cast<double>(got) / p->media.out_ch * 1000.0 * speed / p->media.out_rate,
                p->media.latency_ms * speed);
        } else if (ended) {
            p->clock->AudioEnded();
        }
    }
    // Volume and mute, as the keys set them.
    const int volume = p->muted.load() ? 0 : p->volume.load();
    if (volume != 100) {
        for (size_t i = 0; i < got; ++i) {
            const int v = out[i] * volume / 100;
            out[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, v)));
        }
    }
}

}  // namespace view
