// Document-level data for one output: the trailer's /Info and the catalog
// entries of the whole document, with everything that points at pages
// restricted to the pages the output holds.
//
// Relies on the document-data index (docdata_index.hpp), built once per
// document; planning one output starts from the index's page buckets of the
// written pages and walks up parent links, so its cost follows what sits on
// those pages, not the size of the trees.
//
// What each part becomes:
// - /Info, /Metadata, /Lang, /ViewerPreferences, /PageLayout, /PageMode
//   (without /UseOutlines when no outline is left), /MarkInfo,
//   /OCProperties, /OutputIntents, /AF, /URI: carried as they are.
// - /PageLabels: each written page keeps the label it had, re-expressed as
//   a flat number tree over the output's page order.
// - /Outlines: items whose destination is a written page, and the items
//   above them; an item kept only for its children loses its destination
//   and stays as a heading. Links, counts and open state are rebuilt.
// - /Dests and /Names /Dests: the names whose destination is a written page.
// - Link annotations whose in-document destination is not written are
//   dropped from their page; a push button's GoTo action to such a page is
//   taken off the button.
// - /AcroForm: the fields with a widget on a written page, their ancestors,
//   /Kids pruned to what is kept; a widget the input's /Fields does not
//   reach (no /AcroForm, /Fields empty or damaged) listed through its own
//   /Parent chain; /DA given when a text field has none; /CO pruned; /XFA
//   left out (it describes the whole form).
// - /StructTreeRoot: elements with content on a written page and their
//   ancestors, /K pruned, the /ParentTree rebuilt for the written pages;
//   when nothing of it is left, /StructParents is taken off the pages.
// - /Names /EmbeddedFiles and /Names /JavaScript: kept whole; they belong to
//   the document rather than to pages.
// - /OpenAction: kept when it shows a written page.
//
// A part of a file assembled from several documents is planned by the same
// rules (a DocDataPart given): the pieces its file's catalog holds once for
// all parts are handed back instead, for docdata_merge.cpp to put together.
#include "product/docdata.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "product/docdata_index.hpp"
#include "product/product.hpp"

namespace quirecut::product {

namespace {

constexpr size_t tree_fan_out = 64;  // entries per name or number tree node

pdf::Value add_synthetic(OutputPlan *plan, pdf::Value v) {
    plan->synthetic.push_back(std::move(v));
    return pdf::Value::ref(synthetic_ref(plan->synthetic.size() - 1));
}

// A name tree (leaf_key "Names") or number tree ("Nums") over entries sorted
// by key, as synthetic objects; returns a reference to its root. Nodes hold
// up to tree_fan_out entries or kids; all but the root carry /Limits.
pdf::Value build_tree(OutputPlan *plan, std::vector<std::pair<pdf::Value, pdf::Value>> entries, const char *leaf_key) {
    if (entries.size() <= tree_fan_out) {
        pdf::Value leaf = pdf::Value::array();
        for (auto &[key, value] : entries) {
            leaf.a.push_back(std::move(key));
            leaf.a.push_back(std::move(value));
        }
        pdf::Value root = pdf::Value::dict();
        root.set(leaf_key, std::move(leaf));
        return add_synthetic(plan, std::move(root));
    }
    struct Node {
        pdf::Value ref, low, high;
    };
    auto limits = [](const pdf::Value &low, const pdf::Value &high) {
        pdf::Value l = pdf::Value::array();
        l.a.push_back(low);
        l.a.push_back(high);
        return l;
    };
    std::vector<Node> level;
    for (size_t k = 0; k < entries.size(); k += tree_fan_out) {
        const size_t end = std::min(entries.size(), k + tree_fan_out);
        Node n{{}, entries[k].first, entries[end - 1].first};
        pdf::Value leaf = pdf::Value::array();
        for (size_t j = k; j < end; j++) {
            leaf.a.push_back(std::move(entries[j].first));
            leaf.a.push_back(std::move(entries[j].second));
        }
        pdf::Value node = pdf::Value::dict();
        node.set(leaf_key, std::move(leaf));
        node.set("Limits", limits(n.low, n.high));
        n.ref = add_synthetic(plan, std::move(node));
        level.push_back(std::move(n));
    }
    while (level.size() > tree_fan_out) {
        std::vector<Node> up;
        for (size_t k = 0; k < level.size(); k += tree_fan_out) {
            const size_t end = std::min(level.size(), k + tree_fan_out);
            Node n{{}, level[k].low, level[end - 1].high};
            pdf::Value kids = pdf::Value::array();
            for (size_t j = k; j < end; j++) kids.a.push_back(level[j].ref);
            pdf::Value node = pdf::Value::dict();
            node.set("Kids", std::move(kids));
            node.set("Limits", limits(n.low, n.high));
            n.ref = add_synthetic(plan, std::move(node));
            up.push_back(std::move(n));
        }
        level = std::move(up);
    }
    pdf::Value kids = pdf::Value::array();
    for (Node &n : level) kids.a.push_back(std::move(n.ref));
    pdf::Value root = pdf::Value::dict();
    root.set("Kids", std::move(kids));
    return add_synthetic(plan, std::move(root));
}

// Marks the nodes of a tree held as parent indexes: each start node and its
// ancestors, stopping at the first ancestor already marked. Returns the
// marked nodes in index order (document order for trees indexed depth
// first).
template <class Nodes>
std::vector<int32_t> mark_with_ancestors(const Nodes &nodes, const std::vector<int32_t> &starts,
                                         std::unordered_set<int32_t> *marked) {
    std::vector<int32_t> order;
    for (int32_t s : starts) {
        for (int32_t n = s; n >= 0 && static_cast<size_t>(n) < nodes.size(); n = nodes[static_cast<size_t>(n)].parent) {
            if (!marked->insert(n).second) break;
            order.push_back(n);
        }
    }
    std::sort(order.begin(), order.end());
    return order;
}

struct Planner {
    const Document &doc;
    const DocDataIndex &ix;
    OutputPlan &plan;
    DocDataPart *part;             // planning one part of an assembled file, else null
    std::vector<int32_t> written;  // the output's pages, sorted, unique

