// Phase 3 of the load: /Root and /Encrypt from the cross-reference chain and
// the trailer dictionaries. Not yet read: root stays -1.
#include "load/phases.hpp"

namespace quirecut {

void load_trailer_facts(PdfDoc *) {}

}  // namespace quirecut
