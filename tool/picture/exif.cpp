#include "picture/exif.h"

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

std::vector<uint8_t> makeExif(const zeb::FramePacks& packs, int32_t width, int32_t height,
                              bool jpeg) {
    if (packs.date.state != zeb::PackState::Valid) {
        return {};
    }
    const zeb::RecordingDate& date = packs.date.value;
    char text[32];
    if (packs.time.state == zeb::PackState::Valid) {
        const zeb::RecordingTime& time = packs.time.value;
        std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", date.year, date.month,
                      date.day, time.hours, time.minutes, time.seconds);
    } else {
        std::snprintf(text, sizeof text, "%04d:%02d:%02d   :  :  ", date.year, date.month,
                      date.day);
    }
    if (std::strlen(text) != 19) {
        return {};  // a field out of its digits: the packs' reader never gives one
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
        addEntry(data.get(), EXIF_IFD_EXIF, tag);
    }
    // The converter's RGB is meant for sRGB displays (libexif's default is
    // "uncalibrated").
    addNumber(data.get(), EXIF_TAG_COLOR_SPACE, 1);
    addNumber(data.get(), EXIF_TAG_PIXEL_X_DIMENSION, width);
    addNumber(data.get(), EXIF_TAG_PIXEL_Y_DIMENSION, height);
    // DateTimeOriginal is ASCII of 20 bytes, NUL included.
    ExifEntry* original = addEntry(data.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
    if (original->size != 20) {
        throw std::runtime_error("libexif gave DateTimeOriginal no room for its 20 bytes");
    }
    std::memcpy(original->data, text, 20);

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
