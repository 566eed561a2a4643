/*
 * Splits key lists into names and lays out key help as wrapped text; KeyHelpText makes each row
 * one word for Wrap, which breaks lines only between words.
 */
#include "bindings.h"

#include <sstream>

namespace kit {

std::vector<std::string> KeyNames(const char *keys) {
    std::vector<std::string> names;
    std::istringstream in(keys);
    for (std::string k; in >> k;) {
        names.push_back(k);
    }
    return names;
}

std::string Wrap(const std::vector<std::string> &words, const std::string &head,
                 const std::string &indent, size_t width) {
    std::string out, line = head;
    bool fresh = true;  // nothing but the head or the indent on the line yet
    for (const std::string &w : words) {
        // The 1 is the joining space. A fresh line takes its word whatever the length, so an
        // overlong word sticks out instead of being cut.
        if (!fresh && line.size() + 1 + w.size() > width) {
            out += line + "\n";
            line = indent;
            fresh = true;
        }
        // On a fresh line, only a non-empty head that differs from indent gets a space before its
        // word.
        if (!(fresh && (line.empty() || line == indent))) {
            line += " ";
        }
        line += w;
        fresh = false;
    }
    return out + line + "\n";
}

std::string KeyHelpText(const std::vector<KeyHelp> &rows, const std::string &head,
                        const std::string &indent, size_t width) {
    std::vector<std::string> words;
    for (size_t i = 0; i < rows.size(); ++i) {
        words.push_back(rows[i].keys + " " + rows[i].help + (i + 1 < rows.size() ? "," : "."));
    }
    return Wrap(words, head, indent, width);
}

}  // namespace kit
