// Page analysis: the page's content walked with its graphics state (the
// current transformation matrix, fill and stroke colours, text rendering
// mode), forms, patterns and appearance streams followed, images decoded
// and their dark pixels weighed by the area they are placed on.
//
// Format notes:
// - An image fills the unit square of user space, so its area on the page
//   is |det CTM| (clipped here to the page's area, not to its shape).
// - Text rendering modes 0-2 and 4-6 paint glyphs; 3 paints nothing and 7
//   only adds to the clip.
// - Colour operators set a colour in the current space: g/G, rg/RG, k/K set
//   the space as well; cs/CS set the space and its initial colour (black,
//   or tint 1 for Separation and DeviceN); sc/SC/scn/SCN set components, or
//   a pattern's name in a /Pattern space.
#include "analysis/page_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "analysis/zbar_loader.hpp"

#include "analysis/image_decode.hpp"
#include "object/parse.hpp"
#include "product/content_scan.hpp"
#include "product/filters.hpp"

namespace quirecut::analysis {

namespace {

using product::ContentOperand;
using product::OperandKind;

// A colour as far as marking goes.
struct Colour {
    enum Kind { device, tint, pattern, other } kind = device;
    int comps = 1;
    double c[4] = {0, 0, 0, 0};  // black
    std::string pattern_name;    // the pattern's resource name

