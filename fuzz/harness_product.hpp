// The body of the product fuzz target (fuzz/fuzz_product.cpp), shared with
// the regression replay (tests/test_regressions.cpp): documents opened
// through product::Document, encrypted ones decrypted with a password the
// input carries.
//
// Input layout: PDF bytes, optionally followed by a last line
// "%PW <password>\n" (at most 64 bytes of password), which is cut off and
// used as the password; without it the empty password is tried. The seeds
// made by fuzz/make_corpus.sh are files encrypted by qpdf with such a line.
//
// Relies on the product's internal header; reports through QFUZZ_CHECK of
// fuzz/harness.hpp.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"
#include "product/product.hpp"

namespace qfuzz {

// Splits the "%PW ...\n" line off the end of the input.
inline size_t split_password(const uint8_t *data, size_t size, std::string *password) {
    password->clear();
    if (size < 5 || data[size - 1] != '\n') return size;
    size_t max_back = size - 1 < 64 + 4 ? size - 1 : 64 + 4;
    for (size_t back = 4; back <= max_back; back++) {
        const size_t at = size - 1 - back;
        if (std::memcmp(data + at, "%PW ", 4) == 0 && (at == 0 || data[at - 1] == '\n' || data[at - 1] == '\r')) {
            password->assign(reinterpret_cast<const char *>(data + at + 4), size - 1 - (at + 4));
            return at;
        }
    }
    return size;
}

inline void run_product(const uint8_t *data, size_t size) {
    using quirecut::product::Document;
    using quirecut::product::Error;
    using quirecut::product::Status;
    std::string password;
    const size_t pdf_len = split_password(data, size, &password);
    // An exactly sized heap copy, so that AddressSanitizer sees any read
    // past the end.
    std::unique_ptr<uint8_t[]> heap(new uint8_t[pdf_len == 0 ? 1 : pdf_len]);
    if (pdf_len > 0) std::memcpy(heap.get(), data, pdf_len);
    quirecut::product::OpenOptions opts;
    opts.password = password;
    Error err;
    std::unique_ptr<Document> doc = Document::open_bytes(heap.get(), pdf_len, opts, &err);
    if (!doc) {
        QFUZZ_CHECK(err.failed());
        QFUZZ_CHECK(!err.message.empty());
        if (err.status == Status::password_required) QFUZZ_CHECK(password.empty());
        // The password never reaches the message: another wrong password
        // gives the same text. (A short password may well be a piece of
        // the message's own words, as "ory>'" is of "'<memory>'".)
        if (err.status == Status::wrong_password && !password.empty()) {
            quirecut::product::OpenOptions other = opts;
            other.password = "\x01" + password;
            Error other_err;
            if (!Document::open_bytes(heap.get(), pdf_len, other, &other_err) &&
                other_err.status == Status::wrong_password)
                QFUZZ_CHECK(other_err.message == err.message);
        }
        return;
    }
    QFUZZ_CHECK(!err.failed());
    QFUZZ_CHECK(doc->page_count() >= 1);
    const auto &enc = doc->encryption();
    QFUZZ_CHECK(enc.encrypted == (doc->decryptor() != nullptr));
    if (enc.encrypted) QFUZZ_CHECK(enc.revision >= 2 && enc.revision <= 6 && !enc.method.empty());
    // Every object (up to a bound): parsed with its strings decrypted, and
    // stream data decrypted; decryption never lengthens data (RC4 keeps
    // the length, AES drops the IV and the padding).
    const int64_t last = doc->pdf().max_obj < 300 ? doc->pdf().max_obj : 300;
    std::vector<uint8_t> out;
    for (int64_t num = 0; num <= last; num++) {
        quirecut::pdf::Value v;
        (void)doc->resolve(num, &v);
        quirecut::product::ObjectBytes stored;
        if (!doc->object_bytes(num, &stored)) continue;
        if (doc->stream_bytes(num, &out)) {
            QFUZZ_CHECK(stored.is_stream);
            QFUZZ_CHECK(out.size() <= stored.data.size());
        }
    }
    for (int32_t p = 0; p < doc->page_count(); p++) {
        QFUZZ_CHECK(doc->page_index_of(doc->pdf().pages[p].obj) >= 1);
        (void)doc->deref(quirecut::pdf::Value::ref(doc->pdf().pages[p].obj));
    }
    (void)doc->outline();
    // Outputs with document data: the first page alone, and the last page
    // before the first (the index of outline, labels, destinations, fields
    // and structure is built by the first). A failure is allowed, a crash
    // or undefined behaviour is not.
    std::vector<int32_t> pages = {1};
    quirecut::product::WriteOptions wopts;
    (void)doc->write(pages, wopts, &out, &err);
    if (doc->page_count() > 1) {
        pages = {doc->page_count(), 1};
        (void)doc->write(pages, wopts, &out, &err);
    }
}

}  // namespace qfuzz
