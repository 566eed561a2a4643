// Puts the shown subtitles over a video picture: text events through libass,
// bitmaps from their RGBA pixels placed by their rectangles, scaled with the
// video.
#ifndef SUBOUT_VIEW_COMPOSE_H
#define SUBOUT_VIEW_COMPOSE_H

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame_errors.h"
#include "held_frames.h"
#include "options.h"

struct ass_library;
struct ass_renderer;
struct ass_track;

namespace view {

// One text cue of a shown frame: a dialogue line as FFmpeg's decoders give it
// ("ReadOrder,Layer,Style,...,Text") and the media times it starts and ends at.
struct TextEvent {
    uint32_t cue = 0;
    int64_t start = 0, end = 0;
    std::string line;
};

// What the draw callback copied out of a frame; its item is the cue number.
struct Piece : kit::HeldFrame {
    int64_t end = 0;                // pts + duration, media time
    std::vector<TextEvent> events;  // text: the cues of the page
};

using PieceList = std::vector<std::shared_ptr<const Piece>>;

// A cue as it was visible in one composed picture.
using kit::Visible;

class Compositor {
public:
    Compositor();
    ~Compositor();
    Compositor(const Compositor &) = delete;
    Compositor &operator=(const Compositor &) = delete;

    // Fonts the file carries (name, bytes), found by their family names
    // before the installed ones.
    void AddFonts(const std::vector<std::pair<std::string, std::string>> &fonts);
    // Styles of the text track (the decoder's ASS header); empty: libass defaults.
    void SetTextHeader(const std::string &header);
    // Draws pieces over rgba (w x h, 4 bytes a pixel). Text cues of a frame that
    // end before the frame does and whose end + offset lies at or before clock
    // are left out; the others are rendered at clock - offset, so animated
    // ones move. Appends what it drew to visible.
    void Compose(uint8_t *rgba, int w, int h, const PieceList &pieces, int64_t clock,
                 int64_t offset, std::vector<Visible> *visible);
    // A line of status text at the top left; empty: none.
    void SetStatus(const std::string &status) { status_ = status; }
    bool HasStatus() const { return !status_.empty(); }
    // Text subtitles raised by `raise` percent of the picture's height (r/R)
    // and drawn `scale` times their size (F); bitmaps keep their place.
    void SetTextPlacement(int raise, double scale);
    // The look of text subtitles (--sub-*), from the next SetTextHeader on: a
    // track FFmpeg converted (SubRip, WebVTT, mov_text) takes it whole, as in
    // mpv; an ASS track as style.ass_override says.
    void SetTextStyle(const SubStyle &style) { style_ = style; }

private:
    // Renders the track at media time at (ms) and blends it over rgba.
    void Blend(uint8_t *rgba, int w, int h, ass_track *track, int64_t at);
    ass_library *lib_ = nullptr;
    ass_renderer *renderer_ = nullptr;
    ass_track *track_ = nullptr;
    ass_track *osd_ = nullptr;
    // Applies style_ to the track just read (its PlayResY scales mpv's
    // 720-line sizes) or, for a track with styles of its own, as the
    // override it asks for.
    void ApplyStyle();
    SubStyle style_;
    bool own_styles_ = false;  // the track is ASS with styles of its own
    int raise_ = 0;
    double scale_ = 1;
    std::string header_;
    std::string shown_key_;  // which events track_ holds
    std::string status_, osd_key_;
    int frame_w_ = 0, frame_h_ = 0;
};

}  // namespace view

#endif
