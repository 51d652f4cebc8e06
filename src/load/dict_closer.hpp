// The closing ">>" of every object's dictionary, found in one sweep of
// shared work.
//
// The object scan asks find_dict_close(data, len, q, len) for the "<<" after
// each header. Asked one by one, a damaged or crafted file whose
// dictionaries or strings never close (say "1 0 obj << (" repeated) makes
// every question read the rest of the file, which is quadratic in its size.
// DictCloser gives exactly find_dict_close's answers but reuses what earlier
// questions learnt:
// - a scan that meets a later question's "<<" as a token of its own knows
//   that question's answer too (the ">>" that brings its depth back), or
//   knows that it fails as well when the scan fails; a long scan remembers
//   the close of every "<<" it opens, so a later scan that joins its path
//   passes over those dictionaries at once;
// - a literal string scanned once records where every '(' inside it would
//   close as the start of a string of its own (the scan of a string depends
//   on nothing but where it starts);
// - the next '>' of a hex string and the next end of line of a comment are
//   remembered as forward searches.
// Files whose paths through the bytes meet only outside these cases can
// still cost more than linear time; ordinary files cost one pass.
//
// Relies on the token rules of find_dict_close in lex.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace quirecut {

class DictCloser {
public:
    // queries: the offsets of the "<<" that will be asked about, increasing.
    // long_scan and budget tune how much is remembered (tests vary them);
    // a budget of -1 means about one entry per four bytes of input.
    DictCloser(const uint8_t *buf, int64_t len, std::vector<int64_t> queries, int64_t long_scan = 4096,
               int64_t budget = -1);

    // find_dict_close(buf, len, queries[k], len).
    int64_t close(std::size_t k);

private:
    // Offset after the ')' closing the literal string opened at s, or -1.
    int64_t skip_string(int64_t s);
    // First byte at or after p that is '>' (or CR/LF for `eol`), or -1.
    int64_t next_byte(int64_t p, bool eol);

    // A dictionary a scan has opened and wants the close of: the ">>" that
    // restores depth_before closes it.
    static constexpr std::size_t not_a_query = SIZE_MAX;
    struct Open {
        std::size_t query;  // index of the question, or not_a_query
        int64_t pos;        // offset of the "<<"
        int64_t depth_before;
    };
    // A '(' inside a string being read, whose own string closes when the
    // level of the one being read falls to target.
    struct Pending {
        int64_t pos;
        int64_t target;
    };

    const uint8_t *buf_;
    int64_t len_;
    std::vector<int64_t> queries_;
    std::vector<int64_t> answers_;  // per query; `unknown` until found
    std::unordered_map<int64_t, int64_t> strings_;  // '(' offset -> end of its string, or -1
    std::unordered_map<int64_t, int64_t> dicts_;    // "<<" offset -> its close, or -1
    std::size_t budget_;                            // entries both may still take
    struct Forward {
        int64_t from = -1, answer = -1;  // no match in [from, answer); answer the first after
    } gt_, eol_;
    int64_t long_scan_;  // a scan or string this long remembers what it learns
    std::vector<Open> open_;        // working stack of close()
    std::vector<Pending> pending_;  // working stack of skip_string()
    static constexpr int64_t unknown = -2;
};

}  // namespace quirecut
