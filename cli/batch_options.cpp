// The command line of quirecut batch (see batch_options.hpp). Each option
// is an entry of one table, as the tool's commands have theirs in help.cpp
// and of the same shape (help.hpp's Option), with the function that takes
// its value: the parser, the help text and the messages all come from it.
#include "batch_options.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "help.hpp"
#include "option_text.hpp"
#include "parse_text.hpp"
#include "password.hpp"
#include "quirecut_doc.h"

namespace quirecut::cli::batch {

// The extern declaration in batch_options.hpp gives this const external linkage; without it a
// const at namespace scope stays local to its source file. The text ends in a newline, and
// print_help adds another to leave a blank line.
const std::string_view kUsage =
    "usage: quirecut batch split [--every N | --by-outline[=LEVEL] | --max-size SIZE | --lengths N,N,... |\n"
    "                             --parts PAGES;... | --at-blank | --at-barcode[=REGEX] | --at-text REGEX]\n"
    "                            [OPTIONS] INPUT...\n"
    "       quirecut batch extract PAGES [OPTIONS] INPUT...\n"
    "       quirecut batch remove PAGES [OPTIONS] INPUT...\n";

namespace {

// In seconds, the unit of --timeout. The help texts below spell out 300 and 4G as literals, so
// changing either constant means changing its help line too.
constexpr double kDefaultTimeout = 300;
// The braces make the 4 a 64-bit value before the shift: the result, 4294967296, does not fit in a
// 32-bit int.
constexpr uint64_t kDefaultMemoryLimit = uint64_t{4} << 30;

// The help text before the options and after them.
constexpr std::string_view kHelpIntro =
    "Runs one command over many PDF files in worker processes, one input at a\n"
    "time each, and writes the outputs below --out. A worker that crashes,\n"
    "hangs or runs out of its limits fails only the input it held.\n"
    "\n"
    "INPUT is a PDF file, a directory (searched recursively for *.pdf) or\n"
    "@LISTFILE, a file of paths, one a line (@- reads standard input). FIFOs,\n"
    "sockets, devices and symbolic links to nothing are skipped, with the reason.\n";

constexpr std::string_view kHelpEnd =
    "A progress line is shown on a terminal. Each failed input is named on\n"
    "standard error with its reason, and a summary line ends the run.\n"
    "Exit status: 0 all inputs succeeded, 1 some failed, 2 usage error,\n"
    "130 or 143 when interrupted by SIGINT or SIGTERM.\n";

// The column where the options' help starts.
constexpr size_t kHelpColumn = 23;

// Joins the two forms a command takes in this code: op goes into Settings and steers the parsing,
// while bit picks out the table entries that the command accepts.
struct BatchCommand {
    std::string_view name;
    Op op;
    unsigned bit;  // help.hpp's command bits
};

// print_help walks this array as well, so its order is also the order of the per-command sections
// in the help.
constexpr BatchCommand kCommands[] = {
    {"split", Op::split, kSplit},
    {"extract", Op::extract, kExtract},
    {"remove", Op::remove, kRemove},
};

// An option being taken: the command line's state and the argument that
// holds the value.
struct Parse {
    // Points to the caller's Options. The table's functions write straight into it, so a parse
    // that ends in a usage message can leave it partly filled.
    Options *o;
    int split_modes = 0;  // how many of --every, --by-outline and --max-size
    char *arg = nullptr;  // argv's string of the value, or of "--name=value"
    bool inline_value = false;
};

// Takes an option. value is null when none was given: for a flag, an
// optional value left out, or a required one missing at the end of the
// arguments. Returns "" or a usage message.
using Apply = std::string (*)(Parse &p, const std::string *value);

// The functions are lambdas without captures, which convert to plain function pointers and let the
// table be constexpr. Whatever one of them reads or changes therefore has to come through Parse.
struct BatchOption {
    Option option;
    Apply apply;
};

// A whole number 1..INT32_MAX.
bool parse_count(std::string_view s, int32_t *out) {
    // INT32_MAX, 2147483647, has ten digits, so a longer text is refused at once. Ten digits reach
    // at most 9999999999, which the int64_t below holds without overflow.
    if (s.empty() || s.size() > 10) return false;
    int64_t v = 0;
    for (char c : s) {
        // Signs and spaces are refused here as well, so "+5" and " 5" both fail. On failure *out
        // keeps its old value.
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// Accepts what strtod reads, fractions and exponents included, as long as the whole text is used:
// "1.5" passes, "5s" does not. Zero is allowed, since it stands for no limit, and the upper bound
// of 1e7 seconds is about 115 days.
bool parse_seconds(std::string_view s, double *out) {
    // strtod needs a terminated string, which a string_view does not promise, hence the copy.
    std::string text(s);
    char *end = nullptr;
    // strtod reports a range error through errno but does not clear it on success, so a value left
    // from an earlier call would look like a failure.
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // Writing the test as !(v >= 0) refuses NaN along with negative numbers, because a comparison
    // with NaN is false.
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !(v >= 0) || !std::isfinite(v) ||
        v > 1e7)
        return false;
    *out = v;
    return true;
}

// Counts the cores this process may run on, which can be fewer than the machine has: under an
// affinity mask of 2 cores on a machine with 16 the result is 2.
int default_jobs() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    // Reached when the affinity call fails, as it does when the kernel's mask is larger than
    // cpu_set_t. sysconf gives -1 on failure, and the result is then 1 so that there is at least
    // one worker.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

// The smaller of the machine's memory and kDefaultMemoryLimit. With 524288 pages of 4096 bytes the
// memory is 2147483648 bytes, below the 4 GiB constant, so that figure is returned.
uint64_t default_memory_limit() {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page > 0) {
        // Both factors are widened first, so that the product is computed in 64 bits even where
        // long has 32.
        uint64_t ram = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
        if (ram < kDefaultMemoryLimit) return ram;
    }
    return kDefaultMemoryLimit;
}

// The options in the order of the help text: those of every command, then
// split's. A help text's '\n' continues it on the next line, in its column.
constexpr BatchOption kOptions[] = {
    {{"--out", 0, Option::required, "ROOT", kWriting, "where the outputs go (required)"},
     [](Parse &p, const std::string *v) -> std::string {
         if (v == nullptr || v->empty()) return "--out needs a directory";
         p.o->out_root = *v;
         return "";
     }},
    {{"--jobs", 'j', Option::required, "N", kWriting, "worker processes at a time (default: the number of cores)"},
     [](Parse &p, const std::string *v) -> std::string {
         int32_t n;
         // parse_count refuses 0, which leaves 0 in Options::jobs free to mean that no number was
         // given; parse_options then fills in default_jobs().
         if (v == nullptr || !parse_count(*v, &n)) return "-j needs a number of workers from 1";
         p.o->jobs = n;
         return "";
     }},
    {{"--report", 0, Option::required, "FILE", kWriting,
      "JSON Lines report, one record per input as it finishes,\n"
      "then a summary line; not an input, a PDF or *.pdf"},
     [](Parse &p, const std::string *v) -> std::string {
         if (v == nullptr || v->empty()) return "--report needs a file name";
         p.o->report_path = *v;
         return "";
     }},
    {{"--resume", 0, Option::none, "", kWriting,
      "with --report: skip the inputs the report records as done\n"
      "whose files are still in their place below ROOT with\n"
      "their recorded sizes; replace outputs of inputs done again"},
     [](Parse &p, const std::string *) -> std::string {
         p.o->resume = true;
         return "";
     }},
    {{"--timeout", 0, Option::required, "SECONDS", kWriting, "wall-clock limit per input (default 300; 0: none)"},
     [](Parse &p, const std::string *v) -> std::string {
         if (v == nullptr || !parse_seconds(*v, &p.o->settings.timeout)) return "--timeout needs a number of seconds";
         return "";
     }},
    {{"--memory-limit", 0, Option::required, "SIZE", kWriting,
      "address-space limit per worker, e.g. 2G (default 4G or\n"
      "the machine's memory if less; 0: none)"},
     [](Parse &p, const std::string *v) -> std::string {
         if (v == nullptr) return "--memory-limit needs a size such as 2G";
         std::string bad;
         if (!parse_size(*v, &p.o->settings.memory_limit, &bad)) return "--memory-limit: " + bad;
         return "";
     }},
    {{"--name", 0, Option::required, "TEMPLATE", kWriting,
      "where each output goes below ROOT; {relpath} is the input's\n"
      "path below its directory (or as given) without .pdf,\n"
      "{reldir} its directory part, {stem} its file name without\n"
      ".pdf; the last component may use the file fields of the\n"
      "library (%d, %0Nd, {first}, {last}, {title}). A template\n"
      "without {relpath}, {reldir} or {stem} names the files in\n"
      "the input's own folder. Default: split writes into the\n"
      "folder {relpath}/ with the library's names; extract and\n"
      "remove write {relpath}.pdf"},
     [](Parse &p, const std::string *v) -> std::string {
         if (v == nullptr || v->empty()) return "--name needs a template";
         p.o->settings.name_template = *v;
         // The default template depends on the command, so parse_options sets it after the loop,
         // and this flag keeps it from replacing the one given here.
         p.o->name_given = true;
         return "";
     }},
    {{"--force", 0, Option::none, "", kWriting, "replace existing outputs (default: such an input fails)"},
     [](Parse &p, const std::string *) -> std::string {
         p.o->settings.force = true;
         return "";
     }},
    {{"--object-streams", 0, Option::required, "MODE", kWriting, "preserve (default), generate or disable"},
     [](Parse &p, const std::string *v) -> std::string {
         if (v == nullptr) return "--object-streams needs preserve, generate or disable";
         int &mode = p.o->settings.object_streams;
         // These constants are stored as a plain int, and settings_text records that number rather
         // than the word typed.
         if (*v == "preserve") mode = QUIRECUT_OBJSTM_PRESERVE;
         else if (*v == "generate") mode = QUIRECUT_OBJSTM_GENERATE;
         else if (*v == "disable") mode = QUIRECUT_OBJSTM_DISABLE;
         else return "--object-streams needs preserve, generate or disable, not '" + *v + "'";
         return "";
     }},
    {{"--no-document-data", 0, Option::none, "", kWriting, "bare pages: no outlines, labels, forms or metadata"},
     [](Parse &p, const std::string *) -> std::string {
         p.o->settings.document_data = false;
         return "";
     }},
    {{"--full", 0, Option::none, "", kWriting, "the outputs the library's nine C functions write"},
     [](Parse &p, const std::string *) -> std::string {
         p.o->settings.full = true;
         return "";
     }},
    {{"--password", 0, Option::required, "PASSWORD", kWriting,
      "the password of encrypted inputs; other users may see\n"
      "command lines: prefer --password-file"},
     [](Parse &p, const std::string *v) -> std::string {
         // An empty password is accepted, and have_password is what tells it apart from no
         // password at all.
         if (v == nullptr) return "--password needs a password";
         p.o->settings.password = *v;
         p.o->settings.have_password = true;
         // Has to come after the value is stored. v points into parse_options' own copy of the
         // arguments, so overwriting argv's string leaves the stored password intact.
         hide_argument_value(p.arg, p.inline_value);
         return "";
     }},
    {{"--password-file", 0, Option::required, "FILE", kWriting,
      "the password from FILE's first line (-: standard input)"},
     [](Parse &p, const std::string *v) -> std::string {
         if (v == nullptr || v->empty()) return "--password-file needs a file name";
         p.o->password_file = *v;
         return "";
     }},
    {{"--strict", 0, Option::none, "", kWriting,
      "refuse damaged inputs (code damaged) instead of repairing\n"
      "them; the report lists the repairs of each input"},
     [](Parse &p, const std::string *) -> std::string {
         p.o->settings.strict = true;
         return "";
     }},
    {{"--every", 0, Option::required, "N", kSplit, "files of N pages (default 1: one file per page)"},
     [](Parse &p, const std::string *v) -> std::string {
         // Counting the uses lets parse_options refuse combinations after the loop. A repeated
         // option counts again, so --every 2 --every 3 is refused like --every with --max-size.
         if (v == nullptr || !parse_count(*v, &p.o->settings.every)) return "--every needs a whole number of pages from 1";
         p.split_modes++;
         return "";
     }},
    {{"--by-outline", 0, Option::optional, "LEVEL", kSplit, "one file per outline item of LEVEL (default 1)"},
     [](Parse &p, const std::string *v) -> std::string {
         // The value is optional and is taken only from the "--by-outline=2" form. In
         // "--by-outline 2" the level is 1 and the 2 becomes an input, because parse_options
         // fetches the next argument for required values alone.
         p.o->settings.outline_level = 1;
         if (v != nullptr && !parse_count(*v, &p.o->settings.outline_level))
             return "--by-outline=LEVEL needs a level from 1";
         p.split_modes++;
         return "";
     }},
    {{"--rotate", 0, Option::required, "[+|-]ANGLE[:PAGES]", kExtract,
      "as extract --rotate, over each output's\n"
      "pages: ANGLE sets /Rotate, +ANGLE or -ANGLE turns it;\n"
      "repeatable; such outputs hold the pages only"},
     [](Parse &p, const std::string *v) -> std::string {
         if (v == nullptr) return "--rotate needs [+|-]ANGLE[:PAGES]";
         RotateOption r;
         if (std::string why; !parse_rotate_option(*v, &r, &why)) return why;
         // Repeated options are kept in the order given, and settings_text writes them out in that
         // order.
         p.o->settings.rotates.push_back(std::move(r));
         return "";
     }},
    {{"--max-size", 0, Option::required, "SIZE", kSplit, "files of at most SIZE bytes each, e.g. 10M"},
     [](Parse &p, const std::string *v) -> std::string {
         if (v == nullptr) return "--max-size needs a size such as 10M";
         std::string bad;
         if (!parse_size(*v, &p.o->settings.max_size, &bad)) return "--max-size: " + bad;
         // settings_text reads a max_size above 0 as "the option was given", so a zero here would
         // also drop the mode from the recorded settings.
         if (p.o->settings.max_size == 0)
             return "--max-size: a file holds at least one page, so the size must be more than 0";
         p.split_modes++;
         return "";
     }},
};

// By long name ("--jobs") or short form ("-j"), among the options of the
// command (a bit); nullptr when it has none of that name.
const BatchOption *find_option(std::string_view name, unsigned command) {
    for (const BatchOption &b : kOptions) {
        const Option &o = b.option;
        if ((o.commands & command) == 0) continue;
        if (o.long_name == name || (name.size() == 2 && name[0] == '-' && o.short_name != 0 && name[1] == o.short_name))
            return &b;
    }
    return nullptr;
}

// Does not look at the command: it only decides whether "-j8" may be cut into "-j" and "8".
// find_option then checks that the command takes the option.
bool is_short_option(char c) {
    return std::any_of(std::begin(kOptions), std::end(kOptions),
                       [c](const BatchOption &b) { return b.option.short_name != 0 && b.option.short_name == c; });
}

// The split modes as the report's settings record them, so that --resume
// tells runs that cut otherwise apart: each option given, with its value.
std::string split_modes_text(const SplitModes &m) {
    std::string t;
    if (!m.lengths.empty()) {
        t += " --lengths=";
        for (size_t k = 0; k < m.lengths.size(); k++) {
            if (k > 0) t += ',';
            t += std::to_string(m.lengths[k]);
        }
    }
    if (m.parts) t += " --parts=" + *m.parts;
    if (m.at_blank) t += " --at-blank";
    // An empty string in at_barcode means the option came without a REGEX, and it is written
    // without "=" accordingly.
    if (m.at_barcode) t += m.at_barcode->empty() ? " --at-barcode" : " --at-barcode=" + *m.at_barcode;
    if (m.at_text) t += " --at-text=" + *m.at_text;
    if (m.keep_separators) t += " --keep-separators";
    if (m.drop_blank) t += " --drop-blank";
    // The default threshold is left out of the text. Seventeen significant digits tell any two
    // doubles apart, so two runs whose printed thresholds differ really used different values.
    if (m.any() && m.blank_threshold != SplitModes{}.blank_threshold) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", m.blank_threshold * 100);
        t += " --blank-threshold=" + std::string(buf);
    }
    return t;
}

// A left side too wide for the column is followed by two spaces.
void print_option(const Option &o, std::ostream &out) {
    print_option_help(option_synopsis(o, " "), o.help, kHelpColumn, "  ", out);
}

}  // namespace

