// The page dictionary rewrite: a chosen page's dictionary as it must stand
// under the output's new page tree node.
//
// Every top-level entry of the page's own dictionary is copied byte for byte
// except /Parent; then the new /Parent and each inheritable attribute the
// page lacks (/MediaBox, /CropBox, /Rotate, /Resources) are appended from the
// effective values recorded by the page tree walk. The dictionary is walked
// key by key and each value measured just far enough to find its end.
#pragma once

#include <cstdint>

#include "doc.hpp"
#include "write/outbuf.hpp"

namespace quirecut {

// Appends one dictionary, "<< " to ">>", for the page dictionary in
// text[start..end) (end just past its closing ">>"), with parent as the new
// /Parent object number.
void rebuild_page_dict(OutBuf *buf, const uint8_t *text, int64_t start, int64_t end, int64_t parent,
                       const PageEntry &page);

// Appends what an output file carries of the chosen page e before its stream
// data (if any): the dictionary rebuilt by rebuild_page_dict with the new
// page tree node max_obj + 2 as /Parent, or the original bytes unchanged when
// the dictionary does not close; nothing for an entry without dictionary.
void append_page_object_dict(OutBuf *buf, const PdfDoc &doc, const ObjEntry &e, const PageEntry &page);

}  // namespace quirecut
