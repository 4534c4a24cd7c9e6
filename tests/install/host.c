/* A host program built against the installed library: converts its first
 * argument to its second with a converter of the reentrant API, whose map
 * files are in HOST_MAP_FOLDER (the installed data folder, given by the build:
 * pkg-config's datadir or the CMake package's ZEB_DV16_DATA_DIR), and reports
 * the result. */
#include <stdio.h>

#include <zeb_dv16.h>

#ifndef HOST_MAP_FOLDER
#error "HOST_MAP_FOLDER must name the folder of DV_NTSC.map and DV_PAL.map"
#endif

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s SOURCE DESTINATION\n", argv[0]);
        return 2;
    }
    zebdv_converter* converter = NULL;
    int result = zebdv_converter_create(HOST_MAP_FOLDER, &converter);
    if (result == CNVDV_OK) {
        result = zebdv_convert_file(converter, argv[1], argv[2], 0);
    }
    zebdv_converter_destroy(converter);
    printf("zebdv_convert_file: %d\n", result);
    return result == CNVDV_OK ? 0 : 1;
}
