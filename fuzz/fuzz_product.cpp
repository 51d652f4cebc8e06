// libFuzzer target: documents opened through the product's Document, with
// decryption of encrypted inputs (the password rides on the input's last
// line, see fuzz/harness_product.hpp), every object resolved and every
// stream's data decrypted.
#include "harness_product.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qfuzz::run_product(data, size);
    return 0;
}
