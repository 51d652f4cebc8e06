// Phases 8 and 9 of the load: one definition per object number, and the load
// checks. Not yet written: the table is kept as scanned.
#include "error.hpp"
#include "load/phases.hpp"

namespace quirecut {

void load_consolidate(PdfDoc *) {}

int load_checks(const char *path, PdfDoc *doc) {
    if (doc->objs.count == 0) {
        set_error("No PDF objects found in '%s'", path);
        return -1;
    }
    return 0;
}

}  // namespace quirecut
