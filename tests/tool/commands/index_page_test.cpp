// The index page in a real browser: headless Chromium loads DIR/index.html
// from the file system (no network), and the DOM it ends with lists the
// shots, every thumbnail shown and every linked still loaded, as the page's
// own check reports them; a picture taken away is marked missing; and a
// screenshot of the page is a picture of its size; sources of a shot or two
// share a row, a tape takes its own. Chromium is found as
// $ZEB_CHROMIUM or as chromium on the PATH; without it the tests skip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/images.h"
#include "support/test_support.h"
#include "tool/index_tape.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;
using test::ProgramRun;
using test::shellQuote;
using test::TempDir;

std::string findChromium() {
    if (const char* set = std::getenv("ZEB_CHROMIUM"); set != nullptr && *set != '\0') {
        return set;
    }
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (const char* name : {"chromium", "chromium-browser"}) {
        size_t start = 0;
        while (start <= folders.size()) {
            const size_t end = std::min(folders.find(':', start), folders.size());
            const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
            if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate.string();
            }
            start = end + 1;
        }
    }
    return "";
}

class IndexPage : public ::testing::Test {
  protected:
    void SetUp() override {
        chromium_ = findChromium();
        if (chromium_.empty()) {
            GTEST_SKIP() << "no Chromium to open the page in: apt-get install chromium, or set "
                            "ZEB_CHROMIUM to its path";
        }
        Bytes tape = test::indexTape();
        test::damageFrame(tape, 18);  // shot 6: one damaged frame
        // A file name that is not UTF-8: the page is, all the same.
        test::writeBytes(dir_.file("tape\xff\xfe.dv"), tape);
        const ProgramRun run =
            test::dvstillRun("index " + shellQuote(dir_.file("tape\xff\xfe.dv")) +
                             " --output-dir " + shellQuote(out()) + " --stills --quiet");
        ASSERT_EQ(run.status, 0) << run.err;
    }

    std::string out() const { return dir_.file("index"); }
    std::string page() const { return "file://" + out() + "/index.html"; }

    // Chromium headless with a new empty profile; no sandbox only as root.
    ProgramRun browse(const std::string& what) {
        TempDir profile;
        std::string command = "timeout 120 " + shellQuote(chromium_) +
                              " --headless --disable-gpu --disable-quic --no-first-run"
                              " --disable-background-networking --disable-component-update"
                              " --disable-sync --user-data-dir=" +
                              shellQuote(profile.path().string());
        if (::geteuid() == 0) {
            command += " --no-sandbox";
        }
        return test::runCommand(command + " " + what);
    }

