// The cryptographic primitives of the standard security handler, over
// nettle: MD5, RC4, AES-128/256 in CBC mode (and AES-256 on one block), and
// SHA-256/384/512. Byte strings in and out; nothing here knows PDF.
//
// nettle is used (not OpenSSL's libcrypto) because it offers RC4 ("arcfour")
// and every other primitive as plain functions over caller-owned contexts:
// no provider to load, no global state, safe to call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quirecut::crypt {

// The 16-byte MD5 digest of data.
std::string md5(std::string_view data);

// SHA-2 digests: 32, 48 and 64 bytes.
std::string sha256(std::string_view data);
std::string sha384(std::string_view data);
std::string sha512(std::string_view data);

// RC4 with a key of 1 to 256 bytes applied to data (encrypting and
// decrypting are the same). An empty key leaves data unchanged.
std::string rc4(std::string_view key, std::string_view data);

// AES-CBC decryption with a 16-byte (AES-128) or 32-byte (AES-256) key of
// the whole blocks of data (a trailing partial block is dropped), with the
// given 16-byte initialisation vector. No padding is removed.
std::string aes_cbc_decrypt(std::string_view key, std::string_view iv, std::string_view data);

// AES-128-CBC encryption of the whole blocks of data, no padding added.
std::string aes128_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view data);

// AES-256 decryption of one 16-byte block with no chaining (ECB).
std::string aes256_decrypt_block(std::string_view key, std::string_view block);

}  // namespace quirecut::crypt
