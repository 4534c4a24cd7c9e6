// dvstill split: one raw DV file per recording of a stream, or per shot as
// index finds them, its frames copied as they were read.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "commands/command.h"
#include "common/common.h"
#include "common/interrupt.h"
#include "input/sources.h"
#include "picture/naming.h"
#include "tape/continuity.h"
#include "tape/frames.h"
#include "tape/shot_scanner.h"

namespace dvstill {
namespace {

namespace fs = std::filesystem;

struct SplitOptions {
    std::string source;
    std::string outputFolder;
    std::string nameTemplate;  // "" for the recording's date and time
    bool shots = false;        // one file per shot rather than per recording
    bool noClobber = false;
    bool quiet = false;
};

// The recording being written: its file, and what it holds so far.
struct Piece {
    std::unique_ptr<OutputFile> file;
    std::string path;
    int64_t firstFrame = 0;
    int64_t frames = 0;
    zeb::DvSystem system = 0;
    int64_t shot = 0;  // with --shots, its number from 1 (the index's for this stream)
    zeb::ShotStart start = zeb::ShotStart::First;  // and what started it
};

// A frame read whose shot is not known yet: the shot scanner tells whether
// a frame starts a shot only once the frame after it is in.
struct HeldFrame {
    int64_t index = 0;
    FrameFacts facts;
    std::vector<uint8_t> bytes;
    zeb::DvSystem system = 0;
};

// The bytes of a frame that go into the file: the frame's whole size where
// its system is known, else what was read of it.
size_t frameBytes(const zeb::AssembledFrame& raw) {
    const size_t bytes =
        raw.system != 0 ? static_cast<size_t>(zeb::rawFrameBytes(raw.system)) : raw.data.size();
    return std::min(bytes, raw.data.size());
}

class Splitter {
  public:
    explicit Splitter(const SplitOptions& options) : options_(options) {
        if (!options.nameTemplate.empty()) {
            names_ = NameTemplate::parse(options.nameTemplate);
        }
    }

    int run() {
        const Source source = recogniseSource(options_.source);
        if (source.kind != SourceKind::RawStream && source.kind != SourceKind::Container) {
            throw Failure(sourceName(options_.source) + " is a " + kindName(source.kind) +
                          ", not a DV stream");
        }
        std::error_code ec;
        fs::create_directories(options_.outputFolder, ec);
        if (!fs::is_directory(options_.outputFolder)) {
            throw Failure("cannot create the output folder " + quote(options_.outputFolder) + ": " +
                          (ec ? ec.message() : std::string("not a folder")));
        }
        if (options_.shots) {
            splitByShot(source);
        } else {
            splitByRecording(source);
        }
        stopWhenInterrupted();
        finishPiece();
        if (files_ == 0) {
            throw Failure(sourceName(options_.source) + " holds no frame");
        }
        return kExitOk;
    }

  private:
    void splitByRecording(const Source& source) {
        ContinuityTracker tracker;
        readSourceFrames(source, [&](SourceFrame& frame) {
            const FrameFacts facts = frameFacts(frame);
            const Continuity continuity = tracker.next(frame.index, facts);
            if (piece_.file == nullptr || continuity.recordingBreak) {
                finishPiece();
                startPiece(source, frame.index, facts);
            }
            write(frame.frame.data.data(), frameBytes(frame.frame), frame.frame.system);
            return !interrupted();
        });
    }

    // The shots are the index's: each frame goes to the scanner, and is
    // held until the scanner has told which shot it is in (one frame later;
    // at the end the last frame may start a shot of its own).
    void splitByShot(const Source& source) {
        zeb::ShotScanner scanner(1);
        std::deque<HeldFrame> held;
        int64_t added = 0;           // frames handed to the scanner: its numbering
        std::vector<uint8_t> spare;  // the bytes of a frame written, for the next one read
        int64_t written = 0;
        // Writes the frames held up to `lastFrame` of the scanner's count
        // into the open shot's file (started at the first of them).
        const auto writeHeld = [&](int64_t lastFrame) {
            while (!held.empty() && written <= lastFrame) {
                HeldFrame& frame = held.front();
                if (piece_.file == nullptr) {
                    startPiece(source, frame.index, frame.facts);
                    piece_.shot = ++shots_;
                }
                write(frame.bytes.data(), frame.bytes.size(), frame.system);
                spare = std::move(frame.bytes);
                held.pop_front();
                ++written;
            }
        };
        const auto closeShot = [&](const zeb::ScannedShot& shot) {
            writeHeld(shot.summary.lastFrame);
            piece_.start = shot.summary.start;
            finishPiece();
        };
        readSourceFrames(source, [&](SourceFrame& frame) {
            HeldFrame next;
            next.index = frame.index;
            next.facts = frameFacts(frame);
            next.system = frame.frame.system;
            next.bytes = std::move(spare);
            next.bytes.assign(frame.frame.data.data(),
                              frame.frame.data.data() + frameBytes(frame.frame));
            if (std::optional<zeb::ScannedShot> closed = scanner.add(frame.frame)) {
                closeShot(*closed);
            }
            held.push_back(std::move(next));
            // Every frame before this one is in the open shot now.
            writeHeld(added - 1);
            ++added;
            return !interrupted();
        });
        if (interrupted()) {
            return;
        }
        for (const zeb::ScannedShot& shot : scanner.finish()) {
            closeShot(shot);
        }
    }

