// libFuzzer target: the Deflate decoder alone, with destination capacities
// taken from the first input bytes, checked against zlib.
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qfuzz::run_inflate(data, size);
    return 0;
}
