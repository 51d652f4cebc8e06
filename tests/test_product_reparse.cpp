// Every object the product writer writes reads back, in an independent
// reader, as the value the writer meant.
//
// The writer copies most objects as text with only their references
// rewritten, and writes the rest (pages, the catalog, document data,
// decrypted objects) from values. Whichever way, the text must read as one
// value: the input object's value (as the project's parser reads the
// input) with every reference renumbered to the output's object, or null
// where the output does not carry it; or the value the writer built. Two
// tokens run together ("/Length" and "43" read as the name /Length43), a
// reference rewritten to the wrong number, a lost or doubled value, a name
// or string escaped wrongly, a stream whose /Length is not that of its
// data: each reads back as another value.
//
// The reader is qpdf, through pikepdf: each object of each output as qpdf
// parses it, written back in qpdf's own plain syntax, which the project's
// parser then reads for the comparison; with the warnings qpdf gave while
// reading. The outputs come from the fuzz corpora, the kept fuzz findings
// and the generated documents (with qpdf's rewrites of them), each cut
// three ways: every page without object streams and with compression,
// every page with object streams and without compression, and the last
// page alone (so that most references point out of the output).
//
// What the comparison allows, as the writer's rules say: a stream's
// /Length is whatever its data's length is (checked against the data qpdf
// reads), a /Filter /FlateDecode may be added to a stream that had none
// (and the filters of a decrypted stream change); in a copied object, the
// items of the outermost dictionary's /Kids, /Fields and /Annots that the
// output does not carry are left out rather than written as null; qpdf
// leaves out dictionary entries whose value is null, which equals an
// absent entry. An input object that the project's parser cannot read
// (an unknown keyword inside) is copied as it stands, and not compared.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#define QFUZZ_FAIL(what) ADD_FAILURE() << (what)
#include "../fuzz/harness_product.hpp"
#include "corpus.hpp"
#include "object/parse.hpp"
#include "object/serialize.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "product/docdata.hpp"
#include "product/object_set.hpp"
#include "product/product.hpp"
#include "product/writer.hpp"
#include "product/writer_cache.hpp"

using namespace quirecut::product;
using quirecut::pdf::Kind;
using quirecut::pdf::Value;

