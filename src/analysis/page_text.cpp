// Text extraction (see page_text.hpp): fonts read into code -> text and
// code -> width tables, the content walked with the text state, and the
// glyphs' positions turned into spaces and line breaks.
//
// Format notes:
// - A glyph's origin in device space is (0, Ts) under
//   [Tfs*Th 0 0 Tfs 0 0] x Tm x CTM; after it the text matrix moves by
//   tx = (w0 * Tfs + Tc + Tw) * Th, where w0 is the glyph's width in text
//   space (/Widths / 1000, or times the FontMatrix for Type 3) and Tw
//   applies to the single byte 32 only. In vertical writing the move is
//   ty = -Tfs + Tc + Tw (the default vertical metrics).
// - A TJ number n moves the text matrix by -n / 1000 * Tfs * Th.
// - Td tx ty: Tlm = [1 0 0 1 tx ty] x Tlm, Tm = Tlm; TD also sets TL = -ty;
//   T* is 0 -TL Td; ' is T* then Tj; " sets Tw and Tc, then '.
// - A form XObject draws with its /Matrix concatenated to the CTM and its
//   own /Resources (the resources of what draws it when it has none).
#include "analysis/page_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "analysis/page_analysis.hpp"
#include "analysis/text_encodings.hpp"
#include "analysis/to_unicode.hpp"
#include "limits.hpp"
#include "object/parse.hpp"
#include "product/content_scan.hpp"
#include "product/filters.hpp"

namespace quirecut::analysis {

namespace {

using product::ContentOperand;
using product::OperandKind;

// Widths (thousandths of an em) of the printable ASCII glyphs of two
// standard fonts, for a simple font without /Widths: Helvetica (also used
// for other sans and unknown faces) and Times-Roman; Courier is 600 wide.
constexpr uint16_t helvetica_widths[95] = {
    278, 278, 355, 556, 556, 889, 667, 222, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778,
    722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278,
    278, 278, 469, 556, 222, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,
};
constexpr uint16_t times_widths[95] = {
    250, 333, 408, 500, 500, 833, 778, 333, 333, 333, 500, 564, 250, 333, 250, 278, 500, 500, 500, 500,
    500, 500, 500, 500, 500, 500, 278, 278, 564, 564, 564, 444, 921, 722, 667, 667, 722, 611, 556, 722,
    722, 333, 389, 722, 611, 889, 722, 722, 556, 722, 667, 556, 611, 722, 722, 944, 722, 722, 611, 333,
    278, 333, 469, 500, 333, 444, 500, 444, 500, 444, 333, 500, 500, 278, 278, 500, 278, 778, 500, 500,
    500, 500, 333, 389, 278, 500, 500, 722, 500, 500, 444, 480, 200, 480, 541,
};

// One font as text extraction needs it.
struct Font {
    bool composite = false;
    bool vertical = false;
    // Simple fonts: the text and width (text space units per unit of font
    // size) of each code.
    std::u32string text[256];
    double width[256] = {};
    // Type 0 fonts: how strings divide into codes, code -> text, and
    // widths by CID (the code itself for Identity encodings).
    std::vector<CodeSpaceRange> spaces;
    bool identity = false;
    struct WidthRange {
        uint32_t first, last;
        double w;
    };
    std::vector<WidthRange> cid_widths;  // sorted by first
    double default_width = 1.0;
    std::unique_ptr<ToUnicodeMap> to_unicode;

