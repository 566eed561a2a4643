/*
 * Turns decoded FFmpeg subtitles into frames ready to send and a list of cues. ConvertSubtitle
 * makes one item from each subtitle, possibly with an open end; FinishItems then takes the
 * collected items, closes the open ends, cuts overlapping text into stretches with one frame each,
 * and numbers the result. FrameForSend attaches an item's payload to its frame, and ItemIdOf reads
 * the item number back out of a frame's descriptor words. Text is laid out in terminal cells, so
 * its widths depend on the current locale.
 */
#include "convert.h"

#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <set>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace play {

namespace {

// Strips carriage returns too, so text with CRLF line ends leaves no stray character at the end of
// a line. Text of blanks alone gives an empty string.
std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return std::string();
    }
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Display columns of one UTF-8 sequence starting at s[i]; advances i.
int NextGlyphWidth(const std::string &s, size_t *i) {
    // A fresh state for each call, so a broken sequence can't affect how the next one is decoded.
    mbstate_t st{};
    wchar_t wc = 0;
    size_t n = mbrtowc(&wc, s.data() + *i, s.size() - *i, &st);
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
        // Not decodable in this locale: count bytes that start a sequence.
        unsigned char c = static_cast<unsigned char>(s[*i]);
        *i += 1;
        // Skips the continuation bytes (10xxxxxx), so an undecodable multibyte character counts as
        // one column and not one per byte. At least one byte is consumed on this path, a NUL
        // included, which keeps the callers' loops moving.
        while (*i < s.size() && (static_cast<unsigned char>(s[*i]) & 0xC0) == 0x80) {
            *i += 1;
        }
        return c < 0x20 ? 0 : 1;
    }
    *i += n;
    // wcwidth gives -1 for characters that can't be printed; they count as no columns, so a total
    // can't shrink.
    int w = wcwidth(wc);
    return w < 0 ? 0 : w;
}

// Fills the item with text and places it centred at the bottom. The payload keeps the unwrapped
// text; wrapping here serves to measure the box. With 80 columns, 24 rows and two lines of at most
// 20 columns, the box covers rows 22 to 23 and columns 31 to 50, counted from 1 with both ends
// included.
void SetTextFrame(Item *item, const std::string &text, const Layout &layout) {
    item->label = text;
    item->payload.assign(text.begin(), text.end());
    SoSubFrame &f = item->frame;
    f.kind = SO_FRAME_KIND_TEXT;
    f.dataLen = static_cast<uint32_t>(item->payload.size());
    std::vector<std::string> lines = WrapText(text, std::max(1, layout.cols - 4));
    int widest = 1;
    for (const std::string &l : lines) {
        widest = std::max(widest, DisplayWidth(l));
    }
    int n = static_cast<int>(lines.size());
    int bottom = std::max(1, layout.rows - 1);
    // Text taller than the screen would start above it, so the top row is held at 1.
    int top = std::max(1, bottom - n + 1);
    int left = std::max(1, (layout.cols - widest) / 2 + 1);
    f.desc[0] = static_cast<uint32_t>(top);
    f.desc[1] = static_cast<uint32_t>(bottom);
    f.desc[2] = static_cast<uint32_t>(left);
    f.desc[3] = static_cast<uint32_t>(left + widest - 1);
    f.desc[kTextItemWord] = item->id;
}

// Paints the bitmap rectangles of sub into rgba, a w x h picture whose top
// left corner is (x0, y0) on the canvas; transparent pixels stay untouched.
void PaintRects(const AVSubtitle &sub, int x0, int y0, int w, int h, std::vector<uint8_t> *rgba) {
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect *r = sub.rects[i];
        if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0]) {
            continue;
        }
        const uint32_t *pal = reinterpret_cast<const uint32_t *>(r->data[1]);
        for (int y = 0; y < r->h; ++y) {
            // Moves from canvas to picture coordinates. Rows and columns that fall outside the
            // picture are skipped, which matters when a rectangle starts at a negative position
            // and the picture's corner was moved to 0.
            int ty = r->y + y - y0;
            if (ty < 0 || ty >= h) {
                continue;
            }
            // Rows are linesize[0] bytes apart, which can be more than the width.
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
                // Unpacks the word into R, G, B, A byte order: 0x80FF0000 becomes FF 00 00 80.
                // Pixels are overwritten, not blended, so where rectangles overlap the later one
                // wins unless its pixel is transparent.
                dst[0] = static_cast<uint8_t>(argb >> 16);
                dst[1] = static_cast<uint8_t>(argb >> 8);
                dst[2] = static_cast<uint8_t>(argb);
                dst[3] = static_cast<uint8_t>(argb >> 24);
            }
        }
    }
}