namespace {

namespace fs = std::filesystem;

// What an output object must read as.
struct Expected {
    Value value;           // references already renumbered (null where not written)
    bool stream = false;   // its /Length and /Filter follow the stream rules
    bool copied = false;   // copied as text: list items not written are left out
    bool decrypted = false;  // its filters may lose a /Crypt entry
};

// v with every reference as the output writes it.
Value renumbered(const Value &v, const ObjectSet &set) {
    if (v.is_ref()) {
        const int64_t n = set.output_number(v.i);
        return n > 0 ? Value::ref(n) : Value{};
    }
    Value r = v;
    for (Value &item : r.a) item = renumbered(item, set);
    for (auto &e : r.d) e.value = renumbered(e.value, set);
    return r;
}

// The expected value of each output object (index k - 1 for number k);
// unset (null with known false) where the input object cannot be read.
std::vector<std::pair<bool, Expected>> expectations(const Document &doc, const OutputPlan &plan,
                                                    const ObjectSet &set) {
    std::vector<std::pair<bool, Expected>> out(set.objects.size());
    const WriterCache &cache = doc.writer_cache();
    const bool decrypted = doc.decryptor() != nullptr;
    for (size_t k = 0; k < set.objects.size(); k++) {
        const OutputObject &o = set.objects[k];
        Expected e;
        bool known = true;
        switch (o.kind) {
            case OutputObject::Kind::catalog: e.value = renumbered(set.catalog, set); break;
            case OutputObject::Kind::page: e.value = renumbered(set.pages[static_cast<size_t>(o.src)], set); break;
            case OutputObject::Kind::synthetic:
                e.value = renumbered(plan.synthetic[static_cast<size_t>(o.src)], set);
                break;
            case OutputObject::Kind::info: e.value = renumbered(plan.info, set); break;
            case OutputObject::Kind::page_tree: {
                e.value = Value::dict();
                e.value.set("Type", Value::name("Pages"));
                Value kids = Value::array();
                for (size_t i = 0; i < set.pages.size(); i++) kids.a.push_back(Value::ref(static_cast<int64_t>(i) + 3));
                e.value.set("Kids", kids);
                e.value.set("Count", Value::integer(static_cast<int64_t>(set.pages.size())));
                break;
            }
            case OutputObject::Kind::input: {
                const int32_t pos = doc.find_object(o.src);
                const CachedObject *c = pos >= 0 ? &cache.object(static_cast<size_t>(pos)) : nullptr;
                e.stream = c != nullptr && c->is_stream;
                e.decrypted = decrypted;
                Value v;
                if (auto it = plan.replace.find(o.src); it != plan.replace.end()) {
                    v = it->second;
                } else if (!doc.resolve(o.src, &v)) {
                    // No object, or a parsed one that does not read: written as null.
                    // Unreadable text of a copied object: copied as it stands.
                    known = c == nullptr || decrypted;
                } else {
                    e.copied = !decrypted;
                }
                e.value = renumbered(v, set);
                break;
            }
        }
        out[k] = {known, std::move(e)};
    }
    return out;
}

std::string text_of(const Value &v) {
    std::string s;
    quirecut::pdf::serialize(v, &s);
    return s.size() > 200 ? s.substr(0, 200) + "..." : s;
}

// The first difference between what was meant (e) and what qpdf read (o),
// or empty. top: e is the whole object (the stream and list rules apply
// to its entries).
std::string difference(const Value &e, const Value &o, const Expected &how, bool top, const std::string &at) {
    auto differ = [&](const std::string &why) {
        return at + ": " + why + " (meant " + text_of(e) + ", read " + text_of(o) + ")";
    };
    if (e.is_number() && o.is_number()) {
        const double a = e.number(), b = o.number();
        return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(a)) ? "" : differ("another number");
    }
    if (e.kind != o.kind) return differ("another kind of value");
    switch (e.kind) {
        case Kind::null: return "";
        case Kind::boolean: return e.b == o.b ? "" : differ("another boolean");
        case Kind::name: case Kind::string: return e.s == o.s ? "" : differ("other bytes");
        case Kind::ref: return e.i == o.i ? "" : differ("another object number");
        case Kind::integer: case Kind::real: return "";  // compared as numbers above
        case Kind::array: {
            if (e.a.size() != o.a.size()) return differ("another length");
            for (size_t i = 0; i < e.a.size(); i++) {
                std::string d = difference(e.a[i], o.a[i], how, false, at + "[" + std::to_string(i) + "]");
                if (!d.empty()) return d;
            }
            return "";
        }
        case Kind::dict: break;
    }
    auto lenient = [&](const std::string &key) {
        if (!top || !how.stream) return false;
        return key == "Length" || (how.decrypted && (key == "Filter" || key == "DecodeParms"));
    };
    for (const auto &entry : e.d) {
        const std::string where = at + "/" + entry.key;
        if (lenient(entry.key)) continue;
        const Value *got = o.get(entry.key);
        Value meant = entry.value;
        if (top && how.copied && meant.is_array() &&
            (entry.key == "Kids" || entry.key == "Fields" || entry.key == "Annots")) {
            // Items the output does not carry are left out (or null).
            Value kept = Value::array(), read = Value::array();
            for (const Value &item : meant.a)
                if (!item.is_null()) kept.a.push_back(item);
            if (got != nullptr && got->is_array())
                for (const Value &item : got->a)
                    if (!item.is_null()) read.a.push_back(item);
            std::string d = difference(kept, got != nullptr && got->is_array() ? read : Value{}, how, false, where);
            if (!d.empty()) return d;
            continue;
        }
        if (meant.is_null()) {
            if (got != nullptr && !got->is_null()) return differ(where + " is not null");
            continue;
        }
        if (got == nullptr) return differ(where + " is missing");
        std::string d = difference(meant, *got, how, false, where);
        if (!d.empty()) return d;
    }
    for (const auto &entry : o.d) {
        if (entry.value.is_null() || e.get(entry.key) != nullptr || lenient(entry.key)) continue;
        if (top && how.stream && entry.key == "Filter" && entry.value.is_name("FlateDecode")) continue;  // compressed
        return differ(at + "/" + entry.key + " was not meant");
    }
    return "";
}

