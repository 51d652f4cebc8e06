/* quirecut_doc.h -- the quirecut document library: open a PDF once, cut any
 * number of small, clean outputs from it.
 *
 * Link with -lquirecut_doc (pkg-config quirecut_doc; CMake target
 * quirecut::quirecut_doc). This library is separate from libquirecut.so.1
 * and its nine functions (quirecut.h), whose outputs carry the whole input's
 * page content into every file. The outputs written here carry only what
 * their own pages use: the pages, their contents, the resources their
 * contents actually name, their annotations, and the document-level data
 * (outlines, page labels, form fields, metadata, destinations) pruned to the
 * written pages; objects are renumbered densely.
 *
 * Conventions
 * - Page numbers are 1-based. Lists and strings belong to the caller and are
 *   only read during the call.
 * - Every function that can fail returns a quirecut_status; QUIRECUT_OK (0)
 *   is success. The handle keeps the status and an English message of its
 *   last failing call (quirecut_doc_status, quirecut_doc_error); a
 *   successful call empties it. Messages name the file and, where the
 *   operating system gave one, its reason (strerror). Nothing here uses
 *   process-wide state.
 * - Threads: different handles may be used from different threads at once.
 *   One handle must not be used by two threads at the same time (its error
 *   record is per handle); open a handle per thread, or serialise.
 * - Memory returned by the library (output buffers, file lists) is freed
 *   with quirecut_free or quirecut_file_list_free.
 * - Options records carry their own size (struct_size), set by their
 *   _init function, so later versions can add fields: always call the
 *   _init function first.
 * - Nothing is printed and the process is never ended.
 */
#ifndef QUIRECUT_DOC_H
#define QUIRECUT_DOC_H

/*
 * The version of this header, for checks at compile time (as zlib.h's
 * ZLIB_VERSION and ZLIB_VERNUM): QUIRECUT_DOC_VERNUM is 0xMMmmpp, so
 * `#if QUIRECUT_DOC_VERNUM >= 0x010100` asks for 1.1.0 or later.
 * quirecut_doc_version() gives the version of the library loaded at run
 * time, the same text for a program built against this header and run
 * with the library it came with.
 */
#define QUIRECUT_DOC_VERSION "1.0.0"
#define QUIRECUT_DOC_VERSION_MAJOR 1
#define QUIRECUT_DOC_VERSION_MINOR 0
#define QUIRECUT_DOC_VERSION_PATCH 0
#define QUIRECUT_DOC_VERNUM 0x010000

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QUIRECUT_DOC_BUILDING)
#define QUIRECUT_DOC_API __attribute__((visibility("default")))
#else
#define QUIRECUT_DOC_API
#endif

/* Status codes. */
typedef enum quirecut_status {
    QUIRECUT_OK = 0,
    QUIRECUT_E_NOT_FOUND = 1,         /* input, output directory or parent does not exist */
    QUIRECUT_E_PERMISSION = 2,        /* the system refused access */
    QUIRECUT_E_IS_DIRECTORY = 3,      /* a directory where a file was expected */
    QUIRECUT_E_NOT_PDF = 4,           /* the input is not a PDF file at all */
    QUIRECUT_E_DAMAGED = 5,           /* a PDF whose catalog or page tree cannot be read */
    QUIRECUT_E_PASSWORD_REQUIRED = 6, /* encrypted; a password is required */
    QUIRECUT_E_WRONG_PASSWORD = 7,    /* encrypted; the password given opens it neither as user nor owner */
    QUIRECUT_E_UNSUPPORTED = 8,       /* an encryption method or feature that is not supported */
    QUIRECUT_E_BAD_PAGE = 9,          /* a page out of range, an empty selection, all pages removed */
    QUIRECUT_E_BAD_ARGUMENT = 10,     /* null pointer, malformed option or name template */
    QUIRECUT_E_EXISTS = 11,           /* the output exists and may not be replaced, or is the input */
    QUIRECUT_E_WRITE = 12,            /* an output could not be created or written */
    QUIRECUT_E_NO_MEMORY = 13,
    QUIRECUT_E_READ = 14,             /* the input could not be read */
    QUIRECUT_E_NO_OUTLINE = 15,       /* split by outline on a document without outline items */
    QUIRECUT_E_CANCELLED = 16,        /* the progress callback asked to stop */
    QUIRECUT_E_INTERNAL = 17
} quirecut_status;

/*
 * quirecut_status_name -- a short English name of a status.
 *
 * Result: e.g. "success", "not found", "bad page selection"; "unknown
 * status" for a value outside the enum. Never NULL; a static string.
 */
QUIRECUT_DOC_API const char *quirecut_status_name(quirecut_status status);

/*
 * quirecut_status_code -- the status as one code word, as batch reports
 * give it and scripts match on it: "ok", "not_found", "permission",
 * "is_directory", "not_pdf", "damaged", "password_required",
 * "wrong_password", "unsupported", "bad_page", "bad_argument", "exists",
 * "write", "no_memory", "read", "no_outline", "cancelled", "internal"
 * (also for a value outside the enum). Never NULL; a static string.
 */
QUIRECUT_DOC_API const char *quirecut_status_code(quirecut_status status);

/*
 * quirecut_doc_version -- the library's version, "MAJOR.MINOR.PATCH"
 * (a static string).
 */
QUIRECUT_DOC_API const char *quirecut_doc_version(void);

/* ---- Opening ---------------------------------------------------------- */

typedef struct quirecut_open_options {
    size_t struct_size;   /* sizeof(quirecut_open_options) */
    const char *password; /* user or owner password of an encrypted input; NULL: the empty user password */
    int force_scan;       /* 1: ignore the cross-reference table and find objects by scanning every byte;
                             0: use the table when it checks out, else scan */
    int on_demand;        /* 1 (quirecut_doc_open_file only): read the file on demand, see below; 0: read it whole */
    int strict;           /* 1: refuse a damaged input (QUIRECUT_E_DAMAGED) instead of repairing it, see
                             quirecut_doc_repairs; 0: repair it and report the repairs */
} quirecut_open_options;

/* Sets *opts to the defaults (no password, cross-reference tables used,
 * read whole, damaged inputs repaired) and struct_size to this header's
 * size. NULL is ignored. A record of an older, shorter header is read up
 * to its size, the other fields taking their defaults. */
QUIRECUT_DOC_API void quirecut_open_options_init(quirecut_open_options *opts);

typedef struct quirecut_doc quirecut_doc;

/*
 * quirecut_doc_new -- a new handle holding no document.
 *
 * Result: the handle, to be released with quirecut_doc_free; NULL only when
 * memory is exhausted. quirecut_doc_page_count gives -1 until a document is
 * opened.
 */
QUIRECUT_DOC_API quirecut_doc *quirecut_doc_new(void);

/*
 * quirecut_doc_free -- releases the handle, its document and its error
 * record. NULL is accepted. Memory the library returned earlier (output
 * buffers, file lists) is the caller's and stays valid.
 */
QUIRECUT_DOC_API void quirecut_doc_free(quirecut_doc *doc);

