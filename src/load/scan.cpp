// Phases 4 to 6 of the load: object headers, stream extents, object ends.
// Not yet written: the table stays empty.
#include "load/phases.hpp"

namespace quirecut {

void load_scan_objects(PdfDoc *) {}
void load_stream_extents(PdfDoc *) {}
void load_object_ends(PdfDoc *) {}

}  // namespace quirecut
