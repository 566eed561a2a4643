/*
 * Converts decoded subtitle events into numbered frames in two passes. ConvertSubtitle takes one
 * event and appends an item that is still provisional: its end may be open and its number is
 * whatever the caller gave. FinishItems then needs the complete list, because open ends and
 * overlaps depend on later events; it treats bitmaps and text apart, merges both by start and
 * numbers the result. Text placement rests on WrapText and DisplayWidth, which measure terminal
 * columns, not bytes, through the C library's locale functions. FrameForSend comes last, once the
 * items no longer move.
 */
#include "subtitle_items.h"

#include "text_pages.h"

#include <string.h>
#include <wchar.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kit {

namespace {

// Display columns of one UTF-8 sequence starting at s[i]; advances i.
int NextGlyphWidth(const std::string &s, size_t *i) {
    // A fresh state for each sequence keeps a broken one from disturbing the next. Both paths
    // advance by at least one byte, which the loops in DisplayWidth and WrapText need in order to
    // end.
    mbstate_t st{};
    wchar_t wc = 0;
    size_t n = mbrtowc(&wc, s.data() + *i, s.size() - *i, &st);
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
        // Not decodable in this locale: count bytes that start a sequence.
        unsigned char c = static_cast<unsigned char>(s[*i]);
        *i += 1;
        while (*i < s.size() && (static_cast<unsigned char>(s[*i]) & 0xC0) == 0x80) {
            *i += 1;
        }
        return c < 0x20 ? 0 : 1;
    }
    *i += n;
    // wcwidth returns -1 for control characters; they count as 0 so that they cannot make a line
    // narrower.
    int w = wcwidth(wc);
    return w < 0 ? 0 : w;
}

// The payload keeps the text unwrapped; wrapping happens here only to work out which rows and
// columns it will take, with four columns left free.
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
    // For two lines, the wider 20 columns, on 80 by 23 cells: bottom 22, top 21, left (80 - 20) /
    // 2 + 1 = 31, right 50. The lower bounds of 1 hold on tiny terminals and when there are more
    // lines than rows.
    int n = static_cast<int>(lines.size());
    int bottom = std::max(1, layout.rows - 1);
    int top = std::max(1, bottom - n + 1);
    int left = std::max(1, (layout.cols - widest) / 2 + 1);
    f.desc[kTextTop] = static_cast<uint32_t>(top);
    f.desc[kTextBottom] = static_cast<uint32_t>(bottom);
    f.desc[kTextLeft] = static_cast<uint32_t>(left);
    f.desc[kTextRight] = static_cast<uint32_t>(left + widest - 1);
    f.desc[kit::kTextItem] = item->id;
}

// Composes the bitmap rectangles into one RGBA picture over their bounding box.
bool SetBitmapFrame(Item *item, const AVSubtitle &sub, int canvas_w, int canvas_h,
                    std::string *err) {
    // On failure the item is left unchanged and err carries ComposePicture's reason. Moving the
    // pixels out leaves pic.place intact for the words and the label below.
    kit::Picture pic;
    if (!kit::ComposePicture(sub, canvas_w, canvas_h, &pic, err)) {
        return false;
    }
    item->payload = std::move(pic.rgba);
    kit::SetBitmapWords(&item->frame, item->id, pic.place);
    item->frame.dataLen = static_cast<uint32_t>(item->payload.size());
    item->label =
        "[bitmap " + std::to_string(pic.place.w) + "x" + std::to_string(pic.place.h) + "]";
    return true;
}

}  // namespace

int DisplayWidth(const std::string &text) {
    int w = 0;
    size_t i = 0;
    while (i < text.size()) {
        w += NextGlyphWidth(text, &i);
    }
    return w;
}

