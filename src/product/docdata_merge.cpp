// Putting the document data of an assembled file's parts together (see
// docdata_merge.hpp).
//
// Each part was planned on its own, so its plan's values name its own
// objects: input numbers and its synthetic objects. The file's catalog and
// objects name them through shared references (writer.hpp), one per object
// of a part, which also puts the object in the list of what that part's
// object set must reach; a part's own values name another part's objects
// (an outline item's /Next into the next document) the same way.
#include "product/docdata_merge.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "limits.hpp"
#include "object/serialize.hpp"
#include "product/docdata_index.hpp"
#include "product/object_set.hpp"
#include "product/product.hpp"
#include "product/text_string.hpp"

namespace quirecut::product {

namespace {

// name with the suffix "-n" (n >= 2), as text string bytes: UTF-16BE
// when the name is written so, else the ASCII bytes.
std::string suffixed(const std::string &bytes, int64_t n) {
    const std::string suffix = "-" + std::to_string(n);
    std::string out = bytes;
    const bool utf16 = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
                       static_cast<unsigned char>(bytes[1]) == 0xFF;
    for (char c : suffix) {
        if (utf16) out.push_back('\0');
        out.push_back(c);
    }
    return out;
}

// The file name of path without its directories.
std::string base_name(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Merger {
    std::span<OutputPart> parts;
    std::span<DocDataPart> planned;
    std::span<const Listing> listings;
    const MergeOptions &opts;
    AssembledData &out;

    std::vector<std::unordered_map<int64_t, size_t>> linked;  // per part: its reference -> shared index
    std::vector<pdf::Value> reach;                            // per part: what its set must hold
    std::vector<std::unordered_map<std::string, std::string>> renamed_dests;  // per part: old name -> new
    std::vector<size_t> order;  // the parts in the order of their first listing
    bool have_outline = false;
    std::unordered_map<std::string, std::string> font_text;  // the file's /DR fonts: name -> resource_text

    const Document &doc(size_t p) const { return *parts[p].doc; }
    const DocDataIndex &ix(size_t p) const { return parts[p].doc->docdata_index(); }
    OutputPlan &plan(size_t p) { return parts[p].plan; }

    // A shared reference to the object ref of part p, which its set then holds.
    pdf::Value link(size_t p, int64_t ref) {
        if (is_shared_ref(ref)) return pdf::Value::ref(ref);
        auto [it, added] = linked[p].try_emplace(ref, out.shared.size());
        if (added) {
            out.shared.push_back(SharedTarget{static_cast<int32_t>(p), ref});
            reach[p].a.push_back(pdf::Value::ref(ref));
        }
        return pdf::Value::ref(shared_ref(it->second));
    }

    // A shared reference to the file's object top_ref (a synthetic
    // reference of out.top), for a part's values.
    pdf::Value link_top(const pdf::Value &top_ref) {
        out.shared.push_back(SharedTarget{SharedTarget::top, top_ref.i});
        return pdf::Value::ref(shared_ref(out.shared.size() - 1));
    }

    // A shared reference to the file's page at position (0-based).
    pdf::Value link_page(int64_t position) {
        out.shared.push_back(SharedTarget{SharedTarget::number, position + 3});
        return pdf::Value::ref(shared_ref(out.shared.size() - 1));
    }

    pdf::Value add_top(pdf::Value v) {
        out.top.synthetic.push_back(std::move(v));
        return pdf::Value::ref(synthetic_ref(out.top.synthetic.size() - 1));
    }

    // v of part p with every reference made a shared one.
    pdf::Value import(size_t p, const pdf::Value &v, int depth = 0) {
        if (v.is_ref()) return v.i == page_tree_ref ? pdf::Value{} : link(p, v.i);
        if (depth > docdata_max_depth) return pdf::Value{};
        pdf::Value copy = v;
        if (v.is_array())
            for (pdf::Value &item : copy.a) item = import(p, item, depth + 1);
        if (v.is_dict())
            for (pdf::DictEntry &e : copy.d) e.value = import(p, e.value, depth + 1);
        return copy;
    }

    // The value part p writes for its object ref (a synthetic object, a
    // replacement, or the input's); false when there is none.
    bool value_of(size_t p, int64_t ref, pdf::Value *v) {
        if (is_shared_ref(ref)) return false;
        if (is_synthetic_ref(ref)) {
            const size_t k = synthetic_index(ref);
            if (k >= plan(p).synthetic.size()) return false;
            *v = plan(p).synthetic[k];
            return true;
        }
        if (auto it = plan(p).replace.find(ref); it != plan(p).replace.end()) {
            *v = it->second;
            return true;
        }
        return doc(p).resolve(ref, v);
    }

    pdf::Value deref(size_t p, const pdf::Value &v) {
        if (!v.is_ref()) return v;
        pdf::Value out_v;
        return value_of(p, v.i, &out_v) ? out_v : pdf::Value{};
    }

    // Part p writes v for its object ref.
    void store(size_t p, int64_t ref, pdf::Value v) {
        if (is_synthetic_ref(ref)) plan(p).synthetic[synthetic_index(ref)] = std::move(v);
        else plan(p).replace[ref] = std::move(v);
    }

    // ---- named destinations -------------------------------------------------

    void dests() {
        std::unordered_set<std::string> all;  // every name kept, of any part
        for (size_t p : order)
            for (int32_t d : planned[p].dests) all.insert(ix(p).dests[static_cast<size_t>(d)].name);
        std::unordered_set<std::string> taken;  // the names of the parts before
        std::vector<std::pair<pdf::Value, pdf::Value>> tree;
        pdf::Value dict = pdf::Value::dict();
        for (size_t p : order) {
            std::vector<std::string> mine;
            for (int32_t d : planned[p].dests) {
                const NamedDest &nd = ix(p).dests[static_cast<size_t>(d)];
                std::string name = nd.name;
                if (taken.count(name) != 0) {
                    auto it = renamed_dests[p].find(name);
                    if (it == renamed_dests[p].end()) {
                        std::string fresh;
                        for (int64_t n = 2;; n++) {
                            fresh = name + "-" + std::to_string(n);
                            if (all.count(fresh) == 0) break;
                        }
                        all.insert(fresh);
                        it = renamed_dests[p].emplace(name, fresh).first;
                    }
                    name = it->second;
                }
                pdf::Value value = import(p, nd.value);
                if (nd.in_tree) tree.emplace_back(pdf::Value::string(name), std::move(value));
                else dict.d.push_back(pdf::DictEntry{name, std::move(value)});
                mine.push_back(std::move(name));
            }
            for (std::string &m : mine) taken.insert(std::move(m));
        }
        if (!dict.d.empty()) out.top.catalog_extra.set("Dests", add_top(std::move(dict)));
        pdf::Value names = pdf::Value::dict();
        if (!tree.empty()) {
            std::stable_sort(tree.begin(), tree.end(), [](const auto &a, const auto &b) { return a.first.s < b.first.s; });
            names.set("Dests", build_name_tree(&out.top, std::move(tree), "Names"));
        }
        // Attachments and document scripts belong to their documents, not
        // to pages: every part's, a name an earlier part uses suffixed.
        for (const char *key : {"EmbeddedFiles", "JavaScript"}) {
            std::vector<std::pair<pdf::Value, pdf::Value>> entries;
            std::unordered_set<std::string> used;
            for (size_t p : order) {
                const pdf::Value *n = ix(p).catalog.get("Names");
                const pdf::Value in = n != nullptr ? doc(p).deref(*n) : pdf::Value{};
                const pdf::Value *tree_root = in.get(key);
                if (tree_root == nullptr) continue;
                std::vector<std::pair<std::string, pdf::Value>> leaves;
                std::unordered_set<int64_t> seen;
                tree_leaves(p, *tree_root, &leaves, &seen, 0);
                std::vector<std::string> mine;
                for (auto &[name, value] : leaves) {
                    std::string fresh = name;
                    for (int64_t k = 2; used.count(fresh) != 0; k++) fresh = name + "-" + std::to_string(k);
                    entries.emplace_back(pdf::Value::string(fresh), import(p, value));
                    mine.push_back(std::move(fresh));
                }
                for (std::string &m : mine) used.insert(std::move(m));
            }
            if (entries.empty()) continue;
            std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first.s < b.first.s; });
            names.set(key, build_name_tree(&out.top, std::move(entries), "Names"));
        }
        if (!names.d.empty()) out.top.catalog_extra.set("Names", std::move(names));
        for (size_t p : order)
            if (!renamed_dests[p].empty()) rename_uses(p);
    }

