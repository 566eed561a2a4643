// The demux thread: reads packets, decodes them as the queues have room, feeds
// the subtitles to the library ahead of the pictures, and serves seeks.
#ifndef SUBOUT_VIEW_DEMUX_H
#define SUBOUT_VIEW_DEMUX_H

namespace view {

struct Player;

// Runs until p->quit.
void DemuxLoop(Player *p);

}  // namespace view

#endif
