/* split_doc -- split a PDF with the quirecut document library.
 *
 *   split_doc IN.pdf OUT_DIR [PAGES_PER_FILE]
 *
 * Opens IN.pdf once, writes files of PAGES_PER_FILE pages (default 1) into
 * OUT_DIR with the default names, printing a progress line per file, then
 * lists what it wrote. Build: cc split_doc.c $(pkg-config --cflags --libs quirecut_doc)
 */
#include <quirecut_doc.h>
#include <stdio.h>
#include <stdlib.h>

static int progress(void *user, int64_t done, int64_t total) {
    (void)user;
    fprintf(stderr, "\r%lld of %lld files", (long long)done, (long long)total);
    if (done == total) fputc('\n', stderr);
    return 0; /* non-zero would stop the split */
}

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s IN.pdf OUT_DIR [PAGES_PER_FILE]\n", argv[0]);
        return 2;
    }
    int every = argc == 4 ? atoi(argv[3]) : 1;

    quirecut_doc *doc = quirecut_doc_new();
    if (doc == NULL) return 1;
    if (quirecut_doc_open_file(doc, argv[1], NULL) != QUIRECUT_OK) {
        /* e.g. "Cannot open input file 'x.pdf': No such file or directory" */
        fprintf(stderr, "split_doc: %s\n", quirecut_doc_error(doc));
        quirecut_doc_free(doc);
        return 1;
    }
    printf("%s: %d pages\n", argv[1], (int)quirecut_doc_page_count(doc));

    quirecut_write_options opts;
    quirecut_write_options_init(&opts); /* always first: sets struct_size and the defaults */
    opts.progress = progress;

    quirecut_file_list *files = NULL;
    quirecut_status status = quirecut_doc_split(doc, every, argv[2], &opts, &files);
    /* The list holds what was written, also after a failure. */
    for (size_t i = 0; files != NULL && i < files->count; i++)
        printf("%s: pages %d-%d, %llu bytes\n", files->files[i].path, (int)files->files[i].first,
               (int)files->files[i].last, (unsigned long long)files->files[i].size);
    quirecut_file_list_free(files);
    if (status != QUIRECUT_OK) fprintf(stderr, "split_doc: %s\n", quirecut_doc_error(doc));
    quirecut_doc_free(doc);
    return status == QUIRECUT_OK ? 0 : 1;
}
