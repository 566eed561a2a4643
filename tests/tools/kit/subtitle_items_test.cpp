// Decoded subtitles to frame records, without the library.
#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "subtitle_file.h"
#include "subtitle_items.h"

namespace {

using kit::Item;
using kit::Layout;

// With whole_line set, the event fields before the text are skipped: eight commas in a decoder's
// line, nine in a Dialogue line. Later commas belong to the text, so "A, B" survives. \N breaks
// the line and \h becomes a space, which is why two spaces stand before C. Spaces at the ends of a
// line and blank lines are dropped.
TEST(PlainTextFromAss, StripsStylingAndKeepsLines) {
    struct Case {
        const char *in;
        bool whole_line;
        const char *want;
    } cases[] = {
        {"0,0,Default,,0,0,0,,{\\i1}Tea and toast{\\i0}\\Nin the lounge.", true,
         "Tea and toast\nin the lounge."},
        {"Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,A, B\\h C", true, "A, B  C"},
        {"{\\an8\\pos(10,20)}  top line  \\N\\N{\\b1}second{\\b0}", false, "top line\nsecond"},
        {"no tags at all", false, "no tags at all"},
        {"unclosed {brace stays", false, "unclosed {brace stays"},
        {"{\\p1}", false, ""},
        {"1,0,Default", true, ""},  // too few fields: no text
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kit::PlainTextFromAss(c.in, c.whole_line), c.want) << c.in;
    }
}

