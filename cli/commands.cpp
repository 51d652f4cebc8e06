// The quirecut command-line tool (see commands.hpp). Relies on the document
// library's public header quirecut_doc.h for every PDF operation, on the
// text parsers through parse_text.hpp, and on POSIX for terminals, standard
// input and file status. Option values are never echoed for --password.
#include "commands.hpp"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "help.hpp"
#include "option_text.hpp"
#include "parse_text.hpp"
#include "password.hpp"
#include "posix_io.hpp"
#include "quirecut_doc.h"

namespace quirecut::cli {
namespace {

// ---------------------------------------------------------------------------
// Parsed arguments of one command

struct Args {
    std::vector<std::string> positional;
    bool help = false, quiet = false, verbose = false, force = false;
    bool full = false, scan = false, no_document_data = false, strict = false;
    int object_streams = -1;  // QUIRECUT_OBJSTM_*, -1 when not given
    std::optional<std::string> password;
    std::optional<std::string> password_file;
    int32_t every = 0;         // split --every N
    int outline_level = 0;     // split --by-outline[=LEVEL]; 0 when not given
    uint64_t max_size = 0;     // split --max-size SIZE; 0 when not given
    std::optional<std::string> name_template;
    int threads = 0;           // split --threads N; 0: the library's default
    // split's modes by page analysis (--at-blank, --at-barcode[=REGEX],
    // --at-text REGEX) and by parts given (--lengths, --parts), and
    // --blank-threshold, which extract, remove and inspect take too.
    SplitModes modes;
    bool json = false;  // inspect --json
    bool text = false;  // inspect --text
    // Several inputs: every --password value in order (FILE:PW gives FILE
    // its own), extract --collate[=N], collate --backs-reversed and
    // --allow-uneven.
    std::vector<std::string> passwords;
    int32_t collate = 0;
    bool backs_reversed = false, allow_uneven = false;
    // extract and collate --rotate, in the order given.
    std::vector<RotateOption> rotates;
    // Several inputs: --outline=nested|flat (QUIRECUT_OUTLINE_*), --info-from=N.
    int outline = QUIRECUT_OUTLINE_NESTED;
    int32_t info_from = 1;
};

int usage_error(std::ostream &err, const std::string &message, const Command *c) {
    err << "quirecut: " << message << "\n";
    if (c != nullptr && !c->synopsis.empty())
        err << "usage: quirecut " << c->name << " " << c->synopsis << "\n";
    else
        err << "usage: quirecut COMMAND ... (see quirecut help)\n";
    return kExitUsage;
}

// A whole number from 1 to max, digits only.
bool parse_count(std::string_view s, int64_t max, int64_t *value) {
    if (s.empty() || s.size() > 12) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > max) return false;
    *value = v;
    return true;
}

// Separates options from positional arguments: "--name VALUE" and
// "--name=VALUE", the short forms of the table; "--" ends the options.
bool parse_args(const Command &c, int argc, char **argv, Args *a, std::string *why) {
    bool options = true;
    for (int i = 2; i < argc; i++) {
        const std::string arg = argv[i];
        // "-" is standard input or output, and "-5" a page selection.
        if (!options || arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9')) {
            a->positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options = false;
            continue;
        }
        // The option's name, and its value when given after '='. The value
        // is never shown in a message: it may be a password.
        std::string name = arg, value;
        bool has_value = split_inline_value(arg, &name, &value);
        const bool inline_value = has_value;
        const Option *o = find_option(name, c.bit);
        if (o == nullptr || (o->commands & c.bit) == 0) {
            *why = "unknown option '" + name + "'";
            if (o != nullptr) *why = name + " is not an option of '" + std::string(c.name) + "'";
            return false;
        }
        if (o->value == Option::none && has_value) {
            *why = std::string(o->long_name) + " takes no value";
            return false;
        }
        if (o->value == Option::required && !has_value) {
            if (i + 1 >= argc) {
                *why = std::string(o->long_name) + " needs " + std::string(o->value_name);
                return false;
            }
            value = argv[++i];
            has_value = true;
        }
        const std::string_view id = o->long_name;
        if (id == "--help") {
            a->help = true;
        } else if (id == "--quiet") {
            a->quiet = true;
        } else if (id == "--verbose") {
            a->verbose = true;
        } else if (id == "--force") {
            a->force = true;
        } else if (id == "--full") {
            a->full = true;
        } else if (id == "--scan") {
            a->scan = true;
        } else if (id == "--strict") {
            a->strict = true;
        } else if (id == "--no-document-data") {
            a->no_document_data = true;
        } else if (id == "--object-streams") {
            if (value == "preserve") a->object_streams = QUIRECUT_OBJSTM_PRESERVE;
            else if (value == "generate") a->object_streams = QUIRECUT_OBJSTM_GENERATE;
            else if (value == "disable") a->object_streams = QUIRECUT_OBJSTM_DISABLE;
            else {
                *why = "--object-streams takes preserve, generate or disable, not '" + value + "'";
                return false;
            }
        } else if (id == "--password") {
            a->password = value;
            a->passwords.push_back(value);
            hide_argument_value(argv[i], inline_value);
        } else if (id == "--password-file") {
            a->password_file = value;
        } else if (id == "--every") {
            int64_t v = 0;
            if (!parse_count(value, INT32_MAX, &v)) {
                *why = "--every needs a whole number of pages from 1, not '" + value + "'";
                return false;
            }
            a->every = static_cast<int32_t>(v);
        } else if (is_split_mode_option(id)) {
            if (!take_split_mode_option(id, has_value ? &value : nullptr, &a->modes, why)) return false;
        } else if (id == "--by-outline") {
            int64_t v = 1;
            if (has_value && !parse_count(value, 1000, &v)) {
                *why = "--by-outline takes an outline level from 1, not '" + value + "'";
                return false;
            }
            a->outline_level = static_cast<int>(v);
        } else if (id == "--max-size") {
            std::string bad;
            if (!parse_size(value, &a->max_size, &bad)) {
                *why = "--max-size: " + bad;
                return false;
            }
            if (a->max_size == 0) {
                *why = "--max-size: a file holds at least one page, so the size must be more than 0";
                return false;
            }
        } else if (id == "--threads") {
            int64_t v = 0;
            if (!parse_count(value, 1024, &v)) {
                *why = "--threads needs a number of threads from 1 to 1024, not '" + value + "'";
                return false;
            }
            a->threads = static_cast<int>(v);
        } else if (id == "--text") {
            a->text = true;
        } else if (id == "--json") {
            a->json = true;
        } else if (id == "--collate") {
            int64_t v = 1;
            if (has_value && !parse_count(value, INT32_MAX, &v)) {
                *why = "--collate takes a number of pages from 1, not '" + value + "'";
                return false;
            }
            a->collate = static_cast<int32_t>(v);
        } else if (id == "--rotate") {
            RotateOption r;
            if (!parse_rotate_option(value, &r, why)) return false;
            a->rotates.push_back(std::move(r));
        } else if (id == "--outline") {
            if (value == "nested") a->outline = QUIRECUT_OUTLINE_NESTED;
            else if (value == "flat") a->outline = QUIRECUT_OUTLINE_FLAT;
            else {
                *why = "--outline takes nested or flat, not '" + value + "'";
                return false;
            }
        } else if (id == "--info-from") {
            int64_t v = 0;
            if (!parse_count(value, INT32_MAX, &v)) {
                *why = "--info-from takes an input's number from 1, not '" + value + "'";
                return false;
            }
            a->info_from = static_cast<int32_t>(v);
        } else if (id == "--backs-reversed") {
            a->backs_reversed = true;
        } else if (id == "--allow-uneven") {
            a->allow_uneven = true;
        } else if (id == "--name") {
            if (value.empty()) {
                *why = "--name needs a file name template, such as 'p-%d.pdf'";
                return false;
            }
            a->name_template = value;
        }
    }
    return true;
}

// Checks combinations and the number of positional arguments.
bool check_args(const Command &c, const Args &a, std::string *why) {
    if (a.password && a.password_file) {
        *why = "give --password or --password-file, not both";
        return false;
    }
    const size_t want = c.positional_count;
    // extract takes FILE [PAGES] pairs before OUT: at least FILE and OUT.
    const bool several = c.name == "extract" && a.positional.size() >= 2;
    if (a.positional.size() != want && !several) {
        *why = (a.positional.size() < want ? "missing arguments for '" : "too many arguments for '") +
               std::string(c.name) + "'";
        return false;
    }
    if (a.password_file && *a.password_file == "-" && a.positional[0] == "-") {
        *why = "standard input cannot be both the input and the password file";
        return false;
    }
    if (a.full && !a.rotates.empty()) {
        *why = "--rotate writes the pages alone; it takes no --full";
        return false;
    }
    if (a.full && (a.object_streams >= 0 || a.no_document_data)) {
        *why = "--full writes the files as libquirecut.so.1 does; it takes no --object-streams or --no-document-data";
        return false;
    }
    return check_split_modes(a.modes, (a.every > 0) + (a.outline_level > 0) + (a.max_size > 0), why);
}

// ---------------------------------------------------------------------------
// Files and streams

// The password of --password or --password-file: the file's first line,
// without its line end, at most kPasswordFileMaxLine bytes.
bool load_password(const Args &a, std::optional<std::string> *password, std::ostream &err) {
    if (a.password) {
        *password = a.password;
        return true;
    }
    if (!a.password_file) return true;
    std::string text, why;
    if (!read_password_file(*a.password_file, &text, &why)) {
        err << "quirecut: " << why << "\n";
        return false;
    }
    *password = std::move(text);
    return true;
}

// Standard input as the input ("-") is read into memory, so the library
// cannot tell which file it came from; when it is a regular file (the
// shell's "< in.pdf") the tool keeps the outputs off it by its identity.
struct StdinFile {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool is(const struct stat &st) const { return known && st.st_dev == dev && st.st_ino == ino; }
};

StdinFile stdin_file(const Args &a) {
    StdinFile f;
    struct stat st;
    if (a.positional[0] == "-" && ::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
        f.known = true;
        f.dev = st.st_dev;
        f.ino = st.st_ino;
    }
    return f;
}

// Documents left unfreed for the process's end (leave_documents_at_exit):
// held here, in storage with no destructor, so that they stay reachable to
// the end and a leak checker does not take them for lost.
constexpr size_t kept_documents_max = 4;
quirecut_doc *kept_documents[kept_documents_max];
size_t kept_documents_count = 0;
bool leave_documents = false;

struct DocFree {
    void operator()(quirecut_doc *d) const {
        if (leave_documents && d != nullptr && kept_documents_count < kept_documents_max) {
            kept_documents[kept_documents_count++] = d;
            return;
        }
        quirecut_doc_free(d);
    }
};
using DocPtr = std::unique_ptr<quirecut_doc, DocFree>;

struct FileListFree {
    void operator()(quirecut_file_list *l) const { quirecut_file_list_free(l); }
};
using FileListPtr = std::unique_ptr<quirecut_file_list, FileListFree>;

// The exit status for a failed library call, after its message. A
// malformed option the library found (a name template) is a usage error
// of command c, with its usage line.
int library_failure(const quirecut_doc *doc, quirecut_status status, std::ostream &err, const Command &c) {
    const char *text = quirecut_doc_error(doc);
    const std::string message = text != nullptr && *text != '\0' ? text : quirecut_status_name(status);
    if (status == QUIRECUT_E_BAD_ARGUMENT) return usage_error(err, message, &c);
    // Out of memory reads the same wherever it ran out, as it does in main;
    // a more particular reason (the system's, on a read) follows it.
    if (status == QUIRECUT_E_NO_MEMORY) {
        err << "quirecut: out of memory";
        if (strcasecmp(message.c_str(), "out of memory") != 0) err << " (" << message << ")";
        err << "\n";
        return kExitFailure;
    }
    err << "quirecut: " << message << "\n";
    return kExitFailure;
}

// Opens FILE ("-": standard input, read into memory) with the password and
// scan options. Returns kExitOk or the exit status after a message.
// The open options of the command line, and a new handle; false (after a
// message) when the password cannot be read. *password holds the text
// opts->password points at.
bool input_options(const Args &a, std::optional<std::string> *password, quirecut_open_options *opts, DocPtr *doc,
                   std::ostream &err) {
    if (!load_password(a, password, err)) return false;
    doc->reset(quirecut_doc_new());
    if (!*doc) throw std::bad_alloc();
    quirecut_open_options_init(opts);
    opts->password = *password ? (*password)->c_str() : nullptr;
    opts->force_scan = a.scan ? 1 : 0;
    opts->strict = a.strict ? 1 : 0;
    return true;
}

// How a named input is read. The library reads regular files and block
// devices itself (it seeks to their end to learn their size). A FIFO has no
// size: it is read here to its end, as standard input is, waiting for its
// writer as cat does. A character device (a terminal, /dev/zero, /dev/null)
// holds no PDF file and may never end: it is refused by name.
enum class InputKind { file, stream, device };

InputKind input_kind(const std::string &file) {
    if (file == "-") return InputKind::stream;
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return InputKind::file;  // the library gives the reason
    if (S_ISFIFO(st.st_mode)) return InputKind::stream;
    if (S_ISCHR(st.st_mode)) return InputKind::device;
    return InputKind::file;
}

// Reads standard input ("-") or a FIFO whole into *data; false after a
// message. Memory running out throws std::bad_alloc, which main reports.
bool read_stream_input(const std::string &file, std::string *data, std::ostream &err) {
    if (file == "-") {
        if (::isatty(STDIN_FILENO)) {
            err << "quirecut: standard input is a terminal; pipe a PDF into it or name a file\n";
            return false;
        }
        if (!read_all(STDIN_FILENO, data)) {
            err << "quirecut: cannot read standard input: " << std::strerror(errno) << "\n";
            return false;
        }
        return true;
    }
    const Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const bool ok = fd.valid() && read_all(fd.get(), data);
    const int saved = errno;
    if (!ok) err << "quirecut: cannot read input file '" << file << "': " << std::strerror(saved) << "\n";
    return ok;
}

// When reading the input mended it, one note (unless --quiet) naming the
// repairs, so that outputs of a damaged input are never taken for those of
// a sound one. Called once the command's work is done: a file read through
// its cross-reference data finds a wrong /Length when it reads the stream.
void note_repairs(const Args &a, const quirecut_doc *doc, std::ostream &err, const std::string *file_given = nullptr) {
    const uint32_t repairs = quirecut_doc_repairs(doc);
    if (a.quiet || repairs == 0) return;
    std::string list;
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        const char *text = (repairs & bit) != 0 ? quirecut_repair_text(bit) : nullptr;
        if (text == nullptr) continue;
        if (!list.empty()) list += "; ";
        list += text;
    }
    const std::string &file = file_given != nullptr ? *file_given : a.positional[0];
    err << "quirecut: note: '" << (file == "-" ? "stdin" : file) << "' is damaged and was repaired (" << list
        << ")\n";
}

