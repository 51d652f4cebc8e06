// Unused-resource pruning: which names of a page's /Resources its drawing
// can reach.
//
// A page's drawing is its content streams and its annotations' appearance
// streams. Each names resources; some of those have content of their own
// that names more: form XObjects, tiling patterns, Type3 fonts (their glyph
// procedures) and the soft-mask groups of graphics states. Such content
// looks its names up in its own /Resources first and, when it has none or
// the name is not there, in the resources of whoever drew it, down to the
// page's (readers keep a stack of resource dictionaries). So each nested
// content gives back to its drawer the names it uses that its own
// resources do not define, and the page keeps every name that comes back
// to it. The page's pruning leaves the nested objects' own resources as
// they are; FormPruner reduces those of a form XObject or tiling pattern in
// the same way, from its own content, and FormSharing tells which forms
// several pages draw (only those are reduced, as only pages sharing
// resources are).
//
// Whatever cannot be read with certainty (a stream that cannot be decoded,
// an inline image whose end is not found, nesting past the depth bound, too
// many streams, a decoding budget spent) keeps the page's resources
// unchanged. The DefaultGray, DefaultRGB and DefaultCMYK colour spaces,
// used implicitly by any device colour, are always kept.
//
// Relies on the document's object access (product.hpp), the filters and
// the content scanner.
#include "limits.hpp"
#include "product/resources.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "object/parse.hpp"
#include "object/serialize.hpp"
#include "product/content_scan.hpp"
#include "product/filters.hpp"
#include "product/product.hpp"

namespace quirecut::product {

// The shared work, by object number: parsed objects (resource and category
// dictionaries, stream dictionaries) and scanned nested content. Entries are
// immutable once stored and handed out as shared pointers, so the lock is
// held only for the map operations.
struct PruneCache::Impl {
    std::mutex mutex;
    std::unordered_map<int64_t, std::shared_ptr<const pdf::Value>> objects;
    std::unordered_map<int64_t, std::shared_ptr<const ContentNames>> scans;
};

PruneCache::PruneCache() : impl_(std::make_unique<Impl>()) {}
PruneCache::~PruneCache() = default;

namespace {

using Cat = ResourceCategory;

// A resource dictionary with its categories resolved to dictionaries (null
// when absent or not a dictionary).
struct ResDict {
    std::array<std::shared_ptr<const pdf::Value>, resource_category_count> cats;
    // Large categories are looked up through an index built on first use
    // (the first entry of a name wins, as in Value::get), so a page naming
    // thousands of images does not cost thousands of scans of the list.
    mutable std::array<std::unordered_map<std::string_view, const pdf::Value *>, resource_category_count> index;

    const pdf::Value *get(Cat c, std::string_view name) const {
        const auto &d = cats[static_cast<size_t>(c)];
        if (!d) return nullptr;
        if (d->d.size() <= 16) return d->get(name);
        auto &ix = index[static_cast<size_t>(c)];
        if (ix.empty())
            for (const pdf::DictEntry &e : d->d) ix.emplace(e.key, &e.value);
        const auto it = ix.find(name);
        return it == ix.end() ? nullptr : it->second;
    }
};

// One pruning: the document, the shared budgets, the decoded-and-scanned
// content of every stream met so far (a form drawn from several places is
// read once) and the objects on the current path (a form drawing itself).
struct Pruner {
    Pruner(const Document &d, PruneCache::Impl *c) : doc(d), cache(c) {}
    const Document &doc;
    PruneCache::Impl *cache;  // may be null
    DecodeBudget budget{prune_decode_budget};
    int streams = 0;
    int visits = 0;
    std::unordered_map<int64_t, std::shared_ptr<const ContentNames>> scanned;
    std::unordered_set<int64_t> active;

    // The parsed object numbered num, through the cache; null when absent
    // or unreadable.
    std::shared_ptr<const pdf::Value> object(int64_t num) const {
        if (cache != nullptr) {
            std::lock_guard<std::mutex> lock(cache->mutex);
            if (auto it = cache->objects.find(num); it != cache->objects.end()) return it->second;
        }
        pdf::Value v;
        std::shared_ptr<const pdf::Value> p;
        if (doc.resolve(num, &v)) p = std::make_shared<const pdf::Value>(std::move(v));
        if (cache != nullptr) {
            std::lock_guard<std::mutex> lock(cache->mutex);
            cache->objects.emplace(num, p);
        }
        return p;
    }

