// Phase 10 of the load: the catalog, the root of the page tree, and the walk
// that records every leaf page in document order with the attributes it
// inherits (MediaBox, CropBox, Rotate, Resources).
//
// The walk is depth first, children in /Kids order. It keeps its own stack
// of frames instead of recursing, so a tree thousands of levels deep (each
// node the only kid of its parent) cannot exhaust the call stack; each frame
// holds what one recursive call would: the node's effective attributes, its
// child list and the next child to visit. A failure anywhere below the root
// fails the walk as a whole.
//
// Relies on the consolidated object table and its index (doc_find_obj is
// O(1)), on obj_type, parse_box and entry_range for the bytes of one object,
// and on the search primitives of lex.hpp.
#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"
#include "lex.hpp"
#include "limits.hpp"
#include "load/next_match.hpp"
#include "load/phases.hpp"

namespace quirecut {

namespace {

// Where a node's own /Resources come from.
enum class ResKind { none, ref, inline_dict };

// What one object says about itself, independent of its ancestors. Read once
// per object, so a page listed many times is read once.
struct OwnAttrs {
    const uint8_t *buf = nullptr;  // the bytes searched (file or object text)
    ObjKind type = ObjKind::other;
    bool has_media = false;
    double media[4] = {0, 0, 0, 0};
    bool has_crop = false;
    double crop[4] = {0, 0, 0, 0};
    bool has_rotate = false;
    int64_t rotate = 0;  // already normalised to 0..359
    ResKind res = ResKind::none;
    int64_t res_ref = 0;                     // ResKind::ref: the object number
    int64_t res_start = 0, res_end = 0;      // ResKind::inline_dict: "<<" .. ">>" in buf
    int64_t kids_start = -1;                 // first byte after "[" of /Kids, or -1
    int64_t range_end = 0;                   // end of the searched bytes
    int64_t kids_cap = page_kids_min_slots;  // most references read from /Kids
    bool untyped = false;                    // type from untyped_kind (a reading as readers make)
};

// The effective attributes of a node, handed to its children. The inline
// resources text is borrowed from the node that owns it; owners are frames
// that stay on the stack while their descendants are visited.
struct Inherited {
    int64_t rotate = 0;
    bool has_media = false;
    double media[4] = {0, 0, 0, 0};
    bool has_crop = false;
    double crop[4] = {0, 0, 0, 0};
    int64_t res_obj = -1;
    const std::string *res_inline = nullptr;
};

// One Pages node being visited: what a recursive call would keep.
struct Frame {
    Inherited attrs;                          // this node's effective values
    std::unique_ptr<std::string> own_inline;  // its own inline resources, if any
    std::vector<int64_t> kids;                // child numbers in /Kids order (see InlineKid)
    size_t next = 0;                          // next child to visit
};

// A dictionary written inline in a /Kids array, which a reading of the
// tree as PDF readers make takes for a kid like a reference. It stands in
// the kid list as -(its index + 1) in the walk's list of them.
struct InlineKid {
    const uint8_t *buf = nullptr;  // the holder's bytes (file or object text)
    int64_t start = 0, end = 0;    // "<<" .. past ">>"
    int64_t holder = 0;            // the indirect object whose bytes hold it
};

constexpr double default_media[4] = {0, 0, 612, 792};

// Copies text into a new string.
void copy_text(std::unique_ptr<std::string> &dst, const uint8_t *p, size_t n) {
    dst = std::make_unique<std::string>(reinterpret_cast<const char *>(p), n);
}

// Gives an empty page table room for `expected` pages at once, so that a
// large document is not copied and mapped afresh at every doubling; small
// tables grow cheaply in reused heap memory and are left alone. A guess far
// too large costs nothing but the array: fit_pages gives the rest back.
void presize_pages(std::vector<PageEntry> *pages, int64_t expected) {
    if (pages->capacity() != 0 || expected <= 4096) return;
    pages->reserve(static_cast<size_t>(expected));
}

// Gives back the room of a table that holds less than half of it.
void fit_pages(std::vector<PageEntry> *pages) {
    if (pages->size() < pages->capacity() / 2) pages->shrink_to_fit();
}

// The names searched in every node, over the file bytes. A node's range runs
// to its "endobj", or to the end of the file when a damaged file has none;
// searching each such range afresh for a name it lacks would read the rest
// of the file once per page. NextMatch answers as find_name does, reusing
// earlier answers.
// With the keyword walk's index, they answer from its lists.
struct NodeNames {
    NodeNames(const PdfDoc &doc, const KeywordIndex *ix)
        : media(doc.data.get(), doc.len, NextMatch::name, "MediaBox", ix ? &ix->media_names : nullptr),
          crop(doc.data.get(), doc.len, NextMatch::name, "CropBox", ix ? &ix->crop_names : nullptr),
          rotate(doc.data.get(), doc.len, NextMatch::name, "Rotate", ix ? &ix->rotate_names : nullptr),
          resources(doc.data.get(), doc.len, NextMatch::name, "Resources", ix ? &ix->resources_names : nullptr),
          kids(doc.data.get(), doc.len, NextMatch::name, "Kids", ix ? &ix->kids_names : nullptr) {}
    NextMatch media, crop, rotate, resources, kids;
    // Every range searched directly, never past its end: for a walk that
    // reads only some objects of a file read on demand.
    bool direct = false;
};

// Plain entries whose range is at most this long are searched directly;
// a longer range (an object without "endobj" runs to the end of the file)
// goes through the file's NextMatch, which keeps the walk linear.
constexpr int64_t direct_search_max = 4096;

// The names read in every node, in the order of NodeNames.
constexpr const char *node_names[] = {"MediaBox", "CropBox", "Rotate", "Resources", "Kids"};
constexpr int node_name_count = 5;

// find_name(buf, len, start, stop, name) for each of node_names, in one
// pass over the bytes: the first "/" that starts an occurrence of a name
// (followed by a boundary, or by the limit) answers for that name.
void find_node_names_directly(const uint8_t *buf, int64_t len, int64_t start, int64_t stop, int64_t *found) {
    const int64_t limit = len < stop ? len : stop;
    int64_t n[node_name_count];
    int left = node_name_count;
    for (int j = 0; j < node_name_count; j++) {
        found[j] = -1;
        n[j] = static_cast<int64_t>(std::strlen(node_names[j]));
    }
    const int64_t last = limit - 1 - 4;  // the shortest name, /Kids, starts here at the latest
    for (int64_t p = start; p <= last && left > 0; p++) {
        const void *hit = std::memchr(buf + p, '/', static_cast<size_t>(last - p + 1));
        if (hit == nullptr) break;
        p = static_cast<const uint8_t *>(hit) - buf;
        for (int j = 0; j < node_name_count; j++) {
            if (found[j] >= 0 || p > limit - 1 - n[j]) continue;
            if (std::memcmp(buf + p + 1, node_names[j], static_cast<size_t>(n[j])) != 0) continue;
            if (p + 1 + n[j] == limit || !is_word_byte(buf[p + 1 + n[j]])) {
                found[j] = p;
                left--;
            }
        }
    }
}

// find_name over the entry's bytes for each of node_names: in an
// object-stream text, directly; in the file (of file_len bytes), directly
// over a short range, else through the file's NextMatch, which gives the
// same answers.
void find_node_names(NodeNames &names, const ObjEntry &e, const uint8_t *buf, int64_t file_len, int64_t start,
                     int64_t end, int64_t *found) {
    if (e.in_objstm) return find_node_names_directly(buf, end, start, end, found);
    if (names.direct || end - start <= direct_search_max)
        return find_node_names_directly(buf, file_len, start, end, found);
    NextMatch *matches[node_name_count] = {&names.media, &names.crop, &names.rotate, &names.resources, &names.kids};
    for (int j = 0; j < node_name_count; j++) found[j] = matches[j]->next_below(start, end);
}

// Where the /Kids array whose first element is at `from` closes: the
// offset of its "]", passing over nested arrays, dictionaries, strings and
// comments; -1 when it does not close below end. *inline_dict is set when
// the array holds a dictionary.
int64_t kids_close(const uint8_t *buf, int64_t from, int64_t end, bool *inline_dict) {
    int64_t depth = 0;
    for (int64_t p = from; p < end;) {
        const uint8_t b = buf[p];
        if (b == '[') {
            depth++;
            p++;
        } else if (b == ']') {
            if (depth == 0) return p;
            depth--;
            p++;
        } else if (b == '<' && p + 1 < end && buf[p + 1] == '<') {
            *inline_dict = true;
            const int64_t c = find_dict_close(buf, end, p, end);
            if (c < 0) return -1;
            p = c + 2;
        } else if (b == '<') {
            const void *gt = std::memchr(buf + p + 1, '>', static_cast<size_t>(end - p - 1));
            if (gt == nullptr) return -1;
            p = static_cast<const uint8_t *>(gt) - buf + 1;
        } else if (b == '(') {
            p = skip_literal_string(buf, p, end);
            if (p < 0) return -1;
        } else if (b == '%') {
            p = skip_comment(buf, p, end);
            if (p < 0) return -1;
        } else {
            p++;
        }
    }
    return -1;
}

// The kind a reading of the tree as PDF readers make gives a dictionary
// that range_type takes for neither a page nor a node: one with a
// top-level /Count is a node (without kids), one without a /Type key a
// page; anything else (another /Type, no dictionary) is no part of the
// tree.
ObjKind untyped_kind(const uint8_t *buf, int64_t start, int64_t end) {
    const int64_t d = skip_pdf_ws(buf, start, end);
    if (d + 1 >= end || buf[d] != '<' || buf[d + 1] != '<') return ObjKind::other;
    if (find_key_top(buf, end, d, end, "Count") >= 0) return ObjKind::pages;
    if (find_name_top(buf, end, d, end) < 0) return ObjKind::page;
    return ObjKind::other;
}

// The attributes in buf[start..end) whose names were found at `at` (in the
// order of node_names; -1 for none), into *a, whose type is set.
void parse_own(OwnAttrs *out, const uint8_t *buf, int64_t end, const int64_t at[node_name_count]) {
    OwnAttrs &a = *out;
    // parse_box from the name's own solidus reads the same first occurrence.
    int64_t f = at[0];
    a.has_media = f >= 0 && parse_box(buf, end, f, "MediaBox", a.media) == 1;
    f = at[1];
    a.has_crop = f >= 0 && parse_box(buf, end, f, "CropBox", a.crop) == 1;

    f = at[2];
    if (f >= 0) {
        int64_t q = skip_pdf_ws(buf, f + 7, end);
        int64_t before = q;
        int64_t v = parse_int_at(buf, end, &q);
        if (q != before) {
            a.has_rotate = true;
            a.rotate = ((v % 360) + 360) % 360;
        }
    }

    f = at[3];
    if (f >= 0) {
        int64_t q = skip_pdf_ws(buf, f + 10, end);
        if (q < end && is_digit(buf[q])) {
            // "N G R" (the generation may be missing); the byte after R is
            // not examined.
            int64_t n = parse_int_at(buf, end, &q);
            q = skip_pdf_ws(buf, q, end);
            if (q < end && is_digit(buf[q])) {
                parse_int_at(buf, end, &q);
                q = skip_pdf_ws(buf, q, end);
            }
            if (q < end && buf[q] == 'R') {
                a.res = ResKind::ref;
                a.res_ref = n;
            }
        } else if (q + 1 < end && buf[q] == '<' && buf[q + 1] == '<') {
            int64_t c = find_dict_close(buf, end, q, end);
            if (c > q) {
                a.res = ResKind::inline_dict;
                a.res_start = q;
                a.res_end = c + 2;
            }
        }
    }

    if (a.type == ObjKind::pages) {
        // Only a direct array is read; "/Kids 12 0 R" gives no children.
        f = at[4];
        if (f >= 0) {
            int64_t q = skip_pdf_ws(buf, f + 5, end);
            if (q < end && buf[q] == '[') a.kids_start = q + 1;
        }
    }
}

// For a reading as PDF readers make: a node whose /Kids array holds
// dictionaries states only what stands outside that array (the
// dictionaries state their own), so its names are found again there.
void exclude_inline_kids(OwnAttrs *a, const uint8_t *buf, int64_t start, int64_t end) {
    if (a->kids_start < 0) return;
    bool inline_dict = false;
    const int64_t close = kids_close(buf, a->kids_start, end, &inline_dict);
    // An array that does not close inside the node is damaged: the keys
    // after it (its "dictionaries" are the node's own values) stay the
    // node's, as the strict reading takes them.
    if (!inline_dict || close < 0) return;
    int64_t before[node_name_count], after[node_name_count], at[node_name_count];
    find_node_names_directly(buf, end, start, a->kids_start - 1, before);
    find_node_names_directly(buf, end, close + 1, end, after);
    for (int j = 0; j < node_name_count; j++) at[j] = before[j] >= 0 ? before[j] : after[j];
    OwnAttrs again;
    again.buf = a->buf;
    again.type = a->type;
    again.range_end = a->range_end;
    again.kids_cap = a->kids_cap;
    again.untyped = a->untyped;
    parse_own(&again, buf, end, at);
    again.kids_start = a->kids_start;  // /Kids itself is where it was
    *a = again;
}

// Reads the attributes an object states itself. With reader set, the
// object is classified as PDF readers take it (range_type, then
// untyped_kind) and a /Kids array holding dictionaries is read apart.
OwnAttrs read_own(const PdfDoc &doc, const ObjEntry &e, NodeNames &names, bool reader = false) {
    OwnAttrs a;
    SearchRange r = entry_range(doc.data.get(), doc.len, e);
    const uint8_t *buf = r.buf;
    const int64_t start = r.start < 0 ? 0 : r.start;  // no dictionary: from the file's first byte
    const int64_t end = r.end;
    a.buf = buf;
    a.range_end = end;
    a.type = obj_type(doc.data.get(), doc.len, e);
    if (buf == nullptr || end <= start) return a;
    if (reader && a.type == ObjKind::other && (e.in_objstm || e.dict_off >= 0)) {
        a.type = untyped_kind(buf, start, end);
        a.untyped = a.type != ObjKind::other;
    }

    int64_t at[node_name_count];
    find_node_names(names, e, buf, doc.len, start, end, at);
    parse_own(&a, buf, end, at);
    if (a.type == ObjKind::pages) {
        // Bounded by the node's size (see page_kids_min_slots).
        if (e.in_objstm) a.kids_cap = e.text_len / page_kids_bytes_per_slot + page_kids_min_slots;
        else if (e.endobj_off > e.hdr_off)
            a.kids_cap = (e.endobj_off - e.hdr_off) / page_kids_bytes_per_slot + page_kids_min_slots;
        if (reader) exclude_inline_kids(&a, buf, start, end);
    }
    return a;
}

// The attributes of a dictionary written inline in /Kids, classified as
// PDF readers take it.
OwnAttrs read_inline(const InlineKid &k) {
    OwnAttrs a;
    a.buf = k.buf;
    a.range_end = k.end;
    a.type = range_type(k.buf, k.start, k.end);
    if (a.type == ObjKind::other) a.type = untyped_kind(k.buf, k.start, k.end);
    int64_t at[node_name_count];
    find_node_names_directly(k.buf, k.end, k.start, k.end, at);
    parse_own(&a, k.buf, k.end, at);
    if (a.type == ObjKind::pages) {
        a.kids_cap = (k.end - k.start) / page_kids_bytes_per_slot + page_kids_min_slots;
        exclude_inline_kids(&a, k.buf, k.start, k.end);
    }
    return a;
}

// parse_int_at(buf, len, pos), read directly when a digit stands at *pos
// (as at nearly every element of a /Kids array).
int64_t digits_at(const uint8_t *buf, int64_t len, int64_t *pos) {
    int64_t p = *pos;
    if (p < 0 || p >= len || !is_digit(buf[p])) return parse_int_at(buf, len, pos);
    uint64_t value = 0;
    while (p < len && is_digit(buf[p])) value = value * 10u + static_cast<uint64_t>(buf[p++] - '0');
    *pos = p;
    return static_cast<int64_t>(value);
}

// Reads the references of a /Kids array into kids. Returns -2 when the array
// holds an inline dictionary, else 0; with inline_kids, such a dictionary
// is a kid too, added to that list with the holder given. Elements that
// are not references (null, names, bare numbers) are passed over.
int read_kids(const OwnAttrs &a, std::vector<int64_t> &kids, std::vector<InlineKid> *inline_kids = nullptr,
              int64_t holder = 0) {
    if (a.kids_start < 0) return 0;
    const uint8_t *buf = a.buf;
    const int64_t end = a.range_end;
    int64_t p = a.kids_start;
    while (static_cast<int64_t>(kids.size()) < a.kids_cap) {
        p = skip_pdf_ws(buf, p, end);
        if (p >= end || buf[p] == ']') break;
        if (buf[p] == '<' && p + 1 < end && buf[p + 1] == '<') {
            if (inline_kids == nullptr) return -2;
            const int64_t c = find_dict_close(buf, end, p, end);
            if (c < 0) break;
            inline_kids->push_back(InlineKid{buf, p, c + 2, holder});
            kids.push_back(-static_cast<int64_t>(inline_kids->size()));
            p = c + 2;
            continue;
        }
        int64_t q = p;
        int64_t v = digits_at(buf, end, &q);
        if (q == p) {
            p++;
            continue;
        }
        if (v <= 0) {
            p = q + 1;
            continue;
        }
        q = skip_pdf_ws(buf, q, end);
        if (q < end && is_digit(buf[q])) {
            digits_at(buf, end, &q);
            q = skip_pdf_ws(buf, q, end);
        }
        if (q >= end) break;
        if (buf[q] == 'R') {
            kids.push_back(v);
            p = q + 1;
        } else {
            p = q;  // examined again as the start of an element
        }
    }
    return 0;
}

// Records the leaf page `node` with its effective attributes.
void record_page(std::vector<PageEntry> *pages, int64_t node, const OwnAttrs &a, const Inherited &inh) {
    PageEntry pe;
    pe.obj = node;
    pe.rotate = a.has_rotate ? a.rotate : inh.rotate;
    pe.has_media = 1;
    const double *media = a.has_media ? a.media : (inh.has_media ? inh.media : default_media);
    std::memcpy(pe.media, media, sizeof pe.media);
    if (a.has_crop || inh.has_crop) {
        pe.has_crop = 1;
        std::memcpy(pe.crop, a.has_crop ? a.crop : inh.crop, sizeof pe.crop);
    }
    // Own resources (a reference or an inline dictionary) replace the
    // inherited ones; otherwise the page takes its parent's number and a
    // private copy of its parent's text.
    int64_t res_obj = 0;
    std::unique_ptr<std::string> text;
    if (a.res == ResKind::ref) {
        res_obj = a.res_ref;
    } else if (a.res == ResKind::inline_dict) {
        copy_text(text, a.buf + a.res_start, static_cast<size_t>(a.res_end - a.res_start));
        res_obj = -1;
    } else {
        res_obj = inh.res_obj;
        if (inh.res_inline)
            copy_text(text, reinterpret_cast<const uint8_t *>(inh.res_inline->data()), inh.res_inline->size());
    }
    if (res_obj > 0 || text) {
        pe.has_resources = 1;
        pe.res_own = a.res == ResKind::ref || a.res == ResKind::inline_dict ? 1 : 0;
        pe.res_obj = res_obj;
        if (text) pe.res_inline = std::move(*text);
    }
    pages->push_back(std::move(pe));
}

// The direct integer after a node's /Count, or -1 (none, negative, or a
// reference).
int64_t node_count(const PdfDoc &doc, const ObjEntry &e) {
    const SearchRange r = entry_range(doc.data.get(), doc.len, e);
    if (r.buf == nullptr) return -1;
    const int64_t start = r.start < 0 ? 0 : r.start;
    const int64_t f = find_name(r.buf, r.end, start, r.end, "Count");
    if (f < 0) return -1;
    int64_t q = skip_pdf_ws(r.buf, f + 6, r.end);
    const int64_t before = q;
    const int64_t v = parse_int_at(r.buf, r.end, &q);
    if (q == before || v < 0) return -1;
    q = skip_pdf_ws(r.buf, q, r.end);
    if (q < r.end && is_digit(r.buf[q])) return -1;  // "N G R"
    return v;
}

// The attributes a node hands to its kids, from its own and its parent's.
void inherit(const OwnAttrs &a, const Inherited &inh, Inherited *mine, std::unique_ptr<std::string> *own_inline) {
    mine->rotate = a.has_rotate ? a.rotate : inh.rotate;
    mine->has_media = a.has_media || inh.has_media;
    std::memcpy(mine->media, a.has_media ? a.media : inh.media, sizeof mine->media);
    mine->has_crop = a.has_crop || inh.has_crop;
    std::memcpy(mine->crop, a.has_crop ? a.crop : inh.crop, sizeof mine->crop);
    if (a.res == ResKind::ref) {
        mine->res_obj = a.res_ref;
        mine->res_inline = nullptr;
    } else if (a.res == ResKind::inline_dict) {
        copy_text(*own_inline, a.buf + a.res_start, static_cast<size_t>(a.res_end - a.res_start));
        mine->res_obj = -1;
        mine->res_inline = own_inline->get();
    } else {
        mine->res_obj = inh.res_obj;
        mine->res_inline = inh.res_inline;
    }
}

// What a walk that reads the tree as PDF readers do found beyond the
// pages: the dictionaries written inline in /Kids, the pages among them
// (numbered from first_number on, in the order recorded), and whether the
// tree needed this reading at all.
struct ReaderWalk {
    std::vector<InlineKid> kids;
    std::vector<size_t> pages;  // per inline page: its index in kids
    int64_t first_number = 0;
    bool mended = false;
    // A kid whose number the table does not define fails the walk all the
    // same: for a table from the cross-reference data, which the scan may
    // complete.
    bool missing_fails = false;
};

// The walk over the tree below `root`. Returns the page count after it, -2
// when the root's own /Kids holds an inline dictionary, -1 for any other
// failure. With `reader`, the tree is read as PDF readers read it, and
// nothing below the root fails the walk: a dictionary written inline in
// /Kids is a kid like a referenced one, a node already entered (a loop, or
// a subtree listed twice) is passed over, as is a kid that is neither a
// page nor a node (a missing object, a number, a font); a dictionary with
// no /Type is a node by /Kids or /Count and otherwise a page.
int64_t resolve_pages(const PdfDoc &doc, int64_t root, std::vector<PageEntry> *pages, uint8_t *visited,
                      const KeywordIndex *index, ReaderWalk *reader = nullptr) {
    // An object's own attributes are kept from its second visit on (a page
    // listed many times); a first visit reads them into scratch, which
    // stays valid until the next call.
    constexpr int32_t never = -1, once = -2;
    std::vector<int32_t> memo_index(static_cast<size_t>(doc.obj_count()), never);
    std::vector<OwnAttrs> memo;
    OwnAttrs scratch;
    NodeNames names(doc, index);
    const bool loose = reader != nullptr;
    auto own_of = [&](int32_t k) -> const OwnAttrs & {
        int32_t &slot = memo_index[static_cast<size_t>(k)];
        if (slot >= 0) return memo[static_cast<size_t>(slot)];
        if (slot == never) {
            slot = once;
            scratch = read_own(doc, doc_entry(doc, k), names, loose);
            return scratch;
        }
        slot = static_cast<int32_t>(memo.size());
        memo.push_back(read_own(doc, doc_entry(doc, k), names, loose));
        return memo.back();
    };

    std::vector<Frame> stack;
    // Visits one node with the attributes of its parent: a Page is recorded
    // (1), a Pages node gets a frame on the stack (0), anything else fails
    // (-1), or, read as readers do, is passed over (0).
    auto pass_over = [&]() -> int {
        if (!loose) return -1;
        reader->mended = true;
        return 0;
    };
    auto visit = [&](int64_t node, const Inherited &inh) -> int {
        OwnAttrs inline_attrs;
        const OwnAttrs *own = &inline_attrs;
        int64_t holder = node;
        if (node < 0) {
            // A dictionary written inline in /Kids (read as readers do only).
            const size_t at = static_cast<size_t>(-(node + 1));
            inline_attrs = read_inline(reader->kids[at]);
            holder = reader->kids[at].holder;
            reader->mended = true;
            if (inline_attrs.type == ObjKind::page) {
                // Written as an object of its own, numbered after the file's.
                const int64_t num = reader->first_number + static_cast<int64_t>(reader->pages.size());
                reader->pages.push_back(at);
                record_page(pages, num, inline_attrs, inh);
                return 1;
            }
        } else {
            int32_t k = doc_find_obj(doc, node);
            if (k < 0) return loose && !reader->missing_fails ? pass_over() : -1;
            own = &own_of(k);
        }
        const OwnAttrs &a = *own;
        if (a.untyped) reader->mended = true;
        if (a.type == ObjKind::page) {
            record_page(pages, node, a, inh);
            return 1;
        }
        if (a.type != ObjKind::pages) return pass_over();
        // A node entered twice is a cycle, or a subtree with two parents.
        if (node > 0) {
            if (visited[node]) return pass_over();
            visited[node] = 1;
        }
        Frame f;
        inherit(a, inh, &f.attrs, &f.own_inline);
        int rk = read_kids(a, f.kids, loose ? &reader->kids : nullptr, holder);
        if (rk < 0) return rk;
        stack.push_back(std::move(f));
        return 0;
    };

    Inherited at_root;  // rotation 0, no boxes, resources -1, no text
    int r = visit(root, at_root);
    if (r < 0) return r;
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next == top.kids.size()) {
            stack.pop_back();
            continue;
        }
        int64_t child = top.kids[top.next++];
        Inherited inh = top.attrs;  // copied: visit may move the frames
        // One bad child fails its parent and so every ancestor up to the
        // root; an inline dictionary below the root counts as that.
        if (visit(child, inh) < 0) return -1;
    }
    return static_cast<int64_t>(pages->size());
}

