#include "picture/burn_in.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/common.h"

namespace dvstill {

namespace {

// The functions of fontconfig and FreeType that burn-in calls.
#define ZEB_FONTCONFIG_FUNCTIONS(X) \
    X(FcConfigDestroy)              \
    X(FcConfigSubstitute)           \
    X(FcDefaultSubstitute)          \
    X(FcFontMatch)                  \
    X(FcInitLoadConfigAndFonts)     \
    X(FcNameParse)                  \
    X(FcPatternDestroy)             \
    X(FcPatternGetString)
#define ZEB_FREETYPE_FUNCTIONS(X) \
    X(FT_Done_Face)               \
    X(FT_Done_FreeType)           \
    X(FT_Error_String)            \
    X(FT_Get_Char_Index)          \
    X(FT_Init_FreeType)           \
    X(FT_Load_Glyph)              \
    X(FT_New_Face)                \
    X(FT_Render_Glyph)            \
    X(FT_Set_Pixel_Sizes)

// fontconfig and FreeType are loaded when the first burn-in font is opened,
// not when the program starts: they and the libraries they bring (expat,
// libpng, zlib, brotli) cost every run their linking and the reads of their
// files, which only --burn-in needs. Loaded once and never changed; the
// libraries stay until the program ends.
struct FontLibraries {
#define ZEB_FONT_POINTER(name) decltype(&::name) name = nullptr;
    ZEB_FONTCONFIG_FUNCTIONS(ZEB_FONT_POINTER)
    ZEB_FREETYPE_FUNCTIONS(ZEB_FONT_POINTER)
#undef ZEB_FONT_POINTER
    std::string failure;  // why they could not be loaded; empty once they are
};

// Opens `soname`; null with `failure` set when it cannot be had.
void* openLibrary(const char* soname, const char* package, std::string* failure) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && failure->empty()) {
        const char* why = dlerror();
        *failure = std::string("cannot load ") + soname + ": " +
                   (why != nullptr ? why : "no reason given") + " (install " + package + ")";
    }
    return handle;
}

FontLibraries loadFontLibraries() {
    FontLibraries lib;
    void* fontconfig = openLibrary(ZEB_FONTCONFIG_SONAME, "libfontconfig1", &lib.failure);
    void* freetype = openLibrary(ZEB_FREETYPE_SONAME, "libfreetype6", &lib.failure);
    if (!lib.failure.empty()) {
        return lib;
    }
#define ZEB_FONT_RESOLVE(handle, soname, name)                                     \
    lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));          \
    if (lib.name == nullptr && lib.failure.empty()) {                              \
        lib.failure = std::string("cannot load ") + soname + ": it has no " #name; \
    }
#define ZEB_FONTCONFIG_RESOLVE(name) ZEB_FONT_RESOLVE(fontconfig, ZEB_FONTCONFIG_SONAME, name)
#define ZEB_FREETYPE_RESOLVE(name) ZEB_FONT_RESOLVE(freetype, ZEB_FREETYPE_SONAME, name)
    ZEB_FONTCONFIG_FUNCTIONS(ZEB_FONTCONFIG_RESOLVE)
    ZEB_FREETYPE_FUNCTIONS(ZEB_FREETYPE_RESOLVE)
#undef ZEB_FREETYPE_RESOLVE
#undef ZEB_FONTCONFIG_RESOLVE
#undef ZEB_FONT_RESOLVE
    return lib;
}

const FontLibraries& fonts() {
    static const FontLibraries loaded = loadFontLibraries();
    return loaded;
}

}  // namespace

struct BurnInFont::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int32_t pixels = 0;  // the size the face is set to

    ~Face() {
        if (face != nullptr) {
            fonts().FT_Done_Face(face);
        }
        if (library != nullptr) {
            fonts().FT_Done_FreeType(library);
        }
    }
};

