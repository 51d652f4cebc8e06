// The standard security handler (see standard.hpp): parsing /Encrypt, the
// file key of revisions 2 to 6, and per-object decryption.
//
// Relies on the primitives of crypto.hpp and on the Value model for the
// dictionary.
#include "crypt/standard.hpp"

#include <algorithm>
#include <cstring>

#include "crypt/crypto.hpp"
#include "limits.hpp"

namespace quirecut::crypt {

namespace {

// The 32 bytes that pad a password of revisions 2 to 4.
constexpr uint8_t password_padding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                          0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                          0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
constexpr size_t aes_block = 16;

std::string_view padding() { return {reinterpret_cast<const char *>(password_padding), 32}; }

// A password of revisions 2 to 4 as the 32 bytes hashed: its first 32
// bytes, completed from the padding string.
std::string pad_password(std::string_view pw) {
    std::string out(pw.substr(0, 32));
    out.append(padding().substr(0, 32 - out.size()));
    return out;
}

// Exactly n bytes of s: cut, or completed with zero bytes.
std::string fixed(std::string_view s, size_t n) {
    std::string out(s.substr(0, n));
    out.resize(n, '\0');
    return out;
}

std::string xor_key(const std::string &key, uint8_t k) {
    std::string out = key;
    for (char &c : out) c = static_cast<char>(static_cast<uint8_t>(c) ^ k);
    return out;
}

// Algorithm 2: the file key of revisions 2 to 4 from a padded password.
std::string file_key_r4(const EncryptDict &enc, std::string_view id0, const std::string &padded) {
    std::string in = padded;
    in += fixed(enc.o, 32);
    for (int s = 0; s < 32; s += 8) in += static_cast<char>((enc.p >> s) & 0xFF);  // low-order byte first
    in.append(id0);
    if (enc.r >= 4 && !enc.encrypt_metadata) in.append("\xFF\xFF\xFF\xFF", 4);
    std::string h = md5(in);
    const size_t n = static_cast<size_t>(enc.key_len);
    if (enc.r >= 3)
        for (int i = 0; i < 50; i++) h = md5(std::string_view(h).substr(0, n));
    return h.substr(0, n);
}

// Algorithms 4 and 5: whether key is the file key, tested against /U.
bool user_key_matches(const EncryptDict &enc, std::string_view id0, const std::string &key) {
    if (enc.r == 2) return enc.u.size() >= 32 && rc4(key, padding()) == std::string_view(enc.u).substr(0, 32);
    std::string in(padding());
    in.append(id0);
    std::string x = rc4(key, md5(in));
    for (uint8_t i = 1; i <= 19; i++) x = rc4(xor_key(key, i), x);
    return enc.u.size() >= 16 && x == std::string_view(enc.u).substr(0, 16);
}

// Algorithm 7: the padded user password that /O holds encrypted with a key
// made from the owner password.
std::string user_password_from_owner(const EncryptDict &enc, std::string_view owner) {
    std::string h = md5(pad_password(owner));
    if (enc.r >= 3)
        for (int i = 0; i < 50; i++) h = md5(h);
    const std::string key = h.substr(0, enc.r == 2 ? 5 : static_cast<size_t>(enc.key_len));
    std::string x = fixed(enc.o, 32);
    if (enc.r == 2) return rc4(key, x);
    for (int i = 19; i >= 0; i--) x = rc4(xor_key(key, static_cast<uint8_t>(i)), x);
    return x;
}

// Algorithm 2.B (revision 6) or plain SHA-256 (revision 5): the hash of a
// password with an 8-byte salt and, for the owner, the 48 bytes of /U.
std::string hash_r6(const EncryptDict &enc, std::string_view pw, std::string_view salt, std::string_view udata) {
    std::string in(pw);
    in.append(salt);
    in.append(udata);
    std::string k = sha256(in);
    if (enc.r == 5) return k;
    for (int round = 1;; round++) {
        std::string k1(pw);
        k1 += k;
        k1.append(udata);
        std::string seq;
        seq.reserve(k1.size() * 64);
        for (int i = 0; i < 64; i++) seq += k1;
        const std::string e = aes128_cbc_encrypt(std::string_view(k).substr(0, 16), std::string_view(k).substr(16, 16), seq);
        // The first 16 bytes of E as a number modulo 3: 256 is 1 modulo 3,
        // so the sum of the bytes gives the same remainder.
        unsigned sum = 0;
        for (size_t i = 0; i < 16; i++) sum += static_cast<uint8_t>(e[i]);
        switch (sum % 3) {
            case 0: k = sha256(e); break;
            case 1: k = sha384(e); break;
            default: k = sha512(e); break;
        }
        if (round >= 64 && static_cast<uint8_t>(e.back()) <= round - 32) break;
    }
    return k.substr(0, 32);
}

// The file key of revisions 5 and 6 from an encrypted key (/UE or /OE) and
// the key made from the password.
std::string unwrap_key(std::string_view intermediate, std::string_view wrapped) {
    static const char zero_iv[aes_block] = {};
    return aes_cbc_decrypt(intermediate, std::string_view(zero_iv, aes_block), fixed(wrapped, 32));
}

Authentication authenticate_r6(const EncryptDict &enc, std::string_view password) {
    Authentication a;
    const std::string_view pw = password.substr(0, crypt_max_utf8_password);
    const std::string_view u(enc.u), o(enc.o);
    if (u.size() < 48 || o.size() < 48) return a;
    if (hash_r6(enc, pw, o.substr(32, 8), u.substr(0, 48)) == o.substr(0, 32)) {
        a.owner = true;
        a.key = unwrap_key(hash_r6(enc, pw, o.substr(40, 8), u.substr(0, 48)), enc.oe);
    }
    if (hash_r6(enc, pw, u.substr(32, 8), "") == u.substr(0, 32)) {
        a.user = true;
        if (a.key.empty()) a.key = unwrap_key(hash_r6(enc, pw, u.substr(40, 8), ""), enc.ue);
    }
    return a;
}

Authentication authenticate_r4(const EncryptDict &enc, std::string_view id0, std::string_view password) {
    Authentication a;
    const std::string user_key = file_key_r4(enc, id0, pad_password(password));
    if (user_key_matches(enc, id0, user_key)) {
        a.user = true;
        a.key = user_key;
    }
    const std::string owner_key = file_key_r4(enc, id0, user_password_from_owner(enc, password));
    if (user_key_matches(enc, id0, owner_key)) {
        a.owner = true;
        a.key = owner_key;
    }
    return a;
}

// The Latin-1 form of a UTF-8 password, or empty when it is not UTF-8 or
// holds characters beyond U+00FF or only ASCII (then nothing differs).
std::string utf8_to_latin1(std::string_view s) {
    std::string out;
    bool changed = false;
    for (size_t i = 0; i < s.size(); i++) {
        const uint8_t c = static_cast<uint8_t>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size() && (static_cast<uint8_t>(s[i + 1]) & 0xC0) == 0x80) {
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<uint8_t>(s[i + 1]) & 0x3F));
            i++;
            changed = true;
        } else {
            return std::string();
        }
    }
    return changed ? out : std::string();
}

