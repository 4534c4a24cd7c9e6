/*
 * Opens the same bytes as a container twice, from memory and from a temporary file, and aborts
 * when a rule on the result is broken. The memory reader comes first, and its texts, reason and
 * stream are checked before the file is written. Its record then serves as the reference for the
 * file reader's.
 */
#include "metadata_targets.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "input/container_reader.h"
#include "target_support.h"

namespace zeb::fuzz {
namespace {

// The messages in containerMetadata spell this number out, so they have to change with it.
constexpr size_t kMostRecordCharacters = 64;

void checkRecordText(const std::string& text, const char* tooLong, const char* unprintable) {
    if (text.size() > kMostRecordCharacters) {
        broken("container metadata", tooLong);
    }
    for (const char c : text) {
        // Bytes from 0x80 up fail whether char is signed or not: they are either negative, so
        // below 0x20, or above 0x7E.
        if (c < 0x20 || c > 0x7E) {
            broken("container metadata", unprintable);
        }
    }
}

// The file info would open: the input written to a file of this process's
// own in the temporary folder, replaced by each input and removed when the
// process ends.
struct InputFile {
    // The process id in the name keeps fuzzing processes that run side by side from overwriting
    // each other's input.
    std::string path = (std::filesystem::temp_directory_path() /
                        ("zeb-fuzz-metadata-" + std::to_string(::getpid()) + ".bin"))
                           .string();
    ~InputFile() { std::remove(path.c_str()); }
};

const std::string& inputFile() {
    // Built at the first call and destroyed at a normal exit. An abort skips the destructor, so
    // the input that broke a rule stays on disk.
    static const InputFile file;
    return file.path;
}

bool writeInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(inputFile().c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // An empty input counts as written without a call to fwrite, and leaves an empty file.
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // The file is closed even after a short write, and a failed close counts as a failure because
    // buffered bytes may reach the disk only then.
    return std::fclose(file) == 0 && written;
}

bool sameRecord(const ContainerInfo& a, const ContainerInfo& b) {
    return a.format == b.format && a.holdsDv == b.holdsDv && a.streamIndex == b.streamIndex &&
           a.frameCount == b.frameCount && a.system == b.system && a.timecode == b.timecode &&
           a.created == b.created;
}

}  // namespace

int containerMetadata(const uint8_t* data, size_t size) {
    // A static's initialiser runs once, so the library is silenced before the first open and not
    // again for each input.
    static const bool quiet = [] {
        showContainerLibraryMessages(false);
        return true;
    }();
    (void)quiet;

    ContainerReader reader;
    std::string error;
    const ConvStatus opened = reader.openMemory(data, size, &error);
    const ContainerInfo& info = reader.info();
    checkRecordText(info.timecode, "a timecode of more than 64 characters",
                    "a timecode with a character that is not printable ASCII");
    checkRecordText(info.created, "a creation date of more than 64 characters",
                    "a creation date with a character that is not printable ASCII");
    if (opened != StatusOk && error.empty()) {
        broken("container metadata", "an open failed without a reason");
    }
    if (opened == StatusOk && (!info.holdsDv || info.codec != "dvvideo")) {
        broken("container metadata", "an open succeeded without a DV stream");
    }

    // info opens the file: the same bytes read from it give the same.
    if (!writeInput(data, size)) {
        broken("container metadata", "cannot write the input to a file");
    }
    ContainerReader fromFile;
    std::string fileError;
    const ConvStatus fileOpened = fromFile.open(inputFile().c_str(), &fileError);
    // The two error texts are not compared, only the status and the record.
    if (fileOpened != opened || !sameRecord(fromFile.info(), info)) {
        broken("container metadata", "the file and its bytes in memory are described apart");
    }
    return 0;
}

}  // namespace zeb::fuzz
