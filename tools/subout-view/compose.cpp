#include "compose.h"

extern "C" {
#include <ass/ass.h>
}

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace view {

namespace {

// libass keeps one event per ReadOrder: give each line a fresh one.
std::string WithReadOrder(const std::string &line, int order) {
    // Replaces everything before the first comma: "0,0,Default,,0,0,0,,Hi" with order 3 becomes
    // "3,0,Default,,0,0,0,,Hi". A line without a comma gets the number and a comma in front.
    size_t comma = line.find(',');
    return std::to_string(order) + (comma == std::string::npos ? "," + line : line.substr(comma));
}

// Straight alpha, rounded down: colour 200 at alpha 51 over 100 gives (200 * 51 + 100 * 204) / 255
// = 120. The frame's own alpha byte is left as it is.
void BlendPixel(uint8_t *d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    d[0] = static_cast<uint8_t>((r * a + d[0] * (255 - a)) / 255);
    d[1] = static_cast<uint8_t>((g * a + d[1] * (255 - a)) / 255);
    d[2] = static_cast<uint8_t>((b * a + d[2] * (255 - a)) / 255);
}

void BlendBitmap(uint8_t *rgba, int w, int h, const Piece &p) {
    // The loops below index p.rgba unchecked, so a buffer shorter than its rectangle is refused
    // here.
    if (p.rgba.size() < static_cast<size_t>(p.w) * static_cast<size_t>(p.h) * 4 || p.w <= 0 ||
        p.h <= 0) {
        return;
    }
    const int cw = p.canvas_w > 0 ? p.canvas_w : w;
    const int ch = p.canvas_h > 0 ? p.canvas_h : h;
    // Rectangle on the output, nearest neighbour from the picture.
    const int x0 = static_cast<int>(static_cast<int64_t>(p.x) * w / cw);
    // Both edges are scaled, not the size, so rectangles that touch on the canvas still touch on
    // the output. On a 720 wide canvas shown 1280 wide, x = 90 and w = 180 cover columns 160 to
    // 479.
    const int y0 = static_cast<int>(static_cast<int64_t>(p.y) * h / ch);
    const int x1 = static_cast<int>(static_cast<int64_t>(p.x + p.w) * w / cw);
    const int y1 = static_cast<int>(static_cast<int64_t>(p.y + p.h) * h / ch);
    // Only the loop bounds are clipped. The source row is still counted from y0, so a rectangle
    // that starts above the frame loses its top rows instead of sliding down.
    for (int y = std::max(y0, 0); y < std::min(y1, h); ++y) {
        const int sy = static_cast<int>(static_cast<int64_t>(y - y0) * p.h / std::max(y1 - y0, 1));
        for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) {
            const int sx =
                static_cast<int>(static_cast<int64_t>(x - x0) * p.w / std::max(x1 - x0, 1));
            const uint8_t *s = &p.rgba[(static_cast<size_t>(sy) * p.w + sx) * 4];
            if (s[3]) {
                BlendPixel(rgba + (static_cast<size_t>(y) * w + x) * 4, s[0], s[1], s[2], s[3]);
            }
        }
    }
}

}  // namespace

namespace {
// libass reports font fallbacks and the like at levels above 1: keep its
// errors only.
__attribute__((format(printf, 2, 0))) void AssMessage(int level, const char *fmt, va_list args,
                                                      void *) {
    if (level > 1) {
        return;
    }
    fputs("libass: ", stderr);
    vfprintf(stderr, fmt, args);
    fputc('\n', stderr);
}
}  // namespace

