/*
 * ZEB_DV16: DV still-picture conversion.
 *
 * CNVDV converts a DV still file ("DVF" header: one 25 Mbit/s standard-definition
 * DV frame, 525 or 625 lines) into an uncompressed 24-bit bottom-up BMP at
 * square-pixel size (640/852 x 480 or 768/1024 x 576), or a DC preview file
 * ("DC " header) into an 80 x 60 / 96 x 72 thumbnail.
 *
 * The block positions come from the map files "DV_NTSC.map" (525 lines) and
 * "DV_PAL.map" (625 lines), which CNVDV opens by bare name in the process's
 * current directory.
 *
 * mode: 1 line-averaging de-interlace, 2 adaptive (rebuilds the even rows),
 * 3 adaptive (rebuilds the odd rows), any other value no de-interlacing.
 * The mode is ignored for a DC preview file.
 *
 * The destination is written whole or not at all (see README.md for the one
 * case where that cannot be made sure). CNVDV_OPEN_FAILED, before any work,
 * for a null or empty destination and for one that is the source itself
 * (the same file under any name: a symbolic or a hard link).
 *
 * CNVDV is not reentrant: call it from one thread at a time. Hosts with
 * threads, or without a usable current directory, use the reentrant API
 * below: a converter object per thread, created with the folder of the map
 * files.
 */
#ifndef ZEB_DV16_H
#define ZEB_DV16_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define ZEB_DV16_API __declspec(dllexport)
#else
#define ZEB_DV16_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of CNVDV. There is no result -2. */
enum {
    CNVDV_OK = 0,               /* the picture was written */
    CNVDV_OPEN_FAILED = -1,     /* a file could not be opened (source or destination), or
                                   the destination is the source */
    CNVDV_NO_BUFFER = -3,       /* a read was asked without a buffer */
    CNVDV_WRITE_FAILED = -4,    /* a write to the destination failed */
    CNVDV_INVALID_SOURCE = -5,  /* the source is too short, unrecognised or invalid */
    CNVDV_NO_MEMORY = -6,       /* out of memory */
    CNVDV_INTERNAL_FAILURE = -7 /* internal failure, e.g. a map file is missing */
};

ZEB_DV16_API int16_t CNVDV(const char* source, const char* destination, int16_t mode);

/*
 * The reentrant API. Every function checks its arguments (a null pointer
 * gives CNVDV_NO_BUFFER, except where noted) and returns CNVDV's result
 * codes; nothing is shared between converters, so each thread may use its
 * own converter at the same time as the others. One converter must not be
 * used by two threads at once.
 */
typedef struct zebdv_converter zebdv_converter;

/* Creates a converter whose map files are looked up in `map_folder` (NULL
 * or "": the current directory). The maps are read when first needed, then
 * kept, and read again when their files change. CNVDV_NO_MEMORY when no
 * converter can be made. */
ZEB_DV16_API int16_t zebdv_converter_create(const char* map_folder, zebdv_converter** converter);

/* Frees the converter and everything it holds; NULL is accepted. */
ZEB_DV16_API void zebdv_converter_destroy(zebdv_converter* converter);

/* Settings of a converter. */
enum {
    /* The widest vector instructions the conversion may use: 0 scalar code
     * only, 1 up to SSE2, 2 up to AVX2 (the default; the processor's own
     * limit still applies). Every level gives the same picture. */
    ZEBDV_SETTING_VECTOR_LEVEL = 1,
    /* DV stills: 0 exact (the default), the picture CNVDV makes, defined to
     * the bit; 1 high: the same bitstream through a float inverse DCT
     * into floating-point planes, chroma rebuilt where its samples lie,
     * BT.601 colour in full precision and Lanczos-3 resampling, rounded once.
     * The settings below apply to high quality only. */
    ZEBDV_SETTING_QUALITY = 2,
    /* Where the encoder put the chroma samples (DV does not record it):
     * 0 DV's own (the default): 525 lines, each sample with the first of its
     * four luma samples; 625 lines, with every second luma sample, Cr and Cb
     * on alternate lines of each field. 1 centred: each sample in the middle
     * of the luma samples it covers, as progressive converters make them.
     * 2 field-centred: 625 lines, 4:2:0 made within each field, each sample
     * in the middle of the luma samples it covers in its field, as
     * interlaced converters make them (525 lines: as centred). 3 auto: found
     * from each still's picture (chroma edges measured against luma edges
     * with each siting, the one that puts them together kept), DV's own
     * where the picture does not tell (too little colour detail). */
    ZEBDV_SETTING_CHROMA_SITING = 3,
    /* 0 full (the default): all 720 columns across 768/1024 (625 lines) or
     * 640/852 (525) pixels, as exact quality has it; 1 itu: the BT.601
     * active picture (702 or 704 samples) at its exact pixel aspect, 767 or
     * 1023 x 576, 640 or 853 x 480. */
    ZEBDV_SETTING_ASPECT = 4,
    /* 0 square pixels (the default); 1 native: the 720 coded columns without
     * resampling, their pixel aspect given by zebdv_converter_pixel_aspect. */
    ZEBDV_SETTING_SIZE = 5,
    /* 0 (the default) or 1: chroma upsampled along a local linear model of
     * chroma on luma. */
    ZEBDV_SETTING_LUMA_GUIDED_CHROMA = 6,
    /* The threads one conversion runs on, the calling thread included: 1
     * (the default) to 64. The video segments are decoded and the picture's
     * bands written on all of them; the converter keeps its helper threads
     * waiting between conversions until it is destroyed or the setting
     * changes. Every count gives the same picture. */
    ZEBDV_SETTING_THREADS = 7,
    /* 0 (the default) or 1: a still converted with the frames around it
     * (zebdv_convert_memory_between) is averaged with them where they show
     * the same picture, aligned by motion field by field, which takes out
     * much of the sensor's and DV's noise on still and slowly moving shots;
     * moving parts the alignment does not follow and a cut between the
     * frames keep the frame's own samples. */
    ZEBDV_SETTING_FRAMES_AROUND = 8
};