/*
 * quirecut_doc_open_file -- opens and loads the PDF file at path.
 *
 * doc: a handle; a document it held is released first, also when the open
 * fails. path: a NUL-terminated path. opts: NULL for the defaults, else a
 * record set up by quirecut_open_options_init.
 * The file is read whole into memory and closed; outputs are cut from that
 * copy, so later changes to the file do not affect the handle. The file's
 * identity (device and inode) is kept so that no output of this handle is
 * ever written over it.
 * With opts->on_demand set (and force_scan clear), the file is instead read
 * on demand when its cross-reference data checks out (every section naming
 * the same catalog, no /Encrypt, a page tree root with a direct /Count):
 * the open reads only that data, the catalog and the root, and each
 * quirecut_doc_extract reads the objects its pages need, stepping down the
 * page tree on the nodes' /Count. quirecut_doc_page_count is then the
 * root's /Count. Whenever something read does not check out, or an output
 * needs the whole document (the structure tree, the full output, resources
 * that pruning would change shared with pages not read), and at the first
 * call of any other function, the file is loaded whole as without the
 * flag; the outputs are the same bytes either way for a consistent file.
 * A file that changes while it is read (its size, modification or change
 * time or inode differ after the read from before, its name leads to
 * another file, or a read comes back short) fails with QUIRECUT_E_READ and
 * "Input file 'a.pdf' changed while being read", never with a document
 * mixed of two versions. A file read on demand is checked so before and
 * after each extract, against its state at the open: an extract that finds
 * it changed fails the same way and writes nothing, and so does a later
 * whole load that finds another file or version there.
 * With opts->strict set, a damaged input (one quirecut_doc_repairs would
 * report) fails with QUIRECUT_E_DAMAGED and a message naming the repairs
 * ("'a.pdf' is damaged (no valid cross-reference table; stream lengths
 * recovered); refused by the strict option"); every object is read at the
 * open to find out, so on_demand is not honoured then: the file is read
 * whole.
 * Result: QUIRECUT_OK, or QUIRECUT_E_NOT_FOUND, _PERMISSION, _IS_DIRECTORY,
 * _READ (with the system's reason in the message, e.g. "Cannot open input
 * file 'a.pdf': No such file or directory"), _NOT_PDF, _DAMAGED,
 * _PASSWORD_REQUIRED, _WRONG_PASSWORD, _UNSUPPORTED, _NO_MEMORY,
 * _BAD_ARGUMENT (path NULL, opts of an unknown size). A failure of a later
 * whole load is reported by the call that needed it.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_open_file(quirecut_doc *doc, const char *path,
                                                        const quirecut_open_options *opts);

/*
 * quirecut_doc_open_memory -- opens a PDF held in memory.
 *
 * data, size: the bytes of the PDF; the library keeps its own copy, so they
 * may be released or changed after the call. No file is written. name:
 * stands for the input in messages and gives {stem} of name templates
 * (NULL: "<memory>" in messages, "document" for {stem}). opts as for
 * quirecut_doc_open_file.
 * Result: as quirecut_doc_open_file, without the file system failures.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_open_memory(quirecut_doc *doc, const void *data, size_t size,
                                                          const char *name, const quirecut_open_options *opts);

/*
 * quirecut_doc_open_memory_borrowed -- opens a PDF held in memory without
 * copying it.
 *
 * As quirecut_doc_open_memory, but the document reads data[0..size)
 * where it is: the caller keeps those bytes unchanged and in place until
 * quirecut_doc_free(doc) or the next open of doc, and releases them
 * afterwards (the library never does). For a large input this saves a copy
 * of its size, in time and in memory; a failed open holds nothing.
 * opts->on_demand is honoured as for a file (quirecut_doc_open_file): an
 * extract then reads only the objects its pages need, and the first call
 * that needs the whole document loads it from the same bytes.
 * Result: as quirecut_doc_open_memory.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_open_memory_borrowed(quirecut_doc *doc, const void *data, size_t size,
                                                                   const char *name,
                                                                   const quirecut_open_options *opts);

/*
 * quirecut_read_fn -- reads an input for quirecut_doc_open_reader: fills
 * buf[0..len) with the input's bytes from offset and returns how many it
 * gave (fewer only at the end of the input), 0 past the end, a negative
 * value when the read fails or the input is no longer as it was when
 * opened (another size or version). Called with buf NULL and len 0 (at
 * offset size), it returns 0 while the input is unchanged and a negative
 * value once it changed. ctx is the caller's pointer given at the open.
 */
typedef int64_t (*quirecut_read_fn)(void *ctx, int64_t offset, void *buf, size_t len);

/*
 * quirecut_doc_open_reader -- opens a PDF of size bytes that the library
 * reads through the caller's function, where it needs them.
 *
 * read, ctx: how the bytes are read (quirecut_read_fn); they must stay
 * usable until quirecut_doc_free(doc) or the next open of doc, and the
 * input unchanged meanwhile. size: the input's length in bytes. name:
 * stands for the input in messages and gives {stem} (NULL: "<memory>",
 * "document"). opts as for quirecut_doc_open_file. With opts->on_demand,
 * the input is read as quirecut_doc_open_file reads a file on demand: the
 * cross-reference chain and the objects an extract needs, into memory of
 * the input's size of which only those blocks are read; a damaged input,
 * or the first call that needs the whole document, reads the rest through
 * read and loads it whole. Without it, the input is read whole at the
 * open. Either way the outputs are the bytes quirecut_doc_open_memory
 * gives for the same input. This serves inputs the library cannot open by
 * path, such as a file in a WebAssembly module's host.
 * A read that fails, comes back short, or an input that reports itself
 * changed, fails with QUIRECUT_E_READ: "Input file 'a.pdf' changed while
 * being read" when the check call (len 0) says it changed, "Cannot read
 * input file 'a.pdf'" otherwise; an extract on demand is checked so before
 * and after it, and writes nothing then.
 * Result: as quirecut_doc_open_memory, and QUIRECUT_E_READ; _BAD_ARGUMENT
 * for read NULL or size negative.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_open_reader(quirecut_doc *doc, quirecut_read_fn read, void *ctx,
                                                          int64_t size, const char *name,
                                                          const quirecut_open_options *opts);

/*
 * quirecut_doc_count_file -- the page count of the PDF file at path, read
 * without loading the document.
 *
 * Only the file's cross-reference data, its catalog, the root of its
 * page tree and the first kids down to the first page are read, a few
 * blocks whatever the file's size, and the count is the root's /Count, as
 * PDF readers take it. When any of these does not check out (no usable
 * cross-reference data, an object that is not where the data puts it, a
 * root node without a direct /Count or whose /Kids lists an object twice,
 * a node met twice on the way to the first page, an encrypted file), or
 * with opts->force_scan set, the document is loaded as
 * by quirecut_doc_open_file and *count is quirecut_doc_page_count's: the
 * pages found by walking the whole page tree. The two agree for every file
 * whose /Count is right; a file whose /Count is wrong is counted exactly
 * with force_scan. With opts->strict there is no quick count: the file is
 * opened as by quirecut_doc_open_file with strict, so a damaged file fails
 * with QUIRECUT_E_DAMAGED whatever part of it is damaged.
 * doc: a handle for the error record and quirecut_doc_repairs; it holds no
 * document afterwards.
 * count: receives the count, -1 on failure.
 * Result: as quirecut_doc_open_file, or _BAD_ARGUMENT for count NULL.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_count_file(quirecut_doc *doc, const char *path,
                                                         const quirecut_open_options *opts, int32_t *count);

/* ---- Repairs ------------------------------------------------------------ */

