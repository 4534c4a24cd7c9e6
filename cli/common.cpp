#include "common.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace dvstill {

namespace fs = std::filesystem;

std::string quote(const std::string& path) {
    return "'" + path + "'";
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

bool writesThroughTemporary(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !fs::exists(status) || fs::is_regular_file(status);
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

TempFile::TempFile(const fs::path& folder, const std::string& stem, const std::string& suffix,
                   const std::string& destination) {
    static std::atomic<uint64_t> counter{0};
    std::random_device random;
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "." + stem + "." + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter++) + "-" +
                                 std::to_string(random() % 1000000) + suffix;
        const fs::path candidate = folder / name;
        // O_EXCL: a name that exists belongs to someone else. Mode 0666
        // under the umask, so the renamed picture gets ordinary permissions.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            path_ = candidate.string();
            return;
        }
        error = errno;
        if (error != EEXIST) {
            break;
        }
    }
    if (!destination.empty()) {
        throw Failure("cannot write " + quote(destination) + ": " + std::strerror(error));
    }
    throw Failure("cannot create a temporary file in " + quote(folder.string()) + ": " +
                  std::strerror(error));
}

TempFile::~TempFile() {
    if (owned_) {
        std::error_code ec;
        fs::remove(path_, ec);
    }
}

void TempFile::renameTo(const std::string& destination) {
    std::error_code ec;
    fs::rename(path_, destination, ec);
    if (ec) {
        throw Failure("cannot write " + quote(destination) + ": " + ec.message());
    }
    owned_ = false;
}

TempFile scratchFile(const std::string& suffix) {
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec) {
        folder = "/tmp";
    }
    return TempFile(folder, "dvstill", suffix);
}

TempFile besideFile(const std::string& destination) {
    return TempFile(folderOf(destination), fs::path(destination).filename().string(), ".tmp",
                    destination);
}

namespace {

void writeAll(std::FILE* file, const Bytes& bytes, const std::string& name) {
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool flushed = std::fflush(file) == 0;
    if (!wrote || !flushed) {
        throw Failure("cannot write " + quote(name) + ": " + std::strerror(errno));
    }
}

}  // namespace

fs::path folderOf(const std::string& path) {
    fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

void writeWholeFile(const std::string& destination, const Bytes& bytes) {
    if (destination == "-") {
        writeAll(stdout, bytes, "standard output");
        return;
    }
    auto writeTo = [&](const std::string& path) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            throw Failure("cannot write " + quote(destination) + ": " + std::strerror(errno));
        }
        try {
            writeAll(file, bytes, destination);
        } catch (...) {
            std::fclose(file);
            throw;
        }
        if (std::fclose(file) != 0) {
            throw Failure("cannot write " + quote(destination) + ": " + std::strerror(errno));
        }
    };
    if (!writesThroughTemporary(destination)) {
        writeTo(destination);
        return;
    }
    TempFile temporary = besideFile(destination);
    writeTo(temporary.path());
    temporary.renameTo(destination);
}

void copyToStdout(const std::string& path) {
    writeWholeFile("-", readFileBytes(path));
}

}  // namespace dvstill
