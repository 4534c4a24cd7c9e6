/*
 * The reentrant C API from a C host with threads: two converters convert at
 * the same time, file to file and from memory, DV stills of both systems and
 * aspects (with each de-interlace mode) and raw one-frame DV streams, for
 * several rounds. Every output must equal what one converter gives on its
 * own, and the picture from memory must hold the pixels of the BMP written
 * for the same source. Also checks the answers to bad arguments, garbage
 * bytes and a converter without map files, and that the vector level does
 * not change the picture.
 *
 *   api_threads_test MAP_FOLDER FIXTURE_FOLDER TEMPORARY_FOLDER
 */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "zeb_dv16.h"

/* Two is built into work as well as here: it knows a forward order for id 0 and a backward order
   for any other id, so a third thread would repeat the second one's order. */
enum { kRounds = 4, kThreads = 2 };

/* A whole file held in one heap block that the owner releases with free. The empty state is a NULL
   pointer with size 0, which can also be passed to free. */
typedef struct Bytes {
    uint8_t* data;
    size_t size;
} Bytes;

/* One source. Raw DV frames cannot be converted from a file; their picture
 * must equal the BMP of the DvfFile wrapped from the same frame (case
 * `sameAs`, converted with the same mode). */
typedef struct Case {
    const char* source;
    /* Handed to both the file and the memory conversion; a raw case has to carry the same mode as
       the case it names in sameAs, or makeReferences reports it. */
    int16_t mode;
    int32_t width;
    int32_t height;
    int sameAs; /* -1: a DvfFile, converted from its file too */
} Case;

/* Order matters. makeReferences walks the table once from the front, so a raw case must come after
   the still it names: case 6 looks at the BMP of case 1, case 7 at that of case 0. checkArguments
   also picks cases 1 and 6 by index, so inserting a row means adjusting those numbers too. */
static const Case kCases[] = {
    {"dv525.dvf", 0, 640, 480, -1},    {"dv625.dvf", 0, 768, 576, -1},
    {"dv625w.dvf", 3, 1024, 576, -1},  {"photo525w.dvf", 1, 852, 480, -1},
    {"photo625.dvf", 2, 768, 576, -1}, {"photo525.dvf", 3, 640, 480, -1},
    {"dv625.dv", 0, 768, 576, 1},      {"dv525.dv", 0, 640, 480, 0},
};
/* An enum constant rather than a const int, because C wants a constant expression for the size of
   the file-scope arrays below. */
enum { kCaseCount = sizeof kCases / sizeof kCases[0] };

/* The three folders are set once by main before any thread exists, so the workers read them
   without a lock. */
static const char* mapFolder;
static const char* fixtureFolder;
static const char* tempFolder;

/* What a single converter gives, computed before the threads start and only
 * read by them. */
static Bytes sources[kCaseCount];
static Bytes referenceBmp[kCaseCount]; /* empty for raw frames */
static zebdv_picture referencePicture[kCaseCount];

/* Makes the workers leave together. It has to be initialised before the first pthread_create and
   may be destroyed only once both threads are joined. */
static pthread_barrier_t start;

/* Prints one message and adds one to the counter the caller passes. Each worker passes its own
   counter, so counting needs no lock. */
static void fail(int* failures, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fputs("FAIL ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
    ++*failures;
}

/* Returns 1 with a heap buffer the caller must free, or 0 with the bytes left empty, so nothing
   has to be released after a failure. An empty file counts as success, with size 0 and a non-NULL
   pointer. */
static int readFile(const char* path, Bytes* bytes) {
    bytes->data = NULL;
    bytes->size = 0;
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        return 0;
    }
    int ok = fseek(file, 0, SEEK_END) == 0;
    /* The size comes from seeking to the end and asking for the position. A failed seek or ftell
       both end up as -1, which the next line turns into a failure before the value is ever cast to
       size_t. */
    const long size = ok ? ftell(file) : -1;
    ok = ok && size >= 0 && fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        /* malloc(0) may return NULL, which would look like running out of memory; asking for one
           byte keeps an empty file distinct from a failure. */
        bytes->data = malloc(size > 0 ? (size_t)size : 1);
        ok = bytes->data != NULL && fread(bytes->data, 1, (size_t)size, file) == (size_t)size;
        bytes->size = (size_t)size;
    }
    fclose(file);
    /* One clean-up for every way to fail. If the failure came before the malloc, data is still
       NULL and free does nothing. */
    if (!ok) {
        free(bytes->data);
        bytes->data = NULL;
        bytes->size = 0;
    }
    return ok;
}

