// libFuzzer target: pages cut from the input read on demand, from a file
// (an anonymous memory file) through a guarded window, so that a read of
// bytes not asked for faults. Cuts the first page, the last and two in
// reverse order, in two object-stream modes; a cut written on demand must
// be a PDF, and when the whole-file load of the same bytes took the same
// cross-reference chain, finds the same page count and the same page
// objects, the bytes must be that load's (a chain that fails elsewhere
// sends that load to the scan, whose table may differ; counts that lie
// make other pages).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "memory_file.hpp"
#include "product/on_demand.hpp"

using namespace quirecut::product;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = memory_file(data, size);
    std::unique_ptr<OnDemandFile> f = OnDemandFile::open(path.c_str(), true);
    if (!f) return 0;
    const int32_t n = f->page_count();
    if (n < 1) std::abort();
    Error err;
    std::unique_ptr<Document> whole_doc = Document::open_bytes(data, size, OpenOptions{}, &err);
    bool comparable = whole_doc && whole_doc->loaded_from_xref() && whole_doc->page_count() == n;
    // A leaf without /Type /Page is a page only to the whole walk, which
    // then keeps it out of the other pages' closures (a /Contents naming
    // it is dropped); a cut on demand that stepped past it on the /Count
    // never learns it is one, and keeps the stream. Such a tree gives
    // other bytes for that reason.
    for (int32_t i = 0; comparable && i < n; i++) {
        quirecut::pdf::Value page;
        const quirecut::pdf::Value *type = nullptr;
        if (whole_doc->resolve(whole_doc->pdf().pages[static_cast<size_t>(i)].obj, &page)) type = page.get("Type");
        comparable = type != nullptr && type->kind == quirecut::pdf::Kind::name && type->s == "Page";
    }
    const std::vector<std::vector<int32_t>> selections = {{1}, {n}, {2, 1}};
    for (const auto &pages : selections) {
        if (pages.back() > n || pages.front() > n) continue;
        for (ObjectStreams mode : {ObjectStreams::disable, ObjectStreams::generate}) {
            WriteOptions w;
            w.object_streams = mode;
            std::vector<uint8_t> out;
            bool whole = false;
            Error e;
            if (!f->write(pages, w, &out, &e, &whole)) {
                if (!whole && e.message.empty()) std::abort();  // a failure says why
                continue;
            }
            if (out.size() < 8 || std::memcmp(out.data(), "%PDF-", 5) != 0) std::abort();
            if (!comparable) continue;
            // Pages found by stepping over nodes on their /Count are the
            // whole walk's when the counts are right; where a damaged tree
            // makes them other pages, the outputs differ for that reason.
            bool same_pages = true;
            for (size_t i = 0; i < pages.size(); i++)
                same_pages = same_pages && f->last_page_objects().size() == pages.size() &&
                             f->last_page_objects()[i] ==
                                 whole_doc->pdf().pages[static_cast<size_t>(pages[i] - 1)].obj;
            if (!same_pages) continue;
            std::vector<uint8_t> expected;
            if (!whole_doc->write(pages, w, &expected, &e) || expected != out) std::abort();
        }
    }
    return 0;
}
