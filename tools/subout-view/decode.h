// Pictures and sound: decoded frames into the player's queues (demux thread).
#ifndef SUBOUT_VIEW_DECODE_H
#define SUBOUT_VIEW_DECODE_H

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace view {

struct Player;

// Decodes a packet (nullptr: drain) and queues the pictures or the sound.
void Decode(Player *p, AVCodecContext *dec, AVPacket *pkt, bool video);

}  // namespace view

#endif