int64_t tree_root_of(const PdfDoc &doc, int32_t ck) {
    // The page tree root: the catalog itself when it is a page or a tree
    // node, else the first /Pages followed by an object number above 0. A
    // catalog with a /Type /Catalog entry that counts as a tree node only
    // for a /Kids key inside it (no /Type /Pages) looks for /Pages first:
    // the /Kids of a name tree in its /Names (Ghostscript writes
    // attachments so) would otherwise stand for the page tree. Without a
    // /Pages number it is the tree node after all.
    const ObjEntry &cat = doc_entry(doc, ck);
    const ObjKind ct = obj_type(doc.data.get(), doc.len, cat);
    const SearchRange cr = entry_range(doc.data.get(), doc.len, cat);
    const int64_t cstart = cr.start < 0 ? 0 : cr.start;
    int64_t listed = -1;  // the /Pages number
    if (cr.buf != nullptr) {
        for (int64_t f = find_name(cr.buf, cr.end, cstart, cr.end, "Pages"); f >= 0 && listed < 0;
             f = find_name(cr.buf, cr.end, f + 1, cr.end, "Pages")) {
            int64_t q = skip_pdf_ws(cr.buf, f + 6, cr.end);
            int64_t v = parse_int_at(cr.buf, cr.end, &q);
            if (v > 0) listed = v;
        }
    }
    const bool node = ct == ObjKind::pages && cr.buf != nullptr;
    bool named_catalog = node && type_names(cr.buf, cstart, cr.end, "Catalog") &&
                         !type_names(cr.buf, cstart, cr.end, "Pages");
    // A /Pages number that names no object is followed (and the walk
    // fails) whenever the catalog names /Catalog anywhere, as a value, in
    // a string or beside /Type /Pages too: its own /Kids does not stand in
    // for a missing tree.
    if (!named_catalog && node && listed > 0 && doc_find_obj(doc, listed) < 0 &&
        find_name(cr.buf, cr.end, cstart, cr.end, "Catalog") >= 0)
        named_catalog = true;
    if (ct != ObjKind::other && !named_catalog) return doc.catalog;
    if (listed > 0) return listed;
    return named_catalog ? doc.catalog : -1;
}

