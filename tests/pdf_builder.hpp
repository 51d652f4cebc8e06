// Test fixtures: a small PDF builder and file helpers.
//
// PdfBuilder appends objects as text and records their offsets, so a test can
// write a correct classic cross-reference section, a deliberately broken one,
// incremental updates (several sections chained through /Prev),
// cross-reference streams and compressed object streams in a few lines.
// zlib is used here only, never by the library.
#pragma once

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qtest {

// zlib-wrapped Deflate data of `in`.
inline std::string zlib_compress(std::string_view in, int level = Z_DEFAULT_COMPRESSION,
                                 int strategy = Z_DEFAULT_STRATEGY) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&zs, in.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

class PdfBuilder {
public:
    explicit PdfBuilder(std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") : out_(std::move(header)) {}

    // Appends raw bytes.
    PdfBuilder &raw(std::string_view bytes) {
        out_.append(bytes);
        return *this;
    }

    // "num gen obj\n<body>\nendobj\n"; returns the offset of the header.
    int64_t obj(int64_t num, std::string_view body, int gen = 0) {
        int64_t off = static_cast<int64_t>(out_.size());
        section_[num] = {off, gen};
        out_ += std::to_string(num) + " " + std::to_string(gen) + " obj\n";
        out_.append(body);
        out_ += "\nendobj\n";
        return off;
    }

    // A free entry for num in the next section (as an update that deletes
    // the object writes it), with the generation a reuse would take.
    PdfBuilder &free_entry(int64_t num, int gen = 1) {
        section_[num] = {-1, gen};
        return *this;
    }

    // A stream object with a direct /Length; `dict_extra` goes inside the
    // dictionary after /Length.
    int64_t stream(int64_t num, std::string_view dict_extra, std::string_view data, int gen = 0) {
        // Appended in steps: GCC 12 warns falsely (-Wrestrict) on
        // "literal" + std::string once this is inlined.
        std::string body = "<< /Length ";
        body += std::to_string(data.size());
        if (!dict_extra.empty()) body.append(" ").append(dict_extra);
        body += " >>\nstream\n";
        body.append(data);
        body += "\nendstream";
        return obj(num, body, gen);
    }

    // A compressed object stream holding the given (number, text) pairs.
    int64_t object_stream(int64_t num, const std::vector<std::pair<int64_t, std::string>> &objects,
                          std::string_view dict_extra = "") {
        std::string table, texts;
        for (const auto &[n, text] : objects) {
            table += std::to_string(n) + " " + std::to_string(texts.size()) + " ";
            texts += text;
            texts += "\n";
        }
        std::string plain = table + texts;
        std::string dict = "/Type /ObjStm /N " + std::to_string(objects.size()) + " /First " +
                           std::to_string(table.size()) + " /Filter /FlateDecode";
        if (!dict_extra.empty()) dict.append(" ").append(dict_extra);
        for (size_t i = 0; i < objects.size(); i++) compressed_[objects[i].first] = {num, static_cast<int>(i)};
        return stream(num, dict, zlib_compress(plain));
    }

    // A classic "xref" section for the objects written since the previous
    // section, then "trailer << /Size S <trailer_extra> [/Prev p] >>",
    // "startxref" and "%%EOF". Returns the offset of "xref".
    int64_t xref_trailer(std::string_view trailer_extra, int64_t prev = -1) {
        int64_t xref_off = static_cast<int64_t>(out_.size());
        out_ += "xref\n";
        if (section_.empty() || section_.begin()->first != 0) out_ += "0 1\n0000000000 65535 f \n";
        for (auto it = section_.begin(); it != section_.end();) {
            auto run_end = it;
            int64_t first = it->first, count = 0;
            while (run_end != section_.end() && run_end->first == first + count) {
                ++run_end;
                ++count;
            }
            out_ += std::to_string(first) + " " + std::to_string(count) + "\n";
            for (; it != run_end; ++it) {
                char line[32];
                if (it->second.first < 0)
                    std::snprintf(line, sizeof line, "0000000000 %05d f \n", it->second.second);
                else
                    std::snprintf(line, sizeof line, "%010lld %05d n \n", static_cast<long long>(it->second.first),
                                  it->second.second);
                out_ += line;
            }
        }
        size_ = std::max(size_, section_.empty() ? int64_t{1} : section_.rbegin()->first + 1);
        // Appended piece by piece (see stream()).
        out_ += "trailer\n<< /Size ";
        out_ += std::to_string(size_);
        if (!trailer_extra.empty()) out_.append(" ").append(trailer_extra);
        if (prev >= 0) out_.append(" /Prev ").append(std::to_string(prev));
        out_ += " >>\nstartxref\n";
        out_ += std::to_string(xref_off);
        out_ += "\n%%EOF\n";
        section_.clear();
        compressed_.clear();
        return xref_off;
    }

    // A cross-reference stream (object `num`) for the objects written since
    // the previous section, including those inside object streams, with
    // /W [1 4 2] (and /Index for an update). `dict_extra` typically holds
    // "/Root 1 0 R". Returns the offset of the stream object.
    int64_t xref_stream(int64_t num, std::string_view dict_extra, int64_t prev = -1) {
        int64_t off = static_cast<int64_t>(out_.size());
        section_[num] = {off, 0};
        int64_t size = num + 1;
        for (const auto &e : section_) size = std::max(size, e.first + 1);
        for (const auto &e : compressed_) size = std::max(size, e.first + 1);
        size = std::max(size, size_);
        size_ = size;
        std::string rows;
        auto put = [&rows](int type, uint64_t f2, uint64_t f3) {
            rows += static_cast<char>(type);
            for (int s = 24; s >= 0; s -= 8) rows += static_cast<char>((f2 >> s) & 0xFF);
            rows += static_cast<char>((f3 >> 8) & 0xFF);
            rows += static_cast<char>(f3 & 0xFF);
        };
        // The first section lists every number up to /Size; an update (with
        // a /Prev) only those it defines or frees, in /Index runs, as
        // writers make them: a number an update lists free is deleted.
        std::vector<int64_t> listed;
        for (int64_t k = 0; k < size; k++)
            if (prev < 0 || section_.count(k) != 0 || compressed_.count(k) != 0) listed.push_back(k);
        std::string index;
        for (size_t i = 0; i < listed.size();) {
            size_t j = i + 1;
            while (j < listed.size() && listed[j] == listed[j - 1] + 1) j++;
            if (!index.empty()) index += ' ';
            index += std::to_string(listed[i]);
            index += ' ';
            index += std::to_string(j - i);
            i = j;
        }
        for (int64_t k : listed) {
            if (auto it = section_.find(k); it != section_.end() && it->second.first < 0)
                put(0, 0, static_cast<uint64_t>(it->second.second));
            else if (it != section_.end())
                put(1, static_cast<uint64_t>(it->second.first), static_cast<uint64_t>(it->second.second));
            else if (auto c = compressed_.find(k); c != compressed_.end())
                put(2, static_cast<uint64_t>(c->second.first), static_cast<uint64_t>(c->second.second));
            else
                put(0, 0, k == 0 ? 65535 : 0);
        }
        std::string data = zlib_compress(rows);
        // Appended piece by piece: GCC 12 reports a false -Wrestrict on
        // `"literal" + std::string&&` once this is inlined into a test.
        std::string body = "<< /Type /XRef /Size ";
        body += std::to_string(size);
        body += " /W [1 4 2] /Filter /FlateDecode";
        if (prev >= 0) body.append(" /Index [").append(index).append("]");
        if (!dict_extra.empty()) body.append(" ").append(dict_extra);
        if (prev >= 0) body.append(" /Prev ").append(std::to_string(prev));
        body.append(" /Length ").append(std::to_string(data.size())).append(" >>\nstream\n");
        body.append(data).append("\nendstream");
        out_ += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
        out_ += "startxref\n" + std::to_string(off) + "\n%%EOF\n";
        section_.clear();
        compressed_.clear();
        return off;
    }

    const std::string &str() const { return out_; }
    int64_t size() const { return static_cast<int64_t>(out_.size()); }

private:
    std::string out_;
    std::map<int64_t, std::pair<int64_t, int>> section_;   // num -> (offset, generation)
    std::map<int64_t, std::pair<int64_t, int>> compressed_;  // num -> (container, index)
    int64_t size_ = 0;
};

// A plain document of n pages: catalog 1, page tree 2, a shared font 3, and
// per page i (1-based) a page object 3 + 2i - 1 and a content stream 3 + 2i
// whose text shows "Page i". Ends with a correct classic xref and trailer.
inline std::string simple_pdf(int n, std::string_view media = "[0 0 612 792]") {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 1; i <= n; i++) kids += std::to_string(2 + 2 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " /MediaBox " +
                 std::string(media) + " /Resources << /Font << /F1 3 0 R >> >> >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 1; i <= n; i++) {
        int page = 2 + 2 * i, content = 3 + 2 * i;
        b.obj(page, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(content) + " 0 R >>");
        b.stream(content, "", "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i) + ") Tj ET");
    }
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// A document of n pages in groups of four under intermediate page tree nodes
// that hand their pages different inherited attributes: the root gives a
// MediaBox and inline resources naming font 3; group nodes add, in turn,
// nothing, /Rotate 90, a CropBox with another MediaBox, or resources by
// reference (object 4). Every fifth page has its own /Rotate 180, every
// seventh its own MediaBox. Each page draws a square at a position that
// depends on its number, so renderings of different pages differ. With
// parent_links false, no node or page carries /Parent.
inline std::string tree_pdf(int n, bool parent_links = true) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(4, "<< /Font << /F1 3 0 R >> >>");
    int64_t next = 5;
    std::string root_kids;
    for (int first = 1; first <= n; first += 4) {
        int last = std::min(n, first + 3);
        int group = (first - 1) / 4;
        int64_t node = next++;
        root_kids += std::to_string(node) + " 0 R ";
        std::string kids;
        for (int i = first; i <= last; i++) {
            int64_t page = next++, content = next++;
            kids += std::to_string(page) + " 0 R ";
            std::string dict = "<< /Type /Page";
            if (parent_links) dict += " /Parent " + std::to_string(node) + " 0 R";
            dict += " /Contents " + std::to_string(content) + " 0 R";
            if (i % 5 == 0) dict += " /Rotate 180";
            if (i % 7 == 0) dict += " /MediaBox [0 0 300.5 200.25]";
            dict += " >>";
            b.obj(page, dict);
            std::string draw = "0 0 1 rg " + std::to_string(10 + (i % 8) * 20) + " " +
                               std::to_string(10 + ((i / 8) % 12) * 20) + " 15 15 re f BT /F1 12 Tf 20 40 Td (P" +
                               std::to_string(i) + ") Tj ET";
            b.stream(content, "", draw);
        }
        std::string attrs[] = {"", " /Rotate 90", " /CropBox [10 20 190 280] /MediaBox [0 0 250 250]",
                               " /Resources 4 0 R"};
        std::string dict = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(last - first + 1);
        if (parent_links) dict += " /Parent 2 0 R";
        dict += attrs[group % 4] + " >>";
        b.obj(node, dict);
    }
    b.obj(2, "<< /Type /Pages /Kids [" + root_kids + "] /Count " + std::to_string(n) +
                 " /MediaBox [0 0 200 300] /Resources << /Font << /F1 3 0 R >> >> >>");
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// A five-page document with the structures that decide what a page needs:
//   1 catalog with an /AcroForm whose field 30 has the widgets 41 (page 1)
//     and 43 (page 3) as kids; each widget names 30 as its /Parent
//   2 root node: MediaBox, inline /Resources (font 20, shared image 21)
//   3 node (pages 1, 2) inheriting the root's inline resources
//   4 node (pages 3 to 5): /Rotate 90, /Resources 22 0 R (font 20, image 21,
//     graphics state 24)
//   5..9 pages 1..5; page 4 (8) has its own inline resources with the image
//     23 that no other page uses; page 5 (9) has two content streams
//   10..15 content streams, each showing "Marker-page-N" and drawing the
//     page's image
//   40 link on page 1 to page 3 (/Dest [7 0 R ...]); 44 link on page 3 to
//     page 1; 42 square annotation on page 2 with /P 6 0 R; widgets 41 and 43
//     carry /P to their page; 42 holds the text "Note-on-page-2"
//   45 and 47 the widgets' appearance streams, showing "AP-widget-A" and
//     "AP-widget-B"; 46 the square's
// With objstm, every object without stream data is stored in the object
// stream 50 and the file ends with the cross-reference stream 51.
inline std::string annotated_pdf(bool objstm = false) {
    PdfBuilder b;
    std::vector<std::pair<int64_t, std::string>> packed;
    auto obj = [&](int64_t num, const std::string &body) {
        if (objstm) packed.emplace_back(num, body);
        else b.obj(num, body);
    };
    obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [30 0 R] /DR << /Font << /F1 20 0 R >> >> "
           "/DA (/F1 10 Tf 0 g) >> >>");
    obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 5 /MediaBox [0 0 300 300] "
           "/Resources << /Font << /F1 20 0 R >> /XObject << /Img 21 0 R >> >> >>");
    obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>");
    obj(4, "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R 9 0 R] /Count 3 /Rotate 90 /Resources 22 0 R >>");
    obj(5, "<< /Type /Page /Parent 3 0 R /Contents 10 0 R /Annots [40 0 R 41 0 R] >>");
    obj(6, "<< /Type /Page /Parent 3 0 R /Contents 11 0 R /Annots [42 0 R] >>");
    obj(7, "<< /Type /Page /Parent 4 0 R /Contents 12 0 R /Annots [43 0 R 44 0 R] >>");
    obj(8, "<< /Type /Page /Parent 4 0 R /Contents 13 0 R "
           "/Resources << /Font << /F1 20 0 R >> /XObject << /Img 23 0 R >> >> >>");
    obj(9, "<< /Type /Page /Parent 4 0 R /Contents [14 0 R 15 0 R] >>");
    for (int page = 1; page <= 5; page++) {
        std::string draw = "q 40 0 0 40 " + std::to_string(20 + 30 * page) + " 100 cm /Img Do Q "
                           "BT /F1 14 Tf 20 " + std::to_string(250 - 20 * page) + " Td (Marker-page-" +
                           std::to_string(page) + ") Tj ET";
        b.stream(9 + page, "", draw);
    }
    b.stream(15, "", "0 0 1 rg 200 20 30 30 re f BT /F1 9 Tf 20 20 Td (Marker-page-5b) Tj ET");
    obj(20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string image = "/Type /XObject /Subtype /Image /Width 8 /Height 1 /ColorSpace /DeviceRGB "
                              "/BitsPerComponent 8";
    b.stream(21, image, "SHARED-IMAGE-ALL-PAGES-X");
    obj(22, "<< /Font << /F1 20 0 R >> /XObject << /Img 21 0 R >> /ExtGState << /G 24 0 R >> >>");
    b.stream(23, image, "UNIQUE-IMAGE-PAGE4-BYTES");
    obj(24, "<< /Type /ExtGState /CA 1 /ca 1 >>");
    obj(30, "<< /FT /Tx /T (name) /V (field-value) /Kids [41 0 R 43 0 R] >>");
    obj(40, "<< /Type /Annot /Subtype /Link /Rect [10 10 60 30] /Border [0 0 0] /Dest [7 0 R /XYZ 0 300 0] >>");
    obj(41, "<< /Type /Annot /Subtype /Widget /Parent 30 0 R /P 5 0 R /Rect [150 200 280 230] /F 4 "
            "/AP << /N 45 0 R >> >>");
    obj(42, "<< /Type /Annot /Subtype /Square /P 6 0 R /Rect [150 150 250 250] /C [1 0 0] /F 4 "
            "/Contents (Note-on-page-2) /AP << /N 46 0 R >> >>");
    obj(43, "<< /Type /Annot /Subtype /Widget /Parent 30 0 R /P 7 0 R /Rect [150 200 280 230] /F 4 "
            "/AP << /N 47 0 R >> >>");
    obj(44, "<< /Type /Annot /Subtype /Link /Rect [10 40 60 60] /Border [0 0 0] /Dest [5 0 R /Fit] >>");
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 130 30] "
                             "/Resources << /Font << /F1 20 0 R >> >>";
    b.stream(45, form, "0 1 0 rg 0 0 130 30 re f BT /F1 10 Tf 5 10 Td (AP-widget-A) Tj ET");
    b.stream(46, "/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "1 0 0 RG 4 w 2 2 96 96 re S");
    b.stream(47, form, "0 1 1 rg 0 0 130 30 re f BT /F1 10 Tf 5 10 Td (AP-widget-B) Tj ET");
    if (objstm) {
        b.object_stream(50, packed);
        b.xref_stream(51, "/Root 1 0 R");
    } else {
        b.xref_trailer("/Root 1 0 R");
    }
    return b.str();
}

// A private temporary directory, removed with its content at scope end.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quirecut-test-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::string &path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace qtest
