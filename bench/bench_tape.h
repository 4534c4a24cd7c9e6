// What zeb_index_bench and zeb_merge_bench share: their arguments, the one
// core they and the programs they start run on, the scratch folder of their
// streams, the best-of timing and the scan of a raw 625-line stream as
// dvstill index reads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zeb_bench {

using Bytes = std::vector<uint8_t>;

// --frames N --runs N --cpu N --dvstill PATH --ffmpeg PATH; the fields hold
// the defaults before parseTapeArgs and the values given after.
struct TapeArgs {
    int64_t frames = 0;
    int runs = 3;
    int cpu = -1;  // below 0: the first core the program may run on
    std::string dvstill;
    std::string ffmpeg = "ffmpeg";
};

// False, after the usage line of `program` on stderr, on an unknown argument
// or one without its value.
bool parseTapeArgs(int argc, char** argv, const char* program, TapeArgs* args);

// Sets *cpu, when below 0, to the first core the program may run on; false,
// with the error on stderr, when the cores cannot be read.
bool firstAllowedCore(const char* program, int* cpu);

// Pins the program, and every program it starts afterwards, to core `cpu`;
// false, with the error on stderr, when it cannot run there.
bool pinToCore(const char* program, int cpu);

// PROGRAM.PID in /dev/shm (the temporary folder without it), made.
std::filesystem::path scratchFolder(const char* program);

Bytes readAll(const std::filesystem::path& path);
void writeAll(const std::filesystem::path& path, const Bytes& bytes);

// The best of `runs` runs in seconds; *ok false and 0 when a run fails.
double secondsOf(const std::function<bool()>& run, int runs, bool* ok);

// True when the shell command exits with status 0.
bool runCommand(const std::string& command);

// RawFrameAssembler + ShotScanner over the raw stream at `path` (DIF blocks
// placed by their IDs): every frame's DCs, packs and damage read, shots found,
// nothing decoded. *shots is the number of shots found; false when the file
// cannot be opened or read.
bool scanStream(const std::filesystem::path& path, int64_t* shots);

}  // namespace zeb_bench
