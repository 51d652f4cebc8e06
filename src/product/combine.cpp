// Outputs assembled from several documents (see combine.hpp): the listings
// grouped by document into the writer's parts, each page's place in the
// output and its /Rotate.
#include "product/combine.hpp"

#include <new>
#include <unordered_map>

#include "product/docdata.hpp"
#include "product/docdata_merge.hpp"
#include "product/writer.hpp"

namespace quirecut::product {

bool valid_rotation(int32_t r) {
    // Absolute values lie far above the relative range, so this one comparison tells the two
    // apart: rotate_absolute + 90 passes, rotate_absolute + 45 does not.
    if (r >= rotate_absolute) return r - rotate_absolute <= 270 && (r - rotate_absolute) % 90 == 0;
    return r >= -270 && r <= 270 && r % 90 == 0;
}

int32_t rotated(int32_t page_rotate, int32_t r) {
    if (r >= rotate_absolute) return r - rotate_absolute;
    // The remainder keeps the sign of a negative sum, so 360 is added before the second one: 0
    // turned by -90 gives -90, then 270, while 270 turned by 180 gives 450, then 90.
    return ((page_rotate + r) % 360 + 360) % 360;
}

namespace {

// write_assembled into memory (out set) or to a sink.
bool assemble(std::span<const AssembleInput> inputs, const WriteOptions &opts, std::vector<uint8_t> *out,
              OutputSink *sink, Error *err, const AssembleOptions &aopts) {
    err->clear();
    // Emptied before any check, so a call that fails on its arguments leaves no earlier output
    // behind.
    if (out != nullptr) out->clear();
    try {
        std::vector<OutputPart> parts;
        // Holds indexes into parts rather than pointers, because parts may move its elements as it
        // grows.
        std::unordered_map<const Document *, size_t> part_of;
        std::vector<Listing> listings(inputs.size());
        int64_t at = 0;
        // With no inputs at all, the default of 1 already fails here, before the test for selected
        // pages.
        if (aopts.info_from < 1 || static_cast<size_t>(aopts.info_from) > inputs.size())
            return err->fail(Status::bad_argument, "Document data from input %d: there are %zu inputs", aopts.info_from,
                             inputs.size());
        for (size_t k = 0; k < inputs.size(); k++) {
            const AssembleInput &in = inputs[k];
            if (in.doc == nullptr) return err->fail(Status::bad_argument, "Input %zu has no document", k + 1);
            if (!in.rotations.empty() && in.rotations.size() != in.pages.size())
                return err->fail(Status::bad_argument, "Input %zu has %zu rotations for %zu pages", k + 1,
                                 in.rotations.size(), in.pages.size());
            const int32_t n = in.doc->page_count();
            // Leaves an existing entry as it is, so a document listed again gets its earlier part
            // back.
            auto [it, added] = part_of.try_emplace(in.doc, parts.size());
            if (added) {
                parts.emplace_back();
                parts.back().doc = in.doc;
            }
            OutputPart &part = parts[it->second];
            listings[k].part = it->second;
            // An input without pages still keeps its listing, marked by -1, so that listings[k]
            // belongs to inputs[k].
            listings[k].first_position = in.pages.empty() ? -1 : at;
            listings[k].name = std::string(in.name);
            for (size_t i = 0; i < in.pages.size(); i++) {
                const int32_t p = in.pages[i];
                // Must come before the lookup of the page's own /Rotate below, which indexes with
                // p - 1.
                if (p < 1 || p > n)
                    return err->fail(Status::bad_page, "Page %d of input %zu is out of range (document has %d pages)",
                                     p, k + 1, n);
                const int32_t r = in.rotations.empty() ? in.rotation : in.rotations[i];
                if (!valid_rotation(r))
                    return err->fail(Status::bad_argument,
                                     "Rotation %d of input %zu is not a multiple of 90 from -270 to 270 or an "
                                     "absolute 0, 90, 180 or 270",
                                     r, k + 1);
                const int32_t own = static_cast<int32_t>(in.doc->pdf().pages[static_cast<size_t>(p - 1)].rotate);
                const int32_t written = rotated(own, r);
                part.plan.pages.push_back(p);
                // pages, position and rotate grow together, one element each per page. Listing A
                // with pages 1 and 2, B with 5, then A with 3 gives A's part pages 1, 2, 3 at
                // positions 0, 1, 3 and B's part page 5 at position 2.
                part.position.push_back(at++);
                // A page whose /Rotate stays is written as a single output
                // writes it.
                part.rotate.push_back(written == own ? -1 : written);
            }
        }
        if (at == 0) return err->fail(Status::bad_page, "No pages selected");
        // After the loop at equals the number of pages over all inputs, counted in 64 bits so that
        // the sum can be compared with the 32-bit limit.
        if (at > INT32_MAX) return err->fail(Status::bad_argument, "Too many pages");
        if (!opts.document_data)
            return out != nullptr ? write_combined(parts, opts, out, err) : write_combined(parts, opts, sink, err);
        std::vector<DocDataPart> planned(parts.size());
        for (size_t p = 0; p < parts.size(); p++) {
            // Counts distinct documents, not inputs: one document listed twice is still a single
            // part.
            planned[p].keep_structure = parts.size() == 1;
            // Runs only after the loop above has gathered all the pages of each part, since a
            // later input can still add to an earlier part.
            plan_document_data(*parts[p].doc, &parts[p].plan, &planned[p]);
        }
        AssembledData data;
        MergeOptions mo;
        mo.flat_outline = aopts.flat_outline;
        // Turned into a 0-based index that counts inputs, not parts: for A, A, B, input 3 is B,
        // although B is the second part.
        mo.info_from = static_cast<size_t>(aopts.info_from - 1);
        merge_document_data(parts, planned, listings, mo, &data);
        return out != nullptr ? write_combined(parts, opts, out, err, &data) : write_combined(parts, opts, sink, err, &data);
    } catch (const std::bad_alloc &) {
        // Drops whatever was written before memory ran out. Only bad_alloc is caught, so other
        // exceptions pass on to the caller.
        if (out != nullptr) out->clear();
        return err->fail(Status::out_of_memory, "Out of memory");
    }
}

}  // namespace

bool write_assembled(std::span<const AssembleInput> inputs, const WriteOptions &opts, std::vector<uint8_t> *out,
                     Error *err, const AssembleOptions &aopts) {
    return assemble(inputs, opts, out, nullptr, err, aopts);
}

bool write_assembled(std::span<const AssembleInput> inputs, const WriteOptions &opts, OutputSink *sink, Error *err,
                     const AssembleOptions &aopts) {
    return assemble(inputs, opts, nullptr, sink, err, aopts);
}

}  // namespace quirecut::product
