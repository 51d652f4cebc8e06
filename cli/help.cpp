// The quirecut tool's commands, options and help texts (see help.hpp). The
// man page (quirecut.1) and the bash completion (quirecut.bash) list the
// same commands and options; a test checks that they agree.
#include "help.hpp"

#include "batch.hpp"
#include "option_text.hpp"

#include <string>

namespace quirecut::cli {

// The extern declaration in help.hpp is what gives this const external linkage; a const at
// namespace scope would otherwise be local to this file. Adjacent literals join into one string,
// so a line without its own \n would run into the next. The text carries no blank line around it:
// print_command_help, which shows it for extract and remove, writes the one before it.
const std::string_view kPageSyntaxHelp =
    "PAGES is a comma-separated list, taken in order; spaces around items are\n"
    "ignored:\n"
    "  N          page N; pages are numbered from 1\n"
    "  z, last    the last page (also end)\n"
    "  rN         the Nth page from the end (r1 is the last page)\n"
    "  A-B        pages A to B, counting down when A > B (5-1, z-1)\n"
    "  A-         page A to the last page;  -B: page 1 to page B\n"
    "  odd, even  the odd or the even page numbers\n"
    "  A-B:odd    the odd page numbers of a range (also :even)\n"
    "  xITEM      leave out the pages of ITEM from what the items before it chose;\n"
    "             a list that starts with x starts from every page\n"
    "  blank      the blank pages (nothing on them, or scans with less ink than\n"
    "             --blank-threshold); nonblank: the others; xblank leaves them out\n"
    "A page listed twice is written twice.\n"
    "Examples: 1-3,7,5-   z-1   1-z,x3-5   x1,xz   1-z:even\n";

namespace {

// Shared by print_main_help and print_command_help, so the wording must fit the list of commands
// as well as a single command's page. Both callers write the blank line before it, and the main
// help goes on directly after its final newline.
constexpr std::string_view kDocumentData =
    "Each file holds its pages with what they use (contents, fonts, images,\n"
    "annotations) and the document's outline items, page labels, form fields and\n"
    "metadata that belong to those pages; nothing of the other pages.\n";

// quirecut batch takes the arguments after its name.
int batch_entry(int argc, char **argv) { return run_batch(argc - 1, argv + 1); }

// Commands that live in files of their own are listed here as well, with
// their entry function as the last field.
constexpr Command kCommands[] = {
    {"count", kCount, 1, "[OPTIONS] FILE", "print the number of pages",
     "Prints the number of pages of FILE: the /Count of its page tree's root,\n"
     "read with the cross-reference data and the catalog, without loading the\n"
     "document. When these do not check out, for an encrypted file, for - (which\n"
     "reads standard input) and with --scan, every page is found by walking the\n"
     "page tree instead.\n"},
    {"split", kSplit, 2, "[OPTIONS] FILE DIR|PATTERN",
     "files of one or N pages, per chapter or size",
     "Writes the pages of FILE into files in DIR (created if missing) and prints\n"
     "each file's name: one file per page (page_001.pdf, ...), or with --every N\n"
     "files of N pages. --by-outline writes one file per outline item (chapter;\n"
     "with =2 also per section), from its page to the page before the next\n"
     "item's; pages before the first item go to a first file. --max-size packs\n"
     "consecutive pages into files of at most SIZE bytes as written; a page\n"
     "larger than that is written alone and reported. --lengths 4,3,4 writes\n"
     "files of 4, 3 and 4 consecutive pages (adding up to the page count);\n"
     "--parts '1-4;5-7;8-z' one file per page selection, in any order.\n"
     "\n"
     "--name TEMPLATE names the files: %d is the page or part number, padded to\n"
     "the width of the largest (p-%d.pdf: p-1.pdf ... p-4.pdf; for twelve files\n"
     "p-01.pdf ... p-12.pdf); %03d pads to 3 digits; {stem} is FILE's name\n"
     "without .pdf; {first} and {last} the part's first and last page; {title}\n"
     "its outline title (made safe for file names); {barcode} the text of the\n"
     "barcode that starts it (its number when none); {match} the text that\n"
     "--at-text found on its first page and {match1}, {match2}, ... the\n"
     "pattern's groups (its number when none); %% is a percent sign.\n"
     "\n"
     "Scanned batches: --at-blank splits where blank separator sheets stand,\n"
     "--at-barcode where sheets with a barcode (QR, Code 128, Code 39, EAN,\n"
     "Interleaved 2 of 5) stand; both leave the separators out unless\n"
     "--keep-separators.\n"
     "--at-text REGEX starts a file at each page whose text (see inspect --text)\n"
     "has a line matching REGEX (ECMAScript, as --at-barcode); the pages before\n"
     "the first such page go to a first file: --at-text 'INV-[0-9]+' --name\n"
     "'{match}.pdf' writes INV-001.pdf, INV-002.pdf, ...\n"
     "A DIR whose last part holds %d or %0Nd is such a pattern in its directory,\n"
     "as qpdf reads it: split in.pdf out/p-%d.pdf writes out/p-1.pdf, ...; a DIR\n"
     "ending in .pdf without one is refused.\n"
     "\n"
     "A directory that already holds files named like this split's is refused, so\n"
     "two splits never mix; --force replaces those files and removes the ones\n"
     "numbered past this split. Each file is written whole before it gets its\n"
     "name, so a failure leaves no partial file.\n"},
    {"extract", kExtract, 3, "[OPTIONS] FILE PAGES OUT", "the listed pages, in the listed order, into OUT",
     "Writes the pages of FILE listed in PAGES, in the listed order, to OUT.\n"
     "FILE - reads standard input; OUT - writes standard output (not a terminal).\n"
     "OUT is replaced if it exists, as qpdf and pdftk do; it is written under a\n"
     "temporary name and renamed, so a failure leaves OUT as it was, and keeps its\n"
     "mode. A link as OUT is followed to its file; a FIFO or a device (/dev/stdout)\n"
     "is written in place. OUT may not be FILE itself (under any name), nor may\n"
     "standard output.\n"
     "A FILE whose cross-reference data checks out is read only where the pages\n"
     "need it, its page tree stepped down on the nodes' /Count; the output is the\n"
     "same. FILE must not change meanwhile. With --scan it is read whole.\n"
     "\n"
     "Several inputs (extract FILE [PAGES] FILE [PAGES]... OUT):\n"
     "extract a.pdf 1-3 b.pdf z,1 c.pdf out.pdf writes pages 1-3\n"
     "of a.pdf, then b.pdf's last and first, then every page of c.pdf (PAGES left\n"
     "out: all). An argument before OUT is an input when it is an existing file,\n"
     "- or a name ending in .pdf; else it is the PAGES of the input before it.\n"
     "--collate[=N] takes N pages (default 1) of each input in turn, as qpdf\n"
     "does. --password=FILE:PW gives one input its password. A file named twice\n"
     "is written once: what its pages share is not repeated. PAGES items may end\n"
     "in a rotation, as pdftk writes them: 1-5east, zsouth, oddleft (north, east,\n"
     "south, west set the page's /Rotate to 0, 90, 180, 270; right, down, left\n"
     "turn it by 90, 180, -90). Document data is carried for the pages written:\n"
     "the outline has one item per input (its /Title, else its file name), its\n"
     "runs of pages under --collate and a file named twice sharing it, above\n"
     "that input's items (--outline=flat: the items alone, one input after\n"
     "another), each page keeps its label, form fields and named destinations\n"
     "that an earlier input already uses get a suffix -2, -3, ..., and /Info and\n"
     "XMP metadata come from the first input (--info-from=N: the Nth).\n"
     "\n"
     "--rotate=[+|-]ANGLE[:PAGES], as qpdf reads it, turns pages of OUT: ANGLE is\n"
     "0, 90, 180 or 270; +90 turns a page clockwise from the /Rotate it has (its\n"
     "own or inherited), -90 anticlockwise, and 90 without a sign sets it to 90.\n"
     "PAGES counts the pages of OUT, not of an input (every page when left out):\n"
     "extract a.pdf b.pdf out.pdf --rotate=+90:1,z turns OUT's first and last.\n"
     "It may be given more than once; each applies after the rotation words and\n"
     "the --rotate before it, and a page PAGES lists twice turns twice, as in\n"
     "qpdf. With one input, --rotate keeps the document data extract keeps. Only\n"
     "/Rotate is written; the pages' contents stay as they are.\n"},
    {"collate", kCollate, 3, "[OPTIONS] FRONTS BACKS OUT", "fronts and backs of a two-sided scan interleaved",
     "Writes front 1, back 1, front 2, back 2, ... to OUT: the pages of FRONTS and\n"
     "BACKS, as a one-sided scanner gives the two sides of a stack.\n"
     "--backs-reversed takes BACKS from its last page (the stack turned over). When\n"
     "the files have different page counts, that is an error naming the shorter\n"
     "one, unless --allow-uneven, which puts the rest of the longer at the end.\n"
     "FRONTS and BACKS may be one file. OUT as for extract; document data as for\n"
     "extract with several inputs (every page is an input of its own: an outline\n"
     "item each, unless --outline=flat). --rotate as for extract, over OUT's\n"
     "pages: --rotate=+180:even turns every back.\n"},
    {"remove", kRemove, 3, "[OPTIONS] FILE PAGES OUT", "every page except the listed ones into OUT",
     "Writes every page of FILE except those listed in PAGES, in their order, to\n"
     "OUT. Nothing that only the removed pages used is in OUT. FILE and OUT as for\n"
     "extract: - for standard input or output; OUT is replaced, never FILE.\n"},
    {"inspect", kInspect, 1, "[OPTIONS] FILE", "per page: blank or not, ink, barcodes; or its text",
     "Prints one line per page of FILE: whether it is blank, the share of the page\n"
     "its images cover in ink (dark pixels), the barcodes found on its images and\n"
     "the images that could not be judged. A page is blank when nothing marks it\n"
     "(no visible text, no shading, no stroke or fill other than white) or when its\n"
     "images put less ink on it than --blank-threshold. An image that cannot be\n"
     "judged (an unknown filter, damaged data) makes its page not blank.\n"
     "--json prints one JSON object with a record per page instead.\n"
     "--text prints the text of each page instead, in the order the page draws it\n"
     "(a line per line of text, no layout), each page ended by a form feed, as\n"
     "pdftotext prints it; a character whose font does not tell what it is, is\n"
     "left out. With --json: {\"file\": ..., \"pages\": [{\"page\": 1,\n"
     "\"page_text\": \"...\"}, ...]}.\n"},
    {"batch", 0, 0, "COMMAND [ARGS] --out ROOT [OPTIONS] INPUT...",
     "split, extract or remove over many inputs", "", batch_entry},
    {"help", 0, 0, "[COMMAND | pages]", "help on a command, or on the PAGES syntax",
     "Prints help on COMMAND, or on the PAGES syntax with 'pages'.\n"},
};

// One row per option and meaning. Row order is help order, and find_option takes the first row
// whose name and command bits both match. --force therefore has two rows with disjoint bits, 2 for
// split and 44 (4 + 8 + 32) for extract, remove and collate; if they overlapped, the shared
// command's help would show both rows while a lookup reached just the first. A '\n' in a help text
// starts a continuation line that print_option_help indents, so the texts hold no padding and no
// final newline.
constexpr Option kOptions[] = {
    {"--help", 'h', Option::none, "", kAll, "show this help"},
    {"--every", 0, Option::required, "N", kSplit, "files of N pages each (split_001.pdf, ...)"},
    {"--by-outline", 0, Option::optional, "LEVEL", kSplit,
     "one file per outline item of LEVEL or above\n"
     "(default 1), named INDEX-TITLE.pdf after it"},
    {"--max-size", 0, Option::required, "SIZE", kSplit,
     "files of at most SIZE bytes each: 10M, 500K, 1.5G\n"
     "(K, M = 1024, 1024^2; KB, MB = 1000, 1000^2);\n"
     "a larger single page goes alone"},
    {"--lengths", 0, Option::required, "N,N,...", kSplit,
     "consecutive files of these many pages (4,3,4);\n"
     "they must add up to the page count"},
    {"--parts", 0, Option::required, "PAGES;...", kSplit,
     "one file per page selection, e.g. '1-4;5-7;8-z'\n"
     "(see quirecut help pages)"},
    {"--at-blank", 0, Option::none, "", kSplit, "a blank page ends a document (and is left out)"},
    {"--at-barcode", 0, Option::optional, "REGEX", kSplit,
     "a page with a barcode (matching REGEX) starts\n"
     "a document and is left out; {barcode} in --name\nis its text"},
    {"--at-text", 0, Option::required, "REGEX", kSplit,
     "a page whose text has a line matching REGEX\n"
     "starts a document (and stays in it); {match}\n"
     "and {match1}... in --name are the match"},
    {"--keep-separators", 0, Option::none, "", kSplit, "keep the separator pages of --at-blank\nand --at-barcode"},
    {"--drop-blank", 0, Option::none, "", kSplit, "leave out blank pages (blank backs) with --at-barcode"},
    {"--blank-threshold", 0, Option::required, "PERCENT", kSplit | kExtract | kRemove | kInspect,
     "ink below which a scanned page is blank\n(default 0.5, in percent of the page)"},
    {"--json", 0, Option::none, "", kInspect, "print JSON"},
    {"--text", 0, Option::none, "", kInspect, "print each page's text instead"},
    {"--collate", 0, Option::optional, "N", kExtract, "with several inputs: N pages (default 1) of\neach in turn"},
    {"--outline", 0, Option::required, "MODE", kExtract | kCollate,
     "with several inputs: nested (one item per input,\n"
     "however its pages are listed, above its items;\n"
     "default) or flat (the items)"},
    {"--info-from", 0, Option::required, "N", kExtract | kCollate,
     "with several inputs: /Info and XMP metadata of\n"
     "the Nth input (default 1)"},
    {"--backs-reversed", 0, Option::none, "", kCollate, "BACKS holds the backs from the last"},
    {"--allow-uneven", 0, Option::none, "", kCollate, "the longer file's rest goes at the end"},
    {"--rotate", 0, Option::required, "[+|-]ANGLE[:PAGES]", kExtract | kCollate,
     "set (ANGLE) or turn (+ANGLE, -ANGLE) the\n"
     "/Rotate of OUT's PAGES (default all); repeatable"},
    {"--name", 0, Option::required, "TEMPLATE", kSplit, "the file names, e.g. '{stem}-%d.pdf' (see above)"},
    {"--threads", 0, Option::required, "N", kSplit, "make the files with N threads (default: two);\n"
     "the files are the same"},
    {"--force", 'f', Option::none, "", kSplit,
     "replace files of an earlier split in DIR and\n"
     "remove those numbered past this one"},
    {"--force", 'f', Option::none, "", kExtract | kRemove | kCollate, "accepted; OUT is replaced anyway, FILE never"},
    {"--full", 0, Option::none, "", kWriting,
     "write files as libquirecut.so.1 does (each\n"
     "carries every page's content: large)"},
    {"--object-streams", 0, Option::required, "MODE", kWriting,
     "preserve (as the input did; default), generate\n"
     "(smaller files) or disable (for PDF 1.4 readers)"},
    {"--no-document-data", 0, Option::none, "", kWriting,
     "pages only: no outline, page labels, form fields\n"
     "or metadata"},
    {"--password", 0, Option::required, "PW", kAll,
     "the password of an encrypted input (extract,\ncollate: FILE:PW for one input of several)"},
    {"--password-file", 0, Option::required, "FILE", kAll,
     "the password from FILE's first line (-: standard\n"
     "input); safer than --password"},
    {"--scan", 0, Option::none, "", kAll,
     "find objects by reading every byte, not through\n"
     "the cross-reference table (a table that does not\n"
     "check out is never used in any case)"},
    {"--strict", 0, Option::none, "", kAll,
     "refuse a damaged input instead of repairing it\n"
     "(its file is read whole)"},
    {"--quiet", 'q', Option::none, "", kWriting, "print nothing but errors"},
    {"--verbose", 'v', Option::none, "", kWriting, "say what was written; notes about the input"},
};

// Lays out one option for print_command_help: option_synopsis builds the left side, and
// print_option_help pads it to 27 characters and adds the help. The left side of --quiet, with -q
// and its indent, has 13 characters and so gets 14 spaces.
void print_option(const Option &o, std::ostream &out) {
    // Shows these three with = before the value and other required values after a space. This
    // changes the help text alone; an optional value is written as [=N] whatever the joiner is.
    // The names are compared in full, so renaming one of these options means changing it here too.
    const bool joined = o.long_name == "--object-streams" || o.long_name == "--rotate" || o.long_name == "--outline";
    // Both 27s must stay equal: one is the column for padding and continuation lines, the other
    // the indent below a left side too wide for it. --object-streams=MODE has 23 characters with
    // its indent and is padded by 4; --blank-threshold PERCENT has exactly 27, so its help starts
    // on the next line. The gap is a temporary string that lives until the call returns, which is
    // long enough for the string_view parameter.
    print_option_help(option_synopsis(o, joined ? "=" : " "), o.help, 27,
                      "\n" + std::string(27, ' '), out);
}

}  // namespace

// Exact, case-sensitive search. The result points into the constant table, so it stays valid for
// the whole run and must not be freed. Both help and batch have bit 0; what tells them apart is
// the external field, which is set for batch.
const Command *find_command(std::string_view name) {
    // Taken by reference because the address returned must be that of the table's row; a copy
    // would be gone after the loop.
    for (const Command &c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

// Prefers a row with both the name and the command's bit, and keeps a match by name alone as the
// fallback. A caller can so tell another command's option (a result whose commands lack the bit)
// from an unknown one (nullptr). With command 0 no bit can match, so a known name gives the
// fallback.
const Option *find_option(std::string_view name, unsigned command) {
    const Option *found = nullptr;
    for (const Option &o : kOptions) {
        // A short form is exactly two characters, so -qv matches nothing, and neither does a name
        // that still has its =value attached. The test of short_name against 0 keeps rows without
        // a short form from matching a NUL character in the name.
        if (o.long_name != name && !(name.size() == 2 && name[0] == '-' && o.short_name != 0 && name[1] == o.short_name))
            continue;
        // For example, -f for extract (bit 4) passes over split's --force, as 2 & 4 is 0, and
        // returns the second row, as 44 & 4 is not 0.
        if (o.commands & command) return &o;
        // A later row of the same name overwrites this, so the fallback is the last one: --force
        // asked for inspect gives the row of extract, remove and collate.
        found = &o;
    }
    return found;
}

// The command list comes from kCommands, so a new row appears without a change here; the usage
// lines, notes and examples are fixed text to be kept in step by hand.
void print_main_help(std::ostream &out) {
    // The version macro is pasted between string literals, so a build that defines it must supply
    // a quoted literal; a bare number or a variable would not compile.
    out << "quirecut " QUIRECUT_TOOL_VERSION " -- cut pages out of PDF files\n\n"
           "usage: quirecut COMMAND [OPTIONS] ARGUMENTS\n"
           "       quirecut help [COMMAND]\n"
           "       quirecut --version\n\n"
           "commands:\n";
    for (const Command &c : kCommands) {
        // Drops a leading "[OPTIONS] ", 10 characters, to keep the list narrow. rfind with
        // position 0 can match just at the start, so it serves as a starts-with test: count is
        // listed with FILE alone, while batch, with [OPTIONS] in the middle, keeps its whole
        // synopsis.
        std::string left = "  " + std::string(c.name) + " " + std::string(c.synopsis.substr(
                                                                   c.synopsis.rfind("[OPTIONS] ", 0) == 0 ? 10 : 0));
        // Summaries start after 30 characters. The left side for split has 24 and gets 6 spaces;
        // the one for batch has 52, so its summary moves to the next line. Exactly 30 wraps as
        // well, or the two would touch. The 30s here must change together.
        if (left.size() < 30) left.resize(30, ' ');
        else left += "\n" + std::string(30, ' ');
        // Printed as it stands, with no indent after a newline, so a summary has to be a single
        // line.
        out << left << c.summary << "\n";
    }
    out << "\n"
        << kDocumentData
        << "FILE - reads standard input; OUT - writes standard output. An existing OUT\n"
           "is replaced, as qpdf does (never FILE itself); split refuses a DIR that\n"
           "holds files named like its own unless --force, so splits never mix.\n\n"
           "examples:\n"
           "  quirecut split in.pdf pages/                     pages/page_001.pdf, ...\n"
           "  quirecut split in.pdf parts --by-outline         one file per chapter\n"
           "  quirecut split in.pdf mail --max-size 10M        each file at most 10 MiB\n"
           "  quirecut extract in.pdf 1-3,z out.pdf            pages 1, 2, 3 and the last\n"
           "  quirecut remove in.pdf 1-z:even - | lpr          print the odd pages\n\n"
           "'quirecut help COMMAND' lists a command's options; 'quirecut help pages'\n"
           "the PAGES syntax.\n"
           "exit status: 0 success; 1 failure, with the reason on standard error;\n"
           "2 usage error.\n";
}

// Joins sections picked by the command's bit. Each optional section writes its own blank line
// first and ends in a newline, so one can be left out without a gap. With bit 0 no mask matches,
// and just the usage and the description appear, as for the help command.
void print_command_help(const Command &c, std::ostream &out) {
    // The synopsis is shown whole, with the [OPTIONS] that the command list drops. Nothing is
    // added after the description, so a text there has to end in its own newline.
    out << "usage: quirecut " << c.name << " " << c.synopsis << "\n\n" << c.description;
    // These are the two commands with a PAGES argument of their own; split and collate take page
    // selections through options and do not get the section.
    if (c.bit & (kExtract | kRemove)) out << "\n" << kPageSyntaxHelp;
    // kWriting is 46 (2 + 4 + 8 + 32), so count (1) and inspect (16) go without this note. The
    // test is separate from the one above because extract and remove show both sections.
    if (c.bit & kWriting) out << "\n" << kDocumentData;
    // Delays the heading until a matching option turns up, so it is printed once, or not at all
    // for a command without options.
    bool any = false;
    for (const Option &o : kOptions) {
        if ((o.commands & c.bit) == 0) continue;
        if (!any) out << "\noptions:\n";
        any = true;
        print_option(o, out);
    }
}

}  // namespace quirecut::cli
