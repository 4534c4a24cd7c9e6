// dvstill convert: one DV still, DC preview or frame of a DV stream into a
// picture.
#include <cstdio>
#include <thread>

#include "commands/batch.h"
#include "commands/command.h"
#include "commands/index.h"
#include "commands/options.h"
#include "common/interrupt.h"
#include "input/sources.h"
#include "picture/picture.h"
#include "pipeline/salvage.h"
#include "tape/frames.h"
#include "tape/pass_merge.h"
#include "tape/siting.h"

namespace dvstill {
namespace {

// Past four threads a single still gains little: its serial steps (reading,
// de-interlacing, the file) take over.
int32_t defaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores > 4 ? 4 : static_cast<int32_t>(cores);
}

// `again`: the stream was read once already (to choose the best frame),
// and what that read told is not told again.
void runConvert(const std::string& source, const std::string& destination, const FramePoint& point,
                const ConvertFlags& flags, const std::string& maps, bool strict,
                const std::vector<std::string>& passes, int32_t threads, bool again) {
    checkDestination(source, destination);
    for (const std::string& pass : passes) {
        checkDestination(pass, destination);
    }
    PictureOptions options = flags.picture(destination);
    requireQualityFits(options);
    Source recognised = recogniseSource(source);
    mergeWithPasses(recognised, passes);
    recognised.skipsTold = again;
    requireSingleFrame(recognised, asksAnotherFrame(point));
    zeb::Converter converter(findMapFolder(maps));
    converter.settings.threads = threads;
    if (recognised.kind != SourceKind::RawStream && recognised.kind != SourceKind::Container) {
        if (options.errorMap) {
            throw Failure("--error-map is for frames of streams (raw DV, AVI, QuickTime, Matroska)",
                          kExitUsage);
        }
        // A still's own frame decides its siting, as the library would.
        convertToPicture(converter, recognised, destination, options);
        return;
    }
    // A stream that can be read twice is judged on the seconds from the
    // frame on, as batch judges the seconds from the first frame it takes,
    // so that both make the same picture of a frame.
    const bool onItsOwn = findsSiting(options) && recognised.stream != nullptr;
    const bool fromFrame =
        findsSiting(options) && !onItsOwn && recognised.kind == SourceKind::RawStream;
    if (findsSiting(options) && !onItsOwn && !fromFrame) {
        options = withSiting(options, surveySource(converter, recognised));
    }
    // The frames around it too: a damaged frame is concealed from them first.
    const ChosenFrame chosen = findFrame(recognised, point, true);
    if (fromFrame) {
        options = withSiting(options, surveyFrom(converter, recognised, chosen.frame.frame.offset));
    }
    if (onItsOwn) {
        // Standard input is read once: the frame and the frames just around
        // it, of the same shot, decide the siting together.
        SitingSurveyor surveyor(converter);
        for (const SourceFrame* frame :
             {&chosen.frame, chosen.neighbours.previous.get(), chosen.neighbours.next.get()}) {
            if (frame != nullptr && frame->frame.condition == zeb::RawFrameCondition::Complete) {
                surveyor.add(frame->frame.system, frame->frame.data);
            }
        }
        options = withSiting(options, surveyor.choice());
    }
    zeb::FrameSalvager salvager(converter);
    const zeb::AssembledFrame& frame = chosen.frame.frame;
    if (frame.condition != zeb::RawFrameCondition::Complete && chosen.reference != nullptr) {
        // What the frame lost is concealed from the last undamaged frame before it.
        rememberFrame(converter, salvager, *chosen.reference, options);
    }
    const std::string warning = convertSourceFrame(converter, &salvager, recognised, chosen.frame,
                                                   destination, options, strict, chosen.neighbours);
    if (!warning.empty()) {
        std::fprintf(stderr, "dvstill: warning: %s\n", warning.c_str());
    }
}

class ConvertCommand : public Command {
  public:
    explicit ConvertCommand(CLI::App& app) {
        command_ = app.add_subcommand("convert",
                                      "convert one DV still, DC preview or frame of a DV stream");
        command_
            ->add_option("SRC", source_,
                         "a DvfFile, a DcFile, a raw DV stream (- for standard input) or DV in "
                         "AVI, QuickTime or Matroska")
            ->type_name("FILE")
            ->required();
        command_->add_option("DST", destination_, "the picture to write; - for standard output")
            ->type_name("FILE")
            ->required();
        frame_.addTo(command_);
        command_->add_flag("--strict", strict_, kStrictHelp);
        command_
            ->add_option("--pass", passes_,
                         "another pass of the same tape: the frames are those of the merge of "
                         "SRC and every --pass, in memory (repeatable)")
            ->type_name("FILE");
        command_
            ->add_option("--threads", threads_,
                         "threads the one conversion runs on, 1 to 64 (default: one per core, "
                         "at most 4); every count gives the same picture")
            ->check(CLI::Range(1, zeb::WorkerPool::kMostThreads));
        flags_.addTo(command_,
                     "bmp, png or jpeg (default: from DST's extension, .bmp, .png, .jpg or .jpeg; "
                     "bmp without one)");
        best_ = std::make_unique<BestFrameOption>(command_);
        command_->get_option("--best")
            ->excludes(command_->get_option("--timecode"))
            ->excludes(command_->get_option("--at"));
    }

    int run(const ToolContext& context) override {
        // The choice of --best keeps the signals' default; the conversion
        // looks at the signals' flag.
        if (best_->given()) {
            frame_.index = best_->frameOf(source_, findMapFolder(context.maps), passes_);
        }
        installInterruptHandler();
        const int32_t threads = threads_ != 0 ? threads_ : defaultThreads();
        runConvert(source_, destination_, frame_.point(), flags_, context.maps, strict_, passes_,
                   threads, best_->given());
        return kExitOk;
    }

  private:
    std::string source_;
    std::string destination_;
    std::vector<std::string> passes_;
    FrameFlags frame_;
    ConvertFlags flags_;
    bool strict_ = false;
    int32_t threads_ = 0;  // 0: defaultThreads()
    std::unique_ptr<BestFrameOption> best_;
};

}  // namespace

std::unique_ptr<Command> makeConvertCommand(CLI::App& app) {
    return std::make_unique<ConvertCommand>(app);
}

}  // namespace dvstill
