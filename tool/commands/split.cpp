// dvstill split: one raw DV file per recording of a stream, its frames
// copied as they were read.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "commands/command.h"
#include "common/common.h"
#include "common/interrupt.h"
#include "input/sources.h"
#include "picture/naming.h"
#include "tape/continuity.h"
#include "tape/frames.h"

namespace dvstill {
namespace {

namespace fs = std::filesystem;

struct SplitOptions {
    std::string source;
    std::string outputFolder;
    std::string nameTemplate;  // "" for the recording's date and time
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
};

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
        ContinuityTracker tracker;
        readSourceFrames(source, [&](SourceFrame& frame) {
            const FrameFacts facts = frameFacts(frame);
            const Continuity continuity = tracker.next(frame.index, facts);
            if (piece_.file == nullptr || continuity.recordingBreak) {
                finishPiece();
                startPiece(source, frame, facts);
            }
            const zeb::AssembledFrame& raw = frame.frame;
            const size_t bytes = raw.system != 0
                                     ? static_cast<size_t>(zeb::rawFrameBytes(raw.system))
                                     : raw.data.size();
            piece_.file->write(raw.data.data(), std::min(bytes, raw.data.size()));
            ++piece_.frames;
            if (raw.system != 0) {
                piece_.system = raw.system;
            }
            return !interrupted();
        });
        stopWhenInterrupted();
        finishPiece();
        if (files_ == 0) {
            throw Failure(sourceName(options_.source) + " holds no frame");
        }
        return kExitOk;
    }

  private:
    void startPiece(const Source& source, const SourceFrame& frame, const FrameFacts& facts) {
        PictureFacts named;
        named.source = source.path;
        named.frame = frame.index;
        named.packs = facts.packs;
        std::string base;
        if (!options_.nameTemplate.empty()) {
            base = names_.expand(named);
        } else if (facts.recorded) {
            base = NameTemplate::parse("{date}_{time}").expand(named);
        } else {
            base = NameTemplate::parse("{stem}-{frame:06}").expand(named);
        }
        const std::string name = book_.takeFree(base, ".dv", frameLabel(source, frame.index));
        piece_ = Piece{};
        piece_.path = (fs::path(options_.outputFolder) / name).string();
        checkDestination(options_.source, piece_.path);
        piece_.firstFrame = frame.index;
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
            std::printf("%s: frames %lld-%lld, %s (%lld frames)\n", piece_.path.c_str(),
                        static_cast<long long>(piece_.firstFrame),
                        static_cast<long long>(piece_.firstFrame + piece_.frames - 1),
                        lengthText(piece_.frames, piece_.system).c_str(),
                        static_cast<long long>(piece_.frames));
        }
    }

    const SplitOptions& options_;
    NameTemplate names_;
    NameBook book_;
    Piece piece_;
    int64_t files_ = 0;
};

class SplitCommand : public Command {
  public:
    explicit SplitCommand(CLI::App& app) {
        command_ = app.add_subcommand(
            "split", "write one raw DV file per recording of a stream, its frames as read");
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