    double cid_width(uint32_t cid) const {
        auto it = std::upper_bound(cid_widths.begin(), cid_widths.end(), cid,
                                   [](uint32_t c, const WidthRange &r) { return c < r.first; });
        if (it != cid_widths.begin() && cid <= std::prev(it)->last) return std::prev(it)->w;
        return default_width;
    }
};

// A glyph of a shown string.
struct Glyph {
    std::u32string text;
    double width = 0;     // w0 (or the vertical advance), per unit of font size
    bool space_byte = false;  // the single byte 32, to which Tw applies
};

double number_of(const ContentOperand &o) {
    if (o.kind != OperandKind::number || o.bytes.size() > 64) return 0;
    char t[65];
    std::memcpy(t, o.bytes.data(), o.bytes.size());
    t[o.bytes.size()] = '\0';
    char *end = nullptr;
    const double v = std::strtod(t, &end);
    // Content numbers are bounded well inside what products of a few of
    // them can hold.
    return std::isfinite(v) ? std::clamp(v, -1e9, 1e9) : 0;
}

double finite(double v) { return std::isfinite(v) ? std::clamp(v, -1e9, 1e9) : 0; }

std::string name_of(const ContentOperand &o) {
    pdf::Value v;
    std::string text = "/";
    text.append(reinterpret_cast<const char *>(o.bytes.data()), o.bytes.size());
    if (pdf::parse_whole(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int64_t>(text.size()), &v) &&
        v.kind == pdf::Kind::name)
        return v.s;
    return std::string(reinterpret_cast<const char *>(o.bytes.data()), o.bytes.size());
}

// m = t x m
void concat(double *m, const double *t) {
    const double r[6] = {t[0] * m[0] + t[1] * m[2],        t[0] * m[1] + t[1] * m[3],
                         t[2] * m[0] + t[3] * m[2],        t[2] * m[1] + t[3] * m[3],
                         t[4] * m[0] + t[5] * m[2] + m[4], t[4] * m[1] + t[5] * m[3] + m[5]};
    for (int k = 0; k < 6; k++) m[k] = finite(r[k]);
}

// out = a x b
void times(const double *a, const double *b, double *out) {
    double m[6];
    std::memcpy(m, b, sizeof m);
    concat(m, a);
    std::memcpy(out, m, sizeof m);
}

struct TextState {
    std::shared_ptr<const Font> font;
    double size = 0, char_space = 0, word_space = 0, scale = 1, leading = 0, rise = 0;
};

struct GState {
    double ctm[6] = {1, 0, 0, 1, 0, 0};
    TextState ts;
};

class Extractor;

// One content stream's walk, with the resources it looks names up in.
class Walk : public product::ContentVisitor {
public:
    Walk(Extractor *x, const pdf::Value &resources, const GState &start, int depth)
        : x_(x), res_(resources), gs_(start), depth_(depth) {}
    void on_operator(std::string_view op, std::span<const ContentOperand> ops, bool overflow) override;
    void on_inline_image(const pdf::Value &, std::span<const uint8_t>) override {}

private:
    void move_line(double tx, double ty) {
        const double t[6] = {1, 0, 0, 1, tx, ty};
        concat(tlm_, t);
        std::memcpy(tm_, tlm_, sizeof tm_);
    }
    // The pen at the text matrix's origin (on the baseline, without rise).
    void pen_here();
    void show(const pdf::Value &s);
    void show_array(const pdf::Value &a);
    void set_font(const std::string &name, double size);
    void draw_xobject(const std::string &name);

    Extractor *x_;
    const pdf::Value &res_;
    GState gs_;
    std::vector<GState> saved_;
    double tm_[6] = {1, 0, 0, 1, 0, 0};
    double tlm_[6] = {1, 0, 0, 1, 0, 0};
    int depth_;
};

class Extractor {
public:
    Extractor(const product::Document &doc, PageText *out) : doc_(doc), out_(out) {}

    const product::Document &doc_;
    PageText *out_;
    product::DecodeBudget streams_;
    int visits_ = 0;
    std::map<int64_t, std::shared_ptr<const Font>> fonts_;  // by object number
    int fonts_read_ = 0;

    // The pen: where the previous string ended, in device space, with its
    // direction and size, for spaces and line breaks.
    bool pen_ = false;
    double pen_x_ = 0, pen_y_ = 0, dir_x_ = 1, dir_y_ = 0, pen_size_ = 0;

    pdf::Value deref(const pdf::Value &v) const { return doc_.deref(v); }
    pdf::Value get(const pdf::Value &dict, std::string_view key) const {
        const pdf::Value *v = dict.get(key);
        return v == nullptr ? pdf::Value{} : deref(*v);
    }

