// The page count of a file from its cross-reference data and the root of
// its page tree, read on demand (file_window.hpp): a count costs the few
// blocks of the file that hold the chain of cross-reference sections, the
// catalog and the root node, whatever the size of the document.
//
// The count is the root node's /Count, as PDF readers take it, given only
// when everything read checks out:
// - the chain reads from the last "startxref" (chain.hpp), and every
//   section that names a /Root names the same catalog, and none /Encrypt;
// - the catalog and the root node are defined in use, each at the header
//   of its number and generation and ending before the next object, or in
//   an object stream the chain names (a /Type /ObjStm stream at its own
//   header, expanded as the whole-file load expands it);
// - the catalog's /Pages is a reference to a /Type /Pages dictionary with a
//   non-empty /Kids array that lists neither an object twice nor the node
//   itself (the walk passes over a node met again), and a direct /Count of
//   at least 1 and at most the number of objects the chain defines;
// - the first kid of each node, from the root down, is a /Type /Pages node
//   met for the first time, with a /Count of at least 1 and at most its
//   parent's and a /Kids array that lists no object twice, or a page, at
//   most quick_count_max_depth levels down.
// Otherwise there is no quick count, and the caller counts by loading the
// document and walking its page tree.
//
// Objects are read through the on-demand reader (OnDemandObjects,
// on_demand.hpp): each is checked and measured as a file read on demand
// reads it, so an object that does not check out there gives no quick
// count either.
#pragma once

#include <cstdint>

#include "product/file_window.hpp"

namespace quirecut::product {

// The count of the file open in *window, or -1 when there is no quick
// count.
int64_t quick_page_count(FileWindow *window);

// The count read from the rows of a file whose cross-reference data is one
// cross-reference stream, without the object table (the first way
// quick_page_count tries for such a file); -1 when the file is not laid out
// so or something read does not check out.
int64_t stream_rows_page_count(FileWindow *window);

}  // namespace quirecut::product
