// Whole pictures pinned: the FNV-1a 64 digest of every picture the library
// makes from the committed fixtures, in each mode, at each quality and
// high-quality setting that changes the picture, and of the thumbnail of
// each still's DcFile. The planes' digests (bitstream/independent_planes)
// pin the decoder; these pin everything after it: colour conversion,
// de-interlacing, chroma rebuilding and resampling, where the other
// end-to-end checks only hold a PSNR floor that small changes pass.
//
// Exact pictures are digested as CNVDV writes them, the whole BMP file;
// high ones as zebdv_convert_memory hands them over (width, height, then
// the rows' pixels). A change that is meant prints each new row in the
// table's own form, to be pasted in once the change has passed the
// quality checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "picture/dc_file_maker.h"
#include "support/test_support.h"
#include "zeb_dv16.h"

namespace zeb {
namespace {

using test::Bytes;

// The running hash carries over from one add to the next, so only the order of the bytes counts
// and not how they are split into calls. Any change to the order or the constants changes every
// pinned number below.
class Fnv {
  public:
    void add(const uint8_t* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            // Exclusive or first, then the multiplication: that order is what makes it FNV-1a and
            // not FNV-1. The product wraps modulo 2^64, which is well defined for unsigned values.
            // The single byte 'a' gives 0xaf63dc4c8601ec8c.
            hash_ ^= bytes[i];
            hash_ *= 0x100000001b3ULL;
        }
    }
    // Splits the value low byte first, so the digest doesn't depend on the byte order of the
    // machine. 720 is 0x2D0 and goes in as D0 02 00 00.
    void add(int32_t value) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 24)};
        add(bytes, sizeof bytes);
    }
    uint64_t value() const { return hash_; }

  private:
    // The standard 64-bit starting value, and the digest of no bytes at all.
    uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Writes a digest as the tables spell it, padded to 16 digits: a digest that starts with zeros,
// such as 0x000b7bb2ba20115cULL of dv625, keeps them. The text takes 2 + 16 + 3 characters and the
// terminator, 22 of the 24 bytes. The cast fits the format on platforms where uint64_t is unsigned
// long.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llxULL", static_cast<unsigned long long>(value));
    return text;
}

// The high-quality settings that change a picture, each beside the
// defaults (DV's siting, full aspect, square pixels, no luma guide).
struct HighSetting {
    // Goes into failure messages only; the digests don't depend on it.
    const char* name;
    int32_t siting;
    int32_t aspect;
    int32_t size;
    int32_t guided;
};

// Each row moves a single setting away from its default, so a changed digest points at one
// feature. The order is part of the pinned data: entry i of PinnedStill::settings belongs to row
// i, so a new or moved row means new digests in the same place for each still.
constexpr HighSetting kSettings[] = {
    {"centred", 1, 0, 0, 0}, {"field-centred", 2, 0, 0, 0}, {"itu", 0, 1, 0, 0},
    {"native", 0, 0, 1, 0},  {"luma-guided", 0, 0, 0, 1},
};
// Also sizes the settings array in PinnedStill, so table and digests can't differ in length.
constexpr size_t kSettingCount = sizeof kSettings / sizeof kSettings[0];

// A converter of the C API on the build tree's maps, with one setting row.
class ApiConverter {
  public:
    // A constructor can't use the fatal assertions, so a failed creation is only reported here.
    // Until setHigh is called the converter keeps the settings it was created with, which the
    // frame tests use for their exact pictures.
    ApiConverter() {
        EXPECT_EQ(zebdv_converter_create(test::mapDir().c_str(), &converter_), CNVDV_OK);
    }
    ~ApiConverter() { zebdv_converter_destroy(converter_); }
    // A copy would hold the same handle, and both destructors would destroy it.
    ApiConverter(const ApiConverter&) = delete;
    ApiConverter& operator=(const ApiConverter&) = delete;

    // Sets all five values, the defaults too, so the outcome doesn't depend on what was set
    // before.
    void setHigh(const HighSetting& s) {
        set(ZEBDV_SETTING_QUALITY, 1);
        set(ZEBDV_SETTING_CHROMA_SITING, s.siting);
        set(ZEBDV_SETTING_ASPECT, s.aspect);
        set(ZEBDV_SETTING_SIZE, s.size);
        set(ZEBDV_SETTING_LUMA_GUIDED_CHROMA, s.guided);
    }