std::string parse_options(int argc, char **argv, Options *o) {
    // The copies keep their positions, so args[i] and argv[i] name the same argument throughout.
    // The password option relies on this to reach the original string.
    std::vector<std::string> args(argv, argv + argc);
    // Help is looked for ahead of everything else, so it works without a command and alongside
    // options that would be refused.
    for (const std::string &a : args)
        if (a == "--") break;
        else if (a == "--help" || a == "-h") {
            o->help = true;
            return "";
        }
    if (args.empty()) return "no command given";
    Settings &s = o->settings;
    const std::string &command = args[0];
    const BatchCommand *c = nullptr;
    for (const BatchCommand &k : kCommands)
        if (k.name == command) c = &k;
    // The command has to come first: "--jobs 4 split" ends here with '--jobs' as the unknown
    // command.
    if (c == nullptr) return "unknown command '" + command + "' (split, extract or remove)";
    s.op = c->op;

    // Both defaults are set before the loop so that an option can overwrite them, including with 0
    // for no limit.
    s.timeout = kDefaultTimeout;
    s.memory_limit = default_memory_limit();
    Parse p{o};
    // extract and remove take their first operand as PAGES and the rest as inputs: "extract 1-3
    // a.pdf b.pdf" has two inputs. split has no PAGES, so it starts as if they had been seen.
    bool pages_seen = s.op == Op::split, options = true;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &a = args[i];
        // A lone "-" and an empty argument count as operands, and so does everything after "--",
        // including a second "--".
        if (!options || a.empty() || a[0] != '-' || a == "-") {
            if (!pages_seen) {
                s.pages_text = a;
                pages_seen = true;
            } else {
                o->inputs.push_back(a);
            }
            continue;
        }
        if (a == "--") {
            options = false;
            continue;
        }
        // The option's name and, for "--name=value" and "-jN", its value.
        std::string name = a, value;
        bool inline_value = false;
        if (split_inline_value(a, &name, &value)) {
            inline_value = true;
        } else if (a.size() > 2 && a[1] != '-' && is_short_option(a[1])) {
            name = a.substr(0, 2);
            value = a.substr(2);
            inline_value = true;
        }
        // The batch table is asked first, so an option it holds is handled here even if the tool's
        // split has one of the same name.
        const BatchOption *b = find_option(name, c->bit);
        if (b == nullptr && s.op == Op::split && is_split_mode_option(name)) {
            // The split modes of the tool's split, by its option table and
            // with its reading of their values and its messages.
            const Option *t = cli::find_option(name, kSplit);
            if (t == nullptr) return "unknown option '" + a + "' for batch " + command;
            if (t->value == Option::none && inline_value) return std::string(t->long_name) + " takes no value";
            const std::string *v = inline_value ? &value : nullptr;
            if (t->value == Option::required && !inline_value) {
                if (i + 1 >= args.size()) return std::string(t->long_name) + " needs " + std::string(t->value_name);
                v = &args[++i];
            }
            // The table's long name is passed on rather than the name typed, so the callee sees
            // one spelling for each option.
            if (std::string why; !take_split_mode_option(t->long_name, v, &s.modes, &why)) return why;
            continue;
        }
        // A flag given a value, such as "--force=yes", is reported as an unknown option too.
        if (b == nullptr || (b->option.value == Option::none && inline_value))
            return "unknown option '" + a + "' for batch " + command;
        const std::string *v = nullptr;
        if (inline_value) v = &value;
        else if (b->option.value == Option::required && i + 1 < args.size()) v = &args[++i];
        // After the ++i above, i is already at the value, so this is the value's string for
        // "--password X" and the whole argument for "--password=X".
        p.arg = argv[i];
        p.inline_value = inline_value;
        if (std::string why = b->apply(p, v); !why.empty()) return why;
    }
    // The checks from here on need the complete command line, since options may come in any order
    // and after the inputs.
    if (p.split_modes > 1) return "--every, --by-outline and --max-size exclude each other";
    // Receives the number of batch's own modes as well, so that they can be weighed against the
    // modes shared with the tool's split.
    if (std::string why; !check_split_modes(s.modes, p.split_modes, &why)) return why;
    if (s.full && !s.rotates.empty()) return "--rotate writes the pages alone; it takes no --full";
    if (!pages_seen) return "missing PAGES for batch " + command;
    // A bad page selection is reported before a single input is opened.
    if (s.op != Op::split) {
        std::string bad;
        if (!check_page_selection_syntax(s.pages_text, &bad)) return bad;
    }
    if (o->out_root.empty()) return "--out ROOT is required";
    if (o->resume && o->report_path.empty()) return "--resume needs --report FILE";
    if (o->inputs.empty()) return "no inputs given";
    if (s.have_password && !o->password_file.empty()) return "give --password or --password-file, not both";
    // Standard input can be read through once, so it cannot supply both a password line and a list
    // of paths.
    if (o->password_file == "-" && std::find(o->inputs.begin(), o->inputs.end(), "@-") != o->inputs.end())
        return "standard input cannot be both the password file and the list @-";
    if (!o->name_given) s.name_template = s.op == Op::split ? "{relpath}/" : "{relpath}.pdf";
    if (o->jobs == 0) o->jobs = default_jobs();
    return "";
}

