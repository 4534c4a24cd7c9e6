// Names of the pictures a batch writes: today's names by default
// ("name.bmp" for a DvfFile or DcFile, "name-000123.bmp" for frame 123 of a
// raw stream), or names made from a template such as
// "{stem}-{timecode}" or "{date}_{time}-{frame:06}"; and the book that hands
// each name out once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "format/dv_packs.h"

namespace dvstill {

// What is known of one picture besides its pixels: where it comes from and
// what its frame's packs say.
struct PictureFacts {
    std::string source;     // the input's path, as given
    int64_t frame = -1;     // the frame of a raw stream; -1 for a DvfFile or DcFile
    zeb::FramePacks packs;  // all absent for a DcFile, which carries none
};

// How far a camera's clock was off: the recording date and time that names,
// texts and EXIF give are the recorded ones shifted by `years` calendar years
// (29 February becomes 28 February in a common year), then by `seconds`.
struct ClockOffset {
    int64_t years = 0;
    int64_t seconds = 0;
    bool isZero() const { return years == 0 && seconds == 0; }
};

// Reads a --clock-offset: a sign (optional for a shift forwards), then
// either "D:HH:MM:SS" / "HH:MM:SS", or numbers with units, largest first:
// "37y", "-1d", "+2h30m", "1y2d3h4m5s". At most 500 years and 180000 days
// (some 490 years), so that a shifted date keeps a year of four digits.
// Throws a usage Failure saying what is wrong with `text`.
ClockOffset parseClockOffset(const std::string& text);

// `packs` with their recording date and time shifted by `offset`. A date
// without a time moves by the years and the whole days of the offset.
zeb::FramePacks shiftClock(const zeb::FramePacks& packs, const ClockOffset& offset);

// A timecode as text: "01:02:03:04", with ';' before the frames of a
// drop-frame timecode; empty for a value that is no timecode.
std::string timecodeText(const zeb::Timecode& timecode);

// The pack fields as text: the timecode as above, "2001-07-04", "10:20:30";
// empty when the frame has no valid pack of the kind.
std::string timecodeText(const zeb::FramePacks& packs);
std::string dateText(const zeb::FramePacks& packs);
std::string timeText(const zeb::FramePacks& packs);

// `text` with every character that is unsafe in a file name on the
// systems an archive meets (Linux, macOS, Windows and its shares) replaced
// by '-': '/', '\', ':', '*', '?', '"', '<', '>', '|' and the control
// characters.
std::string safeFileName(const std::string& text);

// A picture name template. Fields, in braces:
//   {stem}       the input's file name without its extension ("stdin" for -)
//   {frame}      the frame number in the stream (0 for a DvfFile or DcFile);
//                {frame:06} pads it with zeros to 6 digits
//   {timecode}   HH-MM-SS-FF, or no-timecode
//   {date}       the recording date YYYY-MM-DD, or no-date
//   {time}       the recording time HH-MM-SS, or no-time
// "{{" and "}}" stand for braces. The whole name is made safe with
// safeFileName. The extension of the picture format follows, unless the
// template ends in one itself (see trailingExtension).
class NameTemplate {
  public:
    // Today's names.
    NameTemplate() = default;

    // Throws a usage Failure naming `option` and saying what is wrong with
    // `text`.
    static NameTemplate parse(const std::string& text, const char* option = "--name");

    // True when a name depends on a frame's packs, so that it is known only
    // once the frame has been read.
    bool usesPacks() const { return usesPacks_; }
    bool usesFrame() const { return usesFrame_; }
    bool isDefault() const { return pieces_.empty(); }

    // The ".ext" that ends the template's last text, if any: the caller
    // decides whether it names a picture format.
    std::string trailingExtension() const;

    // The name of the picture of `facts`, without the format's extension.
    std::string expand(const PictureFacts& facts) const;

    // {date} and {time} then name the recording shifted by `offset`.
    void setClockOffset(const ClockOffset& offset) { clockOffset_ = offset; }

    // The template filled in as text to be read rather than as a file name:
    // the timecode "01:02:03:04" (';' before the frames of drop-frame),
    // the date "2001-07-04", the time "10:20:30", shifted by `offset`; a
    // field without a value is left empty, and nothing is made safe.
    std::string text(const PictureFacts& facts, const ClockOffset& offset) const;

  private:
    enum class Field { Text, Stem, Frame, Timecode, Date, Time };
    struct Piece {
        Field field = Field::Text;
        std::string text;  // for Field::Text
        int width = 0;     // for Field::Frame: zero-padded to this many digits
    };
    std::vector<Piece> pieces_;
    bool usesPacks_ = false;
    bool usesFrame_ = false;
    ClockOffset clockOffset_;
};

// The names handed out in one folder, each once. Thread-safe.
class NameBook {
  public:
    // Takes "base+extension" for `owner` (a frame label). When it is taken,
    // returns false and sets `holder` to the owner that has it.
    bool take(const std::string& base, const std::string& extension, const std::string& owner,
              std::string* holder);

    // Takes "base+extension", or when that is taken the first free one of
    // "base-2+extension", "base-3+extension"...; returns the name taken.
    // Names taken in the same order come out the same.
    std::string takeFree(const std::string& base, const std::string& extension,
                         const std::string& owner);

    // How many names takeFree had to change, and the first of them with its
    // owner.
    int64_t changed() const;
    std::string firstChanged(std::string* owner) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> owners_;  // name -> owner
    std::map<std::string, int64_t> nextSuffix_;  // repeated name -> the next suffix to try
    int64_t changed_ = 0;
    std::string firstChanged_;
    std::string firstChangedOwner_;
};

}  // namespace dvstill