    // The digest of the picture of `frame` between its neighbours (empty
    // where there is none), or 0 after a failure.
    uint64_t digest(const Bytes& frame, const Bytes& previous, const Bytes& next, int16_t mode) {
        // An empty neighbour is handed over as null with size 0, since data() of an empty vector
        // need not be null. The stills pass two empty ones.
        zebdv_picture picture{};
        const int16_t result = zebdv_convert_memory_between(
            converter_, frame.data(), frame.size(), previous.empty() ? nullptr : previous.data(),
            previous.size(), next.empty() ? nullptr : next.data(), next.size(), mode, &picture);
        EXPECT_EQ(result, CNVDV_OK) << "mode " << mode;
        // The picture is not read after a failure. The 0 then differs from the pinned digest as
        // well, so the mode also shows up in the comparison.
        if (result != CNVDV_OK) {
            return 0;
        }
        Fnv fnv;
        // The dimensions go in first, so the same bytes laid out in another shape give another
        // digest.
        fnv.add(picture.width);
        fnv.add(picture.height);
        for (int32_t y = 0; y < picture.height; ++y) {
            // Hashes row by row and only the 3 x width bytes of pixels, so padding after a row,
            // should the stride leave some, has no influence.
            fnv.add(picture.pixels + static_cast<size_t>(y) * picture.stride,
                    static_cast<size_t>(3) * picture.width);
        }
        // The library allocated the pixels and gets them back here; the digest no longer needs
        // them.
        zebdv_picture_free(&picture);
        return fnv.value();
    }

  private:
    // A refused setting prints its number. Without this check the digest would silently be that of
    // another setting.
    void set(int32_t setting, int32_t value) {
        EXPECT_EQ(zebdv_converter_set(converter_, setting, value), CNVDV_OK) << setting;
    }
    zebdv_converter* converter_ = nullptr;
};

// CNVDV on `source` in a folder holding the maps; the digest of the BMP
// file it wrote, or 0 after a failure.
uint64_t cnvdvDigest(const Bytes& source, int16_t mode) {
    // A new folder for each call, so no picture of an earlier mode can be taken for the result of
    // this one.
    test::TempDir dir;
    dir.addMapFiles();
    test::writeBytes(dir.file("source"), source);
    int16_t result = 0;
    {
        // The names passed to CNVDV are relative, so the call has to run with the folder as
        // current directory. The inner block ends the life of `here` right after the call, well
        // before `dir` goes away.
        test::CurrentDir here(dir.path());
        result = CNVDV("source", "picture.bmp", mode);
    }
    EXPECT_EQ(result, CNVDV_OK) << "mode " << mode;
    if (result != CNVDV_OK) {
        return 0;
    }
    // The digest covers the header and row padding too, so a change to either shows even when the
    // pixels stay the same.
    const Bytes bmp = test::readBytes(dir.file("picture.bmp"));
    Fnv fnv;
    fnv.add(bmp.data(), bmp.size());
    return fnv.value();
}

