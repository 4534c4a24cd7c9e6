// dvstill: converts DV stills, DC previews and frames of raw DV streams
// into BMP, PNG or JPEG pictures with the ZEB_DV16 library, and tells what such a
// file holds.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "batch.h"
#include "common.h"
#include "damage_report.h"
#include "frames.h"
#include "index.h"
#include "info.h"
#include "interrupt.h"
#include "picture.h"
#include "pipeline/salvage.h"
#include "sources.h"
#include "toolkit/dc_file_maker.h"

#ifndef ZEB_VERSION
// Used by --version when the build does not define ZEB_VERSION.
#define ZEB_VERSION "unknown"
#endif

namespace dvstill {
namespace {

// The names must match the list that --deinterlace accepts below: picture() looks them up with
// at(), which throws for a name missing here.
const std::map<std::string, int32_t> kDeinterlaceModes = {
    {"none", 0}, {"average", 1}, {"adaptive-even", 2}, {"adaptive-odd", 3}};

// The options that every converting subcommand shares.
struct ConvertFlags {
    // The defaults below matter beyond parsing: picture() compares aspect, size and siting with
    // these very strings to tell whether a high-quality option was changed.
    std::string deinterlace = "none";
    std::string format;  // empty: from the destination's extension (convert) or bmp (batch)
    // Both kinds of value can stand here together, such as high and 85; picture() sorts them out.
    std::vector<std::string> quality;  // exact, high, or a JPEG quality 1..100
    std::string aspect = "full";
    std::string size = "square";
    std::string siting = "dv";
    bool lumaGuidedChroma = false;
    bool noClobber = false;