    // v with a reference followed (one step, through the cache; chains of
    // references as the document follows them).
    std::shared_ptr<const pdf::Value> value_of(const pdf::Value &v) const {
        if (!v.is_ref()) return std::make_shared<const pdf::Value>(v);
        std::shared_ptr<const pdf::Value> p = object(v.i);
        if (p && p->is_ref()) return std::make_shared<const pdf::Value>(doc.deref(*p));
        return p ? p : std::make_shared<const pdf::Value>();
    }

    ResDict resolve_resources(const pdf::Value &res) const {
        ResDict r;
        const std::shared_ptr<const pdf::Value> d = value_of(res);
        if (!d->is_dict()) return r;
        for (int c = 0; c < resource_category_count; c++) {
            const pdf::Value *v = d->get(resource_category_key(static_cast<Cat>(c)));
            if (v == nullptr) continue;
            std::shared_ptr<const pdf::Value> cat = value_of(*v);
            if (cat->is_dict()) r.cats[static_cast<size_t>(c)] = std::move(cat);
        }
        return r;
    }

    // The decoded data of the stream object num (dictionary dict); false
    // when it cannot be decoded in full.
    bool stream_data(int64_t num, const pdf::Value &dict, std::vector<uint8_t> *out) {
        if (++streams > prune_max_streams) return false;
        auto resolver = [this](const pdf::Value &v) { return doc.deref(v); };
        if (doc.decryptor() == nullptr) {
            ObjectBytes b;
            if (!doc.object_bytes(num, &b) || !b.is_stream) return false;
            return decode_stream(dict, b.data, out, &budget, resolver) == DecodeStatus::ok;
        }
        std::vector<uint8_t> raw;
        if (!doc.stream_bytes(num, &raw)) return false;
        return decode_stream(dict, raw, out, &budget, resolver) == DecodeStatus::ok;
    }

    // The names the content of stream num uses (before following anything),
    // read once per pruning (and once per cache). Null when it cannot be read.
    const ContentNames *scan_stream(int64_t num, const pdf::Value &dict) {
        if (auto it = scanned.find(num); it != scanned.end()) return it->second->undecided ? nullptr : it->second.get();
        std::shared_ptr<const ContentNames> found;
        if (cache != nullptr) {
            std::lock_guard<std::mutex> lock(cache->mutex);
            if (auto it = cache->scans.find(num); it != cache->scans.end()) found = it->second;
        }
        if (!found) {
            std::vector<uint8_t> data;
            auto names = std::make_shared<ContentNames>();
            if (!stream_data(num, dict, &data)) names->undecided = true;
            else scan_content(data, names.get());
            found = names;
            // A stream undecided for want of budget may read in another
            // page's pruning: only what was read is shared.
            if (cache != nullptr && !names->undecided) {
                std::lock_guard<std::mutex> lock(cache->mutex);
                cache->scans.emplace(num, found);
            }
        }
        const ContentNames *kept = scanned.emplace(num, std::move(found)).first->second.get();
        return kept->undecided ? nullptr : kept;
    }

    // The entry for name in the innermost dictionary of chain defining it.
    static const pdf::Value *lookup(const std::vector<const ResDict *> &chain, Cat c, std::string_view name) {
        for (size_t k = chain.size(); k-- > 0;)
            if (const pdf::Value *v = chain[k]->get(c, name)) return v;
        return nullptr;
    }

    // Content with resources `own` (null: none) drawn where `chain` is the
    // stack of resource dictionaries: adds to *up the names it uses that
    // own does not define. False when undecided.
    bool nested(int64_t num, const pdf::Value &dict, const std::vector<const ResDict *> &chain, int depth,
                ContentNames *up) {
        if (depth > prune_max_depth || ++visits > prune_max_visits) return false;
        if (active.count(num) != 0) return true;  // drawn from within itself: its names are being collected
        const ContentNames *scan = scan_stream(num, dict);
        if (scan == nullptr) return false;
        ContentNames used = *scan;
        const pdf::Value *own_value = dict.get("Resources");
        ResDict own;
        std::vector<const ResDict *> inner = chain;
        const bool has_own = own_value != nullptr && value_of(*own_value)->is_dict();
        if (has_own) {
            own = resolve_resources(*own_value);
            inner.push_back(&own);
        }
        active.insert(num);
        const bool ok = close_over(&used, inner, depth);
        active.erase(num);
        if (!ok) return false;
        if (!has_own) {
            up->merge(used);
            return true;
        }
        for (int c = 0; c < resource_category_count; c++) {
            const Cat cat = static_cast<Cat>(c);
            if (used.is_whole(cat)) up->mark_whole(cat);
            std::vector<std::string> missing;  // sorted, as used's list is
            for (const std::string &n : used.names[static_cast<size_t>(c)])
                if (own.get(cat, n) == nullptr) missing.push_back(n);
            up->add_sorted(cat, missing);
        }
        return true;
    }

