// The reentrant C API: each zebdv_converter is a Converter of its own.
#include <cstdlib>
#include <new>

#include "pipeline/converter.h"
#include "pipeline/picture_sinks.h"
#include "zeb_dv16.h"

// Wraps one zeb::Converter in an opaque handle and exposes it through C functions that report
// failure by status code. A host creates a handle, may change its settings, passes it to the
// conversion calls and finally destroys it; settings and pixel aspect live in the handle's
// Converter, so they belong to that handle alone. The memory conversions hand the Converter and a
// picture sink to zeb::convertBytes, then fill a zebdv_picture from the sink. Arguments are
// checked before the pipeline is entered, and a failed memory conversion leaves the picture empty.
struct zebdv_converter {
    zeb::Converter converter;
};

namespace {

// The empty state is a null pointer with zero sizes. The conversions set it before their other
// checks, so an early return never leaves stale pixels or sizes behind, and zebdv_picture_free
// restores it after freeing.
void emptyPicture(zebdv_picture* picture) {
    picture->pixels = nullptr;
    picture->width = 0;
    picture->height = 0;
    picture->stride = 0;
}

}  // namespace

// On success the caller owns the handle and must give it back to zebdv_converter_destroy. When
// allocation fails, *converter has already been set to null, so the caller holds no stale handle.
extern "C" ZEB_DV16_API int16_t zebdv_converter_create(const char* map_folder,
                                                       zebdv_converter** converter) {
    if (converter == nullptr) {
        return CNVDV_NO_BUFFER;
    }
    *converter = new (std::nothrow) zebdv_converter;
    if (*converter == nullptr) {
        return CNVDV_NO_MEMORY;
    }
    // A null folder is accepted and leaves mapFolder as the Converter initialised it.
    if (map_folder != nullptr) {
        (*converter)->converter.mapFolder = map_folder;
    }
    return CNVDV_OK;
}

// A null handle does nothing, as delete ignores null. The handle must not be used afterwards.
extern "C" ZEB_DV16_API void zebdv_converter_destroy(zebdv_converter* converter) {
    delete converter;
}

// Each case checks the range before it stores anything, so a refused value leaves the earlier
// setting in force. An unknown setting and a value out of range give the same code,
// CNVDV_INVALID_SOURCE.
extern "C" ZEB_DV16_API int16_t zebdv_converter_set(zebdv_converter* converter, int32_t setting,
                                                    int32_t value) {
    if (converter == nullptr) {
        return CNVDV_NO_BUFFER;
    }
    zeb::ConverterSettings& settings = converter->converter.settings;
    // Shared by the settings with two choices, whose casts to an enum or tests against 1 rely on
    // it: 2 is refused for the quality, yet is a valid vector level.
    const bool binary = value == 0 || value == 1;
    switch (setting) {
        case ZEBDV_SETTING_VECTOR_LEVEL:
            if (value < 0 || value > 2) {
                return CNVDV_INVALID_SOURCE;
            }
            settings.vectorLevel = static_cast<zeb::VectorLevel>(value);
            return CNVDV_OK;
        case ZEBDV_SETTING_QUALITY:
            if (!binary) {
                return CNVDV_INVALID_SOURCE;
            }
            settings.quality = static_cast<zeb::OutputQuality>(value);
            return CNVDV_OK;
        case ZEBDV_SETTING_CHROMA_SITING:
            if (value < 0 || value > 3) {
                return CNVDV_INVALID_SOURCE;
            }
            // 3, auto: found from each still's picture, DV's own where the
            // picture does not tell.
            settings.high.findSiting = value == 3;
            // The value 3 is never cast to ChromaSiting. For example, 3 stores findSiting true
            // with Dv, and a later 1 stores findSiting false with the siting numbered 1, so a
            // fixed choice also switches the search off.
            settings.high.siting =
                value == 3 ? zeb::ChromaSiting::Dv : static_cast<zeb::ChromaSiting>(value);
            return CNVDV_OK;
        case ZEBDV_SETTING_ASPECT:
            if (!binary) {
                return CNVDV_INVALID_SOURCE;
            }
            settings.high.aspect = static_cast<zeb::PictureAspect>(value);
            return CNVDV_OK;
        case ZEBDV_SETTING_SIZE:
            if (!binary) {
                return CNVDV_INVALID_SOURCE;
            }
            settings.high.size = static_cast<zeb::PictureSize>(value);
            return CNVDV_OK;
        case ZEBDV_SETTING_LUMA_GUIDED_CHROMA:
            if (!binary) {
                return CNVDV_INVALID_SOURCE;
            }
            settings.high.lumaGuidedChroma = value == 1;
            return CNVDV_OK;
        case ZEBDV_SETTING_FRAMES_AROUND:
            if (!binary) {
                return CNVDV_INVALID_SOURCE;
            }
            settings.high.averageFramesAround = value == 1;
            return CNVDV_OK;
        case ZEBDV_SETTING_THREADS:
            if (value < 1 || value > zeb::WorkerPool::kMostThreads) {
                return CNVDV_INVALID_SOURCE;
            }
            settings.threads = value;
            return CNVDV_OK;
        default:
            return CNVDV_INVALID_SOURCE;
    }
}

extern "C" ZEB_DV16_API int16_t zebdv_converter_pixel_aspect(const zebdv_converter* converter,
                                                             int32_t* numerator,
                                                             int32_t* denominator) {
    // All three pointers are required; if one is null, neither output is written.
    if (converter == nullptr || numerator == nullptr || denominator == nullptr) {
        return CNVDV_NO_BUFFER;
    }
    *numerator = converter->converter.pixelAspectNumerator;
    *denominator = converter->converter.pixelAspectDenominator;
    return CNVDV_OK;
}

