// The object set of one output: the page rewrite, the numbering and the
// walk that decides what is written (rules in object_set.hpp).
#include "product/object_set.hpp"

#include <charconv>
#include <string>

#include "product/on_demand.hpp"

#include "object/parse.hpp"
#include "object/serialize.hpp"
#include "product/product.hpp"
#include "product/resources.hpp"
#include "product/writer_cache.hpp"

namespace quirecut::product {

// ---- NumMap ----

namespace {
// Multiplying spreads neighbouring keys, and the shift drops the low 20 bits of the product, which
// depend on the low bits of the key alone. The mask must be one less than a power of two, which
// grow() ensures by starting at 64 slots and doubling.
inline size_t slot_of(int64_t key, size_t mask) {
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
}
}  // namespace

// Linear probing from the key's slot, wrapping at the end. Key 0 marks a free slot, so it ends the
// search, and a result of 0 means absent. The loop ends because put() keeps at least half of the
// slots free. The empty table needs its own test, since the mask would otherwise wrap to the
// largest size_t.
int64_t NumMap::get(int64_t key) const {
    if (keys_.empty()) return 0;
    const size_t mask = keys_.size() - 1;
    for (size_t s = slot_of(key, mask);; s = (s + 1) & mask) {
        if (keys_[s] == key) return values_[s];
        if (keys_[s] == 0) return 0;
    }
}

// Inserts or overwrites; the key must not be 0. Entries are not removed one by one, so a free slot
// proves that the key is absent.
void NumMap::put(int64_t key, int64_t value) {
    // Keeps the load at one half or less: with 64 slots and 32 entries, 33 * 2 > 64 doubles the
    // table before the 33rd goes in.
    if ((used_ + 1) * 2 > keys_.size()) grow();
    const size_t mask = keys_.size() - 1;
    for (size_t s = slot_of(key, mask);; s = (s + 1) & mask) {
        if (keys_[s] == key) {
            values_[s] = value;
            return;
        }
        if (keys_[s] == 0) {
            keys_[s] = key;
            values_[s] = value;
            used_++;
            return;
        }
    }
}

// A key's slot depends on the mask, so each entry is inserted afresh. put() counts them again from
// used_ = 0 and cannot call back into grow(), because the old entries fill at most a quarter of
// the doubled table.
void NumMap::grow() {
    std::vector<int64_t> old_keys = std::move(keys_), old_values = std::move(values_);
    const size_t cap = old_keys.empty() ? 64 : old_keys.size() * 2;
    keys_.assign(cap, 0);
    values_.assign(cap, 0);
    used_ = 0;
    for (size_t s = 0; s < old_keys.size(); s++)
        if (old_keys[s] != 0) put(old_keys[s], old_values[s]);
}

const pdf::Value *ObjectSet::replacement(const OutputPlan &plan, int64_t num) const {
    if (auto it = plan.replace.find(num); it != plan.replace.end()) return &it->second;
    if (auto it = replace.find(num); it != replace.end()) return &it->second;
    return nullptr;
}

void write_page_text(const PageText &t, const pdf::RefMap &map, std::string *out) {
    out->reserve(out->size() + t.text.size() + 16);
    size_t pos = 0;
    char digits[24];
    for (const pdf::RefPlace &r : t.refs) {
        out->append(t.text, pos, r.start - pos);
        if (const int64_t n = map(r.num, r.gen); n > 0) {
            const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
            out->append(digits, static_cast<size_t>(end - digits));
            out->append(" 0 R");
        } else {
            out->append("null");
        }
        pos = r.end;
    }
    out->append(t.text, pos, std::string::npos);
}

// The number a reference gets in the output, or 0 when its target is not written. The page tree is
// 2 because build_object_set() places it second, after the catalog.
int64_t ObjectSet::output_number(int64_t ref) const {
    if (ref == page_tree_ref) return 2;
    if (is_synthetic_ref(ref)) {
        const size_t k = synthetic_index(ref);
        return k < synthetic_number.size() ? synthetic_number[k] : 0;
    }
    if (ref <= 0) return 0;
    return by_input.get(ref);
}

namespace {

// Calls f(num) for every reference in v.
template <typename F>
void each_ref(const pdf::Value &v, F &&f) {
    if (v.kind == pdf::Kind::ref) {
        f(v.i);
        return;
    }
    for (const pdf::Value &item : v.a) each_ref(item, f);
    for (const pdf::DictEntry &e : v.d) each_ref(e.value, f);
}

// A box coordinate: an integer when it is whole (and within range), else a
// real. The range is tested first: converting a double beyond int64_t is
// undefined.
pdf::Value number_value(double x) {
    // 612.0 becomes the integer 612, while 595.28 stays real. NaN fails the comparisons and also
    // goes to the real branch.
    if (x > -1e15 && x < 1e15 && x == static_cast<double>(static_cast<int64_t>(x)))
        return pdf::Value::integer(static_cast<int64_t>(x));
    return pdf::Value::real(x);
}

pdf::Value box_value(const double box[4]) {
    pdf::Value a = pdf::Value::array();
    for (int i = 0; i < 4; i++) a.a.push_back(number_value(box[i]));
    return a;
}

// The serialized form serves rewrite_page() as an equality test between a dictionary and its
// pruned copy.
std::string text_of(const pdf::Value &v) {
    std::string s;
    pdf::serialize(v, &s);
    return s;
}

// Whether item of a page's /Contents names a content stream the output
// can carry: a reference to a stream object of the input that the plan does
// not drop. A missing object, a freed one, another page's or the
// cross-reference data's would be written as null, and a dictionary or
// number is no content stream.
bool content_stream(const Document &doc, const OutputPlan &plan, const pdf::Value &item) {
    if (!item.is_ref() || item.i <= 0 || plan.drop.count(item.i) != 0) return false;
    const int32_t pos = doc.find_object(item.i);
    if (pos < 0 && doc.on_demand_pages() && !doc.freed(item.i)) throw NeedsWholeFile{};  // see Document::object_bytes
    if (pos < 0) return false;
    const CachedObject &c = doc.writer_cache().object(static_cast<size_t>(pos));
    return c.valid && c.is_stream && c.role == ObjRole::plain;
}

// A page's /Contents with what is no content stream left out: a stream or
// an array of streams, where a null (what a reference to a missing object
// is written as) makes readers refuse the page, or the whole array. The
// key goes when nothing is left, which shows the page blank, as readers
// show it. An array by reference is written in place only when items
// go; a reference to anything else goes.
void keep_content_streams(const Document &doc, const OutputPlan &plan, pdf::Value *page) {
    pdf::Value *contents = page->get("Contents");
    if (contents == nullptr || content_stream(doc, plan, *contents)) return;
    pdf::Value list;
    if (contents->is_array()) {
        list = *contents;
    } else if (contents->is_ref() && doc.find_object(contents->i) >= 0 && plan.drop.count(contents->i) == 0) {
        const auto replaced = plan.replace.find(contents->i);
        if (replaced != plan.replace.end()) list = replaced->second;
        else if (!doc.resolve(contents->i, &list)) list = pdf::Value{};
    }
    if (!list.is_array()) {
        page->erase("Contents");
        return;
    }
    pdf::Value kept = pdf::Value::array();
    for (pdf::Value &item : list.a)
        if (content_stream(doc, plan, item)) kept.a.push_back(std::move(item));
    if (kept.a.empty() && !(contents->is_array() && contents->a.empty())) page->erase("Contents");
    else if (kept.a.size() != list.a.size()) *contents = std::move(kept);
}

// The page dictionary of plan page k as the output writes it: under the new
// page tree node, with the inherited attributes made explicit, pruned
// resources, and without annotations the plan drops. References are still
// input numbers. cache: shared by the prunings of one output.
pdf::Value rewrite_page(const Document &doc, const OutputPlan &plan, int32_t page, PruneCache *cache) {
    const PageEntry &pe = doc.pdf().pages[page - 1];
    pdf::Value v;
    if (auto it = plan.replace.find(pe.obj); it != plan.replace.end()) v = it->second;
    else if (!doc.resolve(pe.obj, &v)) v = pdf::Value{};
    if (!v.is_dict()) v = pdf::Value::dict();
    // A page read without /Type (or inline in /Kids) is written as one.
    if (const pdf::Value *type = v.get("Type"); type == nullptr || !type->is_name("Page"))
        v.set("Type", pdf::Value::name("Page"));
    // A /Kids key would make readers take the page for a tree node.
    v.erase("Kids");
    v.set("Parent", pdf::Value::ref(page_tree_ref));
    if (v.get("MediaBox") == nullptr && pe.has_media) v.set("MediaBox", box_value(pe.media));
    if (v.get("CropBox") == nullptr && pe.has_crop) v.set("CropBox", box_value(pe.crop));
    if (v.get("Rotate") == nullptr && pe.rotate != 0) v.set("Rotate", pdf::Value::integer(pe.rotate));
    keep_content_streams(doc, plan, &v);

    // The effective resources: the page's own, else what it inherits.
    pdf::Value res;
    if (const pdf::Value *own = v.get("Resources")) {
        res = *own;
    } else if (pe.has_resources && pe.res_obj > 0) {
        res = pdf::Value::ref(pe.res_obj);
    } else if (pe.has_resources && pe.res_inline) {
        const std::string &t = *pe.res_inline;
        if (!pdf::parse_whole(reinterpret_cast<const uint8_t *>(t.data()), static_cast<int64_t>(t.size()), &res))
            res = pdf::Value{};
    }
    const WriterCache &wc = doc.writer_cache();
    const uint8_t sharing = static_cast<size_t>(page - 1) < wc.shares_resources.size()
                                ? wc.shares_resources[static_cast<size_t>(page - 1)]
                                : 0;
    bool shared = sharing != 0;
    if (sharing == WriterCache::sharing_unknown && !res.is_null()) {
        // Written alike shared or not when pruning leaves the dictionary
        // as it is; otherwise only the whole document can tell.
        const pdf::Value dict = res.is_ref() ? doc.deref(res) : res;
        if (dict.is_dict() && text_of(prune_resources(doc, v, dict, cache)) != text_of(dict)) throw NeedsWholeFile{};
        shared = false;
    }
    if (!res.is_null() && !shared) {
        v.set("Resources", res);  // the page's own: written as its producer made it
    } else if (!res.is_null()) {
        const pdf::Value dict = res.is_ref() ? doc.deref(res) : res;
        if (dict.is_dict()) {
            pdf::Value pruned = prune_resources(doc, v, dict, cache);
            // An unchanged dictionary stays shared through its reference.
            if (res.is_ref() && text_of(pruned) == text_of(dict)) v.set("Resources", res);
            else v.set("Resources", std::move(pruned));
        } else {
            v.set("Resources", res);
        }
    }

    // A page's /StructParents keys into the structure tree's parent tree;
    // without a tree in the output (bare pages) it would point nowhere.
    if (plan.catalog_extra.get("StructTreeRoot") == nullptr) v.erase("StructParents");

    if (!plan.drop.empty()) {
        if (pdf::Value *annots = v.get("Annots")) {
            pdf::Value list = annots->is_ref() ? doc.deref(*annots) : *annots;
            if (list.is_array()) {
                pdf::Value kept = pdf::Value::array();
                for (pdf::Value &a : list.a)
                    if (!(a.is_ref() && plan.drop.count(a.i) != 0)) kept.a.push_back(std::move(a));
                if (kept.a.size() != list.a.size()) {
                    if (kept.a.empty()) v.erase("Annots");
                    else *annots = std::move(kept);
                }
            }
        }
    }
    return v;
}

struct Walk {
    const Document &doc;
    const WriterCache &cache;
    const OutputPlan &plan;
    ObjectSet &set;
    FormPruner &forms;
    size_t head = 0;  // next object of set.objects to expand