    // The (key, value) pairs of a name tree of part p's document in tree
    // order, keys that are no string or name left out; bounded as the
    // document-data index bounds its walks.
    void tree_leaves(size_t p, const pdf::Value &node_in, std::vector<std::pair<std::string, pdf::Value>> *leaves,
                     std::unordered_set<int64_t> *seen, int depth) {
        if (depth > docdata_max_tree_depth || leaves->size() >= docdata_max_entries) return;
        if (node_in.is_ref() && !seen->insert(node_in.i).second) return;
        const pdf::Value node = doc(p).deref(node_in);
        if (const pdf::Value *leaf = node.get("Names")) {
            const pdf::Value arr = doc(p).deref(*leaf);
            for (size_t k = 0; k + 1 < arr.a.size() && leaves->size() < docdata_max_entries; k += 2) {
                const pdf::Value key = doc(p).deref(arr.a[k]);
                if (key.kind == pdf::Kind::string || key.kind == pdf::Kind::name) leaves->emplace_back(key.s, arr.a[k + 1]);
            }
        }
        if (const pdf::Value *kids = node.get("Kids"))
            for (const pdf::Value &kid : doc(p).deref(*kids).a) tree_leaves(p, kid, leaves, seen, depth + 1);
    }

    // Renames, in *v (a destination as an item, link or action holds it),
    // a name or string part p renamed.
    bool rename_name(size_t p, pdf::Value *v) {
        if (v->kind != pdf::Kind::name && v->kind != pdf::Kind::string) return false;
        auto it = renamed_dests[p].find(v->s);
        if (it == renamed_dests[p].end()) return false;
        v->s = it->second;
        return true;
    }

