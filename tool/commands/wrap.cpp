// dvstill wrap: store one frame of a raw DV stream as a DvfFile.
#include "commands/command.h"
#include "commands/options.h"
#include "common/common.h"
#include "common/interrupt.h"
#include "input/sources.h"
#include "tape/frames.h"

namespace dvstill {
namespace {

// Takes the same path as runThumb, except that the frame's bytes are stored without conversion and
// only stream sources are accepted.
void runWrap(const std::string& source, const std::string& destination, const FramePoint& point,
             bool noClobber, bool allowDamaged) {
    checkDestination(source, destination);
    const Source recognised = recogniseSource(source);
    // The kind is tested before a frame is asked for, so that a source of another kind is refused
    // with a message that says what it was recognised as.
    if (recognised.kind != SourceKind::RawStream && recognised.kind != SourceKind::Container) {
        throw Failure(sourceName(source) + " is a " + kindName(recognised.kind) +
                      ", not a DV stream");
    }
    // The frame is extracted in full before writeWholeFile runs, as it is an argument of the call:
    // if that throws, the destination has not been opened.
    writeWholeFile(destination, undamagedStillBytes(recognised, point, "a DvfFile", allowDamaged),
                   noClobber);
}

// The constructor only binds options to members; their values are set when the command line is
// parsed, so they are read in run() and not before.
class WrapCommand : public Command {
  public:
    explicit WrapCommand(CLI::App& app) {
        command_ = app.add_subcommand("wrap", "store one frame of a raw DV stream as a DvfFile");
        command_->add_option("SRC", source_, "a raw DV stream or DV in a container")
            ->type_name("FILE")
            ->required();
        command_->add_option("DST", destination_, "the DvfFile to write; - for standard output")
            ->type_name("FILE")
            ->required();
        frame_.addTo(command_);
        command_->add_flag("--no-clobber", noClobber_, "never replace an existing file");
        command_->add_flag("--allow-damaged", allowDamaged_,
                           "store a damaged frame too, as it was found (the deck's flags stay "
                           "in its blocks; lost blocks are zeros)");
    }

    int run(const ToolContext&) override {
        installInterruptHandler();
        runWrap(source_, destination_, frame_.point(), noClobber_, allowDamaged_);
        return kExitOk;
    }

  private:
    std::string source_;
    std::string destination_;
    FrameFlags frame_;
    bool noClobber_ = false;
    // Stays false unless --allow-damaged is given, so storing a damaged frame has to be asked for.
    bool allowDamaged_ = false;
};

}  // namespace

// The command lives on the heap, so the member addresses given to CLI11 stay valid when the
// pointer is moved.
std::unique_ptr<Command> makeWrapCommand(CLI::App& app) {
    return std::make_unique<WrapCommand>(app);
}

}  // namespace dvstill
