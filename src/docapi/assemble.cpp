// quirecut_doc_assemble: the pages of several open documents as one output
// (product/combine.hpp), written to a path, a descriptor or memory as
// quirecut_doc_extract writes, never over any of the inputs.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "docapi/docapi.hpp"
#include "limits.hpp"
#include "product/combine.hpp"
#include "product/threads.hpp"

using namespace quirecut::docapi;

namespace {

// The target's kind, read as an int (a C caller may store any value).
quirecut_status check_target(quirecut_doc *h, const quirecut_target *target) {
    if (target == nullptr) return fail(h, Status::bad_argument, "NULL output target");
    int kind;
    std::memcpy(&kind, &target->kind, sizeof kind);
    switch (kind) {
        case QUIRECUT_TO_PATH:
            if (target->path == nullptr) return fail(h, Status::bad_argument, "NULL output path");
            return QUIRECUT_OK;
        case QUIRECUT_TO_FD:
            if (target->fd < 0) return fail(h, Status::bad_argument, "Invalid file descriptor %d", target->fd);
            return QUIRECUT_OK;
        case QUIRECUT_TO_MEMORY: return QUIRECUT_OK;
        default: return fail(h, Status::bad_argument, "Unknown output target kind %d", kind);
    }
}

// The document a handle's pages are taken from: that of the first handle
// of the list open on the same file in the same state (st_dev, st_ino,
// size and times), so that the same file listed through two handles is
// written once, as the same handle listed twice is.
const quirecut::product::Document *shared_doc(const std::vector<quirecut_doc *> &handles, size_t k) {
    const quirecut::product::Document *d = handles[k]->doc.get();
    const quirecut::FileIdentity &id = d->identity();
    if (!id.known) return d;
    for (size_t j = 0; j < k; j++) {
        const quirecut::FileIdentity &other = handles[j]->doc->identity();
        if (other.known && quirecut::same_file_state(id, other)) return handles[j]->doc.get();
    }
    return d;
}

}  // namespace

extern "C" {

quirecut_status quirecut_doc_assemble(quirecut_doc *status, const quirecut_assemble_item *items, size_t count,
                                      const quirecut_write_options *opts, quirecut_target *target) {
    return guarded(status, [&]() -> quirecut_status {
        if (items == nullptr && count > 0) return fail(status, Status::bad_argument, "NULL item list");
        if (count == 0) return fail(status, Status::bad_page, "No pages selected");
        if (quirecut_status s = check_target(status, target); s != QUIRECUT_OK) return s;
        Options o;
        Error err;
        if (!read_options(opts, &o, &err)) return fail(status, err);
        if (o.write.full)
            return fail(status, Status::bad_argument, "A file assembled from several inputs has no full output");
        std::vector<quirecut_doc *> handles(count);
        for (size_t k = 0; k < count; k++) {
            quirecut_doc *h = items[k].doc;
            if (h == nullptr || (!h->doc && !h->on_demand_file))
                return fail(status, Status::bad_argument, "Item %zu has no open document", k + 1);
            if (items[k].pages == nullptr && items[k].count > 0)
                return fail(status, Status::bad_argument, "Item %zu has a NULL page list", k + 1);
            if (items[k].count > static_cast<size_t>(INT32_MAX))
                return fail(status, Status::bad_argument, "Item %zu lists too many pages", k + 1);
            if (!load_whole(h, &err)) return fail(status, err);
            handles[k] = h;
        }
        // No input is written over, whichever of them the target is.
        std::vector<InputId> inputs;
        for (quirecut_doc *h : handles) inputs.push_back(InputId{h->has_id, h->dev, h->ino});
        target->size = 0;
        if (target->kind == QUIRECUT_TO_MEMORY) target->data = nullptr;
        OutputDest dest;
        for (size_t k = 0; k < count; k++) {
            if (target->kind == QUIRECUT_TO_PATH && !check_output_path(target->path, inputs[k], o.replace, &err))
                return fail(status, err);
            if (target->kind == QUIRECUT_TO_FD && !check_output_fd(target->fd, inputs[k], handles[k]->name, &err))
                return fail(status, err);
        }
        if (target->kind == QUIRECUT_TO_PATH && !prepare_output(target->path, inputs[0], o.replace, &dest, &err))
            return fail(status, err);

        std::vector<quirecut::product::AssembleInput> list(count);
        for (size_t k = 0; k < count; k++) {
            list[k].doc = shared_doc(handles, k);
            list[k].pages = std::span<const int32_t>(items[k].pages, items[k].count);
            if (items[k].rotations != nullptr) list[k].rotations = std::span<const int32_t>(items[k].rotations, items[k].count);
            list[k].rotation = items[k].rotation;
            list[k].name = handles[k]->name;
        }
        quirecut::product::WriteOptions wo = o.write;
        wo.threads = output_threads(o);
        quirecut::product::AssembleOptions ao;
        ao.flat_outline = o.flat_outline;
        ao.info_from = o.info_from == 0 ? 1 : o.info_from;
        // The last look before the file gets its name guards the first
        // input; the others were checked above. A file or a descriptor
        // takes the bytes as they are made.
        if (target->kind != QUIRECUT_TO_MEMORY) {
            TargetSink sink(*target, dest, o.replace, inputs[0]);
            if (!quirecut::product::write_assembled(list, wo, &sink, &err, ao) || !sink.finish(&err))
                return fail(status, err);
            target->size = sink.size();
            return QUIRECUT_OK;
        }
        std::vector<uint8_t> bytes;
        if (!quirecut::product::write_assembled(list, wo, &bytes, &err, ao)) return fail(status, err);
        if (!deliver_output(target, dest, bytes, o.replace, inputs[0], &err)) return fail(status, err);
        return QUIRECUT_OK;
    });
}

}  // extern "C"
