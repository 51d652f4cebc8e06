// The standard security handler: what an /Encrypt dictionary says, the
// file key from a user or owner password (revisions 2 to 6), and the
// decryption of one string or stream of an indirect object.
//
// Revisions and methods:
// - /V 1 and 2 (/R 2, 3): RC4 for strings and streams, 40 to 128-bit keys;
// - /V 4 (/R 4): crypt filters (/CF, /StmF, /StrF, /EFF) of method /V2
//   (RC4-128), /AESV2 (AES-128) or /None, and /Identity; /EncryptMetadata;
// - /V 5 (/R 5 and 6): AES-256 (/AESV3) with /U /O /UE /OE /Perms.
// Keys per object (RC4, AES-128) are the MD5 of the file key, the object
// number and generation (and "sAlT" for AES); AES-256 uses the file key.
//
// Passwords are bytes. Revisions 2 to 4 take them in PDFDocEncoding, which
// agrees with Latin-1 for letters; a password given in UTF-8 is also tried
// converted to Latin-1. Revisions 5 and 6 take UTF-8, used as given: the
// SASLprep normalisation is not applied (ASCII and already normalised
// passwords, what users type in practice, are unaffected).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "object/value.hpp"

namespace quirecut::crypt {

// How the data of a string or stream is encrypted.
enum class Cipher : uint8_t {
    identity,  // not encrypted
    rc4,       // RC4 with the object key
    aes_v2,    // AES-128-CBC with the object key, IV in front, PKCS#5 padding
    aes_v3,    // AES-256-CBC with the file key, IV in front, PKCS#5 padding
};

// The parsed /Encrypt dictionary of the standard security handler.
struct EncryptDict {
    int v = 0;            // /V
    int r = 0;            // /R
    int key_len = 5;      // file key length in bytes: 5..16, 32 for /V 5
    // False for /V 1 and 2 without /Length: key_len is then the default
    // 40 bits, and authenticate also tries the other lengths.
    bool key_len_given = true;
    uint32_t p = 0;       // /P as its 32 bits
    std::string o, u;     // /O, /U
    std::string oe, ue;   // /OE, /UE (revisions 5, 6)
    std::string perms;    // /Perms (revisions 5, 6)
    bool encrypt_metadata = true;  // /EncryptMetadata
    Cipher strings = Cipher::rc4;  // /StrF
    Cipher streams = Cipher::rc4;  // /StmF
    Cipher embedded = Cipher::rc4;  // /EFF (defaults to /StmF)
    std::map<std::string, Cipher> filters;  // /CF by name (and /Identity)
};

enum class ParseStatus { ok, unsupported, damaged };

// Reads an /Encrypt dictionary. On unsupported, *what names the handler,
// version, revision or method (e.g. "security handler /Adobe.PubSec",
// "/V 3"); on damaged, what cannot be read.
ParseStatus parse_encrypt_dict(const pdf::Value &dict, EncryptDict *out, std::string *what);

// The outcome of trying one password.
struct Authentication {
    bool user = false;   // it is the user password
    bool owner = false;  // it is the owner password
    std::string key;     // the file key when either holds
    bool ok() const { return user || owner; }
};

// Tries password as the user and as the owner password; id0 is the first
// string of the trailer's /ID (empty when there is none). Without a given
// key length, the lengths tried are key_len (40 bits), then 128, then 48 to
// 120 bits in steps of 8; the length that held is the size of the key.
Authentication authenticate(const EncryptDict &enc, std::string_view id0, std::string_view password);

// The cipher of a stream: named crypt filter (empty: none named), kind.
Cipher stream_cipher(const EncryptDict &enc, std::string_view crypt_filter, bool is_embedded_file,
                     bool is_metadata);

// Decrypts data encrypted for the indirect object (num, gen) with cipher
// and the file key. Data that is not a whole number of AES blocks is
// decrypted as far as its whole blocks go; padding that is not valid PKCS#5
// is kept.
std::string decrypt_data(const EncryptDict &enc, const std::string &key, Cipher cipher, int64_t num, int64_t gen,
                         std::string_view data);

// A short name of the method: "RC4-40", "RC4-128", "AES-128", "AES-256".
std::string method_name(const EncryptDict &enc);

}  // namespace quirecut::crypt