// on_demand: the caller writes only some pages, which a file with sound
// cross-reference data gives without being read whole.
// file and password, when given, stand for FILE and the command line's
// password (one input of several).
int open_input(const Command &c, const Args &a, quirecut_doc **out_doc, DocPtr *holder, std::ostream &err,
               bool on_demand = false, const std::string *file_given = nullptr,
               const std::string *password_given = nullptr) {
    const std::string &file = file_given != nullptr ? *file_given : a.positional[0];
    const InputKind kind = input_kind(file);
    if (kind == InputKind::device) {
        err << "quirecut: '" << file << "' is a character device, not a PDF file; name a file or pipe one into -\n";
        return kExitFailure;
    }
    std::optional<std::string> password;
    quirecut_open_options opts;
    DocPtr doc;
    if (!input_options(a, &password, &opts, &doc, err)) return kExitFailure;
    if (password_given != nullptr) {
        password = *password_given;
        opts.password = password->c_str();
    }
    quirecut_status st;
    if (kind == InputKind::stream) {
        std::string data;
        if (!read_stream_input(file, &data, err)) return kExitFailure;
        st = quirecut_doc_open_memory(doc.get(), data.data(), data.size(), file == "-" ? "stdin" : file.c_str(),
                                      &opts);
    } else {
        opts.on_demand = on_demand ? 1 : 0;
        st = quirecut_doc_open_file(doc.get(), file.c_str(), &opts);
    }
    if (st != QUIRECUT_OK) return library_failure(doc.get(), st, err, c);
    *out_doc = doc.get();
    *holder = std::move(doc);
    return kExitOk;
}