    bool white() const {
        if (kind == device) return luminance_of(c, comps) >= 255;
        if (kind == tint) return c[0] <= 0 && c[1] <= 0 && c[2] <= 0 && c[3] <= 0;
        return false;
    }
    int lum() const {
        if (kind == device) return luminance_of(c, comps);
        if (kind == tint) {
            const double t = 1 - std::min(1.0, c[0]);
            return luminance_of(&t, 1);
        }
        return 0;
    }
};

struct GState {
    double m[6] = {1, 0, 0, 1, 0, 0};
    Colour fill, stroke;
    int tr = 0;
};

double number_of(const ContentOperand &o) {
    if (o.kind != OperandKind::number) return 0;
    std::string t(reinterpret_cast<const char *>(o.bytes.data()), o.bytes.size());
    char *end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    return std::isfinite(v) ? v : 0;
}

std::string name_of(const ContentOperand &o) {
    std::string out;
    const auto *s = o.bytes.data();
    for (size_t i = 0; i < o.bytes.size(); i++) {
        auto hex = [](uint8_t ch) {
            return ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
        };
        if (s[i] == '#' && i + 2 < o.bytes.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 2;
        } else {
            out.push_back(static_cast<char>(s[i]));
        }
    }
    return out;
}

// Whether a string operand (or a TJ array) holds at least one byte to show.
bool shows_something(const ContentOperand &o) {
    const auto b = o.bytes;
    if (o.kind == OperandKind::string) {
        if (b.size() >= 2 && b[0] == '(') return b.size() > 2;
        for (size_t i = 1; i + 1 < b.size(); i++)
            if (b[i] != ' ' && b[i] != '\n' && b[i] != '\r' && b[i] != '\t') return true;
        return false;
    }
    if (o.kind == OperandKind::array) {
        for (size_t i = 0; i + 1 < b.size(); i++) {
            if (b[i] == '(' && b[i + 1] != ')') return true;
            if (b[i] == '<' && b[i + 1] != '>') return true;
        }
    }
    return false;
}

void concat(double *m, const double *t) {
    // m = t x m
    const double r[6] = {t[0] * m[0] + t[1] * m[2],         t[0] * m[1] + t[1] * m[3],
                         t[2] * m[0] + t[3] * m[2],         t[2] * m[1] + t[3] * m[3],
                         t[4] * m[0] + t[5] * m[2] + m[4], t[4] * m[1] + t[5] * m[3] + m[5]};
    std::memcpy(m, r, sizeof r);
}

struct ImageVerdict {
    bool judged = false;
    bool cluster = false;  // a cell of the image is dense with ink (writing, a signature), not specks
    bool inner_cluster = false;  // such a cell away from the image's edges
    double dark = 0;  // share of dark pixels
    std::string why;
};

// Dark pixels of an image, counted per square cell of about 1/64 of its
// shorter side: specks of scanner noise leave every cell sparse, while a
// stroke of writing fills a tenth of one (a cluster). Cells in the outer
// ring, within one cell of an edge, are told apart: a strip of shadow along
// a scanned sheet's edge fills them as densely as writing.
struct InkCount {
    uint64_t dark = 0;
    bool cluster = false, inner_cluster = false;
    // The rows holding ink, and the columns of the cells holding ink:
    // [x0, x1) x [y0, y1), empty when there is none.
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The cells where dark pixels are at least analysis_barcode_cell_share
    // percent, as a rectangle of pixels (empty when none): a symbol's bars
    // and modules are about half dark, lines of text much less.
    int64_t dx0 = 0, dy0 = 0, dx1 = 0, dy1 = 0;
};

// The 1 bits of a byte, and of eight bytes counted in parallel within the
// word (no popcount instruction is assumed of the processor).
uint32_t ones8(uint8_t b) {
    static constexpr uint8_t kOnes[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    return kOnes[b & 15] + kOnes[b >> 4];
}
uint32_t ones64(uint64_t w) {
    w = w - ((w >> 1) & 0x5555555555555555u);
    w = (w & 0x3333333333333333u) + ((w >> 2) & 0x3333333333333333u);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<uint32_t>((w * 0x0101010101010101u) >> 56);
}

// The 1 bits among bits [x0, x1) of a packed row (most significant bit
// first): the partial bytes at either end through masks, the bytes between
// eight at a time.
uint32_t ones_in(const uint8_t *row, int64_t x0, int64_t x1) {
    if (x0 >= x1) return 0;
    const int64_t b0 = x0 >> 3, b1 = (x1 - 1) >> 3;
    const uint8_t head = static_cast<uint8_t>(0xFFu >> (x0 & 7));
    const uint8_t tail = static_cast<uint8_t>(0xFFu << (7 - ((x1 - 1) & 7)));
    if (b0 == b1) return ones8(row[b0] & head & tail);
    uint32_t n = ones8(row[b0] & head) + ones8(row[b1] & tail);
    int64_t b = b0 + 1;
    for (; b + 8 <= b1; b += 8) {
        uint64_t w;
        std::memcpy(&w, row + b, 8);
        n += ones64(w);
    }
    for (; b < b1; b++) n += ones8(row[b]);
    return n;
}

InkCount count_ink(const GrayImage &g, int t) {
    InkCount r;
    const int64_t w = g.width, h = g.height;
    const int64_t cell = std::max<int64_t>(8, std::min(w, h) / 64);
    const int64_t cols = (w + cell - 1) / cell;
    std::vector<uint32_t> cells(static_cast<size_t>(cols));
    // Dark samples per column within the band (eight-bit images); a band
    // is at most analysis_max_image_side / 64 rows, so 16 bits hold it.
    std::vector<uint16_t> column(g.packed ? 0 : static_cast<size_t>(w));
    const size_t stride = g.stride();
    const bool dark0 = g.lum0 < t, dark1 = g.lum1 < t;
    if (g.packed && !dark0 && !dark1) return r;
    // A packed row's light byte: rows of only that hold no ink.
    const uint8_t light = dark1 ? 0x00 : 0xFF;
    const int64_t full = w / 8;
    const uint8_t tail_mask = static_cast<uint8_t>(0xFF00u >> (w & 7));
    bool band_inked = false;
    for (int64_t y = 0; y < h; y++) {
        const uint8_t *row = g.pixels.data() + static_cast<size_t>(y) * stride;
        bool inked = true;
        if (g.packed) {
            if (dark0 != dark1) {
                inked = false;
                const uint64_t light8 = light == 0 ? 0 : ~uint64_t{0};
                int64_t b = 0;
                for (; b + 8 <= full && !inked; b += 8) {
                    uint64_t word;
                    std::memcpy(&word, row + b, 8);
                    inked = word != light8;
                }
                for (; b < full && !inked; b++) inked = row[b] != light;
                if (!inked && (w & 7) != 0) inked = ((row[full] ^ light) & tail_mask) != 0;
            }
            if (inked)
                for (int64_t k = 0; k < cols; k++) {
                    const int64_t x0 = k * cell, x1 = std::min(w, x0 + cell);
                    const uint32_t ones = ones_in(row, x0, x1);
                    cells[static_cast<size_t>(k)] += (dark1 ? ones : 0) + (dark0 ? static_cast<uint32_t>(x1 - x0) - ones : 0);
                }
        } else {
            // Whole rows at a time (both loops vectorise): the darkest
            // sample first, then the dark ones added up per column, summed
            // per cell at the band's end.
            uint8_t lo = 255;
            for (int64_t x = 0; x < w; x++) lo = std::min(lo, row[x]);
            inked = lo < t;
            if (inked) {
                uint16_t *c = column.data();
                for (int64_t x = 0; x < w; x++) c[x] = static_cast<uint16_t>(c[x] + (row[x] < t));
            }
        }
        band_inked = band_inked || inked;
        if (inked) {
            if (r.y1 == 0) r.y0 = y;
            r.y1 = y + 1;
        }
        if ((y + 1) % cell == 0 || y + 1 == h) {
            if (band_inked && !g.packed) {
                for (int64_t k = 0; k < cols; k++) {
                    const int64_t x0 = k * cell, x1 = std::min(w, x0 + cell);
                    uint32_t n = 0;
                    for (int64_t x = x0; x < x1; x++) n += column[static_cast<size_t>(x)];
                    cells[static_cast<size_t>(k)] = n;
                }
                std::fill(column.begin(), column.end(), uint16_t{0});
            }
            if (band_inked) {
                const uint64_t rows = static_cast<uint64_t>((y % cell) + 1);
                const int64_t band0 = y - (y % cell);
                const bool edge_band = band0 < cell || band0 + cell > h - cell;
                for (int64_t k = 0; k < cols; k++) {
                    const uint64_t n = cells[static_cast<size_t>(k)];
                    if (n == 0) continue;
                    r.dark += n;
                    if (r.x1 == 0 || k * cell < r.x0) r.x0 = k * cell;
                    r.x1 = std::max(r.x1, std::min(w, (k + 1) * cell));
                    const uint64_t cw = static_cast<uint64_t>(std::min(cell, w - k * cell));
                    if (n * uint64_t{100} >= cw * rows * analysis_barcode_cell_share && n >= 8) {
                        if (r.dx1 == 0) {
                            r.dx0 = k * cell;
                            r.dy0 = band0;
                        }
                        r.dx0 = std::min(r.dx0, k * cell);
                        r.dx1 = std::max(r.dx1, k * cell + static_cast<int64_t>(cw));
                        r.dy1 = y + 1;
                    }
                    if (n * uint64_t{10} >= cw * rows && n >= 8) {
                        r.cluster = true;
                        if (!edge_band && k > 0 && (k + 1) * cell <= w - cell) r.inner_cluster = true;
                    }
                    cells[static_cast<size_t>(k)] = 0;
                }
            }
            band_inked = false;
        }
    }
    return r;
}

class Analyser;

// One content stream's walk, with the resources it looks names up in.
class Walk : public product::ContentVisitor {
public:
    Walk(Analyser *a, const pdf::Value &resources, const GState &start, int depth)
        : a_(a), res_(resources), gs_(start), depth_(depth) {}
    void on_operator(std::string_view op, std::span<const ContentOperand> ops, bool overflow) override;
    void on_inline_image(const pdf::Value &dict, std::span<const uint8_t> data) override;

private:
    void set_space(Colour *c, const std::string &name);
    void set_components(Colour *c, std::span<const ContentOperand> ops);
    void paint(const Colour &c);
    void draw_xobject(const std::string &name);
    Analyser *a_;
    const pdf::Value &res_;
    GState gs_;
    std::vector<GState> saved_;
    int depth_;
};

class Analyser {
public:
    Analyser(const product::Document &doc, const AnalysisOptions &opts, PageAnalysis *out)
        : doc_(doc), opts_(opts), out_(out) {}

    const product::Document &doc_;
    const AnalysisOptions &opts_;
    PageAnalysis *out_;
    double page_area_ = 1;
    ImageBudget budget_;
    product::DecodeBudget streams_;
    int visits_ = 0;
    std::map<int64_t, ImageVerdict> images_;  // by object number, for images drawn again

    pdf::Value deref(const pdf::Value &v) const { return doc_.deref(v); }

    // The dictionary of the stream object v refers to; false when none.
    bool stream_dict(const pdf::Value &v, int64_t *num, pdf::Value *dict) const {
        if (!v.is_ref()) return false;
        product::ObjectBytes b;
        if (!doc_.object_bytes(v.i, &b) || !b.is_stream) return false;
        if (!doc_.resolve(v.i, dict) || !dict->is_dict()) return false;
        *num = v.i;
        return true;
    }
    bool raw_data(int64_t num, std::vector<uint8_t> *keep, std::span<const uint8_t> *data) const {
        if (doc_.decryptor() == nullptr) {
            product::ObjectBytes b;
            if (!doc_.object_bytes(num, &b) || !b.is_stream) return false;
            *data = b.data;
            return true;
        }
        if (!doc_.stream_bytes(num, keep)) return false;
        *data = *keep;
        return true;
    }
    bool decoded(int64_t num, const pdf::Value &dict, std::vector<uint8_t> *out) {
        std::vector<uint8_t> keep;
        std::span<const uint8_t> data;
        if (!raw_data(num, &keep, &data)) return false;
        auto resolver = [this](const pdf::Value &v) { return doc_.deref(v); };
        return product::decode_stream(dict, data, out, &streams_, resolver) == product::DecodeStatus::ok;
    }

    void unreadable(const std::string &why) {
        out_->content_unreadable = true;
        if (out_->unjudged.size() < 64) out_->unjudged.push_back(why);
    }

    // Walks content with resources, from the state start.
    void walk(std::span<const uint8_t> content, const pdf::Value &resources, const GState &start, int depth) {
        if (depth > analysis_max_depth || ++visits_ > analysis_max_visits) {
            unreadable("content nested too deep or too often");
            return;
        }
        Walk w(this, resources, start, depth);
        if (!product::walk_content(content, &w)) unreadable("content stream that cannot be read with certainty");
    }

    // Walks a form (or tiling pattern, or appearance) stream.
    void walk_form(int64_t num, const pdf::Value &dict, const pdf::Value &outer_res, const GState &at, int depth) {
        std::vector<uint8_t> content;
        if (!decoded(num, dict, &content)) {
            unreadable("form or pattern content that cannot be decoded");
            return;
        }
        GState gs = at;
        const pdf::Value *mv = dict.get("Matrix");
        if (mv != nullptr) {
            const pdf::Value m = deref(*mv);
            if (m.is_array() && m.a.size() == 6) {
                double t[6];
                for (int k = 0; k < 6; k++) t[k] = deref(m.a[static_cast<size_t>(k)]).number();
                concat(gs.m, t);
            }
        }
        const pdf::Value *rv = dict.get("Resources");
        const pdf::Value res = rv != nullptr ? deref(*rv) : outer_res;
        walk(content, res, gs, depth + 1);
    }

    // Weighs an image placed with matrix m.
    void image(const pdf::Value &dict, std::span<const uint8_t> data, bool inl, int64_t num, const double *m,
               int fill_lum, const pdf::Value &resources) {
        ImageVerdict v;
        const bool is_mask = [&] {
            const pdf::Value *im = dict.get(inl ? "IM" : "ImageMask");
            if (im == nullptr && inl) im = dict.get("ImageMask");
            return im != nullptr && deref(*im).kind == pdf::Kind::boolean && deref(*im).b;
        }();
        // A mask's ink depends on the fill colour: not cached by number.
        auto it = num > 0 && !is_mask ? images_.find(num) : images_.end();
        if (it != images_.end()) {
            v = it->second;
        } else {
            ImageContext ctx;
            ctx.deref = [this](const pdf::Value &x) { return doc_.deref(x); };
            ctx.stream_data = [this](const pdf::Value &x, std::vector<uint8_t> *o) {
                int64_t n = 0;
                pdf::Value d;
                return stream_dict(x, &n, &d) && decoded(n, d, o);
            };
            ctx.named_color_space = [this, &resources](std::string_view name) {
                const pdf::Value *cs = resources.get("ColorSpace");
                if (cs == nullptr) return pdf::Value{};
                const pdf::Value csd = deref(*cs);
                const pdf::Value *e = csd.get(name);
                return e == nullptr ? pdf::Value{} : deref(*e);
            };
            // Only the judgement wanted: the decoder may stop once this
            // image's ink, placed, takes the page past the threshold (with
            // a margin for rounding), as the page is then not blank.
            const double placed = std::min(std::fabs(m[0] * m[3] - m[1] * m[2]), page_area_) / page_area_;
            if (!opts_.exact_ink && !opts_.barcodes && placed > 0) {
                ctx.dark_below = opts_.dark_below;
                ctx.enough = [this, placed](uint64_t dark, uint64_t pixels) {
                    const double share = static_cast<double>(dark) / static_cast<double>(std::max<uint64_t>(pixels, 1));
                    return out_->ink_ratio + share * placed >= opts_.ink_threshold * 1.001 + 1e-12;
                };
            }
            GrayImage g;
            const ImageStatus st = decode_image(dict, data, inl, fill_lum, ctx, &budget_, &g, &v.why);
            if (st == ImageStatus::ok) {
                v.judged = true;
                const InkCount ink = count_ink(g, opts_.dark_below);
                v.cluster = ink.cluster;
                v.inner_cluster = ink.inner_cluster;
                const uint64_t px = static_cast<uint64_t>(g.width) * static_cast<uint64_t>(g.height);
                v.dark = px == 0 ? 0 : static_cast<double>(ink.dark) / static_cast<double>(px);
                // A barcode's bars and modules fill cells densely (about
                // half dark): an image without such a cell carries none, and
                // is not scanned; a page of text alone has none.
                if (opts_.barcodes && ink.dx1 > ink.dx0) scan_barcodes(g, ink);
            } else if (v.why.empty()) {
                v.why = "image that cannot be decoded";
            }
            if (num > 0 && !is_mask) images_[num] = v;
        }
        if (!v.judged) {
            out_->images_unjudged++;
            if (out_->unjudged.size() < 64) out_->unjudged.push_back(v.why);
            return;
        }
        out_->images_judged++;
        const double area = std::min(std::fabs(m[0] * m[3] - m[1] * m[2]), page_area_);
        // On an image covering most of the page (a scan of the sheet), ink
        // dense only along its edges is the sheet's shadow or the scanner's
        // border, not writing.
        const bool sheet = area >= 0.5 * page_area_;
        if ((sheet ? v.inner_cluster : v.cluster) && v.dark > 0) out_->ink_cluster = true;
        out_->ink_ratio += v.dark * area / page_area_;
    }

#ifdef QUIRECUT_HAVE_ZBAR
    void scan_barcodes(const GrayImage &g, const InkCount &ink) {
        if (static_cast<int>(out_->barcodes.size()) >= analysis_max_barcodes) return;
        const Zbar *z = zbar_library();
        if (z == nullptr) return;  // callers that need barcodes ask first (barcodes_readable)
        // Only the part of the image holding the dense cells is scanned,
        // with a margin around it for the rest of a symbol whose cells are
        // lighter and for its quiet zones; never past the rows and columns
        // holding ink, as outside them no bar or module can lie.
        const int64_t margin = std::max<int64_t>(64, std::min(g.width, g.height) / 12);
        const int64_t x0 = std::max<int64_t>({0, ink.x0 - margin, ink.dx0 - margin}),
                      y0 = std::max<int64_t>({0, ink.y0 - margin, ink.dy0 - margin});
        const int64_t x1 = std::min({g.width, ink.x1 + margin, ink.dx1 + margin}),
                      y1 = std::min({g.height, ink.y1 + margin, ink.dy1 + margin});
        if (x1 <= x0 || y1 <= y0) return;
        std::vector<uint8_t> keep;
        const std::span<const uint8_t> lum = luminance_bytes(g, x0, y0, x1 - x0, y1 - y0, &keep);
        zbar::zbar_image_scanner_t *scanner = z->image_scanner_create();
        if (scanner == nullptr) return;
        z->image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
        for (zbar::zbar_symbol_type_t t : {zbar::ZBAR_QRCODE, zbar::ZBAR_CODE128, zbar::ZBAR_CODE39, zbar::ZBAR_EAN13,
                                           zbar::ZBAR_EAN8, zbar::ZBAR_I25})
            z->image_scanner_set_config(scanner, t, zbar::ZBAR_CFG_ENABLE, 1);
        // Every second row and column is scanned: a symbol's bars and a QR
        // code's finder patterns span several of them at any resolution a
        // symbol is printed to be read at, and the scan takes half the time.
        z->image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_X_DENSITY, analysis_barcode_scan_density);
        z->image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_Y_DENSITY, analysis_barcode_scan_density);
        zbar::zbar_image_t *img = z->image_create();
        if (img == nullptr) {
            z->image_scanner_destroy(scanner);
            return;
        }
        z->image_set_format(img, zbar_fourcc('Y', '8', '0', '0'));
        z->image_set_size(img, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0));
        z->image_set_data(img, lum.data(), lum.size(), nullptr);
        if (z->scan_image(scanner, img) > 0) {
            for (const zbar::zbar_symbol_t *s = z->image_first_symbol(img); s != nullptr; s = z->symbol_next(s)) {
                if (static_cast<int>(out_->barcodes.size()) >= analysis_max_barcodes) break;
                const char *d = z->symbol_get_data(s);
                const unsigned len = z->symbol_get_data_length(s);
                Barcode b;
                b.type = z->get_symbol_name(z->symbol_get_type(s));
                b.text.assign(d, std::min<size_t>(len, analysis_max_barcode_text));
                out_->barcodes.push_back(std::move(b));
            }
        }
        z->image_destroy(img);
        z->image_scanner_destroy(scanner);
    }
#else
    void scan_barcodes(const GrayImage &, const InkCount &) {}  // no barcodes read in this build
#endif
};