// Reads a crypt filter method (/CFM) of a /CF entry.
ParseStatus read_filter(const pdf::Value &cf, Cipher *out, std::string *what) {
    if (!cf.is_dict()) {
        *what = "crypt filter is not a dictionary";
        return ParseStatus::damaged;
    }
    const pdf::Value *cfm = cf.get("CFM");
    if (cfm == nullptr || cfm->is_name("None")) *out = Cipher::identity;
    else if (cfm->is_name("V2")) *out = Cipher::rc4;
    else if (cfm->is_name("AESV2")) *out = Cipher::aes_v2;
    else if (cfm->is_name("AESV3")) *out = Cipher::aes_v3;
    else {
        *what = "crypt filter method " + (cfm->kind == pdf::Kind::name ? "/" + cfm->s : std::string("of another type"));
        return ParseStatus::unsupported;
    }
    return ParseStatus::ok;
}

// The cipher a /StmF, /StrF or /EFF name selects.
ParseStatus named_filter(const EncryptDict &enc, const pdf::Value *name, Cipher fallback, Cipher *out,
                         std::string *what) {
    if (name == nullptr) {
        *out = fallback;
        return ParseStatus::ok;
    }
    if (name->kind != pdf::Kind::name) {
        *what = "crypt filter name is not a name";
        return ParseStatus::damaged;
    }
    auto it = enc.filters.find(name->s);
    if (it == enc.filters.end()) {
        *what = "crypt filter /" + name->s + " is not defined";
        return ParseStatus::damaged;
    }
    *out = it->second;
    return ParseStatus::ok;
}

const std::string *string_entry(const pdf::Value &dict, std::string_view key) {
    const pdf::Value *v = dict.get(key);
    return v != nullptr && v->kind == pdf::Kind::string ? &v->s : nullptr;
}

}  // namespace

