// libFuzzer target: whole documents through the exported interface. Each
// input is written to a file in a private scratch directory (on tmpfs when
// available); the page count and every split operation run on it, and all
// files are removed again.
#include <string>

#include "harness.hpp"

namespace {

std::string g_workdir;

void remove_workdir() {
    if (!g_workdir.empty()) qfuzz::remove_tree(g_workdir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_workdir = qfuzz::make_workdir();
    if (g_workdir.empty()) {
        std::fprintf(stderr, "fuzz_document: cannot create a scratch directory\n");
        std::exit(1);
    }
    std::atexit(remove_workdir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qfuzz::run_document(data, size, g_workdir);
    return 0;
}
