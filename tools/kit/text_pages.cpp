/*
 * Cuts time at the cue edges and lists, for each stretch between neighbouring cuts, the cues up in
 * it.
 */
#include "text_pages.h"

#include <algorithm>

namespace kit {

std::vector<TextPage> TextPages(const std::vector<CueSpan> &cues) {
    std::vector<int64_t> cuts;
    std::vector<size_t> order;
    for (size_t i = 0; i < cues.size(); ++i) {
        if (cues[i].end > cues[i].start) {
            cuts.push_back(cues[i].start);
            cuts.push_back(cues[i].end);
            order.push_back(i);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return cues[a].start < cues[b].start; });
    std::vector<TextPage> pages;
    // Cues 0-4000 and 2000-6000 give cuts 0, 2000, 4000, 6000 and pages {0}, {0, 1}, {1}. Testing
    // the page's start is enough, as no cue begins or ends inside a page.
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        TextPage page;
        page.start = cuts[k];
        page.end = cuts[k + 1];
        for (size_t i : order) {
            if (cues[i].start <= page.start && page.start < cues[i].end) {
                page.cues.push_back(i);
            }
        }
        if (!page.cues.empty()) {
            pages.push_back(std::move(page));
        }
    }
    return pages;
}

}  // namespace kit
