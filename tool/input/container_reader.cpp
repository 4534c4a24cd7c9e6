#include "input/container_reader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "format/containers.h"
#include "input/raw_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace zeb {

namespace {

// The functions of libavformat, libavcodec and libavutil that the reader
// calls.
#define ZEB_LIBAV_FUNCTIONS(X) \
    X(av_dict_free)            \
    X(av_dict_get)             \
    X(av_dict_set)             \
    X(av_find_input_format)    \
    X(av_fourcc_make_string)   \
    X(av_free)                 \
    X(av_freep)                \
    X(av_log_set_level)        \
    X(av_malloc)               \
    X(av_packet_alloc)         \
    X(av_packet_free)          \
    X(av_packet_move_ref)      \
    X(av_packet_unref)         \
    X(av_probe_input_buffer2)  \
    X(av_read_frame)           \
    X(av_strerror)             \
    X(avcodec_descriptor_get)  \
    X(avcodec_get_name)        \
    X(avformat_alloc_context)  \
    X(avformat_close_input)    \
    X(avformat_open_input)     \
    X(avio_alloc_context)      \
    X(avio_closep)             \
    X(avio_context_free)       \
    X(avio_open2)              \
    X(avio_read)               \
    X(avio_seek)

// libavformat is loaded when the first container is opened, not when the
// program starts: it and the libraries of all its codecs, a hundred and
// more, cost a program some 40 ms of linking at every start, which a tool
// that reads raw DV or stills does not need. Loaded once and never changed;
// the libraries it loads stay until the program ends.
struct Libav {
#define ZEB_LIBAV_POINTER(name) decltype(&::name) name = nullptr;
    ZEB_LIBAV_FUNCTIONS(ZEB_LIBAV_POINTER)
#undef ZEB_LIBAV_POINTER
    std::string failure;  // why it could not be loaded; empty once it is
};

Libav loadLibav() {
    Libav lib;
    // dlsym on libavformat's handle also finds what its dependencies,
    // libavcodec and libavutil, define.
    void* handle = dlopen(ZEB_LIBAVFORMAT_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        lib.failure = std::string("cannot load " ZEB_LIBAVFORMAT_SONAME ": ") +
                      (why != nullptr ? why : "no reason given");
        return lib;
    }
#define ZEB_LIBAV_RESOLVE(name)                                                   \
    lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));         \
    if (lib.name == nullptr && lib.failure.empty()) {                             \
        lib.failure = "cannot load " ZEB_LIBAVFORMAT_SONAME ": it has no " #name; \
    }
    ZEB_LIBAV_FUNCTIONS(ZEB_LIBAV_RESOLVE)
#undef ZEB_LIBAV_RESOLVE
    if (lib.failure.empty()) {
        // The reader reports what goes wrong in its own words; libavformat's
        // log lines only when asked (showContainerLibraryMessages).
        lib.av_log_set_level(AV_LOG_QUIET);
    }
    return lib;
}

const Libav& libav() {
    static const Libav loaded = loadLibav();
    return loaded;
}

// The formats the reader takes, by the first of libavformat's names for
// them: its "mov" demuxer also reads MP4, its "matroska" one WebM.
constexpr const char* kTakenFormats[] = {"avi", "mov", "matroska", "dv"};

// The reader's own buffer for libavformat's input, in bytes.
constexpr int kIoBufferBytes = 64 * 1024;

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (libav().av_strerror(code, text, sizeof text) < 0) {
        return "error " + std::to_string(code);
    }
    return text;
}

std::string firstName(const char* names) {
    if (names == nullptr) {
        return "";
    }
    const char* comma = std::strchr(names, ',');
    return comma == nullptr ? std::string(names) : std::string(names, comma);
}

bool taken(const std::string& format) {
    for (const char* name : kTakenFormats) {
        if (format == name) {
            return true;
        }
    }
    return false;
}

// A codec's name for messages: the start of libavcodec's description up to
// its first alternative or explanation ("H.264 / AVC / ..." gives "H.264",
// "DV (Digital Video)" gives "DV").
std::string codecDisplayName(const AVCodecParameters* par) {
    const AVCodecDescriptor* descriptor = libav().avcodec_descriptor_get(par->codec_id);
    if (descriptor != nullptr && descriptor->long_name != nullptr && *descriptor->long_name) {
        std::string name = descriptor->long_name;
        for (const char* cut : {" / ", " ("}) {
            const size_t at = name.find(cut);
            if (at != std::string::npos && at > 0) {
                name.resize(at);
            }
        }
        return name;
    }
    char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
    libav().av_fourcc_make_string(tag, par->codec_tag);
    return std::string("an unknown codec (tag ") + tag + ")";
}

