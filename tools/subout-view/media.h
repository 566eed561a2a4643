// Opening: the file, its decoders and the sound device (main thread, before
// the demux thread starts; the demux thread opens decoders for switches).
#ifndef SUBOUT_VIEW_MEDIA_H
#define SUBOUT_VIEW_MEDIA_H

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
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

// A resampler from the decoder's sound to the device's, or nullptr.
SwrContext *OpenResampler(const Player *p, AVCodecContext *dec);

// Hands the styles of the text track p's subtitle decoder shows to the
// render loop (opening, and the demux thread when it switches the track).
void PublishHeader(Player *p);

// Frees the decoders, converters and the file.
void CloseMedia(Player *p);

}  // namespace view

#endif