static int fileExists(const char* path) {
    struct stat info;
    return stat(path, &info) == 0;
}

/* Assembles the value byte by byte, so neither the host's byte order nor the pointer's alignment
   matters: 36 00 00 00 in hex gives 54. The casts come before the shifts because a top byte of
   0x80 or more, shifted by 24 as an int, would overflow. */
static uint32_t readLe32(const uint8_t* bytes) {
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
           (uint32_t)bytes[3] << 24;
}

/* The BMP's pixels against a picture from memory: the BMP is 24-bit and
 * bottom-up with rows padded to 4 bytes, the picture top-down with rows of
 * 3 x width bytes. */
static void expectBmpPixels(int* failures, const char* what, const Bytes* bmp,
                            const zebdv_picture* picture) {
    /* 54 bytes are the 14-byte file header plus the 40-byte info header. Testing the size first
       keeps the signature check and the field reads below, the last at byte 29, inside the buffer. */
    if (bmp->size < 54 || memcmp(bmp->data, "BM", 2) != 0) {
        fail(failures, "%s: not a BMP file", what);
        return;
    }
    const uint32_t offset = readLe32(bmp->data + 10);
    const int32_t width = (int32_t)readLe32(bmp->data + 18);
    /* Read as signed, since a BMP stored top-down has a negative height. Such a file fails the
       comparison with the picture's height below, which is what lets the row loop assume bottom-up
       order. */
    const int32_t height = (int32_t)readLe32(bmp->data + 22);
    const unsigned bits = bmp->data[28] | bmp->data[29] << 8;
    if (width != picture->width || height != picture->height || bits != 24) {
        fail(failures, "%s: BMP is %d x %d at %u bits, the picture %d x %d", what, width, height,
             bits, picture->width, picture->height);
        return;
    }
    /* Rounds the row up to a multiple of 4: a width of 5 gives 15 bytes, 18 after adding 3, and 16
       after clearing the low two bits. The widths in kCases already give multiples of 4, for
       instance 852 gives 2556. */
    const size_t row = ((size_t)width * 3 + 3) & ~(size_t)3;
    /* The size must match exactly, which rejects trailing bytes and also guarantees that each row
       read in the loop lies within the buffer. */
    if (bmp->size != offset + row * (size_t)height) {
        fail(failures, "%s: BMP of %zu bytes, expected %zu", what, bmp->size,
             offset + row * (size_t)height);
        return;
    }
    for (int32_t y = 0; y < height; ++y) {
        /* Flips the vertical order: for a height of 480, picture row 0 is compared with file row
           479 and picture row 479 with file row 0. */
        const uint8_t* bmpRow = bmp->data + offset + row * (size_t)(height - 1 - y);
        const uint8_t* pictureRow = picture->pixels + (size_t)picture->stride * (size_t)y;
        /* Compares only the pixel bytes, so the values in any row padding do not count. Stopping
           at the first differing row keeps one bad picture from printing hundreds of messages. */
        if (memcmp(bmpRow, pictureRow, (size_t)width * 3) != 0) {
            fail(failures, "%s: row %d of the picture differs from the BMP", what, y);
            return;
        }
    }
}

