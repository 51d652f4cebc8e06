// The fused keyword walk of the load: its position lists against plain
// linear searches, and whole loads from its lists, split into chunks of
// every size from 1 to 64 bytes and run on threads, against loads whose
// phases search the bytes themselves. The inputs are the fuzz seed corpus's
// generated documents with qpdf rewrites of them, the kept fuzz findings,
// and mutations of all of these.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "doc.hpp"
#include "error.hpp"
#include "load/keyword_scan.hpp"
#include "load/next_match.hpp"
#include "load/phases.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "product/threads.hpp"
#include "corpus.hpp"
#include "load/load.hpp"
#include "ref_load.hpp"

using namespace quirecut;

namespace {

// Every offset where the linear search accepts the keyword (names: with the
// whole file as limit).
std::vector<int64_t> all_keywords(const uint8_t *buf, int64_t len, const char *kw) {
    std::vector<int64_t> out;
    for (int64_t q = ref_load::find_kw(buf, len, 0, kw); q >= 0; q = ref_load::find_kw(buf, len, q + 1, kw))
        out.push_back(q);
    return out;
}
std::vector<int64_t> all_names(const uint8_t *buf, int64_t len, const char *name) {
    std::vector<int64_t> out;
    for (int64_t q = ref_load::find_name(buf, len, 0, len, name); q >= 0;
         q = ref_load::find_name(buf, len, q + 1, len, name))
        out.push_back(q);
    return out;
}

// The "obj" words the object table's size guess counts, read byte by byte.
int64_t obj_words(const uint8_t *d, int64_t len) {
    int64_t n = 0;
    for (int64_t j = 4; j < len; j++)
        if (d[j] == 'j' && d[j - 1] == 'b' && d[j - 2] == 'o' && ref_load::c_space(d[j - 3]) &&
            (ref_load::digit(d[j - 4]) || ref_load::c_space(d[j - 4])) && (j + 1 == len || !ref_load::alnum(d[j + 1])))
            n++;
    return n;
}

// The lists of an index as one comparable text.
std::string lists_of(const KeywordIndex &ix) {
    std::string s = "headers";
    for (const ScannedHeader &h : ix.headers)
        s += " " + std::to_string(h.at) + ":" + std::to_string(h.num) + "@" + std::to_string(h.hdr_off) + "g" +
             std::to_string(h.gen);
    s += "\nwords " + std::to_string(ix.obj_words);
    auto add = [&](const char *name, const std::vector<int64_t> &v) {
        s += std::string("\n") + name;
        for (int64_t p : v) s += " " + std::to_string(p);
    };
    add("endobj", ix.endobj);
    add("endstream", ix.endstream);
    add("trailer", ix.trailer);
    add("startxref", ix.startxref);
    add("root", ix.root_names);
    add("encrypt", ix.encrypt_names);
    add("objstm", ix.objstm_names);
    add("catalog", ix.catalog_names);
    add("media", ix.media_names);
    add("crop", ix.crop_names);
    add("rotate", ix.rotate_names);
    add("resources", ix.resources_names);
    add("kids", ix.kids_names);
    return s;
}

// Everything a load leaves in the record, as one comparable text: the
// result and message, the trailer facts, every field of every object entry
// (object-stream texts by content) and of every page.
std::string load_record(int rc, const PdfDoc &d) {
    std::string s = "rc " + std::to_string(rc) + " err [" + current_error() + "]";
    s += "\nroot " + std::to_string(d.root) + " enc " + std::to_string(d.encrypted) + " encdict " +
         std::to_string(d.encrypt_dict) + " catalog " + std::to_string(d.catalog) + " max " +
         std::to_string(d.max_obj) + " gens " + std::to_string(d.has_generations) + " xref " +
         std::to_string(d.from_xref) + " objs " + std::to_string(d.objs.size()) + "/" + std::to_string(d.objs.capacity()) +
         " texts " + std::to_string(d.obj_bufs.size()) + " pages " + std::to_string(d.pages.size());
    for (int32_t k = 0; k < d.obj_count(); k++) {
        const ObjEntry &e = d.objs[k];
        s += "\n" + std::to_string(e.num) + " " + std::to_string(e.gen) + " " + std::to_string(e.hdr_off) + " " +
             std::to_string(e.dict_off) + " " + std::to_string(e.stream_kw_off) + " " + std::to_string(e.data_start) +
             " " + std::to_string(e.data_end) + " " + std::to_string(e.endobj_off) + " " +
             std::to_string(e.has_stream) + " " + std::to_string(e.in_objstm) + " ";
        if (e.text != nullptr) s += "[" + std::string(reinterpret_cast<const char *>(e.text), static_cast<size_t>(e.text_len)) + "]";
        else s += "-";
    }
    for (int32_t k = 0; k < d.page_count(); k++) {
        const PageEntry &p = d.pages[k];
        s += "\npage " + std::to_string(p.obj) + " " + std::to_string(p.rotate) + " " + std::to_string(p.has_media);
        for (double v : p.media) s += " " + std::to_string(v);
        s += " " + std::to_string(p.has_crop);
        for (double v : p.crop) s += " " + std::to_string(v);
        s += " " + std::to_string(p.has_resources) + " " + std::to_string(p.res_gen) + " " +
             std::to_string(p.res_obj) + " " + (p.res_inline ? *p.res_inline : "-");
    }
    return s;
}

// A load whose phases 3 to 6 search the bytes themselves (no keyword
// index), as the scan path of doc_load_bytes runs them otherwise.
std::string searching_load(const std::string &bytes) {
    PdfDoc d;
    d.data.reset(new uint8_t[bytes.size()]);
    std::memcpy(d.data.get(), bytes.data(), bytes.size());
    d.len = static_cast<int64_t>(bytes.size());
    d.root = -1;
    d.encrypt_dict = -1;
    d.catalog = -1;
    clear_error();
    load_trailer_facts(&d);
    load_scan_objects(&d);
    load_stream_extents(&d);
    load_object_ends(&d);
    load_object_streams(&d);
    load_consolidate(&d);
    int rc = load_checks("in.pdf", &d);
    if (rc == 0) rc = load_page_tree("in.pdf", &d);
    return load_record(rc, d);
}

std::string indexed_load(const std::string &bytes, const LoadOptions *opts) {
    PdfDoc d;
    clear_error();
    int rc = doc_load_bytes(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int64_t>(bytes.size()),
                            "in.pdf", &d, opts);
    return load_record(rc, d);
}

// The lists of one walk against the linear searches.
void expect_linear_lists(const uint8_t *buf, int64_t len, const KeywordIndex &whole) {
    std::vector<ref_load::Entry> headers = ref_load::scan(buf, len);
    ASSERT_EQ(whole.headers.size(), headers.size());
    for (size_t h = 0; h < headers.size(); h++) {
        ASSERT_EQ(whole.headers[h].num, headers[h].num);
        ASSERT_EQ(whole.headers[h].hdr_off, headers[h].hdr_off);
    }
    EXPECT_EQ(whole.obj_words, obj_words(buf, len));
    EXPECT_EQ(whole.endobj, all_keywords(buf, len, "endobj"));
    EXPECT_EQ(whole.endstream, all_keywords(buf, len, "endstream"));
    EXPECT_EQ(whole.trailer, all_keywords(buf, len, "trailer"));
    EXPECT_EQ(whole.startxref, all_keywords(buf, len, "startxref"));
    EXPECT_EQ(whole.root_names, all_names(buf, len, "Root"));
    EXPECT_EQ(whole.encrypt_names, all_names(buf, len, "Encrypt"));
    EXPECT_EQ(whole.objstm_names, all_names(buf, len, "ObjStm"));
    EXPECT_EQ(whole.catalog_names, all_names(buf, len, "Catalog"));
    EXPECT_EQ(whole.media_names, all_names(buf, len, "MediaBox"));
    EXPECT_EQ(whole.crop_names, all_names(buf, len, "CropBox"));
    EXPECT_EQ(whole.rotate_names, all_names(buf, len, "Rotate"));
    EXPECT_EQ(whole.resources_names, all_names(buf, len, "Resources"));
    EXPECT_EQ(whole.kids_names, all_names(buf, len, "Kids"));
}

void run_on_threads(int32_t count, const std::function<void(int32_t)> &task) { product::run_chunks(3, count, task); }

}  // namespace