bool isAtom(const uint8_t* type) {
    for (const char* name : {"ftyp", "moov", "mdat", "wide", "free", "skip"}) {
        if (std::memcmp(type, name, 4) == 0) {
            return true;
        }
    }
    return false;
}

// Matroska's (and WebM's) EBML magic.
bool isEbml(const uint8_t* head, size_t n) {
    return n >= 4 && head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF && head[3] == 0xA3;
}

// A QuickTime/MP4 atom of a plausible size: it counts its 8-byte header; 0
// runs to the end of the file and 1 announces a 64-bit size after the type.
bool isAtomStart(const uint8_t* head, size_t n) {
    if (n < 8 || !isAtom(head + 4)) {
        return false;
    }
    const uint32_t size = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) |
                          (uint32_t{head[2]} << 8) | uint32_t{head[3]};
    return size == 0 || size == 1 || size >= 8;
}

// Empty when the packet is one whole DV frame (its line system goes to
// *system); otherwise why it is not.
std::string judgePacket(const AVPacket* packet, DvSystem* system) {
    const int size = packet->size;
    if (packet->data == nullptr || size <= 0) {
        return "the packet is empty";
    }
    if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
        return "libavformat marks the packet of " + std::to_string(size) + " bytes corrupt";
    }
    if (size != kRawFrameBytes525 && size != kRawFrameBytes625) {
        return "the packet holds " + std::to_string(size) + " bytes, not one whole DV frame (" +
               std::to_string(kRawFrameBytes525) + " or " + std::to_string(kRawFrameBytes625) +
               " bytes)";
    }
    RawFrame frame;
    classifyRawFrame(packet->data, static_cast<size_t>(size), &frame);
    if (frame.system != 0 && rawFrameBytes(frame.system) != size) {
        return "the packet holds " + std::to_string(size) + " bytes, but its " +
               std::to_string(frame.system) + "-line frame takes " +
               std::to_string(rawFrameBytes(frame.system));
    }
    if (frame.condition != RawFrameCondition::Complete) {
        return frame.reason;
    }
    *system = frame.system;
    return "";
}

// What is missing when the stream ended after `found` packets: against the
// frames the container lists, or else (Matroska lists none, and its demuxer
// ends a cut file quietly) against the frames its duration makes, where
// more than one must be missing, as the duration covers every stream and is
// rounded.
std::string shortfall(const ContainerInfo& info, int64_t found) {
    if (info.frameCount > 0) {
        if (info.frameCount <= found) {
            return "";
        }
        return "the container lists " + std::to_string(info.frameCount) + " frames; " +
               std::to_string(found) + " were found";
    }
    if (info.durationSeconds <= 0 || info.rateNumerator <= 0 || info.rateDenominator <= 0) {
        return "";
    }
    const double frames = info.durationSeconds * info.rateNumerator / info.rateDenominator;
    if (!(frames < 1e15) || static_cast<double>(found) + 1.5 >= frames) {
        return "";
    }
    char duration[64];
    std::snprintf(duration, sizeof duration, "%.3f", info.durationSeconds);
    return std::string("the container's duration of ") + duration + " s makes about " +
           std::to_string(std::llround(frames)) + " frames; " + std::to_string(found) +
           " were found";
}

// Bytes in memory as libavformat's input.
struct MemorySource {
    const uint8_t* data = nullptr;
    int64_t size = 0;
    int64_t position = 0;
};

int readMemory(void* opaque, uint8_t* buffer, int wanted) {
    auto* source = static_cast<MemorySource*>(opaque);
    if (wanted <= 0) {
        return AVERROR(EINVAL);
    }
    if (source->position >= source->size) {
        return AVERROR_EOF;
    }
    const int64_t count = std::min<int64_t>(wanted, source->size - source->position);
    std::memcpy(buffer, source->data + source->position, static_cast<size_t>(count));
    source->position += count;
    return static_cast<int>(count);
}

