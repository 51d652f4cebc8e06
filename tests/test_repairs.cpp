// Repairs reported by the document library: each damage the loader mends is
// a QUIRECUT_REPAIR_* bit of quirecut_doc_repairs, in every way a file is
// read (the cross-reference data, the scan, on demand, the quick count), and
// the strict option refuses a damaged input with QUIRECUT_E_DAMAGED. Sound
// files, also as real producers write them, report nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "damaged_fixtures.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "quirecut_doc.h"

namespace {

using qtest::Damage;
using qtest::DamageCase;

struct Handle {
    quirecut_doc *doc = quirecut_doc_new();
    ~Handle() { quirecut_doc_free(doc); }
};

quirecut_open_options options(bool scan = false, bool on_demand = false, bool strict = false) {
    quirecut_open_options o;
    quirecut_open_options_init(&o);
    o.force_scan = scan ? 1 : 0;
    o.on_demand = on_demand ? 1 : 0;
    o.strict = strict ? 1 : 0;
    return o;
}

// Extracts each page into memory, so that every object the pages use is read.
void extract_each(quirecut_doc *doc) {
    for (int32_t p = 1; p <= quirecut_doc_page_count(doc); p++) {
        quirecut_target t{};
        t.kind = QUIRECUT_TO_MEMORY;
        ASSERT_EQ(quirecut_doc_extract(doc, &p, 1, nullptr, &t), QUIRECUT_OK) << quirecut_doc_error(doc);
        quirecut_free(t.data);
    }
}

// The phrases of bits joined by "; ", as messages give them.
std::string phrases(uint32_t bits) {
    std::string out;
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if ((bits & bit) == 0) continue;
        if (!out.empty()) out += "; ";
        out += quirecut_repair_text(bit);
    }
    return out;
}

class Repairs : public ::testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override {
        path_ = dir_.file(std::string(GetParam().name) + ".pdf");
        qtest::write_file(path_, qtest::damaged_pdf(GetParam().damage));
    }
    qtest::TempDir dir_;
    std::string path_;
};

// Read through its cross-reference data (or the scan it falls back to):
// what the open shows, then what reading every page adds.
TEST_P(Repairs, ReportedByTheOpen) {
    const DamageCase &c = GetParam();
    Handle h;
    const quirecut_open_options o = options();
    ASSERT_EQ(quirecut_doc_open_file(h.doc, path_.c_str(), &o), QUIRECUT_OK) << quirecut_doc_error(h.doc);
    EXPECT_EQ(quirecut_doc_page_count(h.doc), 3);
    EXPECT_EQ(quirecut_doc_repairs(h.doc), c.at_open);
    extract_each(h.doc);
    EXPECT_EQ(quirecut_doc_repairs(h.doc), c.all);
    // From memory the same.
    const std::string bytes = qtest::read_file(path_);
    Handle m;
    ASSERT_EQ(quirecut_doc_open_memory(m.doc, bytes.data(), bytes.size(), "m.pdf", &o), QUIRECUT_OK);
    EXPECT_EQ(quirecut_doc_repairs(m.doc), c.at_open);
    extract_each(m.doc);
    EXPECT_EQ(quirecut_doc_repairs(m.doc), c.all);
}

// The scan reads every object at the open; the chain is still checked.
TEST_P(Repairs, ReportedByTheScan) {
    Handle h;
    const quirecut_open_options o = options(true);
    ASSERT_EQ(quirecut_doc_open_file(h.doc, path_.c_str(), &o), QUIRECUT_OK) << quirecut_doc_error(h.doc);
    EXPECT_EQ(quirecut_doc_repairs(h.doc), GetParam().all);
}

// Strict refuses every damage at the open, with the repairs named in the
// message and left on the handle; a sound file opens. A strict open reads
// the file whole, on_demand or not, and so does a strict count.
TEST_P(Repairs, StrictRefuses) {
    const DamageCase &c = GetParam();
    for (bool on_demand : {false, true}) {
        Handle h;
        const quirecut_open_options o = options(false, on_demand, true);
        const quirecut_status st = quirecut_doc_open_file(h.doc, path_.c_str(), &o);
        int32_t count = -1;
        Handle counted;
        const quirecut_status cs = quirecut_doc_count_file(counted.doc, path_.c_str(), &o, &count);
        if (c.all == 0) {
            EXPECT_EQ(st, QUIRECUT_OK) << quirecut_doc_error(h.doc);
            EXPECT_EQ(cs, QUIRECUT_OK) << quirecut_doc_error(counted.doc);
            EXPECT_EQ(count, 3);
            continue;
        }
        const std::string want = "'" + path_ + "' is damaged (" + phrases(c.all) + "); refused by the strict option";
        EXPECT_EQ(st, QUIRECUT_E_DAMAGED);
        EXPECT_EQ(quirecut_doc_error(h.doc), want);
        EXPECT_EQ(quirecut_doc_repairs(h.doc), c.all);
        EXPECT_EQ(quirecut_doc_page_count(h.doc), -1);
        EXPECT_EQ(cs, QUIRECUT_E_DAMAGED);
        EXPECT_EQ(quirecut_doc_error(counted.doc), want);
        EXPECT_EQ(count, -1);
    }
    const std::string bytes = qtest::read_file(path_);
    Handle m;
    const quirecut_open_options o = options(false, false, true);
    EXPECT_EQ(quirecut_doc_open_memory(m.doc, bytes.data(), bytes.size(), "m.pdf", &o),
              c.all == 0 ? QUIRECUT_OK : QUIRECUT_E_DAMAGED);
}

