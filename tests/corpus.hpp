// The documents the loader's differential tests run over, and the random
// edits that make damaged copies of them.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "oracles.hpp"
#include "seed_documents.hpp"

namespace qtest {

// The documents the differential runs over: the seed corpus's generated
// documents, qpdf's rewrites of some of them (object streams, QDF,
// linearized) when qpdf is installed, and the fuzz findings kept as
// document inputs.
inline std::vector<std::pair<std::string, std::string>> corpus() {
    std::vector<std::pair<std::string, std::string>> docs = qtest::seed_documents();
    if (qtest::have_tool("qpdf")) {
        qtest::TempDir dir;
        const std::vector<std::pair<std::string, std::string>> rewrites = {
            {"objstm", "--object-streams=generate"},
            {"qdf", "--qdf --object-streams=generate"},
            {"lin", "--linearize"}};
        const size_t generated = docs.size();
        for (size_t k = 0; k < generated; k += 3) {  // a third of them, for time
            std::string in = dir.file("in.pdf");
            qtest::write_file(in, docs[k].second);
            for (const auto &[tag, args] : rewrites) {
                std::string out = dir.file("out.pdf");
                // qpdf exits with 3 when it only warns; the file is still written.
                int rc = qtest::run_command("qpdf " + args + " " + qtest::shell_quote(in) + " " +
                                            qtest::shell_quote(out) + " >/dev/null 2>&1");
                if ((rc == 0 || rc == 3) && std::filesystem::exists(out)) docs.emplace_back(docs[k].first + "." + tag, qtest::read_file(out));
                std::filesystem::remove(out);
            }
        }
    } else if (qtest::tools_required()) {
        ADD_FAILURE() << "required tool missing: qpdf";
    } else {
        std::printf("qpdf not installed: the corpus has no qpdf rewrites\n");
    }
    for (const char *target : {"fuzz_document", "fuzz_product"}) {
        std::error_code ec;
        for (const auto &f : std::filesystem::directory_iterator(std::filesystem::path(QUIRECUT_SOURCE_DIR) / "fuzz" / "regressions" / target, ec))
            if (f.path().extension() != ".expect" && f.is_regular_file())
                docs.emplace_back(f.path().filename().string(), qtest::read_file(f.path().string()));
    }
    return docs;
}

// A few random edits: bytes replaced, keywords and delimiters inserted, runs
// erased, the end cut off.
inline std::string mutate(std::string f, std::mt19937 &rng) {
    static const char *const tokens[] = {"obj", " 0 obj ", "endobj", "endstream", "stream\n", "trailer",
                                         "startxref", "xref", "/Root 1 0 R", "/Encrypt", "<<", ">>", "(", "%",
                                         "\n", "j", "m", "/"};
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits && !f.empty(); k++) {
        size_t at = rng() % f.size();
        switch (rng() % 5) {
            case 0: f[at] = static_cast<char>(rng()); break;
            case 1: case 2: f.insert(at, tokens[rng() % (sizeof tokens / sizeof tokens[0])]); break;
            case 3: f.erase(at, 1 + rng() % 16); break;
            default: f.resize(at); break;
        }
    }
    return f;
}

}  // namespace qtest
