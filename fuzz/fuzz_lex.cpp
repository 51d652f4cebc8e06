// libFuzzer target: the lexical primitives and object classification over
// random buffers, starts and limits, checked against their reference
// readings (fuzz/lex_reference.hpp).
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qfuzz::run_lex(data, size);
    return 0;
}
