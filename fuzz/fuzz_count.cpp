// libFuzzer target: the page count from the page tree's root, with the
// input read on demand from a file (an anonymous memory file) through a
// guarded window, so that a read of bytes the reader did not ask for
// faults. A count given must be at least 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "memory_file.hpp"
#include "product/file_window.hpp"
#include "product/quick_count.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = memory_file(data, size);
    quirecut::product::FileWindow window;
    if (!window.open(path.c_str(), true)) return 0;  // empty input
    const int64_t count = quirecut::product::quick_page_count(&window);
    if (count == 0 || count < -1 || count > INT32_MAX) std::abort();
    return 0;
}