    // Renames the destination name that *dict (an outline item, a link, a
    // widget) of part p shows through /Dest or a GoTo /A; true when *dict
    // changed (an action of its own changed is stored as part p's).
    bool rename_in(size_t p, pdf::Value *dict, std::unordered_set<int64_t> *actions_done) {
        if (pdf::Value *dest = dict->get("Dest")) return rename_name(p, dest);
        pdf::Value *a = dict->get("A");
        if (a == nullptr) return false;
        auto rename_action = [&](pdf::Value *action) {
            const pdf::Value *s = action->get("S");
            pdf::Value *d = action->get("D");
            return s != nullptr && s->is_name("GoTo") && d != nullptr && rename_name(p, d);
        };
        if (a->is_dict()) return rename_action(a);
        if (!a->is_ref() || !actions_done->insert(a->i).second) return false;
        pdf::Value action;
        if (value_of(p, a->i, &action) && action.is_dict() && rename_action(&action)) store(p, a->i, std::move(action));
        return false;
    }

    void rename_uses(size_t p) {
        std::unordered_set<int64_t> actions_done;
        // The outline items (synthetic, depth first from the root).
        if (planned[p].outline_root != 0) {
            std::vector<int64_t> stack{planned[p].outline_root};
            std::unordered_set<int64_t> seen;
            while (!stack.empty()) {
                const int64_t ref = stack.back();
                stack.pop_back();
                if (!is_synthetic_ref(ref) || synthetic_index(ref) >= plan(p).synthetic.size() || !seen.insert(ref).second)
                    continue;
                pdf::Value &item = plan(p).synthetic[synthetic_index(ref)];
                rename_in(p, &item, &actions_done);
                for (const char *key : {"First", "Next"})
                    if (const pdf::Value *r = item.get(key); r != nullptr && r->is_ref()) stack.push_back(r->i);
            }
        }
        // The links and buttons of the written pages.
        std::vector<int32_t> pages = plan(p).pages;
        std::sort(pages.begin(), pages.end());
        pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
        std::unordered_set<int64_t> done;
        for (int32_t page : pages) {
            if (page < 1 || page > ix(p).page_count()) continue;
            const PageData &pd = ix(p).page(page);
            bool direct = false;
            for (const PageAnnot &a : pd.annots) {
                const bool uses = a.kind == PageAnnot::internal_link || (a.kind == PageAnnot::widget && a.goes_to);
                if (!uses) continue;
                direct = direct || a.obj == 0;
                if (a.obj <= 0 || plan(p).drop.count(a.obj) != 0 || !done.insert(a.obj).second) continue;
                pdf::Value annot;
                if (value_of(p, a.obj, &annot) && annot.is_dict() && rename_in(p, &annot, &actions_done))
                    store(p, a.obj, std::move(annot));
            }
            if (direct) rename_direct(p, page, pd, &actions_done);
        }
    }