namespace {

constexpr const char* kFontHint =
    "install a font package such as fonts-dejavu-core, or name a font file with --burn-in-font";

// The file of the face fontconfig matches to `pattern`, from a configuration
// of its own (nothing of fontconfig's process-wide state is used or left).
std::string findFontFile(const std::string& pattern) {
    FcConfig* config = fonts().FcInitLoadConfigAndFonts();
    if (config == nullptr) {
        throw Failure("no font for the burnt-in text: fontconfig cannot load its configuration; " +
                      std::string(kFontHint));
    }
    FcPattern* wanted = fonts().FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
    if (wanted == nullptr) {
        fonts().FcConfigDestroy(config);
        throw Failure("--burn-in-font " + quote(pattern) + ": no font name fontconfig reads",
                      kExitUsage);
    }
    fonts().FcConfigSubstitute(config, wanted, FcMatchPattern);
    fonts().FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    FcPattern* match = fonts().FcFontMatch(config, wanted, &result);
    std::string file;
    FcChar8* name = nullptr;
    if (match != nullptr && fonts().FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch &&
        name != nullptr) {
        file = reinterpret_cast<const char*>(name);
    }
    if (match != nullptr) {
        fonts().FcPatternDestroy(match);
    }
    fonts().FcPatternDestroy(wanted);
    fonts().FcConfigDestroy(config);
    if (file.empty()) {
        throw Failure("no font for the burnt-in text: fontconfig finds none for " + quote(pattern) +
                      "; " + kFontHint);
    }
    return file;
}

// FreeType's words for its error codes (Debian's FreeType keeps no strings
// of its own), for those a font file gives.
std::string freeTypeReason(FT_Error error) {
    if (const char* text = fonts().FT_Error_String(error); text != nullptr) {
        return text;
    }
    switch (error) {
        case FT_Err_Cannot_Open_Resource:
            return "the file cannot be opened";
        case FT_Err_Unknown_File_Format:
            return "it is no font file FreeType knows";
        case FT_Err_Invalid_File_Format:
            return "the font file is damaged";
        case FT_Err_Out_Of_Memory:
            return "out of memory";
        default:
            return "FreeType error " + std::to_string(error);
    }
}

int32_t pixelsOf26Dot6(FT_Pos value) {
    return static_cast<int32_t>((value + 32) >> 6);
}

// The code points of UTF-8 `text`; a byte that starts no well-formed
// character stands for U+FFFD.
std::u32string codePoints(const std::string& text) {
    std::u32string points;
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8CharBytes(text, at);
        if (length == 0) {
            points.push_back(U'\uFFFD');
            ++at;
            continue;
        }
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        char32_t point = length == 1   ? lead
                         : length == 2 ? lead & 0x1F
                         : length == 3 ? lead & 0x0F
                                       : lead & 0x07;
        for (size_t i = 1; i < length; ++i) {
            point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        }
        points.push_back(point);
        at += length;
    }
    return points;
}

// a x b / 255, rounded, for 0 <= a, b <= 255.
int32_t scale255(int32_t a, int32_t b) {
    const int32_t product = a * b + 128;
    return (product + (product >> 8)) >> 8;
}

// `mask` (width x height) grown by a disc of `radius`: each pixel the
// largest coverage within the disc around it.
std::vector<uint8_t> dilate(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                            int32_t radius) {
    std::vector<uint8_t> grown(mask.size(), 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t most = 0;
            for (int32_t dy = -radius; dy <= radius; ++dy) {
                const int32_t yy = y + dy;
                if (yy < 0 || yy >= height) {
                    continue;
                }
                for (int32_t dx = -radius; dx <= radius; ++dx) {
                    const int32_t xx = x + dx;
                    if (xx < 0 || xx >= width || dx * dx + dy * dy > radius * radius + radius) {
                        continue;
                    }
                    most = std::max(most, mask[static_cast<size_t>(yy) * width + xx]);
                }
            }
            grown[static_cast<size_t>(y) * width + x] = most;
        }
    }
    return grown;
}