int64_t seekMemory(void* opaque, int64_t offset, int whence) {
    auto* source = static_cast<MemorySource*>(opaque);
    whence &= ~AVSEEK_FORCE;
    int64_t base = 0;
    switch (whence) {
        case AVSEEK_SIZE:
            return source->size;
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = source->position;
            break;
        case SEEK_END:
            base = source->size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    // As in a file, a place past the end may be sought (a chunk whose size
    // runs past it is skipped so): reads there find the end. Refusing it
    // would send a demuxer on through the bytes it meant to skip, and the
    // same bytes would read otherwise from memory than from a file.
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) {
        return AVERROR(EINVAL);
    }
    source->position = target;
    return target;
}

}  // namespace

bool looksLikeContainer(const uint8_t* head, size_t n) {
    if (head == nullptr) {
        return false;
    }
    return isEbml(head, n) ||
           (n >= 12 && std::memcmp(head, "RIFF", 4) == 0 &&
            std::memcmp(head + 8, "AVI ", 4) == 0) ||
           isAtomStart(head, n);
}

static_assert(kContainerSignatureBytes == kRawSequenceBytes);

// Naming the demuxer spares libavformat running every demuxer's probe over
// growing stretches of the input, which costs far more than reading the
// headers of a container that is what its signature says.
const char* demuxerBySignature(const uint8_t* head, size_t n) {
    if (head == nullptr) {
        return nullptr;
    }
    if (n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0) {
        return "avi";
    }
    if (isEbml(head, n)) {
        return "matroska";
    }
    if (isAtomStart(head, n)) {
        return "mov";
    }
    // A raw DIF stream: the whole of sequence 0 right at the start.
    if (n >= kContainerSignatureBytes && looksLikeRawDv(head, kContainerSignatureBytes)) {
        return "dv";
    }
    return nullptr;
}

struct ContainerReader::State {
    AVIOContext* io = nullptr;
    std::string url;  // of the file that `io` reads; empty when it reads `memory`
    MemorySource memory;
    AVFormatContext* format = nullptr;
    ContainerInfo info;
    bool read = false;
    // The DV stream's first packet, read ahead at open, or what reading it gave.
    AVPacket* pending = nullptr;
    bool pendingHeld = false;
    int pendingError = 0;

    ~State() {
        if (pending != nullptr) {
            libav().av_packet_free(&pending);
        }
        if (format != nullptr) {
            libav().avformat_close_input(&format);  // leaves the input alone: it is the reader's
        }
        closeIo();
    }

