// Enumeration of the batch command's inputs and the placement of their
// outputs (see batch_inputs.hpp). Relies on std::filesystem; a directory
// that cannot be read part-way is reported through the inputs it yielded
// plus one input carrying the problem.
#include "batch_inputs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace quirecut::cli::batch {
namespace {

// The last four bytes are compared with only A to Z folded, so "X.PDF" matches whatever the
// locale. A bare ".pdf" matches too.
bool ends_with_pdf(const std::string &name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char &c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".pdf";
}

// The suffix stays when it is the whole last component: "a/b.pdf" gives "a/b", but "a/.pdf" and
// ".pdf" come back unchanged, so a stem is not stripped to nothing.
std::string strip_pdf(const std::string &s) {
    return ends_with_pdf(s) && s.size() > 4 && s[s.size() - 5] != '/' ? s.substr(0, s.size() - 4) : s;
}

// Path components of p without empty and "." components.
std::vector<std::string> components(const std::string &p) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string c = p.substr(i, j - i);
        if (!c.empty() && c != ".") parts.push_back(c);
        i = j + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string> &parts) {
    std::string s;
    for (const std::string &c : parts) {
        if (!s.empty()) s += '/';
        s += c;
    }
    return s;
}

// True when p is dir or lies below it (both canonical).
bool is_within(const fs::path &p, const fs::path &dir) {
    // An empty dir means there is nothing to skip. Without this test the loop below would run zero
    // times and every path would count as inside.
    if (dir.empty()) return false;
    // Comparing whole components keeps "/out2" from counting as inside "/out", which a string
    // prefix test would get wrong.
    auto d = dir.begin(), e = p.begin();
    for (; d != dir.end(); ++d, ++e)
        if (e == p.end() || *d != *e) return false;
    return true;
}

// Whether path is passed over, not opened: a FIFO (whose writer the worker
// would wait for, or whose bytes another reader expects), a socket or a
// device, or a symbolic link whose target is missing or cannot be followed.
// Sets the skipped input's code and reason. A regular file, a directory and
// a path that does not exist at all (which fails when opened, with the
// system's reason) are not passed over.
bool skip_reason(const std::string &path, std::string *code, std::string *message) {
    struct stat link, st;
    if (::lstat(path.c_str(), &link) != 0) return false;
    if (::stat(path.c_str(), &st) != 0) {
        if (!S_ISLNK(link.st_mode)) return false;
        const int err = errno;
        std::error_code ec;
        const std::string target = fs::read_symlink(path, ec).string();
        *code = "dangling_link";
        *message = err == ENOENT ? "a symbolic link to " + target + ", which does not exist"
                                 : "a symbolic link to " + target + " that cannot be followed: " + std::strerror(err);
        return true;
    }
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return false;
    *code = "not_regular";
    *message = std::string(S_ISFIFO(st.st_mode)  ? "a FIFO"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                           : S_ISCHR(st.st_mode)  ? "a character device"
                           : S_ISBLK(st.st_mode)  ? "a block device"
                                                  : "a special file") +
               ", not a regular file";
    return true;
}

// An input passed over, with its reason.
Input skipped_input(const std::string &path, std::string relpath, std::string code, std::string message) {
    Input in;
    in.path = path;
    in.relpath = std::move(relpath);
    in.problem_code = std::move(code);
    in.problem = std::move(message);
    in.skip = true;
    return in;
}

void add_directory(const std::string &arg, const fs::path &skip, std::vector<Input> *inputs) {
    std::vector<Input> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(arg, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry &e = *it;
        std::error_code ec2;
        if (e.is_directory(ec2) && !e.is_symlink(ec2)) {
            // A batch's staging directory holds its outputs before they
            // are renamed into place, never inputs.
            if (e.path().filename() == staging_dir_name || is_within(fs::weakly_canonical(e.path(), ec2), skip))
                it.disable_recursion_pending();
            continue;
        }
        const std::string name = e.path().filename().string();
        if (!ends_with_pdf(name)) continue;
        if (std::string code, why; skip_reason(e.path().string(), &code, &why)) {
            found.push_back(skipped_input(e.path().string(), strip_pdf(e.path().lexically_relative(arg).string()),
                                          std::move(code), std::move(why)));
            continue;
        }
        if (!e.is_regular_file(ec2)) continue;
        Input in;
        in.path = e.path().string();
        in.relpath = strip_pdf(e.path().lexically_relative(arg).string());
        found.push_back(std::move(in));
    }
    std::sort(found.begin(), found.end(), [](const Input &a, const Input &b) { return a.path < b.path; });
    for (Input &in : found) inputs->push_back(std::move(in));
    if (ec) {
        Input bad;
        bad.path = arg;
        bad.relpath = relpath_of_named(arg);
        bad.problem_code = "read";
        bad.problem = "cannot read the directory " + arg + ": " + ec.message();
        inputs->push_back(std::move(bad));
    }
}

void add_named(const std::string &path, const fs::path &skip, std::vector<Input> *inputs) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        add_directory(path, skip, inputs);
        return;
    }
    if (std::string code, why; skip_reason(path, &code, &why)) {
        inputs->push_back(skipped_input(path, relpath_of_named(path), std::move(code), std::move(why)));
        return;
    }
    Input in;
    in.path = path;
    in.relpath = relpath_of_named(path);
    inputs->push_back(std::move(in));
}

}  // namespace

std::string safe_stem(const std::string &name) {
    std::string s;
    s.reserve(name.size());
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        s += (c < 0x20 || c == 0x7f || c == '/') ? '_' : ch;
    }
    if (s.size() > stem_max_bytes) {
        size_t cut = stem_max_bytes;
        // Never cut inside a UTF-8 sequence: back up over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut--;
        s.resize(cut);
    }
    if (!s.empty() && s[0] == '.') s[0] = '_';
    if (s.empty()) s = "untitled";
    return s;
}

