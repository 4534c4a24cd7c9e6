/*
 * Turns file and text operations into results or thrown failures that name the file and the
 * reason. Output goes through OutputFile, which opens in its constructor, takes bytes in write()
 * and needs a commit() to finish; an error number from any of these steps ends in fail(), which
 * picks the exception. The outputs of a process share one record of temporary files, held by
 * outputOptions. The text helpers rest on utf8CharBytes, which both the UTF-8 test and the JSON
 * writer use to step through a string.
 */
#include "common/common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/interrupt.h"

namespace dvstill {

namespace fs = std::filesystem;

std::string quote(const std::string& path) {
    return "'" + path + "'";
}

// `at` has to be below text.size(): at the end itself the string's terminator would be read and
// counted as a character of one byte.
size_t utf8CharBytes(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    uint32_t code = 0;
    uint32_t least = 0;
    // The lead ranges leave out 0x80 to 0xBF, which only continue a character, 0xC0 and 0xC1,
    // which could only begin overlong forms, and what lies above 0xF4, past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    // Has to come before the loop, which would otherwise read past the end of a character cut
    // short.
    if (text.size() - at < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
        code = code << 6 | (byte(i) & 0x3F);
    }
    // Catches what the lead byte alone does not show: E0 80 80 gives 0, below 0x800; ED A0 80
    // gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool isUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8CharBytes(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t length = utf8CharBytes(text, at);
        if (length == 0) {
            out += "\\ufffd";
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out + "\"";
}

std::string jsonPathMember(const std::string& key, const std::string& path) {
    std::string member = jsonString(key) + ": " + jsonString(path);
    // The replaced bytes cannot be recovered from the JSON string, so the hex carries them: a path
    // of the bytes 61 ff under the key "path" adds "pathBytes": "61ff".
    if (!isUtf8(path)) {
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : path) {
            hex += kDigits[c >> 4];
            hex += kDigits[c & 15];
        }
        member += ", " + jsonString(key + "Bytes") + ": \"" + hex + "\"";
    }
    return member;
}

void failOpen(const std::string& path, int error) {
    throw Failure("cannot open " + quote(path) + ": " + std::strerror(error));
}

Bytes readFileBytes(const std::string& path, size_t limit) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        failOpen(path, errno);
    }
    Bytes bytes;
    uint8_t chunk[65536];
    for (;;) {
        size_t want = sizeof chunk;
        if (limit > 0) {
            // The subtraction cannot wrap, as no read takes more than is left. With a limit of
            // 100000 the reads ask for 65536, then 34464, then 0, which ends the loop.
            want = std::min(want, limit - bytes.size());
        }
        const size_t got = want == 0 ? 0 : std::fread(chunk, 1, want, file);
        bytes.insert(bytes.end(), chunk, chunk + got);
        // A short read means the end of the file or an error; ferror tells them apart after the
        // loop.
        if (got < want || want == 0) {
            break;
        }
    }
    const bool failed = std::ferror(file) != 0;
    // Copied before fclose, which may change errno.
    const int error = errno;
    std::fclose(file);
    if (failed) {
        throw Failure("cannot read " + quote(path) + ": " + std::strerror(error));
    }
    return bytes;
}

void checkDestination(const std::string& source, const std::string& destination) {
    if (destination == "-") {
        return;
    }
    std::error_code ec;
    if (source == "-") {
        // Standard input is the file the shell opened: compared by device
        // and inode, as fs::equivalent compares named files.
        struct stat input {};
        struct stat output {};
        if (::fstat(STDIN_FILENO, &input) == 0 && ::stat(destination.c_str(), &output) == 0 &&
            input.st_dev == output.st_dev && input.st_ino == output.st_ino) {
            throw Failure(
                "refusing to write over the input, standard input (" + quote(destination) + ")",
                kExitUsage);
        }
    } else if (fs::equivalent(source, destination, ec)) {
        // Compares the files and not the spelling of their names, so links to the input are caught
        // too. A destination that does not exist yet sets `ec` and counts as different.
        throw Failure("refusing to write over the input " + quote(source), kExitUsage);
    }
    if (fs::is_directory(destination, ec)) {
        throw Failure("cannot write " + quote(destination) + ": " + std::strerror(EISDIR));
    }
}