// Serves for both the pinned row and the row made during the test, which lets rowText print the
// new one in the form of the table. The order of the fields is the order of the initialisers in
// kStills.
struct PinnedStill {
    const char* name;                  // tests/data/NAME.dvf
    uint64_t exact[4];                 // CNVDV, modes 0..3
    uint64_t high[4];                  // high, default settings, modes 0..3
    uint64_t settings[kSettingCount];  // high, mode 0, each row of kSettings
    uint64_t preview;                  // CNVDV of the DcFile made from the still
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the struct as raw bytes.
void PrintTo(const PinnedStill& c, std::ostream* os) {
    *os << c.name;
}

// The text has to remain a valid initialiser for PinnedStill: a field added there must be added
// here in the same position.
std::string rowText(const PinnedStill& r) {
    std::ostringstream text;
    // Closes each list with a comma, which is right because the preview digest always follows the
    // last one.
    auto list = [&text](const uint64_t* values, size_t count) {
        text << "{";
        for (size_t i = 0; i < count; ++i) {
            text << (i == 0 ? "" : ", ") << hex(values[i]);
        }
        text << "}, ";
    };
    text << "{\"" << r.name << "\", ";
    list(r.exact, 4);
    list(r.high, 4);
    list(r.settings, kSettingCount);
    text << hex(r.preview) << "},";
    return text.str();
}

// Equal entries are not slips of the pen. The 525-line stills have the same digest for centred and
// field-centred, as 4:1:1 chroma has a sample on each line and leaves no vertical siting to move.
// dv525 and dv525w agree at native size and in the preview, and so do dv625 and dv625w. In
// siting525 and siting625, high modes 0, 2 and 3 give one picture, which luma guidance doesn't
// change either.
const PinnedStill kStills[] = {
    {"dv525",
     {0x52589b6aa9788553ULL, 0xae3ab5cbf446c9ffULL, 0x75728aca4dd73e66ULL, 0xe1271d7282134f3cULL},
     {0xcfa358536d3ce079ULL, 0x837bc63d173f2a84ULL, 0xd9869201c0beee8fULL, 0xd4210877063cf0f5ULL},
     {0xb4152647a313e56eULL, 0xb4152647a313e56eULL, 0x6da934ff956d4755ULL, 0x837662c604b5747dULL,
      0x756ecc9bb9200d25ULL},
     0x15c55f27ba27c410ULL},
    {"dv525w",
     {0xc1d058d9c7152a56ULL, 0x4a1334b9f5b23014ULL, 0x7e7bd348a1cd40a9ULL, 0x55f6c48d3619c76aULL},
     {0x20c788e886554ccbULL, 0xdf0941f13ef98b97ULL, 0xa832036d21bda0adULL, 0xcd0bff2bd8e33a43ULL},
     {0x61631e13611a46a2ULL, 0x61631e13611a46a2ULL, 0x98d60d9c4270d1a0ULL, 0x837662c604b5747dULL,
      0xe67d073f77f4fbc4ULL},
     0x15c55f27ba27c410ULL},
    {"dv625",
     {0xbecf1f18c7ff147bULL, 0x2202b2013c4355fbULL, 0xb3a1445dfb6dc030ULL, 0x000b7bb2ba20115cULL},
     {0x2acfc562dd89b947ULL, 0xc09aafb037649b02ULL, 0x871daa4872d9d02aULL, 0x98aeb8ce50032369ULL},
     {0xe60d2a41fa7b6593ULL, 0x46b578c745285bc1ULL, 0xd976e538feeebda2ULL, 0xb3237aa328ebdf13ULL,
      0xec50600b879433f7ULL},
     0x94b54ccc9fbe9ec3ULL},
    {"dv625w",
     {0x3c5d35fa921b4b9fULL, 0xf460e8fad27d8f60ULL, 0x92baa696d957a25bULL, 0x43299b6c73c2f035ULL},
     {0xbd3632afb7f2bdaaULL, 0x028050431838204fULL, 0x6ee1ac90763cfa27ULL, 0x1ab85fe9e6044f83ULL},
     {0x01133c34a552be39ULL, 0xf5771ff75870a80aULL, 0x817341b2d6f17c1bULL, 0xb3237aa328ebdf13ULL,
      0xd8c98636cb985848ULL},
     0x94b54ccc9fbe9ec3ULL},
    {"garden525w",
     {0xe602f815dfff1869ULL, 0x09f73d1aa7d51b05ULL, 0x1506ebb1bc47f308ULL, 0xa7cfc761c695f361ULL},
     {0x04505811bddacb36ULL, 0x595f6c4bc6cf87d4ULL, 0x0898fb2c2b121dafULL, 0xbb5a317b93fb51d9ULL},
     {0x8093fb98840415f1ULL, 0x8093fb98840415f1ULL, 0x683e5828cf8d610dULL, 0x4310d4f273e755fbULL,
      0xf2ac6c0c89144b63ULL},
     0xe2078ea167ddbf9cULL},
    {"garden525w.sited",
     {0xbb47ce3b48bb17c0ULL, 0xfc38202ccee41067ULL, 0x1906b84a82ca0cdfULL, 0x5ed5c0a766eb7186ULL},
     {0x1047e45db9ab5bb8ULL, 0x249cdbda84e4426fULL, 0x5120e41a9493f241ULL, 0xaf1d8e97e0021cd6ULL},
     {0x5b820f42b406af5dULL, 0x5b820f42b406af5dULL, 0x3d69cc844e75e15bULL, 0x37444b87bafd76c4ULL,
      0xd2540eea1b197873ULL},
     0xec9b1f7a12daa972ULL},
    {"garden625",
     {0x2f869b3fb9df1b71ULL, 0xcbb867874a6cab66ULL, 0xddc6a2a244cf9c97ULL, 0xc79b0e2d4ca8a8d4ULL},
     {0xf02d4903b26df852ULL, 0x817748e6ed73d23fULL, 0x976f952cdb4d4a8cULL, 0xb8258c118b01a5dbULL},
     {0x86413995f55d5f41ULL, 0x7bfb7c5ad078d3dbULL, 0xfb5be564680ffd8bULL, 0x4e4853c9a46efc61ULL,
      0x5ff7c4442369e28aULL},
     0x6a378a51a5399b91ULL},
    {"garden625.sited",
     {0xf42056dd9eebe0b0ULL, 0x1c00b6056cab93a3ULL, 0xb095fd4e553674bfULL, 0x8b027ec5e8557be8ULL},
     {0xb47a0e5f69c33794ULL, 0xae8b6568bf4d1c5dULL, 0xbf5b9a51ebb87644ULL, 0xa5452892d1dd5125ULL},
     {0x6a917aef421e79b3ULL, 0xc46d05a71bf6cf71ULL, 0xd6d59d5d71cd14f1ULL, 0x4a75b881524e040eULL,
      0x5ac3077ff391a360ULL},
     0x789bef125a10a6e2ULL},
    {"meadow525",
     {0x71dad433e7453863ULL, 0x9f844e26c2178765ULL, 0x6c5b5260ea5ff4e2ULL, 0x7f3aa8d9ff3bd10dULL},
     {0x00faebaf348846c6ULL, 0x8a213353af5775a5ULL, 0xabfae0fbdaec507eULL, 0xa5fe33e09f88f35fULL},
     {0xeb3969cfc7075295ULL, 0xeb3969cfc7075295ULL, 0x72f6b5dcb66a2649ULL, 0x2321e2b6afd3b078ULL,
      0xb2365511b65b6394ULL},
     0xbafb1c4a0210c124ULL},
    {"meadow525.sited",
     {0x22acbc075e7374d0ULL, 0x4ad9c27e2b5234f7ULL, 0x1f6e275d1045c295ULL, 0xf2675b1bb2a998fdULL},
     {0xf85e6d79597653e2ULL, 0xa630ffeb24796056ULL, 0x85b6caa16b62394dULL, 0x28be4012937cee0cULL},
     {0x36c70780884bd2a4ULL, 0x36c70780884bd2a4ULL, 0xfd764575efceb687ULL, 0xc190f189bacc6a59ULL,
      0xb38dc85044814e84ULL},
     0x62e8c8ae43ddda66ULL},
    {"meadow625w",
     {0x40c978e83baa62c2ULL, 0x8d23e38ee6f18769ULL, 0x7507dd4ff8126037ULL, 0x3a8aa400426e3a5aULL},
     {0x9e4e8d6ca93895d3ULL, 0x0e5d65741ceac040ULL, 0x43b13ecedb460111ULL, 0x9282383d8dfb3a67ULL},
     {0x49610ff7a9e6c30cULL, 0x06b0c4ac17f3edb4ULL, 0xb6a9e8272d53f034ULL, 0xf3e4fd9d7d62bd66ULL,
      0xbffdcbed3bbccc41ULL},
     0x0ad393c24101fd47ULL},
    {"meadow625w.sited",
     {0xd0d6f7d793dffe2cULL, 0x1d3720d0d2b42996ULL, 0xec30fd4468a9b9ffULL, 0xd6f55a957d8df6f4ULL},
     {0xbec3e3b23c6c240bULL, 0xf7c10dbb1c446725ULL, 0xa97d06ccf8b12d7dULL, 0x5db36f04db909b16ULL},
     {0x14e20031a7e14b23ULL, 0x18d1dd9cdfcb7d86ULL, 0xd876cf2e12bea09fULL, 0x9e7eda6f62228428ULL,
      0x145307488673c176ULL},
     0xf17416811c3194c4ULL},
    {"pan625f3",
     {0x61f5dcb1b9312ee6ULL, 0x66f5cfe048850bf2ULL, 0xe1e6ac0a5e5237e8ULL, 0xa415f3abac0290b9ULL},
     {0x593ebb7a8d96ac12ULL, 0xd6c44ff5fccb01a0ULL, 0xe7241d8f73befbb4ULL, 0xea17045b123c17a0ULL},
     {0xec3a6238c1ad35edULL, 0x2b6ea0aa8ee089d5ULL, 0xeda6a0d761f4d9e8ULL, 0xae9ec4f337e4439dULL,
      0xe2663f609a1cc40eULL},
     0x8614595ecd8752d2ULL},
    {"photo525",
     {0x427d7013eba3cb71ULL, 0xd8c13ffb33a5af1dULL, 0x87e7553cdc15d68cULL, 0x1ad81d14fd590690ULL},
     {0x5e8eb76db718ab19ULL, 0x29b9446b29cd34f7ULL, 0x7ef35658790d34c1ULL, 0xe9119f1ee8634d74ULL},
     {0xed07deb46650ac07ULL, 0xed07deb46650ac07ULL, 0xbc589bab752ea1aaULL, 0x3ca795401ca7b122ULL,
      0xec4aee56fccd0492ULL},
     0xf61ea8dd6fcd6fefULL},
    {"photo525.sited",
     {0x366c7e6d7667e1b7ULL, 0xdf441401a6b62794ULL, 0xdbab43a88ee913f6ULL, 0x863eca0be3529475ULL},
     {0xf183cf99b56edcfeULL, 0xde8d46c2a3e3f4cdULL, 0x0fb1fe8618bbde0dULL, 0x8c7bb20bcf9e9c3aULL},
     {0xcc33bf9b091c2c44ULL, 0xcc33bf9b091c2c44ULL, 0x02531fa1e2a6e57aULL, 0x65c7f5a53cb630fbULL,
      0x78fd43c2088386aaULL},
     0x826575cc8e8b7df0ULL},
    {"photo525w",
     {0xef010298541679dfULL, 0xe6e4063a0b5badbcULL, 0xc1d62ea0ae8de013ULL, 0x133c6b8a3bc5baebULL},
     {0x0bbf41d14e5f6f0dULL, 0x094edb5e7708d315ULL, 0x1cf98170e03b09feULL, 0x43b4bafe546c9a2cULL},
     {0xe2d5d9a3729b3217ULL, 0xe2d5d9a3729b3217ULL, 0xfafd4ffdf45f673aULL, 0xbe58b8900bc3add3ULL,
      0xbd5bafaeec0dc439ULL},
     0xceb653bbcd4a8506ULL},
    {"photo525w.sited",
     {0x6e515e0961b23550ULL, 0x702df9f242125703ULL, 0xaa8116a2a5f1e641ULL, 0xce9df55f4e0452c3ULL},
     {0xb7d62b4cf4a3dd78ULL, 0x1c15091c0355457dULL, 0xec5b415db04fb749ULL, 0x277859cccaafbe05ULL},
     {0xd25f89b453ffe35fULL, 0xd25f89b453ffe35fULL, 0x100ee529fceb83dfULL, 0x173e859577b8cc9fULL,
      0x57c5bebfb03c12ccULL},
     0x2b8060ed88b4f1e8ULL},
    {"photo625",
     {0xb1faf96a6b3edc32ULL, 0x6f7fb4e61c049e43ULL, 0x471a8b122deecd76ULL, 0x599fc8315c10ca06ULL},
     {0x386873678ecd78a4ULL, 0x18b6d90b6d1cce58ULL, 0x8cafe7b63cb5b378ULL, 0x33225959740ccd49ULL},
     {0xaafe69f99cbd72e4ULL, 0x140964254431ad8eULL, 0x4448c85a744116caULL, 0x61bb115c6c910cf7ULL,
      0x66cdc76844cd9396ULL},
     0x90e4085db5c6fe36ULL},
    {"photo625.sited",
     {0x944b4ad6d2033ca6ULL, 0x4c5b0e5ce2416adfULL, 0x5e6f94eff0cb2560ULL, 0xaf189ae9ef333f07ULL},
     {0xf9e3acb73c5176dcULL, 0xfc1fbc6dd19d77eeULL, 0xf631e860c78f514aULL, 0x69aacbb55b307eefULL},
     {0x0f7d330b569cc11fULL, 0x46e3a8293e0ec6f8ULL, 0xed06958fa667eb1bULL, 0x68fb4c265691679dULL,
      0x40a90c12cc97eeb6ULL},
     0xb8da680ea670e293ULL},
    {"photo625w",
     {0x8ade4097ea890452ULL, 0xff10c1bb429ac969ULL, 0x05e2e1f9b73be2f0ULL, 0x9d59fb4bc02710b8ULL},
     {0x59c3e8c04800fe04ULL, 0x9ea4a9fcb8f73284ULL, 0x76fb112e22dd77edULL, 0x87b2d891a1bf77c3ULL},
     {0x82bf48911ac61363ULL, 0xc48a25845a35d2f4ULL, 0x62c9734f73e19363ULL, 0xc40106e437ba082dULL,
      0x9ca175f37d389f10ULL},
     0x75735fa14e7a5af1ULL},
    {"photo625w.sited",
     {0x9efe497369c05f1eULL, 0x2fb3040ed4d41c54ULL, 0xd2976725c1f1d3f4ULL, 0xb86a5c298c61adddULL},
     {0x8d0cd429666383f2ULL, 0x681b5a7ffff02a0bULL, 0x750849f79ce4c726ULL, 0x937d22cd12fcfc19ULL},
     {0x7cab7680d1f2683bULL, 0x948ad8fd71463ebcULL, 0xe498dded70670c61ULL, 0x423deac6564d46c5ULL,
      0xdc51b03a73b9db2aULL},
     0x3e17ea82331671ebULL},
    {"siting525",
     {0x615b2df4b4a0d902ULL, 0xa567df34c069d45dULL, 0x158c1abb7078eb49ULL, 0x32348e4ab6f6f091ULL},
     {0xa44acf587fab420bULL, 0xe5acab0618466f87ULL, 0xa44acf587fab420bULL, 0xa44acf587fab420bULL},
     {0xdbd6bce2261d541cULL, 0xdbd6bce2261d541cULL, 0x8ad0bae6f9a35185ULL, 0x9e1ae8135bac6ccaULL,
      0xa44acf587fab420bULL},
     0xc1e6c90c4f6d90e2ULL},
    {"siting625",
     {0x05f4fb41bf1e7e3aULL, 0x35b229af18ed379fULL, 0x05f4fb41bf1e7e3aULL, 0x05f4fb41bf1e7e3aULL},
     {0x9987ea93487a0703ULL, 0x39fece2672c8c753ULL, 0x9987ea93487a0703ULL, 0x9987ea93487a0703ULL},
     {0x45e5ec02c999e28fULL, 0xf8d6d1537c705d57ULL, 0x3a74841524c954c9ULL, 0x386a1aeba864db6dULL,
      0x9987ea93487a0703ULL},
     0x442a2d439a105b35ULL},
};

// Holds no state; each still becomes a test of its own, so one that fails doesn't keep the others
// from running.
class PinnedStills : public testing::TestWithParam<PinnedStill> {};

// Makes all the digests first and compares them afterwards, so a failure can print a complete row
// and not just the first number that differs.
TEST_P(PinnedStills, KeepTheirDigests) {
    const PinnedStill& want = GetParam();
    const Bytes dvf = test::readBytes(test::fixturePath(std::string(want.name) + ".dvf"));
    // An empty fixture ends the test at once; otherwise it would show up as a long list of wrong
    // digests.
    ASSERT_FALSE(dvf.empty()) << want.name;

    // Starts with every digest at 0 and takes over the name, which rowText needs for a row that
    // can be pasted.
    PinnedStill got{want.name, {}, {}, {}, 0};
    for (int16_t mode = 0; mode < 4; ++mode) {
        got.exact[mode] = cnvdvDigest(dvf, mode);
    }
    // The same converter makes all four modes, so the digests also depend on one mode leaving
    // nothing behind for the next.
    ApiConverter high;
    high.setHigh({"default", 0, 0, 0, 0});
    for (int16_t mode = 0; mode < 4; ++mode) {
        got.high[mode] = high.digest(dvf, {}, {}, mode);
    }
    for (size_t i = 0; i < kSettingCount; ++i) {
        // A new converter for each row, so nothing kept from the previous setting can reach this
        // picture.
        ApiConverter setting;
        setting.setHigh(kSettings[i]);
        got.settings[i] = setting.digest(dvf, {}, {}, 0);
    }
    // The DcFile is made in memory from the still, so this digest pins the making of the preview
    // together with its conversion.
    std::vector<uint8_t> dcFile;
    ASSERT_EQ(makeDcFile(dvf.data(), dvf.size(), &dcFile), StatusOk);
    got.preview = cnvdvDigest(dcFile, 0);

    for (int mode = 0; mode < 4; ++mode) {
        // Compared as text, so that a failure shows both digests in the notation of the table and
        // not as decimal numbers.
        EXPECT_EQ(hex(got.exact[mode]), hex(want.exact[mode])) << "exact, mode " << mode;
        EXPECT_EQ(hex(got.high[mode]), hex(want.high[mode])) << "high, mode " << mode;
    }
    for (size_t i = 0; i < kSettingCount; ++i) {
        EXPECT_EQ(hex(got.settings[i]), hex(want.settings[i])) << "high, " << kSettings[i].name;
    }
    EXPECT_EQ(hex(got.preview), hex(want.preview)) << "DC preview";
    // HasFailure also sees failures reported inside the digest helpers. A conversion that failed
    // leaves 0x0000000000000000ULL in the printed row; such a row describes no picture and must
    // not go into the table.
    if (testing::Test::HasFailure()) {
        ADD_FAILURE() << "the row of the pictures made now:\n" << rowText(got);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PinnedStills, testing::ValuesIn(kStills), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        // Test names may hold only letters, digits and underscores, so photo525w.sited becomes
        // photo525w_sited. Names must still be unique after the change.
        c = (c == '.') ? '_' : c;
    }
    return name;
});

