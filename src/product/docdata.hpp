// Document-level data carried into an output: the parts of the catalog and
// trailer that belong to the whole document (metadata, outlines, page
// labels, destinations, form fields, structure), restricted to the pages an
// output holds.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "product/output_plan.hpp"

namespace quirecut::product {

class Document;
struct DocDataIndex;

// What planning one part of a file assembled from several documents leaves
// for the file to put together (docdata_merge.hpp): the part's plan gets
// what belongs to its own objects (pruned fields, dropped links, its
// outline items), and these the pieces that the file's catalog holds once
// for all parts.
struct DocDataPart {
    bool keep_structure = false;  // given: the part is the file's only document, its structure tree kept
    std::vector<int32_t> dests;  // indexes into the index's dests of the names kept, in index order
    int64_t outline_root = 0;    // synthetic reference of the outline's root, 0 when no item is kept
    pdf::Value form;             // the /AcroForm dictionary (null when no field is kept)
};

// Adds to *plan (whose pages are set) what the output carries of the
// document-level data. Never fails: what cannot be read is left out. With
// part, plans one part of an assembled file: /Info, /PageLabels, /Dests,
// /Names /Dests and /AcroForm are not put in the plan's catalog entries
// but left in *part, and the structure tree is left out (with the
// /StructParents and /StructParent keys that point into it) unless
// part->keep_structure.
void plan_document_data(const Document &doc, OutputPlan *plan, DocDataPart *part = nullptr);

// A name tree (leaf_key "Names") or number tree ("Nums") over entries sorted
// by key, as synthetic objects of *plan; returns a reference to its root.
pdf::Value build_name_tree(OutputPlan *plan, std::vector<std::pair<pdf::Value, pdf::Value>> entries,
                           const char *leaf_key);

// The /PageLabels of an output, page after page: each output page shows the
// label it had in its document, the ranges as few as the labels allow (a
// range goes on while style and prefix stay and the numbers follow on).
class PageLabelRuns {
public:
    // The next output page is page (1-based) of the document whose index is ix.
    void add(const DocDataIndex &ix, int32_t page);
    // The number tree, written inside the catalog.
    pdf::Value tree();

private:
    struct Label {
        std::string style, prefix;
        int64_t value = 0;
    };
    pdf::Value nums_ = pdf::Value::array();
    Label prev_;
    int64_t count_ = 0;
};

}  // namespace quirecut::product