// Every list of the walk holds exactly the offsets the linear searches
// accept, and the walk split into chunks of 1 to 64 bytes, run one after
// another or on three threads, gives the same lists as one walk.
TEST(KeywordScan, ListsAgreeWithLinearSearchesWhateverTheSplit) {
    std::vector<std::pair<std::string, std::string>> docs = qtest::corpus();
    ASSERT_GT(docs.size(), 30u);
    std::mt19937 rng(7100);
    const size_t originals = docs.size();
    for (size_t k = 0; k < originals; k++) docs.emplace_back(docs[k].first + ".mutated", qtest::mutate(docs[k].second, rng));
    int chunked_runs = 0;
    for (const auto &[name, bytes] : docs) {
        SCOPED_TRACE(name);
        const uint8_t *buf = reinterpret_cast<const uint8_t *>(bytes.data());
        const int64_t len = static_cast<int64_t>(bytes.size());
        KeywordIndex whole;
        ASSERT_TRUE(scan_keywords(buf, len, 0, {}, &whole));
        ASSERT_NO_FATAL_FAILURE(expect_linear_lists(buf, len, whole));
        const std::string want = lists_of(whole);
        for (ScanWidth width : {ScanWidth::sse2, ScanWidth::bytes}) {
            KeywordIndex narrow;
            ASSERT_TRUE(scan_keywords(buf, len, 0, {}, &narrow, width));
            ASSERT_EQ(lists_of(narrow), want) << "width " << static_cast<int>(width);
        }
        // Tiny chunks on the small files; on the larger ones a few sizes
        // that still cut through their keywords.
        std::vector<int64_t> sizes;
        if (len <= 16384) {
            for (int64_t c = 1; c <= 64; c++) sizes.push_back(c);
        } else {
            sizes = {7, 61, 1000, len / 3, len - 1};
        }
        for (int64_t c : sizes) {
            for (bool threaded : {false, true}) {
                KeywordIndex split;
                ASSERT_TRUE(scan_keywords(buf, len, c, threaded ? ChunkRunner(run_on_threads) : ChunkRunner(), &split));
                ASSERT_EQ(lists_of(split), want) << "chunks of " << c << (threaded ? " on threads" : "");
                chunked_runs++;
            }
        }
    }
    EXPECT_GT(chunked_runs, 2000);
}

