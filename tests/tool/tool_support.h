// What the tests of dvstill and its rooms share: dvstill run as a program
// with what it prints captured, the files it leaves, and the damage that
// tapes and captures do to a raw stream (bytes garbled, dropped or inserted,
// a frame cut short), made in a copy of a committed fixture.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "format/containers.h"
#include "support/images.h"
#include "support/test_support.h"

namespace zeb::test {

// 'text' in single quotes for the shell.
inline std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string readText(const std::string& path) {
    const Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs a shell command line with its standard output and error captured and
// its standard input from `input`.
inline ProgramRun runCommand(const std::string& command, const std::string& input = "/dev/null") {
    TempDir capture;
    const std::string out = capture.file("out");
    const std::string err = capture.file("err");
    const int raw = std::system(
        (command + " >" + shellQuote(out) + " 2>" + shellQuote(err) + " <" + shellQuote(input))
            .c_str());
    ProgramRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readText(out);
    run.err = readText(err);
    return run;
}

// How dvstill is run: ZEB_DV16_MAPS unset (the tool finds the maps beside
// itself in the build tree) unless `prefix` sets it, with `prefix` (variables
// or a launcher that runs the rest of its command line) before the program,
// in `folder` when given, and killed after `timeoutSeconds` when given,
// should it hang (status 137).
struct DvstillCall {
    std::string prefix;
    std::string folder;
    std::string input = "/dev/null";
    int timeoutSeconds = 0;
};

// dvstill with `args` (already quoted for the shell).
inline ProgramRun dvstill(const std::string& args, const DvstillCall& call = {}) {
    std::string command = call.folder.empty() ? "" : "cd " + shellQuote(call.folder) + " && ";
    command += "env -u ZEB_DV16_MAPS " + call.prefix + " ";
    if (call.timeoutSeconds > 0) {
        command += "timeout -s KILL " + std::to_string(call.timeoutSeconds) + " ";
    }
    command += shellQuote(ZEB_DVSTILL) + " " + args;
    return runCommand(command, call.input);
}

// dvstill with the build tree's map files named in ZEB_DV16_MAPS.
inline ProgramRun dvstillRun(const std::string& args) {
    DvstillCall call;
    call.prefix = "ZEB_DV16_MAPS=" + shellQuote(mapDir());
    return dvstill(args, call);
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// How many lines of `text` hold `part`.
inline int linesWith(const std::string& text, const std::string& part) {
    int count = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (text.substr(start, end - start).find(part) != std::string::npos) {
            ++count;
        }
        start = end + 1;
    }
    return count;
}

// The names of the files in `folder` (none when there is no such folder).
inline std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// dvstill started in the background with `args`: standard input from
// `input`, standard error into `err` (with standard output to /dev/null
// when empty), ZEB_DV16_MAPS unset and `environment` (NAME=VALUE entries)
// set. Returns its process id.
inline pid_t startDvstill(const std::vector<std::string>& args,
                          const std::string& input = "/dev/null", const std::string& err = "",
                          const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {ZEB_DVSTILL};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        const int errors =
            err.empty() ? null : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || null < 0 || errors < 0 || ::dup2(in, STDIN_FILENO) < 0 ||
            ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(errors, STDERR_FILENO) < 0) {
            ::_exit(126);
        }
        ::unsetenv("ZEB_DV16_MAPS");
        std::vector<std::string> settings = environment;
        for (std::string& entry : settings) {
            ::putenv(entry.data());
        }
        std::vector<char*> raw;
        for (std::string& arg : argv) {
            raw.push_back(arg.data());
        }
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    return pid;
}

// Every file in `folder` is a whole 625-line picture of a stream, named as
// a frame of `stem` ("stem-000012.bmp").
inline void expectOnlyWholePictures(const std::string& folder, const std::string& stem) {
    for (const std::string& name : filesIn(folder)) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.rfind(stem + "-", 0), 0u);
        const Image picture = readBmp(folder + "/" + name);
        EXPECT_EQ(picture.width, 768);
        EXPECT_EQ(picture.height, 576);
    }
}

inline Bytes randomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

// The frames of a raw stream, split by the first frame's system.
inline std::vector<Bytes> rawFrames(const Bytes& stream) {
    const size_t size = (stream.at(3) & 0x80) != 0 ? kRawFrameBytes625 : kRawFrameBytes525;
    std::vector<Bytes> frames;
    for (size_t at = 0; at + size <= stream.size(); at += size) {
        frames.emplace_back(stream.begin() + static_cast<ptrdiff_t>(at),
                            stream.begin() + static_cast<ptrdiff_t>(at + size));
    }
    return frames;
}

// --- damage done to a raw stream ------------------------------------------------

// `count` random bytes written over the stream from `at` on (a drop-out).
inline Bytes overwritten(const Bytes& stream, size_t at, size_t count, uint32_t seed) {
    Bytes damaged = stream;
    const Bytes noise = randomBytes(count, seed);
    std::copy(noise.begin(), noise.end(), damaged.begin() + static_cast<ptrdiff_t>(at));
    return damaged;
}

// `count` bytes from `at` on lost (a capture that missed some).
inline Bytes dropped(const Bytes& stream, size_t at, size_t count) {
    Bytes damaged = stream;
    const auto from = damaged.begin() + static_cast<ptrdiff_t>(at);
    damaged.erase(from, from + static_cast<ptrdiff_t>(count));
    return damaged;
}

// `count` random bytes inserted before byte `at`.
inline Bytes inserted(const Bytes& stream, size_t at, size_t count, uint32_t seed) {
    Bytes damaged = stream;
    const Bytes garbage = randomBytes(count, seed);
    damaged.insert(damaged.begin() + static_cast<ptrdiff_t>(at), garbage.begin(), garbage.end());
    return damaged;
}

// Frame `frame` of a stream of `frameBytes` frames keeps only its first
// `sequences` DIF sequences; the next frame follows at once.
inline Bytes frameCut(const Bytes& stream, size_t frame, size_t frameBytes, int sequences) {
    Bytes cut(stream.begin(),
              stream.begin() +
                  static_cast<ptrdiff_t>(frame * frameBytes +
                                         static_cast<size_t>(sequences) * kRawSequenceBytes));
    cut.insert(cut.end(), stream.begin() + static_cast<ptrdiff_t>((frame + 1) * frameBytes),
               stream.end());
    return cut;
}

}  // namespace zeb::test
