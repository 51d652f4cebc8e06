// The quirecut command-line tool (see commands.hpp). Relies on the public
// C interface for count and for the --full mode, on the product writer
// (product/product.hpp) for the compact files otherwise, on the library's
// output naming (split_names.hpp) to name the files a split writes, and on
// the PAGES parser in pages.hpp.
#include "commands.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "pages.hpp"
#include "product/product.hpp"
#include "quirecut.h"
#include "split_names.hpp"

#ifndef QUIRECUT_VERSION
#define QUIRECUT_VERSION "unknown"
#endif

namespace quirecut::cli {
namespace {

struct Command {
    std::string_view name;
    std::string_view synopsis;  // arguments after the command name
    std::string_view help;      // what it does, shown by "quirecut NAME --help"
};

constexpr std::string_view kPagesHelp =
    "PAGES is a comma-separated list of items:\n"
    "  N     page N\n"
    "  N-M   pages N to M, in descending order when N > M\n"
    "  N-    page N to the last page\n"
    "for example 1-3,7,5- or 4-1. Pages are numbered from 1.\n";

constexpr std::string_view kModesHelp =
    "Output modes of split, extract and remove:\n"
    "  (default)  compact: each file holds only what its own pages use: the\n"
    "             pages with the attributes they inherited, their contents,\n"
    "             resources and annotations, and whatever those refer to.\n"
    "             Nothing that only other pages use (their contents, images,\n"
    "             annotations) and nothing of the input's page tree is written;\n"
    "             a link to a page that is not in the file reads as null. Objects\n"
    "             are renumbered from 1; a page listed twice is written twice;\n"
    "             object streams are kept when the input has them.\n"
    "  --full     each file is exactly what the library's C functions write:\n"
    "             the pages and every object they reach, /Parent included, so\n"
    "             the input's page tree and every other page with its contents\n"
    "             travel along, unreachable from the new page tree; each file is\n"
    "             about as large as the input's page content.\n"
    "             It keeps the input's object numbers and writes PDF 1.4.\n";

constexpr Command kCommands[] = {
    {"count", "FILE", "Prints the number of pages of FILE.\n"},
    {"split", "FILE DIR [--every N] [--full]",
     "Writes one file per page of FILE into DIR (page_001.pdf, page_002.pdf, ...),\n"
     "or with --every N files of N pages each, the last one possibly shorter\n"
     "(split_001.pdf, split_002.pdf, ...). DIR and its missing parents are\n"
     "created. Prints the name of each file written, one per line.\n"},
    {"extract", "FILE PAGES OUT [--full]",
     "Writes the pages listed in PAGES, in the order listed, to the new file OUT.\n"
     "A page listed twice appears twice.\n"},
    {"remove", "FILE PAGES OUT [--full]",
     "Writes every page of FILE except those listed in PAGES, in their original\n"
     "order, to the new file OUT. In the compact mode nothing that only the\n"
     "removed pages used is in OUT.\n"},
};

const Command *find_command(std::string_view name) {
    for (const Command &c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

void print_main_help(std::ostream &out) {
    out << "quirecut " QUIRECUT_VERSION " -- split PDF files\n\nusage:";
    bool first = true;
    for (const Command &c : kCommands) {
        out << (first ? " " : "       ") << "quirecut " << c.name << " " << c.synopsis << "\n";
        first = false;
    }
    out << "       quirecut COMMAND --help\n"
           "       quirecut --help | --version\n\n"
           "commands:\n"
           "  count    print the page count\n"
           "  split    one file per page, or files of N pages, into a directory\n"
           "  extract  the listed pages, in the listed order, into one file\n"
           "  remove   every page except the listed ones into one file\n\n"
        << kPagesHelp << "\n"
        << kModesHelp
        << "\nexit status: 0 success; 1 the library failed, with its message after\n"
           "\"quirecut: \" on standard error; 2 usage error.\n";
}

void print_command_help(const Command &c, std::ostream &out) {
    out << "usage: quirecut " << c.name << " " << c.synopsis << "\n\n" << c.help;
    if (c.name == "extract" || c.name == "remove") out << "\n" << kPagesHelp;
    if (c.name != "count") out << "\n" << kModesHelp;
}

int usage_error(std::ostream &err, const std::string &message, const Command *c) {
    err << "quirecut: " << message << "\n";
    if (c != nullptr)
        err << "usage: quirecut " << c->name << " " << c->synopsis << "\n";
    else
        err << "usage: quirecut count|split|extract|remove ... (see quirecut --help)\n";
    return kExitUsage;
}

int library_failure(std::ostream &err) {
    err << "quirecut: " << quirecut_last_error() << "\n";
    return kExitFailure;
}

// A positive whole number up to INT_MAX, digits only.
bool parse_positive(std::string_view s, int32_t *value) {
    if (s.empty()) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > INT32_MAX) return false;
    }
    if (v == 0) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// Arguments of one command after option handling.
struct Parsed {
    std::vector<std::string> positional;
    int32_t every = 0;  // split --every N; 0 when absent
    bool full = false;  // --full: the library's exported operations' output
    bool help = false;
};

// Separates options from positional arguments. Options are "--help", "-h",
// for split, extract and remove "--full", and for split "--every N" /
// "--every=N"; "--" ends the options. Any
// other argument of two or more characters starting with "--" is unknown;
// "-" and "-5" are positional, so that PAGES errors name them.
bool parse_args(const Command &c, const std::vector<std::string> &args, Parsed *p, std::string *why) {
    bool options = true;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &a = args[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            p->help = true;
        } else if (options && c.name != "count" && a == "--full") {
            p->full = true;
        } else if (options && c.name == "split" && (a == "--every" || a.rfind("--every=", 0) == 0)) {
            std::string value;
            if (a == "--every") {
                if (i + 1 >= args.size()) {
                    *why = "--every needs a number of pages";
                    return false;
                }
                value = args[++i];
            } else {
                value = a.substr(8);
            }
            if (!parse_positive(value, &p->every)) {
                *why = "--every needs a whole number of pages from 1, not '" + value + "'";
                return false;
            }
        } else if (options && a.size() >= 2 && a.rfind("--", 0) == 0) {
            *why = "unknown option '" + a + "'";
            return false;
        } else {
            p->positional.push_back(a);
        }
    }
    return true;
}

// ---- Compact files, cut by the product writer. The checks and messages
// are those of the exported operations.

struct Compact {
    std::unique_ptr<product::Document> doc;
    std::string error;         // the message of the first failure
    std::vector<uint8_t> out;  // the file being written, its block reused from file to file
};

// The loader's message without the system's reason that the product
// appends to it.
std::string load_message(const product::Error &e) {
    std::string m = e.message;
    if (e.sys_errno != 0) {
        const std::string reason = std::string(": ") + std::strerror(e.sys_errno);
        if (m.size() >= reason.size() && m.compare(m.size() - reason.size(), reason.size(), reason) == 0)
            m.resize(m.size() - reason.size());
    }
    return m;
}

bool compact_open(const std::string &file, Compact *c) {
    product::Error e;
    c->doc = product::Document::open_file(file.c_str(), product::OpenOptions{}, &e);
    if (!c->doc) c->error = load_message(e);
    return c->doc != nullptr;
}

// Writes the pages list (valid, in output order) of doc to path, building
// it in c->out; on failure c->error says why.
bool write_file_of(const product::Document &doc, const std::vector<int32_t> &list, const std::string &path, Compact *c) {
    std::vector<uint8_t> &bytes = c->out;
    product::Error e;
    if (!doc.write(list, product::WriteOptions{}, &bytes, &e)) {
        c->error = e.message;
        return false;
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        c->error = "Cannot open output file '" + path + "' for writing";
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0) ok = false;
    if (!ok) c->error = "Write error while saving to '" + path + "'";
    return ok;
}

bool compact_write(Compact *c, const std::vector<int32_t> &list, const std::string &path) {
    return write_file_of(*c->doc, list, path, c);
}

int compact_failure(const Compact &c, std::ostream &err) {
    err << "quirecut: " << c.error << "\n";
    return kExitFailure;
}

// One file per page, or per chunk of pages, named as the exports name them.
// The files are cut on a few threads at once (the document is read-only and
// each output is built in its own buffer); when some fail, the first
// failing file's message is reported.
int compact_split(const std::string &file, const std::string &dir, int32_t every, int32_t *count, std::ostream &err) {
    Compact c;
    if (dir.empty()) {
        c.error = "NULL or empty output directory";
        return compact_failure(c, err);
    }
    if (!compact_open(file, &c)) return compact_failure(c, err);
    const std::string text = output_dir_text(dir.c_str());
    make_dir_recursive(text);
    *count = c.doc->page_count();
    const std::vector<std::string> names = split_output_names(dir, *count, every);
    const int32_t per = every > 0 ? every : 1;
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::string> errors(names.size());
    auto work = [&] {
        Compact w;
        for (size_t k; !failed.load() && (k = next.fetch_add(1)) < names.size();) {
            std::vector<int32_t> list;
            const int64_t first = static_cast<int64_t>(k) * per + 1;
            for (int64_t p = first; p < first + per && p <= *count; p++) list.push_back(static_cast<int32_t>(p));
            if (!write_file_of(*c.doc, list, names[k], &w)) {
                errors[k] = w.error;
                failed.store(true);
            }
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads && t < names.size(); t++) pool.emplace_back(work);
    work();
    for (std::thread &t : pool) t.join();
    for (const std::string &e : errors) {
        if (e.empty()) continue;
        c.error = e;
        return compact_failure(c, err);
    }
    return kExitOk;
}

int cmd_count(const Parsed &p, std::ostream &out, std::ostream &err) {
    int n = quirecut_page_count(p.positional[0].c_str());
    if (n < 0) return library_failure(err);
    out << n << "\n";
    return kExitOk;
}

int cmd_split(const Parsed &p, std::ostream &out, std::ostream &err) {
    const std::string &file = p.positional[0], &dir = p.positional[1];
    // The names written follow from the page count by the library's fixed
    // naming rule. The compact operations report the count; with --full
    // the exported operations run as they stand and the count is asked for
    // afterwards.
    int32_t n = -1;
    if (p.full) {
        int ok = p.every > 0 ? quirecut_every_n(file.c_str(), p.every, dir.c_str())
                             : quirecut_all(file.c_str(), dir.c_str());
        if (!ok) return library_failure(err);
        n = quirecut_page_count(file.c_str());
        if (n < 0) return library_failure(err);
    } else {
        int status = compact_split(file, dir, p.every, &n, err);
        if (status != kExitOk) return status;
    }
    for (const std::string &name : split_output_names(dir, n, p.every)) out << name << "\n";
    return kExitOk;
}

// extract and remove in the compact mode, with the exported operations'
// checks and messages: a single ascending run as quirecut_range, a list as
// quirecut_pages, a removal as quirecut_remove.
int compact_pages(const Command &c, const PageSelection &sel, bool as_range, int32_t page_count, const std::string &file,
                  const std::string &out_path, std::ostream &err) {
    Compact w;
    if (!compact_open(file, &w)) return compact_failure(w, err);
    const int32_t total = w.doc->page_count();
    char msg[160];
    std::vector<int32_t> list;
    if (as_range) {
        int32_t first, last;
        single_run_bounds(sel, page_count, &first, &last);
        if (first <= 0 || first > last || last > total) {
            std::snprintf(msg, sizeof msg, "Invalid page range %d to %d (document has %d pages)", first, last, total);
            w.error = msg;
            return compact_failure(w, err);
        }
        for (int32_t q = first; q <= last; q++) list.push_back(q);
    } else if (c.name == "extract") {
        for (int q : expand_pages(sel, page_count)) {
            if (q <= 0 || q > total) {
                std::snprintf(msg, sizeof msg, "Page index %d out of range (document has %d pages)", q, total);
                w.error = msg;
                return compact_failure(w, err);
            }
            list.push_back(q);
        }
    } else {
        std::vector<uint8_t> removed(static_cast<size_t>(total) + 1, 0);
        for (int q : expand_pages(sel, page_count)) {
            if (q < 1 || q > total) {
                std::snprintf(msg, sizeof msg, "Page index %d out of range (1..%d)", q, total);
                w.error = msg;
                return compact_failure(w, err);
            }
            removed[static_cast<size_t>(q)] = 1;
        }
        for (int32_t q = 1; q <= total; q++)
            if (!removed[static_cast<size_t>(q)]) list.push_back(q);
        if (list.empty()) {
            w.error = "Cannot remove all pages from PDF (0 pages remaining)";
            return compact_failure(w, err);
        }
    }
    return compact_write(&w, list, out_path) ? kExitOk : compact_failure(w, err);
}

// extract and remove: parse PAGES, learn the page count when the list needs
// it, and hand the list to the library: to the exported operation with
// --full, to the same operation in compact mode otherwise.
int cmd_pages(const Command &c, const Parsed &p, std::ostream &err) {
    const std::string &file = p.positional[0], &out_path = p.positional[2];
    PageSelection sel;
    std::string bad = parse_pages(p.positional[1], &sel);
    if (!bad.empty()) return usage_error(err, bad, &c);

    // quirecut_range takes a single ascending run as it stands; only "N-"
    // needs the page count there.
    bool as_range = c.name == "extract" && is_single_ascending_run(sel);
    int32_t page_count = -1;
    if (as_range ? sel.runs[0].open() : needs_page_count(sel)) {
        page_count = quirecut_page_count(file.c_str());
        if (page_count < 0) return library_failure(err);
    }
    if (!p.full) return compact_pages(c, sel, as_range, page_count, file, out_path, err);
    int ok;
    if (as_range) {
        int32_t first, last;
        single_run_bounds(sel, page_count, &first, &last);
        ok = quirecut_range(file.c_str(), first, last, out_path.c_str());
    } else {
        std::vector<int> pages = expand_pages(sel, page_count);
        const int n = static_cast<int>(pages.size());
        const char *in = file.c_str(), *out = out_path.c_str();
        ok = c.name == "extract" ? quirecut_pages(in, pages.data(), n, out) : quirecut_remove(in, pages.data(), n, out);
    }
    return ok ? kExitOk : library_failure(err);
}

size_t positional_count(const Command &c) {
    if (c.name == "count") return 1;
    if (c.name == "split") return 2;
    return 3;
}

}  // namespace

std::vector<std::string> split_output_names(const std::string &dir, int32_t page_count, int32_t chunk) {
    // The library's own directory text and file names; only the choice of
    // digit count is restated here: page_ takes 3 digits up to 999 pages, 4
    // up to 9999, then 5; split_ takes 3 up to 999 files, then 4.
    const std::string text = quirecut::output_dir_text(dir.c_str());
    const int64_t files = chunk > 0 ? (int64_t{page_count} - 1) / chunk + 1 : page_count;
    const char *stem = chunk > 0 ? "split_" : "page_";
    const int digits = chunk > 0 ? (files <= 999 ? 3 : 4) : (files <= 999 ? 3 : files <= 9999 ? 4 : 5);
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(files));
    for (int64_t k = 1; k <= files; k++) names.push_back(quirecut::output_file_name(text, stem, digits, k));
    return names;
}

int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    if (args.empty()) return usage_error(err, "no command given", nullptr);
    const std::string &name = args[0];
    if (name == "--help" || name == "-h") {
        print_main_help(out);
        return kExitOk;
    }
    if (name == "--version") {
        out << "quirecut " QUIRECUT_VERSION "\n";
        return kExitOk;
    }
    const Command *c = find_command(name);
    if (c == nullptr) {
        std::string what = name.rfind("-", 0) == 0 ? "unknown option '" : "unknown command '";
        return usage_error(err, what + name + "'", nullptr);
    }
    Parsed p;
    std::string why;
    if (!parse_args(*c, args, &p, &why)) return usage_error(err, why, c);
    if (p.help) {
        print_command_help(*c, out);
        return kExitOk;
    }
    size_t want = positional_count(*c);
    if (p.positional.size() != want) {
        std::string message = p.positional.size() < want ? "missing arguments for '" : "too many arguments for '";
        return usage_error(err, message + std::string(c->name) + "'", c);
    }
    if (c->name == "count") return cmd_count(p, out, err);
    if (c->name == "split") return cmd_split(p, out, err);
    return cmd_pages(*c, p, err);
}

}  // namespace quirecut::cli