// Each keyword and name at the very start and end of the file and next to
// every kind of byte: a word byte before or after rejects it, the ends of
// the file count as boundaries, and a walk split into chunks of 1 to 4 bytes
// keeps it whole; so do the vector walks of each width.
TEST(KeywordScan, KeywordsAtTheEndsOfTheFile) {
    const char *const words[] = {"obj",      "1 0 obj",   "12 7 obj",   "endobj",   "endstream", "trailer",
                                 "startxref", "/Root",    "/Encrypt",   "/Rootx",   "/Encrypt_", "xref",
                                 "/ObjStm",  "/Catalog",  "/MediaBox",  "/CropBox", "/Rotate",   "/Resources",
                                 "/Kids",    "/Kids/Kids", "/Rotate/Root"};
    const char *const before[] = {"", "a", " ", "-", ".", "_", "/", "\n", "0 "};
    const char *const after[] = {"", "a", " ", "-", ".", "_", "/", "<<", "\r"};
    int cases = 0;
    // Padding puts the word at the start, inside and at the end of the
    // 16- and 32-byte blocks of the vector walks and in their byte tails.
    for (int pad : {0, 13, 31, 32, 33, 47})
    for (const char *w : words)
        for (const char *b : before)
            for (const char *a : after) {
                const std::string fill(static_cast<size_t>(pad), ' ');
                const std::string bytes = fill + b + w + a + fill;
                SCOPED_TRACE("[" + bytes + "]");
                const uint8_t *buf = reinterpret_cast<const uint8_t *>(bytes.data());
                const int64_t len = static_cast<int64_t>(bytes.size());
                KeywordIndex whole;
                ASSERT_TRUE(scan_keywords(buf, len, 0, {}, &whole));
                ASSERT_NO_FATAL_FAILURE(expect_linear_lists(buf, len, whole));
                for (int64_t c = 1; c <= 4; c++) {
                    KeywordIndex split;
                    ASSERT_TRUE(scan_keywords(buf, len, c, {}, &split));
                    ASSERT_EQ(lists_of(split), lists_of(whole)) << "chunks of " << c;
                }
                for (ScanWidth width : {ScanWidth::sse2, ScanWidth::bytes}) {
                    KeywordIndex narrow;
                    ASSERT_TRUE(scan_keywords(buf, len, 0, {}, &narrow, width));
                    ASSERT_EQ(lists_of(narrow), lists_of(whole)) << "width " << static_cast<int>(width);
                }
                cases++;
            }
    EXPECT_EQ(cases, 6 * 21 * 9 * 9);
}