    // Per written page, annotations to take out of a page's /Annots when
    // they are written inside it (position), and whether /StructParent
    // entries must go.
    std::unordered_map<int32_t, std::vector<int32_t>> direct_drops;
    // Per written page, widgets written inside its /Annots that the
    // output's form lists: (position, the synthetic object now holding it).
    std::unordered_map<int32_t, std::vector<std::pair<int32_t, pdf::Value>>> direct_widgets;
    bool strip_struct_parents = false;

    bool has(int32_t page) const { return page > 0 && std::binary_search(written.begin(), written.end(), page); }

    template <class F>
    void for_each_in_buckets(const PageBuckets &buckets, F &&f) const {
        for (int32_t p : written) {
            auto [from, to] = buckets.bucket(p);
            for (const int32_t *it = from; it != to; ++it) f(*it);
        }
    }

    void info() {
        if (ix.info.is_dict()) plan.info = add_synthetic(&plan, ix.info);
    }

    void plain_entries() {
        static constexpr const char *kept[] = {"Lang",         "Metadata",      "ViewerPreferences", "PageLayout",
                                               "MarkInfo",     "OCProperties",  "OutputIntents",     "AF",
                                               "URI"};
        for (const char *key : kept)
            if (const pdf::Value *v = ix.catalog.get(key)) plan.catalog_extra.set(key, *v);
        if (const pdf::Value *oa = ix.catalog.get("OpenAction")) {
            pdf::Value action = doc.deref(*oa);
            int32_t page = 0;
            if (action.is_array()) {
                page = ix.dest_page(doc, action);
            } else if (action.is_dict()) {
                bool goes_to = false;
                page = ix.target_page(doc, action, &goes_to);
                if (!goes_to) page = -1;  // another action: kept as it is
            }
            if (page < 0 || has(page)) plan.catalog_extra.set("OpenAction", *oa);
        }
    }

    void page_mode(bool have_outline) {
        const pdf::Value *pm = ix.catalog.get("PageMode");
        if (pm == nullptr) return;
        if (pm->is_name("UseOutlines") && !have_outline) return;
        plan.catalog_extra.set("PageMode", *pm);
    }

    void labels() {
        if (ix.labels.empty()) return;
        PageLabelRuns runs;
        for (int32_t p : plan.pages) runs.add(ix, p);
        // Written inside the catalog: one object less per output.
        plan.catalog_extra.set("PageLabels", runs.tree());
    }

    // Links whose destination in this document is not written are dropped;
    // a widget (a push button) whose GoTo action shows a page not written
    // loses the action and keeps its field.
    void links() {
        for (int32_t p : written) {
            const PageData &pd = ix.page(p);
            for (const PageAnnot &a : pd.annots) {
                if (a.kind == PageAnnot::widget && a.goes_to && !has(a.target) && a.obj > 0) {
                    pdf::Value widget;
                    if (doc.resolve(a.obj, &widget) && widget.is_dict()) {
                        widget.erase("A");
                        plan.replace[a.obj] = std::move(widget);
                    }
                    continue;
                }
                if (a.kind != PageAnnot::internal_link || has(a.target)) continue;
                if (a.obj > 0) plan.drop.insert(a.obj);
                else direct_drops[p].push_back(a.position);
            }
        }
    }

