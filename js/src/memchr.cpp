// memchr for the WebAssembly build, 16 bytes at a time with WebAssembly
// SIMD. The load looks for single bytes over the whole file (the rarest
// letter of a keyword, the solidus of a name, "j" of "obj") and
// Emscripten's C library goes a word at a time there; defined here, this
// one is linked in its place for every caller, the C++ library's too.
#include <wasm_simd128.h>

#include <cstddef>
#include <cstdint>

extern "C" void *memchr(const void *s, int c, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(s);
    const uint8_t b = static_cast<uint8_t>(c);
    // Bytes up to a 16-byte boundary one by one, so no load crosses past
    // the end of the memory the caller gave.
    for (; n > 0 && (reinterpret_cast<uintptr_t>(p) & 15) != 0; p++, n--)
        if (*p == b) return const_cast<uint8_t *>(p);
    const v128_t vb = wasm_i8x16_splat(static_cast<int8_t>(b));
    for (; n >= 16; p += 16, n -= 16) {
        const uint32_t mask = wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(p), vb));
        if (mask != 0) return const_cast<uint8_t *>(p + __builtin_ctz(mask));
    }
    for (; n > 0; p++, n--)
        if (*p == b) return const_cast<uint8_t *>(p);
    return nullptr;
}