/* Changes a setting. CNVDV_INVALID_SOURCE for an unknown setting or a value
 * outside its range. */
ZEB_DV16_API int16_t zebdv_converter_set(zebdv_converter* converter, int32_t setting,
                                         int32_t value);

/* The pixel aspect ratio (width : height of one pixel) of the last DV still
 * this converter made: 1 : 1 for square pixels, else that of a coded column
 * (for instance 59 : 54 for a 625-line 4:3 picture of native size and itu
 * aspect, 16 : 15 with full aspect), for a PNG's pHYs chunk, say. */
ZEB_DV16_API int16_t zebdv_converter_pixel_aspect(const zebdv_converter* converter,
                                                  int32_t* numerator, int32_t* denominator);

/* As CNVDV, with this converter's map folder: `source` into the BMP file
 * `destination`. */
ZEB_DV16_API int16_t zebdv_convert_file(zebdv_converter* converter, const char* source,
                                        const char* destination, int16_t mode);

/* A picture in memory: `height` rows of `stride` bytes, top row first, each
 * `width` pixels of B, G, R bytes. A conversion overwrites the picture it is
 * given without freeing what it held: free a picture with zebdv_picture_free
 * before it is given to the next conversion, or its buffer is lost. */
typedef struct zebdv_picture {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t stride;
} zebdv_picture;

/* Converts `size` bytes in memory, a DV still file, a DC preview file or one
 * raw DV frame (120000 or 144000 bytes of DIF blocks), into a picture of the
 * same size and content as the BMP that a file conversion writes. On
 * success `picture` holds a buffer that zebdv_picture_free releases (what
 * it held before is not freed: see zebdv_picture); on failure it is
 * emptied. CNVDV_INVALID_SOURCE for bytes that are none of the three. */
ZEB_DV16_API int16_t zebdv_convert_memory(zebdv_converter* converter, const uint8_t* data,
                                          size_t size, int16_t mode, zebdv_picture* picture);

/* The size of the picture that zebdv_convert_memory would make of these
 * bytes with the converter's present settings, found from their headers
 * without decoding them: `width` and `height` in pixels, and in `bytes` the
 * size of the buffer that zebdv_convert_memory_into needs for it with rows
 * of `stride` bytes (0: 3 x width, rows packed). Any of the three places may
 * be NULL. CNVDV_INVALID_SOURCE for bytes that are none of the three kinds;
 * a stride shorter than a row gives CNVDV_NO_BUFFER. */
ZEB_DV16_API int16_t zebdv_convert_memory_size(zebdv_converter* converter, const uint8_t* data,
                                               size_t size, int32_t stride, int32_t* width,
                                               int32_t* height, size_t* bytes);

/* As zebdv_convert_memory, into `pixels`, a buffer of `capacity` bytes that
 * the caller owns: rows of `stride` bytes (0: 3 x width), top row first,
 * each `width` pixels of B, G, R bytes; the bytes past the pixels of a row
 * are left alone. A converter that is given the same kind of frame again
 * takes no new memory from the system for it. On success `picture`, when
 * not NULL, tells the picture (its pixels the caller's buffer: not for
 * zebdv_picture_free); on failure it is emptied. Unlike the conversions
 * above, this one only writes `picture`: a buffer it held is not freed. A buffer too small for the
 * picture, or a stride shorter than its rows, gives CNVDV_NO_BUFFER before
 * any byte is written (zebdv_convert_memory_size tells what is needed); on
 * other failures the buffer's content is unspecified. */
ZEB_DV16_API int16_t zebdv_convert_memory_into(zebdv_converter* converter, const uint8_t* data,
                                               size_t size, int16_t mode, uint8_t* pixels,
                                               size_t capacity, int32_t stride,
                                               zebdv_picture* picture);

/* As zebdv_convert_memory, for a frame of a stream whose neighbours are at
 * hand: `previous` and `next` are the frames just before and after it, each
 * a DV still file or one raw DV frame, or NULL where there is none (its size
 * is then ignored). At high quality the adaptive modes 2 and 3 look at the
 * fields of the frames around: where the picture is still, the frame's
 * other field is kept as it is; where it moves, those lines are rebuilt
 * for the instant of the kept field. DV sends the field of the odd rows
 * first, so mode 2 (which keeps the odd rows) shows the frame's first
 * field, and mode 3 its second. A neighbour that is of the other line
 * system, or no whole DV frame (short, cut, a header block lost, or no DV
 * at all), is left out, as if it were NULL. With
 * ZEBDV_SETTING_FRAMES_AROUND, every mode at high quality averages the
 * still with its neighbours first. Exact quality, the other modes (without
 * that setting) and DC preview files give the picture of
 * zebdv_convert_memory. */
ZEB_DV16_API int16_t zebdv_convert_memory_between(zebdv_converter* converter, const uint8_t* data,
                                                  size_t size, const uint8_t* previous,
                                                  size_t previous_size, const uint8_t* next,
                                                  size_t next_size, int16_t mode,
                                                  zebdv_picture* picture);

/* Frees the picture's buffer and empties it; NULL is accepted. */
ZEB_DV16_API void zebdv_picture_free(zebdv_picture* picture);

#ifdef __cplusplus
}
#endif

#endif /* ZEB_DV16_H */
