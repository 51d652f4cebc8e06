// libFuzzer target: the lexical primitives and object classification over
// random buffers, starts and limits, checked against their reference
// readings (tests/ref_load.hpp, the same readings the unit tests compare with).
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qfuzz::run_lex(data, size);
    return 0;
}
