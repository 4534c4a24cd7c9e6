#include "picture/exif.h"

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>

namespace dvstill {

namespace {

struct ExifDataFree {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

// Adds `tag` to `ifd` with the library's default value; throws when memory
// runs out.
ExifEntry* addEntry(ExifData* data, ExifIfd ifd, ExifTag tag) {
    ExifEntry* entry = exif_entry_new();
    if (entry == nullptr) {
        throw std::bad_alloc();
    }
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_initialize(entry, tag);
    exif_entry_unref(entry);  // the IFD holds it now
    if (entry->data == nullptr) {
        throw std::bad_alloc();
    }
    return entry;
}

// A SHORT or LONG number of the EXIF IFD.
void addNumber(ExifData* data, ExifTag tag, int32_t value) {
    ExifEntry* entry = addEntry(data, EXIF_IFD_EXIF, tag);
    if (entry->format == EXIF_FORMAT_LONG && entry->size >= 4) {
        exif_set_long(entry->data, exif_data_get_byte_order(data), static_cast<ExifLong>(value));
    } else if (entry->format == EXIF_FORMAT_SHORT && entry->size >= 2) {
        exif_set_short(entry->data, exif_data_get_byte_order(data), static_cast<ExifShort>(value));
    }
}

// A RATIONAL of the EXIF IFD.
void addRational(ExifData* data, ExifTag tag, uint32_t numerator, uint32_t denominator) {
    ExifEntry* entry = addEntry(data, EXIF_IFD_EXIF, tag);
    if (entry->format == EXIF_FORMAT_RATIONAL && entry->size >= 8) {
        exif_set_rational(entry->data, exif_data_get_byte_order(data),
                          ExifRational{numerator, denominator});
    }
}

// The camera settings the frame records, -1 fields and all, when its
// camera pack reads well; null otherwise.
const zeb::CameraSettings* cameraOf(const zeb::FramePacks& packs) {
    return packs.camera.state == zeb::PackState::Valid ? &packs.camera.value : nullptr;
}

// The lens pack, when it reads well and records something.
const zeb::CameraLens* lensOf(const zeb::FramePacks& packs) {
    return packs.lens.state == zeb::PackState::Valid && zeb::lensRecordsAnything(packs.lens.value)
               ? &packs.lens.value
               : nullptr;
}

int32_t shutterOf(const zeb::FramePacks& packs) {
    return packs.shutter.state == zeb::PackState::Valid ? packs.shutter.value.speed : -1;
}

// EXIF's ExposureProgram for the camera's exposure mode: 1 manual, 2 normal
// program, 3 aperture priority, 4 shutter priority; 0 (not defined) for
// gain priority, which EXIF has no word for.
int32_t exposureProgram(int32_t mode) {
    constexpr int32_t kPrograms[5] = {2, 0, 4, 3, 1};
    return mode >= 0 && mode <= 4 ? kPrograms[mode] : -1;
}

// EXIF's LightSource for the light the white balance was set for: 255
// (other) for candles and the camera's "other".
int32_t lightSource(int32_t light) {
    // Candle, incandescent (tungsten), fluorescent of low colour temperature
    // (warm white), of high (daylight fluorescent), sunlight (daylight),
    // cloudy weather, other.
    constexpr int32_t kSources[7] = {255, 3, 16, 12, 1, 10, 255};
    return light >= 0 && light <= 6 ? kSources[light] : -1;
}

void addCameraTags(ExifData* data, const zeb::FramePacks& packs) {
    const int32_t speed = shutterOf(packs);
    if (speed > 0) {
        addRational(data, EXIF_TAG_EXPOSURE_TIME, 1, static_cast<uint32_t>(speed));
    }
    // The lens pack gives the focal length as on 35 mm film, which EXIF has
    // a tag for (0 there means unknown); the stabiliser and the panning have
    // none and stay in the text.
    if (const zeb::CameraLens* lens = lensOf(packs); lens != nullptr) {
        if (lens->focalLength > 0) {
            addNumber(data, EXIF_TAG_FOCAL_LENGTH_IN_35MM_FILM, lens->focalLength);
        }
        if (lens->electronicZoom > 0) {
            addRational(data, EXIF_TAG_DIGITAL_ZOOM_RATIO,
                        static_cast<uint32_t>(lens->electronicZoom), 10);
        }
    }
    const zeb::CameraSettings* camera = cameraOf(packs);
    if (camera == nullptr) {
        return;
    }
    const double fNumber = zeb::irisFNumber(camera->iris);
    if (fNumber > 0) {
        addRational(data, EXIF_TAG_FNUMBER, static_cast<uint32_t>(fNumber * 10 + 0.5), 10);
    }
    if (exposureProgram(camera->exposureMode) >= 0) {
        addNumber(data, EXIF_TAG_EXPOSURE_PROGRAM, exposureProgram(camera->exposureMode));
        addNumber(data, EXIF_TAG_EXPOSURE_MODE, camera->exposureMode == 4 ? 1 : 0);
    }
    if (camera->gain >= 0) {
        // EXIF tells gain only coarsely: none, low or high gain up (the
        // upper half of the camera's 15 steps).
        addNumber(data, EXIF_TAG_GAIN_CONTROL, camera->gain == 0 ? 0 : camera->gain < 8 ? 1 : 2);
    }
    if (camera->whiteBalanceMode >= 0) {
        addNumber(data, EXIF_TAG_WHITE_BALANCE, camera->whiteBalanceMode == 0 ? 0 : 1);
    }
    if (lightSource(camera->whiteBalance) >= 0) {
        addNumber(data, EXIF_TAG_LIGHT_SOURCE, lightSource(camera->whiteBalance));
    }
    if (camera->focusDistance >= 0) {
        addRational(data, EXIF_TAG_SUBJECT_DISTANCE, static_cast<uint32_t>(camera->focusDistance),
                    100);
    }
}

bool recordsCamera(const zeb::FramePacks& packs) {
    return shutterOf(packs) > 0 || cameraOf(packs) != nullptr || lensOf(packs) != nullptr;
}

// The lens pack's parts of the camera text: "45 mm (35 mm film), electronic
// zoom 2.0x, image stabiliser on, panning left at step 12".
void addLensText(const zeb::CameraLens& lens, const std::function<void(const std::string&)>& add) {
    char part[64];
    if (lens.focalLength >= 0) {
        add(std::to_string(lens.focalLength) + " mm (35 mm film)");
    }
    if (lens.electronicZoom >= 0) {
        std::snprintf(part, sizeof part, "electronic zoom %d.%dx", lens.electronicZoom / 10,
                      lens.electronicZoom % 10);
        add(part);
    }
    add(lens.stabiliser ? "image stabiliser on" : "image stabiliser off");
    if (lens.horizontalPanning > 0) {
        add(std::string("panning ") + (lens.panningLeft ? "left" : "right") + " at step " +
            std::to_string(lens.horizontalPanning));
    }
    if (lens.verticalPanning > 0) {
        add(std::string("tilting ") + (lens.panningUp ? "up" : "down") + " at step " +
            std::to_string(lens.verticalPanning));
    }
}

}  // namespace

std::string cameraText(const zeb::FramePacks& packs) {
    std::string text;
    const auto add = [&text](const std::string& part) {
        text += (text.empty() ? "" : ", ") + part;
    };
    char part[64];
    if (shutterOf(packs) > 0) {
        add("1/" + std::to_string(shutterOf(packs)) + " s");
    }
    const zeb::CameraSettings* camera = cameraOf(packs);
    const zeb::CameraLens* lens = lensOf(packs);
    if (camera == nullptr) {
        if (lens != nullptr) {
            addLensText(*lens, add);
        }
        return text;
    }
    if (camera->iris == zeb::kIrisClosed) {
        add("iris closed");
    } else if (camera->iris == zeb::kIrisWiderThanF1) {
        add("wider than F1.0");
    } else if (camera->iris >= 0) {
        std::snprintf(part, sizeof part, "F%.1f", zeb::irisFNumber(camera->iris));
        add(part);
    }
    if (camera->gain >= 0) {
        add("gain step " + std::to_string(camera->gain));
    }
    constexpr const char* kModes[5] = {"automatic", "gain priority", "shutter priority",
                                       "iris priority", "manual"};
    if (camera->exposureMode >= 0) {
        add(std::string("exposure ") + kModes[camera->exposureMode]);
    }
    constexpr const char* kBalances[4] = {"automatic", "held", "one push", "preset"};
    constexpr const char* kLights[7] = {"candlelight",
                                        "incandescent light",
                                        "warm fluorescent light",
                                        "cool fluorescent light",
                                        "sunlight",
                                        "cloudy weather",
                                        "other light"};
    if (camera->whiteBalanceMode >= 0 || camera->whiteBalance >= 0) {
        std::string balance = "white balance";
        if (camera->whiteBalanceMode >= 0) {
            balance += std::string(" ") + kBalances[camera->whiteBalanceMode];
        }
        if (camera->whiteBalance >= 0) {
            balance += std::string(" for ") + kLights[camera->whiteBalance];
        }
        add(balance);
    }
    std::string focus = camera->manualFocus != 0 ? "focus manual" : "focus automatic";
    if (camera->focusDistance >= 0) {
        std::snprintf(part, sizeof part, " at %g m", camera->focusDistance / 100.0);
        focus += part;
    }
    add(focus);
    if (lens != nullptr) {
        addLensText(*lens, add);
    }
    return text;
}

namespace {

// The recording date and time of `packs` as EXIF writes them, "YYYY:MM:DD
// HH:MM:SS" (blanks for a time not known); empty without a valid date.
std::string exifDateTime(const zeb::FramePacks& packs) {
    if (packs.date.state != zeb::PackState::Valid) {
        return "";
    }
    char text[32] = {};
    const zeb::RecordingDate& date = packs.date.value;
    if (packs.time.state == zeb::PackState::Valid) {
        const zeb::RecordingTime& time = packs.time.value;
        std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", date.year, date.month,
                      date.day, time.hours, time.minutes, time.seconds);
    } else {
        std::snprintf(text, sizeof text, "%04d:%02d:%02d   :  :  ", date.year, date.month,
                      date.day);
    }
    // A field out of its digits (the packs' reader never gives one, a clock
    // offset keeps years to four digits) writes no date rather than a wrong one.
    return std::strlen(text) == 19 ? std::string(text) : std::string();
}

// Sets the 20-byte ASCII date tag `tag` to `text`.
void addDateTime(ExifData* data, ExifTag tag, const std::string& text) {
    ExifEntry* entry = addEntry(data, EXIF_IFD_EXIF, tag);
    if (entry->size != 20) {
        throw std::runtime_error("libexif gave a date tag no room for its 20 bytes");
    }
    std::memcpy(entry->data, text.c_str(), 20);
}

}  // namespace

std::vector<uint8_t> makeExif(const zeb::FramePacks& packs, int32_t width, int32_t height,
                              bool jpeg, const zeb::FramePacks* cameraClock) {
    const std::string original = exifDateTime(packs);
    const std::string digitized = cameraClock != nullptr ? exifDateTime(*cameraClock) : "";
    const bool dated = !original.empty();
    if (!dated && !recordsCamera(packs)) {
        return {};
    }

    std::unique_ptr<ExifData, ExifDataFree> data(exif_data_new());
    if (data == nullptr) {
        throw std::bad_alloc();
    }
    exif_data_set_data_type(data.get(), EXIF_DATA_TYPE_COMPRESSED);
    exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_MOTOROLA);
    if (jpeg) {
        for (ExifTag tag : {EXIF_TAG_X_RESOLUTION, EXIF_TAG_Y_RESOLUTION, EXIF_TAG_RESOLUTION_UNIT,
                            EXIF_TAG_YCBCR_POSITIONING}) {
            addEntry(data.get(), EXIF_IFD_0, tag);
        }
        addEntry(data.get(), EXIF_IFD_EXIF, EXIF_TAG_COMPONENTS_CONFIGURATION);
    }
    for (ExifTag tag : {EXIF_TAG_EXIF_VERSION, EXIF_TAG_FLASH_PIX_VERSION}) {
        ExifEntry* entry = addEntry(data.get(), EXIF_IFD_EXIF, tag);
        // ExposureMode, GainControl and WhiteBalance came with EXIF 2.2.
        if (tag == EXIF_TAG_EXIF_VERSION && recordsCamera(packs) && entry->size == 4) {
            std::memcpy(entry->data, "0230", 4);
        }
    }
    // The converter's RGB is meant for sRGB displays (libexif's default is
    // "uncalibrated").
    addNumber(data.get(), EXIF_TAG_COLOR_SPACE, 1);
    addNumber(data.get(), EXIF_TAG_PIXEL_X_DIMENSION, width);
    addNumber(data.get(), EXIF_TAG_PIXEL_Y_DIMENSION, height);
    if (dated) {
        addDateTime(data.get(), EXIF_TAG_DATE_TIME_ORIGINAL, original);
        if (!digitized.empty()) {
            addDateTime(data.get(), EXIF_TAG_DATE_TIME_DIGITIZED, digitized);
        }
    }
    addCameraTags(data.get(), packs);

    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data.get(), &bytes, &size);
    std::unique_ptr<unsigned char, decltype(&std::free)> saved(bytes, &std::free);
    if (bytes == nullptr) {
        throw std::bad_alloc();
    }
    if (size <= kExifHeaderBytes || std::memcmp(bytes, kExifHeader, kExifHeaderBytes) != 0) {
        throw std::runtime_error("libexif made no EXIF block of the recording date");
    }
    return std::vector<uint8_t>(bytes + kExifHeaderBytes, bytes + size);
}

}  // namespace dvstill
