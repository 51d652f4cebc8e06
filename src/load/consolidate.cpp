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
// Relies on find_name for the container test, doc_build_index
// (so every later lookup by number is O(1)) and set_error.
#include <algorithm>
#include <optional>
#include <vector>

#include "error.hpp"
#include "lex.hpp"
#include "limits.hpp"
#include "load/next_match.hpp"
#include "load/phases.hpp"

namespace quirecut {

namespace {

// A file entry whose dictionary names /ObjStm anywhere before "stream".
// With the keyword walk's list (names), the name is looked up there.
bool is_container(const uint8_t *data, int64_t len, const ObjEntry &e, NextMatch *names) {
    if (e.in_objstm || !e.has_stream || e.dict_off < 0) return false;
    int64_t stop = e.stream_kw_off > 0 ? e.stream_kw_off : len;
    return (names ? names->next_below(e.dict_off, stop) : find_name(data, len, e.dict_off, stop, "ObjStm")) >= 0;
}

bool indexable(int64_t num) { return num >= 0 && num <= max_indexed_object; }

}  // namespace

void load_consolidate(PdfDoc *doc, const KeywordIndex *index) {
    const uint8_t *data = doc->data.get();
    const int64_t len = doc->len;
    std::optional<NextMatch> objstm_name;
    if (index) objstm_name.emplace(data, len, NextMatch::name, "ObjStm", &index->objstm_names);
    const std::vector<ObjEntry> &in = doc->objs;  // read before each entry is moved
    const int32_t count = doc->obj_count();

    int64_t top = 0;  // M: the highest indexable number
    for (int32_t p = 0; p < count; p++)
        if (indexable(in[p].num)) top = std::max(top, in[p].num);

    // Per number, the position of its last file definition that is not a
    // container and of its last object-stream definition, or -1: later
    // positions overwrite earlier ones.
    const size_t slots = static_cast<size_t>(top) + 1;
    std::vector<int32_t> plain(slots, -1), packed(slots, -1);
    for (int32_t p = 0; p < count; p++) {
        const ObjEntry &e = in[p];
        if (!indexable(e.num)) continue;
        if (e.in_objstm) packed[static_cast<size_t>(e.num)] = p;
        else if (!is_container(data, len, e, objstm_name ? &*objstm_name : nullptr)) plain[static_cast<size_t>(e.num)] = p;
    }

    // Survivors keep their relative order, so the new table is built by
    // compacting the old one in place: entry p moves to a slot at or before
    // p, after it has been read. A container never set the plain index, so
    // this also drops every container.
    std::vector<ObjEntry> &objs = doc->objs;
    int32_t kept = 0;
    int64_t max_obj = 0;
    for (int32_t p = 0; p < count; p++) {
        const ObjEntry &e = in[p];
        if (!indexable(e.num)) continue;
        const size_t k = static_cast<size_t>(e.num);
        const bool survives = e.in_objstm ? (plain[k] == -1 && packed[k] == p) : plain[k] == p;
        if (!survives) continue;
        if (kept != p) objs[kept] = objs[p];
        if (objs[kept].num > max_obj) max_obj = objs[kept].num;
        kept++;
    }
    objs.resize(static_cast<size_t>(kept));
    doc->max_obj = max_obj;
    doc->has_generations = 0;
    for (int32_t p = 0; p < kept; p++)
        if (objs[p].gen != 0) doc->has_generations = 1;
    // Lookups by number from here on (catalog, page tree, writer) go through
    // this index.
    doc_build_index(doc);
}

int load_checks(const char *path, PdfDoc *doc, bool allow_encrypted) {
    int64_t bound = std::min(doc->len, max_object_number);
    if (doc->max_obj > bound) {
        set_error("object number %ld out of range for a %ld-byte file", static_cast<long>(doc->max_obj),
                  static_cast<long>(doc->len));
        return -1;
    }
    if (doc->obj_count() == 0) {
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