/* What the library mended to read a damaged input, as bits of
 * quirecut_doc_repairs. A repaired input is read as well as it can be,
 * but it is not the file its writer wrote: callers that archive or certify
 * outputs can tell such inputs apart, or refuse them with the strict open
 * option. */
enum {
    /* No cross-reference table or stream that checks out (missing, cut, or
     * entries that do not point at their objects): every object was found
     * by scanning the file's bytes. */
    QUIRECUT_REPAIR_XREF = 1u << 0,
    /* An object stream could not be read (its data does not expand, its
     * dictionary lacks /N or /First), or its header table lists fewer or
     * other objects than it holds: the objects it should hold are missing. */
    QUIRECUT_REPAIR_OBJECT_STREAMS = 1u << 1,
    /* A stream whose /Length is missing or wrong (no "endstream" after that
     * many bytes): its data was taken up to the next "endstream". */
    QUIRECUT_REPAIR_STREAM_LENGTH = 1u << 2,
    /* The file does not end with "%%EOF" (none in its last 2048 bytes): it
     * was cut short, or its writer never finished it. */
    QUIRECUT_REPAIR_TRUNCATED = 1u << 3,
    /* No trailer names a catalog that exists: the catalog was taken as the
     * first object that names /Catalog (else object 1). */
    QUIRECUT_REPAIR_CATALOG = 1u << 4
};

/*
 * quirecut_doc_repairs -- what reading the handle's input has mended so
 * far: a bit set of QUIRECUT_REPAIR_* values, 0 for an input read as
 * written.
 *
 * After quirecut_doc_open_file and _open_memory, the repairs of the open:
 * a missing or bad cross-reference table, unreadable object streams, a
 * truncated file and a catalog no trailer names are known then. A stream's
 * /Length is checked when the stream is first read: at the open for an
 * input whose objects were found by scanning (no valid cross-reference
 * data, or force_scan); for one opened through its cross-reference data,
 * when an output first reads that stream, so QUIRECUT_REPAIR_STREAM_LENGTH
 * may join after an extract or split. With the strict open option every
 * object is read at the open, so the set is complete then, and a non-empty
 * one fails the open.
 * A file opened on_demand reports what the parts read so far show (its
 * end at the open; each extract adds what its objects show); once it is
 * loaded whole, the repairs of that load join.
 * After quirecut_doc_count_file, the repairs of what the count read: from
 * the quick count only a missing "%%EOF" (nothing else is read), from a
 * full load what that load found.
 * After a failed open the set is 0, except after a strict refusal, where
 * it holds the repairs that refused the input.
 * doc NULL: 0. Leaves the error record untouched.
 */
QUIRECUT_DOC_API uint32_t quirecut_doc_repairs(const quirecut_doc *doc);

/*
 * quirecut_repair_name, quirecut_repair_text -- a word and an English
 * phrase for one QUIRECUT_REPAIR_* bit: "xref" and "no valid
 * cross-reference table", "object_streams" and "unreadable object streams
 * skipped", "stream_length" and "stream lengths recovered", "truncated" and
 * "truncated file without %%EOF", "catalog" and "catalog not named by the
 * trailer". The word is stable, for reports and programs; the phrase is for
 * people ("'a.pdf' is damaged and was repaired (no valid cross-reference
 * table; stream lengths recovered)").
 * Result: a static string; NULL for 0, a value of several bits or an
 * unknown bit.
 */
QUIRECUT_DOC_API const char *quirecut_repair_name(uint32_t repair);
QUIRECUT_DOC_API const char *quirecut_repair_text(uint32_t repair);

/* quirecut_doc_page_count -- the page count of the open document (at
 * least 1), or -1 when none is open or doc is NULL. Leaves the error record
 * untouched. */
QUIRECUT_DOC_API int32_t quirecut_doc_page_count(const quirecut_doc *doc);

/*
 * quirecut_doc_status, quirecut_doc_error -- the status and the English
 * message of the handle's last call: QUIRECUT_OK and "" after a success.
 * The text belongs to the handle and stays valid until the next call on it
 * (other than these three). With doc NULL: QUIRECUT_E_BAD_ARGUMENT and
 * "NULL document handle".
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_status(const quirecut_doc *doc);
QUIRECUT_DOC_API const char *quirecut_doc_error(const quirecut_doc *doc);
/* The errno value behind the handle's last failure (0 when the system gave
 * none, or after a success), for callers that map failures to their own
 * error types. */
QUIRECUT_DOC_API int quirecut_doc_sys_errno(const quirecut_doc *doc);

/*
 * quirecut_doc_encryption -- how the open document was encrypted.
 *
 * *encrypted: 1 when the input was encrypted (it is then decrypted; outputs
 * are written unencrypted); *owner: 1 when it was opened with the owner
 * password; *permissions: the input's /P value (all bits set for an
 * unencrypted input). Any pointer may be NULL.
 * Result: QUIRECUT_OK, or QUIRECUT_E_BAD_ARGUMENT when no document is open.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_encryption(const quirecut_doc *doc, int *encrypted, int *owner,
                                                         uint32_t *permissions);

/* ---- Output options ---------------------------------------------------- */

enum {
    QUIRECUT_OBJSTM_PRESERVE = 0, /* object streams when the input used them (default) */
    QUIRECUT_OBJSTM_GENERATE = 1, /* always pack objects into object streams */
    QUIRECUT_OBJSTM_DISABLE = 2   /* plain objects and a classic cross-reference table */
};

enum {
    QUIRECUT_OVERWRITE_REPLACE = 0, /* an existing output file is replaced (default) */
    QUIRECUT_OVERWRITE_REFUSE = 1   /* an existing output file fails the call with QUIRECUT_E_EXISTS */
};

/* What a split into a directory does with the files of an earlier split
 * there: entries whose names this split's naming gives to some part,
 * whatever its number ({first}, {last} and {title} read as any digits and
 * any safe title). */
enum {
    /* Default: such files fail the call with QUIRECUT_E_EXISTS before
     * anything is written, naming the directory, their count and the first
     * of them in byte order: "'out' already holds 20 files named like this
     * split's ('page_001.pdf'); force the split (--force, force=True) to
     * replace them and remove those past the new count". overwrite and
     * clean_stale act as given in a directory without such files. */
    QUIRECUT_EARLIER_SPLIT_REFUSE = 0,
    /* Such files are replaced, and those numbered past this split's count
     * are removed, as overwrite = QUIRECUT_OVERWRITE_REPLACE with
     * clean_stale = 1 do, whatever those two fields say; a naming without a
     * part number (e.g. "{title}.pdf") has none past the count, so then
     * nothing is removed. */
    QUIRECUT_EARLIER_SPLIT_REPLACE = 1,
    /* No check: overwrite and clean_stale alone decide, as before this
     * field existed. */
    QUIRECUT_EARLIER_SPLIT_IGNORE = 2
};

