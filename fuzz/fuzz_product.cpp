// libFuzzer target: whole documents through the product writer
// (fuzz/product_harness.hpp), in memory.
#include "product_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qfuzz::run_product(data, size);
    return 0;
}