extern "C" ZEB_DV16_API int16_t zebdv_convert_file(zebdv_converter* converter, const char* source,
                                                   const char* destination, int16_t mode) {
    if (converter == nullptr) {
        return CNVDV_NO_BUFFER;
    }
    // The paths go on unchecked, and the result is returned as it comes, without the toCnvResult
    // step that the memory conversions need.
    return zeb::dispatchConversion(converter->converter, source, destination,
                                   static_cast<int32_t>(mode));
}

extern "C" ZEB_DV16_API int16_t zebdv_convert_memory(zebdv_converter* converter,
                                                     const uint8_t* data, size_t size, int16_t mode,
                                                     zebdv_picture* picture) {
    // The same conversion without neighbouring frames: both are passed as null with size 0. The
    // checks on the picture and the input happen in the called function.
    return zebdv_convert_memory_between(converter, data, size, nullptr, 0, nullptr, 0, mode,
                                        picture);
}

extern "C" ZEB_DV16_API int16_t zebdv_convert_memory_size(zebdv_converter* converter,
                                                          const uint8_t* data, size_t size,
                                                          int32_t stride, int32_t* width,
                                                          int32_t* height, size_t* bytes) {
    if (converter == nullptr || data == nullptr) {
        return CNVDV_NO_BUFFER;
    }
    // Locals take the size first, so the caller's outputs stay untouched unless the whole call
    // succeeds.
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    const zeb::ConvStatus status =
        zeb::pictureSizeOfBytes(converter->converter, data, size, &pictureWidth, &pictureHeight);
    if (status != zeb::StatusOk) {
        return zeb::toCnvResult(status);
    }
    // Zero bytes means that no buffer fits this picture size and stride, and is reported as a
    // buffer error. Each output is optional and skipped when null.
    const size_t needed = zeb::pictureBufferBytes(pictureWidth, pictureHeight, stride);
    if (needed == 0) {
        return CNVDV_NO_BUFFER;
    }
    if (width != nullptr) {
        *width = pictureWidth;
    }
    if (height != nullptr) {
        *height = pictureHeight;
    }
    if (bytes != nullptr) {
        *bytes = needed;
    }
    return CNVDV_OK;
}

extern "C" ZEB_DV16_API int16_t zebdv_convert_memory_into(zebdv_converter* converter,
                                                          const uint8_t* data, size_t size,
                                                          int16_t mode, uint8_t* pixels,
                                                          size_t capacity, int32_t stride,
                                                          zebdv_picture* picture) {
    // The picture is optional here, as the pixels go to the caller's own buffer.
    if (picture != nullptr) {
        emptyPicture(picture);
    }
    if (converter == nullptr || data == nullptr || pixels == nullptr || stride < 0) {
        return CNVDV_NO_BUFFER;
    }
    zeb::BufferPictureSink sink(pixels, capacity, stride);
    const zeb::ConvStatus status =
        zeb::convertBytes(converter->converter, data, size, static_cast<int32_t>(mode), sink);
    if (status != zeb::StatusOk) {
        return zeb::toCnvResult(status);
    }
    // A good status alone is not enough: the sink must also have received the whole picture before
    // its size is reported.
    if (!sink.complete()) {
        return CNVDV_INTERNAL_FAILURE;
    }
    if (picture != nullptr) {
        // The picture only points at the caller's buffer; no new memory changes hands. Passing it
        // to zebdv_picture_free would call std::free on that buffer.
        picture->pixels = pixels;
        picture->width = sink.width();
        picture->height = sink.height();
        // A stride of 0 stands for packed rows of 3 bytes per pixel: a width of 720 is reported as
        // 2160.
        picture->stride = stride == 0 ? 3 * sink.width() : stride;
    }
    return CNVDV_OK;
}

extern "C" ZEB_DV16_API int16_t zebdv_convert_memory_between(zebdv_converter* converter,
                                                             const uint8_t* data, size_t size,
                                                             const uint8_t* previous,
                                                             size_t previous_size,
                                                             const uint8_t* next, size_t next_size,
                                                             int16_t mode, zebdv_picture* picture) {
    if (picture == nullptr) {
        return CNVDV_NO_BUFFER;
    }
    // What the picture held is the caller's to free: a host may hand in a
    // picture it never initialised.
    emptyPicture(picture);
    if (converter == nullptr || data == nullptr) {
        return CNVDV_NO_BUFFER;
    }
    zeb::NeighbourBytes neighbours;
    neighbours.previous = previous;
    neighbours.previousSize = previous_size;
    neighbours.next = next;
    neighbours.nextSize = next_size;
    zeb::MemoryPictureSink sink;
    const zeb::ConvStatus status = zeb::convertBytes(converter->converter, data, size, neighbours,
                                                     static_cast<int32_t>(mode), sink);
    if (status != zeb::StatusOk) {
        return zeb::toCnvResult(status);
    }
    // The pixels pass from the sink to the caller, who releases them with zebdv_picture_free. The
    // sizes are set only once the pointer is known to be non-null, so a failure here leaves the
    // picture empty.
    picture->pixels = sink.take();
    if (picture->pixels == nullptr) {
        return CNVDV_INTERNAL_FAILURE;
    }
    picture->width = sink.width();
    picture->height = sink.height();
    picture->stride = 3 * sink.width();
    return CNVDV_OK;
}

extern "C" ZEB_DV16_API void zebdv_picture_free(zebdv_picture* picture) {
    if (picture == nullptr) {
        return;
    }
    // Needs pixels from the malloc family or null, which std::free ignores. Emptying the picture
    // afterwards makes a second call on it free nothing.
    std::free(picture->pixels);
    emptyPicture(picture);
}