Compositor::Compositor() {
    lib_ = ass_library_init();
    ass_set_message_cb(lib_, AssMessage, nullptr);
    ass_set_extract_fonts(lib_, 1);  // fonts in an ASS header's [Fonts] section
    renderer_ = ass_renderer_init(lib_);
    ass_set_fonts(renderer_, nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
    track_ = ass_new_track(lib_);
    osd_ = ass_new_track(lib_);
    static const char kOsdHeader[] =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
        "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
        "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
        // White on a box of translucent black: readable on any picture.
        "Style: Osd,sans-serif,16,&H00ffffff,&H00ffffff,&H50000000,&H50000000,0,0,0,0,100,100,"
        "0,0,3,2,0,7,8,8,6,0\n";
    ass_process_codec_private(osd_, const_cast<char *>(kOsdHeader), sizeof kOsdHeader - 1);
}

Compositor::~Compositor() {
    ass_free_track(track_);
    ass_free_track(osd_);
    ass_renderer_done(renderer_);
    ass_library_done(lib_);
}

void Compositor::SetTextPlacement(int raise, double scale) {
    raise_ = raise;
    scale_ = scale;
    // As mpv's --sub-ass-override=no: an ASS track is shown as written.
    const bool as_written = own_styles_ && style_.ass_override == SubStyle::kNo;
    // libass: the line position is 0 at the bottom and 100 at the top, for
    // events that do not place themselves.
    ass_set_line_position(renderer_, as_written ? 0 : raise);
    ass_set_font_scale(renderer_, as_written ? 1 : scale);
}

namespace {

// mpv's text style in a track of PlayResY res_y: its sizes count on 720 lines.
void SetStyle(ASS_Style *st, const SubStyle &s, int res_y) {
    const double k = res_y / 720.0;
    free(st->FontName);
    st->FontName = strdup(s.font.c_str());
    st->FontSize = s.size * k;
    st->PrimaryColour = st->SecondaryColour = s.color;
    st->OutlineColour = 0x00000000;  // opaque black
    st->BackColour = 0x00000080;     // half transparent black (the shadow's)
    st->Bold = st->Italic = st->Underline = st->StrikeOut = 0;
    st->ScaleX = st->ScaleY = 1;
    st->Spacing = 0;
    st->BorderStyle = 1;
    st->Outline = s.border * k;
    st->Shadow = 0;
    st->Alignment = 2;  // bottom centre
    st->MarginL = st->MarginR = static_cast<int>(lround(25 * k));
    st->MarginV = static_cast<int>(lround(s.margin_y * k));
}

}  // namespace

void Compositor::ApplyStyle() {
    // FFmpeg's text decoders write their header with this line; an ASS track
    // brings its own.
    own_styles_ =
        !header_.empty() && header_.find("Script generated by FFmpeg") == std::string::npos;
    ass_set_selective_style_override_enabled(renderer_, ASS_OVERRIDE_DEFAULT);
    if (!own_styles_) {
        for (int i = 0; i < track_->n_styles; ++i) {
            SetStyle(&track_->styles[i], style_, track_->PlayResY > 0 ? track_->PlayResY : 288);
        }
    } else if (style_.ass_override == SubStyle::kForce) {
        // libass counts an override style's sizes on 288 lines.
        ASS_Style st{};
        st.Name = const_cast<char *>("Default");
        SetStyle(&st, style_, 288);
        ass_set_selective_style_override(renderer_, &st);
        free(st.FontName);
        ass_set_selective_style_override_enabled(
            renderer_, ASS_OVERRIDE_BIT_STYLE | ASS_OVERRIDE_BIT_SELECTIVE_FONT_SCALE);
    }
    SetTextPlacement(raise_, scale_);
}

void Compositor::AddFonts(const std::vector<std::pair<std::string, std::string>> &fonts) {
    if (fonts.empty()) {
        return;
    }
    for (const auto &f : fonts) {
        ass_add_font(lib_, const_cast<char *>(f.first.c_str()), const_cast<char *>(f.second.data()),
                     static_cast<int>(f.second.size()));
    }
    // The font provider reads the library's fonts when the fonts are set.
    ass_set_fonts(renderer_, nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
}

void Compositor::SetTextHeader(const std::string &header) {
    ass_free_track(track_);
    track_ = ass_new_track(lib_);
    header_ = header;
    if (!header.empty()) {
        ass_process_codec_private(track_, const_cast<char *>(header.data()),
                                  static_cast<int>(header.size()));
    }
    ApplyStyle();
    shown_key_.clear();
}

void Compositor::Blend(uint8_t *rgba, int w, int h, ass_track *track, int64_t at) {
    int changed = 0;
    for (ASS_Image *img = ass_render_frame(renderer_, track, at, &changed); img; img = img->next) {
        const uint32_t r = img->color >> 24, g = (img->color >> 16) & 0xff,
                       b = (img->color >> 8) & 0xff, opacity = 255 - (img->color & 0xff);
        for (int y = 0; y < img->h; ++y) {
            const int dy = img->dst_y + y;
            if (dy < 0 || dy >= h) {
                continue;
            }
            for (int x = 0; x < img->w; ++x) {
                const int dx = img->dst_x + x;
                const uint32_t a = img->bitmap[y * img->stride + x] * opacity / 255;
                if (dx >= 0 && dx < w && a) {
                    BlendPixel(rgba + (static_cast<size_t>(dy) * w + dx) * 4, r, g, b, a);
                }
            }
        }
    }
}

void Compositor::Compose(uint8_t *rgba, int w, int h, const PieceList &pieces, int64_t clock,
                         int64_t offset, std::vector<Visible> *visible) {
    if (w != frame_w_ || h != frame_h_) {
        frame_w_ = w;
        frame_h_ = h;
        ass_set_frame_size(renderer_, w, h);
        ass_set_storage_size(renderer_, w, h);
    }
    // Text: the events to show now, rebuilt into the track when they change.
    std::vector<const TextEvent *> text;
    std::string key;
    for (const auto &p : pieces) {
        if (p->kind == 0) {
            BlendBitmap(rgba, w, h, *p);
            visible->push_back({p->item, p->pts, p->end});
            continue;
        }
        for (const TextEvent &e : p->events) {
            // A cue that ends inside its frame goes by its own time.
            if (e.end < p->end && clock >= e.end + offset) {
                continue;
            }
            text.push_back(&e);
            visible->push_back({e.cue, e.start, e.end});
            key += std::to_string(e.cue) + ",";
        }
    }
    // Each event keeps its own times, and libass renders it at the subtitle
    // time of this picture, so \move, \fad, \t and karaoke advance frame by
    // frame. The time is held inside the span all shown events share: the
    // library draws a little early and clears a little late.
    int64_t from = INT64_MIN, to = INT64_MAX;
    if (key != shown_key_) {
        shown_key_ = key;
        ass_flush_events(track_);
        int order = 0;
        for (const TextEvent *e : text) {
            std::string line = WithReadOrder(e->line, order++);
            ass_process_chunk(track_, const_cast<char *>(line.data()),
                              static_cast<int>(line.size()), e->start,
                              std::max<int64_t>(e->end - e->start, 1));
        }
    }
    for (const TextEvent *e : text) {
        from = std::max(from, e->start);
        to = std::min(to, e->end - 1);
    }
    if (!text.empty()) {
        Blend(rgba, w, h, track_, std::max(from, std::min(clock - offset, to)));
    }
    if (status_ != osd_key_) {
        osd_key_ = status_;
        ass_flush_events(osd_);
        if (!status_.empty()) {
            std::string line = "0,0,Osd,,0,0,0,," + status_;
            ass_process_chunk(osd_, const_cast<char *>(line.data()), static_cast<int>(line.size()),
                              0, 1000000000LL);
        }
    }
    if (!status_.empty()) {
        Blend(rgba, w, h, osd_, 1);
    }
}

}  // namespace view
