// What the product and the standard security handler share of an encrypted
// input: the Decryptor a document uses for its strings and streams, what a
// Decryptor needs to know of a stream, the encryption of an opened input,
// and why an encrypted input could not be opened.
//
// These records belong to decryption itself, so that src/crypt needs
// nothing of the product above it; product.hpp names them in its own
// namespace as well.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quirecut::crypt {

// What a Decryptor needs to know of a stream beyond its number: whether it
// is an XRef stream, the XMP metadata (left clear with /EncryptMetadata
// false) or an embedded file (/EFF), and the crypt filter its /Filter
// names, if any.
struct EncryptedStreamInfo {
    bool is_xref = false;
    bool is_metadata = false;
    bool is_embedded_file = false;
    std::string crypt_filter;  // name from a /Crypt filter's /DecodeParms /Name, empty when none
};

// Decryption of an encrypted input's strings and streams, set up when the
// document is opened with the right password.
class Decryptor {
public:
    virtual ~Decryptor() = default;
    // Decrypts, in place, the bytes of a string found in the indirect
    // object (num, gen). Not called for objects inside object streams,
    // whose stream was decrypted as a whole.
    virtual void decrypt_string(int64_t num, int64_t gen, std::string *bytes) const = 0;
    // The plain stream data of the indirect object (num, gen) whose
    // dictionary is stream_dict (as parsed), from its stored bytes.
    virtual void decrypt_stream(int64_t num, int64_t gen, const EncryptedStreamInfo &info,
                                std::span<const uint8_t> data, std::vector<uint8_t> *out) const = 0;
};

// The encryption of an opened input.
struct EncryptionInfo {
    bool encrypted = false;
    bool owner = false;              // opened with the owner password
    uint32_t permissions = 0xFFFFFFFFu;  // the /P value
    int revision = 0;                // /R of the standard security handler
    std::string method;              // "RC4-40", "RC4-128", "AES-128", "AES-256"
};

// Why an encrypted input could not be opened; the product reports each
// kind as the status of the same name.
enum class OpenFailure {
    none,
    password_required,  // the empty user password does not open it
    wrong_password,     // the given password opens it neither as user nor owner
    unsupported,        // another handler, version, revision or method
    damaged,            // no readable /Encrypt dictionary
};

struct OpenError {
    OpenFailure failure = OpenFailure::none;
    std::string message;  // one English sentence naming the input, never the password
};

}  // namespace quirecut::crypt