// Fills lines greedily: at width 9, "hello big world" gives "hello big" and "world". Spaces at a
// break or at either end of a paragraph are dropped, those between words on one line are kept.
std::vector<std::string> WrapText(const std::string &text, int width) {
    std::vector<std::string> lines;
    width = std::max(width, 1);
    size_t pos = 0;
    // The <= lets an empty text, or one ending in a line break, still yield a final empty line.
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
            int gap = line.empty() ? 0 : static_cast<int>(i - ws);
            if (!line.empty() && line_w + gap + word_w > width) {
                lines.push_back(line);
                line.clear();
                line_w = 0;
                gap = 0;
            }
            // A word wider than the line is cut into pieces of the line width.
            size_t k = 0;
            // At width 4, "abcdefghij" gives the lines "abcd" and "efgh", and "ij" stays as the
            // word that starts the next line. The first glyph of a piece is taken even if it is
            // wider than the line; otherwise a two-column glyph at width 1 would loop forever.
            while (line.empty() && word_w > width) {
                std::string piece;
                int pw = 0;
                while (k < word.size()) {
                    size_t k2 = k;
                    int gw = NextGlyphWidth(word, &k2);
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
        // An empty paragraph keeps its blank line, but one made of spaces alone gives no line.
        if (!line.empty() || para.empty()) {
            lines.push_back(line);
        }
        pos = nl + 1;
    }
    return lines;
}

bool ConvertSubtitle(const AVSubtitle &sub, int64_t start, uint32_t duration, const Layout &layout,
                     int canvas_w, int canvas_h, uint32_t id, std::vector<Item> *out,
                     std::string *err) {
    Item item;
    item.id = id;
    item.start = start;
    item.frame.pts = start;
    item.frame.duration = duration;
    // -1 marks an open end, which FinishItems closes when it knows the following events.
    item.end = duration ? start + duration : -1;
    if (sub.num_rects == 0) {
        // The decoder says "nothing is shown from here on": an empty bitmap.
        item.cue = false;
        item.frame.kind = SO_FRAME_KIND_BITMAP;
        item.frame.duration = 0;
        item.end = start;
        item.label = "[clear]";
        out->push_back(std::move(item));
        return true;
    }
    // Bitmap rectangles take precedence: the text of an event that has both kinds is not used.
    if (kit::HasBitmap(sub)) {
        if (!SetBitmapFrame(&item, sub, canvas_w, canvas_h, err)) {
            return false;
        }
    } else {
        std::string text = kit::PlainText(sub);
        if (text.empty()) {
            *err = "subtitle without text";
            return false;
        }
        // FinishItems later reads only the label and times of a text item and builds new frames
        // from them, so this frame is provisional.
        SetTextFrame(&item, text, layout);
    }
    out->push_back(std::move(item));
    return true;
}

namespace {

// The text of the page's cues one below the other, as many as fit `room`
// rows (at least one), then how many more there are; their numbers go to ids.
std::string StackCues(const std::vector<size_t> &page, const std::vector<Cue> &cues,
                      const std::vector<int> &lines, int room, std::vector<uint32_t> *ids) {
    std::string body;
    int used = 0;
    size_t shown = 0;
    for (size_t c : page) {
        // The first cue goes in even when it alone is taller than room, so a page is never blank.
        // Stacking stops at the first cue that does not fit, even if a shorter one follows: with
        // room 21 and cues of 10, 10 and 2 lines, two are shown and "(+1 more)" is added.
        if (shown > 0 && used + lines[c] > room) {
            break;
        }
        body += (body.empty() ? "" : "\n") + cues[c].label;
        used += lines[c];
        ids->push_back(cues[c].id);
        ++shown;
    }
    if (shown < page.size()) {
        body += "\n(+" + std::to_string(page.size() - shown) + " more)";
    }
    return body;
}

// Frames for the text cues: one per stretch between consecutive cue edges.
void ComposeText(std::vector<Item> *text, const Layout &layout, std::vector<Item> *frames,
                 std::vector<Cue> *cues) {
    // The binary search below and the cue numbers both rely on this order; stability keeps file
    // order among equal starts.
    std::stable_sort(text->begin(), text->end(),
                     [](const Item &a, const Item &b) { return a.start < b.start; });
    // The list may already hold bitmap cues, so text cues begin at this index.
    size_t first_cue = cues->size();
    for (size_t i = 0; i < text->size(); ++i) {
        Item &t = (*text)[i];
        if (t.end < 0) {
            // Until the next later start; the library keeps a last frame 2 s.
            auto later =
                std::upper_bound(text->begin() + static_cast<std::ptrdiff_t>(i), text->end(),
                                 t.start, [](int64_t s, const Item &it) { return s < it.start; });
            t.end = later == text->end() ? t.start + SO_NO_NEXT_DURATION_MS : later->start;
        }
        Cue c;
        c.id = static_cast<uint32_t>(cues->size() + 1);
        c.start = t.start;
        // At least 1 ms long, since TextPages drops spans that do not end after their start.
        c.end = std::max(t.end, t.start + 1);
        c.label = t.label;
        cues->push_back(c);
    }
    // Stacked by (start, number), the order of the pages' cues.
    std::vector<kit::CueSpan> spans;
    std::vector<int> lines(cues->size(), 1);
    int width = std::max(1, layout.cols - 4);
    // Two rows fewer than the layout: with 23 rows, 21 rows of cues plus the "more" line fill rows
    // 1 to 22, the bottom row SetTextFrame uses.
    int room = std::max(1, layout.rows - 2);
    for (size_t i = first_cue; i < cues->size(); ++i) {
        spans.push_back({(*cues)[i].start, (*cues)[i].end});
        lines[i] = static_cast<int>(WrapText((*cues)[i].label, width).size());
    }
    for (kit::TextPage &page : kit::TextPages(spans)) {
        // TextPages counts from the first span, so its indices are shifted to match cues and
        // lines.
        for (size_t &c : page.cues) {
            c += first_cue;
        }
        Item f;
        f.start = page.start;
        f.end = page.end;
        f.frame.pts = page.start;
        // The cap makes a very long stretch fit the 32-bit field instead of wrapping to a short
        // one.
        f.frame.duration =
            static_cast<uint32_t>(std::min<int64_t>(f.end - f.start, UINT32_MAX - 1));
        SetTextFrame(&f, StackCues(page.cues, *cues, lines, room, &f.cues), layout);
        frames->push_back(std::move(f));
    }
}

// Frames for bitmap events: pictures and the clear events between them.
void FinishBitmaps(std::vector<Item> *events, std::vector<Item> *frames, std::vector<Cue> *cues) {
    std::stable_sort(events->begin(), events->end(),
                     [](const Item &a, const Item &b) { return a.start < b.start; });
    std::vector<Item> joined;
    for (Item &it : *events) {
        // Equal starts are neighbours after the sort. Only a clear is replaced; a clear that
        // follows a picture of the same time stays behind it.
        if (!joined.empty() && joined.back().start == it.start && !joined.back().cue) {
            joined.back() = std::move(it);  // a picture replaces a clear of the same time
            continue;
        }
        joined.push_back(std::move(it));
    }
    for (size_t i = 0; i < joined.size(); ++i) {
        Item &it = joined[i];
        if (!it.cue) {
            continue;
        }
        // The next event may be a clear, which ends the picture just as another picture would. A
        // picture at 1000 ms lasting 5000, followed by an event at 4000, gets end 4000 and
        // duration 3000.
        if (i + 1 < joined.size()) {
            int64_t next = joined[i + 1].start;
            if (it.end < 0 || it.end > next) {
                it.end = next;
            }
            // A duration of 0 means open and stays so. A shortened one is kept at 1 or more, so
            // that it cannot turn into 0 and read as open.
            if (it.frame.duration != 0 && it.start + it.frame.duration > next) {
                it.frame.duration = static_cast<uint32_t>(std::max<int64_t>(next - it.start, 1));
            }
        } else if (it.end < 0) {
            it.end = it.start + SO_NO_NEXT_DURATION_MS;  // as long as the library keeps it
        }
        Cue c;
        c.id = static_cast<uint32_t>(cues->size() + 1);
        c.start = it.start;
        c.end = it.end;
        c.label = it.label;
        cues->push_back(c);
        it.cues = {c.id};
    }
    // Moved out only now, because the loop above looks ahead at the next item's start.
    for (Item &it : joined) {
        frames->push_back(std::move(it));
    }
}

}  // namespace

void FinishItems(std::vector<Item> *items, const Layout &layout, std::vector<Cue> *cues) {
    std::vector<Item> text, bitmaps, frames;
    for (Item &it : *items) {
        (it.frame.kind == SO_FRAME_KIND_TEXT ? text : bitmaps).push_back(std::move(it));
    }
    // Bitmap cues are numbered before text cues. Frames are appended in the same order, so the
    // stable sort puts a bitmap before a text frame of equal start.
    cues->clear();
    FinishBitmaps(&bitmaps, &frames, cues);
    ComposeText(&text, layout, &frames, cues);
    std::stable_sort(frames.begin(), frames.end(),
                     [](const Item &a, const Item &b) { return a.start < b.start; });
    // Numbers can be given only after sorting, so the item word written when the frame was built
    // is overwritten here. Clear frames get an id but no item word.
    for (size_t i = 0; i < frames.size(); ++i) {
        Item &it = frames[i];
        it.id = static_cast<uint32_t>(i + 1);
        if (it.frame.kind == SO_FRAME_KIND_TEXT) {
            it.frame.desc[kit::kTextItem] = it.id;
        } else if (it.cue) {
            it.frame.desc[kit::kBitmapItem] = it.id;
        }
    }
    *items = std::move(frames);
}

// The record borrows the item's payload: the item must outlive it and its payload must not change
// meanwhile. Setting the pointer here, not in the stored frame, lets items be moved freely before.
SoSubFrame FrameForSend(const Item &item) {
    SoSubFrame f = item.frame;
    f.dataLen = static_cast<uint32_t>(item.payload.size());
    f.data = item.payload.empty() ? nullptr : item.payload.data();
    return f;
}

}  // namespace kit