/* Progress: called after each output file (done of total files) in
 * multi-file operations. Return 0 to go on, non-zero to stop the call with
 * QUIRECUT_E_CANCELLED (files already written stay). */
typedef int (*quirecut_progress_fn)(void *user, int64_t done, int64_t total);

typedef struct quirecut_write_options {
    size_t struct_size;        /* sizeof(quirecut_write_options) */
    int full;                  /* 1: write exactly the file libquirecut's nine functions write */
    int object_streams;        /* QUIRECUT_OBJSTM_* */
    int document_data;         /* 1 (default): outlines, labels, forms, metadata for the written pages; 0: bare pages */
    const char *name_template; /* multi-file operations: output names, see below; NULL for the default */
    int overwrite;             /* QUIRECUT_OVERWRITE_* */
    int clean_stale;           /* multi-file: 1 removes files of the same name pattern numbered past this split */
    quirecut_progress_fn progress;
    void *progress_user;
    int threads;               /* the most threads the call makes its outputs with (see below); 0: the default,
                                  two for a multi-file operation (one on one processor), up to four for one output */
    int earlier_split;         /* multi-file into a directory: QUIRECUT_EARLIER_SPLIT_* (default: refuse) */
    int outline;               /* quirecut_doc_assemble: QUIRECUT_OUTLINE_* (default: nested) */
    int info_from;             /* quirecut_doc_assemble: the 1-based item whose document's /Info and XMP metadata
                                  the file takes (any item of a document listed more than once names
                                  it); 0 (default): the first */
} quirecut_write_options;

/* quirecut_write_options.outline: how quirecut_doc_assemble writes the
 * items' outlines. NESTED: one top-level item per input, that is per
 * distinct document among the items (however many items list it: the runs
 * of a collated list share one), in the order of first appearance, titled
 * with the document's /Info /Title, else its file name, else "Document k"
 * (k: the input's number in that order), showing the input's first page in
 * the file, above that document's items (each showing the first place its
 * page is written); FLAT: the documents' items one after another at the
 * top level. */
#define QUIRECUT_OUTLINE_NESTED 0
#define QUIRECUT_OUTLINE_FLAT 1

/* Name templates: %d is the part number (page number for single pages),
 * zero-padded to the digits of the largest number written; %0Nd pads to N
 * digits (N from 1 to 20); {index} is the part number as %d writes it;
 * {stem} is the input's file name without ".pdf" ("document" for a memory
 * input opened without a name); {first} and {last} the first and last page
 * of the part (not padded); {title} the title of the part (split by
 * outline, or quirecut_part.title), made safe for file names: invisible
 * format characters (Unicode category Cf: the bidirectional controls such
 * as U+202E, zero-width spaces and joiners, U+FEFF, U+00AD, tags) are
 * dropped, '/' and control characters become '_', leading '-' and '.' are
 * left out, cut to 120 bytes at a character boundary, "untitled" when
 * nothing is left or the title is absent; {match} and {match1}, {match2},
 * ... the match and groups of a split at a text (quirecut_doc_split_at's
 * at_text), made safe as {title} is, the part number where there are none;
 * %% is a percent sign. Any other '%' sequence is QUIRECUT_E_BAD_ARGUMENT; other
 * text, braces included, is copied. A template that gives two parts the
 * same name, or a name containing '/', or "", "." or "..", or one longer
 * than 255 bytes, fails the call with QUIRECUT_E_BAD_ARGUMENT before any
 * file is written.
 *
 * The defaults are the names the nine functions give: "page_" and the page
 * number with 3 digits up to 999 files, 4 up to 9999, then 5, for single
 * pages (every = 1); "split_" and the part number with 3 digits up to 999
 * files, then 4, for every other split by pages, by size and by parts; and
 * "{index}-{title}.pdf" for outline splits.
 *
 * clean_stale: after a successful split into a directory, files of that
 * directory whose names this split's naming gives to a part numbered past
 * the number of parts just written (left by an earlier, longer split) are
 * removed; only regular files are removed, never a name just written, and
 * never the opened input (compared by st_dev and st_ino: under any name).
 * The template must contain %d, %0Nd or {index}.
 *
 * threads: the most threads the call makes its outputs with; 1: all on the
 * calling thread. Whatever the number, the bytes, file names, order and
 * progress calls are those of a serial run. A multi-file operation hands
 * whole outputs to this many worker threads, each making its output on its
 * own (no further threads), from the one opened document while the calling
 * thread writes them in order. A single output (extract, remove) has its
 * streams stored without a filter compressed by this many threads before
 * it is written. Only the defaults differ, as what pays differs: two
 * workers for a split (more threads creating files in one directory cost
 * more in the kernel than they win), up to four compressing threads for
 * one output. */

/* Sets *opts to the defaults: compact outputs, object streams preserved,
 * document data on, default names, existing files replaced, no stale
 * cleaning, no progress, the default threads, a directory holding an
 * earlier split refused; struct_size to this
 * header's size. NULL is ignored. A record whose struct_size is larger than
 * the library's (from a newer header) fails every call with
 * QUIRECUT_E_BAD_ARGUMENT; a smaller one (an older header) is read up to
 * its size, the other fields taking their defaults. */
QUIRECUT_DOC_API void quirecut_write_options_init(quirecut_write_options *opts);

/* ---- Single outputs ---------------------------------------------------- */

/* Where a single output goes. */
typedef enum quirecut_target_kind {
    QUIRECUT_TO_PATH = 0,   /* path: the file is written whole, then given its name (see quirecut_doc_extract) */
    QUIRECUT_TO_FD = 1,     /* fd: written at the descriptor's position (never the opened input); not closed */
    QUIRECUT_TO_MEMORY = 2  /* data/size receive a buffer the caller frees with quirecut_free */
} quirecut_target_kind;

typedef struct quirecut_target {
    quirecut_target_kind kind;
    const char *path; /* QUIRECUT_TO_PATH */
    int fd;           /* QUIRECUT_TO_FD */
    void *data;       /* QUIRECUT_TO_MEMORY: set on success */
    size_t size;      /* bytes written (every kind) */
} quirecut_target;