// Composes the bitmap rectangles into one RGBA picture over their bounding box.
bool SetBitmapFrame(Item *item, const AVSubtitle &sub, int canvas_w, int canvas_h,
                    std::string *err) {
    // The minimums start at the largest value so that the first usable rectangle sets them.
    // Rectangles of 200x40 at (100,400) and 100x30 at (150,450) give the corners (100,400) and
    // (300,480), thus a picture of 200x80 and a payload of 64000 bytes.
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = 0, y1 = 0, used = 0;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect *r = sub.rects[i];
        // The same test as in PaintRects, so the box and the count cover just the rectangles that
        // get painted.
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
    // Cuts off what lies left of or above the canvas: a rectangle 50 wide at x = -10 leaves 40
    // columns.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    int w = x1 - x0, h = y1 - y0;
    // The upper limit also bounds the payload to 8192 * 8192 * 4 bytes, which still fits the
    // 32-bit dataLen.
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) {
        *err = "bitmap subtitle outside the picture";
        return false;
    }
    // Zero bytes are fully transparent, so the gaps between rectangles show nothing.
    item->payload.assign(static_cast<size_t>(w) * h * 4, 0);
    PaintRects(sub, x0, y0, w, h, &item->payload);
    // Without a canvas size from the caller, 720x576 is assumed, or more if the picture reaches
    // further.
    if (canvas_w <= 0 || canvas_h <= 0) {
        canvas_w = std::max(x1, 720);
        canvas_h = std::max(y1, 576);
    }
    SoSubFrame &f = item->frame;
    f.kind = SO_FRAME_KIND_BITMAP;
    f.dataLen = static_cast<uint32_t>(item->payload.size());
    // ItemIdOf relies on this 1 before it reads the item number of a bitmap frame.
    f.desc[0] = 1;
    f.desc[kBitmapItemWord] = item->id;
    // A canvas smaller than the picture's far edge is enlarged, so the picture lies within the
    // canvas it is sent with.
    f.desc[kBitmapCanvasW] = static_cast<uint32_t>(std::max(canvas_w, x1));
    f.desc[kBitmapCanvasH] = static_cast<uint32_t>(std::max(canvas_h, y1));
    f.desc[kBitmapX] = static_cast<uint32_t>(x0);
    f.desc[kBitmapY] = static_cast<uint32_t>(y0);
    f.desc[kBitmapW] = static_cast<uint32_t>(w);
    f.desc[kBitmapH] = static_cast<uint32_t>(h);
    f.desc[kBitmapRects] = static_cast<uint32_t>(used);
    // The clear rectangle is the picture's own box.
    f.desc[SO_BITMAP_CLEAR_WORD + 0] = static_cast<uint32_t>(x0);
    f.desc[SO_BITMAP_CLEAR_WORD + 1] = static_cast<uint32_t>(y0);
    f.desc[SO_BITMAP_CLEAR_WORD + 2] = static_cast<uint32_t>(w);
    f.desc[SO_BITMAP_CLEAR_WORD + 3] = static_cast<uint32_t>(h);
    item->label = "[bitmap " + std::to_string(w) + "x" + std::to_string(h) + "]";
    return true;
}

}  // namespace

// Reduces an ASS event to its visible text. With whole_line the leading fields are skipped first,
// otherwise the input is taken as text from its first character. A null pointer or a line with too
// few commas gives an empty string.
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
        // Counts commas and doesn't split the line, so commas in the text survive:
        // "0,0,Default,,0,0,0,,Hello, world" leaves "Hello, world".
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
        if (*p == '{') {
            const char *close = strchr(p, '}');
            if (close) {
                // The loop's own increment then steps over the brace, dropping the whole override
                // block. A brace that is not closed stays in the text.
                p = close;
                continue;
            }
        }
        // Reading p[1] stays inside the string, since at worst it is the terminating NUL. Other
        // backslash sequences are copied as they are.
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
    // Trims each line and drops the empty ones, so breaks at the start, at the end or in a row
    // leave no blank rows: " Hi \n\n there" becomes "Hi\nthere".
    std::string out;
    size_t pos = 0;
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

int DisplayWidth(const std::string &text) {
    int w = 0;
    size_t i = 0;
    while (i < text.size()) {
        w += NextGlyphWidth(text, &i);
    }
    return w;
}