    // The dictionary of the stream object v refers to; false when none.
    bool stream_dict(const pdf::Value &v, int64_t *num, pdf::Value *dict) const {
        if (!v.is_ref()) return false;
        product::ObjectBytes b;
        if (!doc_.object_bytes(v.i, &b) || !b.is_stream) return false;
        if (!doc_.resolve(v.i, dict) || !dict->is_dict()) return false;
        *num = v.i;
        return true;
    }
    bool decoded(int64_t num, const pdf::Value &dict, std::vector<uint8_t> *out) {
        std::vector<uint8_t> keep;
        std::span<const uint8_t> data;
        if (doc_.decryptor() == nullptr) {
            product::ObjectBytes b;
            if (!doc_.object_bytes(num, &b) || !b.is_stream) return false;
            data = b.data;
        } else {
            if (!doc_.stream_bytes(num, &keep)) return false;
            data = keep;
        }
        auto resolver = [this](const pdf::Value &v) { return doc_.deref(v); };
        const product::DecodeStatus st = product::decode_stream(dict, data, out, &streams_, resolver);
        if (st == product::DecodeStatus::ok) return true;
        if (streams_.remaining == 0) out_->truncated = true;
        return false;
    }
    // A stream's decoded data, for a value that refers to one.
    bool stream_data(const pdf::Value &v, std::vector<uint8_t> *out) {
        int64_t num = 0;
        pdf::Value dict;
        return stream_dict(v, &num, &dict) && decoded(num, dict, out);
    }

    bool full() {
        if (out_->text.size() < text_max_page_text) return false;
        out_->truncated = true;
        return true;
    }
    void put_space() {
        if (!out_->text.empty() && out_->text.back() != ' ' && out_->text.back() != '\n' && !full())
            out_->text.push_back(' ');
    }
    void put_newline() {
        while (!out_->text.empty() && out_->text.back() == ' ') out_->text.pop_back();
        if (!out_->text.empty() && out_->text.back() != '\n' && !full()) out_->text.push_back('\n');
    }
    void put(char32_t c) {
        const uint32_t cp = static_cast<uint32_t>(c);
        if (cp == ' ' || cp == '\t' || cp == 0xA0) return put_space();
        if (cp == '\n' || cp == '\r') return put_newline();
        // Controls, noncharacters and the replacement character show nothing.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xFFFD || cp == 0xFFFE || cp == 0xFFFF) return;
        if (full()) return;
        // The Latin ligatures read as their letters, so that "office" is
        // found however it was set; so do U+F001 and U+F002, where the Mac
        // character set put fi and fl and where fonts' ToUnicode CMaps
        // (Chromium's among them) still map those glyphs.
        static constexpr const char *ligatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
        if (cp >= 0xFB00 && cp <= 0xFB06) {
            out_->text += ligatures[cp - 0xFB00];
            return;
        }
        if (cp == 0xF001 || cp == 0xF002) {
            out_->text += cp == 0xF001 ? "fi" : "fl";
            return;
        }
        append_utf8(&out_->text, cp);
    }

    // Before a string that starts at device point (x, y), written in
    // direction (dx, dy) at device size `size`: a line break or a space
    // where it stands apart from the previous one.
    void place(double x, double y, double dx, double dy, double size) {
        if (pen_) {
            const double ex = x - pen_x_, ey = y - pen_y_;
            const double along = ex * dir_x_ + ey * dir_y_;
            const double across = -ex * dir_y_ + ey * dir_x_;
            const double em = std::max(pen_size_, size);
            if (std::fabs(across) > 0.5 * em || dx * dir_x_ + dy * dir_y_ < 0.5) put_newline();
            else if (along > 0.2 * em || along < -em) put_space();
        }
        dir_x_ = dx;
        dir_y_ = dy;
        pen_size_ = size;
    }
    void pen_at(double x, double y) {
        pen_ = true;
        pen_x_ = x;
        pen_y_ = y;
    }

    void unreadable() { out_->unreadable = true; }

    // Walks a form (an annotation's appearance) from the page's default
    // space with matrix at, using its own resources or those given.
    void walk_form(int64_t num, const pdf::Value &dict, const pdf::Value &outer_res, const double *at) {
        std::vector<uint8_t> content;
        if (!decoded(num, dict, &content)) {
            unreadable();
            return;
        }
        GState gs;
        std::memcpy(gs.ctm, at, sizeof gs.ctm);
        const pdf::Value *rv = dict.get("Resources");
        if (rv != nullptr) {
            const pdf::Value res = deref(*rv);
            walk(content, res, gs, 1);
        } else {
            walk(content, outer_res, gs, 1);
        }
    }
    void annotations(const pdf::Value &page, const pdf::Value &res);

    void walk(std::span<const uint8_t> content, const pdf::Value &resources, const GState &start, int depth) {
        if (depth > text_max_depth || ++visits_ > text_max_visits) {
            unreadable();
            return;
        }
        Walk w(this, resources, start, depth);
        if (!product::walk_content(content, &w)) unreadable();
    }