/*
 * quirecut_doc_extract -- the listed pages, in list order, as one output.
 *
 * pages, count: 1-based page numbers (repeats allowed: a page listed twice
 * is written twice). opts: NULL for the defaults. target: where the output
 * goes; target->size receives its length, and for QUIRECUT_TO_MEMORY
 * target->data a buffer of the caller's, freed with quirecut_free (NULL
 * after a failure).
 * A path target is checked before the work (a directory, the opened input
 * itself, an existing file or link under QUIRECUT_OVERWRITE_REFUSE), then
 * written whole before it gets its name: as an unnamed file of the same
 * directory linked to the name when it may not replace a file (where
 * Linux's O_TMPFILE and /proc allow), else under a temporary name renamed
 * into place. A new file has mode 0666 less the umask; a replaced regular
 * file's mode is kept, and its owner and group where the caller may give
 * them. A symbolic link (a chain of up to 40) is followed to the file it
 * names, which is written so (created when the link dangles); the link
 * stays. A FIFO, a character or block device, another file that is not a
 * regular file, and the open file a link of /proc stands for (/dev/stdout,
 * /proc/self/fd/N; a regular one is emptied first) are opened (a FIFO waits
 * for its reader) and written in order, in place, as shell redirection
 * writes them; a terminal is refused (QUIRECUT_E_WRITE).
 * After a failure no half-written file is left and an existing regular
 * file is untouched.
 * A descriptor target that is the opened input file (compared by st_dev
 * and st_ino, e.g. a shell's ">> in.pdf") is refused before the work with
 * QUIRECUT_E_EXISTS, for a file read on demand too. A file read on demand
 * whose name leads to another file when it is read whole is
 * QUIRECUT_E_READ ("Input file 'x' was replaced while it was open").
 * Result: QUIRECUT_OK, or QUIRECUT_E_BAD_PAGE ("No pages selected", "Page 9
 * is out of range (document has 4 pages)"), _BAD_ARGUMENT (no document
 * open, NULL list with a count, bad target or options), _EXISTS, _NOT_FOUND,
 * _PERMISSION, _IS_DIRECTORY, _WRITE (e.g. "Cannot create output file
 * 'x/y.pdf': No such file or directory", "Write error on file descriptor 5:
 * Broken pipe"), _NO_MEMORY.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_extract(quirecut_doc *doc, const int32_t *pages, size_t count,
                                                      const quirecut_write_options *opts, quirecut_target *target);

/*
 * quirecut_doc_remove -- every page except the listed ones, in document
 * order, as one output.
 *
 * pages, count: the pages to leave out (repeats allowed; an empty list
 * removes nothing). In compact outputs nothing that only the removed pages
 * used is written. Targets, options and results as quirecut_doc_extract;
 * a listed page out of range, or leaving no page ("All 4 pages would be
 * removed"), is QUIRECUT_E_BAD_PAGE.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_remove(quirecut_doc *doc, const int32_t *pages, size_t count,
                                                     const quirecut_write_options *opts, quirecut_target *target);

/* ---- Outputs assembled from several documents ------------------------ */

/* Page rotations (quirecut_assemble_item, quirecut_parse_pages_rotated):
 * a multiple of 90 from -270 to 270 turns the page clockwise by that much
 * from its effective /Rotate (0: as it is); QUIRECUT_ROTATE_TO(d), d one of
 * 0, 90, 180, 270, sets its /Rotate to d. Only /Rotate is written: the
 * page's contents are untouched. */
#define QUIRECUT_ROTATE_ABSOLUTE 0x10000
#define QUIRECUT_ROTATE_TO(d) (QUIRECUT_ROTATE_ABSOLUTE + (d))

/* One listing of pages of one open document. */
typedef struct quirecut_assemble_item {
    quirecut_doc *doc;         /* an open document (read whole if it was opened on demand) */
    const int32_t *pages;      /* 1-based page numbers, in output order, repeats allowed */
    size_t count;              /* entries in pages (and rotations) */
    const int32_t *rotations;  /* a rotation per page, or NULL: every page turned by rotation */
    int32_t rotation;          /* with rotations NULL: the rotation of every page (0: none) */
} quirecut_assemble_item;

/*
 * quirecut_doc_assemble -- the pages of several documents, item after item,
 * as one output.
 *
 * status: the handle whose error record receives the call's failure (any
 * handle, one of the items' or one from quirecut_doc_new); its document is
 * not used unless an item names it. items, count: the listings, at least
 * one. Each document's pages are written with what they use, as
 * quirecut_doc_extract writes them, renumbered into one file: a document
 * listed in several items (the same handle, or two handles open on the same
 * file, told by st_dev, st_ino, size and times) is written once, so what
 * its pages share is written once. Encrypted inputs are written decrypted.
 * With opts->document_data (the default), each document's data is carried
 * for its written pages as quirecut_doc_extract carries it, and put together:
 * the outline as opts->outline tells (nested: an item per document above
 * its items, written when any document has items left; flat:
 * the items one after another); each page keeps its page label (a page of
 * a document without labels: its page number there; no labels when no
 * document has them); named destinations and the top-level names of form
 * fields that an earlier item's document already uses get a suffix "-2",
 * "-3", ... (and the links and outline items using a renamed destination
 * follow), so that fields of different files never merge; one /AcroForm
 * with every document's fields, its /DR resources merged (the first kept
 * where two use one name, except a different font: renamed "Helv-2", the
 * /DA strings naming it following), /NeedAppearances when any has it; optional
 * content groups merged; /Info and XMP metadata from item opts->info_from;
 * output intents from the first document that has them; /Lang, viewer
 * preferences, page layout and mode and the open action from the first
 * item's document; every document's embedded files and document
 * JavaScript (names suffixed as above on collision). Structure trees are
 * not carried (no /MarkInfo), except when every item lists one document:
 * that document's data is then what quirecut_doc_extract carries (its own
 * outline, no item above it). A document listed in several items has one
 * set of objects and one top-level outline item, showing its first page in
 * the file. With document_data 0 the pages are written bare. Object streams as opts->object_streams (preserve: when
 * any input has them); the version is the highest of the inputs'.
 * opts: NULL for the defaults; `full` is refused. target: as for
 * quirecut_doc_extract; a path or descriptor that is any of the inputs is
 * refused (QUIRECUT_E_EXISTS) before the work.
 * Result: QUIRECUT_OK, or QUIRECUT_E_BAD_PAGE ("No pages selected", "Page 9
 * of input 2 is out of range (document has 4 pages)"), _BAD_ARGUMENT (NULL
 * status, items or target, an item without an open document, a rotation
 * not as above, an unknown outline value, info_from past the items), the failures of reading an input opened on demand, and
 * those of quirecut_doc_extract's targets. The handles are only read and
 * stay open; they may not be used from another thread during the call.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_assemble(quirecut_doc *status, const quirecut_assemble_item *items,
                                                       size_t count, const quirecut_write_options *opts,
                                                       quirecut_target *target);

/* quirecut_free -- releases a buffer the library returned
 * (quirecut_target.data). NULL is accepted. */
QUIRECUT_DOC_API void quirecut_free(void *data);

/* ---- Multi-file outputs ------------------------------------------------- */

typedef struct quirecut_file {
    char *name;      /* file name within the output directory */
    char *path;      /* full path written, NULL for an output in memory */
    void *data;      /* the bytes, for an output in memory (out_dir NULL); else NULL */
    uint64_t size;   /* bytes */
    int32_t first;   /* first page of the part */
    int32_t last;    /* last page of the part */
    int32_t pages;   /* pages in the part */
    char *title;     /* outline title (split by outline), else NULL */
} quirecut_file;

