// Pictures and sound: decoded frames into the player's queues (demux thread),
// and the sound device's callback that plays them and moves the audio clock.
#ifndef SUBOUT_VIEW_DECODE_H
#define SUBOUT_VIEW_DECODE_H

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace view {

struct Player;

// Decodes a packet (nullptr: drain) and queues the pictures or the sound.
void Decode(Player *p, AVCodecContext *dec, AVPacket *pkt, bool video);

// A frame step stood the paused clock at media time `to`: the sound before
// it goes, queued or decoded later, so play resumes with the sound of that
// picture and the demux thread decodes on (any thread).
void SkipSound(Player *p, double to);

// Sound device callback; user is the Player.
void AudioCallback(void *user, Uint8 *stream, int len);

}  // namespace view

#endif
