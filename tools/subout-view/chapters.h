// Chapters (main thread): the file's chapters as FFmpeg reads them, where a
// chapter step goes, --chapter N[-M], and the message and trace line when the
// chapter playing changes.
#ifndef SUBOUT_VIEW_CHAPTERS_H
#define SUBOUT_VIEW_CHAPTERS_H

#include <stdint.h>

#include <string>
#include <vector>

struct AVFormatContext;

namespace view {

struct Loop;
struct Player;

// One chapter, in media ms (the clock's time stamps).
struct Chapter {
    int64_t start = 0, end = 0;
    std::string title;  // "" for none
};

// The file's chapters in time order; an end the file leaves out is the next
// chapter's start (the last's: the file's end, if known).
std::vector<Chapter> ReadChapters(const AVFormatContext *fmt);

// The chapter playing at t: the last that starts at or before it, -1 before
// the first.
int ChapterAt(const std::vector<Chapter> &chapters, int64_t t);

// As mpv's --chapter-seek-threshold: a step back this far or further into a
// chapter goes to that chapter's start, a step back nearer its start to the
// chapter before.
constexpr int64_t kChapterBackMs = 5000;

// Where a step (+1 next, -1 previous) from t goes: a chapter's index; -1 the
// file's start (a step back from the first chapter, or from before it);
// chapters.size() past the last one (the file's end).
int ChapterStep(const std::vector<Chapter> &chapters, int64_t t, int step);

// The on-screen text for chapter i: "Chapter: 2/3 Title"; before the first
// "Chapter: none/3".
std::string ChapterText(const std::vector<Chapter> &chapters, int i);

// --chapter's value: "N" or "N-M", counted from 1, M not before N (*last 0
// for none). False: not of that form.
bool ParseChapters(const std::string &s, int *first, int *last);

// --chapter N[-M] for p's file: --start at chapter N's start and --end at
// chapter M's end; a chapter the file does not have is left out with a
// warning, as mpv plays on (call after the times count from the file's start).
void ApplyChapterOption(Player *p);

// Once a pass of the render loop: when the chapter playing at the clock has
// changed, traces it and (after the first) shows it as a message.
void WatchChapter(Player *p, Loop *l, int64_t now);

}  // namespace view

#endif