// The level of the letters: light, not quite white, so that they do not
// glare on a dark picture.
constexpr int32_t kLetterLevel = 240;

}  // namespace

BurnInFont::~BurnInFont() = default;

std::shared_ptr<BurnInFont> BurnInFont::open(const std::string& name) {
    if (!fonts().failure.empty()) {
        throw Failure("cannot draw the burnt-in text: " + fonts().failure);
    }
    std::shared_ptr<BurnInFont> font(new BurnInFont());
    font->file_ = name.find('/') != std::string::npos ? name : findFontFile(name);
    font->face_ = std::make_unique<Face>();
    FT_Error error = fonts().FT_Init_FreeType(&font->face_->library);
    if (error != 0) {
        throw Failure("cannot start FreeType for the burnt-in text: " + freeTypeReason(error));
    }
    // FreeType tells a file it cannot open by one code whatever the reason.
    if (::access(font->file_.c_str(), R_OK) != 0) {
        throw Failure("cannot use the font " + quote(font->file_) +
                      " for the burnt-in text: " + std::strerror(errno) + "; " + kFontHint);
    }
    error = fonts().FT_New_Face(font->face_->library, font->file_.c_str(), 0, &font->face_->face);
    if (error != 0) {
        throw Failure("cannot use the font " + quote(font->file_) +
                      " for the burnt-in text: " + freeTypeReason(error) + "; " + kFontHint);
    }
    if (!FT_IS_SCALABLE(font->face_->face)) {
        throw Failure("cannot use the font " + quote(font->file_) +
                      " for the burnt-in text: it is no scalable font; " + kFontHint);
    }
    return font;
}

std::shared_ptr<const BurnInFont::Glyph> BurnInFont::glyph(char32_t codePoint, int32_t pixels) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& kept = glyphs_[{codePoint, pixels}];
    if (kept != nullptr) {
        return kept;
    }
    auto made = std::make_shared<Glyph>();
    FT_Face face = face_->face;
    if (face_->pixels != pixels &&
        fonts().FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) == 0) {
        face_->pixels = pixels;
    }
    // Glyph 0 is the font's box for a character it lacks.
    const FT_UInt index = fonts().FT_Get_Char_Index(face, static_cast<FT_ULong>(codePoint));
    if (face_->pixels == pixels && fonts().FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0 &&
        fonts().FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0 &&
        face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        made->width = static_cast<int32_t>(bitmap.width);
        made->height = static_cast<int32_t>(bitmap.rows);
        made->left = face->glyph->bitmap_left;
        made->top = face->glyph->bitmap_top;
        made->advance = pixelsOf26Dot6(face->glyph->advance.x);
        made->coverage.resize(static_cast<size_t>(made->width) * made->height);
        for (int32_t y = 0; y < made->height; ++y) {
            std::copy_n(bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch, made->width,
                        made->coverage.begin() + static_cast<ptrdiff_t>(y) * made->width);
        }
    }
    // A glyph that does not render leaves a blank of no width.
    kept = std::move(made);
    return kept;
}

std::pair<int32_t, int32_t> BurnInFont::extent(int32_t pixels) {
    std::lock_guard<std::mutex> lock(mutex_);
    FT_Face face = face_->face;
    if (face_->pixels != pixels &&
        fonts().FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) == 0) {
        face_->pixels = pixels;
    }
    if (face_->pixels != pixels) {
        return {pixels, 0};
    }
    return {pixelsOf26Dot6(face->size->metrics.ascender),
            std::max(0, -pixelsOf26Dot6(face->size->metrics.descender))};
}

BurnIn::BurnIn(const std::string& text, const std::string& fontName, BurnInCorner corner,
               const char* option)
    : template_(NameTemplate::parse(text, option)),
      font_(BurnInFont::open(fontName)),
      corner_(corner) {}