static void expectSamePicture(int* failures, const char* what, const zebdv_picture* got,
                              const zebdv_picture* wanted) {
    /* The dimensions have to agree before the pixels are touched, because the memcmp below takes
       its length from one picture and reads that many bytes from both. */
    if (got->width != wanted->width || got->height != wanted->height ||
        got->stride != wanted->stride) {
        fail(failures, "%s: picture %d x %d (stride %d), expected %d x %d (stride %d)", what,
             got->width, got->height, got->stride, wanted->width, wanted->height, wanted->stride);
        return;
    }
    if (memcmp(got->pixels, wanted->pixels, (size_t)got->stride * (size_t)got->height) != 0) {
        fail(failures, "%s: the pixels differ", what);
    }
}

static void sourcePath(char* path, size_t size, int index) {
    snprintf(path, size, "%s/%s", fixtureFolder, kCases[index].source);
}

/* The single converter's outputs: the BMP file and the picture from memory
 * of each source, which must show the same pixels. */
static void makeReferences(int* failures) {
    /* One converter handles all cases in turn, so these references also depend on it carrying
       nothing over from one source to the next. A failed case is reported and the loop moves on,
       so a single run lists every problem; main then stops before anything uses an incomplete
       reference. */
    zebdv_converter* converter = NULL;
    if (zebdv_converter_create(mapFolder, &converter) != CNVDV_OK) {
        fail(failures, "cannot create a converter");
        return;
    }
    for (int i = 0; i < kCaseCount; ++i) {
        const Case* c = &kCases[i];
        char path[4096];
        sourcePath(path, sizeof path, i);
        if (!readFile(path, &sources[i])) {
            fail(failures, "cannot read %s", path);
            continue;
        }
        if (c->sameAs < 0) {
            char destination[4096];
            snprintf(destination, sizeof destination, "%s/reference-%d.bmp", tempFolder, i);
            const int16_t result = zebdv_convert_file(converter, path, destination, c->mode);
            if (result != CNVDV_OK) {
                fail(failures, "%s: zebdv_convert_file gave %d", c->source, result);
            } else if (!readFile(destination, &referenceBmp[i])) {
                fail(failures, "%s: cannot read the BMP written", c->source);
            }
        }
        /* Filled in place and kept for the whole run; main frees it at the very end, after the
           last check that compares against it. */
        zebdv_picture* picture = &referencePicture[i];
        const int16_t result =
            zebdv_convert_memory(converter, sources[i].data, sources[i].size, c->mode, picture);
        if (result != CNVDV_OK || picture->pixels == NULL) {
            fail(failures, "%s: zebdv_convert_memory gave %d", c->source, result);
            continue;
        }
        /* A stride of exactly 3 x width means rows without padding, which expectSamePicture relies
           on when it compares stride x height bytes in one go. */
        if (picture->width != c->width || picture->height != c->height ||
            picture->stride != 3 * c->width) {
            fail(failures, "%s: picture %d x %d (stride %d), expected %d x %d", c->source,
                 picture->width, picture->height, picture->stride, c->width, c->height);
            continue;
        }
        /* A still is checked against its own BMP, a raw frame against that of the still wrapping
           it: for case 6, dv625.dv, this gives 1. */
        const int bmpCase = c->sameAs < 0 ? i : c->sameAs;
        /* Guards the table itself: with different modes the pixels could differ for a legitimate
           reason, and the comparison would say nothing about the converter. */
        if (kCases[bmpCase].mode != c->mode) {
            /* A missing BMP is passed over below without a message, since its own case has already
               reported the failure. */
            fail(failures, "%s: compared with a BMP of another mode", c->source);
        } else if (referenceBmp[bmpCase].data != NULL) {
            char what[256];
            snprintf(what, sizeof what, "%s against the BMP of %s", c->source,
                     kCases[bmpCase].source);
            expectBmpPixels(failures, what, &referenceBmp[bmpCase], picture);
        }
    }
    zebdv_converter_destroy(converter);
}

/* What one thread owns. The converter is used by that thread alone while it runs, and the main
   thread reads the failures only after joining it. */
typedef struct Worker {
    int id;
    zebdv_converter* converter;
    int failures;
} Worker;

