/* A C11 program that uses the public header and the shared library: checks
 * the error conventions from C and, given a PDF, its page count. */
#include <quirecut.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    if (quirecut_init() != 1) return 1;
    const char *e1 = quirecut_last_error();
    if (quirecut_page_count(NULL) != -1) return 2;
    if (strcmp(quirecut_last_error(), "NULL input path") != 0) return 3;
    if (quirecut_last_error() != e1) return 4;
    quirecut_cleanup();
    if (quirecut_last_error()[0] != '\0') return 5;
    if (argc > 1) {
        int n = quirecut_page_count(argv[1]);
        if (n < 1) {
            fprintf(stderr, "page count failed: %s\n", quirecut_last_error());
            return 6;
        }
        printf("%d\n", n);
    }
    return 0;
}