void Walk::set_space(Colour *c, const std::string &name) {
    *c = Colour{};
    if (name == "DeviceGray" || name == "G" || name == "CalGray") return;
    if (name == "DeviceRGB" || name == "RGB") {
        c->comps = 3;
        return;
    }
    if (name == "DeviceCMYK" || name == "CMYK") {
        c->comps = 4;
        c->c[3] = 1;
        return;
    }
    if (name == "Pattern") {
        c->kind = Colour::pattern;
        return;
    }
    const pdf::Value *csd_v = res_.get("ColorSpace");
    const pdf::Value csd = csd_v == nullptr ? pdf::Value{} : a_->deref(*csd_v);
    const pdf::Value *e = csd.get(name);
    const pdf::Value cs = e == nullptr ? pdf::Value{} : a_->deref(*e);
    const pdf::Value fam = cs.is_array() && !cs.a.empty() ? a_->deref(cs.a[0]) : cs;
    if (fam.kind != pdf::Kind::name) {
        c->kind = Colour::other;
        return;
    }
    if (fam.s == "ICCBased" && cs.a.size() >= 2) {
        int64_t num = 0;
        pdf::Value d;
        const pdf::Value *n = a_->stream_dict(cs.a[1], &num, &d) ? d.get("N") : nullptr;
        const int64_t comps = n != nullptr && n->kind == pdf::Kind::integer ? n->i : 0;
        if (comps == 1 || comps == 3 || comps == 4) {
            set_space(c, comps == 1 ? "DeviceGray" : comps == 3 ? "DeviceRGB" : "DeviceCMYK");
            return;
        }
    } else if (fam.s == "CalRGB" || fam.s == "CalGray" || fam.s == "DeviceGray" || fam.s == "DeviceRGB" ||
               fam.s == "DeviceCMYK") {
        set_space(c, fam.s == "CalRGB" ? "DeviceRGB" : fam.s == "CalGray" ? "DeviceGray" : fam.s);
        return;
    } else if (fam.s == "Separation" || fam.s == "DeviceN") {
        c->kind = Colour::tint;
        c->c[0] = 1;
        return;
    } else if (fam.s == "Pattern") {
        c->kind = Colour::pattern;
        return;
    }
    c->kind = Colour::other;
}