ParseStatus parse_encrypt_dict(const pdf::Value &dict, EncryptDict *out, std::string *what) {
    *out = EncryptDict{};
    if (!dict.is_dict()) {
        *what = "/Encrypt is not a dictionary";
        return ParseStatus::damaged;
    }
    const pdf::Value *filter = dict.get("Filter");
    if (filter == nullptr || !filter->is_name("Standard")) {
        *what = filter != nullptr && filter->kind == pdf::Kind::name ? "security handler /" + filter->s
                                                                      : std::string("security handler without a name");
        return ParseStatus::unsupported;
    }
    const pdf::Value *v = dict.get("V");
    const pdf::Value *r = dict.get("R");
    out->v = v != nullptr && v->kind == pdf::Kind::integer && v->i >= 0 && v->i < 100 ? static_cast<int>(v->i) : 0;
    if (r == nullptr || r->kind != pdf::Kind::integer || r->i < 2 || r->i > 6) {
        *what = r != nullptr && r->kind == pdf::Kind::integer ? "revision /R " + std::to_string(r->i)
                                                               : std::string("security handler without a revision");
        return ParseStatus::unsupported;
    }
    out->r = static_cast<int>(r->i);
    if (out->v != 1 && out->v != 2 && out->v != 4 && out->v != 5) {
        *what = "version /V " + std::to_string(out->v);
        return ParseStatus::unsupported;
    }
    if ((out->v == 5) != (out->r >= 5)) {
        *what = "version /V " + std::to_string(out->v) + " with revision /R " + std::to_string(out->r);
        return ParseStatus::unsupported;
    }
    const pdf::Value *p = dict.get("P");
    const std::string *o = string_entry(dict, "O");
    const std::string *u = string_entry(dict, "U");
    if (p == nullptr || p->kind != pdf::Kind::integer || o == nullptr || u == nullptr) {
        *what = "/P, /O or /U missing";
        return ParseStatus::damaged;
    }
    out->p = static_cast<uint32_t>(static_cast<uint64_t>(p->i));  // written signed or unsigned: its low 32 bits
    out->o = *o;
    out->u = *u;
    if (const pdf::Value *em = dict.get("EncryptMetadata"); em != nullptr && em->kind == pdf::Kind::boolean)
        out->encrypt_metadata = em->b;

    if (out->v == 1 || out->v == 2) {
        // /Length in bits, 40 to 128 in steps of 8; /V 1 is always 40. When
        // absent, 40 is the default, and as some writers leave it out with
        // longer keys, authenticate then tries those too.
        const pdf::Value *length = dict.get("Length");
        out->key_len_given = length != nullptr && length->kind == pdf::Kind::integer;
        const int64_t bits = out->v == 2 && out->key_len_given ? length->i : 40;
        if (bits < 40 || bits > 128 || bits % 8 != 0) {
            *what = "key length " + std::to_string(bits);
            return ParseStatus::unsupported;
        }
        out->key_len = static_cast<int>(bits / 8);
    } else {
        out->key_len = out->v == 4 ? 16 : 32;
        // Crypt filters: /Identity always, then those of /CF.
        out->filters["Identity"] = Cipher::identity;
        if (const pdf::Value *cf = dict.get("CF"); cf != nullptr && cf->is_dict()) {
            for (const pdf::DictEntry &entry : cf->d) {
                if (entry.key == "Identity") continue;
                Cipher c = Cipher::identity;
                ParseStatus st = read_filter(entry.value, &c, what);
                if (st != ParseStatus::ok) return st;
                if (out->v == 4 && c == Cipher::aes_v3) {
                    *what = "crypt filter method /AESV3 with /V 4";
                    return ParseStatus::unsupported;
                }
                if (out->v == 5 && (c == Cipher::rc4 || c == Cipher::aes_v2)) {
                    *what = std::string("crypt filter method ") + (c == Cipher::rc4 ? "/V2" : "/AESV2") + " with /V 5";
                    return ParseStatus::unsupported;
                }
                out->filters[entry.key] = c;
            }
        }
        ParseStatus st = named_filter(*out, dict.get("StmF"), Cipher::identity, &out->streams, what);
        if (st == ParseStatus::ok) st = named_filter(*out, dict.get("StrF"), Cipher::identity, &out->strings, what);
        if (st == ParseStatus::ok) st = named_filter(*out, dict.get("EFF"), out->streams, &out->embedded, what);
        if (st != ParseStatus::ok) return st;
    }
    if (out->r >= 5) {
        const std::string *oe = string_entry(dict, "OE");
        const std::string *ue = string_entry(dict, "UE");
        if (oe == nullptr || ue == nullptr || out->o.size() < 48 || out->u.size() < 48) {
            *what = "/O, /U, /OE or /UE missing or short";
            return ParseStatus::damaged;
        }
        out->oe = *oe;
        out->ue = *ue;
        if (const std::string *perms = string_entry(dict, "Perms")) out->perms = *perms;
    }
    return ParseStatus::ok;
}

