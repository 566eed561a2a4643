// The library's callbacks. They run on the instance's worker thread and only
// hand frames over to the render loop: nothing is drawn here.
#ifndef SUBOUT_VIEW_CALLBACKS_H
#define SUBOUT_VIEW_CALLBACKS_H

#include <stdint.h>

#include "subout.h"

namespace view {

// user is the Player in all three.
void OnGetPts(void *user, int64_t *pts);
void OnDraw(void *user, const SoSubFrame *frame, int32_t reserved);
void OnClear(void *user, const SoClearInfo *entry);

}  // namespace view

#endif