void Walk::set_components(Colour *c, std::span<const ContentOperand> ops) {
    if (c->kind == Colour::pattern) {
        c->pattern_name.clear();
        if (!ops.empty() && ops.back().kind == OperandKind::name) c->pattern_name = name_of(ops.back());
        return;
    }
    if (c->kind == Colour::tint) {
        double t = 0;
        for (const ContentOperand &o : ops) t = std::max(t, number_of(o));
        c->c[0] = t;
        return;
    }
    if (c->kind != Colour::device) return;
    for (int k = 0; k < c->comps && k < static_cast<int>(ops.size()); k++) c->c[k] = number_of(ops[static_cast<size_t>(k)]);
}

void Walk::paint(const Colour &c) {
    if (c.kind == Colour::pattern) {
        const pdf::Value *pd_v = res_.get("Pattern");
        const pdf::Value pd = pd_v == nullptr ? pdf::Value{} : a_->deref(*pd_v);
        const pdf::Value *p = pd.get(c.pattern_name);
        int64_t num = 0;
        pdf::Value dict;
        if (p != nullptr && a_->stream_dict(*p, &num, &dict)) {
            // A tiling pattern: its cell marks the page when anything in it
            // does. The cell is walked from the default space; what it
            // paints counts as vector marks.
            PageAnalysis cell;
            PageAnalysis *keep = a_->out_;
            a_->out_ = &cell;
            GState at;
            at.fill = c.kind == Colour::pattern ? Colour{} : c;
            a_->walk_form(num, dict, res_, at, depth_);
            a_->out_ = keep;
            const bool marked = cell.text_shown || cell.vector_marks || cell.ink_ratio > 0 || cell.images_unjudged > 0 ||
                                cell.content_unreadable;
            if (cell.content_unreadable || cell.images_unjudged > 0) a_->unreadable("tiling pattern not judged");
            if (marked) a_->out_->vector_marks = true;
            return;
        }
        a_->out_->vector_marks = true;  // a shading pattern, or one that cannot be read
        return;
    }
    if (!c.white()) a_->out_->vector_marks = true;
}