    // The links written inside page's /Annots (as the part writes the
    // array: links to pages not written already taken out).
    void rename_direct(size_t p, int32_t page, const PageData &pd, std::unordered_set<int64_t> *actions_done) {
        const int64_t page_obj = doc(p).pdf().pages[static_cast<size_t>(page - 1)].obj;
        pdf::Value holder;  // the array object, or the page whose /Annots holds the array
        const int64_t holder_obj = pd.annots_obj > 0 ? pd.annots_obj : page_obj;
        if (!value_of(p, holder_obj, &holder)) return;
        pdf::Value *arr = pd.annots_obj > 0 ? &holder : holder.get("Annots");
        if (arr == nullptr || !arr->is_array()) return;
        bool changed = false;
        for (pdf::Value &entry : arr->a)
            if (entry.is_dict() && rename_in(p, &entry, actions_done)) changed = true;
        if (changed) store(p, holder_obj, std::move(holder));
    }

    // ---- outline ------------------------------------------------------------

    // The title of input j's top item (j indexes order), as a text
    // string: its document's /Info /Title, else the file name of its
    // first listing, else "Document j+1".
    std::string title_of(size_t j, const Listing &first) {
        const size_t p = order[j];
        if (const pdf::Value *t = ix(p).info.get("Title")) {
            const pdf::Value title = doc(p).deref(*t);
            if (title.kind == pdf::Kind::string && !text_string_to_utf8(title.s).empty()) return title.s;
        }
        const std::string name = base_name(first.name);
        if (!name.empty()) return utf8_to_text_string(name);
        return "Document " + std::to_string(j + 1);
    }

    // The count of an outline node as planned (its visible descendants).
    static int64_t count_of(const pdf::Value &node) {
        const pdf::Value *c = node.get("Count");
        return c != nullptr && c->kind == pdf::Kind::integer ? c->i : 0;
    }

    void outline() {
        for (size_t p : order) have_outline = have_outline || planned[p].outline_root != 0;
        if (!have_outline) return;
        const pdf::Value root_top = add_top(pdf::Value{});
        const pdf::Value root = link_top(root_top);
        // One document (listed once or more) has its own outline: an item
        // above it would only repeat the file.
        if (opts.flat_outline || order.size() == 1) flat(root_top, root);
        else nested(root_top, root);
        out.top.catalog_extra.set("Outlines", root_top);
    }

    // One top item per input (a part: a document, however often and
    // wherever it is listed, as collating lists it once per run of
    // pages), in the order of the inputs' first listings: the part's
    // outline root made the item, its kept items below it, showing the
    // input's first page in the file. An input without pages has none.
    void nested(const pdf::Value &root_top, const pdf::Value &root) {
        struct Top {
            int64_t part = -1;  // the part whose outline root it is, -1: an object of the file
            pdf::Value ref;     // shared reference
            size_t slot = 0;    // its synthetic index (in the part or the file)
            size_t input = 0;   // its index in order
            size_t listing = 0;  // the input's first listing
            int64_t first_position = -1;  // the input's first page in the file
        };
        // Per part: its first listing and its first page in the file
        // (the listings' pages follow one another in listing order).
        std::vector<size_t> first_listing(parts.size(), listings.size());
        std::vector<int64_t> first_page(parts.size(), -1);
        for (size_t k = 0; k < listings.size(); k++) {
            const Listing &l = listings[k];
            if (first_listing[l.part] == listings.size()) first_listing[l.part] = k;
            if (first_page[l.part] < 0) first_page[l.part] = l.first_position;
        }
        std::vector<Top> tops;
        for (size_t j = 0; j < order.size(); j++) {
            const size_t p = order[j];
            if (first_page[p] < 0) continue;
            Top t;
            t.input = j;
            t.listing = first_listing[p];
            t.first_position = first_page[p];
            const int64_t own = planned[p].outline_root;
            if (own != 0) {
                t.part = static_cast<int64_t>(p);
                t.slot = synthetic_index(own);
                t.ref = link(p, own);
            } else {
                const pdf::Value r = add_top(pdf::Value::dict());
                t.slot = synthetic_index(r.i);
                t.ref = link_top(r);
            }
            tops.push_back(std::move(t));
        }
        int64_t total = 0;
        for (size_t j = 0; j < tops.size(); j++) {
            const Top &t = tops[j];
            pdf::Value &slot = t.part >= 0 ? plan(static_cast<size_t>(t.part)).synthetic[t.slot] : out.top.synthetic[t.slot];
            pdf::Value item = pdf::Value::dict();
            item.set("Title", pdf::Value::string(title_of(t.input, listings[t.listing])));
            item.set("Parent", root);
            if (j > 0) item.set("Prev", tops[j - 1].ref);
            if (j + 1 < tops.size()) item.set("Next", tops[j + 1].ref);
            // A part's outline root becomes the item: its kept items stay
            // below it, shown (a positive count).
            for (const char *key : {"First", "Last", "Count"})
                if (const pdf::Value *v = slot.get(key)) item.set(key, *v);
            pdf::Value dest = pdf::Value::array();
            dest.a.push_back(link_page(t.first_position));
            dest.a.push_back(pdf::Value::name("Fit"));
            item.set("Dest", std::move(dest));
            total += 1 + count_of(item);
            slot = std::move(item);
        }
        pdf::Value r = pdf::Value::dict();
        r.set("Type", pdf::Value::name("Outlines"));
        r.set("First", tops.front().ref);
        r.set("Last", tops.back().ref);
        r.set("Count", pdf::Value::integer(total));
        out.top.synthetic[synthetic_index(root_top.i)] = std::move(r);
    }