    bool outline() {
        std::vector<int32_t> targets;
        for_each_in_buckets(ix.outline_by_page, [&](int32_t item) { targets.push_back(item); });
        if (targets.empty()) return false;
        std::unordered_set<int32_t> marked;
        const std::vector<int32_t> kept = mark_with_ancestors(ix.outline, targets, &marked);
        // Synthetic numbers: the root, then one per kept item.
        const size_t base = plan.synthetic.size();
        plan.synthetic.resize(base + 1 + kept.size());
        std::unordered_map<int32_t, size_t> slot;  // item -> position in kept
        for (size_t k = 0; k < kept.size(); k++) slot.emplace(kept[k], k);
        auto ref_of = [&](size_t k) { return pdf::Value::ref(synthetic_ref(base + 1 + k)); };
        const pdf::Value root_ref = pdf::Value::ref(synthetic_ref(base));
        // Children in document order (kept is sorted depth first).
        std::vector<std::vector<size_t>> children(kept.size());
        std::vector<size_t> top;
        for (size_t k = 0; k < kept.size(); k++) {
            const int32_t parent = ix.outline[static_cast<size_t>(kept[k])].parent;
            if (parent < 0) top.push_back(k);
            else children[slot.at(parent)].push_back(k);
        }
        // Visible descendants, children before parents (reverse document order).
        std::vector<int64_t> visible(kept.size(), 0);
        for (size_t k = kept.size(); k-- > 0;)
            for (size_t c : children[k])
                visible[k] += 1 + (ix.outline[static_cast<size_t>(kept[c])].open ? visible[c] : 0);
        auto link_siblings = [&](const std::vector<size_t> &sibs, const pdf::Value &parent_ref) {
            for (size_t j = 0; j < sibs.size(); j++) {
                const size_t k = sibs[j];
                const OutlineNode &node = ix.outline[static_cast<size_t>(kept[k])];
                // Keys are new and distinct: appended without a lookup.
                pdf::Value item = pdf::Value::dict();
                item.d.reserve(9);
                auto put = [&item](const char *key, pdf::Value v) { item.d.push_back(pdf::DictEntry{key, std::move(v)}); };
                if (const pdf::Value *t = node.dict.get("Title")) put("Title", *t);
                put("Parent", parent_ref);
                if (j > 0) put("Prev", ref_of(sibs[j - 1]));
                if (j + 1 < sibs.size()) put("Next", ref_of(sibs[j + 1]));
                if (!children[k].empty()) {
                    put("First", ref_of(children[k].front()));
                    put("Last", ref_of(children[k].back()));
                    put("Count", pdf::Value::integer(node.open ? visible[k] : -visible[k]));
                }
                if (has(node.page)) {
                    if (const pdf::Value *d = node.dict.get("Dest")) put("Dest", *d);
                    else if (const pdf::Value *a = node.dict.get("A")) put("A", *a);
                } else if (!node.goes_to) {
                    // Another kind of action (a URI, a remote file): it does
                    // not depend on the pages written.
                    if (const pdf::Value *a = node.dict.get("A")) put("A", *a);
                }
                for (const char *key : {"C", "F"})
                    if (const pdf::Value *v = node.dict.get(key)) put(key, *v);
                plan.synthetic[base + 1 + k] = std::move(item);
            }
        };
        link_siblings(top, root_ref);
        for (size_t k = 0; k < kept.size(); k++)
            if (!children[k].empty()) link_siblings(children[k], ref_of(k));
        int64_t total = 0;
        for (size_t k : top) total += 1 + (ix.outline[static_cast<size_t>(kept[k])].open ? visible[k] : 0);
        pdf::Value root = pdf::Value::dict();
        root.set("Type", pdf::Value::name("Outlines"));
        root.set("First", ref_of(top.front()));
        root.set("Last", ref_of(top.back()));
        root.set("Count", pdf::Value::integer(total));
        plan.synthetic[base] = std::move(root);
        plan.catalog_extra.set("Outlines", root_ref);
        return true;
    }

    // The named destinations kept: those showing a written page (the
    // first definition of each name), in index order.
    std::vector<int32_t> kept_dests() const {
        std::vector<int32_t> found;
        for_each_in_buckets(ix.dests_by_page, [&](int32_t d) {
            if (!ix.dests[static_cast<size_t>(d)].shadowed) found.push_back(d);
        });
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }

    void names_and_dests() {
        if (part != nullptr) {
            part->dests = kept_dests();
            return;
        }
        const std::vector<int32_t> found = kept_dests();
        std::vector<std::pair<pdf::Value, pdf::Value>> tree;
        pdf::Value dict = pdf::Value::dict();
        for (int32_t d : found) {
            const NamedDest &nd = ix.dests[static_cast<size_t>(d)];
            if (nd.in_tree) tree.emplace_back(pdf::Value::string(nd.name), nd.value);
            else dict.d.push_back(pdf::DictEntry{nd.name, nd.value});
        }
        if (!dict.d.empty()) plan.catalog_extra.set("Dests", add_synthetic(&plan, std::move(dict)));

        pdf::Value names = pdf::Value::dict();
        if (!tree.empty()) {
            std::sort(tree.begin(), tree.end(), [](const auto &a, const auto &b) { return a.first.s < b.first.s; });
            names.set("Dests", build_tree(&plan, std::move(tree), "Names"));
        }
        if (const pdf::Value *n = ix.catalog.get("Names")) {
            pdf::Value in = doc.deref(*n);
            for (const char *key : {"EmbeddedFiles", "JavaScript"})
                if (const pdf::Value *v = in.get(key)) names.set(key, *v);
        }
        if (!names.d.empty()) plan.catalog_extra.set("Names", std::move(names));
    }