void Walk::draw_xobject(const std::string &name) {
    const pdf::Value *xd_v = res_.get("XObject");
    const pdf::Value xd = xd_v == nullptr ? pdf::Value{} : a_->deref(*xd_v);
    const pdf::Value *x = xd.get(name);
    int64_t num = 0;
    pdf::Value dict;
    if (x == nullptr || !a_->stream_dict(*x, &num, &dict)) return;  // draws nothing
    const pdf::Value *st = dict.get("Subtype");
    const pdf::Value sub = st == nullptr ? pdf::Value{} : a_->deref(*st);
    if (sub.is_name("Image")) {
        std::vector<uint8_t> keep;
        std::span<const uint8_t> data;
        if (!a_->raw_data(num, &keep, &data)) {
            a_->out_->images_unjudged++;
            a_->out_->unjudged.push_back("image data that cannot be read");
            return;
        }
        a_->image(dict, data, false, num, gs_.m, gs_.fill.lum(), res_);
    } else if (sub.is_name("Form")) {
        a_->walk_form(num, dict, res_, gs_, depth_);
    }
}

void Walk::on_inline_image(const pdf::Value &dict, std::span<const uint8_t> data) {
    a_->image(dict, data, true, 0, gs_.m, gs_.fill.lum(), res_);
}