    // Opens libavformat's input over the file or the bytes, from their start.
    ConvStatus openIo(std::string* error) {
        if (!url.empty()) {
            AVDictionary* options = nullptr;
            libav().av_dict_set(&options, "protocol_whitelist", "file", 0);
            const int opened =
                libav().avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &options);
            libav().av_dict_free(&options);
            if (opened < 0) {
                io = nullptr;
                *error = "cannot open the file: " + avError(opened);
                return StatusOpenFailed;
            }
            return StatusOk;
        }
        memory.position = 0;
        auto* buffer = static_cast<uint8_t*>(libav().av_malloc(kIoBufferBytes));
        if (buffer == nullptr) {
            *error = "out of memory";
            return StatusNoMemory;
        }
        io = libav().avio_alloc_context(buffer, kIoBufferBytes, 0, &memory, readMemory, nullptr,
                                        seekMemory);
        if (io == nullptr) {
            libav().av_free(buffer);
            *error = "out of memory";
            return StatusNoMemory;
        }
        return StatusOk;
    }

    void closeIo() {
        if (io == nullptr) {
            return;
        }
        if (!url.empty()) {
            libav().avio_closep(&io);
        } else {
            libav().av_freep(&io->buffer);
            libav().avio_context_free(&io);
        }
    }

    // Reads the headers with `input`'s demuxer.
    ConvStatus openWith(const AVInputFormat* input, std::string* error) {
        format = libav().avformat_alloc_context();
        if (format == nullptr) {
            *error = "out of memory";
            return StatusNoMemory;
        }
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVDictionary* options = nullptr;
        // Nothing a container names (QuickTime references, say) is opened
        // beyond local files.
        libav().av_dict_set(&options, "protocol_whitelist", "file", 0);
        const int opened = libav().avformat_open_input(&format, "", input, &options);
        libav().av_dict_free(&options);
        if (opened < 0) {
            format = nullptr;  // freed by the failed open
            *error = "libavformat cannot read the " + firstName(input->name) +
                     " headers: " + avError(opened);
            return StatusOpenFailed;
        }
        return StatusOk;
    }

    void describe(const AVInputFormat* input) {
        info.format = firstName(input->name);
        info.formatLongName = input->long_name != nullptr ? input->long_name : info.format;
    }

    ConvStatus refuseFormat(std::string* error) const {
        *error = "the file is " + info.formatLongName + " (" + info.format +
                 "), not AVI, QuickTime/MP4, Matroska or raw DV";
        return StatusInvalid;
    }

    // Recognises the format, reads the headers and picks the DV stream.
    // `head` holds the input's first `n` bytes (kContainerSignatureBytes or
    // more, or all of a shorter input). A container that carries its
    // signature there is opened with its demuxer and taken when a DV stream
    // is found in it. Anything else is probed, a refusal included, so that
    // the probe has the last word on what an input is: where it names the
    // demuxer that has read the input already, that demuxer's finding
    // stands (and libavformat's messages are not printed twice); otherwise
    // the input is read again as the probe says.
    ConvStatus openInput(const uint8_t* head, size_t n, std::string* error) {
        const char* named = demuxerBySignature(head, n);
        const AVInputFormat* bySignature =
            named != nullptr ? libav().av_find_input_format(named) : nullptr;
        ConvStatus signedStatus = StatusOk;
        std::string signedError;
        ContainerInfo signedInfo;
        if (bySignature != nullptr) {
            signedStatus = openWith(bySignature, &signedError);
            describe(bySignature);
            if (signedStatus == StatusOk) {
                signedStatus = pickStream(&signedError);
                if (signedStatus != StatusInvalid) {
                    *error = std::move(signedError);
                    return signedStatus;
                }
                libav().avformat_close_input(&format);
            }
            signedInfo = std::exchange(info, ContainerInfo{});
            closeIo();
            const ConvStatus reopened = openIo(error);
            if (reopened != StatusOk) {
                return reopened;
            }
        }
        const AVInputFormat* input = nullptr;
        // No file name, so that only content decides.
        const int score = libav().av_probe_input_buffer2(io, &input, "", nullptr, 0, 0);
        if (score < 0 || input == nullptr) {
            *error = "libavformat recognises no container in the file: " +
                     avError(score < 0 ? score : AVERROR_INVALIDDATA);
            return StatusOpenFailed;
        }
        if (input == bySignature) {
            info = std::move(signedInfo);
            *error = std::move(signedError);
            return signedStatus;
        }
        describe(input);
        if (!taken(info.format)) {
            return refuseFormat(error);
        }
        const ConvStatus opened = openWith(input, error);
        return opened == StatusOk ? pickStream(error) : opened;
    }

    // A tag of `dictionary`, at most 64 printable characters of it; "" when
    // it has none.
    static std::string tag(const AVDictionary* dictionary, const char* key) {
        const AVDictionaryEntry* entry = libav().av_dict_get(dictionary, key, nullptr, 0);
        if (entry == nullptr || entry->value == nullptr) {
            return "";
        }
        std::string value;
        for (const char* c = entry->value; *c != '\0' && value.size() < 64; ++c) {
            value += (*c >= 0x20 && *c < 0x7F) ? *c : '?';
        }
        return value;
    }

    // The timecode and the date the container records of itself: the
    // stream's tags first, then the file's, then any stream's (a QuickTime
    // file's tmcd track).
    void readContainerRecord(const AVStream* chosen) {
        for (const char* key : {"timecode", "creation_time"}) {
            std::string value = tag(chosen->metadata, key);
            if (value.empty()) {
                value = tag(format->metadata, key);
            }
            for (unsigned i = 0; value.empty() && i < format->nb_streams; ++i) {
                if (format->streams[i] != nullptr) {
                    value = tag(format->streams[i]->metadata, key);
                }
            }
            (key[0] == 't' ? info.timecode : info.created) = value;
        }
    }

    ConvStatus pickStream(std::string* error) {
        AVStream* dv = nullptr;
        AVStream* firstVideo = nullptr;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            AVStream* stream = format->streams[i];
            if (stream == nullptr || stream->codecpar == nullptr ||
                stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
                (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
                continue;
            }
            if (firstVideo == nullptr) {
                firstVideo = stream;
            }
            if (dv == nullptr && stream->codecpar->codec_id == AV_CODEC_ID_DVVIDEO) {
                dv = stream;
            }
        }
        AVStream* chosen = dv != nullptr ? dv : firstVideo;
        if (chosen == nullptr) {
            *error = "the " + info.format + " file holds no video stream";
            return StatusInvalid;
        }
        const AVCodecParameters* par = chosen->codecpar;
        info.streamIndex = chosen->index;
        info.codec = libav().avcodec_get_name(par->codec_id);
        info.codecName = codecDisplayName(par);
        info.holdsDv = dv != nullptr;
        info.frameCount = chosen->nb_frames > 0 ? chosen->nb_frames : 0;
        AVRational rate = chosen->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) {
            rate = chosen->r_frame_rate;
        }
        if (rate.num > 0 && rate.den > 0) {
            info.rateNumerator = rate.num;
            info.rateDenominator = rate.den;
        }
        if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
            info.durationSeconds = static_cast<double>(format->duration) / AV_TIME_BASE;
        }
        info.width = par->width > 0 ? par->width : 0;
        info.height = par->height > 0 ? par->height : 0;
        readContainerRecord(chosen);
        if (dv == nullptr) {
            *error = "video is " + info.codecName + ", not DV";
            return StatusInvalid;
        }
        // Only the DV stream's packets are wanted: the demuxer may skip the rest.
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (format->streams[i] != nullptr && format->streams[i] != dv) {
                format->streams[i]->discard = AVDISCARD_ALL;
            }
        }
        return lookAhead(error);
    }

    AVStream* dvStream() const { return format->streams[info.streamIndex]; }

    // The next packet of the DV stream: 0, AVERROR_EOF or libavformat's
    // error (also EAGAIN, which a file never needs: retrying could spin).
    int nextDvPacket(AVPacket* packet) {
        if (pendingHeld) {
            pendingHeld = false;
            libav().av_packet_move_ref(packet, pending);
            return 0;
        }
        if (pendingError != 0) {
            return std::exchange(pendingError, 0);
        }
        for (;;) {
            const int got = libav().av_read_frame(format, packet);
            if (got < 0) {
                return got;
            }
            if (packet->stream_index == info.streamIndex) {
                return 0;
            }
            // A stream the demuxer added while reading (type-1 AVI and raw
            // DV find their audio in the frames) is not wanted either.
            if (packet->stream_index >= 0 &&
                static_cast<unsigned>(packet->stream_index) < format->nb_streams) {
                format->streams[packet->stream_index]->discard = AVDISCARD_ALL;
            }
            libav().av_packet_unref(packet);
        }
    }

    // Reads the DV stream's first packet ahead: raw DV and type-1 AVI say
    // nothing of the frames until the first is read. What the frame's
    // header tells completes the description.
    ConvStatus lookAhead(std::string* error) {
        pending = libav().av_packet_alloc();
        if (pending == nullptr) {
            *error = "out of memory";
            return StatusNoMemory;
        }
        const int got = nextDvPacket(pending);
        if (got < 0) {
            pendingError = got;
            return StatusOk;
        }
        pendingHeld = true;
        const AVStream* stream = dvStream();
        if (info.rateNumerator == 0 && stream->avg_frame_rate.num > 0 &&
            stream->avg_frame_rate.den > 0) {
            info.rateNumerator = stream->avg_frame_rate.num;
            info.rateDenominator = stream->avg_frame_rate.den;
        }
        DvSystem system = 0;
        if (judgePacket(pending, &system).empty()) {
            info.system = system;
            if (info.rateNumerator == 0) {
                info.rateNumerator = system == kSystem625 ? 25 : 30000;
                info.rateDenominator = system == kSystem625 ? 1 : 1001;
            }
            if (info.width == 0 || info.height == 0) {
                info.width = 720;
                info.height = system == kSystem625 ? 576 : 480;
            }
        }
        return StatusOk;
    }
};

