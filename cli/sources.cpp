/*
 * Recognises a file by its first bytes and then supplies the DvfFile bytes of one picture in it.
 * recogniseSource fills a Source, whose kind and system steer the calls that follow: a still is
 * read straight from the file, while a raw stream is scanned and the chosen frame is checked, read
 * and wrapped. Later steps open the path afresh, so the file may have changed since an earlier
 * one. The search for the map folder and the check of a map file stand apart from this path.
 */
#include "sources.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/file_io.h"
#include "format/block_map.h"
#include "format/containers.h"

#ifndef ZEB_DV16_DATA_DIR
#define ZEB_DV16_DATA_DIR ""
#endif

namespace dvstill {

namespace fs = std::filesystem;

const char* kindName(SourceKind kind) {
    switch (kind) {
        case SourceKind::DvStill:
            return "DV still";
        case SourceKind::DcPreview:
            return "DC preview";
        case SourceKind::RawStream:
            return "raw DV stream";
    }
    return "unknown";
}

Source recogniseSource(const std::string& path) {
    std::error_code ec;
    // On Linux a directory can be opened for reading and fails only when read, so it is turned
    // away here. A path that cannot be examined gives false and goes on to the read below.
    if (fs::is_directory(path, ec)) {
        failOpen(path, EISDIR);
    }
    const Bytes head = readFileBytes(path, zeb::kDifBlockBytes);
    Source source;
    source.path = path;
    if (head.size() >= static_cast<size_t>(zeb::kHeaderBytes)) {
        // Both parsers byte-reverse fields of the header they are given.
        uint8_t header[zeb::kHeaderBytes];
        std::memcpy(header, head.data(), sizeof header);
        if (zeb::parseDcHeader(header, &source.system, nullptr)) {
            source.kind = SourceKind::DcPreview;
            return source;
        }
        std::memcpy(header, head.data(), sizeof header);
        if (zeb::parseDvfHeader(header, zeb::kHeaderBytes, nullptr, &source.system, nullptr) ==
            zeb::StatusOk) {
            source.kind = SourceKind::DvStill;
            return source;
        }
    }
    if (head.size() >= static_cast<size_t>(zeb::kDifBlockBytes) && zeb::isFrameStart(head.data())) {
        source.kind = SourceKind::RawStream;
        // The top bit of the fourth byte is the DV header's line system flag: 0xBF & 0x80 is 0x80,
        // so 625 lines, while 0x3F & 0x80 is 0, so 525.
        source.system = (head[3] & 0x80) != 0 ? zeb::kSystem625 : zeb::kSystem525;
        return source;
    }
    if (head.empty()) {
        throw Failure(quote(path) + ": not a DV still: the file is empty");
    }
    if (head.size() < static_cast<size_t>(zeb::kHeaderBytes)) {
        throw Failure(quote(path) + ": not a DV still: the file is too short (" +
                      std::to_string(head.size()) + " bytes)");
    }
    // Also reached by a file that is long enough for a header but shorter than a whole DIF block,
    // because the raw stream test needs the full block.
    throw Failure(quote(path) + ": not a DV still: unknown header");
}

std::string frameLabel(const Source& source, int64_t index) {
    if (source.kind != SourceKind::RawStream) {
        return quote(source.path);
    }
    return quote(source.path) + " frame " + std::to_string(index);
}

std::vector<zeb::RawFrame> listFrames(const Source& source, int64_t last) {
    std::vector<zeb::RawFrame> frames;
    // Cleared first, so that an open failure below does not report an error left by some earlier
    // call.
    errno = 0;
    // The limit is a count, not an index: last 4 asks for 5 frames, and last -1 gives 0, which
    // means no limit.
    const zeb::ConvStatus status =
        zeb::scanRawStream(source.path.c_str(), &frames, last >= 0 ? last + 1 : 0);
    if (status == zeb::StatusOpenFailed) {
        failOpen(source.path, errno);
    }
    if (status != zeb::StatusOk) {
        throw Failure("cannot read " + quote(source.path) + ": " + zeb::describeStatus(status));
    }
    return frames;
}

void requireComplete(const Source& source, const zeb::RawFrame& frame, int64_t index) {
    switch (frame.condition) {
        case zeb::RawFrameCondition::Complete:
            return;
        case zeb::RawFrameCondition::Short:
            throw Failure(frameLabel(source, index) + " is truncated: " + frame.reason);
        case zeb::RawFrameCondition::Damaged:
            throw Failure(frameLabel(source, index) + " is damaged: " + frame.reason);
    }
}

Bytes wrapRawFrame(const Source& source, const zeb::RawFrame& frame, int64_t index) {
    // Checked before the stream is opened, so a short or damaged frame is reported with the scan's
    // own reason instead of a read error.
    requireComplete(source, frame, index);
    Bytes raw;
    errno = 0;
    zeb::ConvStatus status = zeb::readRawFrame(source.path.c_str(), frame, &raw);
    if (status == zeb::StatusOpenFailed) {
        failOpen(source.path, errno);
    }
    Bytes dvf;
    // Wrapping is skipped after a failed read, so status keeps the first failure and one check
    // below serves both steps.
    if (status == zeb::StatusOk) {
        status = zeb::wrapFrame(raw.data(), raw.size(), &dvf);
    }
    if (status != zeb::StatusOk) {
        // The scan found the frame complete: the stream changed since.
        throw Failure("cannot read " + frameLabel(source, index) + ": " +
                      zeb::describeStatus(status));
    }
    return dvf;
}

void requireSingleFrame(const Source& source, int64_t index) {
    if (source.kind != SourceKind::RawStream && index != 0) {
        throw Failure(quote(source.path) + " is a " + kindName(source.kind) +
                          ", a single picture: --frame applies to raw DV streams",
                      kExitUsage);
    }
}

Bytes stillBytes(const Source& source, int64_t index) {
    requireSingleFrame(source, index);
    switch (source.kind) {
        case SourceKind::DvStill: {
            // As much as the converter reads; a 525-line still ends after 10 sequences.
            Bytes bytes = readFileBytes(source.path, zeb::kDvfFileBytes625);
            if (source.system == zeb::kSystem525 &&
                bytes.size() > static_cast<size_t>(zeb::kDvfFileBytes525)) {
                bytes.resize(zeb::kDvfFileBytes525);
            }
            return bytes;
        }
        case SourceKind::RawStream: {
            const std::vector<zeb::RawFrame> frames = listFrames(source, index);
            // The scan stops early only once it has found the wanted frame, so the message gives
            // the stream's full count: frame 7 of a 5-frame stream scans for 8, finds 5 and fails
            // here.
            if (index < 0 || index >= static_cast<int64_t>(frames.size())) {
                throw Failure(quote(source.path) + " has " + std::to_string(frames.size()) +
                              " frames: there is no frame " + std::to_string(index));
            }
            return wrapRawFrame(source, frames[static_cast<size_t>(index)], index);
        }
        case SourceKind::DcPreview:
            break;
    }
    throw Failure(quote(source.path) + " is a DC preview, not a DV frame");
}

namespace {

// One of the two maps is enough. An empty folder is refused because joining it with a file name
// would look in the current directory, and a lookup error counts as no map there.
bool holdsMaps(const fs::path& folder) {
    std::error_code ec;
    return !folder.empty() &&
           (fs::exists(folder / "DV_NTSC.map", ec) || fs::exists(folder / "DV_PAL.map", ec));
}

}  // namespace

std::string findMapFolder(const std::string& option) {
    // A folder named by the option or the environment is returned unchecked, so a wrong one shows
    // only when a map is loaded or checked. The later candidates must hold a map to be taken.
    if (!option.empty()) {
        return option;
    }
    const char* environment = std::getenv("ZEB_DV16_MAPS");
    if (environment != nullptr && environment[0] != '\0') {
        return environment;
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Where the link cannot be read, ec is set and the search moves on.
    if (!ec && holdsMaps(self.parent_path())) {
        return self.parent_path().string();
    }
    if (holdsMaps(ZEB_DV16_DATA_DIR)) {
        return ZEB_DV16_DATA_DIR;
    }
    return "";
}

void checkMapFile(const std::string& folder, zeb::DvSystem system) {
    const std::string path = zeb::mapFilePath(folder, zeb::mapFileName(system));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw Failure("cannot open map file " + quote(path) + ": " + std::strerror(errno));
    }
    // One byte more than a map holds shows a longer file without reading
    // all of it.
    const size_t expected = static_cast<size_t>(zeb::mapFileBytes(system));
    Bytes bytes(expected + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may change errno.
    const int error = errno;
    std::fclose(file);
    if (failed) {
        throw Failure("cannot read map file " + quote(path) + ": " + std::strerror(error));
    }
    const std::string lines = std::to_string(system) + " lines";
    if (got != expected) {
        // Reading stops at expected + 1 bytes, so the true size of a longer file is unknown and
        // the message can say only "more than".
        throw Failure(
            "map file " + quote(path) + " is not a map of " + lines + ": it holds " +
            (got > expected ? "more than " + std::to_string(expected) : std::to_string(got)) +
            " bytes, a map holds " + std::to_string(expected));
    }
    auto map = std::make_unique<zeb::BlockMap>();
    const char* reason = nullptr;
    if (zeb::parseBlockMap(system, bytes.data(), static_cast<int64_t>(got), map.get(), &reason) !=
        zeb::StatusOk) {
        throw Failure("map file " + quote(path) + " is not a map of " + lines + ": " +
                      (reason != nullptr ? reason : "it fails the checks"));
    }
}

}  // namespace dvstill
