/*
 * Turns decoded FFmpeg subtitles into what a player can send: times in milliseconds, plain text,
 * raw ASS lines or one RGBA picture. PlainText walks the rectangles and leaves each one's markup
 * to PlainTextFromAss. ComposePicture first measures the box around all usable bitmap rectangles,
 * then has PaintRects draw them into it. The functions share no state and take all they need from
 * their arguments.
 */
#include "subtitle_decode.h"

#include <string.h>

#include <algorithm>

namespace kit {

namespace {

std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return std::string();
    }
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Paints the bitmap rectangles of sub into rgba, a w x h picture whose top
// left corner is (x0, y0) on the canvas; transparent pixels stay untouched.
void PaintRects(const AVSubtitle &sub, int x0, int y0, int w, int h, std::vector<uint8_t> *rgba) {
    // Rectangles are painted in list order without blending, so where two overlap the later one's
    // visible pixels replace the earlier one's.
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect *r = sub.rects[i];
        // The same test as in ComposePicture, so what is painted here is what was measured there.
        if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0]) {
            continue;
        }
        const uint32_t *pal = reinterpret_cast<const uint32_t *>(r->data[1]);
        for (int y = 0; y < r->h; ++y) {
            // Moves from the rectangle's row to the canvas and then to the picture. Rows outside
            // the picture are skipped, which happens when a rectangle starts above the canvas.
            int ty = r->y + y - y0;
            if (ty < 0 || ty >= h) {
                continue;
            }
            const uint8_t *src = r->data[0] + static_cast<size_t>(y) * r->linesize[0];
            for (int x = 0; x < r->w; ++x) {
                int tx = r->x + x - x0;
                if (tx < 0 || tx >= w) {
                    continue;
                }
                uint8_t index = src[x];
                // The palette is 0xAARRGGBB words; indexes past nb_colors are transparent.
                uint32_t argb = (pal && index < r->nb_colors) ? pal[index] : 0;
                uint8_t *dst = &(*rgba)[(static_cast<size_t>(ty) * w + tx) * 4];
                if ((argb >> 24) == 0) {
                    continue;
                }
                // Stored as R, G, B, A bytes: 0x80FF0000 becomes FF 00 00 80.
                dst[0] = static_cast<uint8_t>(argb >> 16);
                dst[1] = static_cast<uint8_t>(argb >> 8);
                dst[2] = static_cast<uint8_t>(argb);
                dst[3] = static_cast<uint8_t>(argb >> 24);
            }
        }
    }
}

}  // namespace

// The start is the subtitle's own pts, else the packet's, else fallback_ms, plus the display
// delay. A sub.pts of 5000000 us with display times 200 and 1200 gives start 5200 and duration
// 1000. The result is false when the start rests on fallback_ms.
bool SubtitleTimes(const AVSubtitle &sub, const AVPacket &pkt, AVRational time_base,
                   int64_t fallback_ms, int64_t *start, uint32_t *duration) {
    const bool stamped = sub.pts != AV_NOPTS_VALUE || pkt.pts != AV_NOPTS_VALUE;
    int64_t base = sub.pts != AV_NOPTS_VALUE ? sub.pts / 1000
                   : pkt.pts != AV_NOPTS_VALUE
                       ? av_rescale_q(pkt.pts, time_base, AVRational{1, 1000})
                       : fallback_ms;
    *start = base + sub.start_display_time;
    *duration = 0;
    // An end of UINT32_MAX, or one not after the start, gives no usable length. The packet's
    // duration is tried next, and 0 remains if that is missing too.
    if (sub.end_display_time > sub.start_display_time && sub.end_display_time != UINT32_MAX) {
        *duration = sub.end_display_time - sub.start_display_time;
    } else if (pkt.duration > 0) {
        *duration =
            static_cast<uint32_t>(av_rescale_q(pkt.duration, time_base, AVRational{1, 1000}));
    }
    return stamped;
}