    // The value the output writes for num: the plan's replacement or
    // synthetic object, else the input's; false when there is none.
    bool value_of(int64_t num, pdf::Value *out) const {
        if (is_synthetic_ref(num)) {
            const size_t k = synthetic_index(num);
            if (k >= plan.synthetic.size()) return false;
            *out = plan.synthetic[k];
            return true;
        }
        if (auto it = plan.replace.find(num); it != plan.replace.end()) {
            *out = it->second;
            return true;
        }
        return doc.resolve(num, out);
    }

    // The /Annots array of written page p as the input holds it.
    pdf::Value annots_of(int32_t p) const {
        const PageData &pd = ix.page(p);
        if (pd.annots_obj > 0) return doc.deref(pdf::Value::ref(pd.annots_obj));
        pdf::Value page;
        if (!value_of(doc.pdf().pages[static_cast<size_t>(p - 1)].obj, &page)) return pdf::Value{};
        const pdf::Value *a = page.get("Annots");
        return a != nullptr ? doc.deref(*a) : pdf::Value{};
    }

    // Whether the arrays a and b hold the same references in the same order.
    static bool same_refs(const pdf::Value &a, const pdf::Value &b) {
        if (!a.is_array() || a.a.size() != b.a.size()) return false;
        for (size_t k = 0; k < a.a.size(); k++)
            if (!a.a[k].is_ref() || !b.a[k].is_ref() || a.a[k].i != b.a[k].i) return false;
        return true;
    }

    // A widget's field chain outside the input's field tree: the widget,
    // then each /Parent, up to a node with no parent (listed in /Fields) or
    // to a field of the tree (which takes the chain among its /Kids).
    struct Loose {
        int64_t obj = 0;
        pdf::Value dict;
        int32_t up = -1;             // index of its parent among the loose nodes
        int32_t field = -1;          // or: the field of the tree its /Parent names
        std::vector<int64_t> kids;   // loose nodes whose /Parent it is, in the order met
    };

    // Whether the object num, named as a field's /Parent, can stand as a
    // field: a dictionary that is no annotation, page or other typed object.
    bool field_like(int64_t num, const pdf::Value &dict) const {
        if (!dict.is_dict() || dict.get("Subtype") != nullptr || doc.page_index_of(num) != 0) return false;
        if (plan.drop.count(num) != 0) return false;
        const pdf::Value *type = dict.get("Type");
        return type == nullptr || type->is_name("Field");
    }

    // The loose chains of the widgets `orphans` (in page order): nodes in
    // the order met, each widget's chain followed up to docdata_max_depth.
    std::vector<Loose> loose_chains(const std::vector<int64_t> &orphans) const {
        std::vector<Loose> nodes;
        std::unordered_map<int64_t, int32_t> index;
        for (int64_t w : orphans) {
            if (index.count(w) != 0) continue;
            pdf::Value dict;
            if (!value_of(w, &dict) || !dict.is_dict()) continue;
            const int32_t chain_start = static_cast<int32_t>(nodes.size());
            index.emplace(w, chain_start);
            nodes.push_back(Loose{w, std::move(dict), -1, -1, {}});
            int32_t at = chain_start;
            for (int depth = 0; depth < docdata_max_depth; depth++) {
                const pdf::Value *parent = nodes[static_cast<size_t>(at)].dict.get("Parent");
                if (parent == nullptr || !parent->is_ref()) break;
                const int64_t p = parent->i;
                if (auto known = ix.field_of_obj.find(p); known != ix.field_of_obj.end()) {
                    nodes[static_cast<size_t>(at)].field = known->second;
                    break;
                }
                if (auto met = index.find(p); met != index.end()) {
                    // A chain met before; one of this chain would be a cycle.
                    if (met->second >= chain_start) break;
                    nodes[static_cast<size_t>(at)].up = met->second;
                    nodes[static_cast<size_t>(met->second)].kids.push_back(nodes[static_cast<size_t>(at)].obj);
                    break;
                }
                pdf::Value pd;
                if (p <= 0 || !value_of(p, &pd) || !field_like(p, pd)) break;
                const int32_t next = static_cast<int32_t>(nodes.size());
                index.emplace(p, next);
                nodes.push_back(Loose{p, std::move(pd), -1, -1, {nodes[static_cast<size_t>(at)].obj}});
                nodes[static_cast<size_t>(at)].up = next;
                at = next;
            }
        }
        return nodes;
    }

    // The value of the inheritable field entry key for the widget numbered
    // obj: its own, else its nearest ancestor's through /Parent (null when
    // none has it).
    pdf::Value inherited(int64_t obj, const char *key) const {
        std::unordered_set<int64_t> seen;
        pdf::Value cur = pdf::Value::ref(obj);
        for (int depth = 0; depth < docdata_max_depth && cur.is_ref() && seen.insert(cur.i).second; depth++) {
            pdf::Value dict;
            if (!value_of(cur.i, &dict)) break;
            if (const pdf::Value *v = dict.get(key)) return doc.deref(*v);
            const pdf::Value *parent = dict.get("Parent");
            if (parent == nullptr) break;
            cur = *parent;
        }
        return pdf::Value{};
    }