// Frames of the raw streams, each converted with the frames before and
// after it, as a tool hands a stream's frames over: at high quality modes 2
// and 3 then weigh the motion between the fields of neighbouring frames.
struct PinnedFrame {
    const char* stream;  // tests/data/STREAM, raw DIF frames
    // Counted from 0. The neighbours are the frames at this index minus and plus 1, where the
    // stream has them.
    int32_t frame;
    uint64_t exact[4];  // modes 0..3
    uint64_t high[4];   // modes 0..3, default settings
};

// Stream and index together, since a stream may appear in more than one row.
void PrintTo(const PinnedFrame& c, std::ostream* os) {
    *os << c.stream << " frame " << c.frame;
}

// Overload for the frame rows: the index stands between the name and the two lists, as in kFrames,
// and nothing follows the second list.
std::string rowText(const PinnedFrame& r) {
    std::ostringstream text;
    text << "{\"" << r.stream << "\", " << r.frame << ", {";
    for (int i = 0; i < 4; ++i) {
        text << (i == 0 ? "" : ", ") << hex(r.exact[i]);
    }
    text << "}, {";
    for (int i = 0; i < 4; ++i) {
        text << (i == 0 ? "" : ", ") << hex(r.high[i]);
    }
    text << "}},";
    return text.str();
}

