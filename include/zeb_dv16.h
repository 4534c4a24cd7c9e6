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
 * CNVDV is not reentrant: call it from one thread at a time.
 */
#ifndef ZEB_DV16_H
#define ZEB_DV16_H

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
    CNVDV_OPEN_FAILED = -1,     /* a file could not be opened (source or destination) */
    CNVDV_NO_BUFFER = -3,       /* a read was asked without a buffer */
    CNVDV_WRITE_FAILED = -4,    /* a write to the destination failed */
    CNVDV_INVALID_SOURCE = -5,  /* the source is too short, unrecognised or invalid */
    CNVDV_NO_MEMORY = -6,       /* out of memory */
    CNVDV_INTERNAL_FAILURE = -7 /* internal failure, e.g. a map file is missing */
};

ZEB_DV16_API int16_t CNVDV(const char* source, const char* destination, int16_t mode);

#ifdef __cplusplus
}
#endif

#endif /* ZEB_DV16_H */