// On demand: the file's end is read at the open, each extract's objects
// when it reads them; a file whose chain does not check out is loaded
// whole, with that load's repairs. An object stream no page needs is never
// read on demand, so it is not reported there (the whole load reports it).
TEST_P(Repairs, ReportedOnDemand) {
    const DamageCase &c = GetParam();
    Handle h;
    const quirecut_open_options o = options(false, true);
    ASSERT_EQ(quirecut_doc_open_file(h.doc, path_.c_str(), &o), QUIRECUT_OK) << quirecut_doc_error(h.doc);
    EXPECT_EQ(quirecut_doc_repairs(h.doc), c.at_open & ~uint32_t{QUIRECUT_REPAIR_OBJECT_STREAMS});
    extract_each(h.doc);
    EXPECT_EQ(quirecut_doc_repairs(h.doc), c.all & ~uint32_t{QUIRECUT_REPAIR_OBJECT_STREAMS});
    // Loaded whole (remove needs the whole document), every repair shows.
    const int32_t first = 1;
    quirecut_target t{};
    t.kind = QUIRECUT_TO_MEMORY;
    ASSERT_EQ(quirecut_doc_remove(h.doc, &first, 1, nullptr, &t), QUIRECUT_OK) << quirecut_doc_error(h.doc);
    quirecut_free(t.data);
    EXPECT_EQ(quirecut_doc_repairs(h.doc) & c.at_open, c.at_open);
}

// The quick count reads the chain, the catalog and the root from the end
// of the file: it sees a missing %%EOF and nothing else; a file it cannot
// count so is loaded, with that load's repairs.
TEST_P(Repairs, ReportedByTheCount) {
    const DamageCase &c = GetParam();
    Handle h;
    int32_t count = -1;
    ASSERT_EQ(quirecut_doc_count_file(h.doc, path_.c_str(), nullptr, &count), QUIRECUT_OK) << quirecut_doc_error(h.doc);
    EXPECT_EQ(count, 3);
    const bool quick = (c.at_open & QUIRECUT_REPAIR_XREF) == 0;
    EXPECT_EQ(quirecut_doc_repairs(h.doc), quick ? c.at_open & QUIRECUT_REPAIR_TRUNCATED : c.at_open);
    const quirecut_open_options scan = options(true);
    ASSERT_EQ(quirecut_doc_count_file(h.doc, path_.c_str(), &scan, &count), QUIRECUT_OK);
    EXPECT_EQ(quirecut_doc_repairs(h.doc), c.all);
}

INSTANTIATE_TEST_SUITE_P(Damages, Repairs, ::testing::ValuesIn(qtest::damage_cases()),
                         [](const ::testing::TestParamInfo<DamageCase> &i) { return std::string(i.param.name); });

// The output of every repaired input is a file qpdf accepts.
TEST(RepairsOutputs, RepairedInputsGiveSoundFiles) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    for (const DamageCase &c : qtest::damage_cases()) {
        const std::string in = dir.file(std::string(c.name) + ".pdf"), out = dir.file(std::string(c.name) + "-out.pdf");
        qtest::write_file(in, qtest::damaged_pdf(c.damage));
        Handle h;
        ASSERT_EQ(quirecut_doc_open_file(h.doc, in.c_str(), nullptr), QUIRECUT_OK) << c.name;
        const int32_t pages[] = {3, 2, 1};
        quirecut_target t{};
        t.kind = QUIRECUT_TO_PATH;
        t.path = out.c_str();
        ASSERT_EQ(quirecut_doc_extract(h.doc, pages, 3, nullptr, &t), QUIRECUT_OK) << c.name;
        const qtest::CheckResult r = qtest::qpdf_check(out);
        EXPECT_TRUE(r.ok()) << c.name << ": " << r.output;
    }
}