// Breaks each paragraph greedily at spaces. With width 11, "hello brave world" gives "hello brave"
// and "world". Widths are display columns, not bytes. Empty text and empty paragraphs give one
// empty line each.
std::vector<std::string> WrapText(const std::string &text, int width) {
    std::vector<std::string> lines;
    width = std::max(width, 1);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            nl = text.size();
        }
        std::string para = text.substr(pos, nl - pos);
        std::string line;
        int line_w = 0;
        size_t i = 0;
        while (i < para.size()) {
            // Take the next word and the spaces in front of it.
            size_t ws = i;
            while (i < para.size() && para[i] == ' ') {
                ++i;
            }
            size_t we = i;
            while (we < para.size() && para[we] != ' ') {
                ++we;
            }
            std::string word = para.substr(i, we - i);
            int word_w = DisplayWidth(word);
            // Spaces count only between words on the same line; at the start of a line they are
            // dropped.
            int gap = line.empty() ? 0 : static_cast<int>(i - ws);
            if (!line.empty() && line_w + gap + word_w > width) {
                lines.push_back(line);
                line.clear();
                line_w = 0;
                gap = 0;
            }
            // A word wider than the line is cut into pieces of the line width.
            size_t k = 0;
            // With width 5, "abcdefghijkl" yields the lines "abcde" and "fghij", and "kl" goes on
            // as the start of the next line, where further words may join it.
            while (line.empty() && word_w > width) {
                std::string piece;
                int pw = 0;
                while (k < word.size()) {
                    size_t k2 = k;
                    int gw = NextGlyphWidth(word, &k2);
                    // A piece takes at least one glyph even if that glyph is wider than the line;
                    // without this the loop would cut empty pieces and not end.
                    if (pw + gw > width && !piece.empty()) {
                        break;
                    }
                    piece += word.substr(k, k2 - k);
                    pw += gw;
                    k = k2;
                }
                lines.push_back(piece);
                word = word.substr(k);
                k = 0;
                word_w = DisplayWidth(word);
            }
            if (!word.empty()) {
                line += std::string(static_cast<size_t>(gap), ' ') + word;
                line_w += gap + word_w;
            }
            i = we;
        }
        // An empty line is kept just for an empty paragraph. After a cut that used up the whole
        // word there is nothing left to add.
        if (!line.empty() || para.empty()) {
            lines.push_back(line);
        }
        pos = nl + 1;
    }
    return lines;
}

// Appends one item to out on success; on failure it sets err and leaves out alone. The id is
// provisional, as FinishItems renumbers. For text, FinishItems also builds new frames from the
// label and the times.
bool ConvertSubtitle(const AVSubtitle &sub, int64_t start, uint32_t duration, const Layout &layout,
                     int canvas_w, int canvas_h, uint32_t id, std::vector<Item> *out,
                     std::string *err) {
    Item item;
    item.id = id;
    item.start = start;
    item.frame.pts = start;
    item.frame.duration = duration;
    // An end of -1 marks a subtitle without a known duration, to be closed by FinishItems from the
    // event that follows.
    item.end = duration ? start + duration : -1;
    if (sub.num_rects == 0) {
        // The decoder says "nothing is shown from here on": an empty bitmap.
        item.cue = false;
        item.frame.kind = SO_FRAME_KIND_BITMAP;
        item.frame.duration = 0;
        // A clear takes up no time and gets no cue of its own; its use is to end the picture
        // before it.
        item.end = start;
        item.label = "[clear]";
        out->push_back(std::move(item));
        return true;
    }
    bool bitmap = false;
    std::string text;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect *r = sub.rects[i];
        std::string part;
        if (r->type == SUBTITLE_BITMAP) {
            bitmap = true;
            continue;
        } else if (r->type == SUBTITLE_ASS) {
            part = PlainTextFromAss(r->ass, true);
        } else if (r->type == SUBTITLE_TEXT) {
            part = PlainTextFromAss(r->text, false);
        }
        if (!part.empty()) {
            text += (text.empty() ? "" : "\n") + part;
        }
    }
    // One bitmap rectangle makes the whole subtitle a bitmap, and text gathered from other
    // rectangles is not used.
    if (bitmap) {
        if (!SetBitmapFrame(&item, sub, canvas_w, canvas_h, err)) {
            return false;
        }
    } else {
        if (text.empty()) {
            *err = "subtitle without text";
            return false;
        }
        SetTextFrame(&item, text, layout);
    }
    out->push_back(std::move(item));
    return true;
}