ContainerReader::ContainerReader() = default;
ContainerReader::~ContainerReader() = default;

const ContainerInfo& ContainerReader::info() const {
    static const ContainerInfo kNone;
    return state_ != nullptr ? state_->info : kNone;
}

ConvStatus ContainerReader::open(const char* path, std::string* error) {
    std::string ignored;
    std::string& reason = error != nullptr ? *error : ignored;
    reason.clear();
    state_ = std::make_unique<State>();
    if (path == nullptr || *path == '\0') {
        reason = "no file name";
        return StatusOpenFailed;
    }
    if (!libav().failure.empty()) {
        reason = libav().failure;
        return StatusOpenFailed;
    }
    // "file:" keeps a name with a colon in it from reading as a protocol.
    state_->url = std::string("file:") + path;
    const ConvStatus opened = state_->openIo(&reason);
    if (opened != StatusOk) {
        return opened;
    }
    // The signature is read apart from libavformat's input, which stays
    // untouched for the probe. Only from a regular file: a pipe's bytes
    // would be gone. What cannot be read here shows no signature, and
    // libavformat tells why.
    uint8_t head[kContainerSignatureBytes];
    size_t n = 0;
    struct stat kind {};
    std::FILE* file =
        ::stat(path, &kind) == 0 && S_ISREG(kind.st_mode) ? std::fopen(path, "rb") : nullptr;
    if (file != nullptr) {
        n = std::fread(head, 1, sizeof head, file);
        std::fclose(file);
    }
    return state_->openInput(head, n, &reason);
}

