/*
 * quirecut.h -- split PDF files.
 *
 * quirecut reads a PDF file into memory, finds its objects by scanning every
 * byte (so damaged cross-reference tables do not matter), expands compressed
 * object streams with its own Deflate decoder, resolves the page tree with its
 * inherited attributes and writes each requested result as a new,
 * self-contained PDF 1.4 file.
 *
 * Conventions shared by all nine functions
 * ----------------------------------------
 * - Page numbers are 1-based. Strings are NUL-terminated and owned by the
 *   caller; page lists are caller-owned arrays that the library only reads.
 * - Every function except quirecut_last_error() first empties the error text.
 *   On failure it leaves exactly one English message there; on success the
 *   text is empty. Read it with quirecut_last_error().
 * - The split functions return 1 on success and 0 on failure;
 *   quirecut_page_count() returns the count or -1.
 * - The library never takes ownership of caller memory, never returns memory
 *   that the caller must free, never prints, and never ends the process.
 *   Nothing is kept between calls: each call loads the input once, does its
 *   work and releases everything before it returns.
 * - Calls must not overlap. The error text is one buffer shared by the whole
 *   process: a multi-threaded caller serialises its calls and reads the error
 *   text before its next call.
 * - Encrypted PDFs are refused, also a damaged one whose trailers no longer
 *   show its /Encrypt (it is known by the encryption dictionary it holds).
 * - Output files are created or truncated; a multi-file operation that fails
 *   part-way keeps the files it has already written.
 * - Each output file is built whole in memory and then written at once. A
 *   file counts as written only when every byte was written and closing it
 *   succeeded; otherwise the call fails with "Cannot open output file
 *   '<path>' for writing" or "Write error while saving to '<path>'". If the
 *   file cannot be built for want of memory ("Out of memory"), nothing is
 *   written to that path.
 */
#ifndef QUIRECUT_H
#define QUIRECUT_H

/*
 * The version of this header, for checks at compile time (as zlib.h's
 * ZLIB_VERSION and ZLIB_VERNUM): QUIRECUT_VERNUM is 0xMMmmpp, so
 * `#if QUIRECUT_VERNUM >= 0x010100` asks for 1.1.0 or later. The nine
 * functions have no call that reports the version of the library loaded.
 */
#define QUIRECUT_VERSION "1.0.0"
#define QUIRECUT_VERSION_MAJOR 1
#define QUIRECUT_VERSION_MINOR 0
#define QUIRECUT_VERSION_PATCH 0
#define QUIRECUT_VERNUM 0x010000

#if defined(QUIRECUT_BUILDING)
#define QUIRECUT_API __attribute__((visibility("default")))
#else
#define QUIRECUT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * quirecut_init -- empty the error text.
 *
 * Optional: no other function requires it. Allocates nothing.
 * Result: always 1.
 */
QUIRECUT_API int quirecut_init(void);

/*
 * quirecut_cleanup -- empty the error text.
 *
 * Nothing is held between calls, so there is nothing else to release.
 */
QUIRECUT_API void quirecut_cleanup(void);

/*
 * quirecut_last_error -- the message of the last failed call.
 *
 * Result: the address of the library's own error buffer (always the same
 * address), holding a NUL-terminated text of at most 1023 characters; the
 * empty text when the last call succeeded. The text stays unchanged until
 * the next call of any other quirecut_ function. Do not free or write it.
 * This is the only function that leaves the error text untouched.
 */
QUIRECUT_API const char *quirecut_last_error(void);

/*
 * quirecut_page_count -- number of pages of a PDF file.
 *
 * input: path of the PDF file.
 * Result: the page count (at least 1), or -1 on failure with the reason in
 * the error text, for example "NULL input path",
 * "Cannot open input file '<path>'", "Encrypted PDFs are not supported:
 * '<path>'" or "Could not resolve page tree or document has 0 pages in
 * '<path>'". A document without pages is a failure, never 0.
 */
QUIRECUT_API int quirecut_page_count(const char *input);

/*
 * quirecut_all -- one output file per page.
 *
 * input:   path of the PDF file.
 * out_dir: directory to write into; created with its missing parents
 *          (mode 0755 less the umask). '/' and '\\' both separate
 *          directories, except that a '\\' in first position is part of
 *          the first directory's name; one trailing separator is ignored.
 * Files are named page_001.pdf, page_002.pdf, ...; with 1000 to 9999 pages
 * page_0001.pdf, ...; from 10000 pages page_00001.pdf, ...
 * Result: 1 on success; 0 on failure. A null or empty out_dir gives
 * "NULL or empty output directory" before the input is read. If one file
 * cannot be written, the call stops there: earlier files stay, later pages
 * are not written, and the error text holds that file's failure ("Cannot
 * open output file '<path>' for writing", "Write error while saving to
 * '<path>'" or "Out of memory").
 */
QUIRECUT_API int quirecut_all(const char *input, const char *out_dir);

/*
 * quirecut_range -- pages first to last, inclusive, into one file.
 *
 * input:  path of the PDF file.
 * first, last: 1-based page numbers, first <= last <= page count.
 * output: path of the file to create or truncate.
 * Result: 1 on success; 0 on failure, e.g.
 * "Invalid page range <first> to <last> (document has <P> pages)" or
 * "NULL or empty output path" (both reported after the input loaded).
 */
QUIRECUT_API int quirecut_range(const char *input, int first, int last,
                                const char *output);

/*
 * quirecut_pages -- the listed pages, in the listed order, into one file.
 *
 * input:  path of the PDF file.
 * pages:  array of count 1-based page numbers; order is kept and a page
 *         listed twice appears twice. The array is only read.
 * count:  number of entries, at least 1.
 * output: path of the file to create or truncate.
 * Result: 1 on success; 0 on failure: a null list or a count below 1 gives
 * "Invalid page array or page count <= 0" before the input is read; the
 * first entry outside 1..P gives
 * "Page index <v> out of range (document has <P> pages)".
 */
QUIRECUT_API int quirecut_pages(const char *input, const int *pages, int count,
                                const char *output);

/*
 * quirecut_every_n -- files of n pages each (the last may be shorter).
 *
 * input:   path of the PDF file.
 * n:       pages per file, at least 1; n of the page count or more gives
 *          one file.
 * out_dir: directory to write into, created as for quirecut_all.
 * Files are named split_001.pdf, split_002.pdf, ...; from 1000 files on
 * split_0001.pdf, ...
 * Result: 1 on success; 0 on failure: "Invalid chunk size n = <n> (must be
 * >= 1)" is tested first, then "NULL or empty output directory", both before
 * the input is read. A file that cannot be written stops the call; earlier
 * files stay.
 */
QUIRECUT_API int quirecut_every_n(const char *input, int n, const char *out_dir);

/*
 * quirecut_remove -- every page except the listed ones, in order, into one
 * file.
 *
 * input:  path of the PDF file.
 * pages:  array of count 1-based page numbers to leave out (repeats are
 *         fine); a null list or a count below 1 removes nothing.
 * output: path of the file to create or truncate.
 * Result: 1 on success; 0 on failure: an entry outside 1..P gives
 * "Page index <v> out of range (1..<P>)"; listing every page gives
 * "Cannot remove all pages from PDF (0 pages remaining)".
 */
QUIRECUT_API int quirecut_remove(const char *input, const int *pages, int count,
                                 const char *output);

#ifdef __cplusplus
}
#endif

#endif /* QUIRECUT_H */
