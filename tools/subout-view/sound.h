// The sound queue's far end: the sound device's callback plays the decoded
// sound and moves the audio clock (SDL's sound thread); a frame step trims
// what it passed over (main thread).
#ifndef SUBOUT_VIEW_SOUND_H
#define SUBOUT_VIEW_SOUND_H

#include <SDL.h>

namespace view {

struct AudioChunk;
struct Player;

// Sound device callback; user is the Player.
void AudioCallback(void *user, Uint8 *stream, int len);

// A frame step stood the paused clock at media time `to`: the sound before
// it goes, queued or decoded later, so play resumes with the sound of that
// picture and the demux thread decodes on (any thread).
void SkipSound(Player *p, double to);

// Moves the chunk's start to media time `from` (under audio.mu); returns the
// device ms of sound it left out.
double TrimChunk(const Player *p, AudioChunk *c, double from);

}  // namespace view

#endif
