/*
 * Converts one DV still (or DC preview) file to a BMP through the C entry
 * point. CNVDV looks for "DV_NTSC.map" and "DV_PAL.map" in the current
 * directory, so run this where the map files are (the build folder).
 *
 *   cnvdv_demo SOURCE DESTINATION [MODE]
 */
#include <stdio.h>
#include <stdlib.h>

#include "zeb_dv16.h"

static const char* describe(int result) {
    switch (result) {
        case CNVDV_OK:
            return "success";
        case CNVDV_OPEN_FAILED:
            return "a file could not be opened";
        case CNVDV_NO_BUFFER:
            return "a read was asked without a buffer";
        case CNVDV_WRITE_FAILED:
            return "writing the destination failed";
        case CNVDV_INVALID_SOURCE:
            return "the source is too short, unrecognised or invalid";
        case CNVDV_NO_MEMORY:
            return "out of memory";
        case CNVDV_INTERNAL_FAILURE:
            return "internal failure (are the map files in the current directory?)";
        default:
            return "unknown result";
    }
}

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s SOURCE DESTINATION [MODE]\n", argv[0]);
        return 2;
    }
    int16_t mode = argc == 4 ? (int16_t)atoi(argv[3]) : 0;
    int16_t result = CNVDV(argv[1], argv[2], mode);
    if (result != CNVDV_OK) {
        fprintf(stderr, "%s: %s (%d)\n", argv[1], describe(result), result);
        return 1;
    }
    printf("wrote %s\n", argv[2]);
    return 0;
}
