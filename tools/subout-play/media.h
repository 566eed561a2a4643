// Reads and decodes the subtitle stream of a file through FFmpeg's libraries.
#ifndef SUBOUT_PLAY_MEDIA_H
#define SUBOUT_PLAY_MEDIA_H

#include <string>
#include <vector>

#include "convert.h"

namespace play {

struct Media {
    std::string codec;      // decoder name, e.g. "subrip", "dvbsub"
    int stream_index = -1;  // index among all streams of the file
    int subtitle_streams = 0;
    std::vector<Item> items;
    std::vector<std::string> warnings;  // packets that were reported and skipped
};

// Opens path, picks its stream_ordinal-th subtitle stream (0 = first), decodes
// all of it and converts every event. Returns false with a message for the user
// in err when nothing can be played.
bool LoadMedia(const std::string &path, int stream_ordinal, const Layout &layout, Media *out,
               std::string *err);

}  // namespace play

#endif
