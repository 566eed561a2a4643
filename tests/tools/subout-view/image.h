// Reading pictures for the player's tests: PNG through FFmpeg, X window dumps
// (xwd) by hand.
#ifndef SUBOUT_TESTS_VIEW_IMAGE_H
#define SUBOUT_TESTS_VIEW_IMAGE_H

#include <stdint.h>

#include <string>
#include <vector>

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel
    const uint8_t *At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

bool ReadPng(const std::string &path, Image *out, std::string *err);
// A ZPixmap dump of a 24/32-bit TrueColor screen as `xwd -root` writes it.
bool ReadXwd(const std::string &path, Image *out, std::string *err);

#endif
