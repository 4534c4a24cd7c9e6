#include "picture/picture.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "base/status.h"
#include "format/bmp_layout.h"
#include "format/containers.h"
#include "format/dv_packs.h"
#include "format/frame_check.h"
#include "picture/exif.h"
#include "pipeline/picture_sinks.h"
#include "pipeline/salvage.h"

#ifndef ZEB_VERSION
#define ZEB_VERSION "unknown"
#endif

namespace dvstill {

namespace {

// Builds the BMP file in memory as the rows arrive: the library's headers,
// then each file row at its place.
class BmpImageSink final : public zeb::PictureSink {
  public:
    explicit BmpImageSink(Picture* picture) : picture_(picture) {}

    zeb::ConvStatus begin(int32_t width, int32_t height) override {
        int32_t headerBytes = 0;
        int32_t imageBytes = 0;
        int32_t stride = 0;
        if (zeb::bmpRowLayout(height, width, &headerBytes, &imageBytes, &stride) != zeb::StatusOk) {
            return zeb::StatusInvalid;
        }
        picture_->width = width;
        picture_->height = height;
        picture_->stride = stride;
        picture_->bmp.assign(static_cast<size_t>(headerBytes) + static_cast<size_t>(imageBytes), 0);
        zeb::buildBmpHeaders(height, width, picture_->bmp.data(), nullptr);
        return zeb::StatusOk;
    }

    zeb::ConvStatus rows(int32_t fileRow, const uint8_t* rows, int32_t stride,
                         int32_t count) override {
        if (rows == nullptr || stride != picture_->stride || fileRow < 0 || count < 0 ||
            fileRow > picture_->height - count) {
            return zeb::StatusWriteFailed;
        }
        std::memcpy(picture_->bmp.data() + zeb::kBmpHeaderBytes +
                        static_cast<size_t>(fileRow) * static_cast<size_t>(stride),
                    rows, static_cast<size_t>(stride) * static_cast<size_t>(count));
        return zeb::StatusOk;
    }

    zeb::ConvStatus end(bool complete) override {
        complete_ = complete;
        return zeb::StatusOk;
    }

    void pixelAspect(int32_t numerator, int32_t denominator) override {
        picture_->pixelAspectNumerator = numerator;
        picture_->pixelAspectDenominator = denominator;
    }

    bool complete() const { return complete_; }

  private:
    Picture* picture_;
    bool complete_ = false;
};

// A picture of pixels that are not square (the native size) tells their
// aspect in its BMP's resolution fields: biXPelsPerMeter : biYPelsPerMeter is
// the inverse of the pixel aspect, exact where its terms are small, near the
// library's 12000 per metre. Square pixels keep the library's header.
void putBmpPixelAspect(Picture& picture) {
    const int64_t numerator = picture.pixelAspectNumerator;
    const int64_t denominator = picture.pixelAspectDenominator;
    if (numerator <= 0 || denominator <= 0 || numerator == denominator ||
        picture.bmp.size() < zeb::kBmpHeaderBytes) {
        return;
    }
    constexpr int64_t kPerMetre = 12000;
    int64_t x = 0;
    int64_t y = 0;
    const int64_t scale = (kPerMetre + numerator / 2) / numerator;
    if (scale >= 1 && denominator * scale <= 4 * kPerMetre) {
        x = denominator * scale;
        y = numerator * scale;
    } else {
        x = std::clamp<int64_t>((kPerMetre * denominator + numerator / 2) / numerator, 1,
                                INT32_MAX);
        y = kPerMetre;
    }
    for (int i = 0; i < 4; ++i) {
        picture.bmp[38 + i] = static_cast<uint8_t>(static_cast<uint64_t>(x) >> (8 * i));
        picture.bmp[42 + i] = static_cast<uint8_t>(static_cast<uint64_t>(y) >> (8 * i));
    }
}

// Converts the bytes of a DvfFile or a DcFile with the library, or makes the
// picture as `input` says, into `picture`, whose buffer is reused. Throws a
// Failure that names its label and the library's reason.
void convertToMemory(zeb::Converter& converter, const PictureInput& input, int32_t mode,
                     Picture& picture) {
    const std::string& label = input.label;
    Bytes kept = std::move(picture.bmp);
    picture = Picture{};
    picture.bmp = std::move(kept);
    picture.bmp.clear();
    BmpImageSink sink(&picture);
    zeb::NeighbourBytes neighbours;
    if (!input.previous.empty()) {
        neighbours.previous = input.previous.data();
        neighbours.previousSize = input.previous.size();
    }
    if (!input.next.empty()) {
        neighbours.next = input.next.data();
        neighbours.nextSize = input.next.size();
    }
    const zeb::ConvStatus status =
        input.convert ? input.convert(sink)
                      : zeb::convertBytes(converter, input.bytes.data(), input.bytes.size(),
                                          neighbours, mode, sink);
    if (status != zeb::StatusOk) {
        throw Failure("cannot convert " + label + ": " + zeb::describeStatus(status), label);
    }
    if (!sink.complete()) {
        throw Failure("cannot convert " + label + ": the picture was not completed", label);
    }
}

}  // namespace

TextBox burnInto(Picture& picture, const BurnIn& burnIn, const std::string& text) {
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.bmp.size() <
            static_cast<size_t>(zeb::kBmpHeaderBytes) +
                static_cast<size_t>(picture.height) * static_cast<size_t>(picture.stride)) {
        return {};
    }
    // The BMP holds its rows bottom row first.
    PixelView view;
    view.top = picture.bmp.data() + zeb::kBmpHeaderBytes +
               static_cast<size_t>(picture.height - 1) * static_cast<size_t>(picture.stride);
    view.width = picture.width;
    view.height = picture.height;
    view.stride = -static_cast<ptrdiff_t>(picture.stride);
    return burnIn.draw(view, text);
}

