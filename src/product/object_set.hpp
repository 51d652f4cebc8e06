// The object set of one product output: every object it writes, in output
// number order, and the map from input references to output numbers.
//
// Numbering (dense, from 1, the same for the same input and plan):
//   1            the new catalog (/Type /Catalog, /Pages 2 0 R, the plan's
//                catalog entries)
//   2            the one page tree node, listing the pages in output order
//   3 .. n + 2   the n pages, in output order (a page listed twice is
//                written twice)
//   then         every other object in the order it is first reached,
//                breadth first: from the pages (in output order), then the
//                catalog's entries, then /Info, then the plan's synthetic
//                objects that nothing reached.
//
// What is reached: every reference of the objects written, except
//   - a reference to a leaf page that is not written, to an intermediate
//     page tree node or another /Page or /Pages object outside the tree
//     (so a /Parent into the page tree is cut, while a widget's /Parent, a
//     form field, is followed), to an annotation whose /P names a page
//     that is not written (a widget of another page, reached through its
//     field's /Kids), to an object the plan drops, to the input's
//     cross-reference or object streams, or to an object that does not
//     exist: these are written as null;
//   - a reference to a chosen page: written as its (first) output page;
//   - a reference to the input's catalog: written as the output's catalog;
//   - the /Length reference of a stream whose length the writer writes
//     directly.
//
// A form XObject or tiling pattern whose resources are shared between
// pages (FormSharing) is written with its own /Resources pruned to what its
// content uses (FormPruner), and only what that dictionary names is
// reached from it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "object/serialize.hpp"
#include "object/value.hpp"
#include "product/output_plan.hpp"

namespace quirecut::product {

class Document;
class WriterCache;

// A reference that stands for the output's page tree node (the /Parent of
// the rewritten pages).
inline constexpr int64_t page_tree_ref = INT64_MIN;

// Input object number -> output number, open addressing; 0 for absent.
class NumMap {
public:
    int64_t get(int64_t key) const;
    // Sets key to value (value > 0).
    void put(int64_t key, int64_t value);
    size_t size() const { return used_; }

private:
    std::vector<int64_t> keys_, values_;  // key 0: empty slot (input numbers are > 0)
    size_t used_ = 0;
    void grow();
};

struct OutputObject {
    enum class Kind : uint8_t {
        catalog,    // number 1
        page_tree,  // number 2
        page,       // src: index into plan.pages
        input,      // src: input object number (copied, or plan.replace's value)
        synthetic,  // src: index into plan.synthetic
        info,       // the plan's /Info dictionary, written as an object
    };
    Kind kind;
    int64_t src = 0;
};

// A rewritten page dictionary kept as its text (serialize_marking_refs),
// references still input numbers: a page's application data parses to
// many values, its text takes about the bytes it had in the input.
struct PageText {
    std::string text;
    std::vector<pdf::RefPlace> refs;  // in text order
    std::vector<bool> annot_item;     // per refs: an item of the page's /Annots array
};

// Appends the page t with each reference as serialize writes it through
// map: "N 0 R" for its number N, null for 0.
void write_page_text(const PageText &t, const pdf::RefMap &map, std::string *out);

struct ObjectSet {
    std::vector<OutputObject> objects;      // objects[k] has output number k + 1
    std::vector<pdf::Value> pages;          // per plan.pages index: the rewritten page dictionary
    std::vector<PageText> page_texts;       // the same as text, in place of pages (build_object_set's as_text)
    pdf::Value catalog;                     // the new catalog (references still input numbers)
    int64_t info = 0;                       // output number of /Info, 0 for none
    NumMap by_input;                        // input number -> output number
    std::vector<int64_t> synthetic_number;  // per plan.synthetic index: output number, 0 when not written
    bool decrypted = false;                 // input encrypted: every stream's /Length is written directly
    // Input objects the set writes with another value, besides the plan's
    // replacements: form XObjects and tiling patterns whose resources are
    // shared, with their own /Resources pruned (references still input
    // numbers).
    std::unordered_map<int64_t, pdf::Value> replace;

    // The output number of a reference as the plan and the rewritten values
    // hold it (input number, synthetic_ref, page_tree_ref); 0 for null.
    int64_t output_number(int64_t ref) const;
    // The value the input object num is written with in place of its own
    // (the plan's replacement, else the set's), or null when it is copied.
    const pdf::Value *replacement(const OutputPlan &plan, int64_t num) const;
};

// Computes the object set of plan for doc (see above). With as_text, the
// rewritten pages are kept as text (page_texts) and not as values, each
// as soon as it is made. Throws std::bad_alloc.
void build_object_set(const Document &doc, const WriterCache &cache, const OutputPlan &plan, ObjectSet *set,
                      bool as_text = false);

}  // namespace quirecut::product
