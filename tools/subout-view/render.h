// The render loop (main thread): takes the pictures as they fall due, composes
// the shown subtitles over them and presents them; keys and scripted actions
// are handled between pictures.
#ifndef SUBOUT_VIEW_RENDER_H
#define SUBOUT_VIEW_RENDER_H

#include <vector>

#include "report.h"

namespace view {

struct Player;

// Presents until the end or a quit; fills what the summary needs. Returns 1
// if there is neither a window nor --headless, else 0.
int RenderLoop(Player *p, std::vector<Presented> *presented, int *dropped_out);

}  // namespace view

#endif
