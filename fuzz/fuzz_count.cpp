// libFuzzer target: the page count from the page tree's root, with the
// input read on demand from a file (an anonymous memory file) through a
// guarded window, so that a read of bytes the reader did not ask for
// faults. A count given must be at least 1.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "product/file_window.hpp"
#include "product/quick_count.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int fd = memfd_create("fuzz_count", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (ftruncate(fd, 0) != 0) std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    quirecut::product::FileWindow window;
    if (!window.open(path.c_str(), true)) return 0;  // empty input
    const int64_t count = quirecut::product::quick_page_count(&window);
    if (count == 0 || count < -1 || count > INT32_MAX) std::abort();
    return 0;
}
