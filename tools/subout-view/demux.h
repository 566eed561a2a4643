// The demux thread: reads packets, decodes them as the queues have room, feeds
// the subtitles to the library ahead of the pictures, and serves seeks.
#ifndef SUBOUT_VIEW_DEMUX_H
#define SUBOUT_VIEW_DEMUX_H

#include <deque>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace view {

struct Player;

// Runs until p->quit.
void DemuxLoop(Player *p);

// Frees the packets of a queue and empties it.
void FreePackets(std::deque<AVPacket *> *q);

// Keeps a subtitle packet for later seeks, once per stream and pts (demux
// thread).
void CachePacket(Player *p, const AVPacket *pkt);

}  // namespace view

#endif