    // The entry at index i has number i + 1, so a number taken here must be followed by its push
    // before another is taken.
    int64_t next_number() const { return static_cast<int64_t>(set.objects.size()) + 1; }

    // own_annot: the reference is an item of a written page's /Annots,
    // which is written whatever page its /P names.
    void reach(int64_t ref, bool own_annot = false) {
        if (ref == page_tree_ref) return;
        if (is_synthetic_ref(ref)) {
            const size_t k = synthetic_index(ref);
            if (k < set.synthetic_number.size() && set.synthetic_number[k] == 0 &&
                (plan.unwritten.empty() || plan.unwritten.count(k) == 0)) {
                set.synthetic_number[k] = next_number();
                set.objects.push_back({OutputObject::Kind::synthetic, static_cast<int64_t>(k)});
            }
            return;
        }
        if (ref <= 0 || set.by_input.get(ref) != 0 || plan.drop.count(ref) != 0) return;
        const int32_t pos = doc.find_object(ref);
        const bool replaced = plan.replace.count(ref) != 0;
        // See Document::object_bytes.
        if (pos < 0 && !replaced && doc.on_demand_pages() && !doc.freed(ref)) throw NeedsWholeFile{};
        if (pos < 0 && !replaced) return;
        if (pos >= 0) {
            const CachedObject &c = cache.object(static_cast<size_t>(pos));
            if (c.role == ObjRole::page || c.role == ObjRole::page_tree || c.role == ObjRole::internal) return;
            if (!own_annot && c.annot_page > 0 && set.by_input.get(c.annot_page) == 0) return;  // another page's annotation
        }
        set.by_input.put(ref, next_number());
        set.objects.push_back({OutputObject::Kind::input, ref});
    }