// The owner restrictions that the /P value of an encrypted input sets, in
// words, in the order users care about: bits 11, 5, 3, 12 (only when
// printing is allowed at all), 4, 6, 9 and 10, counted from 1 as the format
// does (revision 3 and later; files of revision 2 are rare).
std::vector<std::string_view> forbidden(uint32_t p) {
    auto cleared = [p](int bit) { return (p & (uint32_t{1} << (bit - 1))) == 0; };
    std::vector<std::string_view> items;
    if (cleared(11)) items.push_back("assembling pages");
    if (cleared(5)) items.push_back("copying text");
    if (cleared(3)) items.push_back("printing");
    else if (cleared(12)) items.push_back("high-quality printing");
    if (cleared(4)) items.push_back("modifying");
    if (cleared(6)) items.push_back("adding annotations");
    if (cleared(9)) items.push_back("filling forms");
    if (cleared(10)) items.push_back("extraction for accessibility");
    return items;
}

// When the user password opened an encrypted input whose owner forbade
// something, a note (unless --quiet) of the restrictions the unencrypted
// outputs no longer carry: like qpdf, the tool writes them anyway, since the
// user password gives the whole content, but it says so. With --verbose, a
// note for any encrypted input. Once per command, never with the password.
void note_encryption(const Args &a, const quirecut_doc *doc, std::ostream &err) {
    if (a.quiet) return;
    int encrypted = 0, owner = 0;
    uint32_t permissions = 0xFFFFFFFFu;
    if (quirecut_doc_encryption(doc, &encrypted, &owner, &permissions) != QUIRECUT_OK || !encrypted) return;
    const std::vector<std::string_view> items = owner ? std::vector<std::string_view>{} : forbidden(permissions);
    if (items.empty()) {
        if (a.verbose) err << "quirecut: note: the input is encrypted; outputs are written unencrypted\n";
        return;
    }
    std::string list;
    for (size_t i = 0; i < items.size(); i++) {
        if (i > 0) list += i + 1 == items.size() ? " and " : ", ";
        list.append(items[i]);
    }
    const std::string &file = a.positional[0];
    err << "quirecut: note: '" << (file == "-" ? "stdin" : file) << "' forbids " << list
        << "; these owner restrictions are not enforced: outputs are written unencrypted\n";
}