namespace {

using ActiveCues = std::set<std::pair<int64_t, size_t>>;  // (start, index) of each cue on

// The text of the active cues one below the other, as many as fit `room`
// rows (at least one), then how many more there are; their numbers go to ids.
std::string StackCues(const ActiveCues &active, const std::vector<Cue> &cues,
                      const std::vector<int> &lines, int room, std::vector<uint32_t> *ids) {
    std::string body;
    int used = 0;
    size_t shown = 0;
    for (const auto &a : active) {
        // The first cue is taken even if it is too tall. With room 4 and cues of 2, 1 and 2 lines,
        // the first two are shown, the third would need 5 rows, and "(+1 more)" follows.
        if (shown > 0 && used + lines[a.second] > room) {
            break;
        }
        body += (body.empty() ? "" : "\n") + cues[a.second].label;
        used += lines[a.second];
        ids->push_back(cues[a.second].id);
        ++shown;
    }
    if (shown < active.size()) {
        body += "\n(+" + std::to_string(active.size() - shown) + " more)";
    }
    return body;
}

// Frames for the text cues: one per stretch between consecutive cue edges.
void ComposeText(std::vector<Item> *text, const Layout &layout, std::vector<Item> *frames,
                 std::vector<Cue> *cues) {
    // The search for a later start below needs this order; being stable, it keeps cues with the
    // same start in the order they arrived.
    std::stable_sort(text->begin(), text->end(),
                     [](const Item &a, const Item &b) { return a.start < b.start; });
    // The list may already hold the bitmap cues; the work below starts after them.
    size_t first_cue = cues->size();
    for (size_t i = 0; i < text->size(); ++i) {
        Item &t = (*text)[i];
        if (t.end < 0) {
            // Until the next later start; the library keeps a last frame 2 s.
            auto later =
                std::upper_bound(text->begin() + static_cast<std::ptrdiff_t>(i), text->end(),
                                 t.start, [](int64_t s, const Item &it) { return s < it.start; });
            t.end = later == text->end() ? t.start + 2000 : later->start;
        }
        Cue c;
        c.id = static_cast<uint32_t>(cues->size() + 1);
        c.start = t.start;
        // Each cue lasts at least 1 ms. With equal edges the leave would be sorted before the
        // enter, the erase would find nothing, and the cue would stay active to the end.
        c.end = std::max(t.end, t.start + 1);
        c.label = t.label;
        cues->push_back(c);
    }
    // Edges in time order: a cue leaves at its end and enters at its start.
    struct Edge {
        int64_t at;
        bool enter;
        size_t cue;
    };
    std::vector<Edge> edges;
    edges.reserve(2 * text->size());
    for (size_t i = first_cue; i < cues->size(); ++i) {
        edges.push_back({(*cues)[i].start, true, i});
        edges.push_back({(*cues)[i].end, false, i});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge &a, const Edge &b) {
        return a.at != b.at ? a.at < b.at : a.enter < b.enter;
    });
    // Active cues by (start, number): the stacking order on screen.
    ActiveCues active;
    std::vector<int> lines(cues->size(), 1);
    int width = std::max(1, layout.cols - 4);
    // One row less than SetTextFrame can use, which leaves a place for the "more" line: of 24
    // rows, text may fill 23 and the cues get 22.
    int room = std::max(1, layout.rows - 2);
    for (size_t i = first_cue; i < cues->size(); ++i) {
        lines[i] = static_cast<int>(WrapText((*cues)[i].label, width).size());
    }
    // Cues of 0 to 4000 and 2000 to 6000 give three frames: the first alone to 2000, both to 4000,
    // the second alone to 6000.
    for (size_t e = 0; e < edges.size();) {
        int64_t at = edges[e].at;
        // Applies the edges of one moment together, so a cue that starts just as another ends
        // makes no frame of zero length.
        for (; e < edges.size() && edges[e].at == at; ++e) {
            const Cue &c = (*cues)[edges[e].cue];
            if (edges[e].enter) {
                active.insert({c.start, edges[e].cue});
            } else {
                active.erase({c.start, edges[e].cue});
            }
        }
        // A stretch with no cue on gets no frame. After the last edge there is no next edge to end
        // a frame, and by then each cue has left.
        if (active.empty() || e == edges.size()) {
            continue;
        }
        Item f;
        f.start = at;
        f.end = edges[e].at;
        f.frame.pts = at;
        // Capped before the cast, since a longer stretch would wrap around in 32 bits.
        f.frame.duration = static_cast<uint32_t>(std::min<int64_t>(f.end - at, UINT32_MAX - 1));
        SetTextFrame(&f, StackCues(active, *cues, lines, room, &f.cues), layout);
        frames->push_back(std::move(f));
    }
}