    // The form of the written pages: every widget annotation on them
    // reachable from the output's /AcroForm /Fields (readers find a form's
    // widgets from there; qpdf warns about, and cannot read the form of, a
    // widget it does not reach). Fields of the input's tree are kept with
    // their ancestors, /Kids pruned to what is kept; a widget the input's
    // /Fields does not reach (no /AcroForm, /Fields empty or damaged, its
    // /Parent chain outside the tree) is reached through its own /Parent
    // chain, whose top is listed in /Fields and whose nodes' /Kids list
    // what is kept below them. A widget with no /FT anywhere in its chain
    // is listed all the same, as it is (qpdf lists such a widget too when
    // it copies pages, and reads it as a field of no type); it is not made
    // another kind of annotation. /DA (with /Helv in /DR) is added when a
    // text or choice field has none anywhere; /NeedAppearances is carried
    // as it is, never added.
    void forms() {
        std::vector<int32_t> widgets;
        std::vector<int64_t> orphans, all;
        std::unordered_set<int64_t> seen;
        for (int32_t p : written)
            for (const PageAnnot &a : ix.page(p).annots) {
                if (a.kind != PageAnnot::widget) continue;
                if (a.obj == 0) {
                    // Written inside /Annots: /Fields can only name it as
                    // an object of its own, which the page then names.
                    const pdf::Value arr = annots_of(p);
                    if (static_cast<size_t>(a.position) >= arr.a.size() || !arr.a[static_cast<size_t>(a.position)].is_dict())
                        continue;
                    const pdf::Value ref = add_synthetic(&plan, arr.a[static_cast<size_t>(a.position)]);
                    direct_widgets[p].emplace_back(a.position, ref);
                    all.push_back(ref.i);
                    orphans.push_back(ref.i);
                    continue;
                }
                if (!seen.insert(a.obj).second) continue;
                all.push_back(a.obj);
                if (auto it = ix.field_of_obj.find(a.obj); it != ix.field_of_obj.end()) widgets.push_back(it->second);
                else orphans.push_back(a.obj);
            }
        std::vector<Loose> loose = loose_chains(orphans);
        // Loose chains ending in a field of the tree: that field is kept and
        // takes the chain's top among its /Kids.
        std::unordered_map<int32_t, std::vector<int64_t>> extra_kids;
        for (const Loose &l : loose)
            if (l.field >= 0) {
                widgets.push_back(l.field);
                extra_kids[l.field].push_back(l.obj);
            }
        std::unordered_set<int32_t> marked;
        const std::vector<int32_t> kept = mark_with_ancestors(ix.fields, widgets, &marked);
        std::vector<int64_t> loose_tops;
        for (const Loose &l : loose)
            if (l.up < 0 && l.field < 0) loose_tops.push_back(l.obj);
        if (kept.empty() && loose_tops.empty()) return;
        auto replaced_or = [&](int64_t obj, const pdf::Value &dict) {
            auto earlier = plan.replace.find(obj);  // a button that lost its action
            return earlier != plan.replace.end() ? earlier->second : dict;
        };
        std::vector<std::pair<int32_t, int32_t>> tops;  // (position in /Fields, node)
        for (int32_t n : kept) {
            const FieldNode &node = ix.fields[static_cast<size_t>(n)];
            if (node.parent < 0) tops.emplace_back(node.top_position, n);
            const auto extra = extra_kids.find(n);
            if (node.kid_count == 0 && extra == extra_kids.end()) continue;
            pdf::Value kids = pdf::Value::array();
            for (int32_t kid : node.kids)
                if (marked.count(kid) != 0) kids.a.push_back(pdf::Value::ref(ix.fields[static_cast<size_t>(kid)].obj));
            const bool all_kept = static_cast<int32_t>(kids.a.size()) == node.kid_count;
            if (extra != extra_kids.end())
                for (int64_t k : extra->second) kids.a.push_back(pdf::Value::ref(k));
            else if (all_kept) continue;  // all written: as it is
            pdf::Value replaced = replaced_or(node.obj, node.dict);
            replaced.set("Kids", std::move(kids));
            plan.replace[node.obj] = std::move(replaced);
        }
        // The loose nodes' /Kids: exactly the loose nodes below them.
        for (const Loose &l : loose) {
            if (l.kids.empty()) continue;
            pdf::Value kids = pdf::Value::array();
            for (int64_t k : l.kids) kids.a.push_back(pdf::Value::ref(k));
            if (const pdf::Value *old = l.dict.get("Kids"); old != nullptr && same_refs(doc.deref(*old), kids)) continue;
            pdf::Value replaced = replaced_or(l.obj, l.dict);
            replaced.set("Kids", std::move(kids));
            plan.replace[l.obj] = std::move(replaced);
        }
        std::sort(tops.begin(), tops.end());
        pdf::Value form = pdf::Value::dict();
        for (const pdf::DictEntry &e : ix.acroform.d)
            if (e.key != "Fields" && e.key != "CO" && e.key != "XFA") form.d.push_back(e);
        pdf::Value fields = pdf::Value::array();
        for (const auto &[pos, n] : tops) fields.a.push_back(pdf::Value::ref(ix.fields[static_cast<size_t>(n)].obj));
        for (int64_t t : loose_tops) fields.a.push_back(pdf::Value::ref(t));
        form.set("Fields", std::move(fields));
        if (const pdf::Value *co = ix.acroform.get("CO")) {
            pdf::Value order = doc.deref(*co);
            pdf::Value pruned = pdf::Value::array();
            for (const pdf::Value &f : order.a) {
                if (!f.is_ref()) continue;
                auto it = ix.field_of_obj.find(f.i);
                if (it != ix.field_of_obj.end() && marked.count(it->second) != 0) pruned.a.push_back(f);
            }
            if (!pruned.a.empty()) form.set("CO", std::move(pruned));
        }
        default_appearance(all, &form);
        if (part != nullptr) part->form = std::move(form);
        else plan.catalog_extra.set("AcroForm", add_synthetic(&plan, std::move(form)));
    }