    void flat(const pdf::Value &root_top, const pdf::Value &root) {
        std::vector<std::pair<size_t, int64_t>> items;  // (part, synthetic reference) of each top-level item
        int64_t total = 0;
        for (size_t p : order) {
            const int64_t own = planned[p].outline_root;
            if (own == 0) continue;
            const pdf::Value &r = plan(p).synthetic[synthetic_index(own)];
            total += count_of(r);
            std::unordered_set<int64_t> seen;
            for (const pdf::Value *at = r.get("First"); at != nullptr && at->is_ref() && is_synthetic_ref(at->i) &&
                                                        synthetic_index(at->i) < plan(p).synthetic.size() &&
                                                        seen.insert(at->i).second;
                 at = plan(p).synthetic[synthetic_index(at->i)].get("Next"))
                items.emplace_back(p, at->i);
            plan(p).unwritten.insert(synthetic_index(own));
        }
        for (size_t j = 0; j < items.size(); j++) {
            const auto &[p, ref] = items[j];
            pdf::Value &item = plan(p).synthetic[synthetic_index(ref)];
            item.set("Parent", root);
            if (j > 0 && items[j - 1].first != p) item.set("Prev", link(items[j - 1].first, items[j - 1].second));
            if (j + 1 < items.size() && items[j + 1].first != p)
                item.set("Next", link(items[j + 1].first, items[j + 1].second));
        }
        pdf::Value r = pdf::Value::dict();
        r.set("Type", pdf::Value::name("Outlines"));
        if (!items.empty()) {  // else no part's root led to an item: an empty outline
            r.set("First", link(items.front().first, items.front().second));
            r.set("Last", link(items.back().first, items.back().second));
            r.set("Count", pdf::Value::integer(total));
        }
        out.top.synthetic[synthetic_index(root_top.i)] = std::move(r);
    }

    // ---- page labels --------------------------------------------------------

    void labels() {
        bool any = false;
        for (size_t p : order) any = any || !ix(p).labels.empty();
        if (!any) return;
        size_t pages = 0;
        for (const OutputPart &part : parts) pages += part.plan.pages.size();
        std::vector<std::pair<size_t, int32_t>> at(pages);  // per output page: (part, its page)
        for (size_t p = 0; p < parts.size(); p++)
            for (size_t i = 0; i < parts[p].plan.pages.size(); i++)
                at[static_cast<size_t>(parts[p].position[i])] = {p, parts[p].plan.pages[i]};
        PageLabelRuns runs;
        for (const auto &[p, page] : at) runs.add(ix(p), page);
        out.top.catalog_extra.set("PageLabels", runs.tree());
    }

    // ---- form ---------------------------------------------------------------