void print_help(std::ostream &out) {
    out << kUsage << "\n" << kHelpIntro << "\nOptions:\n";
    // Equality with kWriting marks an option that all the commands share; an option with fewer
    // bits is left to the loop below.
    for (const BatchOption &b : kOptions)
        if (b.option.commands == kWriting) print_option(b.option, out);
    // Then the options of some commands only, under each one's name.
    for (const BatchCommand &c : kCommands) {
        // The heading waits for the first option found, so remove, which has none of its own in
        // the table, gets no empty section.
        bool any = false;
        for (const BatchOption &b : kOptions) {
            if (b.option.commands == kWriting || (b.option.commands & c.bit) == 0) continue;
            if (!any) out << c.name << ":\n";
            any = true;
            print_option(b.option, out);
        }
        // split's modes, in the tool's words.
        if (c.op == Op::split)
            for (std::string_view name : kSplitModeOptions)
                if (const Option *o = cli::find_option(name, kSplit)) print_option(*o, out);
    }
    out << "\n" << kHelpEnd;
}

// Leaves out what does not shape the output files, such as --jobs, --timeout, --memory-limit and
// --force. Changing the wording or order here makes the text differ from the one in reports
// already written.
std::string settings_text(const Options &o) {
    const Settings &s = o.settings;
    std::string t = s.op == Op::split ? "split" : s.op == Op::extract ? "extract" : "remove";
    if (s.op == Op::split) {
        // --every is recorded only when no other mode applies, with its default if it was not
        // given, so a plain "split" and "split --every 1" produce the same text if that default is
        // 1.
        if (s.outline_level > 0) t += " --by-outline=" + std::to_string(s.outline_level);
        else if (s.max_size > 0) t += " --max-size=" + std::to_string(s.max_size);
        else if (!s.modes.any()) t += " --every=" + std::to_string(s.every);
        t += split_modes_text(s.modes);
    } else {
        t += " " + s.pages_text;
        for (const RotateOption &r : s.rotates) t += " --rotate=" + r.text;
    }
    t += " --name=" + s.name_template;
    t += " --object-streams=" + std::to_string(s.object_streams);
    if (!s.document_data) t += " --no-document-data";
    if (s.full) t += " --full";
    // Records that a password was given but not its text, which keeps it out of the report. One
    // from --password-file shows up here only if the caller has set have_password.
    if (s.have_password) t += " --password";
    if (s.strict) t += " --strict";
    return t;
}

}  // namespace quirecut::cli::batch