// Whole loads (result, message, every entry and page) from the walk's lists
// agree with loads whose phases search: one walk, as the nine exported
// functions load, and chunks of 1 to 64 bytes on threads.
TEST(KeywordScan, LoadsAgreeWithSearchingPhases) {
    std::vector<std::pair<std::string, std::string>> docs = qtest::corpus();
    std::mt19937 rng(7101);
    const size_t originals = docs.size();
    for (int round = 0; round < 4; round++)
        for (size_t k = 0; k < originals; k++)
            docs.emplace_back(docs[k].first + ".mutated" + std::to_string(round), qtest::mutate(docs[k].second, rng));
    int loaded = 0;
    for (size_t k = 0; k < docs.size(); k++) {
        const auto &[name, bytes] = docs[k];
        if (bytes.size() < 10) continue;
        SCOPED_TRACE(name);
        const std::string want = searching_load(bytes);
        ASSERT_EQ(indexed_load(bytes, nullptr), want);
        LoadOptions lo;
        lo.scan_chunk = 1 + static_cast<int64_t>(k % 64);
        lo.scan_run = run_on_threads;
        ASSERT_EQ(indexed_load(bytes, &lo), want) << "chunks of " << lo.scan_chunk;
        if (want.rfind("rc 0 ", 0) == 0) loaded++;
    }
    EXPECT_GT(loaded, 60);  // many reach the page tree
}