// Works in two passes: the first skips the leading fields and resolves override blocks and escapes
// into raw, the second trims each line and drops the blank ones. A null ass gives an empty string.
std::string PlainTextFromAss(const char *ass, bool whole_line) {
    if (!ass) {
        return std::string();
    }
    const char *p = ass;
    if (whole_line) {
        // "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text", or a
        // script line "Dialogue: Layer,Start,End,Style,Name,MarginL,MarginR,MarginV,Effect,Text".
        int fields = 8;
        if (strncmp(p, "Dialogue:", 9) == 0) {
            p += 9;
            fields = 9;
        }
        // Only the leading commas are counted, so commas inside the text survive. A line with too
        // few fields yields no text.
        for (int i = 0; i < fields && *p; ++i) {
            const char *c = strchr(p, ',');
            if (!c) {
                return std::string();
            }
            p = c + 1;
        }
    }
    std::string raw;
    for (; *p; ++p) {
        // A closed {...} block is dropped, with the loop's ++p stepping over the brace. A '{' that
        // is never closed falls through and is kept as text.
        if (*p == '{') {
            const char *close = strchr(p, '}');
            if (close) {
                p = close;
                continue;
            }
        }
        if (*p == '\\' && (p[1] == 'N' || p[1] == 'n')) {
            raw += '\n';
            ++p;
        } else if (*p == '\\' && p[1] == 'h') {
            raw += ' ';
            ++p;
        } else {
            raw += *p;
        }
    }
    std::string out;
    size_t pos = 0;
    // The last line has no newline, so nl becomes raw.size() and pos ends one past it, which stops
    // the loop. "a\n \nb" comes out as "a\nb".
    while (pos <= raw.size()) {
        size_t nl = raw.find('\n', pos);
        if (nl == std::string::npos) {
            nl = raw.size();
        }
        std::string line = Trim(raw.substr(pos, nl - pos));
        if (!line.empty()) {
            if (!out.empty()) {
                out += '\n';
            }
            out += line;
        }
        pos = nl + 1;
    }
    return out;
}

// Joins the text of the rectangles with newlines. Bitmap rectangles and those whose text comes out
// empty add nothing, not even a separator.
std::string PlainText(const AVSubtitle &sub) {
    std::string text;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect *r = sub.rects[i];
        std::string part;
        if (r->type == SUBTITLE_ASS) {
            // ASS rectangles hold a whole event line, so its fields are skipped; plain text
            // rectangles have none to skip.
            part = PlainTextFromAss(r->ass, true);
        } else if (r->type == SUBTITLE_TEXT) {
            part = PlainTextFromAss(r->text, false);
        }
        if (!part.empty()) {
            text += (text.empty() ? "" : "\n") + part;
        }
    }
    return text;
}

// Unlike PlainText, this keeps the fields and override tags and strips only trailing line breaks.
std::vector<std::string> AssLines(const AVSubtitle &sub) {
    std::vector<std::string> lines;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect *r = sub.rects[i];
        if (r->type != SUBTITLE_ASS || !r->ass) {
            continue;
        }
        std::string line = r->ass;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

bool HasBitmap(const AVSubtitle &sub) {
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        if (sub.rects[i]->type == SUBTITLE_BITMAP) {
            return true;
        }
    }
    return false;
}

// Makes one picture out of all usable rectangles, just large enough to hold them. *out is written
// only once the size has been accepted, so a failure leaves it as it was.
bool ComposePicture(const AVSubtitle &sub, int canvas_w, int canvas_h, Picture *out,
                    std::string *err) {
    // The minimums start high and the maximums at 0, so the first usable rectangle sets the left
    // and top edges.
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = 0, y1 = 0, used = 0;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect *r = sub.rects[i];
        if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0]) {
            continue;
        }
        x0 = std::min(x0, r->x);
        y0 = std::min(y0, r->y);
        x1 = std::max(x1, r->x + r->w);
        y1 = std::max(y1, r->y + r->h);
        ++used;
    }
    if (used == 0) {
        *err = "bitmap subtitle without a picture";
        return false;
    }
    // Parts left of or above the canvas are cut off: a rectangle at x -10 and 50 wide gives x0 0,
    // x1 40 and w 40.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    int w = x1 - x0, h = y1 - y0;
    // Checked before the allocation, which the limit keeps to 8192 * 8192 * 4 bytes, or 256 MiB.
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) {
        *err = "bitmap subtitle outside the picture";
        return false;
    }
    // Starts fully transparent, so the gaps between rectangles stay see-through.
    out->rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    PaintRects(sub, x0, y0, w, h, &out->rgba);
    // With no canvas size given, 720 x 576 is assumed and enlarged if the rectangles reach
    // further.
    if (canvas_w <= 0 || canvas_h <= 0) {
        canvas_w = std::max(x1, 720);
        canvas_h = std::max(y1, 576);
    }
    BitmapPlace &p = out->place;
    // A given canvas is enlarged too, so the picture's right and bottom edges always lie on it.
    p.canvas_w = std::max(canvas_w, x1);
    p.canvas_h = std::max(canvas_h, y1);
    p.x = x0;
    p.y = y0;
    p.w = w;
    p.h = h;
    p.rects = used;
    return true;
}

}  // namespace kit