    void reach_all(const pdf::Value &v) {
        each_ref(v, [this](int64_t r) { reach(r); });
    }

    // The input stream num (facts c), when it is a form XObject or tiling
    // pattern whose resources are shared and some of them unused: recorded
    // in set.replace with its /Resources pruned, and what that dictionary
    // names reached. False when it is written as it is.
    bool pruned_form(int64_t num, const CachedObject &c) {
        if (c.text.find("/Resources") == std::string::npos) return false;
        const FormSharing &sharing = doc.form_sharing();
        if (sharing.known() && !sharing.shared(num)) return false;
        pdf::Value dict, res;
        if (!doc.resolve(num, &dict) || !dict.is_dict() || !forms.prune(num, dict, &res)) return false;
        // Whether a page not read shares the form, only the whole file tells.
        if (!sharing.known()) throw NeedsWholeFile{};
        dict.set("Resources", std::move(res));
        for (const pdf::DictEntry &e : dict.d)
            if (e.key != "Length") reach_all(e.value);
        set.replace.emplace(num, std::move(dict));
        return true;
    }

    void expand(const OutputObject &o) {
        switch (o.kind) {
            case OutputObject::Kind::catalog: reach_all(set.catalog); break;
            case OutputObject::Kind::page_tree: break;
            case OutputObject::Kind::page: {
                if (!set.page_texts.empty()) {
                    const PageText &t = set.page_texts[static_cast<size_t>(o.src)];
                    for (size_t i = 0; i < t.refs.size(); i++) reach(t.refs[i].num, t.annot_item[i]);
                    break;
                }
                const pdf::Value &page = set.pages[static_cast<size_t>(o.src)];
                for (const pdf::DictEntry &e : page.d) {
                    if (e.key == "Annots" && e.value.is_array()) {
                        for (const pdf::Value &a : e.value.a) {
                            if (a.is_ref()) reach(a.i, true);
                            else reach_all(a);
                        }
                    } else {
                        reach_all(e.value);
                    }
                }
                break;
            }
            case OutputObject::Kind::synthetic: reach_all(plan.synthetic[static_cast<size_t>(o.src)]); break;
            case OutputObject::Kind::info: reach_all(plan.info); break;
            case OutputObject::Kind::input: {
                const int32_t pos = doc.find_object(o.src);
                const CachedObject *c = pos >= 0 ? &cache.object(static_cast<size_t>(pos)) : nullptr;
                const bool stream = c != nullptr && c->is_stream;
                if (auto it = plan.replace.find(o.src); it != plan.replace.end()) {
                    const pdf::Value &v = it->second;
                    for (const pdf::DictEntry &e : v.d)
                        if (!(stream && e.key == "Length")) reach_all(e.value);
                    if (!v.is_dict()) reach_all(v);
                    break;
                }
                if (c == nullptr || !c->valid) break;
                if (stream && pruned_form(o.src, *c)) break;
                const bool skip_length = stream && (!c->length_ok || set.decrypted);
                for (const RefSpan &r : c->refs) {
                    if (skip_length && r.top_length) continue;
                    if (r.num > 0) reach(r.num);
                }
                break;
            }
        }
    }