void Walk::on_operator(std::string_view op, std::span<const ContentOperand> ops, bool overflow) {
    (void)overflow;
    auto nums = [&](size_t k) { return ops.size() > k ? number_of(ops[ops.size() - 1 - k]) : 0.0; };
    if (op == "q") {
        if (saved_.size() < static_cast<size_t>(analysis_max_saved_states)) saved_.push_back(gs_);
    } else if (op == "Q") {
        if (!saved_.empty()) {
            gs_ = saved_.back();
            saved_.pop_back();
        }
    } else if (op == "cm" && ops.size() >= 6) {
        double t[6];
        for (size_t k = 0; k < 6; k++) t[k] = number_of(ops[ops.size() - 6 + k]);
        concat(gs_.m, t);
    } else if (op == "g" || op == "G") {
        Colour &c = op == "g" ? gs_.fill : gs_.stroke;
        c = Colour{};
        c.c[0] = nums(0);
    } else if (op == "rg" || op == "RG") {
        Colour &c = op == "rg" ? gs_.fill : gs_.stroke;
        c = Colour{};
        c.comps = 3;
        for (int k = 0; k < 3; k++) c.c[k] = nums(static_cast<size_t>(2 - k));
    } else if (op == "k" || op == "K") {
        Colour &c = op == "k" ? gs_.fill : gs_.stroke;
        c = Colour{};
        c.comps = 4;
        for (int k = 0; k < 4; k++) c.c[k] = nums(static_cast<size_t>(3 - k));
    } else if ((op == "cs" || op == "CS") && !ops.empty() && ops.back().kind == OperandKind::name) {
        set_space(op == "cs" ? &gs_.fill : &gs_.stroke, name_of(ops.back()));
    } else if (op == "sc" || op == "scn") {
        set_components(&gs_.fill, ops);
    } else if (op == "SC" || op == "SCN") {
        set_components(&gs_.stroke, ops);
    } else if (op == "f" || op == "F" || op == "f*") {
        paint(gs_.fill);
    } else if (op == "S" || op == "s") {
        paint(gs_.stroke);
    } else if (op == "B" || op == "B*" || op == "b" || op == "b*") {
        paint(gs_.fill);
        paint(gs_.stroke);
    } else if (op == "sh") {
        a_->out_->vector_marks = true;
    } else if (op == "Tr") {
        // A mode outside 0..7 is no mode: the text stays visible.
        const double mode = nums(0);
        gs_.tr = mode >= 0 && mode < 8 ? static_cast<int>(mode) : 0;
    } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
        if (gs_.tr != 3 && gs_.tr != 7 && !ops.empty() && shows_something(ops.back())) a_->out_->text_shown = true;
    } else if (op == "Do" && !ops.empty() && ops.back().kind == OperandKind::name) {
        draw_xobject(name_of(ops.back()));
    } else if (op == "d0" || op == "d1" || op == "BT" || op == "ET") {
        // nothing drawn by themselves
    }
}


}  // namespace