// The high digests of dv625.dv and dv525.dv equal those of the stills dv625 and dv525 in kStills:
// both hash width, height and pixels of the same picture. The exact ones differ from that table,
// because here they cover pixels from memory and there a whole BMP file.
const PinnedFrame kFrames[] = {
    {"dv625.dv",
     0,
     {0xa2505d5588d060bbULL, 0x34958297fda0c523ULL, 0xb4aea92126764a08ULL, 0xdf9acf2913b56368ULL},
     {0x2acfc562dd89b947ULL, 0xc09aafb037649b02ULL, 0x871daa4872d9d02aULL, 0x98aeb8ce50032369ULL}},
    {"dv525.dv",
     0,
     {0x4df2c264194e1ccbULL, 0xdc317095a15d8cf7ULL, 0xb2b552776f5f9f9eULL, 0x81c525b17f85bf38ULL},
     {0xcfa358536d3ce079ULL, 0x837bc63d173f2a84ULL, 0xd9869201c0beee8fULL, 0xd4210877063cf0f5ULL}},
    {"pan625.dv",
     2,
     {0x099f465a67da2154ULL, 0xee2d16470d8c4447ULL, 0x4ae102ea8d85b7c4ULL, 0x765f71b488a1420fULL},
     {0x8cb12575c5575dbfULL, 0xa8fea81dbd0740a0ULL, 0xd85419988c331d94ULL, 0xde22e5e8837ade16ULL}},
    {"pan625.dv",
     5,
     {0x826ee57687aa55d6ULL, 0xa292ada0afcb09abULL, 0x6899c9ea070e684eULL, 0x7b46a01ac09645a7ULL},
     {0x305ed4c87b2305bcULL, 0xbb4c14511e7ccbbfULL, 0x6a46c834e2289442ULL, 0xbeb2b5608fc5cadeULL}},
    {"moving525.dv",
     1,
     {0x4e6c23a7f177fd62ULL, 0xfa41df8c7e57c0f6ULL, 0x5f9c7f596868300bULL, 0xb978c80315c18817ULL},
     {0xebaa54ae93dc07c8ULL, 0x3f2b5f154e77a805ULL, 0x6c1b8f6dc6fb26f6ULL, 0xa8b2aa600d44fb3bULL}},
    {"moving525.dv",
     2,
     {0xf23d1cc362bde132ULL, 0x2b47052794dec9ceULL, 0x9a7ff8916be11b4cULL, 0x4d0d14461d028b7aULL},
     {0x137f83fcd7ee1499ULL, 0x666060687f45a4f1ULL, 0xbb43865e6ee4461dULL, 0x5355fcc59d58d496ULL}},
    {"tone625.dv",
     1,
     {0x23f6331a5baa8febULL, 0xb4843da37e7d1c22ULL, 0x3bbc44ee0ccb289dULL, 0x2789ca4b5fc67765ULL},
     {0x35f63ab1f3bf38f6ULL, 0x6bc26a7bbbbc9cd8ULL, 0x1a56651de147ed1dULL, 0x8efa1dab45a0df9fULL}},
};

