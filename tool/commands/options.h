// The options that several commands share: how a picture is made
// (convert, batch) and which frame of a stream is meant (convert, wrap,
// thumb).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "picture/burn_in.h"
#include "picture/picture.h"
#include "tape/frames.h"

namespace dvstill {

// The keys must cover every word that the --deinterlace check in ConvertFlags lets through:
// picture() looks them up with at(), which throws std::out_of_range for a missing one.
extern const std::map<std::string, int32_t> kDeinterlaceModes;

// Text burnt into the stills: --burn-in, its font and its corner (convert,
// batch, index).
struct BurnInFlags {
    std::string text;
    std::string font = kDefaultBurnInFont;
    std::string corner = "bottom-right";
    // --burn-in itself: an empty template given is a mistake, not no text.
    CLI::Option* option = nullptr;

    // CLI11 keeps references to the fields and writes to them while parsing, so this struct must
    // not be moved or destroyed before then. A copy made earlier would keep its defaults.
    void addTo(CLI::App* command) {
        option =
            command
                ->add_option("--burn-in", text,
                             "draw this text onto each still, near a bottom corner, e.g. \"{date} "
                             "{time}\" or \"{timecode}\": the fields of --name, read as "
                             "01:02:03:04, 2001-07-04 and 10:20:30 (shifted by --clock-offset); "
                             "a field the frame does not record is left out")
                ->type_name("TEMPLATE");
        // Because of needs(), a font given without --burn-in is a parse error instead of being
        // silently ignored; the corner below follows the same rule.
        command
            ->add_option("--burn-in-font", font,
                         "the font of --burn-in: a fontconfig name (default \"" +
                             std::string(kDefaultBurnInFont) + "\") or a font file")
            ->type_name("FONT")
            ->needs(option);
        command
            ->add_option("--burn-in-corner", corner,
                         "where --burn-in goes: bottom-right (default) or bottom-left")
            ->type_name("CORNER")
            ->check(CLI::IsMember({"bottom-right", "bottom-left"}))
            ->needs(option);
    }

    // The burn-in asked for, its font opened; null without --burn-in.
    std::shared_ptr<const BurnIn> make() const {
        // The count, not the text, shows whether the option was given: an empty template has a
        // count of 1 and goes on to BurnIn. The null test covers flags whose addTo() was never
        // called.
        if (option == nullptr || option->count() == 0) {
            return nullptr;
        }
        return std::make_shared<const BurnIn>(
            text, font,
            corner == "bottom-left" ? BurnInCorner::BottomLeft : BurnInCorner::BottomRight);
    }
};

// The options that every converting subcommand shares.
struct ConvertFlags {
    std::string deinterlace = "none";
    std::string format;  // empty: from the destination's extension (convert) or png (batch)
    // A list because one command line may set both the picture quality and the JPEG quality;
    // picture() sorts the values by their form.
    std::vector<std::string> quality;  // exact, high, or a JPEG quality 1..100
    std::string aspect = "full";
    std::string size = "square";
    std::string siting = "auto";
    bool lumaGuidedChroma = false;
    // -1: 1 at high quality (a still of a stream averaged with the frames
    // around it gains 1.5 to 4 dB on noisy footage, for some 8 times the
    // time of a still alone), else 0.
    int32_t framesAround = -1;
    bool noClobber = false;
    std::string conceal = "full";
    bool errorMap = false;
    std::string clockOffset;
    BurnInFlags burnIn;

