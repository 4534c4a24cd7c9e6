// dvstill merge: several passes (transfers) of one tape merged block by
// block into one raw DV stream, with a report of where each frame's blocks
// came from and what no pass could give.
#include <cstdio>
#include <iostream>

#include "commands/command.h"
#include "common/common.h"
#include "common/interrupt.h"
#include "input/sources.h"
#include "tape/pass_merge.h"

namespace dvstill {
namespace {

// The form also decides where the closing summary goes: after the frames on standard output for
// Text, to standard error for Json and Csv, so that what a program parses holds nothing but the
// report.
enum class ReportForm { Text, Json, Csv };

// Checks every input before the output is opened, then pulls merged frames one at a time, writing
// and reporting each before asking for the next. Only the commit after the loop completes the
// output, so a Failure thrown earlier leaves it uncommitted.
void runMerge(const std::vector<std::string>& inputs, const std::string& output, ReportForm form,
              bool noClobber) {
    if (inputs.size() < 2) {
        throw Failure("merge needs two passes of a tape or more", kExitUsage);
    }
    std::vector<PassRead> passes;
    std::vector<std::string> names;
    for (const std::string& input : inputs) {
        checkDestination(input, output);
        const Source source = recogniseSource(input);
        if (source.kind != SourceKind::RawStream && source.kind != SourceKind::Container) {
            throw Failure(sourceName(input) + " is a " + kindName(source.kind) +
                          ", not a DV stream");
        }
        // Both vectors grow together, so a name's position is that of its pass, which is how the
        // reports can tell the passes apart.
        passes.push_back(sourcePass(source));
        names.push_back(quote(input));
    }
    if (noClobber) {
        refuseToClobber(output);
    }
    OutputFile file(output, noClobber);
    // The passes are moved into the merger, so from here on their count has to come from names.
    PassMerger merger(std::move(passes));
    MergedFrame frame;
    std::ostream& report = std::cout;
    if (form == ReportForm::Csv) {
        report << mergeFrameCsvHeader(names.size());
    } else if (form == ReportForm::Json) {
        report << "{\"frames\": [";
    }
    // Stays false until the first frame: it keeps a comma from opening the JSON array, and after
    // the loop it tells an empty merge from a real one.
    bool any = false;
    while (merger.next(&frame)) {
        file.write(frame.data.data(), frame.data.size());
        switch (form) {
            case ReportForm::Text:
                report << mergeFrameText(frame, names);
                break;
            case ReportForm::Csv:
                report << mergeFrameCsv(frame);
                break;
            case ReportForm::Json:
                // The separator goes before each frame, not after it: three frames get a plain
                // newline, then two commas, and no comma trails before the closing bracket.
                report << (any ? ",\n  " : "\n  ") << mergeFrameJson(frame);
                break;
        }
        any = true;
    }
    if (!any) {
        throw Failure("no DV frame in any of the passes; nothing written to " + quote(output));
    }
    // Comes before the JSON is closed and the totals are printed, so a commit that throws is not
    // followed by a summary of success.
    file.commit();
    if (form == ReportForm::Json) {
        report << "\n], \"totals\": " << mergeTotalsJson(merger.totals(), names) << "}\n";
        std::cerr << mergeSummaryLine(merger.totals());
    } else if (form == ReportForm::Csv) {
        std::cerr << mergeSummaryLine(merger.totals());
    } else {
        report << mergeSummaryLine(merger.totals());
    }
    report.flush();
}

// The constructor ties the options to the members, parsing fills them, and run() reads them
// afterwards, so the object must stay alive and in place from construction until run() returns.
class MergeCommand : public Command {
  public:
    explicit MergeCommand(CLI::App& app) {
        command_ = app.add_subcommand(
            "merge", "merge several passes of one tape block by block into one raw DV stream");
        // The parser is content with a single pass; the minimum of two is enforced in runMerge().
        command_->add_option("PASS", inputs_, "the passes: raw DV streams or DV in containers")
            ->type_name("FILE")
            ->required();
        command_->add_option("-o,--output", output_, "the merged raw DV stream to write")
            ->type_name("FILE")
            ->required();
        auto* json = command_->add_flag("--json", json_, "the report as JSON");
        command_->add_flag("--csv", csv_, "the report as CSV, a row per frame")->excludes(json);
        command_->add_flag("--no-clobber", noClobber_, "never replace an existing file");
    }

    int run(const ToolContext&) override {
        installInterruptHandler();
        runMerge(inputs_, output_,
                 json_  ? ReportForm::Json
                 : csv_ ? ReportForm::Csv
                        : ReportForm::Text,
                 noClobber_);
        return kExitOk;
    }

  private:
    std::vector<std::string> inputs_;
    std::string output_;
    bool json_ = false;
    bool csv_ = false;
    bool noClobber_ = false;
};

}  // namespace

std::unique_ptr<Command> makeMergeCommand(CLI::App& app) {
    return std::make_unique<MergeCommand>(app);
}

}  // namespace dvstill
