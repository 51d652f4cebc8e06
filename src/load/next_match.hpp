// Repeated forward searches for one keyword or name over the file bytes.
//
// Several load phases ask "where is the next X at or after p?" once per
// trailer or per object (the next "endstream", "endobj", "startxref",
// /Root, /Encrypt, /Catalog). Asked independently, a file with many such
// questions and few answers is scanned to its end each time, which makes the
// load quadratic in the file size. The set of occurrences that find_kw (or
// find_name with the whole file as limit) accepts does not depend on where a
// search starts, so one answer serves every later question that starts
// between the last start and that answer. NextMatch keeps that interval and
// gives exactly the answers of find_kw / find_name.
//
// A NextMatch may instead be given the list of every occurrence, made by the
// fused keyword walk of the load (keyword_scan.hpp): it then answers from
// the list and never searches.
//
// Relies on the boundary rules of lex.hpp: a keyword match tests the bytes
// next to it in the whole buffer, never the search start.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lex.hpp"
#include "load/keyword_scan.hpp"

namespace quirecut {

class NextMatch {
public:
    // kind: a keyword with find_kw boundaries, or "/name" with find_name's.
    enum Kind { keyword, name };

    // positions: every occurrence, in increasing order, as scan_keywords
    // lists them; null to search the bytes.
    NextMatch(const uint8_t *buf, int64_t len, Kind kind, const char *text,
              const std::vector<int64_t> *positions = nullptr)
        : buf_(buf), len_(len), kind_(kind), text_(text), n_(static_cast<int64_t>(std::strlen(text))),
          positions_(positions) {
        // Letters from most to least frequent in English text; the keyword's
        // letter latest in this list is looked for first.
        static constexpr char by_frequency[] = "etaoinsrhldcumfpgwybvkxjqz";
        int best = -1;
        for (int64_t k = 0; k < n_; k++) {
            const char *f = std::strchr(by_frequency, text_[k]);
            int rank = f ? static_cast<int>(f - by_frequency) : 26;
            if (rank > best) {
                best = rank;
                anchor_ = k;
            }
        }
    }

    // First occurrence starting at or after p: find_kw(buf, len, p, text) for
    // a keyword, find_name(buf, len, p, len, text) for a name.
    int64_t next(int64_t p) {
        if (p < 0) return -1;
        if (positions_ != nullptr) return from_list(p);
        if (known_ && p >= from_ && (answer_ < 0 || p <= answer_)) return answer_;
        if (known_ && p < from_) {
            // Only [p, from_) is new; beyond it the old answer holds.
            int64_t hit = search(p, from_);
            from_ = p;
            if (hit >= 0) answer_ = hit;
            return answer_;
        }
        answer_ = search(p, INT64_MAX);
        from_ = p;
        known_ = true;
        return answer_;
    }

    // find_name(buf, len, start, stop, text) for a name: the occurrences
    // valid for the whole buffer that end at or before the limit, plus one
    // that ends exactly at the limit (the limit counts as a boundary there).
    int64_t next_below(int64_t start, int64_t stop) {
        if (start < 0) return -1;
        int64_t limit = stop < len_ ? stop : len_;
        int64_t whole = next(start);
        int64_t width = kind_ == name ? n_ + 1 : n_;
        if (whole >= 0 && whole > limit - width) whole = -1;
        int64_t at_limit = limit - width;
        if (kind_ == name && at_limit >= start && at_limit >= 0 && buf_[at_limit] == '/' &&
            std::memcmp(buf_ + at_limit + 1, text_, static_cast<size_t>(n_)) == 0) {
            if (whole < 0 || at_limit < whole) return at_limit;
        }
        return whole;
    }

private:
    // The first listed position at or after p. The phases mostly ask in
    // increasing order, so the answer is first looked for at or just after
    // the previous one.
    int64_t from_list(int64_t p) {
        const std::vector<int64_t> &v = *positions_;
        const size_t n = v.size();
        size_t k = hint_;
        if (k < n && v[k] >= p && (k == 0 || v[k - 1] < p)) return v[k];
        if (k + 1 < n && v[k] < p && v[k + 1] >= p) {
            hint_ = k + 1;
            return v[k + 1];
        }
        k = static_cast<size_t>(std::lower_bound(v.begin(), v.end(), p) - v.begin());
        hint_ = k;
        return k < n ? v[k] : -1;
    }

    // First occurrence whose start lies in [p, before), or -1.
    int64_t search(int64_t p, int64_t before) {
        if (kind_ == keyword) {
            if (n_ == 0) return -1;
            int64_t last = len_ - n_;  // last possible start
            if (before - 1 < last) last = before - 1;
            // memchr looks for the keyword's rarest letter; each hit names
            // one candidate start.
            const uint8_t anchor = static_cast<uint8_t>(text_[anchor_]);
            for (int64_t a = p + anchor_; a <= last + anchor_; a++) {
                const void *hit = std::memchr(buf_ + a, anchor, static_cast<size_t>(last + anchor_ - a + 1));
                if (hit == nullptr) return -1;
                a = static_cast<const uint8_t *>(hit) - buf_;
                int64_t q = a - anchor_;
                if (std::memcmp(buf_ + q, text_, static_cast<size_t>(n_)) != 0) continue;
                if (q > 0 && is_word_byte(buf_[q - 1])) continue;
                if (q + n_ < len_ && is_word_byte(buf_[q + n_])) continue;
                return q;
            }
            return -1;
        }
        int64_t last = len_ - 1 - n_;
        if (before - 1 < last) last = before - 1;
        for (int64_t q = p; q <= last; q++) {
            const void *hit = std::memchr(buf_ + q, '/', static_cast<size_t>(last - q + 1));
            if (hit == nullptr) return -1;
            q = static_cast<const uint8_t *>(hit) - buf_;
            if (std::memcmp(buf_ + q + 1, text_, static_cast<size_t>(n_)) != 0) continue;
            if (q + 1 + n_ == len_ || !is_word_byte(buf_[q + 1 + n_])) return q;
        }
        return -1;
    }

    const uint8_t *buf_;
    int64_t len_;
    Kind kind_;
    const char *text_;
    int64_t n_;
    const std::vector<int64_t> *positions_;
    size_t hint_ = 0;  // index in *positions_ of the last answer
    int64_t anchor_ = 0;  // index in text_ of the letter memchr looks for
    bool known_ = false;
    int64_t from_ = 0;    // every occurrence at or after from_ ...
    int64_t answer_ = -1; // ... starts at answer_ or later (-1: there is none)
};

}  // namespace quirecut