// Turns a path as typed into a relative one without ".." components: "../in//a.pdf" gives
// "__/in/a" and "/data/x.pdf" gives "data/x". Paths with no components left, such as "/" or ".",
// give "_".
std::string relpath_of_named(const std::string &path) {
    std::vector<std::string> parts = components(path);
    for (std::string &c : parts)
        if (c == "..") c = "__";
    std::string rel = strip_pdf(join(parts));
    return rel.empty() ? "_" : rel;
}

// Returns false only when a list cannot be read, and inputs may then be partly filled. Trouble
// with a single input is recorded in its problem fields instead, so the others can go on.
bool collect_inputs(const std::vector<std::string> &args, const std::string &skip_dir, std::vector<Input> *inputs,
                    std::string *error) {
    std::error_code ec;
    const fs::path skip = skip_dir.empty() ? fs::path() : fs::weakly_canonical(skip_dir, ec);
    for (const std::string &a : args) {
        // "@FILE" reads paths from a list, one per line, and "@-" reads them from standard input.
        // Lines go straight to add_named, so a line starting with '@' is a plain path.
        if (a.size() >= 1 && a[0] == '@') {
            const std::string list = a.substr(1);
            std::ifstream file;
            std::istream *in = &std::cin;
            if (list != "-") {
                file.open(list);
                if (!file) {
                    *error = "cannot read the list " + list + ": " + std::strerror(errno);
                    return false;
                }
                in = &file;
            }
            std::string line;
            while (std::getline(*in, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.empty()) continue;
                add_named(line, skip, inputs);
            }
            // getline stops at end of file and on a read error alike; only bad() tells a truncated
            // list from a complete one.
            if (in->bad()) {
                *error = "cannot read the list " + (list == "-" ? std::string("on standard input") : list);
                return false;
            }
        } else {
            add_named(a, skip, inputs);
        }
    }
    // The same path named twice is one input.
    std::set<std::string> paths;
    // Paths are compared as spelled. "a.pdf" and "./a.pdf" both survive this pass, but share the
    // relpath "a" and meet in the next one.
    std::vector<Input> unique;
    for (Input &in : *inputs)
        if (paths.insert(in.path).second) unique.push_back(std::move(in));
    *inputs = std::move(unique);
    // Inputs that would write to the same place as an earlier one.
    std::map<std::string, std::string> seen;  // relpath -> first input
    for (Input &in : *inputs) {
        // An input that already has a problem does not claim its relpath, so it cannot turn a
        // later good input into a duplicate.
        if (!in.problem.empty()) continue;
        auto [it, fresh] = seen.emplace(in.relpath, in.path);
        if (!fresh) {
            in.problem_code = "duplicate";
            in.problem = "its outputs would take the place of those of " + it->second;
        }
    }
    return true;
}

bool place_outputs(const std::string &tmpl_in, const Input &in, Placement *out, std::string *error) {
    std::string tmpl = tmpl_in;
    if (tmpl.find("{relpath}") == std::string::npos && tmpl.find("{reldir}") == std::string::npos &&
        tmpl.find("{stem}") == std::string::npos)
        tmpl = "{relpath}/" + tmpl;

    const size_t slash = in.relpath.rfind('/');
    const std::string reldir = slash == std::string::npos ? "" : in.relpath.substr(0, slash);
    const std::string stem = safe_stem(slash == std::string::npos ? in.relpath : in.relpath.substr(slash + 1));

    // Expanded text, with a mark per character: true for text that came
    // from the input's path (whose '%' must reach the library doubled).
    std::string text;
    std::vector<bool> from_path;
    auto put = [&](const std::string &s, bool path_text) {
        text += s;
        from_path.insert(from_path.end(), s.size(), path_text);
    };
    for (size_t i = 0; i < tmpl.size();) {
        static const std::pair<const char *, int> fields[] = {{"{relpath}", 0}, {"{reldir}", 1}, {"{stem}", 2}};
        bool matched = false;
        for (const auto &[field, which] : fields) {
            const size_t n = std::strlen(field);
            if (tmpl.compare(i, n, field) == 0) {
                put(which == 0 ? in.relpath : which == 1 ? reldir : stem, true);
                i += n;
                matched = true;
                break;
            }
        }
        if (!matched) put(std::string(1, tmpl[i++]), false);
    }
    // Collapse repeated slashes (an empty {reldir} followed by "/").
    std::string dir, name;
    const size_t last = text.rfind('/');
    std::string dir_text = last == std::string::npos ? "" : text.substr(0, last);
    // The template's own leading '/' makes a path absolute; the substituted
    // text never starts with one (an empty {reldir} followed by "/" is the
    // root's own directory).
    if (!tmpl_in.empty() && tmpl_in[0] == '/') {
        *error = "the name template '" + tmpl_in + "' gives an absolute path; outputs go below the output root";
        return false;
    }
    std::vector<std::string> parts = components(dir_text);
    for (const std::string &c : parts)
        if (c == "..") {
            *error = "the name template '" + tmpl_in + "' leads out of the output root";
            return false;
        }
    out->dir = join(parts);
    const size_t start = last == std::string::npos ? 0 : last + 1;
    for (size_t i = start; i < text.size(); i++) {
        name += text[i];
        if (from_path[i] && text[i] == '%') name += '%';
    }
    out->name = name;
    out->file = text.substr(start);
    return true;
}

}  // namespace quirecut::cli::batch
