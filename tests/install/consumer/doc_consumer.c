/* A consumer of the installed document library: reads the PDF named by
 * argv[1] into memory and opens it from there, extracts page 1 into memory
 * and to a descriptor (argv[2]), checks both hold the same bytes, then
 * splits into the directory argv[3] with a progress callback. Prints the
 * page count, the progress calls and the names written. */
#include <fcntl.h>
#include <quirecut_doc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int on_progress(void *user, int64_t done, int64_t total) {
    printf("%s%lld/%lld", *(int *)user ? " " : "progress ", (long long)done, (long long)total);
    *(int *)user = 1;
    return 0;
}

static int failed(quirecut_doc *doc, const char *what) {
    fprintf(stderr, "doc_consumer: %s: %s (%s)\n", what, quirecut_doc_error(doc),
            quirecut_status_name(quirecut_doc_status(doc)));
    quirecut_doc_free(doc);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    FILE *f = fopen(argv[1], "rb");
    if (f == NULL) return 3;
    static unsigned char buf[1 << 20];
    size_t len = fread(buf, 1, sizeof buf, f);
    fclose(f);

    quirecut_doc *doc = quirecut_doc_new();
    if (doc == NULL) return 4;
    if (quirecut_doc_open_memory(doc, buf, len, argv[1], NULL) != QUIRECUT_OK) return failed(doc, "open");
    printf("%d pages\n", (int)quirecut_doc_page_count(doc));

    const int32_t first[] = {1};
    quirecut_target mem = {QUIRECUT_TO_MEMORY, NULL, -1, NULL, 0};
    if (quirecut_doc_extract(doc, first, 1, NULL, &mem) != QUIRECUT_OK) return failed(doc, "extract to memory");
    int fd = open(argv[2], O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 5;
    quirecut_target out = {QUIRECUT_TO_FD, NULL, fd, NULL, 0};
    if (quirecut_doc_extract(doc, first, 1, NULL, &out) != QUIRECUT_OK) return failed(doc, "extract to fd");
    unsigned char *back = malloc(mem.size);
    if (back == NULL || pread(fd, back, mem.size, 0) != (ssize_t)mem.size || out.size != mem.size ||
        memcmp(back, mem.data, mem.size) != 0) {
        fprintf(stderr, "doc_consumer: descriptor and memory outputs differ\n");
        return 6;
    }
    free(back);
    close(fd);
    quirecut_free(mem.data);
    printf("page 1: %zu bytes\n", out.size);

    quirecut_write_options opts;
    quirecut_write_options_init(&opts);
    int started = 0;
    opts.progress = on_progress;
    opts.progress_user = &started;
    quirecut_file_list *files = NULL;
    if (quirecut_doc_split(doc, 1, argv[3], &opts, &files) != QUIRECUT_OK) {
        quirecut_file_list_free(files);
        return failed(doc, "split");
    }
    printf("\n");
    for (size_t i = 0; i < files->count; i++) printf("%s\n", files->files[i].name);
    quirecut_file_list_free(files);
    quirecut_doc_free(doc);
    return 0;
}