typedef struct quirecut_file_list {
    size_t count;
    quirecut_file *files;
} quirecut_file_list;

/* quirecut_file_list_free -- releases a list a multi-file operation
 * returned, with every name, path, title and buffer in it. NULL is
 * accepted. */
QUIRECUT_DOC_API void quirecut_file_list_free(quirecut_file_list *list);

/* Each of the following writes its parts into out_dir (created with its
 * missing parents; "" is QUIRECUT_E_BAD_ARGUMENT) or, with out_dir NULL,
 * into memory; *written (may be NULL) receives the list of parts, also
 * after a failure (the parts written before it; an empty list when the call
 * failed before the first); free it
 * with quirecut_file_list_free. Names are checked first, then every output
 * path (a directory in the way, the input itself, an existing file under
 * QUIRECUT_OVERWRITE_REFUSE): such a failure writes nothing. A failure
 * later on keeps the files already written, each of them complete. The
 * progress callback is called on the calling thread after each file. */

/*
 * quirecut_doc_split -- files of `every` consecutive pages each, the last
 * one possibly shorter (1: one file per page, named page_NNN.pdf; else
 * split_NNN.pdf). every < 1 is QUIRECUT_E_BAD_ARGUMENT.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_split(quirecut_doc *doc, int32_t every, const char *out_dir,
                                                    const quirecut_write_options *opts,
                                                    quirecut_file_list **written);

/* One file per outline item of the given level or a higher one (1: top
 * level items only; 2: top level items and their children): from the
 * item's page to the page before the next such item's; pages before the
 * first item go to a first part without title. Items showing no page of the
 * document, and items whose page is not after the previous part's first
 * page (several items on one page, an item pointing back), start no part.
 * QUIRECUT_E_NO_OUTLINE when no item qualifies. */
QUIRECUT_DOC_API quirecut_status quirecut_doc_split_outline(quirecut_doc *doc, int level, const char *out_dir,
                                                            const quirecut_write_options *opts,
                                                            quirecut_file_list **written);

/*
 * quirecut_doc_split_size -- consecutive pages packed greedily so that each
 * file's written size is at most max_bytes: each part takes the longest run
 * of pages from where the previous one ended whose output fits (found by
 * writing candidate runs into memory, assuming an output grows with its
 * pages); a single page larger than the limit is written alone (its part's
 * size then exceeds the limit). max_bytes 0 is QUIRECUT_E_BAD_ARGUMENT.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_split_size(quirecut_doc *doc, uint64_t max_bytes, const char *out_dir,
                                                         const quirecut_write_options *opts,
                                                         quirecut_file_list **written);

/*
 * quirecut_doc_split_parts -- arbitrary parts: parts[k] lists the pages of
 * part k, in output order (repeats allowed), with an optional title for
 * {title}. Every page of every part is checked before the first file is
 * written: a part without pages or a page out of range is
 * QUIRECUT_E_BAD_PAGE ("Page 7 of part 2 is out of range (document has 6
 * pages)").
 */
typedef struct quirecut_part {
    const int32_t *pages;
    size_t count;
    const char *title; /* for {title}; may be NULL */
} quirecut_part;

QUIRECUT_DOC_API quirecut_status quirecut_doc_split_parts(quirecut_doc *doc, const quirecut_part *parts, size_t count,
                                                          const char *out_dir, const quirecut_write_options *opts,
                                                          quirecut_file_list **written);

/*
 * quirecut_split_name_matches -- whether file_name is one that a split
 * named by name_template gives to some part, whatever its number: the test
 * QUIRECUT_EARLIER_SPLIT_REFUSE makes of a directory's entries, for callers
 * that check a file of their own (one read from standard input) against a
 * split's names.
 *
 * name_template: as quirecut_write_options.name_template (not NULL).
 * input_name: the input's path or name as opened, for {stem} (made safe as
 * the library makes it; NULL: "document"). file_name: one directory entry.
 * Result: 1 when it matches, 0 when not, -1 for a NULL template or file
 * name or a malformed template. Needs no handle; safe from any thread.
 */
QUIRECUT_DOC_API int quirecut_split_name_matches(const char *name_template, const char *input_name,
                                                 const char *file_name);

/*
 * quirecut_split_directory -- what earlier_split does to a directory, for
 * callers that write a split elsewhere first and move its files into dir
 * themselves (batch, which stages each input's outputs).
 *
 * dir: the directory the files go to. name_template: the split's naming
 * (the caller gives the default's text, e.g. "page_%03d.pdf", when it
 * used the default). input_path: the input as opened, for {stem}; a file
 * there is never removed (compared by st_dev and st_ino); NULL: "document".
 * count: the number of files of the split. earlier_split:
 * QUIRECUT_EARLIER_SPLIT_REFUSE checks, before the files are moved, that
 * dir holds none named like the split's (QUIRECUT_E_EXISTS with the
 * message a split gives); _REPLACE removes, after they are moved, the
 * regular files of the naming numbered past count (nothing for a naming
 * without a part number); _IGNORE does nothing.
 * message: when not NULL, NULL on success, else an English message to free
 * with quirecut_free.
 * Result: QUIRECUT_OK, _EXISTS, _BAD_ARGUMENT (NULL or empty dir or
 * template, malformed template, unknown earlier_split), the status of a
 * directory that cannot be read or a file that cannot be removed,
 * _NO_MEMORY. Needs no handle; safe from any thread.
 */
QUIRECUT_DOC_API quirecut_status quirecut_split_directory(const char *dir, const char *name_template,
                                                          const char *input_path, int64_t count, int earlier_split,
                                                          char **message);

/* ---- Page analysis ------------------------------------------------------ */

/*
 * Options of the page analysis. A page is blank when nothing on it marks
 * the page (no text shown in a visible rendering mode, no shading, no
 * stroke or fill in a colour other than white, following forms, tiling
 * patterns and annotations' appearances), or when its only marks are
 * images whose dark pixels, placed by their matrices, cover less than
 * ink_threshold of the page's area and hold no dense ink anywhere (a cell
 * of about 1/64 of the image's side a tenth dark: writing, a signature, as
 * opposed to a blank sheet's specks; on an image covering most of the
 * page, cells within one cell of its edges do not count, as a scanned
 * sheet's shadow fills them). An image that cannot be judged (an
 * unsupported filter or colour space, damaged data, past the decode
 * budget) makes its page not blank.
 */
typedef struct quirecut_analysis_options {
    size_t struct_size;   /* sizeof(quirecut_analysis_options) */
    double ink_threshold; /* 0..1 of the page area; default 0.005 (0.5%) */
    int dark_below;       /* a pixel is ink when its luminance (0..255) is below this, 1..256; default 128 */
    int barcodes;         /* nonzero: read QR, Code 128, Code 39, EAN and Interleaved 2 of 5 codes; default 1 */
} quirecut_analysis_options;

