// The EXIF block of a picture whose frame recorded its date or its camera's
// settings: the date and time a DV frame was recorded, as DateTimeOriginal,
// and what the camcorder wrote of its exposure, white balance and focus,
// built with libexif (so that the TIFF layout, its offsets and byte order
// are the library's, not ours).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/dv_packs.h"

namespace dvstill {

// The TIFF structure of the EXIF block of a `width` x `height` picture
// (from its "MM" byte-order mark on, without the "Exif\0\0" that a JPEG APP1
// segment puts before it): DateTimeOriginal "YYYY:MM:DD HH:MM:SS", the EXIF
// version, sRGB and the pixel dimensions; for a JPEG also the other tags
// that EXIF requires of one, with the library's values for them (72 dpi,
// YCbCr components, centred chroma).
// A time that is not known is written as blanks ("YYYY:MM:DD   :  :  "), as
// EXIF has it for unknown parts. From the camera packs, where the frame
// records them: ExposureTime (the shutter), FNumber (the iris),
// ExposureProgram and ExposureMode, GainControl, WhiteBalance and
// LightSource, SubjectDistance (the focus position), FocalLengthIn35mmFilm
// and DigitalZoomRatio (the lens pack). Empty when the packs
// hold neither a valid recording date nor any of these. With `cameraClock`
// (the packs as recorded, when `packs` carry a corrected clock),
// DateTimeDigitized keeps the date and time the camera's clock recorded
// beside the corrected DateTimeOriginal. Throws std::bad_alloc when memory
// runs out.
std::vector<uint8_t> makeExif(const zeb::FramePacks& packs, int32_t width, int32_t height,
                              bool jpeg, const zeb::FramePacks* cameraClock = nullptr);

// What the camera packs record, as text: "1/250 s, F4.0, gain step 3,
// exposure automatic, white balance automatic for sunlight, focus manual at
// 7 m, 45 mm (35 mm film), electronic zoom 2.0x, image stabiliser on,
// panning left at step 12", with only the parts the frame records; "" for
// none.
std::string cameraText(const zeb::FramePacks& packs);

// The header that comes before the TIFF structure in a JPEG APP1 segment.
constexpr char kExifHeader[] = "Exif\0";  // with the string's own NUL: 6 bytes
constexpr size_t kExifHeaderBytes = sizeof kExifHeader;

}  // namespace dvstill