// At width 9, "one two" takes 7 columns and fits, but "three four" would take 10, so it is split.
// A word longer than the width is cut into pieces of that width, the last one shorter. The two
// bytes of an accented letter have to stay together.
TEST(WrapText, BreaksAtSpacesCutsLongWordsKeepsBreaks) {
    struct Case {
        std::string in;
        int width;
        std::vector<std::string> want;
    } cases[] = {
        {"one two three four", 9, {"one two", "three", "four"}},
        {"short\nlines stay", 40, {"short", "lines stay"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"caf\xc3\xa9 caf\xc3\xa9", 5, {"caf\xc3\xa9", "caf\xc3\xa9"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kit::WrapText(c.in, c.width), c.want) << c.in;
    }
}

// An AVSubtitle built by hand, as a decoder hands it out.
struct FakeSub {
    // Points into the vectors below once Get has run, so it is usable only while this object lives
    // and nothing more is added.
    AVSubtitle sub{};
    std::vector<AVSubtitleRect> rects;
    std::vector<AVSubtitleRect *> ptrs;
    // Texts are matched to the ASS rectangles by order, and pixels and palettes to the bitmap
    // ones, each kind counted on its own.
    std::vector<std::string> texts;
    std::vector<std::vector<uint8_t>> pixels;
    std::vector<std::vector<uint32_t>> palettes;

    // Leaves r.ass unset: a later push_back can move the strings, which would leave a pointer
    // taken now dangling. Get sets it instead.
    void AddAss(const std::string &line) {
        texts.push_back(line);
        AVSubtitleRect r{};
        r.type = SUBTITLE_ASS;
        rects.push_back(r);
    }
    void AddBitmap(int x, int y, int w, int h, uint8_t index, std::vector<uint32_t> pal) {
        // Every pixel gets the same palette index, so the rectangle is one flat colour.
        pixels.emplace_back(static_cast<size_t>(w) * h, index);
        palettes.push_back(std::move(pal));
        AVSubtitleRect r{};
        r.type = SUBTITLE_BITMAP;
        r.x = x;
        r.y = y;
        r.w = w;
        r.h = h;
        // Read from the stored palette, because pal has been moved from by now.
        r.nb_colors = static_cast<int>(palettes.back().size());
        // Rows follow each other without padding, so the stride equals the width.
        r.linesize[0] = w;
        rects.push_back(r);
    }
    // Sets all pointers afresh on each call, after the vectors have stopped growing. The result
    // shares its storage with this object, and so does any copy of it: copying an AVSubtitle
    // copies the pointers, not the rectangles.
    const AVSubtitle &Get() {
        size_t t = 0, b = 0;
        ptrs.clear();
        for (AVSubtitleRect &r : rects) {
            if (r.type == SUBTITLE_ASS) {
                r.ass = &texts[t++][0];
            } else {
                r.data[0] = pixels[b].data();
                // For a palette bitmap, data[0] holds the indices and data[1] the 32-bit colours,
                // passed as bytes.
                r.data[1] = reinterpret_cast<uint8_t *>(palettes[b].data());
                ++b;
            }
            ptrs.push_back(&r);
        }
        sub.num_rects = static_cast<unsigned>(rects.size());
        // Without rectangles this is the event that clears the screen, with a count of zero and a
        // null list.
        sub.rects = ptrs.empty() ? nullptr : ptrs.data();
        return sub;
    }
};

TEST(ConvertSubtitle, TextBecomesKindOneWithRowsAsClearWords) {
    FakeSub fs;
    fs.AddAss("0,0,Default,,0,0,0,,{\\i1}Good evening{\\i0}\\Nand welcome aboard");
    Layout layout{40, 20};
    std::vector<Item> out;
    std::string err;
    ASSERT_TRUE(kit::ConvertSubtitle(fs.Get(), 1000, 2400, layout, 0, 0, 7, &out, &err)) << err;
    ASSERT_EQ(out.size(), 1u);
    const Item &it = out[0];
    EXPECT_TRUE(it.cue);
    EXPECT_EQ(it.frame.kind, SO_FRAME_KIND_TEXT);
    EXPECT_EQ(it.frame.pts, 1000);
    EXPECT_EQ(it.frame.duration, 2400u);
    EXPECT_EQ(it.end, 3400);
    EXPECT_EQ(std::string(it.payload.begin(), it.payload.end()),
              "Good evening\nand welcome aboard");
    // Two lines ending one row above the bottom of the area, centred by the wider line.
    EXPECT_EQ(it.frame.desc[0], 18u);
    // Rows count from 1 here: of the 20 rows the text takes 18 and 19, and row 20 stays free.
    EXPECT_EQ(it.frame.desc[1], 19u);
    // The wider line has 18 characters, so (40 - 18) / 2 = 11 columns stay free on its left and it
    // covers columns 12 to 29, counted from 1.
    EXPECT_EQ(it.frame.desc[2], 12u);
    EXPECT_EQ(it.frame.desc[3], 29u);
    EXPECT_EQ(it.frame.desc[kit::kTextItem], 7u);
    // The record to send points at the item's own payload, so the item must stay alive and
    // unchanged while the record is in use.
    SoSubFrame f = kit::FrameForSend(it);
    EXPECT_EQ(f.dataLen, it.payload.size());
    EXPECT_EQ(f.data, it.payload.data());
    EXPECT_EQ(kit::ItemIdOf(f), 7u);
}

TEST(ConvertSubtitle, BitmapRectsAreComposedIntoOneRgbaPicture) {
    FakeSub fs;
    // Index 1 opaque red, index 0 transparent; a second rect of opaque blue below-right.
    fs.AddBitmap(100, 400, 4, 2, 1, {0x00000000u, 0xFFFF0000u});
    // Palette colours hold alpha, red, green and blue from the top byte down, so this is blue with
    // alpha 0x80, or 128. The composed picture stores bytes in the order red, green, blue, alpha.
    fs.AddBitmap(102, 403, 2, 1, 0, {0x800000FFu});
    std::vector<Item> out;
    std::string err;
    ASSERT_TRUE(kit::ConvertSubtitle(fs.Get(), 500, 0, Layout{}, 720, 576, 3, &out, &err)) << err;
    const Item &it = out.at(0);
    EXPECT_EQ(it.frame.kind, SO_FRAME_KIND_BITMAP);
    EXPECT_EQ(it.frame.desc[0], 1u);  // replaces the screen
    // The clear words are x, y, width and height of the box round both rectangles. They span 100
    // to 104 across, and 400 to 402 and 403 to 404 down, which gives 4 by 4 from (100, 400).
    const uint32_t *cw = &it.frame.desc[SO_BITMAP_CLEAR_WORD];
    EXPECT_EQ((std::vector<uint32_t>{cw[0], cw[1], cw[2], cw[3]}),
              (std::vector<uint32_t>{100, 400, 4, 4}));
    EXPECT_EQ(it.frame.desc[kit::kBitmapCanvasW], 720u);
    EXPECT_EQ(it.frame.desc[kit::kBitmapCanvasH], 576u);
    EXPECT_EQ(it.frame.desc[kit::kBitmapRects], 2u);
    EXPECT_EQ(it.frame.desc[kit::kBitmapItem], 3u);
    ASSERT_EQ(it.payload.size(), 4u * 4u * 4u);
    // Coordinates are relative to the box, which is 4 pixels wide with 4 bytes each. The second
    // rectangle's first pixel, (102, 403) on the canvas, is (2, 3) here and starts at byte (3 * 4
    // + 2) * 4 = 56.
    auto px = [&](int x, int y) {
        const uint8_t *p = &it.payload[(static_cast<size_t>(y) * 4 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(px(0, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(px(0, 2), (std::vector<int>{0, 0, 0, 0}));  // gap between the rects
    EXPECT_EQ(px(2, 3), (std::vector<int>{0, 0, 255, 128}));
}

// The checks both players get from the kit (subout-view had none): a
// rectangle without pixels is skipped, a picture larger than 8192 a side is
// refused, one starting left of or above the canvas is cut there.
TEST(ComposePicture, SkipsRectanglesWithoutPixelsAndRefusesHugeOnes) {
    std::string err;
    kit::Picture pic;
    FakeSub none;
    none.AddBitmap(10, 10, 4, 2, 1, {0u, 0xFFFFFFFFu});
    AVSubtitle no_pixels = none.Get();
    // The copy shares its rectangles with the fake, so this also changes the fake. It has to come
    // after Get, which would set the pointer again.
    no_pixels.rects[0]->data[0] = nullptr;
    EXPECT_FALSE(kit::ComposePicture(no_pixels, 720, 576, &pic, &err));
    EXPECT_EQ(err, "bitmap subtitle without a picture");

    FakeSub huge;
    huge.AddBitmap(0, 0, 9000, 1, 1, {0u, 0xFFFFFFFFu});
    EXPECT_FALSE(kit::ComposePicture(huge.Get(), 720, 576, &pic, &err));
    EXPECT_EQ(err, "bitmap subtitle outside the picture");

    FakeSub left;
    // Starts 2 left of the canvas, so only its right half, columns 0 and 1, is kept.
    left.AddBitmap(-2, 5, 4, 2, 1, {0u, 0xFFFFFFFFu});
    left.AddBitmap(10, 10, 2, 2, 1, {0u, 0xFFFFFFFFu});
    AVSubtitle mixed = left.Get();
    ASSERT_TRUE(kit::ComposePicture(mixed, 0, 0, &pic, &err)) << err;
    EXPECT_EQ(pic.place.x, 0);
    // The box runs from column 0 to the second rectangle's right edge, 10 + 2 = 12, and from row 5
    // to 10 + 2 = 12. That makes it 12 by 7.
    EXPECT_EQ(pic.place.w, 12);
    EXPECT_EQ(pic.place.canvas_w, 720);  // derived: at least 720x576
    EXPECT_EQ(pic.place.rects, 2);
    EXPECT_EQ(pic.rgba.size(), 12u * 7u * 4u);
}

TEST(ConvertSubtitle, EmptyEventBecomesTheEmptyBitmap) {
    FakeSub fs;
    std::vector<Item> out;
    std::string err;
    // An event without rectangles succeeds: it yields an item that takes the picture off the
    // screen. Such an item is no cue, and its zero clear words name no area.
    ASSERT_TRUE(kit::ConvertSubtitle(fs.Get(), 3400, 0, Layout{}, 720, 576, 2, &out, &err));
    const Item &it = out.at(0);
    EXPECT_FALSE(it.cue);
    EXPECT_EQ(it.frame.kind, SO_FRAME_KIND_BITMAP);
    EXPECT_EQ(it.frame.desc[0], 0u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(it.frame.desc[SO_BITMAP_CLEAR_WORD + i], 0u);
    }
    EXPECT_TRUE(it.payload.empty());
    // data() of an empty vector need not be null, so the null pointer has to be set on purpose.
    EXPECT_EQ(kit::FrameForSend(it).data, nullptr);
}

TEST(ConvertSubtitle, NothingUsableIsRefused) {
    FakeSub fs;
    // Only a style tag, so no text is left after stripping. Unlike an event without rectangles,
    // this one is refused, and no item is added.
    fs.AddAss("0,0,Default,,0,0,0,,{\\p1}");
    std::vector<Item> out;
    std::string err;
    EXPECT_FALSE(kit::ConvertSubtitle(fs.Get(), 0, 0, Layout{}, 0, 0, 1, &out, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(out.empty());
}

// Makes one unnumbered text item; FinishItems numbers the frames later. The item keeps its own
// copy of the text, since the fake it came from is gone on return. A failed conversion leaves out
// empty, and at(0) then throws.
Item TextItem(int64_t start, uint32_t dur, const char *text) {
    FakeSub fs;
    fs.AddAss(std::string("0,0,Default,,0,0,0,,") + text);
    std::vector<Item> out;
    std::string err;
    kit::ConvertSubtitle(fs.Get(), start, dur, Layout{}, 0, 0, 0, &out, &err);
    return out.at(0);
}

// Overlapping cues become one frame per stretch between cue edges, holding
// every cue active in it; each cue keeps its whole time.
TEST(FinishItems, ComposesOverlappingCuesIntoOneFramePerStretch) {
    std::vector<Item> items;
    // Put in first although it starts last, so that the result depends on the sorting in
    // FinishItems.
    items.push_back(TextItem(5000, 0, "last, no duration"));
    items.push_back(TextItem(1000, 3000, "first"));
    items.push_back(TextItem(1000, 1500, "same start"));
    items.push_back(TextItem(3000, 1000, "overlapping"));
    std::vector<kit::Cue> cues;
    // Sorts the cues by start, keeping the order given for equal starts, and replaces the items
    // with the composed frames. Both lists are counted from 1 afterwards.
    kit::FinishItems(&items, Layout{}, &cues);
    ASSERT_EQ(cues.size(), 4u);
    EXPECT_EQ(cues[0].label, "first");
    EXPECT_EQ(cues[0].end, 4000);
    EXPECT_EQ(cues[3].end, 7000);  // the library keeps a last frame 2 s
    // The edges 1000, 2500, 3000 and 4000 cut the first three cues into three frames. "first"
    // lasts from 1000 to 4000 and so is in all three, while its text is composed anew each time.
    // Nothing is on from 4000 to 5000, so no frame covers that second.
    struct Want {
        int64_t start, end;
        const char *text;
        std::vector<uint32_t> cues;
    } want[] = {{1000, 2500, "first\nsame start", {1, 2}},
                {2500, 3000, "first", {1}},
                {3000, 4000, "first\noverlapping", {1, 3}},
                {5000, 7000, "last, no duration", {4}}};
    ASSERT_EQ(items.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        const Item &it = items[i];
        EXPECT_EQ(it.start, want[i].start) << i;
        EXPECT_EQ(it.end, want[i].end) << i;
        EXPECT_EQ(it.frame.duration, static_cast<uint32_t>(want[i].end - want[i].start)) << i;
        EXPECT_EQ(std::string(it.payload.begin(), it.payload.end()), want[i].text) << i;
        EXPECT_EQ(it.cues, want[i].cues) << i;
        EXPECT_EQ(kit::ItemIdOf(kit::FrameForSend(it)), i + 1);
    }
}

// Thousands of cues on at once are not all stacked: as many as fit the
// rows, then a count, so that every frame stays small.
TEST(FinishItems, ManyCuesAtOnceStayWithinTheScreen) {
    std::vector<Item> items;
    // All cues start at 1000 and end at 2000, 2001 and so on up to 4999. Each end is an edge of
    // its own, which gives 3000 stretches.
    for (int i = 0; i < 3000; ++i) {
        items.push_back(TextItem(1000, 1000 + i, "same start"));
    }
    std::vector<kit::Cue> cues;
    Layout layout{80, 10};
    kit::FinishItems(&items, layout, &cues);
    EXPECT_EQ(cues.size(), 3000u);
    ASSERT_EQ(items.size(), 3000u);  // one per distinct end
    std::string first(items[0].payload.begin(), items[0].payload.end());
    // Eight line breaks make nine lines in the ten rows: eight cues and the count of the others,
    // 3000 - 8 = 2992.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), layout.rows - 2);
    EXPECT_NE(first.find("(+2992 more)"), std::string::npos) << first;
}

std::string SamplePath() {
    // The directory macro has to be a string literal, as the compiler joins it with the file name.
    return SUBOUT_PLAY_SAMPLE_DIR "/sample.mkv";
}

TEST(LoadMedia, BundledSampleHasMatchingBitmapAndTextTracks) {
    kit::Media bitmaps, text;
    std::string err;
    ASSERT_TRUE(kit::LoadMedia(SamplePath(), 0, Layout{}, &bitmaps, &err)) << err;
    ASSERT_TRUE(kit::LoadMedia(SamplePath(), 1, Layout{}, &text, &err)) << err;
    EXPECT_EQ(bitmaps.codec, "dvbsub");
    EXPECT_EQ(text.codec, "srt");
    EXPECT_TRUE(bitmaps.warnings.empty());
    std::vector<const Item *> pictures;
    int clears = 0;
    for (const Item &it : bitmaps.items) {
        if (it.cue) {
            pictures.push_back(&it);
        } else {
            ++clears;
        }
    }
    // Both sizes are checked before the loop below, which uses one index for the pictures and the
    // text items.
    ASSERT_EQ(pictures.size(), text.items.size());
    ASSERT_EQ(text.items.size(), 9u);
    ASSERT_EQ(bitmaps.cues.size(), 9u);  // clear events are not cues
    EXPECT_EQ(text.cues.size(), 9u);
    EXPECT_EQ(clears, 8);  // the last two cues touch, so one clear is replaced by a picture
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i]->start, text.items[i].start);
        EXPECT_EQ(pictures[i]->end, text.items[i].end);
        EXPECT_EQ(pictures[i]->frame.desc[0], 1u);
        // Each picture shows exactly one cue. Numbers go up by cue, so the clear events in between
        // do not use any.
        EXPECT_EQ(pictures[i]->cues, std::vector<uint32_t>{static_cast<uint32_t>(i + 1)});
    }
    EXPECT_EQ(text.items[2].label, "Tea and toast are served\nin the forward lounge.");
    EXPECT_EQ(text.items[6].label, "The lighthouse on your left\nwas built in 1881.");
}

TEST(LoadMedia, UnusableInputGetsAMessage) {
    std::string dir = ::testing::TempDir();
    std::string garbage = dir + "/garbage.mkv", no_subs = dir + "/nosubs.txt";
    // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
    // file before LoadMedia opens it.
    std::ofstream(garbage) << std::string(4096, '\x5a');
    // A valid metadata file that can be opened but holds no streams, so it gets past the "cannot
    // open" stage.
    std::ofstream(no_subs) << ";FFMETADATA1\ntitle=nothing here\n";
    struct Case {
        std::string path;
        int stream;
        const char *want;
    } cases[] = {
        {dir + "/does-not-exist.srt", 0, "cannot open"},
        {garbage, 0, "cannot open"},
        {no_subs, 0, "has no subtitle stream"},
        {SamplePath(), 2, "--sid must be 1..2"},
    };
    // In the last case, index 2 is one past the sample's two tracks. The index counts from 0 and
    // the message from 1, hence 1..2.
    for (const Case &c : cases) {
        kit::Media m;
        std::string err;
        EXPECT_FALSE(kit::LoadMedia(c.path, c.stream, Layout{}, &m, &err)) << c.path;
        EXPECT_NE(err.find(c.want), std::string::npos) << c.path << ": " << err;
    }
}

}  // namespace

int main(int argc, char **argv) {
    // A program starts in the plain C locale, and the C library reads multibyte characters by the
    // locale in force. UTF-8 is therefore selected before any test handles accented text.
    setlocale(LC_CTYPE, "C.UTF-8");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
