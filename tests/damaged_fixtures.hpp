// Inputs damaged in each of the ways the loader repairs, built from one
// small sound document: catalog 1, page tree 2, pages 3, 5 and 7 with the
// content streams 4, 6 and 8 (each shows "Page N"), the shared font 9.
// Each damage touches one thing of it, so that the repairs a load reports
// can be told exactly; the pages stay readable in every case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdf_builder.hpp"
#include "quirecut_doc.h"

namespace qtest {

enum class Damage {
    none,
    xref_offsets,   // the table's offsets point 3 bytes off their objects
    no_xref,        // no table: "startxref" leads nowhere, the trailer names the catalog
    stream_length,  // page 2's content stream declares /Length 5
    no_length,      // page 2's content stream has no /Length
    object_stream,  // an object stream (11, not needed by the pages) whose data does not inflate
    no_eof,         // the final "%%EOF" is missing
    cut,            // the file ends after page 3's content, before its "endstream"
    no_root,        // the trailer names no catalog
};

// The sound document with one damage. The table is correct unless the
// damage is of the table itself.
inline std::string damaged_pdf(Damage damage) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 /MediaBox [0 0 300 300] >>");
    b.obj(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int page = 1; page <= 3; page++) {
        const int64_t num = 1 + 2 * page;
        b.obj(num, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(num + 1) +
                       " 0 R /Resources << /Font << /F1 9 0 R >> >> >>");
        const std::string text = "BT /F1 24 Tf 40 150 Td (Page " + std::to_string(page) + ") Tj ET";
        if (page == 2 && damage == Damage::stream_length)
            b.obj(num + 1, "<< /Length 5 >>\nstream\n" + text + "\nendstream");
        else if (page == 2 && damage == Damage::no_length)
            b.obj(num + 1, "<< >>\nstream\n" + text + "\nendstream");
        else
            b.stream(num + 1, "", text);
    }
    if (damage == Damage::object_stream) {
        b.object_stream(11, {{10, "<< /Producer (damaged fixture) >>"}});
    }
    std::string out;
    if (damage == Damage::no_xref) {
        b.raw("trailer\n<< /Size 10 /Root 1 0 R >>\nstartxref\n0\n%%EOF\n");
        return b.str();
    }
    b.xref_trailer(damage == Damage::no_root ? "" : "/Root 1 0 R");
    out = b.str();
    switch (damage) {
        case Damage::xref_offsets: {
            const size_t xref = out.rfind("\nxref\n");
            for (size_t at = out.find(" 00000 n", xref); at != std::string::npos; at = out.find(" 00000 n", at + 1)) {
                const int64_t off = std::stoll(out.substr(at - 10, 10)) + 3;
                char digits[24];
                std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(off));
                out.replace(at - 10, 10, digits);
            }
            break;
        }
        case Damage::object_stream: {
            // The zlib data of object 11 made undecodable: its header and
            // first bytes overwritten.
            const size_t at = out.find("stream\n", out.find("11 0 obj")) + 7;
            for (size_t k = 0; k < 6; k++) out[at + k] = '\xff';
            break;
        }
        case Damage::no_eof: out.resize(out.rfind("%%EOF")); break;
        case Damage::cut: out.resize(out.find("(Page 3) Tj ET") + 14); break;
        default: break;
    }
    return out;
}

// What a load reports for each damage: after the open (objects found
// through a sound table are measured when an output first reads them), and
// once every object has been read (a strict open reads them all; so does a
// scan at the open).
struct DamageCase {
    Damage damage;
    const char *name;
    uint32_t at_open;  // quirecut_doc_repairs after a default open
    uint32_t all;      // after every object was read (strict, scan, or all pages extracted)
};

inline const std::vector<DamageCase> &damage_cases() {
    static const std::vector<DamageCase> cases = {
        {Damage::none, "sound", 0, 0},
        {Damage::xref_offsets, "xref_offsets", QUIRECUT_REPAIR_XREF, QUIRECUT_REPAIR_XREF},
        {Damage::no_xref, "no_xref", QUIRECUT_REPAIR_XREF, QUIRECUT_REPAIR_XREF},
        {Damage::stream_length, "stream_length", 0, QUIRECUT_REPAIR_STREAM_LENGTH},
        {Damage::no_length, "no_length", 0, QUIRECUT_REPAIR_STREAM_LENGTH},
        {Damage::object_stream, "object_stream", QUIRECUT_REPAIR_OBJECT_STREAMS, QUIRECUT_REPAIR_OBJECT_STREAMS},
        {Damage::no_eof, "no_eof", QUIRECUT_REPAIR_TRUNCATED, QUIRECUT_REPAIR_TRUNCATED},
        {Damage::cut, "cut",
         QUIRECUT_REPAIR_XREF | QUIRECUT_REPAIR_STREAM_LENGTH | QUIRECUT_REPAIR_TRUNCATED | QUIRECUT_REPAIR_CATALOG,
         QUIRECUT_REPAIR_XREF | QUIRECUT_REPAIR_STREAM_LENGTH | QUIRECUT_REPAIR_TRUNCATED | QUIRECUT_REPAIR_CATALOG},
        {Damage::no_root, "no_root", QUIRECUT_REPAIR_XREF | QUIRECUT_REPAIR_CATALOG,
         QUIRECUT_REPAIR_XREF | QUIRECUT_REPAIR_CATALOG},
    };
    return cases;
}

}  // namespace qtest
