/* A host program built against the installed library: converts its first
 * argument to its second and reports CNVDV's result. */
#include <stdio.h>

#include <zeb_dv16.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s SOURCE DESTINATION\n", argv[0]);
        return 2;
    }
    int result = CNVDV(argv[1], argv[2], 0);
    printf("CNVDV: %d\n", result);
    return result == CNVDV_OK ? 0 : 1;
}