// When the process started: the user's wait, reading the input included.
const std::chrono::steady_clock::time_point g_started = std::chrono::steady_clock::now();

// Progress on standard error for long multi-file work: shown only when
// standard error is a terminal, not with --quiet, and only once the command
// has run for a second; "files done of total", rewritten in place.
struct Progress {
    bool enabled = false;
    bool shown = false;
    std::chrono::steady_clock::time_point start = g_started;

    static int report(void *user, int64_t done, int64_t total) {
        auto *p = static_cast<Progress *>(user);
        if (!p->enabled) return 0;
        if (!p->shown && std::chrono::steady_clock::now() - p->start < std::chrono::seconds(1)) return 0;
        p->shown = true;
        std::string line = "\rquirecut: " + std::to_string(done) + " of " + std::to_string(total) + " files";
        (void)write_all(STDERR_FILENO, line);
        return 0;
    }
    void finish() {
        if (shown) (void)write_all(STDERR_FILENO, "\n");
        shown = false;
    }
};

void write_options(const Args &a, quirecut_write_options *opts) {
    quirecut_write_options_init(opts);
    opts->full = a.full ? 1 : 0;
    if (a.object_streams >= 0) opts->object_streams = a.object_streams;
    if (a.no_document_data) opts->document_data = 0;
}

std::string human_size(uint64_t bytes) {
    char buf[64];
    if (bytes >= (uint64_t{1} << 20))
        std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    else if (bytes >= 1024)
        std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else
        std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
    return buf;
}

// ---------------------------------------------------------------------------
// The commands

int cmd_count(const Command &c, const Args &a, std::ostream &out, std::ostream &err) {
    const std::string &file = a.positional[0];
    if (input_kind(file) != InputKind::file) {
        quirecut_doc *doc = nullptr;
        DocPtr holder;
        if (int s = open_input(c, a, &doc, &holder, err); s != kExitOk) return s;
        out << quirecut_doc_page_count(doc) << "\n";
        note_repairs(a, doc, err);
        return kExitOk;
    }
    // A named file is counted from its page tree's root when that checks
    // out, without loading the document.
    std::optional<std::string> password;
    quirecut_open_options opts;
    DocPtr doc;
    if (!input_options(a, &password, &opts, &doc, err)) return kExitFailure;
    int32_t count = -1;
    const quirecut_status st = quirecut_doc_count_file(doc.get(), file.c_str(), &opts, &count);
    if (st != QUIRECUT_OK) return library_failure(doc.get(), st, err, c);
    out << count << "\n";
    note_repairs(a, doc.get(), err);
    return kExitOk;
}

// Whether a file name holds a part number as printf writes one: %d or
// %0Nd (N digits at least).
bool has_printf_number(std::string_view name) {
    for (size_t i = 0; i + 1 < name.size(); i++) {
        if (name[i] != '%') continue;
        if (name[i + 1] == '%') {
            i++;
            continue;
        }
        size_t j = i + 1;
        while (j < name.size() && name[j] >= '0' && name[j] <= '9') j++;
        if (j < name.size() && name[j] == 'd') return true;
    }
    return false;
}

// split's DIR argument. A last component holding %d or %0Nd is a name
// pattern in its directory, as qpdf --split-pages in.pdf out-%d.pdf reads
// it; a last component ending in .pdf without one, that does not exist,
// is a mistake (a file name where a directory is wanted; an existing
// directory of that name is used, an existing file is refused by the
// library as not a directory). Sets *dir and *name_template (empty:
// the default names or --name's); false with *why for a usage error.
bool split_target(const Args &a, std::string *dir, std::string *name_template, std::string *why) {
    const std::string &arg = a.positional[1];
    const size_t slash = arg.find_last_of('/');
    const std::string last = slash == std::string::npos ? arg : arg.substr(slash + 1);
    *dir = arg;
    name_template->clear();
    if (has_printf_number(last)) {
        if (a.name_template) {
            *why = "'" + arg + "' is a name pattern already; give the names either there or with --name, not both";
            return false;
        }
        *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : arg.substr(0, slash);
        *name_template = last;
        return true;
    }
    std::string tail = last.size() >= 4 ? last.substr(last.size() - 4) : "";
    for (char &ch : tail) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    struct stat st;
    if (tail == ".pdf" && ::stat(arg.c_str(), &st) != 0 && errno == ENOENT) {
        *why = "'" + arg + "' names a file, but split writes a directory of files: give a directory, "
               "a name pattern such as 'out-%d.pdf', or --name '" + last.substr(0, last.size() - 4) + "-%d.pdf'";
        return false;
    }
    return true;
}