    // Gives *form a /DA of Helvetica at auto size in black, and /Helv in
    // its /DR, when some text or choice field among the widgets has no
    // /DA of its own or inherited: readers make such a field's appearance
    // from it.
    void default_appearance(const std::vector<int64_t> &widgets, pdf::Value *form) {
        if (form->get("DA") != nullptr) return;
        bool needed = false;
        for (int64_t w : widgets) {
            const pdf::Value ft = inherited(w, "FT");
            if ((ft.is_name("Tx") || ft.is_name("Ch")) && inherited(w, "DA").is_null()) {
                needed = true;
                break;
            }
        }
        if (!needed) return;
        form->set("DA", pdf::Value::string("/Helv 0 Tf 0 g"));
        const pdf::Value *dr_v = form->get("DR");
        pdf::Value dr = dr_v != nullptr ? doc.deref(*dr_v) : pdf::Value{};
        if (!dr.is_dict()) dr = pdf::Value::dict();
        const pdf::Value *font_v = dr.get("Font");
        pdf::Value fonts = font_v != nullptr ? doc.deref(*font_v) : pdf::Value{};
        if (!fonts.is_dict()) fonts = pdf::Value::dict();
        if (fonts.get("Helv") != nullptr) return;  // the name the /DA uses is there
        pdf::Value helv = pdf::Value::dict();
        helv.set("Type", pdf::Value::name("Font"));
        helv.set("Subtype", pdf::Value::name("Type1"));
        helv.set("BaseFont", pdf::Value::name("Helvetica"));
        helv.set("Encoding", pdf::Value::name("WinAnsiEncoding"));
        fonts.set("Helv", add_synthetic(&plan, std::move(helv)));
        dr.set("Font", std::move(fonts));
        form->set("DR", std::move(dr));
    }

    // The structure tree pruned to the written pages.
    struct StructPlan {
        std::unordered_set<int32_t> marked;
        std::unordered_map<int32_t, std::vector<int32_t>> children;  // marked element -> its marked children
        pdf::Value root_ref;
    };

    // Element e with /K pruned to what is written, in /K order: its marked
    // children and its content on written pages (found from the marked set
    // and its own content list, not by a pass over all its kids). Direct
    // child elements are pruned in place, indirect ones are referenced (and
    // replaced by the caller).
    pdf::Value pruned_element(int32_t e, const StructPlan &sp, int depth) const {
        const StructNode &node = ix.structs[static_cast<size_t>(e)];
        pdf::Value out = node.dict;
        std::vector<int32_t> positions;
        if (auto it = sp.children.find(e); it != sp.children.end())
            for (int32_t c : it->second) positions.push_back(ix.structs[static_cast<size_t>(c)].position);
        for (int32_t pos : node.content_kids) {
            const StructKid &kid = node.kids[static_cast<size_t>(pos)];
            if (!has(kid.page)) continue;
            if (kid.kind == StructKid::objr && plan.drop.count(kid.obj) != 0) continue;
            positions.push_back(pos);
        }
        std::sort(positions.begin(), positions.end());
        pdf::Value k = pdf::Value::array();
        for (int32_t pos : positions) {
            const StructKid &kid = node.kids[static_cast<size_t>(pos)];
            if (kid.kind == StructKid::element && ix.structs[static_cast<size_t>(kid.child)].obj == 0) {
                if (depth < docdata_max_depth) k.a.push_back(pruned_element(kid.child, sp, depth + 1));
            } else {
                k.a.push_back(kid.value);
            }
        }
        if (k.a.size() == 1 && k.a[0].kind == pdf::Kind::integer) out.set("K", std::move(k.a[0]));
        else if (!k.a.empty()) out.set("K", std::move(k));
        if (node.page > 0 && !has(node.page)) out.erase("Pg");
        if (node.parent < 0) out.set("P", sp.root_ref);
        return out;
    }

