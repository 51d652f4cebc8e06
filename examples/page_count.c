/* page_count: prints the number of pages of the PDF named on the command
 * line, using quirecut's C interface. */
#include <quirecut.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.pdf\n", argv[0]);
        return 2;
    }
    int n = quirecut_page_count(argv[1]);
    if (n < 0) {
        fprintf(stderr, "page_count: %s\n", quirecut_last_error());
        return 1;
    }
    printf("%d\n", n);
    return 0;
}
