// dvstill thumb: make the DcFile of a DV still or raw DV frame.
#include "commands/command.h"
#include "commands/options.h"
#include "common/common.h"
#include "common/interrupt.h"
#include "input/sources.h"
#include "picture/dc_file_maker.h"
#include "tape/frames.h"

namespace dvstill {
namespace {

// The order guards the destination: it is compared with the input before anything is read, and
// writeWholeFile opens it only once the whole preview is in memory, so a failure in between leaves
// an existing file as it was.
void runThumb(const std::string& source, const std::string& destination, const FramePoint& point,
              bool noClobber) {
    checkDestination(source, destination);
    const Source recognised = recogniseSource(source);
    const Bytes dvf = undamagedStillBytes(recognised, point, "a DC preview");
    Bytes dc;
    if (zeb::makeDcFile(dvf.data(), dvf.size(), &dc) != zeb::StatusOk) {
        const bool stream =
            recognised.kind == SourceKind::RawStream || recognised.kind == SourceKind::Container;
        // A stream holds many frames, so its message also gives the frame asked for, by the text
        // of `point`; for other kinds the source's name is enough.
        throw Failure("cannot make a DC preview of " +
                      (stream ? sourceName(source) + " frame " + point.text : sourceName(source)) +
                      ": not a complete DV still");
    }
    writeWholeFile(destination, dc, noClobber);
}

// CLI11 keeps references to the members bound here and fills them while parsing, so the object has
// to stay at one address until the command line is parsed.
class ThumbCommand : public Command {
  public:
    explicit ThumbCommand(CLI::App& app) {
        command_ = app.add_subcommand("thumb", "make the DcFile of a DV still or raw DV frame");
        command_->add_option("SRC", source_, "a DvfFile, a raw DV stream or DV in a container")
            ->type_name("FILE")
            ->required();
        command_->add_option("DST", destination_, "the DcFile to write; - for standard output")
            ->type_name("FILE")
            ->required();
        frame_.addTo(command_);
        command_->add_flag("--no-clobber", noClobber_, "never replace an existing file");
    }

    int run(const ToolContext&) override {
        // The handler goes in before the work, as OutputFile polls for the interrupt while it
        // waits for a FIFO's reader.
        installInterruptHandler();
        runThumb(source_, destination_, frame_.point(), noClobber_);
        return kExitOk;
    }

  private:
    std::string source_;
    std::string destination_;
    FrameFlags frame_;
    bool noClobber_ = false;
};

}  // namespace

std::unique_ptr<Command> makeThumbCommand(CLI::App& app) {
    return std::make_unique<ThumbCommand>(app);
}

}  // namespace dvstill
