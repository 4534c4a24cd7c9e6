#include "common/common.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dvstill {

namespace fs = std::filesystem;

std::string quote(const std::string& path) {
    return "'" + path + "'";
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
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
            want = std::min(want, limit - bytes.size());
        }
        const size_t got = want == 0 ? 0 : std::fread(chunk, 1, want, file);
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < want || want == 0) {
            break;
        }
    }
    const bool failed = std::ferror(file) != 0;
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
    if (fs::equivalent(source, destination, ec)) {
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
    static const bool named = [] {
        const char* choice = std::getenv("DVSTILL_TEMPORARY_FILES");
        return choice != nullptr && std::strcmp(choice, "named") == 0;
    }();
    zeb::DestinationOptions options;
    options.noClobber = noClobber;
    options.namedTemporary = named;
    // A command line that names a FIFO means to feed its reader.
    options.waitForReader = true;
    options.temporaries = &temporaries;
    return options;
}

}  // namespace

int removeStaleTemporaries(const std::string& folder) {
    return zeb::removeStaleTemporaries(folder.c_str());
}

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
    const int error = destination == "-"
                          ? file_.openStandardOutput()
                          : file_.open(destination.c_str(), outputOptions(noClobber));
    if (error != 0) {
        fail(error);
    }
}

void OutputFile::fail(int error) const {
    if (error == EEXIST && noClobber_) {
        failClobber(destination_);
    }
    const std::string name = quote(destination_ == "-" ? "standard output" : destination_);
    throw Failure("cannot write " + name + ": " + std::strerror(error), name);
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

void writeWholeFile(const std::string& destination, const Bytes& bytes, bool noClobber) {
    OutputFile out(destination, noClobber);
    out.write(bytes.data(), bytes.size());
    out.commit();
}

}  // namespace dvstill