    // Binds the options to this object's fields, so the object must stay alive and in place until
    // parsing is over. formatHelp differs per command because the default format does.
    void addTo(CLI::App* command, const char* formatHelp) {
        command
            ->add_option("--deinterlace", deinterlace,
                         "de-interlace: none (default), average (line averaging), adaptive-even or "
                         "adaptive-odd")
            ->type_name("MODE")
            ->check(CLI::IsMember({"none", "average", "adaptive-even", "adaptive-odd"}));
        command->add_option("--format", format, formatHelp)
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"bmp", "png", "jpeg", "jpg"}));
        // A vector option would otherwise take several values in a row and could swallow the file
        // names after it. expected(1) limits each --quality to one value, and TakeAll gathers the
        // values of repeated ones.
        command
            ->add_option("--quality", quality,
                         "exact (default: the library's bit-exact picture) or high (accurate "
                         "transform, chroma at its siting, Lanczos-3, full-precision colour); "
                         "and/or the JPEG quality, 1 to 100 (default " +
                             std::to_string(kDefaultJpegQuality) + "); may be given twice")
            ->type_name("Q")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->check([](const std::string& value) -> std::string {
                // For CLI11 an empty string from a check means that the value is valid; any other
                // string is the error message.
                if (value == "exact" || value == "high") {
                    return "";
                }
                // stoi throws for text without a leading number and for numbers too large for an
                // int. Both land in the empty catch and so reach the message below.
                try {
                    size_t used = 0;
                    const int q = std::stoi(value, &used);
                    // stoi stops at the first character that is no digit, so "90x" yields 90 with
                    // used at 2 of 3 characters and is refused here. 0 and 101 fail the range.
                    if (used == value.size() && q >= 1 && q <= 100) {
                        return "";
                    }
                } catch (const std::exception&) {
                }
                return "'" + value + "' is neither exact, high nor a JPEG quality 1 to 100";
            });
        command
            ->add_option("--aspect", aspect,
                         "with --quality high: full (default: all 720 columns, as exact) or itu "
                         "(the BT.601 active picture at its pixel aspect)")
            ->type_name("ASPECT")
            ->check(CLI::IsMember({"full", "itu"}));
        command
            ->add_option("--size", size,
                         "with --quality high: square (default) or native (720 columns, the pixel "
                         "aspect in the PNG's pHYs)")
            ->type_name("SIZE")
            ->check(CLI::IsMember({"square", "native"}));
        command
            ->add_option("--chroma-siting", siting,
                         "with --quality high: dv (default: where DV puts its chroma samples, as "
                         "camcorders record them), centred (ordinary 4:2:0 and 4:1:1 planes "
                         "fed to an encoder) or field-centred (625 lines: 4:2:0 made within "
                         "each field, as interlaced converters make it)")
            ->type_name("SITING")
            ->check(CLI::IsMember({"dv", "centred", "field-centred"}));
        command->add_flag("--luma-guided-chroma", lumaGuidedChroma,
                          "with --quality high: chroma upsampled along the luma");
        command->add_flag("--no-clobber", noClobber,
                          "never replace an existing picture (that picture fails)");
    }

    // Turns the parsed strings into PictureOptions, so it may run only after parsing. An empty
    // destination, as batch passes, means there is no extension to choose the format from, and BMP
    // is taken. Throws a Failure with the usage exit code when options do not fit together.
    PictureOptions picture(const std::string& destination) const {
        PictureOptions options;
        options.mode = kDeinterlaceModes.at(deinterlace);
        if (format.empty()) {
            options.format = destination.empty() ? PictureFormat::Bmp : formatFromName(destination);
        } else if (format == "png") {
            options.format = PictureFormat::Png;
        } else if (format == "jpeg" || format == "jpg") {
            options.format = PictureFormat::Jpeg;
        } else {
            options.format = PictureFormat::Bmp;
        }
        // Words set the kind of output and numbers the JPEG quality, each leaving the other alone:
        // "high" and "85" give High at 85. Of two values of the same sort the later one wins. stoi
        // cannot fail here, because the check above let only whole numbers from 1 to 100 through.
        for (const std::string& value : quality) {
            if (value == "exact" || value == "high") {
                options.outputQuality =
                    value == "high" ? zeb::OutputQuality::High : zeb::OutputQuality::Exact;
            } else {
                options.quality = std::stoi(value);
            }
        }
        const bool high = options.outputQuality == zeb::OutputQuality::High;
        // Options that have no effect on exact output are refused instead of silently ignored. The
        // test compares with the defaults, so an explicit --aspect full is accepted without
        // --quality high.
        if (!high && (aspect != "full" || size != "square" || siting != "dv" || lumaGuidedChroma)) {
            throw Failure(
                "--aspect, --size, --chroma-siting and --luma-guided-chroma apply to "
                "--quality high",
                kExitUsage);
        }
        // The parser has limited the strings to the listed names, so the last choice of each
        // expression stands for the default.
        options.high.aspect = aspect == "itu" ? zeb::PictureAspect::Itu : zeb::PictureAspect::Full;
        options.high.size = size == "native" ? zeb::PictureSize::Native : zeb::PictureSize::Square;
        options.high.siting = siting == "centred"         ? zeb::ChromaSiting::Centred
                              : siting == "field-centred" ? zeb::ChromaSiting::FieldCentred
                                                          : zeb::ChromaSiting::Dv;
        options.high.lumaGuidedChroma = lumaGuidedChroma;
        options.noClobber = noClobber;
        return options;
    }
};

// Which frame of a stream convert, wrap and thumb take.
struct FrameFlags {
    int64_t index = 0;
    std::string timecode;
    std::string at;

    // The frame can be named in three ways, but only one at a time. CLI11 records an exclusion on
    // both options, so these three calls cover all three pairs.
    void addTo(CLI::App* command) {
        CLI::Option* frame = command->add_option("--frame", index, "frame of a stream (default 0)")
                                 ->type_name("N")
                                 ->check(CLI::NonNegativeNumber);
        CLI::Option* byTimecode =
            command
                ->add_option("--timecode", timecode,
                             "the first frame of this timecode (HH:MM:SS:FF, HH:MM:SS;FF "
                             "drop-frame)")
                ->type_name("TC");
        CLI::Option* byTime = command
                                  ->add_option("--at", at,
                                               "the first frame recorded at this time or later "
                                               "(\"YYYY-MM-DD HH:MM:SS\")")
                                  ->type_name("TIME");
        frame->excludes(byTimecode)->excludes(byTime);
        byTimecode->excludes(byTime);
    }

    // With none of the options given this is frame 0. The order of the tests decides nothing
    // between the options themselves, since the parser refuses two together.
    FramePoint point() const {
        if (!timecode.empty()) {
            return frameAtTimecode(timecode);
        }
        if (!at.empty()) {
            return frameRecordedAt(at);
        }
        return frameAtIndex(index);
    }
};

// A timecode or time counts as a request even if it would lead to the first frame. --frame 0
// cannot be told from the default, so it does not count.
bool asksAnotherFrame(const FramePoint& point) {
    return point.by != FramePoint::By::Index || point.index != 0;
}