    void structure() {
        if (!ix.has_struct) return;
        std::vector<int32_t> starts;
        for_each_in_buckets(ix.structs_by_page, [&](int32_t e) {
            // An element whose only content here is a dropped link is not
            // needed for it.
            const StructNode &node = ix.structs[static_cast<size_t>(e)];
            for (int32_t pos : node.content_kids) {
                const StructKid &kid = node.kids[static_cast<size_t>(pos)];
                if (has(kid.page) && (kid.kind != StructKid::objr || plan.drop.count(kid.obj) == 0)) {
                    starts.push_back(e);
                    return;
                }
            }
        });
        StructPlan sp;
        const std::vector<int32_t> kept = mark_with_ancestors(ix.structs, starts, &sp.marked);
        if (kept.empty()) {
            strip_struct_parents = true;
            return;
        }
        const pdf::Value *catalog_ref = ix.catalog.get("StructTreeRoot");
        const bool root_indirect = ix.struct_root_obj > 0 && catalog_ref != nullptr && catalog_ref->is_ref();
        size_t root_slot = 0;
        if (root_indirect) {
            sp.root_ref = *catalog_ref;
        } else {
            root_slot = plan.synthetic.size();
            plan.synthetic.emplace_back();
            sp.root_ref = pdf::Value::ref(synthetic_ref(root_slot));
        }
        std::vector<int32_t> top;  // kept kids of the root, in /K order (kept is in walk order)
        for (int32_t e : kept) {
            const int32_t parent = ix.structs[static_cast<size_t>(e)].parent;
            if (parent < 0) top.push_back(e);
            else sp.children[parent].push_back(e);
        }
        for (int32_t e : kept) {
            const StructNode &node = ix.structs[static_cast<size_t>(e)];
            if (node.obj > 0) plan.replace[node.obj] = pruned_element(e, sp, 0);
        }
        pdf::Value root = pdf::Value::dict();
        for (const pdf::DictEntry &entry : ix.struct_root.d)
            if (entry.key != "IDTree" && entry.key != "K" && entry.key != "ParentTree") root.d.push_back(entry);
        pdf::Value k = pdf::Value::array();
        for (int32_t e : top) {
            const StructNode &node = ix.structs[static_cast<size_t>(e)];
            k.a.push_back(node.obj > 0 ? pdf::Value::ref(node.obj) : pruned_element(e, sp, 0));
        }
        root.set("K", std::move(k));
        // The parent tree, for the keys of the written pages and their
        // annotations; entries for elements left out become null.
        std::vector<std::pair<pdf::Value, pdf::Value>> nums;
        std::unordered_set<int64_t> keys;
        auto kept_elem = [&](const pdf::Value &v) {
            if (!v.is_ref()) return false;
            auto it = ix.struct_of_obj.find(v.i);
            return it != ix.struct_of_obj.end() && sp.marked.count(it->second) != 0;
        };
        auto add_key = [&](int64_t key, bool page_key) {
            if (key < 0 || !keys.insert(key).second) return;
            auto it = ix.parent_tree.find(key);
            if (it == ix.parent_tree.end()) return;
            pdf::Value v = doc.deref(it->second);
            if (page_key && v.is_array()) {
                for (pdf::Value &elem : v.a)
                    if (!kept_elem(elem)) elem = pdf::Value{};
                nums.emplace_back(pdf::Value::integer(key), std::move(v));
            } else if (kept_elem(it->second)) {
                nums.emplace_back(pdf::Value::integer(key), it->second);
            }
        };
        for (int32_t p : written) {
            const PageData &pd = ix.page(p);
            add_key(pd.struct_parents, true);
            for (const PageAnnot &a : pd.annots)
                if (a.obj == 0 || plan.drop.count(a.obj) == 0) add_key(a.struct_parent, false);
        }
        std::sort(nums.begin(), nums.end(), [](const auto &a, const auto &b) { return a.first.i < b.first.i; });
        if (!nums.empty()) root.set("ParentTree", build_tree(&plan, std::move(nums), "Nums"));
        if (root_indirect) {
            plan.replace[ix.struct_root_obj] = std::move(root);
            plan.catalog_extra.set("StructTreeRoot", sp.root_ref);
        } else {
            plan.synthetic[root_slot] = std::move(root);
            plan.catalog_extra.set("StructTreeRoot", sp.root_ref);
        }
    }

