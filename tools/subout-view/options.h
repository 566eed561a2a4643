// Command line of subout-view: the options both players share (command_line.h)
// and its own, and the help text.
#ifndef SUBOUT_VIEW_OPTIONS_H
#define SUBOUT_VIEW_OPTIONS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace view {

// How text subtitles look, as mpv's --sub-* options set it: sizes in pixels
// of a picture 720 high (scaled with the picture), as mpv counts them.
struct SubStyle {
    std::string font = "sans-serif";  // --sub-font
    double size = 55;                 // --sub-font-size
    uint32_t color = 0xffffff00;      // --sub-color: RRGGBB and transparency (0 opaque)
    double border = 3;                // --sub-border-size
    double margin_y = 22;             // --sub-margin-y
    // --sub-ass-override: what of the above (and --sub-scale, --sub-pos) an
    // ASS track that brings its own styles takes: nothing; scale and place
    // (yes, scale: the default); everything (force).
    enum Override { kNo, kYes, kForce } ass_override = kYes;
};

struct Options : kit::CommonOptions {
    bool audio = true;
    bool headless = false;
    bool status = false;
    std::string frames_dir;
    std::vector<int64_t> at;             // media times for --frames, ms
    std::vector<std::string> sub_files;  // --sub-file: tracks after the file's own
    bool sid_given = false;              // --sid on the command line
    bool fullscreen = false;             // -fs, --fs
    int loops = 0;                       // --loop N: plays again N times
    int aid = -2;                        // --aid: sound track ordinal, -1 none; -2 FFmpeg's best
    int win_w = 0, win_h = 0;            // --geometry WxH; 0: the picture's size
    std::vector<std::string> slang;      // --slang: languages to choose a track by
    std::vector<std::string> alang;      // --alang: languages to choose a sound track by
    bool mute = false;                   // --mute: start muted
    bool sub_auto = true;                // --sub-auto exact: FILE's name with .srt etc.
    double sub_scale = 1;                // --sub-scale: text size factor
    int sub_pos = 100;                   // --sub-pos: 100 the bottom, 0 the top
    int chapter = 0;                     // --chapter N[-M]: N from 1, 0 none
    int chapter_last = 0;                // its M, 0 none
    SubStyle style;
};

// Parses argv into o. Returns -1 to go on and play, otherwise the exit status;
// what is to be printed (help, version or the error) goes to *out, and
// *to_stdout says whether it belongs on stdout (help, version) or stderr
// (errors).
int ParseOptions(int argc, char **argv, Options *o, std::string *out, bool *to_stdout);

}  // namespace view

#endif