void loadMap(zeb::Converter& converter, zeb::DvSystem system) {
    // The library would wait on a FIFO until something writes to it.
    requireRegularMapFile(converter.mapFolder, system);
    const zeb::BlockMap* map = nullptr;
    const zeb::ConvStatus status =
        converter.maps.get(converter.heap, converter.mapFolder, system, &map);
    if (status == zeb::StatusOk) {
        return;
    }
    // Say what is wrong with the file; when it reads and checks well now, it
    // changed in between, or memory ran out.
    checkMapFile(converter.mapFolder, system);
    throw Failure("cannot load map file " +
                  quote(zeb::mapFilePath(converter.mapFolder, zeb::mapFileName(system))) + ": " +
                  zeb::describeStatus(status));
}

PictureInput readStillInput(const Source& source) {
    PictureInput input;
    // As much as the library reads of a file, so that both see the same bytes.
    input.bytes = sourceBytes(source, static_cast<size_t>(zeb::kDvfFileBytes625));
    input.system = source.system;
    input.label = sourceName(source.path);
    input.facts.source = source.path;
    if (source.kind == SourceKind::DvStill) {
        input.facts.packs = zeb::readDvfFilePacks(input.bytes.data(), input.bytes.size());
    }
    return input;
}

PictureInput readFrameInput(const Source& source, const SourceFrame& frame) {
    PictureInput input;
    // The library is handed the DvfFile of the frame, the very bytes that
    // `dvstill wrap` writes: its own raw-frame reader also wants the block
    // number of every header block to be 0, which a bit error on tape can
    // break in a frame that is whole otherwise.
    input.system = frame.frame.system;
    input.bytes = dvfOfRawFrame(input.system, frame.frame.data);
    input.label = frameLabel(source, frame.index);
    input.facts.source = source.path;
    input.facts.frame = frame.index;
    input.facts.packs = zeb::readDvfFilePacks(input.bytes.data(), input.bytes.size());
    return input;
}

PictureTags tagsOf(const PictureFacts& facts, const Picture& picture, PictureFormat format,
                   const ClockOffset& clockOffset) {
    PictureTags tags;
    tags.texts.emplace_back("Source file", facts.source);
    if (facts.frame >= 0) {
        tags.texts.emplace_back("Frame", std::to_string(facts.frame));
    }
    const std::string timecode = timecodeText(facts.packs);
    if (!timecode.empty()) {
        tags.texts.emplace_back("Timecode", timecode);
    }
    const bool shifted = !clockOffset.isZero() && facts.packs.date.state == zeb::PackState::Valid;
    const zeb::FramePacks packs = shifted ? shiftClock(facts.packs, clockOffset) : facts.packs;
    const auto recordingDate = [](const zeb::FramePacks& of) {
        const std::string date = dateText(of);
        const std::string time = timeText(of);
        return time.empty() || date.empty() ? date : date + " " + time;
    };
    const std::string date = recordingDate(packs);
    if (!date.empty()) {
        tags.texts.emplace_back("Recording date", date);
        if (shifted) {
            tags.texts.emplace_back("Recorded (camera clock)", recordingDate(facts.packs));
        }
    }
    const std::string camera = cameraText(facts.packs);
    if (!camera.empty()) {
        tags.texts.emplace_back("Camera", camera);
    }
    tags.texts.emplace_back("Software", "dvstill " ZEB_VERSION);
    tags.exif = makeExif(packs, picture.width, picture.height, format == PictureFormat::Jpeg,
                         shifted ? &facts.packs : nullptr);
    return tags;
}

