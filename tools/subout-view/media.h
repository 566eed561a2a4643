// Opening: the file, its decoders and the sound device.
#ifndef SUBOUT_VIEW_MEDIA_H
#define SUBOUT_VIEW_MEDIA_H

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace view {

struct Player;

// An open decoder for the stream, or nullptr.
AVCodecContext *OpenDecoder(AVStream *st);

// Opens p->opt.file: the video, the sound unless --no-audio, and the
// subtitle track --sid names. On failure *err says why.
bool OpenMedia(Player *p, std::string *err);

// Opens the sound device and the resampler; false: play on the video clock.
bool OpenAudio(Player *p);

// Plays sound track `ordinal` (into media.audio_streams) from now on: its
// decoder and resampler replace the old ones; the device stays (demux
// thread, in a seek). False if it cannot be decoded.
bool SwitchAudio(Player *p, int ordinal);

// Hands the text track's styles to the render loop.
void PublishHeader(Player *p);

// Frees the decoders, converters and the file.
void CloseMedia(Player *p);

}  // namespace view

#endif