    // The stream object a reference names, with its dictionary; false when
    // v is no reference to a stream.
    bool stream_object(const pdf::Value &v, int64_t *num, pdf::Value *dict) const {
        if (!v.is_ref()) return false;
        ObjectBytes b;
        if (!doc.object_bytes(v.i, &b) || !b.is_stream) return false;
        const std::shared_ptr<const pdf::Value> p = object(v.i);
        if (!p || !p->is_dict()) return false;
        *dict = *p;
        *num = v.i;
        return true;
    }

    // Follows the resource `value` of category c (drawn where chain is the
    // resource stack) into the content it carries, adding the names that
    // content needs from chain to *used.
    bool follow(Cat c, const pdf::Value &value, const std::vector<const ResDict *> &chain, int depth,
                ContentNames *used) {
        int64_t num = 0;
        pdf::Value dict;
        switch (c) {
            case Cat::xobject: {
                if (!stream_object(value, &num, &dict)) return true;  // nothing drawn
                const pdf::Value *sub = dict.get("Subtype");
                if (sub != nullptr && (sub->is_name("Image") || sub->is_name("PS"))) return true;
                return nested(num, dict, chain, depth + 1, used);
            }
            case Cat::pattern: {
                // Tiling patterns (type 1) are streams of content; shading
                // patterns hold no names.
                if (!stream_object(value, &num, &dict)) return true;
                const pdf::Value *type = dict.get("PatternType");
                if (type != nullptr && type->kind == pdf::Kind::integer && type->i == 2) return true;
                return nested(num, dict, chain, depth + 1, used);
            }
            case Cat::font: {
                const std::shared_ptr<const pdf::Value> font = value_of(value);
                const pdf::Value *sub = font->get("Subtype");
                if (sub == nullptr || !sub->is_name("Type3")) return true;
                // The glyph procedures are content with the font's resources.
                const pdf::Value *procs_v = font->get("CharProcs");
                const std::shared_ptr<const pdf::Value> procs = value_of(procs_v ? *procs_v : pdf::Value{});
                const pdf::Value *own = font->get("Resources");
                for (const pdf::DictEntry &e : procs->d) {
                    if (!stream_object(e.value, &num, &dict)) continue;
                    // Glyphs carry the font's resources, not their own.
                    dict.erase("Resources");
                    if (own != nullptr) dict.set("Resources", *own);
                    if (!nested(num, dict, chain, depth + 1, used)) return false;
                }
                return true;
            }
            case Cat::ext_gstate: {
                // A soft mask's group is a form drawn with the state.
                const std::shared_ptr<const pdf::Value> gs = value_of(value);
                const pdf::Value *smask = gs->get("SMask");
                if (smask == nullptr) return true;
                const std::shared_ptr<const pdf::Value> mask = value_of(*smask);
                const pdf::Value *group = mask->get("G");
                if (group == nullptr || !stream_object(*group, &num, &dict)) return true;
                return nested(num, dict, chain, depth + 1, used);
            }
            default: return true;
        }
    }