/* Converts every source kRounds times, the second thread in the opposite
 * order so that the two run different conversions at the same time. */
static void* work(void* argument) {
    Worker* worker = argument;
    pthread_barrier_wait(&start);
    for (int round = 0; round < kRounds; ++round) {
        for (int step = 0; step < kCaseCount; ++step) {
            const int i = worker->id == 0 ? step : kCaseCount - 1 - step;
            const Case* c = &kCases[i];
            char what[256];
            snprintf(what, sizeof what, "thread %d round %d %s", worker->id, round, c->source);
            if (c->sameAs < 0) {
                char path[4096];
                char destination[4096];
                sourcePath(path, sizeof path, i);
                snprintf(destination, sizeof destination, "%s/thread%d-%d.bmp", tempFolder,
                         worker->id, i);
                const int16_t result =
                    zebdv_convert_file(worker->converter, path, destination, c->mode);
                Bytes bmp;
                if (result != CNVDV_OK) {
                    fail(&worker->failures, "%s: zebdv_convert_file gave %d", what, result);
                } else if (!readFile(destination, &bmp)) {
                    fail(&worker->failures, "%s: cannot read the BMP written", what);
                } else {
                    if (bmp.size != referenceBmp[i].size ||
                        memcmp(bmp.data, referenceBmp[i].data, bmp.size) != 0) {
                        fail(&worker->failures, "%s: the BMP differs from one converter's", what);
                    }
                    free(bmp.data);
                }
            }
            zebdv_picture picture = {0};
            const int16_t result = zebdv_convert_memory(worker->converter, sources[i].data,
                                                        sources[i].size, c->mode, &picture);
            if (result != CNVDV_OK) {
                fail(&worker->failures, "%s: zebdv_convert_memory gave %d", what, result);
            } else {
                expectSamePicture(&worker->failures, what, &picture, &referencePicture[i]);
            }
            zebdv_picture_free(&picture);
        }
    }
    return NULL;
}

