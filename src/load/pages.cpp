// Phase 10 of the load: catalog and page tree. Not yet written.
#include "error.hpp"
#include "load/phases.hpp"

namespace quirecut {

int load_page_tree(const char *path, PdfDoc *) {
    set_error("Could not resolve page tree or document has 0 pages in '%s'", path);
    return -1;
}

}  // namespace quirecut