int cmd_split(const Command &c, const Args &a, std::ostream &out, std::ostream &err) {
    std::string dir, dir_pattern, why;
    if (!split_target(a, &dir, &dir_pattern, &why)) return usage_error(err, why, &c);
    const char *default_name = a.outline_level > 0 ? "{index}-{title}.pdf"
                               : a.every > 1 || a.max_size > 0 || a.modes.any() ? "split_%03d.pdf"
                                                               : "page_%03d.pdf";
    const std::string tpl = !dir_pattern.empty() ? dir_pattern : a.name_template ? *a.name_template : default_name;
    // The file on standard input may lie in DIR under a name of this
    // split's, where --force would replace it or remove it as stale; the
    // library knows only the bytes it was given.
    if (const StdinFile in = stdin_file(a); in.known) {
        std::unique_ptr<DIR, int (*)(DIR *)> d(::opendir(dir.c_str()), ::closedir);
        while (d) {
            const dirent *e = ::readdir(d.get());
            if (e == nullptr) break;
            const std::string name = e->d_name, path = dir + (dir.back() == '/' ? "" : "/") + name;
            struct stat st;
            if (name != "." && name != ".." && quirecut_split_name_matches(tpl.c_str(), "stdin", name.c_str()) == 1 &&
                ::lstat(path.c_str(), &st) == 0 && in.is(st)) {
                err << "quirecut: '" << path
                    << "' is the input file (on standard input) and named like this split's files; it is left "
                       "untouched\n";
                return kExitFailure;
            }
        }
    }
    quirecut_doc *doc = nullptr;
    DocPtr holder;
    if (int s = open_input(c, a, &doc, &holder, err); s != kExitOk) return s;
    note_encryption(a, doc, err);

    quirecut_write_options opts;
    write_options(a, &opts);
    opts.name_template = !dir_pattern.empty() ? dir_pattern.c_str() : a.name_template ? a.name_template->c_str() : nullptr;
    // Without --force the library refuses a directory that already holds
    // files named like this split's (replacing some and leaving the others
    // would mix two splits) and any file in the way; with it, it replaces
    // them and removes those numbered past the new count.
    opts.overwrite = a.force ? QUIRECUT_OVERWRITE_REPLACE : QUIRECUT_OVERWRITE_REFUSE;
    opts.earlier_split = a.force ? QUIRECUT_EARLIER_SPLIT_REPLACE : QUIRECUT_EARLIER_SPLIT_REFUSE;
    opts.threads = a.threads;
    Progress progress;
    progress.enabled = !a.quiet && ::isatty(STDERR_FILENO);
    opts.progress = &Progress::report;
    opts.progress_user = &progress;

    quirecut_file_list *raw = nullptr;
    quirecut_status st;
    if (a.modes.any()) {
        st = split_by_modes(doc, a.modes, dir.c_str(), &opts, &raw, &why);
        if (!why.empty()) {
            err << "quirecut: " << why << "\n";
            return kExitFailure;
        }
    } else if (a.outline_level > 0)
        st = quirecut_doc_split_outline(doc, a.outline_level, dir.c_str(), &opts, &raw);
    else if (a.max_size > 0)
        st = quirecut_doc_split_size(doc, a.max_size, dir.c_str(), &opts, &raw);
    else
        st = quirecut_doc_split(doc, a.every > 0 ? a.every : 1, dir.c_str(), &opts, &raw);
    progress.finish();
    note_repairs(a, doc, err);
    FileListPtr list(raw);
    if (list && !a.quiet) {
        for (size_t i = 0; i < list->count; i++) {
            const quirecut_file &f = list->files[i];
            out << (f.path != nullptr ? f.path : f.name) << "\n";
            if (a.max_size > 0 && f.size > a.max_size)
                err << "quirecut: note: page " << f.first << " alone is " << human_size(f.size)
                    << ", over the limit of " << human_size(a.max_size) << "; written by itself to '"
                    << (f.path != nullptr ? f.path : f.name) << "'\n";
        }
    }
    if (st != QUIRECUT_OK) {
        out.flush();
        return library_failure(doc, st, err, c);
    }
    if (a.verbose)
        err << "quirecut: wrote " << (list ? list->count : 0) << " files of " << quirecut_doc_page_count(doc)
            << " pages into '" << dir << "'\n";
    return kExitOk;
}

// A text as a JSON string.
std::string json_string(std::string_view s) {
    std::string o = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            o += '\\';
            o += static_cast<char>(ch);
        } else if (ch < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", ch);
            o += b;
        } else {
            o += static_cast<char>(ch);
        }
    }
    return o + "\"";
}

// inspect: the page analysis of every page.
int cmd_inspect(const Command &c, const Args &a, std::ostream &out, std::ostream &err) {
    quirecut_doc *doc = nullptr;
    DocPtr holder;
    if (int s = open_input(c, a, &doc, &holder, err); s != kExitOk) return s;
    const int32_t n = quirecut_doc_page_count(doc);
    if (a.text) {
        // Each page's text, ended by a form feed as pdftotext ends its
        // pages; with --json one record per page.
        if (a.json) out << "{\"file\": " << json_string(a.positional[0]) << ", \"pages\": [";
        for (int32_t p = 1; p <= n; p++) {
            char *text = nullptr;
            size_t len = 0;
            const quirecut_status st = quirecut_doc_page_text(doc, p, &text, &len);
            if (st != QUIRECUT_OK) {
                out.flush();
                return library_failure(doc, st, err, c);
            }
            const std::string_view t(text, len);
            if (a.json) out << (p > 1 ? ", " : "") << "{\"page\": " << p << ", \"page_text\": " << json_string(t) << "}";
            else out << t << '\f';
            quirecut_free(text);
        }
        if (a.json) out << "]}\n";
        note_repairs(a, doc, err);
        return kExitOk;
    }
    quirecut_analysis_options ao;
    quirecut_analysis_options_init(&ao);
    ao.ink_threshold = a.modes.blank_threshold;
    if (a.json) out << "{\"file\": " << json_string(a.positional[0]) << ", \"pages\": [";
    for (int32_t p = 1; p <= n; p++) {
        quirecut_page_info info{};
        info.struct_size = sizeof info;
        const quirecut_status st = quirecut_doc_page_info(doc, p, &ao, &info);
        if (st != QUIRECUT_OK) {
            out.flush();
            return library_failure(doc, st, err, c);
        }
        char ink[32];
        std::snprintf(ink, sizeof ink, "%.3f", info.ink_ratio * 100);
        if (a.json) {
            out << (p > 1 ? ", " : "") << "{\"page\": " << p << ", \"blank\": " << (info.blank ? "true" : "false")
                << ", \"ink_percent\": " << ink << ", \"text\": " << (info.text_shown ? "true" : "false")
                << ", \"vector_marks\": " << (info.vector_marks ? "true" : "false")
                << ", \"images_judged\": " << info.images_judged << ", \"images_not_judged\": " << info.images_unjudged
                << ", \"barcodes\": [";
            for (size_t k = 0; k < info.barcode_count; k++)
                out << (k ? ", " : "") << "{\"type\": " << json_string(info.barcodes[k].type)
                    << ", \"text\": " << json_string(info.barcodes[k].text) << "}";
            out << "], \"not_judged\": [";
            for (size_t k = 0; k < info.note_count; k++) out << (k ? ", " : "") << json_string(info.notes[k]);
            out << "]}";
        } else {
            out << "page " << p << ": " << (info.blank ? "blank" : "not blank") << ", ink " << ink << "%";
            if (info.text_shown) out << ", text";
            if (info.vector_marks) out << ", drawing";
            out << ", " << info.images_judged << (info.images_judged == 1 ? " image" : " images");
            for (size_t k = 0; k < info.barcode_count; k++)
                out << ", barcode " << info.barcodes[k].type << " '" << info.barcodes[k].text << "'";
            for (size_t k = 0; k < info.note_count; k++) out << ", not judged: " << info.notes[k];
            out << "\n";
        }
        quirecut_page_info_free(&info);
    }
    if (a.json) out << "]}\n";
    note_repairs(a, doc, err);
    return kExitOk;
}