    void forms() {
        // The top-level names of every part, for fresh names that no part uses.
        std::unordered_set<std::string> all, taken;
        auto top_name = [&](size_t p, const pdf::Value &field, std::string *bytes) {
            const pdf::Value *t = field.get("T");
            if (t == nullptr) return false;
            const pdf::Value tv = deref(p, *t);
            if (tv.kind != pdf::Kind::string) return false;
            *bytes = tv.s;
            return true;
        };
        for (size_t p : order) {
            const pdf::Value &form = planned[p].form;
            if (!form.is_dict()) continue;
            const pdf::Value *f = form.get("Fields");
            for (const pdf::Value &ref : f != nullptr ? deref(p, *f).a : std::vector<pdf::Value>{}) {
                pdf::Value field;
                std::string bytes;
                if (ref.is_ref() && value_of(p, ref.i, &field) && top_name(p, field, &bytes))
                    all.insert(text_string_to_utf8(bytes));
            }
        }
        pdf::Value merged, fields = pdf::Value::array(), co = pdf::Value::array(), dr = pdf::Value::dict(), da;
        bool any = false, need_appearances = false, have_sig = false;
        int64_t sig_flags = 0;
        for (size_t p : order) {
            const pdf::Value &form = planned[p].form;
            if (!form.is_dict()) continue;
            if (!any) {
                merged = pdf::Value::dict();
                for (const pdf::DictEntry &e : form.d)
                    if (e.key != "Fields" && e.key != "CO" && e.key != "DR" && e.key != "DA" &&
                        e.key != "NeedAppearances" && e.key != "SigFlags")
                        merged.d.push_back(pdf::DictEntry{e.key, import(p, e.value)});
                any = true;
            }
            // Resources first: a font renamed here is renamed in the /DA
            // strings of this part's fields before anything else reads them.
            std::unordered_map<std::string, std::string> fonts_renamed;
            if (const pdf::Value *v = form.get("DR")) merge_resources(p, deref(p, *v), &dr, &fonts_renamed);
            pdf::Value own_da;
            if (const pdf::Value *v = form.get("DA")) own_da = deref(p, *v);
            const pdf::Value *f = form.get("Fields");
            const std::vector<pdf::Value> tops = f != nullptr ? deref(p, *f).a : std::vector<pdf::Value>{};
            if (!fonts_renamed.empty()) {
                if (own_da.kind == pdf::Kind::string) own_da.s = renamed_fonts(own_da.s, fonts_renamed);
                rename_fonts_in_fields(p, tops, fonts_renamed);
            }
            if (da.is_null() && own_da.kind == pdf::Kind::string) da = own_da;
            const bool give_da = own_da.kind == pdf::Kind::string && own_da.s != da.s;
            std::vector<std::string> mine;
            for (const pdf::Value &ref : tops) {
                if (!ref.is_ref()) continue;
                pdf::Value field;
                if (value_of(p, ref.i, &field) && field.is_dict()) {
                    bool changed = false;
                    std::string bytes;
                    if (top_name(p, field, &bytes)) {
                        std::string name = text_string_to_utf8(bytes);
                        if (taken.count(name) != 0) {
                            for (int64_t n = 2;; n++) {
                                const std::string fresh = name + "-" + std::to_string(n);
                                if (all.count(fresh) != 0) continue;
                                all.insert(fresh);
                                name = fresh;
                                field.set("T", pdf::Value::string(suffixed(bytes, n)));
                                changed = true;
                                break;
                            }
                        }
                        mine.push_back(std::move(name));
                    }
                    if (give_da && field.get("DA") == nullptr) {
                        field.set("DA", own_da);
                        changed = true;
                    }
                    if (changed) store(p, ref.i, std::move(field));
                }
                fields.a.push_back(link(p, ref.i));
            }
            for (std::string &m : mine) taken.insert(std::move(m));
            if (const pdf::Value *v = form.get("CO"))
                for (const pdf::Value &c : deref(p, *v).a) co.a.push_back(import(p, c));
            if (const pdf::Value *v = form.get("NeedAppearances")) {
                const pdf::Value b = deref(p, *v);
                need_appearances = need_appearances || (b.kind == pdf::Kind::boolean && b.b);
            }
            if (const pdf::Value *v = form.get("SigFlags")) {
                const pdf::Value n = deref(p, *v);
                if (n.kind == pdf::Kind::integer) {
                    sig_flags |= n.i;
                    have_sig = true;
                }
            }
        }
        if (!any) return;
        merged.set("Fields", std::move(fields));
        if (!co.a.empty()) merged.set("CO", std::move(co));
        if (!dr.d.empty()) merged.set("DR", std::move(dr));
        if (!da.is_null()) merged.set("DA", std::move(da));
        if (need_appearances) merged.set("NeedAppearances", pdf::Value::boolean(true));
        if (have_sig) merged.set("SigFlags", pdf::Value::integer(sig_flags));
        out.top.catalog_extra.set("AcroForm", add_top(std::move(merged)));
    }

    // The text of a resource of part p, its references left out: two
    // fonts of different documents with the same text are the same font.
    std::string resource_text(size_t p, const pdf::Value &v) {
        std::string text;
        pdf::serialize(deref(p, v), &text, [](int64_t, int64_t) -> int64_t { return 0; });
        return text;
    }