namespace {

// authenticate for revisions 2 to 4 with the key length of enc.
Authentication authenticate_one_length(const EncryptDict &enc, std::string_view id0, std::string_view password) {
    Authentication a = authenticate_r4(enc, id0, password);
    if (!a.ok()) {
        const std::string latin1 = utf8_to_latin1(password);
        if (!latin1.empty()) a = authenticate_r4(enc, id0, latin1);
    }
    return a;
}

}  // namespace

Authentication authenticate(const EncryptDict &enc, std::string_view id0, std::string_view password) {
    if (enc.r >= 5) return authenticate_r6(enc, password);
    Authentication a = authenticate_one_length(enc, id0, password);
    if (a.ok() || enc.key_len_given) return a;
    // The key length is not stated: 128 bits, then 48 to 120.
    EncryptDict guess = enc;
    for (int bytes : {16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) {
        if (bytes == enc.key_len) continue;
        guess.key_len = bytes;
        a = authenticate_one_length(guess, id0, password);
        if (a.ok()) return a;
    }
    return a;
}

Cipher stream_cipher(const EncryptDict &enc, std::string_view crypt_filter, bool is_embedded_file, bool is_metadata) {
    if (!crypt_filter.empty()) {
        // A /Crypt filter in the stream's own /Filter chooses for it; with
        // /V 1 and 2 there are no named filters, only /Identity.
        if (crypt_filter == "Identity") return Cipher::identity;
        auto it = enc.filters.find(std::string(crypt_filter));
        return it != enc.filters.end() ? it->second : enc.streams;
    }
    if (is_metadata && !enc.encrypt_metadata) return Cipher::identity;
    return is_embedded_file ? enc.embedded : enc.streams;
}

std::string decrypt_data(const EncryptDict &enc, const std::string &key, Cipher cipher, int64_t num, int64_t gen,
                         std::string_view data) {
    if (cipher == Cipher::identity) return std::string(data);
    std::string object_key = key;
    if (cipher != Cipher::aes_v3) {
        // Algorithm 1: the file key, the low 3 bytes of the object number
        // and the low 2 bytes of the generation, "sAlT" for AES, hashed;
        // the first n + 5 bytes (at most 16) are the object's key.
        std::string in = key;
        const uint64_t n = static_cast<uint64_t>(num), g = static_cast<uint64_t>(gen);
        for (int s = 0; s < 24; s += 8) in += static_cast<char>((n >> s) & 0xFF);
        for (int s = 0; s < 16; s += 8) in += static_cast<char>((g >> s) & 0xFF);
        if (cipher == Cipher::aes_v2) in += "sAlT";
        object_key = md5(in).substr(0, std::min<size_t>(static_cast<size_t>(enc.key_len) + 5, 16));
    }
    if (cipher == Cipher::rc4) return rc4(object_key, data);
    // AES: the first block is the initialisation vector.
    if (data.size() < 2 * aes_block) return std::string();
    std::string plain = aes_cbc_decrypt(object_key, data.substr(0, aes_block), data.substr(aes_block));
    if (!plain.empty()) {
        const uint8_t pad = static_cast<uint8_t>(plain.back());
        bool valid = pad >= 1 && pad <= aes_block && pad <= plain.size();
        for (size_t k = 1; valid && k <= pad; k++) valid = static_cast<uint8_t>(plain[plain.size() - k]) == pad;
        // A copy of the kept bytes: GCC 12 reports a false -Wrestrict on
        // shrinking the string in place here.
        if (valid) return std::string(plain.data(), plain.size() - pad);
    }
    return plain;
}

std::string method_name(const EncryptDict &enc) {
    if (enc.v == 1 || enc.v == 2) return "RC4-" + std::to_string(enc.key_len * 8);
    if (enc.v == 5) return "AES-256";
    const Cipher c = enc.streams != Cipher::identity ? enc.streams : enc.strings;
    switch (c) {
        case Cipher::rc4: return "RC4-128";
        case Cipher::aes_v2: return "AES-128";
        case Cipher::aes_v3: return "AES-256";
        case Cipher::identity: break;
    }
    return "Identity";
}

}  // namespace quirecut::crypt