std::string BurnIn::textOf(const PictureFacts& facts, const ClockOffset& offset) const {
    const std::string expanded = template_.text(facts, offset);
    // Spaces left around fields without a value go: one between words,
    // none at the ends.
    std::string line;
    for (char c : expanded) {
        if (c == ' ' && (line.empty() || line.back() == ' ')) {
            continue;
        }
        line += c;
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

TextBox BurnIn::draw(const PixelView& pixels, const std::string& text) const {
    TextBox box;
    if (pixels.top == nullptr || pixels.width <= 0 || pixels.height <= 0 || text.empty()) {
        return box;
    }
    const int32_t size = std::max(8, static_cast<int32_t>(std::lround(pixels.height / 20.0)));
    const int32_t outline = std::max(1, static_cast<int32_t>(std::lround(size / 12.0)));
    const int32_t margin = static_cast<int32_t>(std::lround(size * 0.75));

    // The glyphs along the baseline, and how far they reach.
    struct Placed {
        std::shared_ptr<const BurnInFont::Glyph> glyph;
        int32_t x;
    };
    std::vector<Placed> placed;
    int32_t pen = 0;
    int32_t left = 0;
    int32_t right = 0;
    for (char32_t point : codePoints(text)) {
        auto glyph = font_->glyph(point, size);
        if (glyph->width > 0) {
            left = std::min(left, pen + glyph->left);
            right = std::max(right, pen + glyph->left + glyph->width);
        }
        placed.push_back({glyph, pen});
        pen += glyph->advance;
    }
    right = std::max(right, pen);
    const auto [ascent, descent] = font_->extent(size);
    const int32_t maskWidth = right - left + 2 * outline;
    const int32_t maskHeight = ascent + descent + 2 * outline;
    if (maskWidth <= 2 * outline || maskHeight <= 2 * outline) {
        return box;
    }

    // The letters' coverage over the box, then the outline around them.
    std::vector<uint8_t> letters(static_cast<size_t>(maskWidth) * maskHeight, 0);
    const int32_t baseline = outline + ascent;
    for (const Placed& p : placed) {
        const BurnInFont::Glyph& g = *p.glyph;
        for (int32_t gy = 0; gy < g.height; ++gy) {
            const int32_t y = baseline - g.top + gy;
            if (y < 0 || y >= maskHeight) {
                continue;
            }
            for (int32_t gx = 0; gx < g.width; ++gx) {
                const int32_t x = outline - left + p.x + g.left + gx;
                if (x < 0 || x >= maskWidth) {
                    continue;
                }
                uint8_t& cell = letters[static_cast<size_t>(y) * maskWidth + x];
                cell = std::max(cell, g.coverage[static_cast<size_t>(gy) * g.width + gx]);
            }
        }
    }
    const std::vector<uint8_t> edge = dilate(letters, maskWidth, maskHeight, outline);

    // The box at its corner, within the picture.
    int32_t x0 = corner_ == BurnInCorner::BottomLeft ? margin : pixels.width - margin - maskWidth;
    int32_t y0 = pixels.height - margin - maskHeight;
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    box.x = x0;
    box.y = y0;
    box.width = std::min(maskWidth, pixels.width - x0);
    box.height = std::min(maskHeight, pixels.height - y0);
    for (int32_t y = 0; y < box.height; ++y) {
        uint8_t* row = pixels.top + static_cast<ptrdiff_t>(y0 + y) * pixels.stride;
        for (int32_t x = 0; x < box.width; ++x) {
            const size_t cell = static_cast<size_t>(y) * maskWidth + x;
            const int32_t dark = edge[cell];
            const int32_t light = letters[cell];
            if (dark == 0) {
                continue;
            }
            uint8_t* pixel = row + static_cast<ptrdiff_t>(x0 + x) * 3;
            for (int32_t c = 0; c < 3; ++c) {
                // Darkened by the outline, then covered by the letter.
                int32_t value = scale255(pixel[c], 255 - dark);
                value += scale255(kLetterLevel - value, light);
                pixel[c] = static_cast<uint8_t>(std::clamp(value, 0, 255));
            }
        }
    }
    return box;
}

}  // namespace dvstill