/* Sets the defaults above and struct_size. NULL is ignored. */
QUIRECUT_DOC_API void quirecut_analysis_options_init(quirecut_analysis_options *opts);

typedef struct quirecut_barcode {
    char *type; /* "QR-Code", "CODE-128", "CODE-39", "EAN-13", "EAN-8", "I2/5" */
    char *text; /* the data the symbol carries (NUL-terminated; at most 4096 bytes kept) */
} quirecut_barcode;

typedef struct quirecut_page_info {
    size_t struct_size;       /* set by the caller: sizeof(quirecut_page_info) */
    int blank;                /* 1 when the page is blank (see above) */
    double ink_ratio;         /* dark image pixels as a share of the page area, 0..1 */
    int32_t images_judged;    /* images drawn on the page and decoded */
    int32_t images_unjudged;  /* images that could not be judged */
    int text_shown;           /* text is shown in a visible rendering mode */
    int vector_marks;         /* a stroke or fill in a colour other than white, or a shading */
    size_t barcode_count;
    quirecut_barcode *barcodes; /* barcode_count codes found on the page's images, in the order found */
    size_t note_count;
    char **notes;             /* why images (or content) could not be judged, one sentence each */
} quirecut_page_info;

/*
 * quirecut_doc_page_info -- analyses one page.
 *
 * page: 1-based. opts: NULL for the defaults. info: its struct_size set by
 * the caller; filled in up to that size. Release what it holds with
 * quirecut_page_info_free.
 * Result: QUIRECUT_OK; QUIRECUT_E_BAD_PAGE for a page out of range;
 * QUIRECUT_E_BAD_ARGUMENT for no open document, a NULL info, a bad
 * struct_size or options out of range; QUIRECUT_E_NO_MEMORY. A page that
 * cannot be read is analysed as not blank, with a note.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_page_info(quirecut_doc *doc, int32_t page,
                                                        const quirecut_analysis_options *opts,
                                                        quirecut_page_info *info);

/* Frees what quirecut_doc_page_info put in info and clears those fields. */
QUIRECUT_DOC_API void quirecut_page_info_free(quirecut_page_info *info);

/*
 * quirecut_doc_page_text -- the text one page shows, as UTF-8.
 *
 * The page's content streams are read in the order they draw (no layout
 * analysis), following form XObjects, then the normal appearances of its
 * annotations that are not hidden (form fields' values, stamps), with the
 * characters of each font made Unicode through its /ToUnicode CMap, its
 * /Encoding (the standard encodings and /Differences glyph names) or, for
 * a symbolic font without one, the printable Latin-1 bytes; a character
 * that cannot be known (a Type 0 font's glyph without a ToUnicode entry)
 * is left out. A string that starts away from the previous one's line
 * begins a new line; one that starts apart from where the previous one
 * ended on its line, or a TJ adjustment below -200, gives a space. Each
 * line ends with '\n'; a page without text gives "". The ligatures U+FB00
 * to U+FB06 (and U+F001, U+F002: fi and fl in the Mac character set) read
 * as their letters. At most 16 MiB of text is kept, and at most 64 MiB of
 * streams decoded, per page.
 *
 * page: 1-based. text: receives a NUL-terminated buffer to free with
 * quirecut_free (NULL after a failure). len: when not NULL, receives its
 * length in bytes, without the NUL.
 * Result: QUIRECUT_OK (a page whose content cannot be read gives the text
 * read before the fault); QUIRECUT_E_BAD_PAGE for a page out of range;
 * QUIRECUT_E_BAD_ARGUMENT for no open document or a NULL text;
 * QUIRECUT_E_NO_MEMORY.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_page_text(quirecut_doc *doc, int32_t page, char **text, size_t *len);

/*
 * quirecut_doc_parse_pages -- quirecut_parse_pages against the open
 * document, where the words "blank" and "nonblank" may also stand as items
 * (with an x before them, as exclusions): the blank pages, or the others,
 * in page order, as the analysis with opts (NULL: defaults) judges them.
 * The document is analysed only when the text uses one of the words.
 * Result and message as for quirecut_parse_pages; QUIRECUT_E_BAD_ARGUMENT
 * without an open document.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_parse_pages(quirecut_doc *doc, const char *text,
                                                          const quirecut_analysis_options *opts, int32_t **pages,
                                                          size_t *count, char **message);

/*
 * quirecut_doc_split_at -- splits where separator sheets stand.
 *
 * at_blank: a blank page ends a document. at_barcode (not NULL): a page
 * with a barcode whose text the ECMAScript regular expression finds a match
 * in (any barcode for "") starts a document. Separator pages are left out
 * unless keep_separators (a blank one then ends its document, a barcode
 * sheet starts its own). drop_blank: blank pages are left out wherever
 * they stand (blank backs of two-sided scans). No document is empty. Each
 * part's {title} (and {barcode}) is its barcode's text, or its number when
 * it has none; names and writing as for quirecut_doc_split_parts.
 *
 * at_text (not NULL): a page whose text (quirecut_doc_page_text) holds a
 * match of the ECMAScript regular expression starts a document and stays
 * its first page; the pages before the first such page form the first
 * document. The pattern is tried on each line of the text in turn (a line
 * longer than 1024 bytes in pieces of that length), so ^ and $ match at
 * the line's ends; the first line with a match gives the part's {match}
 * (the whole match; also {title}) and {match1}, {match2}, ... (its capture
 * groups) in the name template, made safe for file names as {title} is.
 * A part without a match, or a group that is empty or took no part in
 * it, gives the part number there instead. at_text splits alone: with
 * at_blank, at_barcode, keep_separators or drop_blank it is
 * QUIRECUT_E_BAD_ARGUMENT.
 */
typedef struct quirecut_split_at_options {
    size_t struct_size;     /* sizeof(quirecut_split_at_options) */
    int at_blank;
    const char *at_barcode; /* NULL: no barcode splits; "": any barcode */
    int keep_separators;
    int drop_blank;
    double ink_threshold;   /* as in quirecut_analysis_options */
    int dark_below;
    const char *at_text;    /* NULL: no text splits; else a page whose text matches starts a document (below) */
} quirecut_split_at_options;

/* Sets the defaults (nothing split, threshold 0.005, dark below 128). */
QUIRECUT_DOC_API void quirecut_split_at_options_init(quirecut_split_at_options *opts);

/*
 * Result: as quirecut_doc_split_parts; QUIRECUT_E_BAD_ARGUMENT for a bad
 * regular expression ("Bad text pattern 'INV-(': ..."), none of at_blank,
 * at_barcode and at_text, or at_text with another of them;
 * QUIRECUT_E_BAD_PAGE when every page is a separator.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_split_at(quirecut_doc *doc, const quirecut_split_at_options *at,
                                                       const char *out_dir, const quirecut_write_options *opts,
                                                       quirecut_file_list **written);

/* ---- Outline and page labels ------------------------------------------ */