// Frames for bitmap events: pictures and the clear events between them.
void FinishBitmaps(std::vector<Item> *events, std::vector<Item> *frames, std::vector<Cue> *cues) {
    std::stable_sort(events->begin(), events->end(),
                     [](const Item &a, const Item &b) { return a.start < b.start; });
    std::vector<Item> joined;
    for (Item &it : *events) {
        if (!joined.empty() && joined.back().start == it.start && !joined.back().cue) {
            joined.back() = std::move(it);  // a picture replaces a clear of the same time
            continue;
        }
        joined.push_back(std::move(it));
    }
    // The next event, picture or clear, ends a picture. One at 1000 with duration 5000, followed
    // by a clear at 3500, gets end 3500 and duration 2500; with no duration it gets the same end
    // and its duration stays 0.
    for (size_t i = 0; i < joined.size(); ++i) {
        Item &it = joined[i];
        if (!it.cue) {
            continue;
        }
        if (i + 1 < joined.size()) {
            int64_t next = joined[i + 1].start;
            if (it.end < 0 || it.end > next) {
                it.end = next;
            }
            if (it.frame.duration != 0 && it.start + it.frame.duration > next) {
                // Kept at 1 or more, because a duration of 0 stands for an open end.
                it.frame.duration = static_cast<uint32_t>(std::max<int64_t>(next - it.start, 1));
            }
        } else if (it.end < 0) {
            it.end = it.start + 2000;  // the library keeps a last frame 2 s
        }
        Cue c;
        c.id = static_cast<uint32_t>(cues->size() + 1);
        c.start = it.start;
        c.end = it.end;
        c.label = it.label;
        cues->push_back(c);
        it.cues = {c.id};
    }
    for (Item &it : joined) {
        frames->push_back(std::move(it));
    }
}

}  // namespace

// Replaces the items with the finished frames and refills cues. Cue ids count from 1 in list
// order, bitmaps before text, so they need not follow time across the two kinds.
void FinishItems(std::vector<Item> *items, const Layout &layout, std::vector<Cue> *cues) {
    std::vector<Item> text, bitmaps, frames;
    for (Item &it : *items) {
        (it.frame.kind == SO_FRAME_KIND_TEXT ? text : bitmaps).push_back(std::move(it));
    }
    cues->clear();
    FinishBitmaps(&bitmaps, &frames, cues);
    ComposeText(&text, layout, &frames, cues);
    // Merges both kinds by start time; at equal starts the bitmap frame comes before the text
    // frame.
    std::stable_sort(frames.begin(), frames.end(),
                     [](const Item &a, const Item &b) { return a.start < b.start; });
    for (size_t i = 0; i < frames.size(); ++i) {
        Item &it = frames[i];
        // Numbers follow the sending order from 1, which leaves 0 free for "no item" in ItemIdOf.
        // The descriptor word must be rewritten as well, since it still holds the number from when
        // the frame was built.
        it.id = static_cast<uint32_t>(i + 1);
        if (it.frame.kind == SO_FRAME_KIND_TEXT) {
            it.frame.desc[kTextItemWord] = it.id;
        } else if (it.cue) {
            it.frame.desc[kBitmapItemWord] = it.id;
        }
    }
    *items = std::move(frames);
}

// The returned frame points into the item's payload and doesn't own it, so the item must outlive
// the frame and its payload must not change meanwhile. An item without payload, such as a clear,
// gets a null pointer and length 0.
SoSubFrame FrameForSend(const Item &item) {
    SoSubFrame f = item.frame;
    f.dataLen = static_cast<uint32_t>(item.payload.size());
    f.data = item.payload.empty() ? nullptr : item.payload.data();
    return f;
}

uint32_t ItemIdOf(const SoSubFrame &frame) {
    switch (frame.kind) {
        case SO_FRAME_KIND_TEXT:
            return frame.desc[kTextItemWord];
        case SO_FRAME_KIND_BITMAP:
            // A bitmap frame whose first word is not 1 has no picture set by SetBitmapFrame, so it
            // maps to no item.
            return frame.desc[0] == 1 ? frame.desc[kBitmapItemWord] : 0;
        case SO_FRAME_KIND_OTHER:
            return frame.desc[0];
        default:
            return 0;
    }
}

}  // namespace play
