// The primitives of crypto.hpp over nettle's functions. Every context lives
// on the stack of one call, so the functions are safe across threads.
#include "crypt/crypto.hpp"

#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/md5.h>
#include <nettle/sha2.h>

namespace quirecut::crypt {

namespace {

// nettle works on uint8_t and the strings hold char, so both overloads only reinterpret the
// pointer. The writable one gives access to the bytes the string already has, so each caller sizes
// its output first.
const uint8_t *bytes(std::string_view s) { return reinterpret_cast<const uint8_t *>(s.data()); }
uint8_t *bytes(std::string &s) { return reinterpret_cast<uint8_t *>(s.data()); }

// The length of the whole AES blocks of n bytes.
size_t whole_blocks(size_t n) { return n - n % AES_BLOCK_SIZE; }

}  // namespace

std::string md5(std::string_view data) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.size(), bytes(data));
    // The string gets its full length before its pointer is taken, because md5_digest writes
    // through that pointer and cannot grow the string. The SHA functions below follow the same
    // order.
    std::string out(MD5_DIGEST_SIZE, '\0');
    md5_digest(&ctx, MD5_DIGEST_SIZE, bytes(out));
    return out;
}

std::string sha256(std::string_view data) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data.size(), bytes(data));
    std::string out(SHA256_DIGEST_SIZE, '\0');
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, bytes(out));
    return out;
}

std::string sha384(std::string_view data) {
    sha384_ctx ctx;
    sha384_init(&ctx);
    sha384_update(&ctx, data.size(), bytes(data));
    std::string out(SHA384_DIGEST_SIZE, '\0');
    sha384_digest(&ctx, SHA384_DIGEST_SIZE, bytes(out));
    return out;
}

std::string sha512(std::string_view data) {
    sha512_ctx ctx;
    sha512_init(&ctx);
    sha512_update(&ctx, data.size(), bytes(data));
    std::string out(SHA512_DIGEST_SIZE, '\0');
    sha512_digest(&ctx, SHA512_DIGEST_SIZE, bytes(out));
    return out;
}

std::string rc4(std::string_view key, std::string_view data) {
    // The output starts as a copy of the input, so the early return hands back data unchanged.
    // nettle requires a key of at least one byte.
    std::string out(data);
    if (key.empty() || data.empty()) return out;
    if (key.size() > ARCFOUR_MAX_KEY_SIZE) key = key.substr(0, ARCFOUR_MAX_KEY_SIZE);
    arcfour_ctx ctx;
    // The key is set afresh on each call, so the keystream starts from its beginning. The repeated
    // RC4 passes in standard.cpp rely on this, each being a complete encryption of its own.
    arcfour_set_key(&ctx, key.size(), bytes(key));
    arcfour_crypt(&ctx, out.size(), bytes(out), bytes(data));
    return out;
}

// CBC is written out here rather than through nettle's cbc_decrypt, which
// takes the block function as a generic pointer that would be called with a
// different type than it has.
std::string aes_cbc_decrypt(std::string_view key, std::string_view iv, std::string_view data) {
    // For 37 bytes n is 37 - 5 = 32, so two blocks are decrypted and the last 5 bytes are ignored.
    const size_t n = whole_blocks(data.size());
    if (n == 0 || iv.size() != AES_BLOCK_SIZE) return std::string();
    // Only the context that matches the key length is set up. The loop repeats the same length
    // test, so the other, uninitialised one is never read.
    aes128_ctx ctx128;
    aes256_ctx ctx256;
    if (key.size() == AES128_KEY_SIZE) aes128_set_decrypt_key(&ctx128, bytes(key));
    else if (key.size() == AES256_KEY_SIZE) aes256_set_decrypt_key(&ctx256, bytes(key));
    else return std::string();
    std::string out(n, '\0');
    const uint8_t *prev = bytes(iv);
    const uint8_t *in = bytes(data);
    uint8_t *dst = bytes(out);
    for (size_t at = 0; at < n; at += AES_BLOCK_SIZE) {
        if (key.size() == AES128_KEY_SIZE) aes128_decrypt(&ctx128, AES_BLOCK_SIZE, dst + at, in + at);
        else aes256_decrypt(&ctx256, AES_BLOCK_SIZE, dst + at, in + at);
        for (size_t k = 0; k < AES_BLOCK_SIZE; k++) dst[at + k] ^= prev[k];
        // Each block is chained with the previous ciphertext, not the plaintext. It can be read
        // straight from the input because out is a separate buffer.
        prev = in + at;
    }
    return out;
}

std::string aes128_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view data) {
    // hash_r6 passes 64 copies of one string, so its length is a multiple of 64 and no byte is
    // dropped here.
    const size_t n = whole_blocks(data.size());
    if (key.size() != AES128_KEY_SIZE || iv.size() != AES_BLOCK_SIZE) return std::string();
    std::string out(n, '\0');
    aes128_ctx ctx;
    aes128_set_encrypt_key(&ctx, bytes(key));
    uint8_t block[AES_BLOCK_SIZE];
    const uint8_t *prev = bytes(iv);
    const uint8_t *in = bytes(data);
    uint8_t *dst = bytes(out);
    for (size_t at = 0; at < n; at += AES_BLOCK_SIZE) {
        for (size_t k = 0; k < AES_BLOCK_SIZE; k++) block[k] = in[at + k] ^ prev[k];
        aes128_encrypt(&ctx, AES_BLOCK_SIZE, dst + at, block);
        // The next block is chained with the ciphertext just written to out, whose buffer keeps
        // its size throughout the loop.
        prev = dst + at;
    }
    return out;
}

std::string aes256_decrypt_block(std::string_view key, std::string_view block) {
    // Unlike the CBC functions, this one takes exactly one block and does not cut longer data.
    if (key.size() != AES256_KEY_SIZE || block.size() != AES_BLOCK_SIZE) return std::string();
    std::string out(AES_BLOCK_SIZE, '\0');
    aes256_ctx ctx;
    aes256_set_decrypt_key(&ctx, bytes(key));
    aes256_decrypt(&ctx, AES_BLOCK_SIZE, bytes(out), bytes(block));
    return out;
}

}  // namespace quirecut::crypt
