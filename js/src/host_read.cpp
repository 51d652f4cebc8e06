// The read function that quirecut_doc_open_reader is given in the
// WebAssembly build: the host's quirecut_host_read (js/src/host_read.js,
// which calls the instance's hostRead: in Node a pread of the open file
// into the module's memory). Offsets and counts go as doubles, exact up to
// 2^53, so that the host needs no BigInt.
#include <cstddef>
#include <cstdint>

#include "quirecut_doc.h"

extern "C" {

double quirecut_host_read(void *ctx, double offset, void *buf, uint32_t len);

namespace {

int64_t host_read(void *ctx, int64_t offset, void *buf, size_t len) {
    // One call reads at most 1 GiB; the caller asks again for the rest.
    const size_t most = size_t{1} << 30;
    const double got = quirecut_host_read(ctx, static_cast<double>(offset), buf,
                                          static_cast<uint32_t>(len < most ? len : most));
    return got >= 0 && got <= static_cast<double>(len) ? static_cast<int64_t>(got) : -1;
}

}  // namespace

// The read function for quirecut_doc_open_reader.
QUIRECUT_DOC_API quirecut_read_fn quirecut_host_reader(void) { return host_read; }
}
