// The product's decryptor over the standard security handler, and the
// lookup of /Encrypt and /ID in the loaded bytes.
#include "crypt/decryptor.hpp"

#include "lex.hpp"
#include "object/parse.hpp"

namespace quirecut::crypt {

void StandardDecryptor::decrypt_string(int64_t num, int64_t gen, std::string *bytes) const {
    // Strings such as /O and /U are needed to derive the key and so cannot be encrypted with it.
    // For a direct /Encrypt dictionary encrypt_obj_ is -1, which equals no real object number.
    if (num == encrypt_obj_) return;
    *bytes = decrypt_data(enc_, key_, enc_.strings, num, gen, *bytes);
}

void StandardDecryptor::decrypt_stream(int64_t num, int64_t gen, const product::EncryptedStreamInfo &info,
                                       std::span<const uint8_t> data, std::vector<uint8_t> *out) const {
    const std::string_view stored(reinterpret_cast<const char *>(data.data()), data.size());
    // Cross-reference streams are never encrypted.
    const Cipher c = info.is_xref || num == encrypt_obj_
                         ? Cipher::identity
                         : stream_cipher(enc_, info.crypt_filter, info.is_embedded_file, info.is_metadata);
    // Data stored plain is copied straight to the output, without the intermediate string that
    // decrypt_data returns.
    if (c == Cipher::identity) {
        out->assign(data.begin(), data.end());
        return;
    }
    const std::string plain = decrypt_data(enc_, key_, c, num, gen, stored);
    out->assign(plain.begin(), plain.end());
}

bool drop_crypt_filters(pdf::Value *stream_dict) {
    pdf::Value *filter = stream_dict->get("Filter");
    if (filter == nullptr) return false;
    pdf::Value *parms = stream_dict->get("DecodeParms");
    // With a single filter name, /DecodeParms can only belong to that filter, so both entries go
    // together.
    if (filter->is_name("Crypt")) {
        stream_dict->erase("Filter");
        stream_dict->erase("DecodeParms");
        return true;
    }
    if (!filter->is_array()) return false;
    // The kept items are collected aside, so the dictionary stays untouched until it is known that
    // something was dropped.
    std::vector<pdf::Value> kept_filters, kept_parms;
    const bool parms_array = parms != nullptr && parms->is_array();
    bool any_parms = false;
    // Filters and parameters are paired by index. [/Crypt /FlateDecode] with [null << /Predictor
    // 12 >>] becomes [/FlateDecode] with [<< /Predictor 12 >>].
    for (size_t k = 0; k < filter->a.size(); k++) {
        if (filter->a[k].is_name("Crypt")) continue;
        kept_filters.push_back(filter->a[k]);
        if (parms_array) {
            // A parameter array shorter than the filter array is filled up with nulls, which keeps
            // later items aligned with their filters.
            kept_parms.push_back(k < parms->a.size() ? parms->a[k] : pdf::Value::null_value());
            any_parms = any_parms || !kept_parms.back().is_null();
        }
    }
    // Equal sizes mean that no /Crypt was found. An array that was empty from the start also ends
    // here and is kept.
    if (kept_filters.size() == filter->a.size()) return false;
    if (kept_filters.empty()) {
        stream_dict->erase("Filter");
        stream_dict->erase("DecodeParms");
        return true;
    }
    filter->a = std::move(kept_filters);
    if (parms_array) {
        // If only nulls remain, the entry says nothing and is removed.
        if (any_parms) parms->a = std::move(kept_parms);
        else stream_dict->erase("DecodeParms");
    }
    return true;
}

namespace {

// The value of the plain object at entry e (past "N G obj"), parsed.
bool parse_entry(const PdfDoc &doc, const ObjEntry &e, pdf::Value *out) {
    const uint8_t *d = doc.data.get();
    int64_t p = e.hdr_off;
    if (p < 0 || p >= doc.len) return false;
    // Both calls advance p, first past the object number and then past the generation. A negative
    // result ends the attempt.
    if (parse_int_at(d, doc.len, &p) < 0) return false;
    if (parse_int_at(d, doc.len, &p) < 0) return false;
    p = skip_pdf_ws(d, p, doc.len);
    if (!kw_at(d, p, doc.len, "obj")) return false;
    p += 3;
    // The recorded endobj bounds the parser when it lies after the keyword and inside the file.
    // Otherwise the end of the file is the limit.
    const int64_t end = e.endobj_off > p && e.endobj_off <= doc.len ? e.endobj_off : doc.len;
    return pdf::parse_value(d, end, &p, out);
}

// The dictionary at doc.encrypt_dict: a trailer's "<< ... >>" or the
// dictionary of the cross-reference stream whose header stands there.
bool parse_trailer(const PdfDoc &doc, pdf::Value *out) {
    const uint8_t *d = doc.data.get();
    int64_t p = doc.encrypt_dict;
    if (p < 0 || p >= doc.len) return false;
    // A trailer dictionary starts with "<<", so a digit here means an object header, and a
    // temporary entry lets parse_entry read it.
    if (d[p] >= '0' && d[p] <= '9') {
        ObjEntry e;
        e.hdr_off = p;
        e.endobj_off = doc.len;
        return parse_entry(doc, e, out) && out->is_dict();
    }
    return pdf::parse_value(d, doc.len, &p, out) && out->is_dict();
}

// The /Encrypt dictionary the trailer names: direct, or the last plain
// definition of the object it refers to (the one consolidation keeps).
bool find_encrypt(const PdfDoc &doc, const pdf::Value &trailer, pdf::Value *out, int64_t *num) {
    const pdf::Value *v = trailer.get("Encrypt");
    *num = -1;
    if (v == nullptr) return false;
    if (v->is_dict()) {
        *out = *v;
        // *num stays -1 here, since a direct dictionary has no object number to exempt from
        // decryption.
        return true;
    }
    if (!v->is_ref()) return false;
    // The search runs backwards so that later definitions win. If object 9 stands at indexes 4 and
    // 12, 12 is tried first, and 4 only if 12 does not parse as a dictionary.
    for (int32_t i = doc.obj_count() - 1; i >= 0; i--) {
        const ObjEntry &e = doc.objs[i];
        if (e.num != v->i || e.in_objstm) continue;
        if (parse_entry(doc, e, out) && out->is_dict()) {
            *num = v->i;
            return true;
        }
    }
    return false;
}

}  // namespace

std::unique_ptr<StandardDecryptor> open_encryption(const PdfDoc &doc, const std::string &password, const char *name,
                                                   product::EncryptionInfo *info, product::Error *err) {
    using product::Status;
    // The trailer is kept beyond the search for /Encrypt because /ID is read from it further down.
    pdf::Value trailer, dict;
    int64_t encrypt_obj = -1;
    if (!parse_trailer(doc, &trailer) || !find_encrypt(doc, trailer, &dict, &encrypt_obj)) {
        err->fail(Status::damaged, "PDF is encrypted, but its encryption dictionary cannot be read: '%s'", name);
        return nullptr;
    }
    EncryptDict enc;
    std::string what;
    switch (parse_encrypt_dict(dict, &enc, &what)) {
        case ParseStatus::ok: break;
        case ParseStatus::unsupported:
            err->fail(Status::unsupported, "PDF is encrypted with an unsupported method (%s): '%s'", what.c_str(), name);
            return nullptr;
        case ParseStatus::damaged:
            err->fail(Status::damaged, "PDF is encrypted, but its encryption dictionary cannot be read (%s): '%s'",
                      what.c_str(), name);
            return nullptr;
    }
    // A missing or malformed /ID leaves id0 empty rather than failing. It enters the key
    // computation of revisions 2 to 4, while authenticate ignores it from revision 5 on.
    std::string id0;
    if (const pdf::Value *id = trailer.get("ID"); id != nullptr && id->is_array() && !id->a.empty() &&
                                                  id->a[0].kind == pdf::Kind::string)
        id0 = id->a[0].s;

    const Authentication auth = authenticate(enc, id0, password);
    if (!auth.ok()) {
        // An empty password that fails is reported as a missing one, so the caller can tell a need
        // to ask from a wrong answer.
        if (password.empty()) err->fail(Status::password_required, "PDF is encrypted: a password is required: '%s'", name);
        else err->fail(Status::wrong_password, "PDF is encrypted: wrong password: '%s'", name);
        return nullptr;
    }
    // *info is written only once a password has matched, so the failing paths leave it as it was.
    info->encrypted = true;
    info->owner = auth.owner;
    info->permissions = enc.p;
    info->revision = enc.r;
    info->method = method_name(enc);
    // enc is moved away here, so the fields copied to *info and the call of method_name must come
    // before.
    return std::make_unique<StandardDecryptor>(std::move(enc), auth.key, encrypt_obj);
}

}  // namespace quirecut::crypt
