/*
 * Loads the shared library at run time, as a host application would, and
 * checks CNVDV's answers for sources that cannot be converted.
 *
 *   dlopen_test LIBRARY TEMPORARY_FOLDER
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "zeb_dv16.h"

typedef int16_t (*ConvertFunction)(const char*, const char*, int16_t);

static int failures = 0;

static void expect(const char* what, int16_t got, int16_t wanted) {
    if (got != wanted) {
        fprintf(stderr, "FAIL %s: CNVDV gave %d, expected %d\n", what, got, wanted);
        ++failures;
    }
}

static void writeFile(const char* path, const unsigned char* bytes, size_t count) {
    FILE* file = fopen(path, "wb");
    if (file == NULL) {
        fprintf(stderr, "cannot write %s\n", path);
        ++failures;
        return;
    }
    if (count > 0) {
        fwrite(bytes, 1, count, file);
    }
    fclose(file);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY FOLDER\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    /* ISO C has no conversion from an object pointer to a function pointer;
     * copying the bytes is the portable way to take dlsym's answer. */
    void* symbol = dlsym(library, "CNVDV");
    ConvertFunction convert = NULL;
    memcpy(&convert, &symbol, sizeof convert);
    if (convert == NULL) {
        fprintf(stderr, "CNVDV is not exported\n");
        return 1;
    }

    char source[4096];
    char destination[4096];
    snprintf(destination, sizeof destination, "%s/out.bmp", argv[2]);

    unsigned char header[32];
    memset(header, 0, sizeof header);
    memcpy(header, "DVF", 3);
    memcpy(header + 4, "1.00", 4);
    memcpy(header + 8, "SD6", 3);

    snprintf(source, sizeof source, "%s/missing.dvf", argv[2]);
    expect("missing file", convert(source, destination, 0), CNVDV_OPEN_FAILED);

    snprintf(source, sizeof source, "%s/empty.dvf", argv[2]);
    writeFile(source, header, 0);
    expect("empty file", convert(source, destination, 0), CNVDV_INVALID_SOURCE);

    snprintf(source, sizeof source, "%s/short.dvf", argv[2]);
    writeFile(source, header, 31);
    expect("31-byte file", convert(source, destination, 0), CNVDV_INVALID_SOURCE);

    snprintf(source, sizeof source, "%s/header-only.dvf", argv[2]);
    writeFile(source, header, 32);
    expect("header-only DvfFile", convert(source, destination, 0), CNVDV_INVALID_SOURCE);

    snprintf(source, sizeof source, "%s/unknown.dvf", argv[2]);
    memcpy(header, "XYZ", 3);
    writeFile(source, header, 32);
    expect("unrecognised header", convert(source, destination, 0), CNVDV_INVALID_SOURCE);

    expect("NULL source", convert(NULL, destination, 0), CNVDV_OPEN_FAILED);
    /* A header-only DcFile is a valid source (its thumbnail is mid-grey), so
     * only the missing destination can fail it. Needs the map files in the
     * current directory. */
    snprintf(source, sizeof source, "%s/header-only.dc", argv[2]);
    memcpy(header, "DC ", 3);
    writeFile(source, header, 32);
    expect("NULL destination", convert(source, NULL, 0), CNVDV_OPEN_FAILED);

    dlclose(library);
    if (failures == 0) {
        printf("all CNVDV answers as expected\n");
    }
    return failures == 0 ? 0 : 1;
}
