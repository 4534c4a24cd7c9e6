// The library's C++ entry: a Converter owns everything that one thread of
// conversions needs (its heap, the resampler's cached tables, the checked
// macroblock maps and the folder they come from, its settings), so several
// converters may run on several threads. CNVDV is a thin layer over one
// library-wide Converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/cpu.h"
#include "base/destination.h"
#include "base/memory.h"
#include "base/status.h"
#include "base/workers.h"
#include "output/high_options.h"
#include "output/high_output.h"
#include "output/picture_sink.h"
#include "output/resampler.h"
#include "output/siting_finder.h"
#include "pipeline/map_cache.h"

namespace zeb {

// Exact: the picture defined to the bit (CNVDV's). High: the same bitstream
// decoded with a float inverse DCT into float planes, chroma rebuilt
// with its siting, BT.601 in float and Lanczos-3 resampling.
enum class OutputQuality : int32_t { Exact = 0, High = 1 };

struct ConverterSettings {
    // The widest vector kernels the stages may use; Scalar runs every
    // stage's scalar twin (the live path of processors without vectors).
    VectorLevel vectorLevel = VectorLevel::Avx2;
    OutputQuality quality = OutputQuality::Exact;
    // The threads one conversion runs on, the caller's included (1 to
    // WorkerPool::kMostThreads): segments decode and bands are written on
    // all of them. Every count gives the same picture.
    int32_t threads = 1;
    // The choices of the High path; the Exact one ignores them.
    HighOptions high;
};

struct Converter {
    Heap heap;  // first, so that it outlives the caches below
    WorkerPool workers;
    ResamplerCache resampler;
    HighTapCache highTaps;  // the tap tables of the last high-quality picture
    MapCache maps;
    // The folders this converter's BMP files went to, swept of the
    // temporary files of killed hosts once each, and the temporary names.
    TemporaryFiles temporaries;
    std::string mapFolder;  // empty: map files are looked up in the current directory
    ConverterSettings settings;
    // The pixel aspect (width : height of a pixel) of the last DV still
    // converted: 1 : 1 unless it kept the coded columns.
    int32_t pixelAspectNumerator = 1;
    int32_t pixelAspectDenominator = 1;
    // The chroma siting of the last DV still made at high quality, and why.
    SitingChoice lastSiting;

    Converter() = default;
    explicit Converter(std::string folder) : mapFolder(std::move(folder)) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() { releaseCaches(); }

    // Frees the resampler's and the high path's tables, the maps and the
    // memory the heap keeps for the next conversion; later conversions make
    // them again.
    void releaseCaches() {
        resampler.release();
        releaseHighTapCache(heap, highTaps);
        maps.release();
        heap.release();
    }
};

// Converts the file `source`, a DvfFile or a DcFile (told apart by its
// 32-byte header), into the BMP file `destination`: a full-size still or a
// thumbnail. The source is opened and read once. StatusOpenFailed, before
// any work, for a null source or a null or empty destination, and for a
// destination that is the source itself (the same file by device and inode,
// whatever the names: a symbolic link, a hard link).
[[nodiscard]] ConvStatus convertSource(Converter& converter, const char* source,
                                       const char* destination, int32_t mode);

// convertSource folded into the host's result code.
CnvResult dispatchConversion(Converter& converter, const char* source, const char* destination,
                             int32_t mode);

// Converts bytes in memory, a DvfFile, a DcFile or one raw DV frame (told
// apart by content), into `sink`: a full-size still or a thumbnail, as the
// file conversions make them. StatusInvalid for anything else.
[[nodiscard]] ConvStatus convertBytes(Converter& converter, const uint8_t* bytes, size_t size,
                                      int32_t mode, PictureSink& sink);

// The size of the picture that convertBytes makes of these bytes with the
// converter's settings, without decoding them: a thumbnail for a DcFile,
// else the exact or high picture of the frame's system and aspect.
// StatusInvalid for bytes that convertBytes refuses as none of the three.
[[nodiscard]] ConvStatus pictureSizeOfBytes(Converter& converter, const uint8_t* bytes, size_t size,
                                            int32_t* width, int32_t* height);

// The frames just before and after a still's frame in its stream, each a
// DvfFile or one raw DV frame; null (size ignored) where there is none.
struct NeighbourBytes {
    const uint8_t* previous = nullptr;
    size_t previousSize = 0;
    const uint8_t* next = nullptr;
    size_t nextSize = 0;
};

// convertBytes of a DV still whose neighbours in its stream are at hand: at
// high quality the adaptive de-interlacing (modes 2 and 3) looks at the
// fields of the frames around to tell the still parts of the picture, where
// the frame's other field is kept, from the moving ones, which are rebuilt.
// A neighbour that is of the other line system, or no whole DV frame (short,
// cut, its header blocks damaged, or no DV at all), is left out. Exact
// quality gives convertBytes' picture.
[[nodiscard]] ConvStatus convertBytes(Converter& converter, const uint8_t* bytes, size_t size,
                                      const NeighbourBytes& neighbours, int32_t mode,
                                      PictureSink& sink);

}  // namespace zeb