// Converts one picture. Destination and options are checked before the source is opened, so a
// usage mistake is reported without reading any input. Stills and previews go straight to
// convertToPicture; for a stream the wanted frame must first be found, and damage in it may be
// concealed.
void runConvert(const std::string& source, const std::string& destination, const FramePoint& point,
                const ConvertFlags& flags, const std::string& maps, bool strict) {
    checkDestination(source, destination);
    const PictureOptions options = flags.picture(destination);
    requireQualityFits(options);
    const Source recognised = recogniseSource(source);
    requireSingleFrame(recognised, asksAnotherFrame(point));
    zeb::Converter converter(findMapFolder(maps));
    if (recognised.kind != SourceKind::RawStream && recognised.kind != SourceKind::Container) {
        convertToPicture(converter, recognised, destination, options);
        return;
    }
    // Neighbouring frames are asked for only when the picture options make use of them.
    const ChosenFrame chosen = findFrame(recognised, point, usesNeighbours(options));
    zeb::FrameSalvager salvager(converter);
    const zeb::AssembledFrame& frame = chosen.frame.frame;
    // A complete frame needs nothing from an earlier one. A damaged frame without an undamaged one
    // before it has no reference and is converted with the salvager as it is.
    if (frame.condition != zeb::RawFrameCondition::Complete && chosen.reference != nullptr) {
        // What the frame lost is concealed from the last undamaged frame before it.
        rememberFrame(converter, salvager, *chosen.reference, options);
    }
    const std::string warning = convertSourceFrame(converter, &salvager, recognised, chosen.frame,
                                                   destination, options, strict, chosen.neighbours);
    // The picture is made despite the warning, which goes to stderr because stdout may be carrying
    // the picture itself.
    if (!warning.empty()) {
        std::fprintf(stderr, "dvstill: warning: %s\n", warning.c_str());
    }
}

// The DvfFile bytes of a DV still (the file itself) or of the frame of a
// stream that `point` names, whose blocks must all have been found: a
// DvfFile keeps no record of what a frame lost, so `made` (what is made of
// it) is made of undamaged frames only.
Bytes stillBytes(const Source& source, const FramePoint& point, const char* made) {
    requireSingleFrame(source, asksAnotherFrame(point));
    if (source.kind == SourceKind::DvStill) {
        // As much as the converter reads; a 525-line still ends after 10 sequences.
        Bytes bytes = sourceBytes(source, zeb::kDvfFileBytes625);
        if (source.system == zeb::kSystem525 &&
            bytes.size() > static_cast<size_t>(zeb::kDvfFileBytes525)) {
            // Drops whatever follows the 10 sequences, so a 525-line still stored in a 143072-byte
            // file comes out as 119232 bytes. A shorter file is returned at its own length, and
            // the caller has to cope with that.
            bytes.resize(zeb::kDvfFileBytes525);
        }
        return bytes;
    }
    if (source.kind == SourceKind::DcPreview) {
        throw Failure(sourceName(source.path) + " is a DC preview, not a DV frame");
    }
    const ChosenFrame chosen = findFrame(source, point);
    // An empty text means undamaged. The check comes before wrapping, since the wrapped bytes
    // could no longer show the loss.
    const std::string damage = damageText(source, chosen.frame);
    if (!damage.empty()) {
        throw Failure(damage + "; " + made +
                      " is made of undamaged frames only (convert conceals what a frame lost)");
    }
    return wrapSourceFrame(source, chosen.frame);
}

// Stores a stream's frame as a DvfFile. Other kinds are turned away here because stillBytes would
// accept a still and merely copy it.
void runWrap(const std::string& source, const std::string& destination, const FramePoint& point,
             bool noClobber) {
    checkDestination(source, destination);
    const Source recognised = recogniseSource(source);
    if (recognised.kind != SourceKind::RawStream && recognised.kind != SourceKind::Container) {
        throw Failure(sourceName(source) + " is a " + kindName(recognised.kind) +
                      ", not a DV stream");
    }
    writeWholeFile(destination, stillBytes(recognised, point, "a DvfFile"), noClobber);
}

