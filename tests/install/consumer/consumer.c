/* A consumer of the installed quirecut package: includes the installed
 * header, links the installed shared library and prints the page count of
 * the PDF named on its command line. */
#include <quirecut.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    int n = quirecut_page_count(argv[1]);
    if (n < 0) {
        fprintf(stderr, "consumer: %s\n", quirecut_last_error());
        return 1;
    }
    printf("%d\n", n);
    return 0;
}