    void write(const uint8_t* bytes, size_t size, zeb::DvSystem system) {
        piece_.file->write(bytes, size);
        ++piece_.frames;
        if (system != 0) {
            piece_.system = system;
        }
    }

    void startPiece(const Source& source, int64_t index, const FrameFacts& facts) {
        PictureFacts named;
        named.source = source.path;
        named.frame = index;
        named.packs = facts.packs;
        std::string base;
        if (!options_.nameTemplate.empty()) {
            base = names_.expand(named);
        } else if (facts.recorded) {
            base = NameTemplate::parse("{date}_{time}").expand(named);
        } else {
            base = NameTemplate::parse("{stem}-{frame:06}").expand(named);
        }
        if (options_.shots) {
            char shot[32];
            std::snprintf(shot, sizeof shot, "-shot%04lld", static_cast<long long>(shots_ + 1));
            base += shot;
        }
        const std::string name = book_.takeFree(base, ".dv", frameLabel(source, index));
        piece_ = Piece{};
        piece_.path = (fs::path(options_.outputFolder) / name).string();
        checkDestination(options_.source, piece_.path);
        piece_.firstFrame = index;
        piece_.file = std::make_unique<OutputFile>(piece_.path, options_.noClobber);
    }

    void finishPiece() {
        if (piece_.file == nullptr) {
            return;
        }
        piece_.file->commit();
        piece_.file = nullptr;
        ++files_;
        if (!options_.quiet) {
            std::string shot;
            if (piece_.shot > 0) {
                shot = ", shot " + std::to_string(piece_.shot) + " (" +
                       zeb::shotStartName(piece_.start) + ")";
            }
            std::printf("%s: frames %lld-%lld, %s (%lld %s)%s\n", piece_.path.c_str(),
                        static_cast<long long>(piece_.firstFrame),
                        static_cast<long long>(piece_.firstFrame + piece_.frames - 1),
                        lengthText(piece_.frames, piece_.system).c_str(),
                        static_cast<long long>(piece_.frames),
                        piece_.frames == 1 ? "frame" : "frames", shot.c_str());
        }
    }

    const SplitOptions& options_;
    NameTemplate names_;
    NameBook book_;
    Piece piece_;
    int64_t files_ = 0;
    int64_t shots_ = 0;
};

class SplitCommand : public Command {
  public:
    explicit SplitCommand(CLI::App& app) {
        command_ = app.add_subcommand(
            "split",
            "write one raw DV file per recording (or shot) of a stream, its frames as read");
        command_->add_option("SRC", options_.source, "a raw DV stream or DV in a container")
            ->type_name("FILE")
            ->required();
        command_->add_option("--output-dir", options_.outputFolder, "folder for the DV files")
            ->type_name("DIR")
            ->required();
        command_
            ->add_option("--name", options_.nameTemplate,
                         "file names, of the first frame's {stem}, {frame}, {timecode}, {date} "
                         "and {time} (default: {date}_{time}, or {stem}-{frame:06} without a "
                         "recording date); .dv is added")
            ->type_name("TEMPLATE");
        command_->add_flag("--shots", options_.shots,
                           "one file per shot as index finds them, its number added to the name "
                           "(-shot0001)");
        command_->add_flag("--no-clobber", options_.noClobber, "never replace an existing file");
        command_->add_flag("--quiet", options_.quiet, "no line for each file written");
    }

    int run(const ToolContext&) override {
        installInterruptHandler();
        return Splitter(options_).run();
    }

  private:
    SplitOptions options_;
};

}  // namespace

std::unique_ptr<Command> makeSplitCommand(CLI::App& app) {
    return std::make_unique<SplitCommand>(app);
}

}  // namespace dvstill
