// The terminal side of the player: raw keyboard mode and drawing of what the
// library asked to show (text with escape sequences, pictures through chafa).
#ifndef SUBOUT_PLAY_TERMINAL_H
#define SUBOUT_PLAY_TERMINAL_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "held_frames.h"

namespace play {

// A copy of one drawn frame, kept until the library clears it, or a notice
// of the player's own (kind 2, never sent).
struct Piece : kit::HeldFrame {
    size_t show = 0;     // index of its record in the player's list of showings
    bool block = false;  // text: lines aligned left in a centred block (a table)
};

enum Key : int { kKeyNone = -1, kKeyLeft = 1000, kKeyRight, kKeyUp, kKeyDown };

// Puts the terminal into raw mode on the alternate screen. The previous mode
// is restored by TermLeave, at exit, and around a suspend (Ctrl-Z).
bool TermEnter();
void TermLeave();
// Milliseconds spent stopped by Ctrl-Z since the last call.
int64_t TermTakeSuspendedMs();
// True once after the terminal was resized or came back from a suspend.
bool TermNeedsRedraw();
// Next key pressed, or kKeyNone.
int TermKey();
void TermSize(int *cols, int *rows);
// Draws the pieces in the order given (later ones on top) over a blank screen.
void TermDrawPieces(const std::vector<Piece> &pieces);
// Rewrites the bottom line.
void TermDrawStatus(const std::string &status);

// The status line from its parts, at most cols display columns: the parts
// that must stay (play sign, clock, "q quit") first, then the optional parts
// in order of importance while they fit.
std::string FitStatus(const std::string &must, const std::string &quit,
                      const std::vector<std::string> &optional, int cols);

// Catches what is written to stderr in a pipe while the screen is in use, so
// that it cannot scribble over the picture.
void StderrCatch();
// Complete lines caught since the last call.
std::vector<std::string> StderrTakeLines();
// Gives stderr back and writes out the last 64 KiB that were caught.
void StderrRelease();

}  // namespace play

#endif