// The target of a single output: standard output ("-") as a descriptor,
// which gets the file only once it is complete and never when it is the
// input (the library compares the descriptor with the input it opened),
// else the path.
quirecut_target output_target(const std::string &path, bool to_stdout, std::ostream &out) {
    quirecut_target target{};
    if (to_stdout) {
        out.flush();
        target.kind = QUIRECUT_TO_FD;
        target.fd = STDOUT_FILENO;
    } else {
        target.kind = QUIRECUT_TO_PATH;
        target.path = path.c_str();
    }
    return target;
}

// extract and remove.
int cmd_pages(const Command &c, const Args &a, std::ostream &out, std::ostream &err) {
    const std::string &pages_text = a.positional[1], &target_path = a.positional[2];
    std::string why;
    if (!check_page_selection_syntax(pages_text, &why)) return usage_error(err, why, &c);
    const bool to_stdout = target_path == "-";
    if (to_stdout && ::isatty(STDOUT_FILENO)) {
        err << "quirecut: standard output is a terminal; redirect it to a file or a pipe to write a PDF there\n";
        return kExitFailure;
    }
    // The library compares a named input with OUT and with standard
    // output; the file on standard input only the tool knows.
    struct stat so;
    if (to_stdout && ::fstat(STDOUT_FILENO, &so) != 0) {
        err << "quirecut: cannot write to standard output: " << std::strerror(errno) << "\n";
        return kExitFailure;
    }
    if (const StdinFile in = stdin_file(a);
        in.known && (to_stdout || ::stat(target_path.c_str(), &so) == 0) && in.is(so)) {
        if (to_stdout)
            err << "quirecut: standard output is the input file (on standard input); it is left untouched\n";
        else
            err << "quirecut: Output file '" << target_path << "' is the input file (on standard input); it is left "
                << "untouched\n";
        return kExitFailure;
    }
    quirecut_doc *doc = nullptr;
    DocPtr holder;
    if (int s = open_input(c, a, &doc, &holder, err, c.name == "extract"); s != kExitOk) return s;
    note_encryption(a, doc, err);

    std::vector<int32_t> pages;
    const int32_t counted = quirecut_doc_page_count(doc);
    if (!parse_document_pages(doc, pages_text, a.modes.blank_threshold, counted, &pages, &why)) {
        err << "quirecut: " << why << "\n";
        return kExitFailure;
    }
    quirecut_write_options opts;
    write_options(a, &opts);
    // Standard output gets the file only once it is complete (the library
    // makes it in memory first, so a failure writes nothing there).
    quirecut_target target = output_target(target_path, to_stdout, out);
    auto cut = [&] {
        return c.name == "extract" ? quirecut_doc_extract(doc, pages.data(), pages.size(), &opts, &target)
                                   : quirecut_doc_remove(doc, pages.data(), pages.size(), &opts, &target);
    };
    quirecut_status st = cut();
    // A file read on demand is counted by its page tree root's /Count; when
    // the file had to be read whole and its pages number otherwise (a
    // wrong /Count), the selection is read again with the pages found.
    if (st == QUIRECUT_E_BAD_PAGE && quirecut_doc_page_count(doc) != counted) {
        if (!parse_document_pages(doc, pages_text, a.modes.blank_threshold, quirecut_doc_page_count(doc), &pages,
                                  &why)) {
            err << "quirecut: " << why << "\n";
            return kExitFailure;
        }
        st = cut();
    }
    note_repairs(a, doc, err);
    if (to_stdout && st == QUIRECUT_E_EXISTS) {
        err << "quirecut: standard output is the input file '" << a.positional[0] << "'; it is left untouched\n";
        return kExitFailure;
    }
    if (to_stdout && st == QUIRECUT_E_WRITE) {
        // A reader that went away ends the tool as it would any filter:
        // the library took the signal back, so it is raised again here.
        const int e = quirecut_doc_sys_errno(doc);
        if (e == EPIPE) std::raise(SIGPIPE);
        err << "quirecut: cannot write to standard output: "
            << (e != 0 ? std::strerror(e) : quirecut_doc_error(doc)) << "\n";
        return kExitFailure;
    }
    if (st != QUIRECUT_OK) return library_failure(doc, st, err, c);
    if (a.verbose) {
        // remove's list may repeat a page; count what stays.
        std::vector<char> gone(static_cast<size_t>(quirecut_doc_page_count(doc)) + 1, 0);
        for (int32_t p : pages) gone[static_cast<size_t>(p)] = 1;
        int64_t written = static_cast<int64_t>(pages.size());
        if (c.name == "remove") {
            written = 0;
            for (size_t p = 1; p < gone.size(); p++) written += gone[p] ? 0 : 1;
        }
        err << "quirecut: wrote " << (to_stdout ? std::string("standard output") : "'" + target_path + "'") << " ("
            << human_size(target.size) << ", " << written << (written == 1 ? " page)\n" : " pages)\n");
    }
    return kExitOk;
}

// ---------------------------------------------------------------------------
// Several inputs: extract FILE [PAGES] FILE [PAGES] ... OUT, and collate

// One input of the command line and the pages taken from it.
struct InputPages {
    std::string file;
    std::string pages;  // empty: every page
    quirecut_doc *doc = nullptr;
    std::vector<int32_t> list, rotations;
};