// Gives each page that the walk found written inline in /Kids a table
// entry of its own, numbered from walk.first_number on: an entry of the
// kind an object stream makes, whose text is the dictionary in its
// holder's bytes.
void add_inline_pages(PdfDoc *doc, const ReaderWalk &walk) {
    if (walk.pages.empty()) return;
    doc->first_inline_page = walk.first_number;
    doc->inline_page_holders.reserve(walk.pages.size());
    doc->objs.reserve(doc->objs.size() + walk.pages.size());
    for (size_t i = 0; i < walk.pages.size(); i++) {
        const InlineKid &k = walk.kids[walk.pages[i]];
        ObjEntry o;  // every offset 0, as for any object-stream entry
        o.num = walk.first_number + static_cast<int64_t>(i);
        o.in_objstm = 1;
        o.text = k.buf + k.start;
        o.text_len = k.end - k.start;
        doc->objs.push_back(o);
        doc->inline_page_holders.push_back(k.holder);
    }
    doc->max_obj = walk.first_number + static_cast<int64_t>(walk.pages.size()) - 1;
    doc_build_index(doc);
}

}  // namespace

int load_page_tree(const char *path, PdfDoc *doc, const KeywordIndex *index, bool reader) {
    const uint8_t *data = doc->data.get();
    const int64_t len = doc->len;

    // The catalog: the trailer's /Root when that object exists, else the
    // first object naming /Catalog, else object 1.
    doc->catalog = doc->root;
    if (!(doc->root >= 0 && doc_find_obj(*doc, doc->root) >= 0)) {
        doc->repairs |= repair_catalog;
        doc->catalog = -1;
        NextMatch catalog_name(data, len, NextMatch::name, "Catalog", index ? &index->catalog_names : nullptr);
        for (int32_t k = 0; k < doc->obj_count() && doc->catalog < 0; k++) {
            const ObjEntry &e = doc_entry(*doc, k);
            SearchRange r = entry_range(data, len, e);
            int64_t start = r.start < 0 ? 0 : r.start;
            int64_t hit = e.in_objstm ? (r.buf ? find_name(r.buf, r.end, start, r.end, "Catalog") : -1)
                                      : catalog_name.next_below(start, r.end);
            if (hit >= 0) doc->catalog = e.num;
        }
        if (doc->catalog < 0) doc->catalog = 1;
    }
    int32_t ck = doc_find_obj(*doc, doc->catalog);
    if (ck < 0) {
        set_error("Catalog has no /Pages reference in '%s'", path);
        return -1;
    }

    int64_t root = tree_root_of(*doc, ck);
    if (root < 0) {
        set_error("Catalog has no /Pages reference in '%s'", path);
        return -1;
    }

    // One byte per object number: set when a Pages node is entered.
    std::vector<uint8_t> visited(static_cast<size_t>(doc->max_obj) + 1, 0);
    // The root's /Count is a guess of the page count, bounded by the number
    // of objects (a page listed more often than that grows the table).
    int32_t rk = doc_find_obj(*doc, root);
    if (rk >= 0) {
        const ObjEntry &re = doc_entry(*doc, rk);
        SearchRange r = entry_range(data, len, re);
        int64_t start = r.start < 0 ? 0 : r.start;
        int64_t f = r.buf ? find_name(r.buf, r.end, start, r.end, "Count") : -1;
        if (f >= 0) {
            int64_t q = f + 6;
            int64_t guess = parse_int_at(r.buf, r.end, &q);
            if (guess > doc->obj_count()) guess = doc->obj_count();
            presize_pages(&doc->pages, guess);
        }
    }
    ReaderWalk walk;
    walk.first_number = doc->max_obj + 1;
    walk.missing_fails = doc->lazy != nullptr;  // a table from the cross-reference data
    int64_t result = resolve_pages(*doc, root, &doc->pages, visited.data(), index, reader ? &walk : nullptr);
    fit_pages(&doc->pages);
    visited = std::vector<uint8_t>();
    if (result > 0) {
        doc->tree_mended = walk.mended ? 1 : 0;
        add_inline_pages(doc, walk);
    }
    if (result == -2) {
        set_error("Page tree uses inline page dictionaries in /Kids \u2014 pages must be indirect objects in '%s'",
                  path);
        return -1;
    }
    if (result >= 0 && doc->page_count() > 0) {
        // The generation under which a page's resources by reference are
        // written: that of the table's object with that number.
        if (doc->has_generations) {
            for (int32_t i = 0; i < doc->page_count(); i++) {
                PageEntry &pe = doc->pages[i];
                int32_t k = pe.res_obj > 0 ? doc_find_obj(*doc, pe.res_obj) : -1;
                pe.res_gen = k >= 0 ? doc_entry(*doc, k).gen : 0;
            }
        }
        return 0;
    }
    set_error("Could not resolve page tree or document has 0 pages in '%s'", path);
    return -1;
}

