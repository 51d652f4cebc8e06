// Phase 7 of the load: expansion of compressed object streams. Not yet
// written: object streams are left unexpanded.
#include "load/phases.hpp"

namespace quirecut {

void load_object_streams(PdfDoc *) {}

}  // namespace quirecut