    // Follows every used name with content of its own until nothing new is
    // used: the names nested content gives back may name more of it.
    bool close_over(ContentNames *used, const std::vector<const ResDict *> &chain, int depth) {
        static constexpr Cat followed[] = {Cat::xobject, Cat::pattern, Cat::font, Cat::ext_gstate};
        std::array<std::unordered_set<std::string>, resource_category_count> done;
        for (bool changed = true; changed;) {
            changed = false;
            for (Cat c : followed) {
                const size_t ci = static_cast<size_t>(c);
                std::vector<std::string> names = used->names[ci];
                if (used->is_whole(c))
                    for (const ResDict *r : chain)
                        if (r->cats[ci])
                            for (const pdf::DictEntry &e : r->cats[ci]->d) names.push_back(e.key);
                for (const std::string &n : names) {
                    if (!done[ci].insert(n).second) continue;
                    changed = true;
                    const pdf::Value *v = lookup(chain, c, n);
                    if (v != nullptr && !follow(c, *v, chain, depth, used)) return false;
                    if (used->undecided) return false;
                }
            }
        }
        return true;
    }

    // Adds the decoded content streams of /Contents (a stream or an array
    // of streams) to *data; false when one cannot be decoded.
    bool page_content(const pdf::Value &contents, std::vector<uint8_t> *data) {
        std::vector<pdf::Value> parts;
        if (contents.is_ref()) {
            int64_t num = 0;
            pdf::Value dict;
            if (stream_object(contents, &num, &dict)) {
                parts.push_back(contents);
            } else {
                const pdf::Value arr = doc.deref(contents);
                if (arr.is_array()) parts = arr.a;
            }
        } else if (contents.is_array()) {
            parts = contents.a;
        }
        for (const pdf::Value &part : parts) {
            int64_t num = 0;
            pdf::Value dict;
            // What is no stream (an absent object, null) draws nothing.
            if (!stream_object(part, &num, &dict)) continue;
            std::vector<uint8_t> one;
            if (!stream_data(num, dict, &one)) return false;
            // Streams of an array are read as one, split between tokens.
            data->insert(data->end(), one.begin(), one.end());
            data->push_back('\n');
        }
        return true;
    }

    // Adds what the appearance streams of the page's annotations need from
    // the page's resources.
    bool annotations(const pdf::Value &page, const std::vector<const ResDict *> &chain, ContentNames *used) {
        const pdf::Value *annots_v = page.get("Annots");
        if (annots_v == nullptr) return true;
        const pdf::Value annots = doc.deref(*annots_v);
        for (const pdf::Value &a : annots.a) {
            const pdf::Value annot = doc.deref(a);
            const pdf::Value *ap_v = annot.get("AP");
            if (ap_v == nullptr) continue;
            const pdf::Value ap = doc.deref(*ap_v);
            for (const char *key : {"N", "R", "D"}) {
                const pdf::Value *entry = ap.get(key);
                if (entry == nullptr) continue;
                int64_t num = 0;
                pdf::Value dict;
                // A stream, or a dictionary of appearance states.
                if (stream_object(*entry, &num, &dict)) {
                    if (!nested(num, dict, chain, 1, used)) return false;
                    continue;
                }
                const pdf::Value states = doc.deref(*entry);
                for (const pdf::DictEntry &s : states.d)
                    if (stream_object(s.value, &num, &dict) && !nested(num, dict, chain, 1, used)) return false;
            }
        }
        return true;
    }
};

bool category_of(std::string_view key, Cat *c) {
    for (int k = 0; k < resource_category_count; k++)
        if (resource_category_key(static_cast<Cat>(k)) == key) {
            *c = static_cast<Cat>(k);
            return true;
        }
    return false;
}

// res (a resource dictionary; rd its categories resolved) reduced to the
// names used: see prune_resources for what is kept.
pdf::Value reduced_resources(const pdf::Value &res, const ResDict &rd, const ContentNames &used) {
    pdf::Value out = pdf::Value::dict();
    for (const pdf::DictEntry &e : res.d) {
        Cat c = Cat::font;
        if (!category_of(e.key, &c) || used.is_whole(c) || !rd.cats[static_cast<size_t>(c)]) {
            // /ProcSet, categories this reader does not know, a category
            // used wholly or not a dictionary: kept as they are.
            out.d.push_back(e);
            continue;
        }
        pdf::Value reduced = pdf::Value::dict();
        for (const pdf::DictEntry &r : rd.cats[static_cast<size_t>(c)]->d) {
            const bool implicit = c == Cat::color_space &&
                                  (r.key == "DefaultGray" || r.key == "DefaultRGB" || r.key == "DefaultCMYK");
            if (implicit || used.has(c, r.key)) reduced.d.push_back(r);
        }
        // A category used in full stays as written (a reference stays
        // shared), so fully used resources come back unchanged.
        if (reduced.d.size() == rd.cats[static_cast<size_t>(c)]->d.size()) out.d.push_back(e);
        else if (!reduced.d.empty()) out.d.push_back(pdf::DictEntry{e.key, std::move(reduced)});
    }
    return out;
}

// Whether dict is that of a form XObject or a tiling pattern: content with
// resources of its own.
bool has_own_content(const pdf::Value &dict) {
    const pdf::Value *sub = dict.get("Subtype");
    if (sub != nullptr && sub->is_name("Form")) return true;
    const pdf::Value *type = dict.get("PatternType");
    return type != nullptr && type->kind == pdf::Kind::integer && type->i == 1;
}

// The walk of FormSharing: from each page's resources through the /XObject
// and /Pattern categories into forms and patterns and their resources,
// counting every resource and category dictionary met on the way.
struct SharingWalk {
    const Document &doc;
    std::unordered_map<int64_t, int32_t> &reached;
    std::unordered_map<int64_t, std::vector<int64_t>> &keys;