// Makes a DC preview from a still or a stream's frame; stillBytes brings both to the same form, so
// makeDcFile needs no distinction. Nothing is written unless that succeeds.
void runThumb(const std::string& source, const std::string& destination, const FramePoint& point,
              bool noClobber) {
    checkDestination(source, destination);
    const Source recognised = recogniseSource(source);
    const Bytes dvf = stillBytes(recognised, point, "a DC preview");
    Bytes dc;
    // This also catches a still that is too short, which stillBytes passes on unchecked.
    if (zeb::makeDcFile(dvf.data(), dvf.size(), &dc) != zeb::StatusOk) {
        const bool stream =
            recognised.kind == SourceKind::RawStream || recognised.kind == SourceKind::Container;
        throw Failure("cannot make a DC preview of " +
                      (stream ? sourceName(source) + " frame " + point.text : sourceName(source)) +
                      ": not a complete DV still");
    }
    writeWholeFile(destination, dc, noClobber);
}

// Declares the command line, parses it, runs the chosen subcommand and turns the outcome into an
// exit status. CLI11 keeps references to the variables bound here, so they must all outlive the
// parse call.
int run(int argc, char** argv) {
    CLI::App app{
        "Converts DV stills (DvfFile), DC previews (DcFile) and frames of DV streams (raw, "
        "or in AVI, QuickTime or Matroska) into BMP, PNG or JPEG pictures.",
        "dvstill"};
    app.set_version_flag("--version", std::string("dvstill ") + ZEB_VERSION);
    // Exactly one subcommand runs per call. That is why several of them can share source,
    // destination, frame, flags and strict without disturbing each other.
    app.require_subcommand(1);
    app.fallthrough();  // --maps may follow the subcommand
    std::string maps;
    app.add_option("--maps", maps,
                   "folder of DV_NTSC.map and DV_PAL.map (default: $ZEB_DV16_MAPS, the "
                   "program's folder, the installed data folder, the current folder)")
        ->type_name("DIR");

    std::string source;
    std::string destination;
    FrameFlags frame;
    ConvertFlags flags;
    bool strict = false;
    const char* strictHelp =
        "refuse damaged frames instead of concealing what they lost (by default a damaged or "
        "cut frame still gives a picture, with a warning)";

    CLI::App* convert =
        app.add_subcommand("convert", "convert one DV still, DC preview or frame of a DV stream");
    convert
        ->add_option("SRC", source,
                     "a DvfFile, a DcFile, a raw DV stream (- for standard input) or DV in AVI, "
                     "QuickTime or Matroska")
        ->type_name("FILE")
        ->required();
    convert->add_option("DST", destination, "the picture to write; - for standard output")
        ->type_name("FILE")
        ->required();
    frame.addTo(convert);
    convert->add_flag("--strict", strict, strictHelp);
    flags.addTo(convert,
                "bmp, png or jpeg (default: from DST's extension, .bmp, .png, .jpg or .jpeg; "
                "bmp without one)");
    // Adds --best to convert. This must come before the get_option calls below, which throw when
    // the named option does not exist yet; --timecode and --at were added by frame.addTo.
    const BestFrameOption best(convert);
    // --best hands over its choice through frame.index, but point() prefers a timecode or time to
    // the index, so either would override the choice.
    convert->get_option("--best")
        ->excludes(convert->get_option("--timecode"))
        ->excludes(convert->get_option("--at"));

    BatchOptions batch;
    std::string frames = "all";
    CLI::App* batchCommand = app.add_subcommand(
        "batch", "convert many files, or every frame of raw DV streams, on several threads");
    batchCommand
        ->add_option("SRC", batch.inputs,
                     "DvfFiles, DcFiles, raw DV streams (- for standard input) or DV in "
                     "containers")
        ->type_name("FILE")
        ->required();
    batchCommand->add_option("--output-dir", batch.outputFolder, "folder for the pictures")
        ->type_name("DIR")
        ->required();
    // The help text already names the range, so the empty description keeps CLI11 from printing
    // its own version of it beside the option.
    batchCommand
        ->add_option("--jobs", batch.jobs, "worker threads, 1 to 1024 (default: one per core)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u).description(""));
    batchCommand
        ->add_option("--frames", frames,
                     "frames of streams: all (default), N, A-B, a timecode or a range of them "
                     "(01:02:03:04-01:02:03:10), a recording time or a range of them")
        ->type_name("RANGE");
    batchCommand->add_flag("--strict", batch.strict, strictHelp);
    batchCommand->add_flag("--quiet", batch.quiet, "no progress bar and no summary");
    batchCommand->add_flag("--verbose", batch.verbose, kVerboseHelp);
    std::string nameTemplate;
    // Kept so that its count can tell later whether a template was given.
    CLI::Option* nameOption =
        batchCommand
            ->add_option(
                "--name", nameTemplate,
                "picture names, e.g. \"{stem}-{frame:06}\", of {stem}, {frame}, {frame:0N}, "
                "{timecode}, {date} and {time}")
            ->type_name("TEMPLATE");
    flags.addTo(batchCommand, "bmp (default), png or jpeg");

    bool json = false;
    CLI::App* info = app.add_subcommand("info", "tell what a DV file holds");
    info->add_option("SRC", source,
                     "a DvfFile, a DcFile, a raw DV stream (- for standard input) or DV in a "
                     "container")
        ->type_name("FILE")
        ->required();
    info->add_flag("--json", json, "print JSON");

    bool noClobber = false;
    IndexCommand index(app);

    CLI::App* wrap = app.add_subcommand("wrap", "store one frame of a raw DV stream as a DvfFile");
    wrap->add_option("SRC", source, "a raw DV stream or DV in a container")
        ->type_name("FILE")
        ->required();
    wrap->add_option("DST", destination, "the DvfFile to write; - for standard output")
        ->type_name("FILE")
        ->required();
    frame.addTo(wrap);
    wrap->add_flag("--no-clobber", noClobber, "never replace an existing file");

    CLI::App* thumb = app.add_subcommand("thumb", "make the DcFile of a DV still or raw DV frame");
    thumb->add_option("SRC", source, "a DvfFile, a raw DV stream or DV in a container")
        ->type_name("FILE")
        ->required();
    thumb->add_option("DST", destination, "the DcFile to write; - for standard output")
        ->type_name("FILE")
        ->required();
    frame.addTo(thumb);
    thumb->add_flag("--no-clobber", noClobber, "never replace an existing file");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version also arrive as exceptions. exit() prints the matching text and
        // returns 0 for them, while CLI11's various error codes are all folded into kExitUsage.
        const int code = app.exit(error);
        return code == 0 ? kExitOk : kExitUsage;
    }

    try {
        // The commands whose loops look at the signals' flag; the others
        // (index, convert's choice of --best) keep the signals' default.
        if (!index.parsed() && !best.given()) {
            installInterruptHandler();
        }
        if (convert->parsed()) {
            // The search for the best frame runs with the default signal action. The handler is
            // installed once the index is known, so that it covers the conversion.
            if (best.given()) {
                frame.index = best.frameOf(source, findMapFolder(maps));
                installInterruptHandler();
            }
            runConvert(source, destination, frame.point(), flags, maps, strict);
        } else if (batchCommand->parsed()) {
            batch.frames = parseFrameSelection(frames);
            // The empty destination makes BMP the default, as batch has a folder and no single
            // file name to go by.
            batch.picture = flags.picture("");
            // picture() returns Bmp both by default and on request, so this flag carries the
            // difference to runBatch.
            batch.formatGiven = !flags.format.empty();
            // Without --name the template is not parsed, and batch.names keeps its initial value.
            if (nameOption->count() > 0) {
                batch.names = NameTemplate::parse(nameTemplate);
            }
            batch.mapFolder = findMapFolder(maps);
            // Batch and index return their own status from here and so skip the interruption check
            // at the end.
            return runBatch(batch);
        } else if (index.parsed()) {
            return index.run(findMapFolder(maps));
        } else if (info->parsed()) {
            printInfo(source, json);
        } else if (wrap->parsed()) {
            runWrap(source, destination, frame.point(), noClobber);
        } else if (thumb->parsed()) {
            runThumb(source, destination, frame.point(), noClobber);
        }
    } catch (const Failure& failure) {
        std::fprintf(stderr, "dvstill: %s\n", failure.what());
        return failure.exitCode();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "dvstill: %s\n", failure.what());
        return kExitFailed;
    }
    if (interrupted()) {
        // A signal came while the last picture or file was being finished.
        std::fprintf(stderr, "dvstill: interrupted\n");
        // 128 plus the signal's number, as shells report it: 130 after SIGINT (2) and 143 after
        // SIGTERM (15).
        return interruptExitStatus();
    }
    return kExitOk;
}

}  // namespace
}  // namespace dvstill

int main(int argc, char** argv) {
    return dvstill::run(argc, argv);
}
