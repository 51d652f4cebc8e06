// DictCloser: find_dict_close for every header's "<<", sharing the work of
// scans that pass over the same bytes. See dict_closer.hpp.
#include "load/dict_closer.hpp"

#include <cstring>
#include <new>
#include <utility>

#include "lex.hpp"

namespace quirecut {

DictCloser::DictCloser(const uint8_t *buf, int64_t len, std::vector<int64_t> queries, int64_t long_scan,
                       int64_t budget)
    : buf_(buf),
      len_(len),
      queries_(std::move(queries)),
      answers_(queries_.size(), unknown),
      // What is remembered is bounded so that a file made of parentheses
      // cannot make the tables much larger than the object table could be.
      budget_(budget >= 0 ? static_cast<size_t>(budget) : static_cast<size_t>(len > 0 ? len / 4 : 0) + 65536),
      long_scan_(long_scan) {}

int64_t DictCloser::next_byte(int64_t p, bool eol) {
    Forward &f = eol ? eol_ : gt_;
    // First match whose offset lies in [a, before).
    auto search = [&](int64_t a, int64_t before) -> int64_t {
        int64_t end = before < len_ ? before : len_;
        if (a >= end) return -1;
        if (!eol) {
            const void *hit = std::memchr(buf_ + a, '>', static_cast<size_t>(end - a));
            return hit ? static_cast<const uint8_t *>(hit) - buf_ : -1;
        }
        for (int64_t q = a; q < end; q++)
            if (buf_[q] == '\r' || buf_[q] == '\n') return q;
        return -1;
    };
    if (f.from >= 0 && p >= f.from && (f.answer < 0 || p <= f.answer)) return f.answer;
    if (f.from >= 0 && p < f.from) {
        int64_t hit = search(p, f.from);
        f.from = p;
        if (hit >= 0) f.answer = hit;
        return f.answer;
    }
    f.answer = search(p, INT64_MAX);
    f.from = p;
    return f.answer;
}

int64_t DictCloser::skip_string(int64_t s) {
    if (!strings_.empty()) {
        auto known = strings_.find(s);
        if (known != strings_.end()) return known->second;
    }

    // Every '(' met inside, escaped or not, could open a string of its own
    // later; it would start one byte after it, where this scan reads the
    // same tokens, and close when this string's level falls back to the
    // level it had there minus one. Only long strings are remembered: a
    // short one costs little to read again.
    std::vector<Pending> &pending = pending_;
    pending.clear();
    pending.push_back({s, 0});
    auto remember = [&](int64_t pos, int64_t end) {
        int64_t reach = end < 0 ? len_ : end;
        if (reach - s <= long_scan_ || budget_ == 0) return;
        if (strings_.emplace(pos, end).second) budget_--;
    };
    auto open_at = [&](int64_t pos, int64_t target) {
        if (pending.size() < budget_) pending.push_back({pos, target});
    };
    // A string already measured that starts at the '(' at pos: its end, -1
    // when it never closes, `unknown` when not known.
    auto measured = [&](int64_t pos) -> int64_t {
        if (strings_.empty()) return unknown;
        auto it = strings_.find(pos);
        return it == strings_.end() ? unknown : it->second;
    };

    int64_t level = 1;
    int64_t q = s + 1;
    bool failed = false;
    // The strings that close now that the level has fallen to `level`; end
    // is the offset after the closing ')'.
    auto resolve = [&](int64_t end) {
        while (!pending.empty() && pending.back().target == level) {
            remember(pending.back().pos, end);
            pending.pop_back();
        }
    };
    while (level > 0) {
        if (q >= len_) {
            failed = true;
            break;
        }
        uint8_t c = buf_[q];
        if (c == '\\') {
            if (q + 1 >= len_) {
                failed = true;
                break;
            }
            if (buf_[q + 1] == '(') {
                // A string known to start at the escaped '(' reads the
                // same tokens from here and closes where this one falls to
                // level - 1.
                int64_t inner = measured(q + 1);
                if (inner == -1) {
                    failed = true;
                    break;
                }
                if (inner != unknown) {
                    q = inner;
                    level--;
                    resolve(q);
                    continue;
                }
                open_at(q + 1, level - 1);
            }
            q += 2;
            continue;
        }
        if (c == '(') {
            // A nested string already measured is passed over whole: this
            // string is back at its level after it.
            int64_t inner = measured(q);
            if (inner == -1) {
                failed = true;
                break;
            }
            if (inner != unknown) {
                q = inner;
                continue;
            }
            level++;
            open_at(q, level - 1);
        } else if (c == ')') {
            level--;
            resolve(q + 1);
        }
        q++;
    }
    if (failed) {
        // Every string still open runs into the same end of the bytes.
        for (const Pending &o : pending) remember(o.pos, -1);
        return -1;
    }
    return q;
}

int64_t DictCloser::close(size_t k) {
    if (answers_[k] != unknown) return answers_[k];
    const int64_t start = queries_[k];
    // The dictionaries this scan has opened and wants to know the close
    // of, with the depth before their "<<": the ">>" that restores that
    // depth closes them. These are the later questions met as tokens,
    // and, once a scan has grown long, every "<<" it passes (a later
    // scan that joins its path then skips what it learnt).
    std::vector<Open> &open = open_;
    open.clear();
    auto settle = [&](const Open &o, int64_t answer) {
        if (o.query != not_a_query) {
            answers_[o.query] = answer;
        } else if (budget_ > 0 && dicts_.emplace(o.pos, answer).second) {
            budget_--;
        }
    };
    auto fail = [&]() -> int64_t {
        for (const Open &o : open) settle(o, -1);
        answers_[k] = -1;
        return -1;
    };
    if (start < 0 || start >= len_) return fail();
    size_t next_query = k;  // first question at or after p
    int64_t depth = 0;
    int64_t p = start;
    while (true) {
        uint8_t b = buf_[p];
        if (b == '<') {
            if (p + 1 >= len_) return fail();
            if (buf_[p + 1] == '<') {
                while (next_query < queries_.size() && queries_[next_query] < p) next_query++;
                bool is_query = next_query < queries_.size() && queries_[next_query] == p;
                // A known close stands for this scan too while it is
                // inside its own dictionary (depth 1 or more): it cannot
                // end before that dictionary does.
                int64_t known = unknown;
                if (depth >= 1) {
                    if (is_query) {
                        known = answers_[next_query];
                    } else if (!dicts_.empty()) {
                        auto it = dicts_.find(p);
                        if (it != dicts_.end()) known = it->second;
                    }
                }
                if (known == unknown) {
                    if (is_query) open.push_back({next_query, p, depth});
                    else if (p - start > long_scan_ && budget_ > open.size())
                        open.push_back({not_a_query, p, depth});
                    depth++;
                    p += 2;
                } else if (known < 0) {
                    return fail();  // the same bytes fail the same way
                } else {
                    p = known + 2;  // that whole dictionary, depth unchanged
                }
            } else {
                int64_t gt = next_byte(p + 1, false);  // hex string
                if (gt < 0) return fail();
                p = gt + 1;
            }
        } else if (b == '>') {
            if (p + 1 >= len_) return fail();
            if (buf_[p + 1] == '>') {
                depth--;
                if (!open.empty() && open.back().depth_before == depth) {
                    settle(open.back(), p);
                    open.pop_back();
                }
                if (depth == 0) {
                    answers_[k] = p;
                    return p;
                }
                p += 2;
            } else {
                p += 1;
            }
        } else if (b == '(') {
            if (p + 1 >= len_) return fail();
            int64_t end = skip_string(p);
            if (end < 0) return fail();
            p = end;
        } else if (b == '%') {
            int64_t eol = next_byte(p + 1, true);
            if (eol < 0) return fail();
            p = eol + 1;
        } else {
            p++;
        }
        if (p >= len_) return fail();
    }
}

}  // namespace quirecut