    // Adds part p's resource dictionary res to *into, category by category.
    // A name *into already has keeps its first value, except a font that
    // differs from the one of that name: it is added under the first free
    // name with a suffix ("Helv-2"), recorded in *fonts_renamed for the
    // /DA strings that name it.
    void merge_resources(size_t p, const pdf::Value &res, pdf::Value *into,
                         std::unordered_map<std::string, std::string> *fonts_renamed) {
        for (const pdf::DictEntry &e : res.d) {
            const pdf::Value cat = deref(p, e.value);
            pdf::Value *mine = into->get(e.key);
            if (!cat.is_dict()) {
                if (mine == nullptr) into->set(e.key, import(p, e.value));
                continue;
            }
            if (mine == nullptr) {
                into->set(e.key, pdf::Value::dict());
                mine = into->get(e.key);
            }
            if (!mine->is_dict()) continue;
            const bool fonts = e.key == "Font";
            for (const pdf::DictEntry &r : cat.d) {
                const pdf::Value *there = mine->get(r.key);
                if (there == nullptr) {
                    mine->d.push_back(pdf::DictEntry{r.key, import(p, r.value)});
                    if (fonts) font_text[r.key] = resource_text(p, r.value);
                    continue;
                }
                if (!fonts || font_text[r.key] == resource_text(p, r.value)) continue;
                std::string fresh;
                for (int64_t n = 2;; n++) {
                    fresh = r.key + "-" + std::to_string(n);
                    const pdf::Value *used = mine->get(fresh);
                    if (used == nullptr || font_text[fresh] == resource_text(p, r.value)) break;
                }
                if (mine->get(fresh) == nullptr) {
                    mine->d.push_back(pdf::DictEntry{fresh, import(p, r.value)});
                    font_text[fresh] = resource_text(p, r.value);
                }
                (*fonts_renamed)[r.key] = fresh;
            }
        }
    }

    // da (a /DA string: content operators) with each font name token
    // that renamed holds replaced by its new name.
    static std::string renamed_fonts(const std::string &da, const std::unordered_map<std::string, std::string> &renamed) {
        auto delimiter = [](char c) {
            return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0' || c == '(' || c == ')' ||
                   c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' || c == '%';
        };
        std::string out;
        for (size_t k = 0; k < da.size();) {
            if (da[k] != '/') {
                out.push_back(da[k++]);
                continue;
            }
            size_t end = k + 1;
            while (end < da.size() && !delimiter(da[end])) end++;
            const std::string name = da.substr(k + 1, end - k - 1);
            auto it = renamed.find(name);
            out += "/" + (it != renamed.end() ? it->second : name);
            k = end;
        }
        return out;
    }

    // The /DA strings of part p's fields and widgets (below the top-level
    // fields tops) with renamed fonts.
    void rename_fonts_in_fields(size_t p, const std::vector<pdf::Value> &tops,
                                const std::unordered_map<std::string, std::string> &renamed) {
        std::vector<std::pair<int64_t, int>> stack;
        for (const pdf::Value &t : tops)
            if (t.is_ref()) stack.emplace_back(t.i, 0);
        std::unordered_set<int64_t> seen;
        while (!stack.empty()) {
            const auto [ref, depth] = stack.back();
            stack.pop_back();
            pdf::Value node;
            if (depth > docdata_max_depth || !seen.insert(ref).second || !value_of(p, ref, &node) || !node.is_dict())
                continue;
            if (const pdf::Value *k = node.get("Kids"))
                for (const pdf::Value &kid : deref(p, *k).a)
                    if (kid.is_ref()) stack.emplace_back(kid.i, depth + 1);
            const pdf::Value *da = node.get("DA");
            if (da == nullptr) continue;
            pdf::Value text = deref(p, *da);
            if (text.kind != pdf::Kind::string) continue;
            const std::string edited = renamed_fonts(text.s, renamed);
            if (edited == text.s) continue;
            node.set("DA", pdf::Value::string(edited));
            store(p, ref, std::move(node));
        }
    }

    // ---- the other catalog entries and /Info --------------------------------