// A file of several megabytes is split over threads as the product asks
// (scan_threads, no chunk size given), with keywords across the edges.
TEST(KeywordScan, LargeFileSplitOverThreadsLoadsTheSame) {
    qtest::PdfBuilder b;
    const int pages = 3000;
    std::string kids;
    for (int p = 0; p < pages; p++) kids += std::to_string(3 + 2 * p) + " 0 R ";
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    std::mt19937 rng(7102);
    for (int p = 0; p < pages; p++) {
        // Stream data of every byte value, with keywords inside it, sized so
        // that the chunk edges fall at varied places in the objects.
        std::string data(1500 + rng() % 1500, ' ');
        for (char &c : data) c = static_cast<char>(rng());
        data.insert(rng() % data.size(), " 99999 0 obj endobj endstream trailer /Root ");
        b.obj(3 + 2 * p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents " + std::to_string(4 + 2 * p) +
                             " 0 R >>");
        b.obj(4 + 2 * p, "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    }
    b.xref_trailer("/Root 1 0 R");
    const std::string bytes = b.str();
    ASSERT_GT(bytes.size(), size_t{5} << 20);

    int32_t chunks_run = 0;
    LoadOptions lo;
    lo.scan_threads = 4;
    lo.scan_run = [&](int32_t count, const std::function<void(int32_t)> &task) {
        chunks_run = count;
        product::run_chunks(4, count, task);
    };
    const std::string want = searching_load(bytes);
    ASSERT_EQ(want.rfind("rc 0 ", 0), 0u) << want.substr(0, 200);
    EXPECT_EQ(indexed_load(bytes, &lo), want);
    EXPECT_GT(chunks_run, 1);
    EXPECT_EQ(indexed_load(bytes, nullptr), want);
}

// NextMatch answering from a list gives the answers of NextMatch searching
// the bytes, for questions in increasing, decreasing and random order
// (its hint for the next answer must never stand in for the right one).
TEST(KeywordScan, NextMatchFromListsAnswersAsSearching) {
    std::vector<std::pair<std::string, std::string>> docs = qtest::seed_documents();
    std::mt19937 rng(7103);
    int questions = 0;
    for (const auto &[name, bytes] : docs) {
        SCOPED_TRACE(name);
        const uint8_t *buf = reinterpret_cast<const uint8_t *>(bytes.data());
        const int64_t len = static_cast<int64_t>(bytes.size());
        KeywordIndex ix;
        ASSERT_TRUE(scan_keywords(buf, len, 0, {}, &ix));
        struct Case {
            NextMatch::Kind kind;
            const char *text;
            const std::vector<int64_t> *list;
        } cases[] = {{NextMatch::keyword, "endobj", &ix.endobj},   {NextMatch::keyword, "endstream", &ix.endstream},
                     {NextMatch::keyword, "trailer", &ix.trailer}, {NextMatch::name, "Kids", &ix.kids_names},
                     {NextMatch::name, "ObjStm", &ix.objstm_names}, {NextMatch::name, "Resources", &ix.resources_names}};
        for (const Case &c : cases) {
            NextMatch listed(buf, len, c.kind, c.text, c.list);
            NextMatch searching(buf, len, c.kind, c.text);
            for (int order = 0; order < 3; order++) {
                for (int64_t i = 0; i < 200; i++) {
                    int64_t p = order == 0 ? i * len / 200 : order == 1 ? len - i * len / 200 : static_cast<int64_t>(rng() % (len + 2)) - 1;
                    ASSERT_EQ(listed.next(p), searching.next(p)) << c.text << " at " << p;
                    int64_t stop = p + static_cast<int64_t>(rng() % 64);
                    ASSERT_EQ(listed.next_below(p, stop), searching.next_below(p, stop)) << c.text << " at " << p;
                    questions++;
                }
            }
        }
    }
    EXPECT_GT(questions, 10000);
}

// Without memory for the walk's lists, the load's phases search the bytes
// and the load comes out the same.
TEST(KeywordScan, LoadWithoutMemoryForTheListsSearches) {
    LoadOptions lo;
    lo.scan_chunk = 8;
    int32_t asked = 0;
    lo.scan_run = [&asked](int32_t, const std::function<void(int32_t)> &) {
        asked++;
        throw std::bad_alloc();
    };
    int compared = 0;
    for (const auto &[name, bytes] : qtest::seed_documents()) {
        SCOPED_TRACE(name);
        KeywordIndex ix;
        ASSERT_FALSE(scan_keywords(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int64_t>(bytes.size()), 8,
                                   lo.scan_run, &ix));
        EXPECT_TRUE(ix.headers.empty() && ix.endobj.empty() && ix.kids_names.empty());
        EXPECT_EQ(indexed_load(bytes, &lo), searching_load(bytes));
        compared++;
    }
    EXPECT_EQ(asked, 2 * compared);
}