    // Records that `mark` reaches num: a page (1-based), or -1 for a walk
    // below an object found on several pages. Returns the mark the walk
    // goes on below num with, 0 when it stops there: the first time a page
    // reaches it (that page), and the first time it is found on several
    // (-1, so that everything below is marked so too). Each object is thus
    // entered at most twice.
    int32_t enter(int64_t num, int32_t mark) {
        auto [it, fresh] = reached.emplace(num, mark);
        if (fresh) return mark;
        if (it->second == -1 || it->second == mark) return 0;
        it->second = -1;
        return -1;
    }

    void resources(const pdf::Value &res, int32_t mark, int depth) {
        pdf::Value d;
        if (res.is_ref()) {
            mark = enter(res.i, mark);
            if (mark == 0) return;
            d = doc.deref(res);
        } else {
            d = res;
        }
        for (const pdf::DictEntry &cat : d.d) {
            // Every category dictionary is counted (a /Font dictionary two
            // pages' forms name is shared too); only /XObject and /Pattern
            // lead to content with resources.
            const bool content = cat.key == "XObject" || cat.key == "Pattern";
            pdf::Value entries;
            int32_t below = mark;
            if (cat.value.is_ref()) {
                below = enter(cat.value.i, mark);
                if (below == 0 || !content) continue;
                entries = doc.deref(cat.value);
            } else if (content) {
                entries = cat.value;
            }
            for (const pdf::DictEntry &e : entries.d)
                if (e.value.is_ref()) object(e.value.i, below, depth);
        }
    }