    // The DOM once the page and its check have run.
    std::string dom() {
        const ProgramRun run =
            browse("--virtual-time-budget=10000 --dump-dom " + shellQuote(page()));
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    // Where the page in `folder` lays out each source's section in a
    // window 1280 pixels wide: its top, left and width, in page order. A
    // page beside it opens the index in a frame and reads the layout.
    struct Box {
        int top;
        int left;
        int width;
    };
    std::vector<Box> sourceBoxes(const std::string& folder) {
        const std::string probe = dir_.file("probe.html");
        const std::string html =
            "<!DOCTYPE html><html><body style=\"margin:0\"><iframe id=\"page\" src=\"file://" +
            folder +
            "/index.html\" style=\"width:1280px;height:900px;border:0\"></iframe><script>\n"
            "document.getElementById('page').addEventListener('load', function () {\n"
            "  var boxes = [];\n"
            "  this.contentDocument.querySelectorAll('section.source').forEach(function (s) {\n"
            "    var r = s.getBoundingClientRect();\n"
            "    boxes.push(Math.round(r.top) + ' ' + Math.round(r.left) + ' ' +\n"
            "               Math.round(r.width));\n"
            "  });\n"
            "  document.body.setAttribute('data-boxes', boxes.join(' '));\n"
            "});\n</script></body></html>\n";
        test::writeBytes(probe, Bytes(html.begin(), html.end()));
        const ProgramRun run =
            browse("--allow-file-access-from-files --virtual-time-budget=10000 --dump-dom file://" +
                   shellQuote(probe));
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string label = "data-boxes=\"";
        const size_t at = run.out.find(label);
        std::vector<Box> boxes;
        if (at == std::string::npos) {
            ADD_FAILURE() << "no layout read: " << run.out;
            return boxes;
        }
        std::istringstream values(run.out.substr(at + label.size()));
        Box box{};
        while (values >> box.top >> box.left >> box.width) {
            boxes.push_back(box);
        }
        return boxes;
    }

    using Bytes = test::Bytes;
    std::string chromium_;
    TempDir dir_;
};

// Every value of `attribute` in the markup, in order.
std::vector<std::string> attributeValues(const std::string& html, const std::string& attribute) {
    std::vector<std::string> values;
    const std::string label = " " + attribute + "=\"";
    for (size_t at = html.find(label); at != std::string::npos; at = html.find(label, at)) {
        at += label.size();
        values.push_back(html.substr(at, html.find('"', at) - at));
    }
    return values;
}

// The shot numbers of the figures whose class list holds `name`.
std::vector<std::string> figuresWithClass(const std::string& html, const std::string& name) {
    std::vector<std::string> shots;
    const std::string start = "<figure class=\"";
    for (size_t at = html.find(start); at != std::string::npos; at = html.find(start, at)) {
        at += start.size();
        std::string classes = " ";
        classes += html.substr(at, html.find('"', at) - at);
        classes += " ";
        const size_t shot = html.find("data-shot=\"", at) + 11;
        if (classes.find(" " + name + " ") != std::string::npos) {
            shots.push_back(html.substr(shot, html.find('"', shot) - shot));
        }
    }
    return shots;
}

TEST_F(IndexPage, ListsTheShotsAndLoadsEveryPicture) {
    const std::string html = dom();
    EXPECT_NE(html.find("data-thumbnails=\"7 shown, 0 missing\""), std::string::npos) << html;
    EXPECT_NE(html.find("data-stills=\"7 loaded, 0 missing\""), std::string::npos) << html;

    EXPECT_EQ(attributeValues(html, "data-shot"),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_EQ(attributeValues(html, "data-first-frame"),
              (std::vector<std::string>{"0", "3", "6", "9", "12", "15", "21"}));
    EXPECT_EQ(figuresWithClass(html, "shot").size(), 7u);
    EXPECT_EQ(figuresWithClass(html, "damaged"), (std::vector<std::string>{"6"}));
    EXPECT_TRUE(figuresWithClass(html, "missing").empty());
    EXPECT_NE(html.find("1 damaged frame"), std::string::npos);
    EXPECT_NE(html.find("tape\xef\xbf\xbd\xef\xbf\xbd.dv"), std::string::npos);

    // Every picture the page names is a PNG beside it, of the size it says.
    const std::vector<std::string> thumbs = attributeValues(html, "src");
    const std::vector<std::string> stills = attributeValues(html, "href");
    ASSERT_EQ(thumbs.size(), 7u);
    ASSERT_EQ(stills.size(), 7u);
    for (size_t s = 0; s < 7; ++s) {
        const test::Image thumb = test::readPng(out() + "/" + thumbs[s]);
        EXPECT_EQ(thumb.width, s == 6 ? 128 : 96) << thumbs[s];
        EXPECT_EQ(thumb.height, 72) << thumbs[s];
        const test::Image still = test::readPng(out() + "/" + stills[s]);
        EXPECT_EQ(still.width, s == 6 ? 1024 : 768) << stills[s];
        EXPECT_EQ(still.height, 576) << stills[s];
    }
    EXPECT_EQ(std::set<std::string>(stills.begin(), stills.end()).size(), 7u);
}

TEST_F(IndexPage, MarksPicturesThatAreGone) {
    fs::remove(out() + "/thumbs/shot-0002.png");
    fs::remove(out() + "/stills/shot-0005.png");
    const std::string html = dom();
    EXPECT_NE(html.find("data-thumbnails=\"6 shown, 1 missing\""), std::string::npos) << html;
    EXPECT_NE(html.find("data-stills=\"6 loaded, 1 missing\""), std::string::npos) << html;
    EXPECT_EQ(figuresWithClass(html, "missing"), (std::vector<std::string>{"2", "5"}));
}

TEST_F(IndexPage, ScreenshotShowsThePage) {
    const std::string shot = dir_.file("page.png");
    const ProgramRun run =
        browse("--window-size=1280,900 --hide-scrollbars --screenshot=" + shellQuote(shot) + " " +
               shellQuote(page()));
    ASSERT_EQ(run.status, 0) << run.err;
    const test::Image picture = test::readPng(shot);
    EXPECT_EQ(picture.width, 1280);
    EXPECT_EQ(picture.height, 900);
    // The thumbnails put colour on the dark page: many distinct colours,
    // not a blank or error page.
    std::set<uint32_t> colours;
    for (size_t p = 0; p + 2 < picture.pixels.size(); p += 3 * 7) {
        colours.insert(static_cast<uint32_t>(picture.pixels[p]) << 16 |
                       static_cast<uint32_t>(picture.pixels[p + 1]) << 8 | picture.pixels[p + 2]);
    }
    EXPECT_GT(colours.size(), 2000u);
}

// A card of stills (twelve streams of one frame each, frames of the index
// tape) and then the tape: the stills share rows, five to a row in 1280
// pixels, each beside the one before; the tape starts a row below them and
// takes the whole width.
TEST_F(IndexPage, SmallSourcesShareARow) {
    const Bytes tape = test::indexTape();
    std::string sources;
    for (size_t k = 0; k < 12; ++k) {
        const std::string path = dir_.file("card/still" + std::to_string(k) + ".dv");
        fs::create_directories(dir_.file("card"));
        test::writeBytes(path, Bytes(tape.begin() + k * kRawFrameBytes625,
                                     tape.begin() + (k + 1) * kRawFrameBytes625));
        sources += " " + shellQuote(path);
    }
    test::writeBytes(dir_.file("tape.dv"), tape);
    const std::string folder = dir_.file("card-index");
    const ProgramRun run =
        test::dvstillRun("index" + sources + " " + shellQuote(dir_.file("tape.dv")) +
                         " --output-dir " + shellQuote(folder) + " --quiet");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Box> boxes = sourceBoxes(folder);
    ASSERT_EQ(boxes.size(), 13u);
    std::set<int> rows;
    for (size_t k = 0; k < 12; ++k) {
        SCOPED_TRACE("still " + std::to_string(k));
        rows.insert(boxes[k].top);
        EXPECT_LT(boxes[k].width, 300);
        if (k % 5 != 0) {  // beside the one before
            EXPECT_EQ(boxes[k].top, boxes[k - 1].top);
            EXPECT_GT(boxes[k].left, boxes[k - 1].left + boxes[k - 1].width);
        }
    }
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_GT(boxes[12].top, boxes[11].top);
    EXPECT_EQ(boxes[12].left, boxes[0].left);
    EXPECT_GT(boxes[12].width, 1100);
}

}  // namespace
}  // namespace zeb