/* One outline item (bookmark). */
typedef struct quirecut_outline_item {
    int32_t level; /* 1 for the top level, 2 for its children, ... */
    char *title;   /* its /Title as UTF-8, NUL-terminated; "" when it has none */
    int32_t page;  /* 1-based page its destination shows; 0 when it shows none
                      or shows no page of this document */
} quirecut_outline_item;

/*
 * quirecut_doc_outline -- the document's outline items, for a caller that
 * plans its own cuts (the items quirecut_doc_split_outline cuts at).
 *
 * items: receives an array of *count items in document order (depth
 *   first: an item, then its children), or NULL when the document has no
 *   outline (or none that can be read); free it with quirecut_outline_free.
 *   An item's page comes from its /Dest or the /D of a GoTo action: an
 *   explicit destination, or a name looked up in /Dests or the /Names
 *   /Dests tree. Cycles in /First and /Next are cut; at most 64 levels and
 *   1000000 items are read.
 * Result: QUIRECUT_OK; QUIRECUT_E_BAD_ARGUMENT for a NULL doc, items or
 *   count, or no document open; for a document opened on demand, the
 *   statuses of reading it whole; QUIRECUT_E_NO_MEMORY. On failure *items
 *   is NULL and *count 0.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_outline(quirecut_doc *doc, quirecut_outline_item **items,
                                                      size_t *count);

/* quirecut_outline_free -- releases an array quirecut_doc_outline returned,
 * with its titles. NULL is accepted. */
QUIRECUT_DOC_API void quirecut_outline_free(quirecut_outline_item *items);

/*
 * quirecut_doc_page_labels -- each page's label, as a viewer shows it in
 * place of the page number (pdfinfo, qpdf --json and PDF viewers read the
 * same /PageLabels number tree).
 *
 * A label range starts at a page and holds until the next one; a page's
 * label is the range's prefix /P followed by its number /St + (page - the
 * range's first page) in the range's style /S: D decimal (1, 2), R and r
 * roman numerals (IV, iv), A and a letters (A to Z, then AA to ZZ, AAA, ...);
 * a range without /S gives its prefix alone. Pages before the first range,
 * and every page of a document without labels, get their page number
 * ("1", "2", ...). A roman numeral or letter label that would repeat a
 * character more than 1000 times is written in decimal, and a prefix is cut
 * to 4096 bytes.
 *
 * labels: receives an array of one UTF-8, NUL-terminated label per page,
 *   in page order, followed by NULL; free it with
 *   quirecut_page_labels_free.
 * count: when not NULL, receives the number of labels (the page count).
 * Result: QUIRECUT_OK; QUIRECUT_E_BAD_ARGUMENT for a NULL doc or labels, or
 *   no document open; for a document opened on demand, the statuses of
 *   reading it whole; QUIRECUT_E_NO_MEMORY. On failure *labels is NULL.
 */
QUIRECUT_DOC_API quirecut_status quirecut_doc_page_labels(quirecut_doc *doc, char ***labels, size_t *count);

/* quirecut_page_labels_free -- releases an array quirecut_doc_page_labels
 * returned, with its texts. NULL is accepted. */
QUIRECUT_DOC_API void quirecut_page_labels_free(char **labels);

/* ---- Texts users type -------------------------------------------------- */

/*
 * quirecut_parse_pages -- reads a page selection as the tool, batch and the
 * Python package all read it: a comma-separated list of items, in order.
 *   N        page N (1-based);  z, last, end: the last page;  rN: the Nth
 *            page from the end (r1 is the last)
 *   A-B      pages A to B (counting down when A > B);  A-  to the last page;
 *            -B  from page 1
 *   odd, even  the odd or even page numbers;  A-B:odd, A-B:even  those of a
 *            range, in its order
 *   xITEM    removes the pages of ITEM from what the items before it chose;
 *            a list starting with an exclusion starts from every page
 * Spaces and tabs around items, "-" and ":" are ignored; repeats are kept.
 *
 * text: the selection (NUL-terminated, at most 1 MiB).
 * page_count: the document's page count (>= 0) to resolve against; or -1
 *   to check the syntax alone, before any document is open (pages and
 *   count may then be NULL and receive nothing).
 * pages, count: receive the page numbers in selection order, a buffer to
 *   free with quirecut_free, and their number (at least 1).
 * message: when not NULL, receives NULL on success, else an English
 *   message (free with quirecut_free) that quotes the item as typed and,
 *   for a page past the end, the count: "page 9 in '9-' is past the last
 *   page (4)".
 * Result: QUIRECUT_OK; QUIRECUT_E_BAD_PAGE for a malformed item, a page
 *   that does not exist, a selection of no pages or of more than 2^24
 *   pages; QUIRECUT_E_BAD_ARGUMENT for a NULL text (or NULL pages/count
 *   with page_count >= 0); QUIRECUT_E_NO_MEMORY (then no message).
 * Needs no handle; safe from any thread.
 */
QUIRECUT_DOC_API quirecut_status quirecut_parse_pages(const char *text, int32_t page_count, int32_t **pages,
                                                      size_t *count, char **message);

/*
 * quirecut_parse_pages_rotated -- quirecut_parse_pages where any item but an
 * exclusion may end in a rotation word, as pdftk writes them: north, east,
 * south, west set the pages' /Rotate to 0, 90, 180, 270
 * (QUIRECUT_ROTATE_TO(d)); right, down, left turn them by 90, 180, -90 from
 * what they are ("1-5east", "zsouth", "oddleft", "2-3 right").
 * rotations: receives one rotation per page (0 for an item without a
 * word), a buffer to free with quirecut_free, as pages is; both are NULL
 * after a failure. Arguments, results and messages otherwise as
 * quirecut_parse_pages, which refuses a rotation word (QUIRECUT_E_BAD_PAGE,
 * "'1-5east' turns pages ('east'), which this command does not do: give
 * the pages alone").
 */
QUIRECUT_DOC_API quirecut_status quirecut_parse_pages_rotated(const char *text, int32_t page_count, int32_t **pages,
                                                              int32_t **rotations, size_t *count, char **message);

/*
 * quirecut_parse_size -- reads a size as coreutils does: a number, with an
 * optional decimal fraction, and an optional unit. K, M, G, T (also KiB,
 * MiB, GiB, TiB) are powers of 1024; KB, MB, GB, TB powers of 1000; B or
 * none are bytes; letters in either case. "1.5M" is 1572864 bytes, "1MB"
 * 1000000; a fraction of a byte is dropped.
 *
 * bytes: receives the size (0 is a valid size; callers that need more
 *   check themselves).
 * message: as for quirecut_parse_pages: "bad size '10Q': use a number
 *   with an optional unit: ...".
 * Result: QUIRECUT_OK; QUIRECUT_E_BAD_ARGUMENT for a malformed or NULL text
 *   or a size above 2^64 - 1; QUIRECUT_E_NO_MEMORY.
 * Needs no handle; safe from any thread.
 */
QUIRECUT_DOC_API quirecut_status quirecut_parse_size(const char *text, uint64_t *bytes, char **message);

#ifdef __cplusplus
}
#endif

#endif /* QUIRECUT_DOC_H */
