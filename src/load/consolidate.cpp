// Phases 8 and 9 of the load: one definition per object number, then the
// checks that reject implausible, empty and encrypted files.
//
// The scanned table can hold several definitions of a number (incremental
// updates, headers inside stream data, object streams). The last definition
// found in the file wins; a file definition beats any object-stream one;
// among object-stream definitions the one appended last wins. Object-stream
// containers are dropped, and so are numbers too large to index. The
// surviving entries keep their relative order.
//
// Relies on find_name for the container test, objvec_push, doc_build_index
// (so every later lookup by number is O(1)) and set_error.
#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "error.hpp"
#include "lex.hpp"
#include "load/next_match.hpp"
#include "load/phases.hpp"

namespace quirecut {

namespace {

// Highest object number an entry may carry and still be indexed.
constexpr int64_t max_indexable = 8388607;
// Highest object number the range check lets through.
constexpr int64_t max_object_number = 8388608;

// A file entry whose dictionary names /ObjStm anywhere before "stream".
// With the keyword walk's list (names), the name is looked up there.
bool is_container(const uint8_t *data, int64_t len, const ObjEntry &e, NextMatch *names) {
    if (e.in_objstm || !e.has_stream || e.dict_off < 0) return false;
    int64_t stop = e.stream_kw_off > 0 ? e.stream_kw_off : len;
    return (names ? names->next_below(e.dict_off, stop) : find_name(data, len, e.dict_off, stop, "ObjStm")) >= 0;
}

bool indexable(int64_t num) { return num >= 0 && num <= max_indexable; }

}  // namespace

void load_consolidate(PdfDoc *doc, const KeywordIndex *index) {
    const uint8_t *data = doc->data.get();
    const int64_t len = doc->len;
    std::optional<NextMatch> objstm_name;
    if (index) objstm_name.emplace(data, len, NextMatch::name, "ObjStm", &index->objstm_names);
    const ObjVec &in = doc->objs;  // read before each entry is moved
    const int32_t count = in.count;

    int64_t top = 0;  // M: the highest indexable number
    for (int32_t p = 0; p < count; p++)
        if (indexable(in.items[p].num)) top = std::max(top, in.items[p].num);

    const size_t slots = static_cast<size_t>(top) + 1;
    std::unique_ptr<int32_t[]> plain(new (std::nothrow) int32_t[slots]);
    std::unique_ptr<int32_t[]> packed(new (std::nothrow) int32_t[slots]);

    // Survivors keep their relative order, so the new table is built by
    // compacting the old one in place: entry p moves to a slot at or before
    // p, after it has been read.
    ObjVec &objs = doc->objs;
    int32_t kept = 0;
    int64_t max_obj = 0;
    auto keep = [&](int32_t p) {
        if (kept != p) objs.items[kept] = objs.items[p];
        if (objs.items[kept].num > max_obj) max_obj = objs.items[kept].num;
        kept++;
    };

    if (plain && packed) {
        std::fill(plain.get(), plain.get() + slots, -1);
        std::fill(packed.get(), packed.get() + slots, -1);
        // Later positions overwrite earlier ones: each slot names the last
        // definition of its kind.
        for (int32_t p = 0; p < count; p++) {
            const ObjEntry &e = in.items[p];
            if (!indexable(e.num)) continue;
            if (e.in_objstm) packed[e.num] = p;
            else if (!is_container(data, len, e, objstm_name ? &*objstm_name : nullptr)) plain[e.num] = p;
        }
        // A container never set the plain index, so this also drops every
        // container.
        for (int32_t p = 0; p < count; p++) {
            const ObjEntry &e = in.items[p];
            if (!indexable(e.num)) continue;
            bool survives = e.in_objstm ? (plain[e.num] == -1 && packed[e.num] == p) : plain[e.num] == p;
            if (survives) keep(p);
        }
    } else {
        // Degraded mode without index arrays: every file definition that is
        // not a container survives, and an object-stream definition survives
        // when no file entry has its number. The test looks at the whole
        // input table, so survivors are marked first and compacted after.
        plain.reset();
        packed.reset();
        std::vector<uint8_t> survives(static_cast<size_t>(count), 0);
        for (int32_t p = 0; p < count; p++) {
            const ObjEntry &e = in.items[p];
            if (!indexable(e.num)) continue;
            if (!e.in_objstm) {
                survives[p] = !is_container(data, len, e, objstm_name ? &*objstm_name : nullptr);
            } else {
                survives[p] = 1;
                for (int32_t q = 0; q < count && survives[p]; q++)
                    if (!in.items[q].in_objstm && in.items[q].num == e.num) survives[p] = 0;
            }
        }
        for (int32_t p = 0; p < count; p++)
            if (survives[p]) keep(p);
    }
    objs.count = kept;
    // The capacity is the one the table would have if built by appending
    // the survivors one by one (128, doubling; none when empty); a table
    // that shrank that far is moved into a smaller array.
    int32_t cap = 0;
    if (kept > 0)
        for (cap = 128; cap < kept; cap *= 2) {
        }
    if (cap < objs.cap) {
        std::unique_ptr<ObjEntry[]> smaller(cap > 0 ? new (std::nothrow) ObjEntry[static_cast<size_t>(cap)] : nullptr);
        if (smaller || cap == 0) {
            std::copy(objs.items.get(), objs.items.get() + kept, smaller.get());
            objs.items = std::move(smaller);
            objs.cap = cap;
        }
    }
    doc->max_obj = max_obj;
    doc->has_generations = 0;
    for (int32_t p = 0; p < kept; p++)
        if (objs.items[p].gen != 0) doc->has_generations = 1;
    // Lookups by number from here on (catalog, page tree, writer) go through
    // this index; without it they fall back to the linear search.
    doc_build_index(doc);
}

int load_checks(const char *path, PdfDoc *doc, bool allow_encrypted) {
    int64_t bound = std::min(doc->len, max_object_number);
    if (doc->max_obj > bound) {
        set_error("object number %ld out of range for a %ld-byte file", static_cast<long>(doc->max_obj),
                  static_cast<long>(doc->len));
        return -1;
    }
    if (doc->objs.count == 0) {
        set_error("No PDF objects found in '%s'", path);
        return -1;
    }
    if (doc->encrypted && !allow_encrypted) {
        set_error("Encrypted PDFs are not supported: '%s'", path);
        return -1;
    }
    return 0;
}

}  // namespace quirecut