int64_t load_chosen_pages(const PdfDoc &doc, std::span<const int32_t> wanted,
                          std::vector<std::pair<int64_t, PageEntry>> *found, std::vector<int64_t> *nodes,
                          bool counting, RootKids *root_kids) {
    found->clear();
    nodes->clear();
    const int32_t ck = doc_find_obj(doc, doc.catalog);
    if (ck < 0) return -1;
    const int64_t root = tree_root_of(doc, ck);
    const int32_t rk = root > 0 ? doc_find_obj(doc, root) : -1;
    if (rk < 0) return -1;
    NodeNames names(doc, nullptr);
    names.direct = true;
    const ObjEntry &re = doc_entry(doc, rk);
    const OwnAttrs ra = read_own(doc, re, names);
    if (ra.type != ObjKind::pages) return -1;
    const int64_t total = node_count(doc, re);
    if (total < 1 || total > doc.max_obj) return -1;
    for (size_t i = 0; i < wanted.size(); i++)
        if (wanted[i] < 1 || wanted[i] > total || (i > 0 && wanted[i] <= wanted[i - 1])) return -1;

    // Frames as in the whole walk, each with the position of its next kid
    // and the position its subtree must end at.
    struct Step {
        Frame f;
        int64_t at = 0, end = 0;
    };
    std::vector<Step> stack;
    std::vector<uint8_t> entered(static_cast<size_t>(doc.max_obj) + 1, 0);
    entered[static_cast<size_t>(root)] = 1;
    nodes->push_back(root);
    Step top;
    inherit(ra, Inherited{}, &top.f.attrs, &top.f.own_inline);
    if (root_kids != nullptr && root_kids->root == root) {
        top.f.kids = root_kids->kids;
    } else {
        if (read_kids(ra, top.f.kids) < 0) return -1;
        if (root_kids != nullptr) {
            root_kids->root = root;
            root_kids->kids = top.f.kids;
        }
    }
    if (counting) {
        // The product's whole walk passes over a node met again, so a root
        // that lists itself or an object twice (a node, or a page, which
        // only its bytes tell) has pages its /Count does not tell. (Asked
        // for pages, the walk below meets such nodes on its way to them.)
        // Kids in increasing order (as producers list them) repeat none.
        const std::vector<int64_t> &listed = top.f.kids;
        if (std::adjacent_find(listed.begin(), listed.end(), std::greater_equal<int64_t>()) == listed.end()) {
            if (std::binary_search(listed.begin(), listed.end(), root)) return -1;
        } else {
            std::vector<int64_t> kids = listed;
            std::sort(kids.begin(), kids.end());
            if (std::adjacent_find(kids.begin(), kids.end()) != kids.end() ||
                std::binary_search(kids.begin(), kids.end(), root))
                return -1;
        }
    }
    top.end = total;
    stack.push_back(std::move(top));
    size_t next = 0;  // the next wanted position
    // After the last wanted page, the kid that follows it in its node is
    // read too when it is a page: a neighbour, which often shares its
    // resources.
    bool peeked = wanted.empty();
    while (!stack.empty() && !peeked) {
        Step &s = stack.back();
        if (next == wanted.size()) {
            peeked = true;
            if (s.f.next == s.f.kids.size()) break;
            const int64_t kid = s.f.kids[s.f.next];
            const int32_t k = kid <= doc.max_obj ? doc_find_obj(doc, kid) : -1;
            if (k < 0) break;
            const OwnAttrs a = read_own(doc, doc_entry(doc, k), names);
            if (a.type == ObjKind::page && s.at < total) {
                found->emplace_back(s.at, PageEntry{});
                std::vector<PageEntry> one;
                record_page(&one, kid, a, s.f.attrs);
                found->back().second = std::move(one.front());
            }
            break;
        }
        if (s.f.next == s.f.kids.size()) {
            if (s.at != s.end) return -1;  // a /Count that its kids do not make up
            stack.pop_back();
            continue;
        }
        const int64_t kid = s.f.kids[s.f.next++];
        const int32_t k = kid <= doc.max_obj ? doc_find_obj(doc, kid) : -1;
        if (k < 0) return -1;
        const ObjEntry &e = doc_entry(doc, k);
        const OwnAttrs a = read_own(doc, e, names);
        const int64_t want = wanted[next] - 1;  // 0-based
        if (a.type == ObjKind::page) {
            if (s.at >= s.end) return -1;  // more pages than the node's /Count
            // Every page read is recorded, wanted or passed over.
            std::vector<PageEntry> one;
            record_page(&one, kid, a, s.f.attrs);
            found->emplace_back(s.at, std::move(one.front()));
            if (s.at == want) next++;
            s.at++;
        } else if (a.type == ObjKind::pages) {
            const int64_t c = node_count(doc, e);
            if (c < 1 || s.at + c > s.end) return -1;
            // A node met again (listed twice, or under itself) is passed
            // over by the product's whole walk, whatever its /Count says.
            if (entered[static_cast<size_t>(kid)]) return -1;
            entered[static_cast<size_t>(kid)] = 1;
            if (want < s.at + c) {
                // A wanted page lies below: the node is entered.
                nodes->push_back(kid);
                Step child;
                inherit(a, s.f.attrs, &child.f.attrs, &child.f.own_inline);
                if (read_kids(a, child.f.kids) < 0) return -1;
                child.at = s.at;
                child.end = s.at + c;
                s.at += c;
                stack.push_back(std::move(child));
            } else {
                s.at += c;  // stepped over on its /Count
            }
        } else {
            return -1;
        }
    }
    if (next != wanted.size()) return -1;
    // The generation under which a page's resources by reference are
    // written, as the whole walk sets it.
    for (auto &[at, pe] : *found) {
        const int32_t t = pe.res_obj > 0 ? doc_find_obj(doc, pe.res_obj) : -1;
        pe.res_gen = t >= 0 ? doc_entry(doc, t).gen : 0;
    }
    return total;
}

}  // namespace quirecut
