// The generated documents of the fuzz seed corpus (fuzz/make_seeds writes
// them; tests read them too): the shapes the tests build, classic and
// stream cross-references, incremental updates, object streams, inherited
// attributes, broken tables and loops, each with its file name stem.
// Relies on tests/pdf_builder.hpp and tests/docdata_fixture.hpp.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "docdata_fixture.hpp"
#include "pdf_builder.hpp"

namespace qtest {

inline std::vector<std::pair<std::string, std::string>> seed_documents() {
    std::vector<std::pair<std::string, std::string>> docs;
    docs.emplace_back("simple1", qtest::simple_pdf(1));
    docs.emplace_back("simple3", qtest::simple_pdf(3));
    // Document-level data of every kind: outline, labels, destinations,
    // links, a form, an attachment, a structure tree.
    docs.emplace_back("docdata6", qtest::rich_pdf(6));

    {  // Incremental update: page 2 replaced, sections chained by /Prev.
        std::string base = qtest::simple_pdf(2);
        PdfBuilder b("");
        b.raw(base);
        size_t sx = base.rfind("startxref\n");
        int64_t prev = std::stoll(base.substr(sx + 10));
        b.obj(6, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Rotate 90 >>");
        b.xref_trailer("/Root 1 0 R", prev);
        docs.emplace_back("incremental", b.str());
    }
    {  // Object stream and cross-reference stream.
        PdfBuilder b;
        b.object_stream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                             {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 300] >>"},
                             {3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>"}});
        b.stream(4, "", "0 0 m 100 100 l S");
        b.xref_stream(11, "/Root 1 0 R");
        docs.emplace_back("objstm", b.str());
    }
    {  // Nested page tree with inherited attributes and inline resources.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 /MediaBox [0 0 612 792] /Rotate 180 "
                 "/Resources << /ProcSet [/PDF /Text] >> >>");
        b.obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /CropBox [10 10 600 780] >>");
        b.obj(4, "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>");
        b.obj(5, "<< /Type /Page /Parent 3 0 R /MediaBox [-0.5 +1 .25 7.] /Rotate -90 >>");
        b.obj(6, "<< /Type /Page /Parent 2 0 R /Resources 8 0 R /Annots [<< /Type /Annot >>] >>");
        b.stream(7, "", "BT (a\\) b) Tj ET");
        b.obj(8, "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >>");
        b.xref_trailer("/Root 1 0 R /Info << /Title (x >> y) >>");
        docs.emplace_back("inherited", b.str());
    }
    {  // Broken: wrong xref offsets, a missing endobj, a stream whose
       // /Length is indirect and one whose /Length is wrong.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.raw("3 0 obj\n<< /Type /Page /Parent 2 0 R /Contents [4 0 R 6 0 R] >>\n");
        b.raw("4 0 obj\n<< /Length 5 0 R >>\nstream\nq Q endstream inside\nendstream\nendobj\n");
        b.obj(5, "19");
        b.raw("6 0 obj\n<< /Length 99999 >>\nstream\nBT ET\nendstream\nendobj\n");
        b.raw("xref\n0 7\n0000000000 65535 f \n0000000999 00000 n \ntrailer\n<< /Size 7 /Root 1 0 R >>\n"
              "startxref\n12345\n%%EOF\n");
        docs.emplace_back("broken", b.str());
    }
    {  // Encrypted trailer.
        std::string s = qtest::simple_pdf(1);
        size_t t = s.rfind("/Root 1 0 R");
        s.insert(t, "/Encrypt << /Filter /Standard >> ");
        docs.emplace_back("encrypted", s);
    }
    {  // Page tree loop, a /Kids entry that is an inline dictionary, and a
       // /Prev chain that loops.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R] /Count 2 >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
        b.obj(4, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 3 0 R] /Count 1 >>");
        int64_t x = b.xref_trailer("/Root 1 0 R");
        b.xref_trailer("/Root 1 0 R", x);
        b.raw("trailer\n<< /Root 1 0 R /Prev " + std::to_string(b.size()) + " >>\nstartxref\n" +
              std::to_string(x) + "\n%%EOF\n");
        docs.emplace_back("loops", b.str());
    }
    {  // Inline page dictionary in /Kids.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [<< /Type /Page >>] /Count 1 >>");
        b.xref_trailer("/Root 1 0 R");
        docs.emplace_back("inline_kid", b.str());
    }
    {  // No trailer at all: the catalog is found by its /Type.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
        docs.emplace_back("no_trailer", b.str());
    }
    {  // An object stream whose object redefines a plain one, and a second
       // object stream with an /Extends key and a bad /First.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Rotate 270 >>");
        b.object_stream(20, {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                             {3, "<< /Type /Page /Parent 2 0 R >>"},
                             {4, "<< /Type /Page /Parent 2 0 R /CropBox [0 0 5 5] >>"}});
        b.raw("21 0 obj\n<< /Type /ObjStm /N 2 /First 999 /Extends 20 0 R /Length 8 >>\nstream\n"
              "\x78\x9c\x03\x00\x00\x00\x00\x01\nendstream\nendobj\n");
        b.xref_stream(22, "/Root 1 0 R");
        docs.emplace_back("objstm_mixed", b.str());
    }
    {  // Stream dictionaries whose /Length is no integer: a string, a hex
       // string, an array, a dictionary, a name, null, or no /Length at all.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R] >>");
        const char *const lengths[] = {"/Length ()", "/Length <>", "/Length [1]", "/Length << /L 1 >>",
                                       "/Length /L", "/Length null", "/N 1"};
        for (int i = 0; i < 7; i++)
            b.obj(4 + i, std::string("<< ") + lengths[i] + " >>\nstream\n" + std::to_string(i % 2) + " g " +
                             std::to_string(10 + 25 * i) + " 10 20 20 re f\nendstream");
        b.xref_trailer("/Root 1 0 R");
        docs.emplace_back("length_values", b.str());
    }
    {  // An update that deletes page 1's content stream (a free entry in
       // the newest section), and pages whose /Contents name a missing
       // object, alone and in an array.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
        b.obj(4, "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>");
        b.obj(5, "<< /Type /Page /Parent 2 0 R /Contents [9 0 R 7 0 R] >>");
        b.stream(6, "", "0 0 1 rg 10 10 50 50 re f");
        b.stream(7, "", "1 0 0 rg 60 60 50 50 re f");
        const int64_t first = b.xref_trailer("/Root 1 0 R");
        b.free_entry(6);
        b.xref_trailer("/Root 1 0 R", first);
        docs.emplace_back("freed_and_missing", b.str());
    }
    return docs;
}

}  // namespace qtest