// One output written for the comparison.
struct Output {
    std::string input;  // the input's name
    std::string path;
    std::vector<std::pair<bool, Expected>> expected;
};

// The corpus: the generated documents and their rewrites, the kept fuzz
// findings, and the fuzz corpora of whole documents.
std::vector<std::pair<std::string, std::string>> inputs() {
    std::vector<std::pair<std::string, std::string>> docs = qtest::corpus();
    for (const char *dir : {"document", "product"}) {
        std::error_code ec;
        for (const auto &f : fs::directory_iterator(fs::path(QUIRECUT_SOURCE_DIR) / "fuzz" / "corpus" / dir, ec))
            if (f.is_regular_file()) docs.emplace_back(std::string(dir) + "/" + f.path().filename().string(),
                                                       qtest::read_file(f.path().string()));
    }
    return docs;
}

// Prints, for each output file given, one line per object that qpdf
// reads: path, object number, "stream" or "value", the stream's data
// length as qpdf reads it (by its /Length), and the object (a stream's
// dictionary) in qpdf's syntax, base64; then a line per warning.
const char *const reader_script = R"(import sys, base64, pikepdf
for path in sys.argv[1:]:
    try:
        pdf = pikepdf.open(path)
    except Exception as e:
        print(path, 0, 'error', 0, base64.b64encode(str(e).encode()).decode(), sep='\t')
        continue
    for o in pdf.objects:
        if o is None:
            continue  # a null object: read as absent
        num, gen = o.objgen
        if isinstance(o, pikepdf.Stream):
            text, kind, size = o.stream_dict.unparse(resolved=True), 'stream', len(o.read_raw_bytes())
        else:
            text, kind, size = o.unparse(resolved=True), 'value', 0
        print(path, num, kind, size, base64.b64encode(text).decode(), sep='\t')
    for w in pdf.get_warnings():
        print(path, 0, 'warning', 0, base64.b64encode(str(w).encode()).decode(), sep='\t')
)";

