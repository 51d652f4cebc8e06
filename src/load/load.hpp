// The load driver: phases 1 to 10 of load/phases.hpp, in their fixed order,
// over a file or a copy of bytes in memory.
#pragma once

#include <cstdint>

#include "doc.hpp"

namespace quirecut {

// Loads the file at path into *doc (previous content is overwritten without
// being released). Returns 0 on success, -1 on failure with the error text
// set. Call doc_free() afterwards in both cases. opts null: the defaults.
// Throws std::bad_alloc when memory runs out; the exports and the product
// turn it into "Out of memory".
int doc_load(const char *path, PdfDoc *doc, const LoadOptions *opts = nullptr);

// Loads a copy of data[0..len) into *doc like doc_load; name stands for the
// input in messages.
int doc_load_bytes(const uint8_t *data, int64_t len, const char *name, PdfDoc *doc,
                   const LoadOptions *opts = nullptr);

// Loads data[0..len) itself, not a copy: the document reads those bytes
// and never releases them, so they must stay as they are until doc_free().
int doc_load_borrowed(const uint8_t *data, int64_t len, const char *name, PdfDoc *doc,
                      const LoadOptions *opts = nullptr);

}  // namespace quirecut
