// libFuzzer target: whole documents through the product writer
// (fuzz/harness_writer.hpp), in memory.
#include "harness_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qfuzz::run_writer(data, size);
    return 0;
}
