/*
 * Turns a file's FFmpeg chapters into a list in milliseconds sorted by start, and answers from it
 * which chapter plays at a time and where a step leads. ChapterAt serves both the step and the
 * render loop's watch, and counts on the order ReadChapters leaves. Indexes run from 0 inside;
 * numbers typed, shown or traced run from 1.
 */
#include "chapters.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "controls.h"
#include "player.h"

namespace view {

std::vector<Chapter> ReadChapters(const AVFormatContext *fmt) {
    std::vector<Chapter> out;
    for (unsigned i = 0; i < fmt->nb_chapters; ++i) {
        const AVChapter *c = fmt->chapters[i];
        Chapter ch;
        ch.start = av_rescale_q(c->start, c->time_base, AVRational{1, 1000});
        ch.end = c->end > c->start ? av_rescale_q(c->end, c->time_base, AVRational{1, 1000}) : 0;
        const AVDictionaryEntry *title = av_dict_get(c->metadata, "title", nullptr, 0);
        ch.title = title ? title->value : "";
        out.push_back(ch);
    }
    // Must come before the ends are filled in, as a missing end is taken from the next entry.
    std::stable_sort(out.begin(), out.end(),
                     [](const Chapter &a, const Chapter &b) { return a.start < b.start; });
    // FFmpeg gives both values in microseconds: a start of 1400000 and a duration of 60000000 make
    // 61400 ms. 0 stands for unknown.
    const int64_t file_end =
        fmt->duration > 0 ? (fmt->start_time != AV_NOPTS_VALUE ? fmt->start_time : 0) / 1000 +
                                fmt->duration / 1000
                          : 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i].end <= out[i].start) {
            out[i].end = i + 1 < out.size() ? out[i + 1].start : file_end;
        }
    }
    return out;
}

int ChapterAt(const std::vector<Chapter> &chapters, int64_t t) {
    int at = -1;
    // Stops at the first later start, so the list must be sorted; of chapters with equal starts
    // the last one wins.
    for (size_t i = 0; i < chapters.size() && chapters[i].start <= t; ++i) {
        at = static_cast<int>(i);
    }
    return at;
}

int ChapterStep(const std::vector<Chapter> &chapters, int64_t t, int step) {
    const int at = ChapterAt(chapters, t);
    if (step > 0) {
        return at + 1;
    }
    // With starts 0 and 60000, a step back from 66000 is 6000 ms in and returns 1; from 63000 it
    // returns 0.
    if (at >= 0 && t - chapters[static_cast<size_t>(at)].start >= kChapterBackMs) {
        return at;
    }
    // Before the first chapter at is -1, and the step would otherwise give -2.
    return std::max(-1, at - 1);
}

std::string ChapterText(const std::vector<Chapter> &chapters, int i) {
    const std::string of = "/" + std::to_string(chapters.size());
    if (i < 0 || i >= static_cast<int>(chapters.size())) {
        return "Chapter: none" + of;
    }
    const std::string &title = chapters[static_cast<size_t>(i)].title;
    return "Chapter: " + std::to_string(i + 1) + of + (title.empty() ? "" : " " + title);
}

bool ParseChapters(const std::string &s, int *first, int *last) {
    auto number = [](const std::string &t, int *n) {
        // Four digits at most keep atoi from overflowing; the empty test refuses "2-" and "-3".
        if (t.empty() || t.size() > 4 || t.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        *n = atoi(t.c_str());
        return *n >= 1;
    };
    const size_t dash = s.find('-');
    *last = 0;
    if (dash == std::string::npos) {
        return number(s, first);
    }
    return number(s.substr(0, dash), first) && number(s.substr(dash + 1), last) && *last >= *first;
}

void ApplyChapterOption(Player *p) {
    const std::vector<Chapter> &ch = p->media.chapters;
    const int n = static_cast<int>(ch.size());
    const int first = p->opt.chapter, last = p->opt.chapter_last;
    if (first <= 0) {
        return;
    }
    if (first > n) {
        fprintf(stderr, "subout-view: %s has %d chapters: --chapter %d left out\n",
                p->opt.file.c_str(), n, first);
        return;
    }
    p->opt.start =
        std::max<int64_t>(0, ch[static_cast<size_t>(first - 1)].start - p->media.start_ms);
    if (last > n) {
        fprintf(stderr, "subout-view: %s has %d chapters: plays on to its end, not chapter %d's\n",
                p->opt.file.c_str(), n, last);
    } else if (last > 0 && ch[static_cast<size_t>(last - 1)].end > 0) {
        // Stays in media time, because WatchChapter compares opt.end with the clock directly.
        p->opt.end = ch[static_cast<size_t>(last - 1)].end;
    }
}

void WatchChapter(Player *p, Loop *l, int64_t now) {
    const std::vector<Chapter> &ch = p->media.chapters;
    // At --end playback is over: it enters no further chapter.
    if (ch.empty() || now < 0 || (p->opt.end >= 0 && now >= p->opt.end)) {
        return;
    }
    // Right after a seek the sound clock may read a little before the
    // target, which is where playback is.
    const int64_t from = p->segment_start.load();
    // With a target of 60000, a clock at 59950 counts as 60000, so the chapter before is not
    // announced for a moment.
    const int at = ChapterAt(ch, now < from && from - now < 200 ? from : now);
    if (at == l->file.chapter) {
        return;
    }
    // The first chapter found is recorded and traced, but not shown.
    if (l->file.chapter != Loop::File::kNoChapterYet) {
        ShowMessage(l, ChapterText(ch, at));
    }
    l->file.chapter = at;
    nlohmann::json e = p->trace.Event("chapter", now);
    e["chapter"] = at + 1;
    e["chapters"] = ch.size();
    if (at >= 0 && !ch[static_cast<size_t>(at)].title.empty()) {
        e["title"] = ch[static_cast<size_t>(at)].title;
    }
    p->trace.Write(e);
}

}  // namespace view
