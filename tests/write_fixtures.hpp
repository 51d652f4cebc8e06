// Documents for the writer's tests, filled without the loader.
//
// hand_doc() takes PDF bytes as PdfBuilder writes them ("N G obj", a body,
// "\nendobj\n"; streams as "stream\n", data, "\nendstream") and fills the
// object table the way the load phases would for such a clean file; the page
// table is given by the test. This keeps the writer's tests independent of
// the object scan and the page tree walk.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "doc.hpp"
#include "write/outbuf.hpp"

namespace qtest {

// A page entry with the given object number, MediaBox 0 0 612 792 and no
// other inherited attribute.
inline quirecut::PageEntry page_entry(int64_t obj) {
    quirecut::PageEntry p;
    p.obj = obj;
    p.has_media = 1;
    p.media[2] = 612;
    p.media[3] = 792;
    return p;
}

inline bool is_digit_at(const std::string &s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Fills doc from bytes and pages. Object headers are recognised at the start
// of a line.
inline void hand_doc(quirecut::PdfDoc *doc, const std::string &bytes, std::vector<quirecut::PageEntry> pages) {
    using namespace quirecut;
    *doc = PdfDoc{};
    doc->len = static_cast<int64_t>(bytes.size());
    doc->data.reset(new uint8_t[bytes.size() + 1]);
    std::memcpy(doc->data.get(), bytes.data(), bytes.size());
    doc->root = -1;
    doc->catalog = -1;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t line = pos;
        size_t eol = bytes.find('\n', line);
        pos = eol == std::string::npos ? bytes.size() : eol + 1;
        if (!is_digit_at(bytes, line) || (line > 0 && bytes[line - 1] != '\n')) continue;
        size_t p = line;
        int64_t num = 0;
        while (is_digit_at(bytes, p)) num = num * 10 + (bytes[p++] - '0');
        if (p >= bytes.size() || bytes[p] != ' ') continue;
        p++;
        if (!is_digit_at(bytes, p)) continue;
        int32_t gen = 0;
        while (is_digit_at(bytes, p)) gen = gen * 10 + (bytes[p++] - '0');
        if (bytes.compare(p, 4, " obj") != 0) continue;
        p += 4;
        ObjEntry e;
        e.num = num;
        e.gen = static_cast<uint16_t>(gen);
        if (gen != 0) doc->has_generations = 1;
        e.hdr_off = static_cast<int64_t>(line);
        size_t v = p;
        while (v < bytes.size() && (bytes[v] == ' ' || bytes[v] == '\n' || bytes[v] == '\r')) v++;
        size_t endobj = bytes.find("endobj", v);
        e.endobj_off = endobj == std::string::npos ? doc->len : static_cast<int64_t>(endobj);
        e.dict_off = bytes.compare(v, 2, "<<") == 0 ? static_cast<int64_t>(v) : -1;
        e.stream_kw_off = -1;
        size_t skw = bytes.find("stream\n", v);
        if (e.dict_off >= 0 && skw != std::string::npos && skw < endobj) {
            e.has_stream = 1;
            e.stream_kw_off = static_cast<int64_t>(skw);
            e.data_start = static_cast<int64_t>(skw + 7);
            e.data_end = static_cast<int64_t>(bytes.find("\nendstream", skw + 7));
        }
        doc->objs.push_back(e);
        if (num > doc->max_obj) doc->max_obj = num;
        pos = endobj == std::string::npos ? bytes.size() : endobj;
    }
    for (auto &p : pages) doc->pages.push_back(std::move(p));
}

inline std::string str(const quirecut::OutBuf &buf) {
    return std::string(reinterpret_cast<const char *>(buf.data.get()), buf.len);
}

}  // namespace qtest