static void runThreads(int* failures) {
    Worker workers[kThreads];
    pthread_t threads[kThreads];
    /* All converters are created before any thread starts, so returning early here cannot leave a
       worker waiting at the barrier. */
    for (int t = 0; t < kThreads; ++t) {
        workers[t].id = t;
        workers[t].failures = 0;
        workers[t].converter = NULL;
        if (zebdv_converter_create(mapFolder, &workers[t].converter) != CNVDV_OK) {
            fail(failures, "cannot create converter %d", t);
            return;
        }
    }
    /* The count covers the workers only; the main thread does not wait at the barrier but goes
       straight on to the joins. */
    pthread_barrier_init(&start, NULL, kThreads);
    for (int t = 0; t < kThreads; ++t) {
        if (pthread_create(&threads[t], NULL, work, &workers[t]) != 0) {
            /* A thread already started would wait at the barrier forever. */
            fprintf(stderr, "FAIL cannot start thread %d\n", t);
            exit(1);
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        /* The join must come first: it makes the worker's final failure count visible here and
           ensures that its converter is no longer in use when destroyed. */
        pthread_join(threads[t], NULL);
        *failures += workers[t].failures;
        zebdv_converter_destroy(workers[t].converter);
    }
    pthread_barrier_destroy(&start);
}

/* Scalar code and SSE2 give the pictures of the default level. */
static void checkVectorLevels(int* failures) {
    for (int32_t level = 0; level <= 1; ++level) {
        zebdv_converter* converter = NULL;
        if (zebdv_converter_create(mapFolder, &converter) != CNVDV_OK) {
            fail(failures, "cannot create a converter");
            return;
        }
        const int16_t set = zebdv_converter_set(converter, ZEBDV_SETTING_VECTOR_LEVEL, level);
        if (set != CNVDV_OK) {
            fail(failures, "vector level %d: zebdv_converter_set gave %d", level, set);
        }
        for (int i = 0; i < kCaseCount; ++i) {
            char what[256];
            snprintf(what, sizeof what, "vector level %d %s", level, kCases[i].source);
            zebdv_picture picture = {0};
            const int16_t result = zebdv_convert_memory(converter, sources[i].data, sources[i].size,
                                                        kCases[i].mode, &picture);
            if (result != CNVDV_OK) {
                fail(failures, "%s: zebdv_convert_memory gave %d", what, result);
            } else {
                expectSamePicture(failures, what, &picture, &referencePicture[i]);
            }
            zebdv_picture_free(&picture);
        }
        zebdv_converter_destroy(converter);
    }
}

static void expectResult(int* failures, const char* what, int16_t got, int16_t wanted) {
    if (got != wanted) {
        fail(failures, "%s: gave %d, expected %d", what, got, wanted);
    }
}

/* A picture that holds something: a failed conversion empties it and leaves
 * the buffer to its owner (here a static one, which a free would break). */
static void fillPicture(zebdv_picture* picture) {
    static uint8_t held[7 * 21];
    picture->pixels = held;
    picture->width = 7;
    picture->height = 7;
    picture->stride = 21;
}

/* Checks all four fields, so a call that clears the pointer but leaves the old 7 x 7 size behind
   still fails. */
static void expectEmpty(int* failures, const char* what, const zebdv_picture* picture) {
    if (picture->pixels != NULL || picture->width != 0 || picture->height != 0 ||
        picture->stride != 0) {
        fail(failures, "%s: the picture was not emptied", what);
    }
}

static void checkArguments(int* failures) {
    zebdv_converter* converter = NULL;
    expectResult(failures, "create without a result pointer",
                 zebdv_converter_create(mapFolder, NULL), CNVDV_NO_BUFFER);
    if (zebdv_converter_create(mapFolder, &converter) != CNVDV_OK) {
        fail(failures, "cannot create a converter");
        return;
    }
    const Bytes* still = &sources[1];
    char path[4096];
    char destination[4096];
    sourcePath(path, sizeof path, 1);
    snprintf(destination, sizeof destination, "%s/arguments.bmp", tempFolder);
    zebdv_picture picture = {0};

    fillPicture(&picture);
    expectResult(failures, "memory, NULL converter",
                 zebdv_convert_memory(NULL, still->data, still->size, 0, &picture),
                 CNVDV_NO_BUFFER);
    expectEmpty(failures, "memory, NULL converter", &picture);
    fillPicture(&picture);
    expectResult(failures, "memory, NULL data",
                 zebdv_convert_memory(converter, NULL, still->size, 0, &picture), CNVDV_NO_BUFFER);
    expectEmpty(failures, "memory, NULL data", &picture);
    expectResult(failures, "memory, NULL picture",
                 zebdv_convert_memory(converter, still->data, still->size, 0, NULL),
                 CNVDV_NO_BUFFER);
    expectResult(failures, "file, NULL converter", zebdv_convert_file(NULL, path, destination, 0),
                 CNVDV_NO_BUFFER);
    expectResult(failures, "set, NULL converter",
                 zebdv_converter_set(NULL, ZEBDV_SETTING_VECTOR_LEVEL, 0), CNVDV_NO_BUFFER);

    /* Settings outside the known ones and values outside the range. */
    const struct {
        int32_t setting;
        int32_t value;
    } badSettings[] = {{0, 0},
                       {-1, 0},
                       {1000, 0},
                       {ZEBDV_SETTING_VECTOR_LEVEL, -1},
                       {ZEBDV_SETTING_VECTOR_LEVEL, 3}};
    for (size_t k = 0; k < sizeof badSettings / sizeof badSettings[0]; ++k) {
        char what[64];
        snprintf(what, sizeof what, "set %d to %d", badSettings[k].setting, badSettings[k].value);
        expectResult(failures, what,
                     zebdv_converter_set(converter, badSettings[k].setting, badSettings[k].value),
                     CNVDV_INVALID_SOURCE);
    }

    /* Bytes that are neither a DvfFile, a DcFile nor a raw frame, among them
     * one of a raw 625-line frame's size. */
    static uint8_t garbage[144000];
    for (size_t k = 0; k < sizeof garbage; ++k) {
        garbage[k] = (uint8_t)(k * 151 + 7);
    }
    const size_t garbageSizes[] = {0, 1, 31, 32, 1000, 120000, 144000};
    for (size_t k = 0; k < sizeof garbageSizes / sizeof garbageSizes[0]; ++k) {
        char what[64];
        snprintf(what, sizeof what, "%zu garbage bytes", garbageSizes[k]);
        fillPicture(&picture);
        expectResult(failures, what,
                     zebdv_convert_memory(converter, garbage, garbageSizes[k], 0, &picture),
                     CNVDV_INVALID_SOURCE);
        expectEmpty(failures, what, &picture);
    }
    zebdv_converter_destroy(converter);

    /* A converter whose map folder does not exist cannot place a still's
     * blocks: no picture, and no BMP file left behind. */
    char missing[4096];
    snprintf(missing, sizeof missing, "%s/no-maps", tempFolder);
    if (zebdv_converter_create(missing, &converter) != CNVDV_OK) {
        fail(failures, "cannot create a converter");
        return;
    }
    expectResult(failures, "file without map files",
                 zebdv_convert_file(converter, path, destination, 0), CNVDV_INTERNAL_FAILURE);
    if (fileExists(destination)) {
        fail(failures, "file without map files: %s was written", destination);
    }
    const int stillCases[] = {1, 6}; /* dv625.dvf and the raw frame it holds */
    for (size_t k = 0; k < sizeof stillCases / sizeof stillCases[0]; ++k) {
        const int i = stillCases[k];
        char what[256];
        snprintf(what, sizeof what, "memory without map files, %s", kCases[i].source);
        fillPicture(&picture);
        expectResult(failures, what,
                     zebdv_convert_memory(converter, sources[i].data, sources[i].size, 0, &picture),
                     CNVDV_INTERNAL_FAILURE);
        expectEmpty(failures, what, &picture);
    }
    zebdv_converter_destroy(converter);

    /* NULL is accepted by both. */
    zebdv_converter_destroy(NULL);
    zebdv_picture_free(NULL);
}

int main(int argc, char** argv) {
    /* Exit status 2 is kept for wrong usage, so a caller can tell it from 1, which means that a
       check failed. */
    if (argc != 4) {
        fprintf(stderr, "usage: %s MAP_FOLDER FIXTURE_FOLDER TEMPORARY_FOLDER\n", argv[0]);
        return 2;
    }
    mapFolder = argv[1];
    fixtureFolder = argv[2];
    tempFolder = argv[3];

    int failures = 0;
    makeReferences(&failures);
    /* The later stages use the sources and references without testing them for NULL, so they may
       run only if every one was made. */
    if (failures != 0) {
        fprintf(stderr, "%d failures in the single-converter run\n", failures);
        return 1;
    }
    runThreads(&failures);
    checkVectorLevels(&failures);
    checkArguments(&failures);

    /* Freeing a picture empties it. */
    for (int i = 0; i < kCaseCount; ++i) {
        /* Released only now because checkVectorLevels and checkArguments still read the sources.
           For raw frames the BMP pointer is NULL, which free accepts. */
        free(sources[i].data);
        free(referenceBmp[i].data);
        zebdv_picture_free(&referencePicture[i]);
        if (referencePicture[i].pixels != NULL || referencePicture[i].width != 0) {
            fail(&failures, "zebdv_picture_free left %s's picture", kCases[i].source);
        }
    }
    /* Tested a second time so that failures from the threads, the later checks and the freeing
       loop all reach the exit status. */
    if (failures != 0) {
        fprintf(stderr, "%d failures\n", failures);
        return 1;
    }
    printf(
        "%d rounds of %d sources on %d threads as one converter gives them; argument checks "
        "as documented\n",
        kRounds, kCaseCount, kThreads);
    return 0;
}
