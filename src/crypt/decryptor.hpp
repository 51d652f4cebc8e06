// Opening an encrypted input for the product: the /Encrypt dictionary and
// the first /ID string found through the trailer that named /Encrypt, the
// password tried as user and owner password, and the Decryptor that the
// Document uses for strings and streams.
//
// Relies on the loader's scanned object table (called between the object
// scan and the expansion of object streams: /Encrypt is a plain object),
// the Value parser, and the standard security handler of standard.hpp.
#pragma once

#include <memory>
#include <string>

#include "crypt/decrypt.hpp"
#include "crypt/standard.hpp"
#include "doc.hpp"

namespace quirecut::crypt {

class StandardDecryptor : public Decryptor {
public:
    StandardDecryptor(EncryptDict enc, std::string key, int64_t encrypt_obj)
        : enc_(std::move(enc)), key_(std::move(key)), encrypt_obj_(encrypt_obj) {}
    void decrypt_string(int64_t num, int64_t gen, std::string *bytes) const override;
    void decrypt_stream(int64_t num, int64_t gen, const EncryptedStreamInfo &info,
                        std::span<const uint8_t> data, std::vector<uint8_t> *out) const override;
    const EncryptDict &dict() const { return enc_; }

private:
    EncryptDict enc_;
    std::string key_;
    int64_t encrypt_obj_;  // the /Encrypt dictionary's object number (its strings are stored plain), or -1
};

// Removes the /Crypt filters (with their /DecodeParms items) from the
// dictionary of a stream whose data has been decrypted, so that the
// dictionary describes the data as written into an unencrypted output; a
// /Filter left empty is removed with its /DecodeParms. Returns whether
// anything changed.
bool drop_crypt_filters(pdf::Value *stream_dict);

// Sets up the decryption of the document doc (scanned, object streams not
// yet expanded) whose trailer named /Encrypt, with password (empty: the
// empty user password, then the empty owner password). name stands for the
// input in messages; the password never appears in one. Returns the
// decryptor with *info filled, or null with *err set: password_required,
// wrong_password, unsupported (another handler, version, revision or
// method), damaged (no readable /Encrypt dictionary).
std::unique_ptr<StandardDecryptor> open_encryption(const PdfDoc &doc, const std::string &password, const char *name,
                                                   EncryptionInfo *info, OpenError *err);

}  // namespace quirecut::crypt