// Sound files as producers write them (object streams, cross-reference
// streams, hybrid and linearized files, QDF, Ghostscript) report no repair
// whichever way they are read.
TEST(RepairsOutputs, SoundProducerFilesReportNone) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string base = dir.file("base.pdf");
    qtest::write_file(base, qtest::damaged_pdf(Damage::none));
    const std::vector<std::pair<std::string, std::string>> producers = {
        {"objstm", "qpdf --object-streams=generate IN OUT"},
        {"qdf", "qpdf --qdf IN OUT"},
        {"linearized", "qpdf --linearize IN OUT"},
        {"linearized-objstm", "qpdf --linearize --object-streams=generate IN OUT"},
        {"gs", "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=OUT IN"},
    };
    std::vector<std::string> files = {base};
    for (const auto &[name, tmpl] : producers) {
        if (name == "gs" && !qtest::have_tool("gs")) {
            if (qtest::tools_required()) ADD_FAILURE() << "required tool missing: gs";
            continue;
        }
        const std::string out = dir.file(name + ".pdf");
        ASSERT_EQ(qtest::run_command(qtest::fill_command(tmpl, base, out)), 0) << name;
        files.push_back(out);
    }
    for (const std::string &f : files) {
        for (int mode = 0; mode < 4; mode++) {
            Handle h;
            const quirecut_open_options o = options(mode == 1, mode == 2, mode == 3);
            ASSERT_EQ(quirecut_doc_open_file(h.doc, f.c_str(), &o), QUIRECUT_OK) << f << " " << quirecut_doc_error(h.doc);
            extract_each(h.doc);
            EXPECT_EQ(quirecut_doc_repairs(h.doc), 0u) << f << " mode " << mode << ": " << phrases(quirecut_doc_repairs(h.doc));
        }
        Handle h;
        int32_t count = -1;
        ASSERT_EQ(quirecut_doc_count_file(h.doc, f.c_str(), nullptr, &count), QUIRECUT_OK);
        EXPECT_EQ(quirecut_doc_repairs(h.doc), 0u) << f;
    }
}

// Each bit has a word and a phrase; anything else has neither.
TEST(RepairNames, OneBitEach) {
    const std::vector<std::pair<uint32_t, std::string>> words = {
        {QUIRECUT_REPAIR_XREF, "xref"},
        {QUIRECUT_REPAIR_OBJECT_STREAMS, "object_streams"},
        {QUIRECUT_REPAIR_STREAM_LENGTH, "stream_length"},
        {QUIRECUT_REPAIR_TRUNCATED, "truncated"},
        {QUIRECUT_REPAIR_CATALOG, "catalog"},
    };
    for (const auto &[bit, word] : words) {
        ASSERT_NE(quirecut_repair_name(bit), nullptr);
        EXPECT_EQ(quirecut_repair_name(bit), word);
        ASSERT_NE(quirecut_repair_text(bit), nullptr);
        EXPECT_GT(std::strlen(quirecut_repair_text(bit)), 8u);
    }
    EXPECT_STREQ(quirecut_repair_text(QUIRECUT_REPAIR_XREF), "no valid cross-reference table");
    EXPECT_STREQ(quirecut_repair_text(QUIRECUT_REPAIR_STREAM_LENGTH), "stream lengths recovered");
    for (uint32_t v : {0u, 3u, 1u << 5, 1u << 31, 0xFFFFFFFFu}) {
        EXPECT_EQ(quirecut_repair_name(v), nullptr) << v;
        EXPECT_EQ(quirecut_repair_text(v), nullptr) << v;
    }
    EXPECT_EQ(quirecut_doc_repairs(nullptr), 0u);
    Handle h;
    EXPECT_EQ(quirecut_doc_repairs(h.doc), 0u);
}

// An open options record of the size before strict existed is read up to
// its size: the strict field past it is not read, and the open repairs.
TEST(RepairsStrict, OlderOptionsRecordIsNotStrict) {
    qtest::TempDir dir;
    const std::string path = dir.file("noeof.pdf");
    qtest::write_file(path, qtest::damaged_pdf(Damage::no_eof));
    quirecut_open_options o = options(false, false, true);
    o.struct_size = offsetof(quirecut_open_options, strict);
    Handle h;
    ASSERT_EQ(quirecut_doc_open_file(h.doc, path.c_str(), &o), QUIRECUT_OK) << quirecut_doc_error(h.doc);
    EXPECT_EQ(quirecut_doc_repairs(h.doc), uint32_t{QUIRECUT_REPAIR_TRUNCATED});
}

}  // namespace
