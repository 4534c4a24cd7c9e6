#include "input/sources.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/file_io.h"
#include "common/interrupt.h"
#include "format/block_map.h"
#include "format/containers.h"
#include "format/dv_packs.h"
#include "input/container_reader.h"

#ifndef ZEB_DV16_DATA_DIR
#define ZEB_DV16_DATA_DIR ""
#endif
#ifndef ZEB_DV16_DATA_FROM_BIN
#define ZEB_DV16_DATA_FROM_BIN ""
#endif

namespace dvstill {

namespace fs = std::filesystem;

struct OpenStream {
    int fd = -1;
    bool owned = false;  // closed with the object (not standard input)
    Bytes head;          // read already, handed out first
    bool taken = false;  // its frames were read
    OpenStream() = default;
    OpenStream(const OpenStream&) = delete;
    OpenStream& operator=(const OpenStream&) = delete;
    ~OpenStream() {
        if (owned && fd >= 0) {
            ::close(fd);
        }
    }
};

namespace {

// Reads up to `wanted` bytes, waiting for the input or a signal that stops
// the tool, whichever comes first (then 0). -1 with errno on failure.
int64_t readSome(int fd, uint8_t* into, size_t wanted) {
    for (;;) {
        if (interrupted()) {
            return 0;
        }
        pollfd waits[2] = {{fd, POLLIN, 0}, {interruptDescriptor(), POLLIN, 0}};
        const nfds_t count = waits[1].fd >= 0 ? 2 : 1;
        if (::poll(waits, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (count == 2 && waits[1].revents != 0) {
            return 0;
        }
        const ssize_t got = ::read(fd, into, wanted);
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR && errno != EAGAIN) {
            return -1;
        }
    }
}

// Up to `limit` bytes from the start of `fd`.
Bytes readHead(int fd, size_t limit, const std::string& path) {
    Bytes head(limit);
    size_t held = 0;
    while (held < limit) {
        const int64_t got = readSome(fd, head.data() + held, limit - held);
        if (got < 0) {
            throw Failure("cannot read " + sourceName(path) + ": " + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        held += static_cast<size_t>(got);
    }
    stopWhenInterrupted();
    head.resize(held);
    return head;
}

const char* fileKind(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    return "no regular file";
}

}  // namespace

const char* kindName(SourceKind kind) {
    switch (kind) {
        case SourceKind::DvStill:
            return "DV still";
        case SourceKind::DcPreview:
            return "DC preview";
        case SourceKind::RawStream:
            return "raw DV stream";
        case SourceKind::Container:
            return "DV container";
    }
    return "unknown";
}

std::string sourceName(const std::string& path) {
    return path == "-" ? "standard input" : quote(path);
}

namespace {

// The source's descriptor, opened for reading (standard input for "-").
std::shared_ptr<OpenStream> openSource(const std::string& path) {
    auto stream = std::make_shared<OpenStream>();
    if (path == "-") {
        stream->fd = STDIN_FILENO;
        return stream;
    }
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        failOpen(path, EISDIR);
    }
    // Without waiting for a writer, should it be a FIFO: the wait for its
    // first bytes is then a read's, which a signal cuts short like any other.
    stream->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (stream->fd < 0) {
        failOpen(path, errno);
    }
    stream->owned = true;
    struct stat info {};
    if (::fstat(stream->fd, &info) == 0 && !S_ISFIFO(info.st_mode)) {
        (void)::fcntl(stream->fd, F_SETFL, ::fcntl(stream->fd, F_GETFL) & ~O_NONBLOCK);
    }
    return stream;
}

// A DcFile or DvfFile by its 32-byte header.
bool recogniseStill(const Bytes& head, Source* source) {
    if (head.size() < static_cast<size_t>(zeb::kHeaderBytes)) {
        return false;
    }
    // Both parsers byte-reverse fields of the header they are given.
    uint8_t header[zeb::kHeaderBytes];
    std::memcpy(header, head.data(), sizeof header);
    if (zeb::parseDcHeader(header, &source->system, nullptr)) {
        source->kind = SourceKind::DcPreview;
        return true;
    }
    std::memcpy(header, head.data(), sizeof header);
    if (zeb::parseDvfHeader(header, zeb::kHeaderBytes, nullptr, &source->system, nullptr) ==
        zeb::StatusOk) {
        source->kind = SourceKind::DvStill;
        return true;
    }
    return false;
}

// A container that holds DV, opened once to learn its system and frames.
void recogniseContainer(const std::string& path, bool readAgain, Source* source) {
    const std::string name = sourceName(path);
    if (!readAgain) {
        throw Failure(name + " holds a container: containers are read from files");
    }
    zeb::ContainerReader reader;
    std::string error;
    if (reader.open(path.c_str(), &error) != zeb::StatusOk) {
        throw Failure(name + ": " + error);
    }
    const zeb::ContainerInfo& info = reader.info();
    source->kind = SourceKind::Container;
    source->system = info.system;
    source->containerName = info.formatLongName.empty() ? info.format : info.formatLongName;
    source->containerTimecode = info.timecode;
    source->containerCreated = info.created;
    source->expectedFrames = info.frameCount > 0 ? info.frameCount : -1;
}

// Why a head of `head` bytes is none of the kinds of DV the tool reads.
std::string notDvReason(const Bytes& head, bool standardInput) {
    if (head.empty()) {
        return standardInput ? "it is empty" : "the file is empty";
    }
    if (head.size() < static_cast<size_t>(zeb::kHeaderBytes)) {
        return std::string(standardInput ? "it" : "the file") + " is too short (" +
               std::to_string(head.size()) + " bytes)";
    }
    return "no DV still, DC preview or container header, and no DIF blocks that parse as DV in "
           "its first " +
           (head.size() >= zeb::kRawDvHeadBytes ? std::string("megabyte")
                                                : std::to_string(head.size()) + " bytes");
}

}  // namespace

Source recogniseSource(const std::string& path) {
    std::shared_ptr<OpenStream> stream = openSource(path);
    const bool standardInput = path == "-";
    struct stat info {};
    const bool regular = ::fstat(stream->fd, &info) == 0 && S_ISREG(info.st_mode);
    // Only a regular file that is not standard input can be read again.
    const bool readAgain = regular && !standardInput;
    Bytes head = readHead(stream->fd, zeb::kRawDvHeadBytes, path);
    Source source;
    source.path = path;
    bool recognised = recogniseStill(head, &source);
    if (!recognised && zeb::looksLikeContainer(head.data(), head.size())) {
        recogniseContainer(path, readAgain, &source);
        recognised = true;
    }
    if (!recognised && zeb::looksLikeRawDv(head.data(), head.size(), &source.system)) {
        source.kind = SourceKind::RawStream;
        if (readAgain) {
            const int64_t frameBytes = zeb::rawFrameBytes(source.system);
            source.expectedFrames =
                (static_cast<int64_t>(info.st_size) + frameBytes - 1) / frameBytes;
        }
        recognised = true;
    }
    if (!recognised && head.size() < zeb::kRawDvHeadBytes &&
        zeb::looksLikeTruncatedDv(head.data(), head.size(), &source.system)) {
        // All there is of a stream cut off in its first DIF sequence.
        source.kind = SourceKind::RawStream;
        source.expectedFrames = readAgain ? 1 : -1;
        recognised = true;
    }
    if (!recognised) {
        throw Failure(sourceName(path) + ": not DV video: " + notDvReason(head, standardInput));
    }
    if (!readAgain) {
        // Nothing of it can be read again: keep what was read, and the
        // descriptor to go on from.
        stream->head = std::move(head);
        source.stream = std::move(stream);
    }
    return source;
}

std::string frameLabel(const Source& source, int64_t index) {
    if (source.kind != SourceKind::RawStream && source.kind != SourceKind::Container) {
        return sourceName(source.path);
    }
    return sourceName(source.path) + " frame " + std::to_string(index);
}

Bytes sourceBytes(const Source& source, size_t limit) {
    if (source.stream != nullptr) {
        const Bytes& head = source.stream->head;
        return Bytes(head.begin(),
                     head.begin() + static_cast<ptrdiff_t>(std::min(limit, head.size())));
    }
    return readFileBytes(source.path, limit);
}

RawSourceReader::RawSourceReader(const Source& source) : path_(source.path) {
    stream_ = source.stream;
    if (stream_ == nullptr) {
        stream_ = std::make_shared<OpenStream>();
        stream_->fd = ::open(source.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (stream_->fd < 0) {
            failOpen(source.path, errno);
        }
        stream_->owned = true;
    } else if (stream_->taken) {
        throw Failure(sourceName(source.path) + " can be read only once");
    }
    stream_->taken = true;
    OpenStream* stream = stream_.get();
    size_t* headUsed = &headUsed_;
    assembler_ = std::make_unique<zeb::RawFrameAssembler>(
        [stream, headUsed](uint8_t* into, size_t wanted) -> int64_t {
            if (*headUsed < stream->head.size()) {
                const size_t count = std::min(wanted, stream->head.size() - *headUsed);
                std::memcpy(into, stream->head.data() + *headUsed, count);
                *headUsed += count;
                return static_cast<int64_t>(count);
            }
            return readSome(stream->fd, into, wanted);
        });
}

RawSourceReader::~RawSourceReader() = default;

int64_t RawSourceReader::bytesRead() const {
    return assembler_->bytesRead();
}

int64_t RawSourceReader::bytesSkippedAtEnd() const {
    return assembler_->bytesSkippedAtEnd();
}

bool RawSourceReader::next(zeb::AssembledFrame& frame) {
    if (!interrupted() && assembler_->next(&frame)) {
        ++frames_;
        return true;
    }
    stopWhenInterrupted();
    if (assembler_->status() != zeb::StatusOk) {
        throw Failure("cannot read " + sourceName(path_) + " after " + std::to_string(frames_) +
                      " frames: " + std::strerror(assembler_->readError()));
    }
    return false;
}

namespace {

void readRawFrames(const Source& source, const std::function<bool(SourceFrame&)>& visit,
                   const std::function<void(const std::string&)>& warn) {
    RawSourceReader reader(source);
    SourceFrame frame;
    SkippedBytes skipped;
    bool more = true;
    while ((more = reader.next(frame.frame))) {
        skipped.frame(frame.frame, frame.index);
        if (!visit(frame)) {
            break;
        }
        ++frame.index;
    }
    if (!more) {
        skipped.atEnd(reader.bytesSkippedAtEnd(), reader.bytesRead());
    }
    const std::string told = skipped.text(sourceName(source.path));
    if (!told.empty() && !source.skipsTold) {
        if (warn) {
            warn(told);
        } else {
            std::fprintf(stderr, "dvstill: warning: %s\n", told.c_str());
        }
    }
}

// The first frame put together from `size` bytes of a container's packet.
zeb::AssembledFrame packetFrame(const uint8_t* bytes, size_t size, zeb::DvSystem system) {
    zeb::AssembledFrame frame;
    zeb::RawFrameAssembler assembler(zeb::memoryStreamRead(bytes, size));
    if (bytes != nullptr && assembler.next(&frame)) {
        return frame;
    }
    // Nothing of a frame in it: every block of a frame of the stream's system lost.
    frame = zeb::AssembledFrame{};
    frame.system = system;
    frame.data.assign(
        static_cast<size_t>(system != 0 ? zeb::rawFrameBytes(system) : zeb::kRawFrameBytes625), 0);
    frame.blocksExpected = system == zeb::kSystem525 ? 1500 : 1800;
    frame.blocksLost = frame.blocksExpected;
    frame.videoBlocksLost = frame.blocksExpected / 150 * 135;
    frame.bytes = static_cast<int64_t>(size);
    frame.condition = zeb::RawFrameCondition::Damaged;
    return frame;
}

void readContainerFrames(const Source& source, const std::function<bool(SourceFrame&)>& visit,
                         const std::function<void(const std::string&)>& warn) {
    zeb::ContainerReader reader;
    std::string error;
    if (reader.open(source.path.c_str(), &error) != zeb::StatusOk) {
        throw Failure(quote(source.path) + ": " + error);
    }
    zeb::DvSystem system = reader.info().system;
    SourceFrame frame;
    frame.fromContainer = true;
    const zeb::ContainerReadResult result = reader.readFrames(
        [&](const zeb::ContainerFrame& packet) {
            if (interrupted()) {
                return false;
            }
            frame.index = packet.index;
            frame.timed = packet.timed;
            frame.seconds = packet.seconds;
            frame.frame = packetFrame(packet.bytes, packet.size, packet.system);
            frame.frame.offset = -1;
            system = frame.frame.system != 0 ? frame.frame.system : system;
            return visit(frame);
        },
        [&](const zeb::RefusedPacket& packet, const uint8_t* bytes, size_t size) {
            if (interrupted()) {
                return false;
            }
            frame.index = packet.index;
            frame.timed = false;
            frame.frame = packetFrame(bytes, size, system);
            frame.frame.offset = -1;
            if (frame.frame.condition != zeb::RawFrameCondition::Complete) {
                frame.frame.condition = zeb::RawFrameCondition::Damaged;
                frame.frame.reason =
                    packet.reason +
                    (frame.frame.reason.empty() ? std::string() : "; " + frame.frame.reason);
            }
            system = frame.frame.system != 0 ? frame.frame.system : system;
            return visit(frame);
        });
    stopWhenInterrupted();
    if (result.status != zeb::StatusOk) {
        throw Failure("cannot read " + quote(source.path) + ": " + result.error);
    }
    if (!result.shortfall.empty() && warn) {
        warn(quote(source.path) + ": " + result.shortfall);
    }
}

}  // namespace

void readSourceFrames(const Source& source, const std::function<bool(SourceFrame&)>& visit,
                      const std::function<void(const std::string&)>& warn) {
    if (source.feed &&
        (source.kind == SourceKind::RawStream || source.kind == SourceKind::Container)) {
        const std::unique_ptr<FrameFeed> feed = source.feed();
        SourceFrame frame;
        while (!interrupted() && feed->next(frame.frame)) {
            frame.firstPassDamaged = feed->firstPassDamaged();
            if (!visit(frame)) {
                break;
            }
            ++frame.index;
        }
        stopWhenInterrupted();
        return;
    }
    if (source.kind == SourceKind::RawStream) {
        readRawFrames(source, visit, warn);
    } else if (source.kind == SourceKind::Container) {
        readContainerFrames(source, visit, warn);
    } else {
        throw Failure(sourceName(source.path) + " is a " + kindName(source.kind) +
                      ", a single picture, not a stream of frames");
    }
}

std::string damageText(const Source& source, const SourceFrame& frame) {
    switch (frame.frame.condition) {
        case zeb::RawFrameCondition::Complete:
            break;
        case zeb::RawFrameCondition::Short:
            return frameLabel(source, frame.index) + " is truncated: " + frame.frame.reason;
        case zeb::RawFrameCondition::Damaged:
            return frameLabel(source, frame.index) + " is damaged: " + frame.frame.reason;
    }
    return "";
}

void requireComplete(const Source& source, const SourceFrame& frame) {
    if (frame.frame.condition != zeb::RawFrameCondition::Complete) {
        throw Failure(damageText(source, frame));
    }
}

Bytes dvfOfRawFrame(zeb::DvSystem system, const Bytes& raw) {
    const int32_t sequences = system == zeb::kSystem625 ? 12 : 10;
    Bytes dvf(static_cast<size_t>(zeb::kHeaderBytes + sequences * zeb::kSequenceBytes), 0);
    std::memcpy(dvf.data(), "DVF", 3);
    std::memcpy(dvf.data() + 4, "1.00", 4);
    std::memcpy(dvf.data() + 8, system == zeb::kSystem625 ? "SD6" : "SD5", 3);
    for (int32_t q = 0; q < sequences; ++q) {
        // Everything of the sequence but its header block, which the DvfFile drops.
        const size_t from = static_cast<size_t>(q) * zeb::kRawSequenceBytes + zeb::kDifBlockBytes;
        if (from >= raw.size()) {
            break;
        }
        const size_t count = std::min(raw.size() - from, static_cast<size_t>(zeb::kSequenceBytes));
        std::memcpy(dvf.data() + zeb::kHeaderBytes + static_cast<size_t>(q) * zeb::kSequenceBytes,
                    raw.data() + from, count);
    }
    return dvf;
}

Bytes wrapSourceFrame(const Source& source, const SourceFrame& frame) {
    requireComplete(source, frame);
    return dvfOfRawFrame(frame.frame.system, frame.frame.data);
}

void requireSingleFrame(const Source& source, bool otherFrame) {
    if (otherFrame && source.kind != SourceKind::RawStream &&
        source.kind != SourceKind::Container) {
        throw Failure(sourceName(source.path) + " is a " + kindName(source.kind) +
                          ", a single picture: --frame, --timecode and --at apply to streams",
                      kExitUsage);
    }
}

namespace {

bool holdsMaps(const fs::path& folder) {
    std::error_code ec;
    return !folder.empty() &&
           (fs::exists(folder / "DV_NTSC.map", ec) || fs::exists(folder / "DV_PAL.map", ec));
}

}  // namespace

std::vector<std::string> mapFolderCandidates() {
    std::vector<std::string> folders;
    const auto add = [&folders](const fs::path& folder) {
        const std::string text = folder.lexically_normal().string();
        if (!text.empty() && std::find(folders.begin(), folders.end(), text) == folders.end()) {
            folders.push_back(text);
        }
    };
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !self.empty()) {
        // The build tree keeps the maps beside the tool; an installed tree
        // in the data folder, found from the tool's own place wherever the
        // tree was installed or moved to.
        add(self.parent_path());
        const fs::path fromBin = ZEB_DV16_DATA_FROM_BIN;
        if (!fromBin.empty()) {
            add(fromBin.is_absolute() ? fromBin : self.parent_path() / fromBin);
        }
    }
    add(ZEB_DV16_DATA_DIR);
    return folders;
}

std::string findMapFolder(const std::string& option) {
    if (!option.empty()) {
        return option;
    }
    const char* environment = std::getenv("ZEB_DV16_MAPS");
    if (environment != nullptr && environment[0] != '\0') {
        return environment;
    }
    for (const std::string& folder : mapFolderCandidates()) {
        if (holdsMaps(folder)) {
            return folder;
        }
    }
    return "";
}

std::string mapSearchHint(const std::string& folder) {
    const std::string ways = "give their folder with --maps DIR or ZEB_DV16_MAPS=DIR";
    if (!folder.empty()) {
        return " (" + ways + ")";
    }
    std::string tried;
    for (const std::string& candidate : mapFolderCandidates()) {
        tried += (tried.empty() ? "" : ", ") + quote(candidate);
    }
    return " (no map files in " + (tried.empty() ? "" : tried + " or ") + "the current folder; " +
           ways + ")";
}

void requireRegularMapFile(const std::string& folder, zeb::DvSystem system) {
    const std::string path = zeb::mapFilePath(folder, zeb::mapFileName(system));
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        throw Failure("map file " + quote(path) + " is " + fileKind(info.st_mode) +
                      ", not a regular file");
    }
}

void checkMapFile(const std::string& folder, zeb::DvSystem system) {
    const std::string path = zeb::mapFilePath(folder, zeb::mapFileName(system));
    // Without waiting for a writer, should it be a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw Failure("cannot open map file " + quote(path) + ": " + std::strerror(error) +
                      (error == ENOENT ? mapSearchHint(folder) : ""));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw Failure("map file " + quote(path) + " is " + fileKind(info.st_mode) +
                      ", not a regular file");
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        throw Failure("cannot open map file " + quote(path) + ": " + std::strerror(error));
    }
    // One byte more than a map holds shows a longer file without reading
    // all of it.
    const size_t expected = static_cast<size_t>(zeb::mapFileBytes(system));
    Bytes bytes(expected + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        throw Failure("cannot read map file " + quote(path) + ": " + std::strerror(error));
    }
    const std::string lines = std::to_string(system) + " lines";
    if (got != expected) {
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