void requireQualityFits(const PictureOptions& options) {
    if (options.quality != 0 && options.format != PictureFormat::Jpeg) {
        throw Failure(
            std::string("--quality applies to JPEG pictures, not to ") + formatName(options.format),
            kExitUsage);
    }
}

void writePicture(zeb::Converter& converter, const PictureInput& input,
                  const std::string& destination, const PictureOptions& options,
                  PictureBuffers* buffers) {
    if (options.noClobber) {
        refuseToClobber(destination);  // before the work; the write checks again
    }
    std::optional<PictureBuffers> own;
    if (buffers == nullptr) {
        buffers = &own.emplace();
    }
    loadMap(converter, input.system);
    converter.settings.quality = options.outputQuality;
    converter.settings.high = options.high;
    Picture& picture = buffers->picture;
    convertToMemory(converter, input, options.mode, picture);
    if (options.burnIn != nullptr) {
        burnInto(picture, *options.burnIn,
                 options.burnIn->textOf(input.facts, options.clockOffset));
    }
    switch (options.format) {
        case PictureFormat::Bmp:
            putBmpPixelAspect(picture);
            writeWholeFile(destination, picture.bmp, options.noClobber);
            break;
        case PictureFormat::Png:
            encodePng(picture, tagsOf(input.facts, picture, options.format, options.clockOffset),
                      destination, &buffers->file, &buffers->png);
            writeWholeFile(destination, buffers->file, options.noClobber);
            break;
        case PictureFormat::Jpeg:
            writeWholeFile(
                destination,
                encodeJpeg(picture, options.quality != 0 ? options.quality : kDefaultJpegQuality,
                           tagsOf(input.facts, picture, options.format, options.clockOffset),
                           destination),
                options.noClobber);
            break;
    }
}

Bytes rawFrameOfDvf(zeb::DvSystem system, const Bytes& dvf) {
    const int32_t sequences = system == zeb::kSystem625 ? 12 : 10;
    Bytes raw(static_cast<size_t>(sequences) * zeb::kRawSequenceBytes, 0);
    for (int32_t q = 0; q < sequences; ++q) {
        const size_t from = zeb::kHeaderBytes + static_cast<size_t>(q) * zeb::kSequenceBytes;
        if (from + zeb::kSequenceBytes > dvf.size()) {
            break;
        }
        std::memcpy(
            raw.data() + static_cast<size_t>(q) * zeb::kRawSequenceBytes + zeb::kDifBlockBytes,
            dvf.data() + from, zeb::kSequenceBytes);
    }
    return raw;
}

void convertToPicture(zeb::Converter& converter, const Source& source,
                      const std::string& destination, const PictureOptions& options,
                      PictureBuffers* buffers) {
    PictureInput input = readStillInput(source);
    // A whole still with blocks the deck flagged is concealed as a frame of
    // a stream is (without frames around it to take from).
    std::optional<zeb::FrameSalvager> salvager;
    Bytes raw;
    const bool whole = input.bytes.size() >= static_cast<size_t>(source.system == zeb::kSystem625
                                                                     ? zeb::kDvfFileBytes625
                                                                     : zeb::kDvfFileBytes525);
    if (source.kind == SourceKind::DvStill && options.conceal && whole &&
        (source.system == zeb::kSystem525 || source.system == zeb::kSystem625)) {
        raw = rawFrameOfDvf(source.system, input.bytes);
        auto damage = std::make_unique<zeb::FrameDamage>();
        zeb::checkRawFrame(raw.data(), raw.size(), source.system == zeb::kSystem625 ? 12 : 10,
                           damage.get());
        if (damage->errorBlocks > 0 && damage->blocksLost == 0) {
            salvager.emplace(converter);
            input.convert = [&](zeb::PictureSink& sink) {
                return salvager->convert(source.system, raw.data(), raw.size(), options.mode, sink,
                                         nullptr);
            };
        }
    }
    writePicture(converter, input, destination, options, buffers);
}

}  // namespace dvstill