    void drain() {
        while (head < set.objects.size()) {
            // Copied, because expanding appends to set.objects.
            const OutputObject o = set.objects[head++];
            expand(o);
        }
    }
};

}  // namespace

namespace {

// The page v as text, with its references' places, and for each whether it
// is an item of the /Annots array (which expand reaches as the page's own).
void page_text(const pdf::Value &v, PageText *t) {
    pdf::serialize_marking_refs(v, &t->text, &t->refs);
    t->annot_item.reserve(t->refs.size());
    for (const pdf::DictEntry &e : v.d) {
        if (e.key == "Annots" && e.value.is_array()) {
            for (const pdf::Value &a : e.value.a) {
                if (a.is_ref()) t->annot_item.push_back(true);
                else each_ref(a, [t](int64_t) { t->annot_item.push_back(false); });
            }
        } else {
            each_ref(e.value, [t](int64_t) { t->annot_item.push_back(false); });
        }
    }
}

}  // namespace

void build_object_set(const Document &doc, const WriterCache &cache, const OutputPlan &plan, ObjectSet *set,
                      bool as_text) {
    *set = ObjectSet{};
    set->decrypted = doc.decryptor() != nullptr;
    set->synthetic_number.assign(plan.synthetic.size(), 0);
    const PdfDoc &pdf = doc.pdf();
    const size_t n = plan.pages.size();

    set->objects.push_back({OutputObject::Kind::catalog, 0});
    set->objects.push_back({OutputObject::Kind::page_tree, 0});
    if (pdf.catalog > 0) set->by_input.put(pdf.catalog, 1);
    if (as_text) set->page_texts.reserve(n);
    else set->pages.reserve(n);
    for (size_t i = 0; i < n; i++) {
        const int64_t obj = pdf.pages[plan.pages[i] - 1].obj;
        const int64_t num = static_cast<int64_t>(i) + 3;
        set->objects.push_back({OutputObject::Kind::page, static_cast<int64_t>(i)});
        if (obj > 0 && set->by_input.get(obj) == 0) set->by_input.put(obj, num);  // the first listing
    }
    PruneCache prune_cache;
    for (size_t i = 0; i < n; i++) {
        if (!as_text) {
            set->pages.push_back(rewrite_page(doc, plan, plan.pages[i], &prune_cache));
            continue;
        }
        const pdf::Value page = rewrite_page(doc, plan, plan.pages[i], &prune_cache);
        set->page_texts.emplace_back();
        page_text(page, &set->page_texts.back());
    }

    set->catalog = pdf::Value::dict();
    set->catalog.set("Type", pdf::Value::name("Catalog"));
    set->catalog.set("Pages", pdf::Value::ref(page_tree_ref));
    for (const pdf::DictEntry &e : plan.catalog_extra.d)
        if (e.key != "Type" && e.key != "Pages") set->catalog.set(e.key, e.value);

    FormPruner forms(doc, &prune_cache);
    Walk walk{doc, cache, plan, *set, forms};
    // The pages, breadth first from all of them, then the catalog's entries.
    for (size_t i = 0; i < n; i++) walk.expand(set->objects[i + 2]);
    walk.head = n + 2;
    walk.drain();
    walk.expand(set->objects[0]);
    walk.drain();
    if (plan.info.is_ref()) {
        walk.reach(plan.info.i);
        set->info = set->output_number(plan.info.i);
    } else if (plan.info.is_dict()) {
        set->info = walk.next_number();
        set->objects.push_back({OutputObject::Kind::info, 0});
    }
    walk.drain();
    for (size_t k = 0; k < plan.synthetic.size(); k++) {
        walk.reach(synthetic_ref(k));
        walk.drain();
    }
}

}  // namespace quirecut::product