    void object(int64_t num, int32_t mark, int depth) {
        if (depth > prune_max_depth) return;
        mark = enter(num, mark);
        if (mark == 0) return;
        ObjectBytes b;
        pdf::Value dict;
        if (!doc.object_bytes(num, &b) || !b.is_stream) return;
        // Most are images: their dictionaries are not parsed. (A name
        // written with #xx escapes is not seen; its form then keeps its
        // resources.)
        const std::string_view text(reinterpret_cast<const char *>(b.value.data()), b.value.size());
        if (text.find("/Resources") == std::string_view::npos) return;
        if (!doc.resolve(num, &dict) || !has_own_content(dict)) return;
        const pdf::Value *res = dict.get("Resources");
        if (res == nullptr) return;
        if (keys.find(num) == keys.end()) {
            // What the form's resources are made of: if a second page
            // reaches any of these, an output of either carries them.
            std::vector<int64_t> k{num};
            if (res->is_ref()) k.push_back(res->i);
            const pdf::Value rd = doc.deref(*res);
            for (const pdf::DictEntry &e : rd.d)
                if (e.value.is_ref()) k.push_back(e.value.i);
            keys.emplace(num, std::move(k));
        }
        resources(*res, mark, depth + 1);
    }
};

}  // namespace

pdf::Value prune_resources(const Document &doc, const pdf::Value &page, const pdf::Value &resources) {
    return prune_resources(doc, page, resources, nullptr);
}

pdf::Value prune_resources(const Document &doc, const pdf::Value &page_value, const pdf::Value &resources,
                           PruneCache *cache) {
    try {
        Pruner pruner(doc, cache == nullptr ? nullptr : cache->impl_.get());
        const std::shared_ptr<const pdf::Value> res_ptr = pruner.value_of(resources);
        const pdf::Value &res = *res_ptr;
        if (!res.is_dict()) return resources;
        const pdf::Value page = doc.deref(page_value);
        const ResDict page_res = pruner.resolve_resources(res);
        const std::vector<const ResDict *> chain{&page_res};

        ContentNames used;
        std::vector<uint8_t> content;
        const pdf::Value *contents = page.get("Contents");
        if (contents != nullptr && !pruner.page_content(*contents, &content)) return resources;
        if (!scan_content(content, &used)) return resources;
        content = std::vector<uint8_t>();
        if (!pruner.annotations(page, chain, &used)) return resources;
        if (!pruner.close_over(&used, chain, 0) || used.undecided) return resources;
        return reduced_resources(res, page_res, used);
    } catch (const std::exception &) {
        // Out of memory (or a length beyond a container's): keeping the
        // resources is always safe.
        return resources;
    }
}

// ---- FormSharing ----

FormSharing::FormSharing(const Document &doc) {
    if (doc.on_demand_pages() != nullptr) {
        known_ = false;
        return;
    }
    try {
        SharingWalk walk{doc, reached_, keys_};
        const PdfDoc &pdf = doc.pdf();
        for (int32_t i = 0; i < pdf.page_count(); i++) {
            const PageEntry &pe = pdf.pages[static_cast<size_t>(i)];
            if (!pe.has_resources) continue;
            pdf::Value res;
            if (pe.res_obj > 0) {
                res = pdf::Value::ref(pe.res_obj);
            } else if (pe.res_inline) {
                const std::string &t = *pe.res_inline;
                if (!pdf::parse_whole(reinterpret_cast<const uint8_t *>(t.data()), static_cast<int64_t>(t.size()), &res))
                    continue;
            }
            walk.resources(res, i + 1, 0);
        }
    } catch (...) {
        // Out of memory: no form counts as shared, and all keep their
        // resources.
        reached_.clear();
        keys_.clear();
    }
}

bool FormSharing::several(int64_t num) const {
    const auto it = reached_.find(num);
    return it != reached_.end() && it->second == -1;
}

bool FormSharing::shared(int64_t num) const {
    const auto it = keys_.find(num);
    if (it == keys_.end()) return false;
    for (int64_t k : it->second)
        if (several(k)) return true;
    return false;
}

// ---- FormPruner ----

struct FormPruner::Impl {
    Impl(const Document &doc, PruneCache *cache) : pruner(doc, cache == nullptr ? nullptr : cache->impl_.get()) {}
    Pruner pruner;
};

FormPruner::FormPruner(const Document &doc, PruneCache *cache) : impl_(std::make_unique<Impl>(doc, cache)) {}
FormPruner::~FormPruner() = default;

bool FormPruner::prune(int64_t num, const pdf::Value &dict, pdf::Value *resources) {
    Pruner &p = impl_->pruner;
    if (!has_own_content(dict)) return false;
    const pdf::Value *own_value = dict.get("Resources");
    if (own_value == nullptr) return false;
    const std::shared_ptr<const pdf::Value> own_ptr = p.value_of(*own_value);
    if (!own_ptr->is_dict()) return false;
    const ResDict own = p.resolve_resources(*own_value);
    const ContentNames *scan = p.scan_stream(num, dict);
    if (scan == nullptr) return false;  // content that cannot be read keeps everything
    ContentNames used = *scan;
    const std::vector<const ResDict *> chain{&own};
    p.active.insert(num);
    const bool ok = p.close_over(&used, chain, 0);
    p.active.erase(num);
    if (!ok || used.undecided) return false;
    // A name of a category with content that its own resources lack comes
    // from the drawer; what it draws may look names up here.
    for (Cat c : {Cat::xobject, Cat::pattern, Cat::font, Cat::ext_gstate}) {
        if (used.is_whole(c)) return false;
        for (const std::string &n : used.names[static_cast<size_t>(c)])
            if (own.get(c, n) == nullptr) return false;
    }
    pdf::Value out = reduced_resources(*own_ptr, own, used);
    std::string before, after;
    pdf::serialize(*own_ptr, &before);
    pdf::serialize(out, &after);
    if (before == after) return false;
    *resources = std::move(out);
    return true;
}

}  // namespace quirecut::product