    std::shared_ptr<const Font> font(const pdf::Value &ref);
    void read_simple(const pdf::Value &fd, Font *f);
    void read_composite(const pdf::Value &fd, Font *f);
    std::unique_ptr<ToUnicodeMap> read_cmap(const pdf::Value &v) {
        std::vector<uint8_t> data;
        if (!stream_data(v, &data)) return nullptr;
        auto m = std::make_unique<ToUnicodeMap>();
        m->parse(data);
        return m;
    }
};

// Whether a simple font has no standard text encoding of its own.
bool symbolic(const pdf::Value &flags, const std::string &base) {
    if (base.find("Symbol") != std::string::npos || base.find("Dingbats") != std::string::npos) return true;
    if (flags.kind != pdf::Kind::integer) return false;
    return (flags.i & 4) != 0 && (flags.i & 32) == 0;
}

void Extractor::read_simple(const pdf::Value &fd, Font *f) {
    const std::string base = get(fd, "BaseFont").s;
    const pdf::Value desc = get(fd, "FontDescriptor");
    const bool sym = symbolic(get(desc, "Flags"), base);
    const bool type3 = get(fd, "Subtype").is_name("Type3");

    // Widths: /FirstChar and /Widths, scaled by the FontMatrix for Type 3.
    double scale = 0.001;
    if (type3) {
        const pdf::Value fm = get(fd, "FontMatrix");
        if (fm.is_array() && fm.a.size() == 6) scale = finite(deref(fm.a[0]).number());
    }
    const pdf::Value mw = get(desc, "MissingWidth");
    double missing = mw.is_number() ? finite(mw.number()) : -1;
    const uint16_t *table = base.find("Times") != std::string::npos ? times_widths : helvetica_widths;
    const bool mono = base.find("Courier") != std::string::npos;
    for (int c = 0; c < 256; c++) {
        double w = missing >= 0 ? missing : mono ? 600 : c >= 32 && c < 127 ? table[c - 32] : 500;
        f->width[c] = w * (type3 ? scale : 0.001);
    }
    const pdf::Value widths = get(fd, "Widths");
    const pdf::Value first = get(fd, "FirstChar");
    if (widths.is_array() && first.kind == pdf::Kind::integer && first.i >= 0 && first.i < 256) {
        for (size_t k = 0; k < widths.a.size() && first.i + static_cast<int64_t>(k) < 256; k++)
            f->width[first.i + static_cast<int64_t>(k)] = finite(deref(widths.a[k]).number()) * scale;
    }

    // Text: the base encoding, then /Differences, then /ToUnicode.
    const pdf::Value enc = get(fd, "Encoding");
    BaseEncoding be = sym ? BaseEncoding::none : BaseEncoding::standard;
    if (enc.kind == pdf::Kind::name) {
        const BaseEncoding named = base_encoding_named(enc.s);
        if (named != BaseEncoding::none) be = named;
    } else if (enc.is_dict()) {
        const pdf::Value b = get(enc, "BaseEncoding");
        if (b.kind == pdf::Kind::name && base_encoding_named(b.s) != BaseEncoding::none) be = base_encoding_named(b.s);
        else if (type3) be = BaseEncoding::none;
    } else if (type3) {
        be = BaseEncoding::none;
    }
    for (int c = 0; c < 256; c++) {
        const uint8_t code = static_cast<uint8_t>(c);
        uint32_t cp = 0;
        if (be != BaseEncoding::none) cp = encoding_unicode(be, code);
        else if (sym && !type3 && ((c >= 0x20 && c < 0x7F) || c >= 0xA0)) cp = code;  // Latin-1, printable
        if (cp != 0) f->text[c] = std::u32string(1, static_cast<char32_t>(cp));
    }
    if (enc.is_dict()) {
        const pdf::Value diff = get(enc, "Differences");
        int64_t code = -1;
        for (const pdf::Value &item : diff.a) {
            const pdf::Value v = deref(item);
            if (v.kind == pdf::Kind::integer) {
                code = v.i;
            } else if (v.kind == pdf::Kind::name && code >= 0 && code < 256) {
                f->text[code++] = glyph_name_unicode(v.s);
            }
        }
    }
    const pdf::Value *tu = fd.get("ToUnicode");
    if (tu != nullptr) f->to_unicode = read_cmap(*tu);
    if (f->to_unicode && !f->to_unicode->empty()) {
        for (int c = 0; c < 256; c++) {
            std::u32string t;
            if (f->to_unicode->lookup(static_cast<uint32_t>(c), 1, &t)) f->text[c] = std::move(t);
        }
    }
    f->to_unicode.reset();
}

void Extractor::read_composite(const pdf::Value &fd, Font *f) {
    f->composite = true;
    const pdf::Value *ev = fd.get("Encoding");
    const pdf::Value enc = ev == nullptr ? pdf::Value{} : deref(*ev);
    if (enc.kind == pdf::Kind::name) {
        f->identity = enc.s == "Identity-H" || enc.s == "Identity-V";
        f->vertical = enc.s.size() > 2 && enc.s.compare(enc.s.size() - 2, 2, "-V") == 0;
    } else if (ev != nullptr) {
        if (auto cmap = read_cmap(*ev)) {
            f->spaces = cmap->spaces;
            f->vertical = cmap->vertical;
        }
    }
    const pdf::Value *tu = fd.get("ToUnicode");
    if (tu != nullptr) f->to_unicode = read_cmap(*tu);
    if (f->spaces.empty() && f->to_unicode && !f->identity) f->spaces = f->to_unicode->spaces;
    if (f->spaces.empty()) {
        CodeSpaceRange two;
        two.len = 2;
        two.hi[0] = two.hi[1] = 0xFF;
        f->spaces.push_back(two);
    }
    // Widths of the descendant CIDFont: /DW and /W.
    const pdf::Value kids = get(fd, "DescendantFonts");
    const pdf::Value cid = kids.is_array() && !kids.a.empty() ? deref(kids.a[0]) : pdf::Value{};
    const pdf::Value dw = get(cid, "DW");
    if (dw.is_number()) f->default_width = finite(dw.number()) / 1000;
    const pdf::Value w = get(cid, "W");
    for (size_t k = 0; k + 1 < w.a.size() && f->cid_widths.size() < text_max_width_entries;) {
        const pdf::Value c1 = deref(w.a[k]);
        const pdf::Value next = deref(w.a[k + 1]);
        if (c1.kind != pdf::Kind::integer || c1.i < 0 || c1.i > 0xFFFFFFFF) break;
        if (next.is_array()) {
            for (size_t j = 0; j < next.a.size() && c1.i + static_cast<int64_t>(j) <= 0xFFFFFFFF &&
                               f->cid_widths.size() < text_max_width_entries;
                 j++) {
                const uint32_t c = static_cast<uint32_t>(c1.i + static_cast<int64_t>(j));
                f->cid_widths.push_back({c, c, finite(deref(next.a[j]).number()) / 1000});
            }
            k += 2;
        } else if (k + 2 < w.a.size()) {
            const pdf::Value width = deref(w.a[k + 2]);
            if (next.kind != pdf::Kind::integer || next.i < c1.i || next.i > 0xFFFFFFFF) break;
            f->cid_widths.push_back(
                {static_cast<uint32_t>(c1.i), static_cast<uint32_t>(next.i), finite(width.number()) / 1000});
            k += 3;
        } else {
            break;
        }
    }
    std::stable_sort(f->cid_widths.begin(), f->cid_widths.end(),
                     [](const Font::WidthRange &a, const Font::WidthRange &b) { return a.first < b.first; });
}

std::shared_ptr<const Font> Extractor::font(const pdf::Value &ref) {
    if (ref.is_ref()) {
        if (auto it = fonts_.find(ref.i); it != fonts_.end()) return it->second;
    }
    if (++fonts_read_ > text_max_fonts) return nullptr;
    const pdf::Value fd = deref(ref);
    if (!fd.is_dict()) return nullptr;
    auto f = std::make_shared<Font>();
    if (get(fd, "Subtype").is_name("Type0")) read_composite(fd, f.get());
    else read_simple(fd, f.get());
    if (ref.is_ref()) fonts_[ref.i] = f;
    return f;
}

void Walk::set_font(const std::string &name, double size) {
    gs_.ts.size = size;
    const pdf::Value fonts = x_->get(res_, "Font");
    const pdf::Value *f = fonts.get(name);
    gs_.ts.font = f == nullptr ? nullptr : x_->font(*f);
}

// The glyphs of a string in the current font.
void glyphs_of(const Font &f, std::span<const uint8_t> s, std::vector<Glyph> *out) {
    out->clear();
    if (!f.composite) {
        for (uint8_t c : s) out->push_back(Glyph{f.text[c], f.width[c], c == 32});
        return;
    }
    for (size_t pos = 0; pos < s.size();) {
        uint32_t code = 0;
        int len = 1;
        const bool in_space = next_code(f.spaces, s, pos, &code, &len);
        Glyph g;
        if (in_space && f.to_unicode) f.to_unicode->lookup(code, len, &g.text);
        g.width = f.vertical ? 1.0 : f.identity ? f.cid_width(code) : f.default_width;
        g.space_byte = len == 1 && code == 32;
        out->push_back(std::move(g));
        pos += static_cast<size_t>(std::max(len, 1));
    }
}

void Walk::pen_here() {
    double end[6];
    times(tm_, gs_.ctm, end);
    x_->pen_at(end[4], end[5]);
}

void Walk::show(const pdf::Value &s) {
    if (s.kind != pdf::Kind::string) return;
    const TextState &ts = gs_.ts;
    // The text rendering matrix's direction and size, in device space.
    const double start[6] = {ts.size * ts.scale, 0, 0, ts.size, 0, ts.rise};
    double trm[6];
    times(start, tm_, trm);
    times(trm, gs_.ctm, trm);
    const bool vertical = ts.font && ts.font->vertical;
    double dx = vertical ? -trm[2] : trm[0], dy = vertical ? -trm[3] : trm[1];
    const double len = std::hypot(dx, dy);
    if (len > 0) {
        dx /= len;
        dy /= len;
    } else {
        dx = 1;
        dy = 0;
    }
    const double size = std::hypot(trm[2], trm[3]);
    // Placed by the baseline's origin: a rise (a superscript) stays on its line.
    double origin[6];
    times(tm_, gs_.ctm, origin);
    x_->place(origin[4], origin[5], dx, dy, size);
    if (ts.font) {
        std::vector<Glyph> glyphs;
        const auto *b = reinterpret_cast<const uint8_t *>(s.s.data());
        glyphs_of(*ts.font, std::span<const uint8_t>(b, s.s.size()), &glyphs);
        for (const Glyph &g : glyphs) {
            for (char32_t c : g.text) x_->put(c);
            const double extra = ts.char_space + (g.space_byte ? ts.word_space : 0);
            if (vertical) {
                const double t[6] = {1, 0, 0, 1, 0, finite(-g.width * ts.size + extra)};
                concat(tm_, t);
            } else {
                const double t[6] = {1, 0, 0, 1, finite((g.width * ts.size + extra) * ts.scale), 0};
                concat(tm_, t);
            }
        }
    }
    pen_here();
}

void Walk::show_array(const pdf::Value &a) {
    bool first = true;
    const bool vertical = gs_.ts.font && gs_.ts.font->vertical;
    for (const pdf::Value &e : a.a) {
        if (e.kind == pdf::Kind::string) {
            if (first) {
                show(e);
                first = false;
                continue;
            }
            // Within one TJ, only its numbers make spaces: the string goes
            // on from the pen without a placement test.
            const bool pen = x_->pen_;
            x_->pen_ = false;
            show(e);
            x_->pen_ = x_->pen_ || pen;
        } else if (e.is_number()) {
            const double n = finite(e.number());
            if (n < -200) x_->put_space();
            const double move = finite(-n / 1000 * gs_.ts.size);
            const double t[6] = {1, 0, 0, 1, vertical ? 0 : finite(move * gs_.ts.scale), vertical ? move : 0};
            concat(tm_, t);
            if (x_->pen_) pen_here();
        }
    }
}

void Walk::draw_xobject(const std::string &name) {
    const pdf::Value xobjects = x_->get(res_, "XObject");
    const pdf::Value *x = xobjects.get(name);
    int64_t num = 0;
    pdf::Value dict;
    if (x == nullptr || !x_->stream_dict(*x, &num, &dict)) return;
    if (!x_->get(dict, "Subtype").is_name("Form")) return;
    std::vector<uint8_t> content;
    if (!x_->decoded(num, dict, &content)) {
        x_->unreadable();
        return;
    }
    GState gs = gs_;
    const pdf::Value m = x_->get(dict, "Matrix");
    if (m.is_array() && m.a.size() == 6) {
        double t[6];
        for (size_t k = 0; k < 6; k++) t[k] = finite(x_->deref(m.a[k]).number());
        concat(gs.ctm, t);
    }
    const pdf::Value *rv = dict.get("Resources");
    if (rv != nullptr) {
        const pdf::Value res = x_->deref(*rv);
        x_->walk(content, res, gs, depth_ + 1);
    } else {
        x_->walk(content, res_, gs, depth_ + 1);
    }
}

void Walk::on_operator(std::string_view op, std::span<const ContentOperand> ops, bool overflow) {
    (void)overflow;
    auto num = [&](size_t k) { return ops.size() > k ? number_of(ops[ops.size() - 1 - k]) : 0.0; };
    // The last operand parsed as an object (a string or an array of them).
    auto last_value = [&](pdf::Value *v) {
        if (ops.empty()) return false;
        const ContentOperand &o = ops.back();
        int64_t pos = 0;
        return pdf::parse_value(o.bytes.data(), static_cast<int64_t>(o.bytes.size()), &pos, v);
    };
    if (x_->full()) return;
    if (op == "q") {
        if (saved_.size() < static_cast<size_t>(text_max_saved_states)) saved_.push_back(gs_);
    } else if (op == "Q") {
        if (!saved_.empty()) {
            gs_ = saved_.back();
            saved_.pop_back();
        }
    } else if (op == "cm" && ops.size() >= 6) {
        double t[6];
        for (size_t k = 0; k < 6; k++) t[k] = number_of(ops[ops.size() - 6 + k]);
        concat(gs_.ctm, t);
    } else if (op == "BT") {
        static constexpr double identity[6] = {1, 0, 0, 1, 0, 0};
        std::memcpy(tm_, identity, sizeof tm_);
        std::memcpy(tlm_, identity, sizeof tlm_);
    } else if (op == "Tf" && ops.size() >= 2 && ops[ops.size() - 2].kind == OperandKind::name) {
        set_font(name_of(ops[ops.size() - 2]), num(0));
    } else if (op == "Tc") {
        gs_.ts.char_space = num(0);
    } else if (op == "Tw") {
        gs_.ts.word_space = num(0);
    } else if (op == "Tz") {
        gs_.ts.scale = num(0) / 100;
    } else if (op == "TL") {
        gs_.ts.leading = num(0);
    } else if (op == "Ts") {
        gs_.ts.rise = num(0);
    } else if (op == "Td") {
        move_line(num(1), num(0));
    } else if (op == "TD") {
        gs_.ts.leading = -num(0);
        move_line(num(1), num(0));
    } else if (op == "Tm" && ops.size() >= 6) {
        for (size_t k = 0; k < 6; k++) tlm_[k] = number_of(ops[ops.size() - 6 + k]);
        std::memcpy(tm_, tlm_, sizeof tm_);
    } else if (op == "T*") {
        move_line(0, -gs_.ts.leading);
    } else if (op == "Tj" || op == "'" || op == "\"") {
        if (op == "\"" && ops.size() >= 3) {
            gs_.ts.word_space = num(2);
            gs_.ts.char_space = num(1);
        }
        if (op != "Tj") move_line(0, -gs_.ts.leading);
        pdf::Value v;
        if (last_value(&v)) show(v);
    } else if (op == "TJ") {
        pdf::Value v;
        if (last_value(&v) && v.is_array()) show_array(v);
    } else if (op == "Do" && !ops.empty() && ops.back().kind == OperandKind::name) {
        draw_xobject(name_of(ops.back()));
    }
}

// The numbers of a rectangle or matrix array (n of them), or false.
bool numbers(const Extractor &x, const pdf::Value &v, size_t n, double *out) {
    if (!v.is_array() || v.a.size() != n) return false;
    for (size_t k = 0; k < n; k++) {
        const pdf::Value e = x.deref(v.a[k]);
        if (!e.is_number()) return false;
        out[k] = finite(e.number());
    }
    return true;
}

// Annotations' normal appearances, as viewers (and pdftotext) show them:
// each appearance's bounding box, transformed by its /Matrix, is fitted
// to the annotation's /Rect. Hidden (flag 2) and not-viewed (flag 32)
// annotations show nothing.
void Extractor::annotations(const pdf::Value &page, const pdf::Value &res) {
    const pdf::Value annots = get(page, "Annots");
    for (const pdf::Value &av : annots.a) {
        if (full()) return;
        const pdf::Value an = deref(av);
        const pdf::Value flags = get(an, "F");
        if (flags.kind == pdf::Kind::integer && (flags.i & (2 | 32)) != 0) continue;
        const pdf::Value ap = get(an, "AP");
        const pdf::Value *n = ap.get("N");
        if (n == nullptr) continue;
        int64_t num = 0;
        pdf::Value dict;
        if (!stream_dict(*n, &num, &dict)) {
            const pdf::Value states = deref(*n);
            const pdf::Value as = get(an, "AS");
            const pdf::Value *chosen = as.kind == pdf::Kind::name ? states.get(as.s) : nullptr;
            if (chosen == nullptr || !stream_dict(*chosen, &num, &dict)) continue;
        }
        double rect[4], bbox[4], m[6] = {1, 0, 0, 1, 0, 0};
        if (!numbers(*this, get(an, "Rect"), 4, rect) || !numbers(*this, get(dict, "BBox"), 4, bbox)) continue;
        (void)numbers(*this, get(dict, "Matrix"), 6, m);
        // The box the matrix makes of the bounding box, then the map of
        // that box onto the rectangle.
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        for (int c = 0; c < 4; c++) {
            const double bx = bbox[c & 1 ? 2 : 0], by = bbox[c & 2 ? 3 : 1];
            const double px = bx * m[0] + by * m[2] + m[4], py = bx * m[1] + by * m[3] + m[5];
            lo[0] = std::min(lo[0], px), hi[0] = std::max(hi[0], px);
            lo[1] = std::min(lo[1], py), hi[1] = std::max(hi[1], py);
        }
        const double rx0 = std::min(rect[0], rect[2]), rx1 = std::max(rect[0], rect[2]);
        const double ry0 = std::min(rect[1], rect[3]), ry1 = std::max(rect[1], rect[3]);
        const double sx = hi[0] - lo[0] > 0 ? (rx1 - rx0) / (hi[0] - lo[0]) : 1;
        const double sy = hi[1] - lo[1] > 0 ? (ry1 - ry0) / (hi[1] - lo[1]) : 1;
        const double fit[6] = {sx, 0, 0, sy, rx0 - lo[0] * sx, ry0 - lo[1] * sy};
        double at[6];
        times(m, fit, at);
        walk_form(num, dict, res, at);
    }
}


}  // namespace

bool extract_page_text(const product::Document &doc, int32_t page, PageText *out, product::Error *err) {
    *out = PageText{};
    if (page < 1 || page > doc.page_count())
        return err->fail(product::Status::bad_page, "Page %d is out of range (document has %d pages)", page,
                         doc.page_count());
    try {
        const PageEntry &e = doc.pdf().pages[static_cast<size_t>(page - 1)];
        Extractor x(doc, out);
        x.streams_.remaining = text_max_page_bytes;
        pdf::Value pd;
        if (!doc.resolve(e.obj, &pd) || !pd.is_dict()) {
            x.unreadable();
            return true;
        }
        const pdf::Value res = page_resources(doc, e);
        const pdf::Value *contents = pd.get("Contents");
        std::vector<pdf::Value> parts;
        if (contents != nullptr) {
            int64_t num = 0;
            pdf::Value dict;
            if (x.stream_dict(*contents, &num, &dict)) parts.push_back(*contents);
            else if (const pdf::Value c = doc.deref(*contents); c.is_array()) parts = c.a;
        }
        // The parts of an array are one content stream, split anywhere
        // between tokens: they are joined before the walk.
        std::vector<uint8_t> content;
        for (const pdf::Value &part : parts) {
            std::vector<uint8_t> one;
            if (!x.stream_data(part, &one)) {
                x.unreadable();
                continue;
            }
            content.insert(content.end(), one.begin(), one.end());
            content.push_back('\n');
        }
        x.walk(content, res, GState{}, 0);
        x.annotations(pd, res);
        x.put_newline();
        return true;
    } catch (const std::bad_alloc &) {
        return err->fail(product::Status::out_of_memory, "Out of memory");
    } catch (const std::exception &) {
        return err->fail(product::Status::out_of_memory, "Out of memory");
    }
}

}  // namespace quirecut::analysis
