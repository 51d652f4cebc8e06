// What a caller planning its own cuts reads from an open document: the
// outline items with the page each shows (quirecut_doc_outline) and each
// page's label (quirecut_doc_page_labels).
//
// Both come from the product's readers (Document::outline and
// Document::page_labels, on the document-data index), the same that split by
// outline and the outputs' page labels use. Each result is one malloc'd
// block: the array, then the NUL-terminated texts it points into, so that
// one free releases it.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "docapi/docapi.hpp"

using quirecut::docapi::Error;
using quirecut::docapi::fail;
using quirecut::docapi::guarded;
using quirecut::docapi::Status;

namespace {

// The handle's document, loaded whole when it was read on demand; null
// with the handle's error set when none is open or the load fails.
const quirecut::product::Document *whole_document(quirecut_doc *h) {
    if (!h->doc && !h->on_demand_file) {
        fail(h, Status::bad_argument, "No document is open");
        return nullptr;
    }
    Error err;
    if (!quirecut::docapi::load_whole(h, &err)) {
        fail(h, err);
        return nullptr;
    }
    return h->doc.get();
}

// One block of `head` bytes followed by the texts, each with its NUL; the
// texts' copies are placed from the block's offset `head` on, and
// at[i] receives the address of text i. Throws std::bad_alloc.
char *block_of(size_t head, const std::vector<const std::string *> &texts, std::vector<char *> *at) {
    size_t total = head;
    for (const std::string *t : texts) total += t->size() + 1;
    char *block = static_cast<char *>(std::malloc(total > 0 ? total : 1));
    if (block == nullptr) throw std::bad_alloc();
    char *p = block + head;
    at->clear();
    for (const std::string *t : texts) {
        std::memcpy(p, t->data(), t->size());
        p[t->size()] = '\0';
        at->push_back(p);
        p += t->size() + 1;
    }
    return block;
}

}  // namespace

extern "C" {

quirecut_status quirecut_doc_outline(quirecut_doc *doc, quirecut_outline_item **items, size_t *count) {
    if (items != nullptr) *items = nullptr;
    if (count != nullptr) *count = 0;
    return guarded(doc, [&]() -> quirecut_status {
        if (items == nullptr || count == nullptr) return fail(doc, Status::bad_argument, "NULL items or count");
        const quirecut::product::Document *d = whole_document(doc);
        if (d == nullptr) return static_cast<quirecut_status>(doc->error.status);
        const std::vector<quirecut::product::OutlineEntry> entries = d->outline();
        if (entries.empty()) return QUIRECUT_OK;
        std::vector<const std::string *> titles;
        titles.reserve(entries.size());
        for (const auto &e : entries) titles.push_back(&e.title);
        std::vector<char *> at;
        auto *out = reinterpret_cast<quirecut_outline_item *>(
            block_of(entries.size() * sizeof(quirecut_outline_item), titles, &at));
        for (size_t i = 0; i < entries.size(); i++) {
            out[i].level = entries[i].level;
            out[i].title = at[i];
            out[i].page = entries[i].page;
        }
        *items = out;
        *count = entries.size();
        return QUIRECUT_OK;
    });
}

void quirecut_outline_free(quirecut_outline_item *items) { std::free(items); }

quirecut_status quirecut_doc_page_labels(quirecut_doc *doc, char ***labels, size_t *count) {
    if (labels != nullptr) *labels = nullptr;
    if (count != nullptr) *count = 0;
    return guarded(doc, [&]() -> quirecut_status {
        if (labels == nullptr) return fail(doc, Status::bad_argument, "NULL labels");
        const quirecut::product::Document *d = whole_document(doc);
        if (d == nullptr) return static_cast<quirecut_status>(doc->error.status);
        const std::vector<std::string> texts = d->page_labels();
        std::vector<const std::string *> refs;
        refs.reserve(texts.size());
        for (const std::string &t : texts) refs.push_back(&t);
        std::vector<char *> at;
        // The pointers, with a NULL after the last, then the texts.
        char **out = reinterpret_cast<char **>(block_of((texts.size() + 1) * sizeof(char *), refs, &at));
        for (size_t i = 0; i < texts.size(); i++) out[i] = at[i];
        out[texts.size()] = nullptr;
        *labels = out;
        if (count != nullptr) *count = texts.size();
        return QUIRECUT_OK;
    });
}

void quirecut_page_labels_free(char **labels) { std::free(labels); }

}  // extern "C"