    // Each value is checked here against its permitted words or range, which lets picture() treat
    // its last branch as the one word left over. The fields are bound by reference, so the struct
    // has to stay where it is until parsing is done. The help for --format comes from the caller,
    // since the default format differs between commands.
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
        command
            ->add_option("--quality", quality,
                         "high (default: accurate transform, chroma at its siting, Lanczos-3, "
                         "full-precision colour) or exact (the library's bit-exact picture, "
                         "CNVDV's byte for byte); and/or the JPEG quality, 1 to 100 (default " +
                             std::to_string(kDefaultJpegQuality) + "); may be given twice")
            ->type_name("Q")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->check([](const std::string& value) -> std::string {
                // A CLI11 check returns an empty string to accept a value and an error message to
                // refuse it.
                if (value == "exact" || value == "high") {
                    return "";
                }
                // std::stoi throws on text without a leading number and on a number too large for
                // an int; both are swallowed here so that they end in the message below.
                try {
                    size_t used = 0;
                    const int q = std::stoi(value, &used);
                    // Comparing the characters used with the length refuses trailing text: "85x"
                    // converts to 85 but uses 2 of its 3 characters. 0 and 101 convert fully and
                    // fail on the range.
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
                         "with --quality high: auto (default: found from each stream's "
                         "picture, DV's own where it does not tell), dv (where DV puts its "
                         "chroma samples, as camcorders record them), centred (ordinary 4:2:0 "
                         "and 4:1:1 planes fed to an encoder) or field-centred (625 lines: "
                         "4:2:0 made within each field, as interlaced converters make it)")
            ->type_name("SITING")
            ->check(CLI::IsMember({"auto", "dv", "centred", "field-centred"}));
        command->add_flag("--luma-guided-chroma", lumaGuidedChroma,
                          "with --quality high: chroma upsampled along the luma");
        // The range leaves out -1, so a user cannot type it and the field's default remains a sure
        // sign that the option was not given.
        command
            ->add_option("--frames-around", framesAround,
                         "with --quality high, a frame of a stream: 1 averages it with the "
                         "frames just before and after it where they show the same picture, "
                         "aligned by motion (less noise; the default), 0 the frame alone "
                         "(about 8 times faster)")
            ->type_name("N")
            ->check(CLI::Range(0, 1));
        command->add_flag("--no-clobber", noClobber,
                          "never replace an existing picture (that picture fails)");
        command
            ->add_option("--conceal", conceal,
                         "a damaged frame of a stream: full (default: no block takes bits of "
                         "another picture, what has no picture of its own comes from the nearest "
                         "undamaged frame) or none (the library's exact decode)")
            ->type_name("HOW")
            ->check(CLI::IsMember({"full", "none"}));
        command->add_flag("--error-map", errorMap,
                          "also write beside each still of a stream NAME.errors.png, its "
                          "macroblocks tinted by what happened to them (see the manual)");
        command
            ->add_option("--clock-offset", clockOffset,
                         "the camera clock was off by this much: [+|-]D:HH:MM:SS, [+|-]HH:MM:SS "
                         "or units largest first, e.g. +37y, -1d, +2h30m, 1y2d3h4m5s; the "
                         "recording date and time in names, texts and EXIF DateTimeOriginal are "
                         "shifted, the recorded ones kept in EXIF DateTimeDigitized and the text "
                         "\"Recorded (camera clock)\"")
            ->type_name("OFFSET");
        burnIn.addTo(command);
    }

    // Turns the parsed words into PictureOptions; call it after parsing. The destination matters
    // only when no format was given. Throws a Failure with the usage exit code when options meant
    // for high quality are combined with exact. Each call builds a new result and, with --burn-in,
    // a new BurnIn.
    PictureOptions picture(const std::string& destination) const {
        PictureOptions options;
        options.mode = kDeinterlaceModes.at(deinterlace);
        // An explicit format wins over the destination's extension: png with a destination of
        // still.jpg gives PNG. With neither a format nor a destination the result is BMP.
        if (format.empty()) {
            options.format = destination.empty() ? PictureFormat::Bmp : formatFromName(destination);
        } else if (format == "png") {
            options.format = PictureFormat::Png;
        } else if (format == "jpeg" || format == "jpg") {
            options.format = PictureFormat::Jpeg;
        } else {
            options.format = PictureFormat::Bmp;
        }
        options.outputQuality = zeb::OutputQuality::High;
        // Words and numbers set separate fields, so "exact" and "90" both take effect in either
        // order. Within one kind the last value wins: "70" then "90" gives 90. Without a number,
        // options.quality keeps its own default.
        for (const std::string& value : quality) {
            if (value == "exact" || value == "high") {
                options.outputQuality =
                    value == "high" ? zeb::OutputQuality::High : zeb::OutputQuality::Exact;
            } else {
                // The check in addTo() has already converted this value once and found it within 1
                // to 100, so the conversion needs no handler here.
                options.quality = std::stoi(value);
            }
        }
        const bool high = options.outputQuality == zeb::OutputQuality::High;
        // Compares values with their defaults, not whether an option was typed, so "--size square"
        // passes with exact. For framesAround, -1 and 0 pass and only 1 is refused.
        if (!high && (aspect != "full" || size != "square" || siting != "auto" ||
                      lumaGuidedChroma || framesAround > 0)) {
            throw Failure(
                "--aspect, --size, --chroma-siting, --luma-guided-chroma and --frames-around "
                "apply to --quality high",
                kExitUsage);
        }
        options.high.aspect = aspect == "itu" ? zeb::PictureAspect::Itu : zeb::PictureAspect::Full;
        options.high.size = size == "native" ? zeb::PictureSize::Native : zeb::PictureSize::Square;
        // Both "auto" and "dv" end in Dv here; findSiting on the next statement is what tells them
        // apart, being true only for "auto".
        options.high.siting = siting == "centred"         ? zeb::ChromaSiting::Centred
                              : siting == "field-centred" ? zeb::ChromaSiting::FieldCentred
                                                          : zeb::ChromaSiting::Dv;
        options.high.findSiting = siting == "auto";
        options.high.lumaGuidedChroma = lumaGuidedChroma;
        // At high quality -1 and 1 both turn averaging on and 0 turns it off. At exact quality the
        // result is false whatever the number, which is how the unset -1 follows the quality.
        options.high.averageFramesAround = high && framesAround != 0;
        options.noClobber = noClobber;
        options.conceal = conceal == "full";
        options.errorMap = errorMap;
        // An empty string means no offset was given, and the default in PictureOptions then
        // stands.
        if (!clockOffset.empty()) {
            options.clockOffset = parseClockOffset(clockOffset);
        }
        // Null when --burn-in was not given, so users of the options must test it before drawing.
        options.burnIn = burnIn.make();
        return options;
    }
};

// Which frame of a stream convert, wrap and thumb take.
struct FrameFlags {
    // Always holds a value, so it cannot show whether --frame was typed; the two strings below
    // can, by being non-empty.
    int64_t index = 0;
    std::string timecode;
    std::string at;

    // Binds the three ways to name a frame to the fields by reference, so the struct must stay in
    // place until parsing is over.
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
                                               "(\"YYYY-MM-DD HH:MM:SS\", or YYYY-MM-DD)")
                                  ->type_name("TIME");
        // An exclusion in CLI11 works in both directions, so these three pairs are enough to make
        // any two of the options together a parse error.
        frame->excludes(byTimecode)->excludes(byTime);
        byTimecode->excludes(byTime);
    }

    // Tries the timecode, then the recording time, and falls back to the index. The index has to
    // come last: its default of 0 is also the answer when no option was given, and tested earlier
    // it would hide the others.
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

// The help of --strict.
constexpr const char* kStrictHelp =
    "refuse damaged frames instead of concealing what they lost (by default a damaged or "
    "cut frame still gives a picture, with a warning)";

}  // namespace dvstill