pdf::Value page_resources(const product::Document &doc, const PageEntry &e) {
    if (e.res_obj > 0) {
        pdf::Value v;
        if (doc.resolve(e.res_obj, &v)) return v;
        return pdf::Value{};
    }
    if (e.res_obj == -1 && e.res_inline) {
        pdf::Value v;
        const std::string &t = *e.res_inline;
        if (pdf::parse_whole(reinterpret_cast<const uint8_t *>(t.data()), static_cast<int64_t>(t.size()), &v))
            return doc.deref(v);
    }
    return pdf::Value{};
}

bool analyse_page(const product::Document &doc, int32_t page, const AnalysisOptions &opts, PageAnalysis *out,
                  product::Error *err) {
    *out = PageAnalysis{};
    if (page < 1 || page > doc.page_count())
        return err->fail(product::Status::bad_page, "Page %d is out of range (document has %d pages)", page,
                         doc.page_count());
    try {
        const PageEntry &e = doc.pdf().pages[static_cast<size_t>(page - 1)];
        const double *box = e.has_crop ? e.crop : e.media;
        Analyser a(doc, opts, out);
        a.page_area_ = std::fabs((box[2] - box[0]) * (box[3] - box[1]));
        if (!(a.page_area_ > 0)) a.page_area_ = 612.0 * 792.0;
        a.streams_.remaining = analysis_max_page_bytes;
        pdf::Value pd;
        if (!doc.resolve(e.obj, &pd) || !pd.is_dict()) {
            a.unreadable("page object that cannot be read");
        } else {
            const pdf::Value res = page_resources(doc, e);
            const pdf::Value *contents = pd.get("Contents");
            std::vector<pdf::Value> parts;
            if (contents != nullptr) {
                const pdf::Value c = contents->is_ref() ? doc.deref(*contents) : *contents;
                int64_t num = 0;
                pdf::Value dict;
                if (a.stream_dict(*contents, &num, &dict)) parts.push_back(*contents);
                else if (c.is_array()) parts = c.a;
            }
            std::vector<uint8_t> content;
            for (const pdf::Value &part : parts) {
                int64_t num = 0;
                pdf::Value dict;
                if (!a.stream_dict(part, &num, &dict)) continue;  // draws nothing
                std::vector<uint8_t> one;
                if (!a.decoded(num, dict, &one)) {
                    a.unreadable("content stream that cannot be decoded");
                    continue;
                }
                content.insert(content.end(), one.begin(), one.end());
                content.push_back('\n');
            }
            a.walk(content, res, GState{}, 0);
            // Annotations: their normal appearance, unless hidden.
            const pdf::Value *annots_v = pd.get("Annots");
            const pdf::Value annots = annots_v == nullptr ? pdf::Value{} : doc.deref(*annots_v);
            for (const pdf::Value &av : annots.a) {
                const pdf::Value an = doc.deref(av);
                const pdf::Value *f = an.get("F");
                if (f != nullptr && (doc.deref(*f).i & 2) != 0) continue;
                const pdf::Value *ap_v = an.get("AP");
                if (ap_v == nullptr) continue;
                const pdf::Value ap = doc.deref(*ap_v);
                const pdf::Value *n = ap.get("N");
                if (n == nullptr) continue;
                int64_t num = 0;
                pdf::Value dict;
                if (!a.stream_dict(*n, &num, &dict)) {
                    const pdf::Value states = doc.deref(*n);
                    const pdf::Value *as = an.get("AS");
                    const pdf::Value *chosen = as == nullptr ? nullptr : states.get(doc.deref(*as).s);
                    if (chosen == nullptr || !a.stream_dict(*chosen, &num, &dict)) continue;
                }
                a.walk_form(num, dict, res, GState{}, 0);
            }
        }
        out->ink_ratio = std::min(out->ink_ratio, 1.0);
        const bool marked = out->text_shown || out->vector_marks || out->images_unjudged > 0 || out->content_unreadable ||
                            out->ink_cluster;
        // A page with no ink at all is blank at any threshold, 0 too.
        out->blank = !marked && (out->ink_ratio < opts.ink_threshold || out->ink_ratio == 0);
        return true;
    } catch (const std::bad_alloc &) {
        return err->fail(product::Status::out_of_memory, "Out of memory");
    } catch (const std::exception &) {
        return err->fail(product::Status::out_of_memory, "Out of memory");
    }
}

}  // namespace quirecut::analysis