    // Page dictionaries (or their /Annots arrays) edited for what was
    // decided above: links written inside /Annots taken out, widgets
    // written inside it named as the objects the form lists, /StructParents
    // and /StructParent taken off when the structure tree is gone.
    void page_edits() {
        for (int32_t p : written) {
            const PageData &pd = ix.page(p);
            auto drops = direct_drops.find(p);
            const bool strip = strip_struct_parents;
            const bool strip_page = strip && pd.struct_parents >= 0;
            auto subs = direct_widgets.find(p);
            bool annots_change = drops != direct_drops.end() || subs != direct_widgets.end();
            if (strip && subs != direct_widgets.end())
                for (auto &[pos, ref] : subs->second) plan.synthetic[synthetic_index(ref.i)].erase("StructParent");
            if (strip) {
                for (const PageAnnot &a : pd.annots) {
                    if (a.struct_parent < 0) continue;
                    if (a.obj > 0) {
                        if (plan.drop.count(a.obj) != 0) continue;
                        if (auto it = plan.replace.find(a.obj); it != plan.replace.end()) {
                            it->second.erase("StructParent");
                            continue;
                        }
                        pdf::Value annot;
                        if (doc.resolve(a.obj, &annot) && annot.is_dict()) {
                            annot.erase("StructParent");
                            plan.replace[a.obj] = std::move(annot);
                        }
                    } else {
                        annots_change = true;
                    }
                }
            }
            if (!strip_page && !annots_change) continue;
            const int64_t page_obj = doc.pdf().pages[p - 1].obj;
            pdf::Value page;
            if (auto it = plan.replace.find(page_obj); it != plan.replace.end()) page = it->second;
            else if (!doc.resolve(page_obj, &page) || !page.is_dict()) continue;
            if (strip_page) page.erase("StructParents");
            if (annots_change) {
                pdf::Value arr = pd.annots_obj > 0 ? doc.deref(pdf::Value::ref(pd.annots_obj)) : pdf::Value{};
                if (pd.annots_obj == 0)
                    if (const pdf::Value *a = page.get("Annots")) arr = *a;
                pdf::Value edited = pdf::Value::array();
                for (size_t k = 0; k < arr.a.size(); k++) {
                    const bool dropped = drops != direct_drops.end() &&
                                         std::find(drops->second.begin(), drops->second.end(), static_cast<int32_t>(k)) !=
                                             drops->second.end();
                    if (dropped) continue;
                    pdf::Value entry = arr.a[k];
                    if (subs != direct_widgets.end())
                        for (const auto &[pos, ref] : subs->second)
                            if (pos == static_cast<int32_t>(k)) entry = ref;
                    if (strip && entry.is_dict()) entry.erase("StructParent");
                    edited.a.push_back(std::move(entry));
                }
                if (pd.annots_obj > 0) plan.replace[pd.annots_obj] = std::move(edited);
                else page.set("Annots", std::move(edited));
            }
            plan.replace[page_obj] = std::move(page);
        }
    }
};

}  // namespace

pdf::Value build_name_tree(OutputPlan *plan, std::vector<std::pair<pdf::Value, pdf::Value>> entries,
                           const char *leaf_key) {
    return build_tree(plan, std::move(entries), leaf_key);
}

void PageLabelRuns::add(const DocDataIndex &ix, int32_t p) {
    auto it = std::upper_bound(ix.labels.begin(), ix.labels.end(), p,
                               [](int32_t page, const LabelRange &r) { return page < r.first_page; });
    Label cur;
    if (it == ix.labels.begin()) {
        cur = {"D", "", p};  // before the first range, or no ranges: the page number a viewer shows
    } else {
        const LabelRange &r = *(it - 1);
        cur = {r.style, r.prefix, r.start + (p - r.first_page)};
    }
    const bool continues = count_ > 0 && cur.style == prev_.style && cur.prefix == prev_.prefix &&
                           (cur.style.empty() || cur.value == prev_.value + 1);
    if (!continues) {
        pdf::Value entry = pdf::Value::dict();
        if (!cur.style.empty()) entry.set("S", pdf::Value::name(cur.style));
        if (!cur.prefix.empty()) entry.set("P", pdf::Value::string(cur.prefix));
        if (!cur.style.empty() && cur.value != 1) entry.set("St", pdf::Value::integer(cur.value));
        nums_.a.push_back(pdf::Value::integer(count_));
        nums_.a.push_back(std::move(entry));
    }
    prev_ = std::move(cur);
    count_++;
}

pdf::Value PageLabelRuns::tree() {
    pdf::Value tree = pdf::Value::dict();
    tree.set("Nums", std::move(nums_));
    nums_ = pdf::Value::array();
    return tree;
}

void plan_document_data(const Document &doc, OutputPlan *plan, DocDataPart *part) {
    const DocDataIndex &ix = doc.docdata_index();
    Planner p{doc, ix, *plan, part, {}, {}, {}, false};
    p.written.reserve(plan->pages.size());
    for (int32_t page : plan->pages)
        if (page >= 1 && page <= doc.page_count()) p.written.push_back(page);
    std::sort(p.written.begin(), p.written.end());
    p.written.erase(std::unique(p.written.begin(), p.written.end()), p.written.end());
    if (ix.page_count() != doc.page_count()) return;

    if (part == nullptr) p.info();
    p.plain_entries();
    if (part == nullptr) p.labels();
    p.links();
    const bool have_outline = p.outline();
    if (have_outline && part != nullptr) part->outline_root = plan->catalog_extra.get("Outlines")->i;
    p.page_mode(have_outline);
    p.names_and_dests();
    p.forms();
    // One structure tree cannot hold several documents' parent trees (their
    // /StructParents keys overlap): an assembled file has none.
    if (part == nullptr || part->keep_structure) p.structure();
    else p.strip_struct_parents = ix.has_struct;
    p.page_edits();
}

}  // namespace quirecut::product
