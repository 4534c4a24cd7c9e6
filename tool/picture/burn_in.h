// Text burnt into a still: a line such as "{date} {time}" or "{timecode}",
// its fields filled from the frame's packs as picture names are, drawn in
// light letters with a dark outline near a bottom corner, its size a share
// of the picture's height, so that it reads on any picture.
//
// The letters come from a font that fontconfig finds (by default a bold
// sans-serif face), or from a font file named, rasterised by FreeType. A
// font rasterises one glyph at a time under its lock, and each glyph of a
// size is kept, so that the threads of a batch share one font and soon draw
// without waiting on each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "picture/naming.h"

namespace dvstill {

enum class BurnInCorner { BottomLeft, BottomRight };

// The pixels drawn on: `height` rows of `width` pixels of 3 bytes, row r at
// top + r x stride (a negative stride for rows stored bottom row first, as a
// BMP holds them). The text is white on black, so the order of the three
// colour bytes does not matter.
struct PixelView {
    uint8_t* top = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    ptrdiff_t stride = 0;
};

// Where the text went: columns x..x+width-1, rows y..y+height-1 counted
// from the top. Nothing outside it changed. Empty (width 0) when nothing
// was drawn.
struct TextBox {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

class BurnInFont {
  public:
    // `name`: a font file (a path holding '/'), else a fontconfig pattern
    // such as "DejaVu Sans:bold" or "monospace". Throws a Failure saying
    // what is missing: no font found (and what to install or give), a file
    // that does not open or is no font FreeType reads.
    static std::shared_ptr<BurnInFont> open(const std::string& name);

    ~BurnInFont();
    BurnInFont(const BurnInFont&) = delete;
    BurnInFont& operator=(const BurnInFont&) = delete;

    // The file of the face in use.
    const std::string& file() const { return file_; }

    // The coverage of one glyph at `pixels` per em: `width` x `height`
    // bytes 0-255 (rows top first), placed `left` right of the pen and
    // `top` above the baseline; the pen then moves `advance` pixels.
    struct Glyph {
        int32_t width = 0;
        int32_t height = 0;
        int32_t left = 0;
        int32_t top = 0;
        int32_t advance = 0;
        std::vector<uint8_t> coverage;
    };
    // The glyph of `codePoint`, made once per size; the font's missing-glyph
    // box where it has none. Thread-safe.
    std::shared_ptr<const Glyph> glyph(char32_t codePoint, int32_t pixels);

    // The height above and below the baseline of the font at `pixels` per
    // em, in pixels.
    std::pair<int32_t, int32_t> extent(int32_t pixels);

  private:
    struct Face;
    BurnInFont() = default;
    std::string file_;
    std::unique_ptr<Face> face_;
    std::mutex mutex_;
    std::map<std::pair<char32_t, int32_t>, std::shared_ptr<const Glyph>> glyphs_;
};

// The text of a --burn-in: a template of the naming fields, as
// "{date} {time}"; a field without a value (a frame that recorded no date)
// leaves nothing, and the spaces around it go too.
class BurnIn {
  public:
    // Throws a usage Failure naming `option` for a template that is no
    // template, and a Failure for a font that cannot be had.
    BurnIn(const std::string& text, const std::string& fontName, BurnInCorner corner,
           const char* option = "--burn-in");

    // The line drawn on the picture of `facts`, its recording date and time
    // shifted by `offset`.
    std::string textOf(const PictureFacts& facts, const ClockOffset& offset) const;

    // Draws `text` (UTF-8) into `pixels`. The letters are a twentieth of the
    // picture's height, the margin to the corner's edges three quarters of
    // that; a line wider than the picture is cut at its far edge.
    TextBox draw(const PixelView& pixels, const std::string& text) const;

    const BurnInFont& font() const { return *font_; }

  private:
    NameTemplate template_;
    std::shared_ptr<BurnInFont> font_;
    BurnInCorner corner_;
};

// The font fontconfig is asked for when none is named.
constexpr const char* kDefaultBurnInFont = "sans-serif:bold";

}  // namespace dvstill
