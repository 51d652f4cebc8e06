// The product's decryptor over the standard security handler, and the
// lookup of /Encrypt and /ID in the loaded bytes.
#include "crypt/decryptor.hpp"

#include "lex.hpp"
#include "load/chain.hpp"
#include "object/parse.hpp"

namespace quirecut::crypt {

void StandardDecryptor::decrypt_string(int64_t num, int64_t gen, std::string *bytes) const {
    // Strings such as /O and /U are needed to derive the key and so cannot be encrypted with it.
    // For a direct /Encrypt dictionary encrypt_obj_ is -1, which equals no real object number.
    if (num == encrypt_obj_) return;
    *bytes = decrypt_data(enc_, key_, enc_.strings, num, gen, *bytes);
}

void StandardDecryptor::decrypt_stream(int64_t num, int64_t gen, const EncryptedStreamInfo &info,
                                       std::span<const uint8_t> data, std::vector<uint8_t> *out) const {
    const std::string_view stored(reinterpret_cast<const char *>(data.data()), data.size());
    // Cross-reference streams are never encrypted.
    const Cipher c = info.is_xref || num == encrypt_obj_
                         ? Cipher::identity
                         : stream_cipher(enc_, info.crypt_filter, info.is_embedded_file, info.is_metadata);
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

// A trailer-like dictionary, from its "<<" at open up to end: past its
// ">>", or, in a file cut inside it, the end of what is left. A dictionary
// that parses whole is read as parsed; one that does not (cut, or with a
// damaged entry) is read one key at a time where the key stands, so the
// entries before the damage still read.
struct DictText {
    const uint8_t *b = nullptr;
    int64_t open = -1, end = -1;
    bool parsed = false;
    pdf::Value whole;

    bool get(const char *key, pdf::Value *out) const {
        if (parsed) {
            const pdf::Value *v = whole.get(key);
            if (v != nullptr) *out = *v;
            return v != nullptr;
        }
        int64_t v = dict_value(b, open, end, key);
        return v >= 0 && pdf::parse_value(b, end, &v, out);
    }
    // The first string of the array under key, also when the array is cut
    // after it (the /ID of a cut trailer keeps its first string).
    bool first_string(const char *key, std::string *out) const {
        if (parsed) {
            const pdf::Value *v = whole.get(key);
            if (v == nullptr || !v->is_array() || v->a.empty() || v->a[0].kind != pdf::Kind::string) return false;
            *out = v->a[0].s;
            return true;
        }
        int64_t v = dict_value(b, open, end, key);
        if (v < 0 || v >= end || b[v] != '[') return false;
        v++;
        pdf::Value s;
        if (!pdf::parse_value(b, end, &v, &s) || s.kind != pdf::Kind::string) return false;
        *out = s.s;
        return true;
    }
};

// The dictionary whose "<<" is at open, bounded by limit: to its ">>" when
// it closes, else to limit.
DictText dict_text(const PdfDoc &doc, int64_t open, int64_t limit) {
    const uint8_t *d = doc.data.get();
    DictText t;
    if (open < 0 || open + 1 >= limit || d[open] != '<' || d[open + 1] != '<') return t;
    const int64_t close = find_dict_close(d, doc.len, open, limit);
    t.b = d;
    t.open = open;
    t.end = close >= 0 ? close + 2 : limit;
    int64_t pos = open;
    t.parsed = close >= 0 && pdf::parse_value(d, t.end, &pos, &t.whole) && t.whole.is_dict();
    return t;
}

// The dictionary of the object whose "N G obj" header is at hdr (its
// number in *num).
DictText object_dict(const PdfDoc &doc, int64_t hdr, int64_t *num) {
    const uint8_t *d = doc.data.get();
    int64_t p = hdr;
    if (p < 0 || p >= doc.len) return {};
    *num = parse_int_at(d, doc.len, &p);
    if (*num < 0 || parse_int_at(d, doc.len, &p) < 0) return {};
    p = skip_pdf_ws(d, p, doc.len);
    if (!kw_at(d, p, doc.len, "obj")) return {};
    return dict_text(doc, skip_pdf_ws(d, p + 3, doc.len), doc.len);
}

// A trailer's dictionary, whose "<<" is at open: up to its ">>", or to the
// next "startxref" (the end of the file) when it does not close.
DictText trailer_dict(const PdfDoc &doc, int64_t open) {
    const int64_t sx = find_kw(doc.data.get(), doc.len, open, "startxref");
    return dict_text(doc, open, sx > open ? sx : doc.len);
}

// The dictionary at doc.encrypt_dict: a trailer's "<<", or the header of a
// cross-reference stream or, when the file's trailers are lost, of the
// encryption dictionary itself (*num: that object's number, else -1).
DictText named_dict(const PdfDoc &doc, int64_t *num) {
    *num = -1;
    const int64_t p = doc.encrypt_dict;
    if (p < 0 || p >= doc.len) return {};
    const uint8_t c = doc.data.get()[p];
    if (c >= '0' && c <= '9') return object_dict(doc, p, num);
    return trailer_dict(doc, p);
}

// The /Encrypt dictionary the trailer names: direct, or the last plain
// definition of the object it refers to (the one consolidation keeps).
bool find_encrypt(const PdfDoc &doc, const DictText &trailer, pdf::Value *out, int64_t *num) {
    pdf::Value v;
    *num = -1;
    if (!trailer.get("Encrypt", &v)) return false;
    if (v.is_dict()) {
        *out = std::move(v);
        return true;
    }
    if (!v.is_ref()) return false;
    for (int32_t i = doc.obj_count() - 1; i >= 0; i--) {
        const ObjEntry &e = doc.objs[i];
        if (e.num != v.i || e.in_objstm) continue;
        if (parse_entry(doc, e, out) && out->is_dict()) {
            *num = v.i;
            return true;
        }
    }
    return false;
}

// The first string of the file's /ID: from the dictionary that named the
// encryption, else from the last trailer or cross-reference stream of the
// file that holds one (a damaged file's /ID may stand in another section
// than its /Encrypt). Empty when none does.
std::string find_id(const PdfDoc &doc, const DictText &named) {
    std::string id0;
    if (named.b != nullptr && named.first_string("ID", &id0)) return id0;
    const uint8_t *d = doc.data.get();
    std::string found;
    // Each trailer read up to the next one at most, so that the file is
    // read once however many trailers it holds.
    for (int64_t t = find_kw(d, doc.len, 0, "trailer"), next = -1; t >= 0; t = next) {
        next = find_kw(d, doc.len, t + 7, "trailer");
        const DictText tr = dict_text(doc, skip_pdf_ws(d, t + 7, doc.len), next >= 0 ? next : doc.len);
        if (tr.b != nullptr && tr.first_string("ID", &id0)) found = id0;
    }
    if (!found.empty()) return found;
    for (int32_t i = doc.obj_count() - 1; i >= 0; i--) {
        const ObjEntry &e = doc.objs[i];
        if (e.in_objstm || !e.has_stream || e.dict_off < 0 || e.stream_kw_off <= e.dict_off) continue;
        if (find_name(d, doc.len, e.dict_off, e.stream_kw_off, "XRef") < 0) continue;
        const DictText x = dict_text(doc, e.dict_off, e.stream_kw_off);
        pdf::Value type;
        if (x.b != nullptr && x.get("Type", &type) && type.is_name("XRef") && x.first_string("ID", &id0)) return id0;
    }
    return std::string();
}

// Records why the input could not be opened: the sentence before, then the
// input's name in quotes.
void fail(OpenError *err, OpenFailure failure, const std::string &before, const char *name) {
    err->failure = failure;
    err->message = before + name + "'";
}

}  // namespace

std::unique_ptr<StandardDecryptor> open_encryption(const PdfDoc &doc, const std::string &password, const char *name,
                                                   EncryptionInfo *info, OpenError *err) {
    pdf::Value dict;
    int64_t encrypt_obj = -1, named_obj = -1;
    const DictText named = named_dict(doc, &named_obj);
    pdf::Value filter;
    bool found = named.b != nullptr && find_encrypt(doc, named, &dict, &encrypt_obj);
    if (!found && named_obj >= 0 && named.parsed && named.get("Filter", &filter)) {
        // The encryption dictionary itself, found by the load in a file
        // whose trailers are lost.
        dict = named.whole;
        found = true;
        encrypt_obj = named_obj;
    }
    if (!found) {
        fail(err, OpenFailure::damaged, "PDF is encrypted, but its encryption dictionary cannot be read: '", name);
        return nullptr;
    }
    EncryptDict enc;
    std::string what;
    const ParseStatus parsed = parse_encrypt_dict(dict, &enc, &what);
    what = what.c_str();  // a name's #00 ends the reason in the message
    switch (parsed) {
        case ParseStatus::ok: break;
        case ParseStatus::unsupported:
            fail(err, OpenFailure::unsupported, "PDF is encrypted with an unsupported method (" + what + "): '", name);
            return nullptr;
        case ParseStatus::damaged:
            fail(err, OpenFailure::damaged, "PDF is encrypted, but its encryption dictionary cannot be read (" + what + "): '",
                 name);
            return nullptr;
    }
    const std::string id0 = find_id(doc, named);
    const Authentication auth = authenticate(enc, id0, password);
    if (!auth.ok()) {
        if (password.empty()) fail(err, OpenFailure::password_required, "PDF is encrypted: a password is required: '", name);
        else fail(err, OpenFailure::wrong_password, "PDF is encrypted: wrong password: '", name);
        return nullptr;
    }
    // Without /Length, the key length is the one the password held with.
    if (enc.r < 5 && !enc.key_len_given) enc.key_len = static_cast<int>(auth.key.size());
    info->encrypted = true;
    info->owner = auth.owner;
    info->permissions = enc.p;
    info->revision = enc.r;
    info->method = method_name(enc);
    return std::make_unique<StandardDecryptor>(std::move(enc), auth.key, encrypt_obj);
}

}  // namespace quirecut::crypt
