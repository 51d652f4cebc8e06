/* Runs the nine exported functions of one libquirecut.so.1 on one input and
 * leaves their outputs in a folder, so that two builds of the library can be
 * compared output by output (compare.py). The library is loaded with dlopen
 * from the path given, so one driver serves every build.
 *
 * usage: driver LIBRARY INPUT OUTDIR
 * Prints one line per call: its name, its result and the error text. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

typedef int (*count_fn)(const char *);
typedef int (*dir_fn)(const char *, const char *);
typedef int (*range_fn)(const char *, int, int, const char *);
typedef int (*list_fn)(const char *, const int *, int, const char *);
typedef int (*every_fn)(const char *, int, const char *);
typedef const char *(*error_fn)(void);

static void *need(void *lib, const char *name) {
    void *f = dlsym(lib, name);
    if (!f) {
        fprintf(stderr, "driver: %s missing\n", name);
        exit(2);
    }
    return f;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: driver LIBRARY INPUT OUTDIR\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "driver: %s\n", dlerror());
        return 2;
    }
    count_fn page_count = (count_fn)need(lib, "quirecut_page_count");
    dir_fn all = (dir_fn)need(lib, "quirecut_all");
    range_fn range = (range_fn)need(lib, "quirecut_range");
    list_fn pages = (list_fn)need(lib, "quirecut_pages");
    every_fn every_n = (every_fn)need(lib, "quirecut_every_n");
    list_fn remove_pages = (list_fn)need(lib, "quirecut_remove");
    error_fn last_error = (error_fn)need(lib, "quirecut_last_error");
    const char *in = argv[2], *out = argv[3];
    char path[4096];

    int n = page_count(in);
    printf("count %d %s\n", n, last_error());
    snprintf(path, sizeof path, "%s/all", out);
    printf("all %d %s\n", all(in, path), last_error());
    int last = n > 0 ? n : 1;
    snprintf(path, sizeof path, "%s/range.pdf", out);
    printf("range %d %s\n", range(in, 1, last, path), last_error());
    int list[3] = {last, 1, 1};
    snprintf(path, sizeof path, "%s/pages.pdf", out);
    printf("pages %d %s\n", pages(in, list, 3, path), last_error());
    snprintf(path, sizeof path, "%s/every2", out);
    printf("every_n %d %s\n", every_n(in, 2, path), last_error());
    int first[1] = {1};
    snprintf(path, sizeof path, "%s/remove.pdf", out);
    printf("remove %d %s\n", remove_pages(in, first, 1, path), last_error());
    return 0;
}