ConvStatus ContainerReader::openMemory(const uint8_t* data, size_t size, std::string* error) {
    std::string ignored;
    std::string& reason = error != nullptr ? *error : ignored;
    reason.clear();
    state_ = std::make_unique<State>();
    if (data == nullptr && size > 0) {
        reason = "no bytes";
        return StatusNoBuffer;
    }
    if (size > static_cast<size_t>(std::numeric_limits<int64_t>::max())) {
        reason = "too many bytes";
        return StatusInvalid;
    }
    if (!libav().failure.empty()) {
        reason = libav().failure;
        return StatusOpenFailed;
    }
    state_->memory = MemorySource{data, static_cast<int64_t>(size), 0};
    const ConvStatus opened = state_->openIo(&reason);
    if (opened != StatusOk) {
        return opened;
    }
    return state_->openInput(data, size, &reason);
}

ContainerReadResult ContainerReader::readFrames(const ContainerFrameVisitor& visit,
                                                const RefusedPacketVisitor& refused) {
    ContainerReadResult result;
    if (state_ == nullptr || state_->format == nullptr || !state_->info.holdsDv) {
        result.status = StatusFailed;
        result.error = "no DV container is open";
        return result;
    }
    if (state_->read) {
        result.status = StatusFailed;
        result.error = "the frames were read already";
        return result;
    }
    state_->read = true;
    AVPacket* packet = libav().av_packet_alloc();
    if (packet == nullptr) {
        result.status = StatusNoMemory;
        result.error = "out of memory";
        return result;
    }
    for (;;) {
        const int got = state_->nextDvPacket(packet);
        if (got == AVERROR_EOF) {
            break;
        }
        if (got < 0) {
            result.status = StatusShortRead;
            result.error = "libavformat stopped reading after " + std::to_string(result.packets) +
                           " DV packets: " + avError(got);
            break;
        }
        const int64_t index = result.packets++;
        DvSystem system = 0;
        std::string refusal = judgePacket(packet, &system);
        if (!refusal.empty()) {
            RefusedPacket refusedPacket{index, packet->size, std::move(refusal)};
            ++result.refused;
            const bool more =
                !refused || refused(refusedPacket, packet->data,
                                    packet->size > 0 ? static_cast<size_t>(packet->size) : 0);
            if (result.refusals.size() < kRefusalsKept) {
                result.refusals.push_back(std::move(refusedPacket));
            }
            libav().av_packet_unref(packet);
            if (!more) {
                result.stopped = true;
                break;
            }
            continue;
        }
        ContainerFrame frame;
        frame.index = index;
        frame.bytes = packet->data;
        frame.size = static_cast<size_t>(packet->size);
        frame.system = system;
        // The stream's time base may be settled only with its first packet.
        const AVRational timeBase = state_->dvStream()->time_base;
        const int64_t when = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (when != AV_NOPTS_VALUE && timeBase.num > 0 && timeBase.den > 0) {
            frame.timed = true;
            frame.seconds = static_cast<double>(when) * av_q2d(timeBase);
        }
        ++result.frames;
        const bool more = !visit || visit(frame);
        libav().av_packet_unref(packet);
        if (!more) {
            result.stopped = true;
            break;
        }
    }
    libav().av_packet_free(&packet);
    const ContainerInfo& info = state_->info;
    if (!result.stopped && result.status == StatusOk) {
        result.shortfall = shortfall(info, result.packets);
    }
    return result;
}

ConvStatus openContainer(const char* path, ContainerInfo* info, std::string* error) {
    ContainerReader reader;
    const ConvStatus status = reader.open(path, error);
    if (info != nullptr) {
        *info = reader.info();
    }
    return status;
}

void showContainerLibraryMessages(bool shown) {
    if (libav().failure.empty()) {
        libav().av_log_set_level(shown ? AV_LOG_WARNING : AV_LOG_QUIET);
    }
}

}  // namespace zeb