class PinnedFrames : public testing::TestWithParam<PinnedFrame> {};

// Cuts the stream into frames, converts the wanted one between its neighbours with an exact and a
// high converter, and compares only once all eight digests are there.
TEST_P(PinnedFrames, KeepTheirDigests) {
    const PinnedFrame& want = GetParam();
    const Bytes stream = test::readBytes(test::fixturePath(want.stream));
    // The frame size follows from the length alone: 144000 bytes for 625 lines, else 120000 for
    // 525. A stream of three 525-line frames has 360000 bytes, which leaves 72000 over when
    // divided by 144000, so 120000 is taken.
    const size_t frameBytes = stream.size() % 144000 == 0 ? 144000 : 120000;
    // Catches a stream that is a whole number of frames in neither size, such as one cut short.
    ASSERT_EQ(stream.size() % frameBytes, 0u) << want.stream;
    const size_t frames = stream.size() / frameBytes;
    // An index past the end would make frameAt return nothing for the frame itself; only a
    // neighbour may be empty.
    ASSERT_LT(static_cast<size_t>(want.frame), frames) << want.stream;
    // Takes a signed index, so that frame 0 can ask for its predecessor at -1 and the last frame
    // for its successor. Both get an empty vector, which digest turns into a null neighbour.
    auto frameAt = [&](int64_t index) {
        // The test for a negative index has to come first: cast to size_t, -1 would become a huge
        // number.
        if (index < 0 || static_cast<size_t>(index) >= frames) {
            return Bytes{};
        }
        const auto from = stream.begin() + static_cast<ptrdiff_t>(index * frameBytes);
        // A copy, so each frame stands in a buffer of its own and not beside its real neighbours
        // in the stream.
        return Bytes(from, from + static_cast<ptrdiff_t>(frameBytes));
    };
    const Bytes frame = frameAt(want.frame);
    const Bytes previous = frameAt(want.frame - 1);
    const Bytes next = frameAt(want.frame + 1);

    PinnedFrame got{want.stream, want.frame, {}, {}};
    // Gets no setHigh call, so it works at the quality a converter is created with.
    ApiConverter exact;
    ApiConverter high;
    high.setHigh({"default", 0, 0, 0, 0});
    for (int16_t mode = 0; mode < 4; ++mode) {
        // The exact converter is given the neighbours as well, so both qualities are pinned on the
        // same input.
        got.exact[mode] = exact.digest(frame, previous, next, mode);
        got.high[mode] = high.digest(frame, previous, next, mode);
    }
    for (int mode = 0; mode < 4; ++mode) {
        EXPECT_EQ(hex(got.exact[mode]), hex(want.exact[mode])) << "exact, mode " << mode;
        EXPECT_EQ(hex(got.high[mode]), hex(want.high[mode])) << "high, mode " << mode;
    }
    // Prints the whole row once, after the single mismatches, with the digests that still agree
    // among them.
    if (testing::Test::HasFailure()) {
        ADD_FAILURE() << "the row of the pictures made now:\n" << rowText(got);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PinnedFrames, testing::ValuesIn(kFrames), [](const auto& info) {
    std::string name = info.param.stream;
    for (char& c : name) {
        c = (c == '.') ? '_' : c;
    }
    // The index is needed to keep names apart: pan625.dv appears twice and gives pan625_dv_frame2
    // and pan625_dv_frame5. GoogleTest refuses duplicate names within a suite.
    return name + "_frame" + std::to_string(info.param.frame);
});

}  // namespace
}  // namespace zeb