std::string base64_decode(const std::string &in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        const size_t v = chars.find(c);
        if (v == std::string::npos) continue;  // '=' and line ends
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

TEST(WriterReparse, EveryObjectReadsBackAsMeant) {
    QC_NEED_TOOL("/usr/bin/python3");
    if (qtest::run_command("/usr/bin/python3 -c 'import pikepdf'") != 0) {
        if (qtest::tools_required()) FAIL() << "required tool missing: pikepdf";
        GTEST_SKIP() << "pikepdf not installed, check skipped";
    }
    qtest::TempDir dir;
    std::vector<Output> outputs;
    size_t documents = 0;
    for (const auto &[name, bytes] : inputs()) {
        std::string password;
        const size_t len = qfuzz::split_password(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &password);
        OpenOptions oo;
        oo.password = password;
        Error err;
        auto doc = Document::open_bytes(reinterpret_cast<const uint8_t *>(bytes.data()), len, oo, &err);
        if (!doc) continue;
        documents++;
        const int32_t n = doc->page_count();
        std::vector<int32_t> all;
        for (int32_t p = 1; p <= n && p <= 40; p++) all.push_back(p);
        struct Cut {
            std::vector<int32_t> pages;
            ObjectStreams os;
            bool compress;
        } cuts[] = {{all, ObjectStreams::disable, true}, {all, ObjectStreams::generate, false}, {{n}, ObjectStreams::preserve, true}};
        for (const Cut &cut : cuts) {
            WriteOptions wo;
            wo.object_streams = cut.os;
            wo.compress_streams = cut.compress;
            OutputPlan plan;
            plan.pages = cut.pages;
            plan_document_data(*doc, &plan);
            std::vector<uint8_t> out;
            ASSERT_TRUE(write_output(*doc, plan, wo, &out, &err)) << name << ": " << err.message;
            ObjectSet set;
            build_object_set(*doc, doc->writer_cache(), plan, &set);
            Output o;
            o.input = name;
            o.path = dir.file("out" + std::to_string(outputs.size()) + ".pdf");
            qtest::write_file(o.path, std::string(out.begin(), out.end()));
            o.expected = expectations(*doc, plan, set);
            outputs.push_back(std::move(o));
        }
    }
    ASSERT_GE(documents, 100u) << "the corpus is missing";

    // qpdf's reading of every output, in one run.
    const std::string script = dir.file("read.py");
    qtest::write_file(script, reader_script);
    std::string args;
    for (const Output &o : outputs) args += " " + qtest::shell_quote(o.path);
    std::string listing;
    ASSERT_EQ(qtest::run_command("/usr/bin/python3 " + qtest::shell_quote(script) + args, &listing), 0) << listing;
    struct Read {
        std::string kind;
        int64_t size = 0;
        std::string text;
    };
    std::map<std::string, std::map<int64_t, Read>> read;
    std::map<std::string, std::vector<std::string>> warnings;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        for (size_t at = 0;;) {
            const size_t tab = line.find('\t', at);
            f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        ASSERT_EQ(f.size(), 5u) << line;
        if (f[2] == "warning" || f[2] == "error") warnings[f[0]].push_back(f[2] + ": " + base64_decode(f[4]));
        else read[f[0]][std::stoll(f[1])] = Read{f[2], std::stoll(f[3]), base64_decode(f[4])};
    }

    size_t compared = 0, skipped = 0;
    for (const Output &o : outputs) {
        SCOPED_TRACE(o.input + " -> " + o.path);
        EXPECT_TRUE(warnings[o.path].empty()) << ::testing::PrintToString(warnings[o.path]);
        const auto &objects = read[o.path];
        for (size_t k = 0; k < o.expected.size(); k++) {
            const auto &[known, e] = o.expected[k];
            const int64_t num = static_cast<int64_t>(k) + 1;
            if (!known) {
                skipped++;
                continue;
            }
            const auto it = objects.find(num);
            if (it == objects.end()) {
                EXPECT_TRUE(e.value.is_null()) << "object " << num << " is not read: meant " << text_of(e.value);
                continue;
            }
            Value got;
            ASSERT_TRUE(quirecut::pdf::parse_whole(reinterpret_cast<const uint8_t *>(it->second.text.data()),
                                                   static_cast<int64_t>(it->second.text.size()), &got))
                << it->second.text;
            EXPECT_EQ(it->second.kind == "stream", e.stream) << "object " << num;
            if (e.stream && it->second.kind == "stream") {
                const Value *length = got.get("Length");
                ASSERT_NE(length, nullptr) << "object " << num << ": " << it->second.text;
                EXPECT_TRUE(length->kind == Kind::integer && length->i == it->second.size)
                    << "object " << num << ": " << it->second.text << " holds " << it->second.size << " bytes";
            }
            EXPECT_EQ(difference(e.value, got, e, true, "object " + std::to_string(num)), "");
            compared++;
        }
    }
    // Most objects are compared: only unreadable input objects are not.
    EXPECT_GT(compared, 20 * skipped) << compared << " compared, " << skipped << " skipped";
    std::printf("%zu documents, %zu outputs, %zu objects compared, %zu not readable in the input\n", documents,
                outputs.size(), compared, skipped);
}

}  // namespace
