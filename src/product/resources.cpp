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
// to it. The nested objects' own resources are left as they are.
//
// Whatever cannot be read with certainty (a stream that cannot be decoded,
// an inline image whose end is not found, nesting past the depth bound, too
// many streams, a decoding budget spent) keeps the page's resources
// unchanged. The DefaultGray, DefaultRGB and DefaultCMYK colour spaces,
// used implicitly by any device colour, are always kept.
//
// Relies on the document's object access (product.hpp), the filters and
// the content scanner.
#include "product/resources.hpp"

#include <array>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "product/content_scan.hpp"
#include "product/filters.hpp"
#include "product/product.hpp"

namespace quirecut::product {

namespace {

using Cat = ResourceCategory;

// Nested content followed at most this deep (a form drawing a form ...).
constexpr int prune_max_depth = 32;
// Streams decoded for one page at most.
constexpr int prune_max_streams = 4096;
// Bytes all the filters may produce for one page.
constexpr uint64_t prune_decode_budget = uint64_t{1} << 30;

// A resource dictionary with its categories resolved to dictionaries (null
// when absent or not a dictionary).
struct ResDict {
    std::array<pdf::Value, resource_category_count> cats;
};

// One pruning: the document, the shared budgets, the decoded-and-scanned
// content of every stream met so far (a form drawn from several places is
// read once) and the objects on the current path (a form drawing itself).
struct Pruner {
    explicit Pruner(const Document &d) : doc(d) {}
    const Document &doc;
    DecodeBudget budget{prune_decode_budget};
    int streams = 0;
    std::unordered_map<int64_t, ContentNames> scanned;
    std::unordered_set<int64_t> active;

    ResDict resolve_resources(const pdf::Value &res) const {
        ResDict r;
        const pdf::Value d = doc.deref(res);
        if (!d.is_dict()) return r;
        for (int c = 0; c < resource_category_count; c++) {
            const pdf::Value *v = d.get(resource_category_key(static_cast<Cat>(c)));
            if (v == nullptr) continue;
            pdf::Value cat = doc.deref(*v);
            if (cat.is_dict()) r.cats[static_cast<size_t>(c)] = std::move(cat);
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
    // read once per pruning. Null when it cannot be read.
    const ContentNames *scan_stream(int64_t num, const pdf::Value &dict) {
        if (auto it = scanned.find(num); it != scanned.end()) return it->second.undecided ? nullptr : &it->second;
        std::vector<uint8_t> data;
        ContentNames names;
        if (!stream_data(num, dict, &data)) names.undecided = true;
        else scan_content(data, &names);
        const ContentNames &kept = scanned.emplace(num, std::move(names)).first->second;
        return kept.undecided ? nullptr : &kept;
    }

    // The entry for name in the innermost dictionary of chain defining it.
    static const pdf::Value *lookup(const std::vector<const ResDict *> &chain, Cat c, std::string_view name) {
        for (size_t k = chain.size(); k-- > 0;)
            if (const pdf::Value *v = chain[k]->cats[static_cast<size_t>(c)].get(name)) return v;
        return nullptr;
    }

    // Content with resources `own` (null: none) drawn where `chain` is the
    // stack of resource dictionaries: adds to *up the names it uses that
    // own does not define. False when undecided.
    bool nested(int64_t num, const pdf::Value &dict, const std::vector<const ResDict *> &chain, int depth,
                ContentNames *up) {
        if (depth > prune_max_depth) return false;
        if (active.count(num) != 0) return true;  // drawn from within itself: its names are being collected
        const ContentNames *scan = scan_stream(num, dict);
        if (scan == nullptr) return false;
        ContentNames used = *scan;
        const pdf::Value *own_value = dict.get("Resources");
        ResDict own;
        std::vector<const ResDict *> inner = chain;
        const bool has_own = own_value != nullptr && doc.deref(*own_value).is_dict();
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
            for (const std::string &n : used.names[static_cast<size_t>(c)])
                if (own.cats[static_cast<size_t>(c)].get(n) == nullptr) up->add(cat, n);
        }
        return true;
    }

    // The stream object a reference names, with its dictionary; false when
    // v is no reference to a stream.
    bool stream_object(const pdf::Value &v, int64_t *num, pdf::Value *dict) const {
        if (!v.is_ref()) return false;
        ObjectBytes b;
        if (!doc.object_bytes(v.i, &b) || !b.is_stream) return false;
        if (!doc.resolve(v.i, dict) || !dict->is_dict()) return false;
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
                const pdf::Value font = doc.deref(value);
                const pdf::Value *sub = font.get("Subtype");
                if (sub == nullptr || !sub->is_name("Type3")) return true;
                // The glyph procedures are content with the font's resources.
                const pdf::Value procs = font.get("CharProcs") ? doc.deref(*font.get("CharProcs")) : pdf::Value{};
                pdf::Value own = font.get("Resources") ? *font.get("Resources") : pdf::Value{};
                for (const pdf::DictEntry &e : procs.d) {
                    if (!stream_object(e.value, &num, &dict)) continue;
                    // Glyphs carry the font's resources, not their own.
                    dict.erase("Resources");
                    if (!own.is_null()) dict.set("Resources", own);
                    if (!nested(num, dict, chain, depth + 1, used)) return false;
                }
                return true;
            }
            case Cat::ext_gstate: {
                // A soft mask's group is a form drawn with the state.
                const pdf::Value gs = doc.deref(value);
                const pdf::Value *smask = gs.get("SMask");
                if (smask == nullptr) return true;
                const pdf::Value mask = doc.deref(*smask);
                const pdf::Value *group = mask.get("G");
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
                        for (const pdf::DictEntry &e : r->cats[ci].d) names.push_back(e.key);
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

}  // namespace

pdf::Value prune_resources(const Document &doc, const pdf::Value &page_value, const pdf::Value &resources) {
    try {
        const pdf::Value res = doc.deref(resources);
        if (!res.is_dict()) return resources;
        const pdf::Value page = doc.deref(page_value);
        Pruner pruner(doc);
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

        pdf::Value out = pdf::Value::dict();
        for (const pdf::DictEntry &e : res.d) {
            Cat c = Cat::font;
            if (!category_of(e.key, &c) || used.is_whole(c) || !page_res.cats[static_cast<size_t>(c)].is_dict()) {
                // /ProcSet, categories this reader does not know, a category
                // used wholly or not a dictionary: kept as they are.
                out.d.push_back(e);
                continue;
            }
            pdf::Value reduced = pdf::Value::dict();
            for (const pdf::DictEntry &r : page_res.cats[static_cast<size_t>(c)].d) {
                const bool implicit = c == Cat::color_space &&
                                      (r.key == "DefaultGray" || r.key == "DefaultRGB" || r.key == "DefaultCMYK");
                if (implicit || used.has(c, r.key)) reduced.d.push_back(r);
            }
            if (!reduced.d.empty()) out.d.push_back(pdf::DictEntry{e.key, std::move(reduced)});
        }
        return out;
    } catch (const std::bad_alloc &) {
        return resources;
    }
}

}  // namespace quirecut::product
