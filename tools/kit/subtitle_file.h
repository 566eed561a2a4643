// Reads and decodes the subtitle stream of a file through FFmpeg's libraries.
#ifndef SUBOUT_KIT_SUBTITLE_FILE_H
#define SUBOUT_KIT_SUBTITLE_FILE_H

#include <functional>
#include <string>
#include <vector>

#include "subtitle_items.h"

namespace kit {

struct Media {
    std::string codec;      // decoder name, e.g. "subrip", "dvbsub"
    int stream_index = -1;  // index among all streams of the file
    int subtitle_streams = 0;
    std::vector<Item> items;            // the frames to send
    std::vector<Cue> cues;              // the subtitles they show
    std::vector<std::string> warnings;  // packets that were reported and skipped
};

// Told now and then while a file loads (first after a second): the phase
// ("opening", "reading", "composing"), events decoded so far and the share of
// the file read (0..1, or -1 when not known).
using LoadProgress = std::function<void(const char *phase, int events, double share)>;

// Opens path, picks its stream_ordinal-th subtitle stream (0 = first), decodes
// all of it and converts every event. Returns false with a message for the user
// in err when nothing can be played.
bool LoadMedia(const std::string &path, int stream_ordinal, const Layout &layout, Media *out,
               std::string *err, const LoadProgress &progress = nullptr);

}  // namespace kit

#endif
