// Deterministic sample data for the decoder's tests and benchmarks: random
// bytes, English-like text and PDF page-content-like operator streams, each
// a function of its size and seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace qtest {

inline std::string random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Words drawn with a skewed distribution, with punctuation and line breaks:
// compresses about as well as ordinary prose.
inline std::string text_like(size_t n, uint32_t seed) {
    static const char *const words[] = {
        "the",    "of",      "and",    "to",       "in",      "a",        "is",     "that",   "for",
        "it",     "as",      "was",    "with",     "be",      "by",       "on",     "not",    "he",
        "this",   "are",     "or",     "his",      "from",    "at",       "which",  "but",    "have",
        "an",     "had",     "they",   "you",      "were",    "their",    "one",    "all",    "we",
        "can",    "her",     "has",    "there",    "been",    "if",       "more",   "when",   "will",
        "would",  "who",     "so",     "no",       "document", "page",    "split",  "object", "stream",
        "reference", "table", "number", "offset",  "between", "because", "through", "however", "quickly",
        "Deflate", "Huffman", "window", "distance", "literal", "length", "symbol", "block", "header"};
    constexpr size_t nwords = sizeof words / sizeof words[0];
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(n + 16);
    size_t line = 0;
    while (s.size() < n) {
        // Squaring a uniform draw favours the common words at the front.
        double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        const char *w = words[static_cast<size_t>(u * u * nwords) % nwords];
        s += w;
        line += 1;
        uint32_t r = rng() % 100;
        if (r < 6) s += ',';
        else if (r < 10) s += '.';
        if (line > 12 && r % 3 == 0) {
            s += '\n';
            line = 0;
        } else {
            s += ' ';
        }
    }
    s.resize(n);
    return s;
}

// Text in the shape of PDF page content: text objects with fonts, positions
// and strings, path construction with real-number coordinates, colour
// changes and graphics-state saves.
inline std::string pdf_content_like(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(n + 256);
    char num[64];
    auto coord = [&](int range) {
        snprintf(num, sizeof num, "%d.%02u ", static_cast<int>(rng() % static_cast<uint32_t>(range)),
                 static_cast<unsigned>(rng() % 100));
        s += num;
    };
    const std::string text = text_like(1 << 16, seed ^ 0x5A5A5A5Au);
    size_t text_pos = 0;
    while (s.size() < n) {
        uint32_t r = rng() % 10;
        if (r < 5) {
            s += "BT\n/F";
            s += std::to_string(rng() % 4 + 1);
            s += ' ';
            s += std::to_string(rng() % 6 + 8);
            s += " Tf\n";
            coord(600);
            coord(800);
            s += "Td\n(";
            size_t len = rng() % 60 + 10;
            if (text_pos + len > text.size()) text_pos = 0;
            s.append(text, text_pos, len);
            text_pos += len;
            s += ") Tj\nET\n";
        } else if (r < 8) {
            coord(600);
            coord(800);
            s += "m\n";
            for (uint32_t k = rng() % 4 + 1; k > 0; --k) {
                coord(600);
                coord(800);
                s += "l\n";
            }
            s += (r == 5) ? "S\n" : "f\n";
        } else if (r == 8) {
            snprintf(num, sizeof num, "%.3f %.3f %.3f rg\n", (rng() % 1000) / 1000.0, (rng() % 1000) / 1000.0,
                     (rng() % 1000) / 1000.0);
            s += num;
        } else {
            s += "q\n1 0 0 1 ";
            coord(100);
            coord(100);
            s += "cm\n";
            coord(300);
            coord(300);
            coord(200);
            coord(200);
            s += "re\nW n\nQ\n";
        }
    }
    s.resize(n);
    return s;
}

}  // namespace qtest
