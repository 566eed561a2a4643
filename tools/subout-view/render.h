// The render loop (main thread): takes the pictures as they fall due, composes
// the shown subtitles over them and presents them; keys and scripted actions
// are handled between pictures.
#ifndef SUBOUT_VIEW_RENDER_H
#define SUBOUT_VIEW_RENDER_H

#include <vector>

#include "report.h"

namespace view {

struct Loop;
struct Player;

// Presents one file until its end, a move in the list or a quit, in the
// window of *loop (opened for the first file, kept for the next; the caller
// closes it); fills what the summary needs. Returns 1 if there is neither a
// window nor --headless, else 0.
int RenderLoop(Player *p, Loop *loop, std::vector<Presented> *presented, int *dropped_out);

}  // namespace view

#endif