fs::path folderOf(const std::string& path) {
    fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

namespace {

std::string clobberMessage(const std::string& destination) {
    return "not replacing " + quote(destination) + ": the file exists (--no-clobber)";
}

[[noreturn]] void failClobber(const std::string& destination) {
    throw ExistingDestination(clobberMessage(destination), quote(destination));
}

// The writers' options of this process: its temporary files, shared by all
// its outputs (each folder is swept once), named ones when the environment
// asks for them.
zeb::DestinationOptions outputOptions(bool noClobber) {
    static zeb::TemporaryFiles temporaries;
    // The environment is read once, at the first output; later changes to it have no effect.
    static const bool named = [] {
        const char* choice = std::getenv("DVSTILL_TEMPORARY_FILES");
        return choice != nullptr && std::strcmp(choice, "named") == 0;
    }();
    zeb::DestinationOptions options;
    options.noClobber = noClobber;
    options.namedTemporary = named;
    // A command line that names a FIFO means to feed its reader; OutputFile
    // waits for it (an open that waits would wait through a signal that
    // asks the tool to stop).
    options.waitForReader = false;
    options.temporaries = &temporaries;
    return options;
}

bool isFifo(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

}  // namespace

int removeStaleTemporaries(const std::string& folder) {
    return zeb::removeStaleTemporaries(folder.c_str());
}

// lstat does not follow links, so a link whose target is missing counts as existing too: stat then
// fails and the clobber failure is thrown.
void refuseToClobber(const std::string& destination) {
    struct stat info {};
    if (destination != "-" && ::lstat(destination.c_str(), &info) == 0) {
        // A link to a device or FIFO is written there, as OutputFile does.
        struct stat target {};
        if (::stat(destination.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
            return;
        }
        failClobber(destination);
    }
}

OutputFile::OutputFile(const std::string& destination, bool noClobber)
    : destination_(destination), noClobber_(noClobber) {
    if (destination == "-") {
        const int error = file_.openStandardOutput();
        if (error != 0) {
            fail(error);
        }
        return;
    }
    int error = 0;
    // ENXIO alone does not prove a FIFO without a reader, as a device can return it too; for
    // anything but a FIFO the loop ends and the error is reported. The retries are 20 ms apart.
    while ((error = file_.open(destination.c_str(), outputOptions(noClobber))) == ENXIO &&
           isFifo(destination)) {
        // No reader yet: tried again until one comes or a signal stops the
        // tool.
        stopWhenInterrupted();
        ::usleep(20000);
    }
    if (error != 0) {
        fail(error);
    }
}

// EEXIST becomes ExistingDestination only under noClobber_, so that a caller can tell a kept file
// from a failed write; other errors keep their number in WriteFailure.
void OutputFile::fail(int error) const {
    if (error == EEXIST && noClobber_) {
        failClobber(destination_);
    }
    const std::string name = quote(destination_ == "-" ? "standard output" : destination_);
    throw WriteFailure("cannot write " + name + ": " + std::strerror(error), name, error);
}

void OutputFile::write(const uint8_t* bytes, size_t size) {
    const int error = file_.write(bytes, size);
    if (error != 0) {
        fail(error);
    }
}

void OutputFile::commit() {
    const int error = file_.commit();
    if (error != 0) {
        fail(error);
    }
}

// If write() throws, commit() is not reached and `out` is destroyed uncommitted.
void writeWholeFile(const std::string& destination, const Bytes& bytes, bool noClobber) {
    OutputFile out(destination, noClobber);
    out.write(bytes.data(), bytes.size());
    out.commit();
}

}  // namespace dvstill