// Whether an argument before OUT names an input rather than its PAGES: an
// existing file (not a directory), "-", or a name ending in .pdf. A page
// selection is none of these ("1-3", "z", "oddleft").
bool names_input(const std::string &arg) {
    if (arg == "-") return true;
    struct stat st;
    if (::stat(arg.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return true;
    return arg.size() >= 4 && strcasecmp(arg.c_str() + arg.size() - 4, ".pdf") == 0;
}

// Whether extract's arguments call for the several-input form: anything
// but FILE PAGES OUT with PAGES a plain selection (a rotation word, two
// files, --collate, --rotate, FILE OUT).
bool several_inputs(const Args &a) {
    if (a.positional.size() != 3 || a.collate > 0 || !a.rotates.empty()) return true;
    if (names_input(a.positional[1])) return true;
    std::string why;
    return !check_page_selection_syntax(a.positional[1], &why) &&
           quirecut_parse_pages_rotated(a.positional[1].c_str(), -1, nullptr, nullptr, nullptr, nullptr) ==
               QUIRECUT_OK;
}

// The password of one input: the last --password FILE:PW whose FILE is
// this input's name, else the last one that names no input (or
// --password-file).
std::optional<std::string> password_for(const Args &a, const std::vector<InputPages> &inputs, const std::string &file) {
    std::optional<std::string> own, common;
    for (const std::string &v : a.passwords) {
        bool named = false;
        for (const InputPages &in : inputs) {
            if (v.size() > in.file.size() && v.compare(0, in.file.size(), in.file) == 0 && v[in.file.size()] == ':') {
                named = true;
                if (in.file == file) own = v.substr(file.size() + 1);
            }
        }
        if (!named) common = v;
    }
    return own ? own : common;
}

// Opens every input (a file named twice once) and resolves its pages.
// Returns kExitOk or the exit status after a message.
int open_inputs(const Command &c, const Args &a, std::vector<InputPages> *inputs, std::vector<DocPtr> *holders,
                std::ostream &err) {
    for (size_t k = 0; k < inputs->size(); k++) {
        InputPages &in = (*inputs)[k];
        for (size_t j = 0; j < k && in.doc == nullptr; j++)
            if ((*inputs)[j].file == in.file && in.file != "-") in.doc = (*inputs)[j].doc;
        if (in.doc == nullptr) {
            const std::optional<std::string> pw = password_for(a, *inputs, in.file);
            DocPtr holder;
            if (a.passwords.empty()) {
                if (int st = open_input(c, a, &in.doc, &holder, err, false, &in.file); st != kExitOk) return st;
            } else {
                Args plain = a;
                plain.password.reset();
                plain.password_file.reset();
                if (int st = open_input(c, plain, &in.doc, &holder, err, false, &in.file, pw ? &*pw : nullptr);
                    st != kExitOk)
                    return st;
            }
            note_encryption(a, in.doc, err);
            note_repairs(a, in.doc, err, &in.file);
            holders->push_back(std::move(holder));
        }
        const int32_t n = quirecut_doc_page_count(in.doc);
        if (in.pages.empty()) {
            for (int32_t p = 1; p <= n; p++) in.list.push_back(p);
            in.rotations.assign(in.list.size(), 0);
            continue;
        }
        // blank and nonblank are resolved by the pages' analysis, as for
        // one input (a rotation word beside them is refused there).
        if (names_analysis(in.pages)) {
            std::string why;
            if (!parse_document_pages(in.doc, in.pages, a.modes.blank_threshold, n, &in.list, &why)) {
                err << "quirecut: " << in.file << ": " << why << "\n";
                return kExitFailure;
            }
            in.rotations.assign(in.list.size(), 0);
            continue;
        }
        int32_t *pages = nullptr, *rot = nullptr;
        size_t count = 0;
        char *message = nullptr;
        if (quirecut_parse_pages_rotated(in.pages.c_str(), n, &pages, &rot, &count, &message) != QUIRECUT_OK) {
            err << "quirecut: " << in.file << ": " << (message != nullptr ? message : "bad page selection") << "\n";
            quirecut_free(message);
            return kExitFailure;
        }
        in.list.assign(pages, pages + count);
        in.rotations.assign(rot, rot + count);
        quirecut_free(pages);
        quirecut_free(rot);
    }
    return kExitOk;
}

// Writes the items to OUT ("-": standard output) through
// quirecut_doc_assemble, after --rotate: each output page's rotation (its
// page list's rotation word, if any) with the options applied in order.
int write_assembled(const Command &c, const Args &a, const std::vector<InputPages> &inputs,
                    std::vector<quirecut_assemble_item> items, const std::string &target_path, std::ostream &out,
                    std::ostream &err) {
    const bool to_stdout = target_path == "-";
    if (to_stdout && ::isatty(STDOUT_FILENO)) {
        err << "quirecut: standard output is a terminal; redirect it to a file or a pipe to write a PDF there\n";
        return kExitFailure;
    }
    std::vector<int32_t> rotations;
    if (!a.rotates.empty()) {
        for (const quirecut_assemble_item &it : items)
            for (size_t i = 0; i < it.count; i++) rotations.push_back(it.rotations != nullptr ? it.rotations[i] : it.rotation);
        std::string why;
        if (!apply_rotate_options(a.rotates, &rotations, &why)) {
            err << "quirecut: " << why << "\n";
            return kExitFailure;
        }
        size_t at = 0;
        for (quirecut_assemble_item &it : items) {
            it.rotations = rotations.data() + at;
            at += it.count;
        }
    }
    quirecut_write_options opts;
    write_options(a, &opts);
    opts.outline = a.outline;
    // --info-from counts the inputs named; the items may list one several
    // times (--collate, collate): the first item of its document.
    if (static_cast<size_t>(a.info_from) > inputs.size())
        return usage_error(err,
                           "--info-from=" + std::to_string(a.info_from) + ": there " +
                               (inputs.size() == 1 ? "is 1 input" : "are " + std::to_string(inputs.size()) + " inputs"),
                           &c);
    for (size_t k = 0; k < items.size(); k++)
        if (items[k].doc == inputs[static_cast<size_t>(a.info_from - 1)].doc) {
            opts.info_from = static_cast<int>(k + 1);
            break;
        }
    quirecut_target target = output_target(target_path, to_stdout, out);
    DocPtr status(quirecut_doc_new());
    if (!status) throw std::bad_alloc();
    const quirecut_status st = quirecut_doc_assemble(status.get(), items.data(), items.size(), &opts, &target);
    if (st != QUIRECUT_OK) {
        if (to_stdout && st == QUIRECUT_E_WRITE && quirecut_doc_sys_errno(status.get()) == EPIPE) std::raise(SIGPIPE);
        return library_failure(status.get(), st, err, c);
    }
    if (a.verbose) {
        size_t pages = 0;
        for (const quirecut_assemble_item &it : items) pages += it.count;
        err << "quirecut: wrote " << (to_stdout ? std::string("standard output") : "'" + target_path + "'") << " ("
            << human_size(target.size) << ", " << pages << (pages == 1 ? " page)\n" : " pages)\n");
    }
    return kExitOk;
}

// extract FILE [PAGES] FILE [PAGES] ... OUT: the inputs' pages, input after
// input (with --collate=N, N pages of each in turn), into OUT.
int cmd_extract_several(const Command &c, const Args &a, std::ostream &out, std::ostream &err) {
    if (a.full) return usage_error(err, "--full writes one input's file; it takes no several inputs", &c);
    std::vector<InputPages> inputs;
    for (size_t i = 0; i + 1 < a.positional.size(); i++) {
        const std::string &arg = a.positional[i];
        if (i == 0 || names_input(arg)) {
            inputs.push_back(InputPages{arg, "", nullptr, {}, {}});
            continue;
        }
        if (!inputs.back().pages.empty())
            return usage_error(err,
                               "'" + arg + "' follows the pages of '" + inputs.back().file +
                                   "': name an input (an existing file, or a name ending in .pdf)",
                               &c);
        inputs.back().pages = arg;
        char *message = nullptr;
        if (quirecut_parse_pages_rotated(arg.c_str(), -1, nullptr, nullptr, nullptr, &message) != QUIRECUT_OK) {
            const std::string m = message != nullptr ? message : "bad page selection";
            quirecut_free(message);
            return usage_error(err, m, &c);
        }
    }
    if (inputs.empty()) return usage_error(err, "missing arguments for 'extract'", &c);
    std::vector<DocPtr> holders;
    if (int st = open_inputs(c, a, &inputs, &holders, err); st != kExitOk) return st;
    std::vector<quirecut_assemble_item> items;
    auto add = [&](const InputPages &in, size_t from, size_t n) {
        quirecut_assemble_item it{};
        it.doc = in.doc;
        it.pages = in.list.data() + from;
        it.rotations = in.rotations.data() + from;
        it.count = n;
        items.push_back(it);
    };
    if (a.collate == 0) {
        for (const InputPages &in : inputs) add(in, 0, in.list.size());
    } else {
        // As qpdf collates: N pages of each input in turn, an input that
        // ran out left out, until every page is taken.
        const size_t n = static_cast<size_t>(a.collate);
        for (size_t from = 0;; from += n) {
            bool any = false;
            for (const InputPages &in : inputs) {
                if (from >= in.list.size()) continue;
                add(in, from, std::min(n, in.list.size() - from));
                any = true;
            }
            if (!any) break;
        }
    }
    return write_assembled(c, a, inputs, items, a.positional.back(), out, err);
}

// collate FRONTS BACKS OUT: front 1, back 1, front 2, back 2, ... as a
// one-sided scan of a two-sided stack gives them (--backs-reversed: the
// backs were scanned from the last).
int cmd_collate(const Command &c, const Args &a, std::ostream &out, std::ostream &err) {
    std::vector<InputPages> inputs{InputPages{a.positional[0], "", nullptr, {}, {}},
                                   InputPages{a.positional[1], "", nullptr, {}, {}}};
    std::vector<DocPtr> holders;
    if (int st = open_inputs(c, a, &inputs, &holders, err); st != kExitOk) return st;
    InputPages &fronts = inputs[0], &backs = inputs[1];
    if (a.backs_reversed) std::reverse(backs.list.begin(), backs.list.end());
    const size_t f = fronts.list.size(), b = backs.list.size();
    if (f != b && !a.allow_uneven) {
        const InputPages &short_one = f < b ? fronts : backs;
        err << "quirecut: '" << short_one.file << "' has " << std::min(f, b) << (std::min(f, b) == 1 ? " page" : " pages")
            << ", '" << (f < b ? backs : fronts).file << "' " << std::max(f, b)
            << "; fronts and backs must match (--allow-uneven puts the rest at the end)\n";
        return kExitFailure;
    }
    std::vector<quirecut_assemble_item> items;
    auto add = [&](const InputPages &in, size_t at) {
        quirecut_assemble_item it{};
        it.doc = in.doc;
        it.pages = in.list.data() + at;
        it.count = 1;
        items.push_back(it);
    };
    for (size_t i = 0; i < std::max(f, b); i++) {
        if (i < f) add(fronts, i);
        if (i < b) add(backs, i);
    }
    return write_assembled(c, a, inputs, items, a.positional[2], out, err);
}

int cmd_help(int argc, char **argv, std::ostream &out, std::ostream &err) {
    if (argc <= 2) {
        print_main_help(out);
        return kExitOk;
    }
    if (argc > 3) return usage_error(err, "help takes one command or topic", find_command("help"));
    const std::string topic = argv[2];
    if (topic == "pages") {
        out << kPageSyntaxHelp;
        return kExitOk;
    }
    const Command *c = find_command(topic);
    if (c == nullptr) return usage_error(err, "no help on '" + topic + "': not a command", find_command("help"));
    if (c->external != nullptr) {
        char help_flag[] = "--help";
        char *sub[] = {argv[0], argv[2], help_flag, nullptr};
        return c->external(3, sub);
    }
    print_command_help(*c, out);
    return kExitOk;
}

}  // namespace

void leave_documents_at_exit(bool leave) { leave_documents = leave; }

int run(int argc, char **argv, std::ostream &out, std::ostream &err) {
    if (argc < 2) return usage_error(err, "no command given", nullptr);
    const std::string name = argv[1];
    if (name == "--help" || name == "-h") {
        print_main_help(out);
        return kExitOk;
    }
    if (name == "--version" || name == "-V") {
        out << "quirecut " << QUIRECUT_TOOL_VERSION << "\n";
        return kExitOk;
    }
    const Command *c = find_command(name);
    if (c == nullptr) {
        std::string what = name.rfind('-', 0) == 0 ? "unknown option '" : "unknown command '";
        return usage_error(err, what + name.substr(0, name.find('=')) + "'", nullptr);
    }
    if (c->external != nullptr) {
        out.flush();
        return c->external(argc - 1, argv + 1);
    }
    if (c->name == "help") return cmd_help(argc, argv, out, err);
    Args a;
    std::string why;
    if (!parse_args(*c, argc, argv, &a, &why)) return usage_error(err, why, c);
    if (a.help) {
        print_command_help(*c, out);
        return kExitOk;
    }
    if (!check_args(*c, a, &why)) return usage_error(err, why, c);
    if (c->name == "count") return cmd_count(*c, a, out, err);
    if (c->name == "split") return cmd_split(*c, a, out, err);
    if (c->name == "inspect") return cmd_inspect(*c, a, out, err);
    if (c->name == "collate") return cmd_collate(*c, a, out, err);
    if (c->name == "extract" && several_inputs(a)) return cmd_extract_several(*c, a, out, err);
    return cmd_pages(*c, a, out, err);
}

}  // namespace quirecut::cli