    void optional_content() {
        pdf::Value ocgs = pdf::Value::array(), order_list = pdf::Value::array(), on = pdf::Value::array(),
                   off = pdf::Value::array(), d, configs;
        bool any = false, any_order = false;
        for (size_t p : order) {
            const pdf::Value *oc = plan(p).catalog_extra.get("OCProperties");
            if (oc == nullptr) continue;
            const pdf::Value props = deref(p, *oc);
            if (!props.is_dict()) continue;
            const pdf::Value *g = props.get("OCGs");
            const pdf::Value groups = g != nullptr ? deref(p, *g) : pdf::Value{};
            for (const pdf::Value &group : groups.a) ocgs.a.push_back(import(p, group));
            const pdf::Value *dv = props.get("D");
            const pdf::Value config = dv != nullptr ? deref(p, *dv) : pdf::Value{};
            if (!any) {
                d = pdf::Value::dict();
                for (const pdf::DictEntry &e : config.d)
                    if (e.key != "Order" && e.key != "ON" && e.key != "OFF") d.d.push_back(pdf::DictEntry{e.key, import(p, e.value)});
                if (const pdf::Value *c = props.get("Configs")) configs = import(p, *c);
                any = true;
            }
            for (auto [key, list] : {std::pair{"ON", &on}, std::pair{"OFF", &off}})
                if (const pdf::Value *v = config.get(key))
                    for (const pdf::Value &x : deref(p, *v).a) list->a.push_back(import(p, x));
            if (const pdf::Value *v = config.get("Order")) {
                any_order = true;
                for (const pdf::Value &x : deref(p, *v).a) order_list.a.push_back(import(p, x));
            } else {
                for (const pdf::Value &group : groups.a) order_list.a.push_back(import(p, group));
            }
        }
        if (!any) return;
        if (any_order) d.set("Order", std::move(order_list));
        if (!on.a.empty()) d.set("ON", std::move(on));
        if (!off.a.empty()) d.set("OFF", std::move(off));
        pdf::Value props = pdf::Value::dict();
        props.set("OCGs", std::move(ocgs));
        props.set("D", std::move(d));
        if (!configs.is_null()) props.set("Configs", std::move(configs));
        out.top.catalog_extra.set("OCProperties", std::move(props));
    }

    void catalog_entries() {
        const size_t first = listings.front().part;
        const size_t info = listings[std::min(opts.info_from, listings.size() - 1)].part;
        const pdf::Value &entries = plan(first).catalog_extra;
        for (const char *key : {"Lang", "ViewerPreferences", "PageLayout", "OpenAction", "AF", "URI"})
            if (const pdf::Value *v = entries.get(key)) out.top.catalog_extra.set(key, import(first, *v));
        if (const pdf::Value *pm = entries.get("PageMode"); pm != nullptr && !(pm->is_name("UseOutlines") && !have_outline))
            out.top.catalog_extra.set("PageMode", import(first, *pm));
        if (const pdf::Value *m = plan(info).catalog_extra.get("Metadata"))
            out.top.catalog_extra.set("Metadata", import(info, *m));
        for (size_t p : order)
            if (const pdf::Value *v = plan(p).catalog_extra.get("OutputIntents")) {
                out.top.catalog_extra.set("OutputIntents", import(p, *v));
                break;
            }
        if (ix(info).info.is_dict()) out.top.info = add_top(import(info, ix(info).info));
        // The only document's structure tree (planned with the part).
        if (order.size() == 1)
            for (const char *key : {"StructTreeRoot", "MarkInfo"})
                if (const pdf::Value *v = entries.get(key)) out.top.catalog_extra.set(key, import(first, *v));
    }

    void run() {
        linked.resize(parts.size());
        reach.assign(parts.size(), pdf::Value::array());
        renamed_dests.resize(parts.size());
        std::vector<bool> seen(parts.size(), false);
        for (const Listing &l : listings)
            if (!seen[l.part]) {
                seen[l.part] = true;
                order.push_back(l.part);
            }
        outline();
        labels();
        dests();
        forms();
        optional_content();
        catalog_entries();
        // A part's catalog is not written: its entries only name what its
        // object set must hold, the objects the file names.
        for (size_t p = 0; p < parts.size(); p++) {
            // A structure tree kept: its pages keep their /StructParents.
            pdf::Value kept = pdf::Value::dict();
            if (const pdf::Value *st = plan(p).catalog_extra.get("StructTreeRoot"); st != nullptr && order.size() == 1)
                kept.set("StructTreeRoot", *st);
            plan(p).catalog_extra = std::move(kept);
            if (!reach[p].a.empty()) plan(p).catalog_extra.set("Reach", std::move(reach[p]));
        }
    }
};

}  // namespace

void merge_document_data(std::span<OutputPart> parts, std::span<DocDataPart> planned,
                         std::span<const Listing> listings, const MergeOptions &opts, AssembledData *data) {
    if (parts.empty() || listings.empty()) return;
    Merger m{parts, planned, listings, opts, *data, {}, {}, {}, {}, false, {}};
    m.run();
}

}  // namespace quirecut::product
