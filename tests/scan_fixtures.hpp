// Scanned pages made at test time, shared by the page analysis tests and
// the batch tests: a gray raster, a letter page and a blank sheet as a
// scanner sees them, and a QR code drawn by qrencode (needs qrencode on the
// PATH; callers check for it). The rasters are coded into PDF images by
// the tests that use them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "oracles.hpp"

namespace qtest {

// A gray raster: one byte of luminance a pixel.
struct Raster {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // luminance, rows top to bottom
    Raster(int width, int height, uint8_t ground) : w(width), h(height), px(static_cast<size_t>(width * height), ground) {}
    void rect(int x, int y, int rw, int rh, uint8_t v) {
        for (int j = std::max(0, y); j < std::min(h, y + rh); j++)
            for (int i = std::max(0, x); i < std::min(w, x + rw); i++) px[static_cast<size_t>(j * w + i)] = v;
    }
    double dark_share() const {
        size_t n = 0;
        for (uint8_t v : px) n += v < 128;
        return static_cast<double>(n) / static_cast<double>(px.size());
    }
};

// A letter page as a scanner sees it: lines of words (dark bars) on a
// faint grey ground; `lines` lines, laid out by seed.
inline Raster letter_raster(int w, int h, int lines, uint32_t seed, uint8_t ground) {
    Raster r(w, h, ground);
    uint32_t s = seed * 2654435761u + 1;
    auto next = [&s](uint32_t n) {
        s = s * 1103515245u + 12345u;
        return (s >> 8) % n;
    };
    for (int i = 0; i < lines; i++) {
        const int y = 30 + i * 15;
        for (int x = 25 + static_cast<int>(next(10)); x < w - 60;) {
            const int word = 8 + static_cast<int>(next(30));
            r.rect(x, y, word, 6, static_cast<uint8_t>(20 + next(40)));
            x += word + 5;
        }
    }
    return r;
}

// A blank sheet as a scanner sees it: a faint grey ground with grain (gray
// scans only), a dozen specks, and a dark strip one pixel wide along the
// left edge, the sheet's shadow: well under half a percent of ink.
inline Raster blank_raster(int w, int h, uint32_t seed, bool gray) {
    Raster r(w, h, gray ? 236 : 255);
    uint32_t s = seed * 2246822519u + 7;
    auto next = [&s](uint32_t n) {
        s = s * 1103515245u + 12345u;
        return (s >> 8) % n;
    };
    if (gray)
        for (uint8_t &v : r.px) v = static_cast<uint8_t>(230 + next(12));
    for (int k = 0; k < 12; k++) r.rect(static_cast<int>(next(static_cast<uint32_t>(w))), static_cast<int>(next(static_cast<uint32_t>(h))), 1, 1, 30);
    r.rect(0, 0, 1, h, 50);
    return r;
}

// A QR code of text (qrencode's module matrix) drawn at (x, y), `module`
// pixels a module; false when qrencode fails.
inline bool draw_qr(Raster *r, const std::string &text, int x, int y, int module) {
    std::string ascii;
    if (run_command("qrencode -t ASCII -m 0 " + shell_quote(text), &ascii) != 0) return false;
    int row = 0;
    size_t at = 0;
    while (at < ascii.size()) {
        size_t end = ascii.find('\n', at);
        if (end == std::string::npos) end = ascii.size();
        const std::string line = ascii.substr(at, end - at);
        for (size_t c = 0; c + 1 < line.size(); c += 2)
            if (line[c] == '#') r->rect(x + static_cast<int>(c / 2) * module, y + row * module, module, module, 0);
        row++;
        at = end + 1;
    }
    return row > 0;
}

}  // namespace qtest
