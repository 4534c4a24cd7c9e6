/*
 * Scans DV streams and stills into shots and writes a page and a JSON list of them with thumbnails
 * and optional stills; it also picks the frame for convert's --best. IndexCommand fills
 * IndexOptions from the command line and Indexer takes the sources in turn: frames pass through a
 * shot scanner, and a shot that closes is written at once as pictures, a tile and a list entry.
 * The headings need counts known only after the scan, so tiles and entries go to working files
 * that are joined into the page and list. Shot numbers run on across sources.
 */
#include "commands/index.h"

#include "commands/command.h"
#include "commands/options.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/status.h"
#include "commands/batch.h"
#include "commands/index_page.h"
#include "common/common.h"
#include "common/interrupt.h"
#include "format/block_map.h"
#include "format/containers.h"
#include "input/container_reader.h"
#include "input/sources.h"
#include "picture/dc_thumbnail.h"
#include "picture/error_map.h"
#include "picture/picture.h"
#include "picture/png_writer.h"
#include "pipeline/converter.h"
#include "tape/damage_report.h"
#include "tape/pass_merge.h"
#include "tape/shot_scanner.h"

namespace dvstill {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kThumbFolder = "thumbs";
const char* const kStillFolder = "stills";

// Copied into a string at once, because a later strerror call may reuse the buffer it returned.
std::string systemReason(int error) {
    return std::strerror(error);
}

// A file of the index, written through the tool's OutputFile (put into
// place only once complete, nothing left behind otherwise), with the text
// and the pieces of other files it is made of.
class IndexFile {
  public:
    explicit IndexFile(const fs::path& destination)
        : destination_(destination), file_(destination.string()) {}

    void write(const std::string& text) {
        file_.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }

    void write(const std::vector<uint8_t>& bytes) { file_.write(bytes.data(), bytes.size()); }

    // Appends the whole of another file.
    void append(const fs::path& path) {
        // Copies in pieces of 64 KiB, so a file of any length takes the same memory. A file
        // written through IndexFile must be committed before it is appended, as it is not at its
        // path until then.
        std::FILE* in = std::fopen(path.c_str(), "rb");
        if (in == nullptr) {
            fail(errno);
        }
        uint8_t chunk[1 << 16];
        size_t count = 0;
        while ((count = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
            // A write that throws must not leak the input handle, so it is closed before the
            // exception goes on.
            try {
                file_.write(chunk, count);
            } catch (...) {
                std::fclose(in);
                throw;
            }
        }
        const bool failed = std::ferror(in) != 0;
        // errno is saved before fclose, which may change it.
        const int error = errno;
        std::fclose(in);
        if (failed) {
            fail(error);
        }
    }

    void commit() { file_.commit(); }

  private:
    [[noreturn]] void fail(int error) {
        throw Failure("cannot write " + quote(destination_.string()) + ": " + systemReason(error));
    }

    fs::path destination_;
    OutputFile file_;
};

// Writes an 8-bit RGB PNG through a temporary file, with the tool's
// writer (every row filtered Paeth, libdeflate's fastest level): the
// pictures are photographs that are written once and looked at.
void writePng(const zeb::RgbPicture& picture, const fs::path& path) {
    zeb::PngOptions options;
    options.rgb = true;
    std::vector<uint8_t> png;
    std::string reason;
    // The rows are packed RGB without padding, so the stride is three bytes a pixel: a picture 90
    // wide has rows of 270 bytes.
    if (!zeb::encodePng(picture.rgb.data(), picture.width, picture.height, picture.width * 3,
                        options, &png, &reason)) {
        throw Failure("cannot write " + quote(path.string()) + ": " + reason);
    }
    // The file is opened only once the encoding has succeeded, so a failed encoding leaves the
    // path alone.
    IndexFile out(path);
    out.write(png);
    out.commit();
}

// The streams an index reads: raw DV streams and DV in containers, and
// with `stills` DV stills too (a card's folder of them), a frame each.
Source recogniseStream(const std::string& path, bool stills) {
    Source source = recogniseSource(path);
    // Stills are let through before the next test, which would refuse them; pickBestFrame() passes
    // false and so takes streams and containers only.
    if (stills && source.kind == SourceKind::DvStill) {
        return source;
    }
    if (source.kind != SourceKind::RawStream && source.kind != SourceKind::Container) {
        throw Failure(sourceName(path) + " is neither a raw DV stream nor a container of DV video" +
                      (stills ? " nor a DV still" : ""));
    }
    return source;
}

// The frames of a source as readSourceFrames hands them out; a DV still is
// a stream of one frame, put together from its sequences as a raw frame.
void readIndexedFrames(const Source& source, const std::function<bool(SourceFrame&)>& visit,
                       const std::function<void(const std::string&)>& warn) {
    if (source.kind != SourceKind::DvStill) {
        readSourceFrames(source, visit, warn);
        return;
    }
    const zeb::DvSystem system = source.system;
    // The choice of size below takes whatever is not 625 for 525, so an unknown system has to be
    // refused first.
    if (system != zeb::kSystem525 && system != zeb::kSystem625) {
        throw Failure(sourceName(source.path) + " is a DV still of no known line system");
    }
    const size_t wanted = static_cast<size_t>(system == zeb::kSystem625 ? zeb::kDvfFileBytes625
                                                                        : zeb::kDvfFileBytes525);
    const Bytes dvf = sourceBytes(source, wanted);
    SourceFrame frame;
    frame.frame.system = system;
    frame.frame.data = rawFrameOfDvf(system, dvf);
    frame.frame.bytes = static_cast<int64_t>(frame.frame.data.size());
    frame.frame.blocksExpected =
        static_cast<int32_t>(frame.frame.data.size() / zeb::kDifBlockBytes);
    frame.frame.headerFound = true;
    // A still cut short is marked Short with its reason instead of being refused, so the visitor
    // meets it as it meets a damaged frame of a stream.
    if (dvf.size() < wanted) {
        frame.frame.condition = zeb::RawFrameCondition::Short;
        frame.frame.reason = "the still ends after " + std::to_string(dvf.size()) + " of its " +
                             std::to_string(wanted) + " bytes";
    } else {
        frame.frame.condition = zeb::RawFrameCondition::Complete;
    }
    // The visitor's answer is ignored: there is no second frame to stop before.
    visit(frame);
}

// The bar on standard error while a source is scanned.
class ScanProgress {
  public:
    ScanProgress(bool shown, std::string name, int64_t expected)
        : shown_(shown), name_(std::move(name)), expected_(expected) {}
    // Takes the bar away also when an exception leaves the scan.
    ~ScanProgress() { clear(); }

    void frame(int64_t frames, int64_t shots) {
        // The clock is read only at every 64th frame, and a bar drawn less than 100 ms ago is left
        // as it is, so drawing costs the scan little. A source of fewer than 64 frames shows no
        // bar.
        if (!shown_ || (frames & 63) != 0) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (drawn_ && now - last_ < std::chrono::milliseconds(100)) {
            return;
        }
        last_ = now;
        // The rate is the average since this object was made, not the speed of the moment.
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        const double rate = elapsed > 0 ? static_cast<double>(frames) / elapsed : 0;
        constexpr int kWidth = 30;
        std::string bar;
        // 640 of 1920 frames give 10 marks and 20 dots. More frames than expected may come, so the
        // filled part is capped at the width; otherwise the count of dots would turn negative and
        // become a huge size_t. Without an expected count neither the bar nor the total is shown.
        if (expected_ > 0) {
            const int64_t filled = std::min<int64_t>(kWidth, kWidth * frames / expected_);
            bar = "[" + std::string(static_cast<size_t>(filled), '#') +
                  std::string(static_cast<size_t>(kWidth - filled), '.') + "] ";
        }
        // The carriage return goes back to the start of the line, and the escape at the end erases
        // what a longer earlier text left there.
        std::fprintf(stderr, "\r%s%s  %lld%s frames  %.0f frames/s  %lld shots\033[K", bar.c_str(),
                     name_.c_str(), static_cast<long long>(frames),
                     expected_ > 0 ? ("/" + std::to_string(expected_)).c_str() : "", rate,
                     static_cast<long long>(shots));
        std::fflush(stderr);
        drawn_ = true;
    }

    // Leaves an empty line for a message to start on. It does nothing when no bar is drawn, and
    // afterwards the next draw need not wait out the 100 ms.
    void clear() {
        if (drawn_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            drawn_ = false;
        }
    }

  private:
    bool shown_;
    std::string name_;
    int64_t expected_;
    bool drawn_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_;
};

// The map file a line system needs, for messages.
std::string mapFileOf(const std::string& folder, zeb::DvSystem system) {
    return quote(folder.empty() ? std::string(zeb::mapFileName(system))
                                : (fs::path(folder) / zeb::mapFileName(system)).string());
}

class Indexer {
  public:
    // The options are held by reference, so they must outlive the Indexer; runIndex() keeps both
    // within one call.
    explicit Indexer(const IndexOptions& options)
        : options_(options), folder_(options.outputFolder), converter_(options.mapFolder) {}

    // Recognises the sources, makes the folders, scans into two working files, commits these and
    // only then joins them, since append() reads them back from their paths. A source with a
    // problem gives kExitFailed, but an interrupt outranks it.
    int run() {
        if (options_.verbose) {
            zeb::showContainerLibraryMessages(true);
        }
        // Every source is recognised before anything is written.
        if (!options_.passes.empty() && options_.inputs.size() != 1) {
            throw Failure("--pass merges other passes into one stream: give one SRC", kExitUsage);
        }
        std::vector<Source> sources;
        for (const std::string& path : options_.inputs) {
            sources.push_back(recogniseStream(path, true));
            // With passes there is exactly one source, as checked above, so they cannot be merged
            // into several streams.
            mergeWithPasses(sources.back(), options_.passes);
        }
        makeFolders();
        // The two working files stay open across all the sources: one takes the sections of the
        // page, the other the entries of the list. writePageAndList() removes them.
        IndexFile body(folder_ / ".index-body.html");
        IndexFile shotsJson(folder_ / ".shots-list.json");
        int status = kExitOk;
        // A source that failed does not stop the loop. An interrupt does, and the sources not yet
        // begun are then absent from the page.
        for (size_t s = 0; s < sources.size() && !interrupted(); ++s) {
            if (!indexSource(s, sources[s], body, shotsJson)) {
                status = kExitFailed;
            }
        }
        // Interrupted, the page shows the shots found so far.
        body.commit();
        shotsJson.commit();
        writePageAndList();
        // Told even with --quiet, unlike the summary below. The exit status is then the signal's,
        // whatever the sources gave.
        if (interrupted()) {
            std::fprintf(stderr, "dvstill: interrupted after %lld %s in %lld %s: %s\n",
                         static_cast<long long>(shots_), shots_ == 1 ? "shot" : "shots",
                         static_cast<long long>(totalFrames_),
                         totalFrames_ == 1 ? "frame" : "frames", (folder_ / "index.html").c_str());
            return interruptExitStatus();
        }
        if (!options_.quiet) {
            std::fprintf(stderr, "dvstill: %lld %s in %lld %s of %zu %s: %s\n",
                         static_cast<long long>(shots_), shots_ == 1 ? "shot" : "shots",
                         static_cast<long long>(totalFrames_),
                         totalFrames_ == 1 ? "frame" : "frames", sources_.size(),
                         sources_.size() == 1 ? "source" : "sources",
                         (folder_ / "index.html").c_str());
        }
        return status;
    }

  private:
    void makeFolders() const {
        std::error_code error;
        // create_directories makes the output folder on the way and does not count an existing
        // folder as an error, so an index can be written into the same place again.
        fs::create_directories(folder_ / kThumbFolder, error);
        // The first error is tested before the second call, which would overwrite it.
        if (!error && options_.stills) {
            fs::create_directories(folder_ / kStillFolder, error);
        }
        if (error) {
            throw Failure("cannot make the folder " + quote(folder_.string()) + ": " +
                          error.message());
        }
    }

    // Scans source `s` into its shots, their tiles onto the page's body and
    // their entries into the list; false when the source could not be read
    // to its end (told on standard error).
    bool indexSource(size_t s, const Source& input, IndexFile& body, IndexFile& shotsJson) {
        const std::string& path = input.path;
        // One entry is added per call, in the order of run()'s loop, so s is also this source's
        // place in sources_. addShot() relies on that when it counts shots and damaged frames.
        sources_.push_back(IndexedSource{path, "", 0, 0, 0, ""});
        // The start of the source's section is made from its counts, which are final only after
        // the scan. The tiles therefore wait in a file of their own and are copied behind that
        // start below.
        IndexFile tiles(folder_ / ".index-tiles.html");
        zeb::ShotScanner scanner(options_.candidates);
        // The bar is shown only on a terminal, so a redirected standard error gets no control
        // characters.
        ScanProgress progress(!options_.quiet && ::isatty(STDERR_FILENO) != 0,
                              path == "-" ? "stdin" : fs::path(path).filename().string(),
                              input.expectedFrames);
        // The pointer stays valid because nothing is added to sources_ until the next call.
        // addShot() changes the same entry through its index, so the shot count passed to the
        // progress bar is current.
        IndexedSource* source = &sources_.back();
        // "raw DV stream", or the container's format as libavformat names it.
        source->kind = input.containerName.empty() ? kindName(input.kind) : input.containerName;
        // Frames are read as convert and batch read them: every DIF block
        // placed by its ID, so that a damaged stretch of the tape costs only
        // the frames it touches.
        auto warn = [&](const std::string& warning) {
            // The bar goes first, or the warning would be written onto its line.
            progress.clear();
            std::fprintf(stderr, "dvstill: warning: %s\n", warning.c_str());
        };
        DamageReport damage(input, DamageUse::Scan, options_.verbose, warn);
        // Of merged passes: the open shot's frames the first pass held
        // damaged, and those the merge made whole. The scanner hands a frame
        // to its shot one frame late, so the frame read last is counted
        // apart (`held`) until the next frame tells which shot it is in.
        std::optional<ShotRepair> repair;
        ShotRepair held;
        if (!options_.passes.empty()) {
            repair.emplace();
        }
        try {
            readIndexedFrames(
                input,
                [&](SourceFrame& frame) {
                    damage.frame(frame, false);
                    if (auto shot = scanner.add(frame.frame)) {
                        addShot(std::move(*shot), s, repair, tiles, shotsJson);
                    }
                    // This must follow addShot(), which takes the counts and starts them over.
                    // With a cut before frame 10, the closed shot comes out as frame 11 is read:
                    // the counts then cover frames 0 to 9 and go with that shot, and held, which
                    // is frame 10, opens the counts of the new one.
                    if (repair) {
                        repair->firstPassDamaged += held.firstPassDamaged;
                        repair->repaired += held.repaired;
                        held = ShotRepair{};
                        if (frame.firstPassDamaged) {
                            const zeb::FrameLook& look = scanner.lastLook();
                            held.firstPassDamaged = 1;
                            // Repaired means that the merged frame has a line system and shows no
                            // damage. A frame the merge left damaged counts under firstPassDamaged
                            // alone.
                            held.repaired = look.system != 0 && !look.damaged() ? 1 : 0;
                        }
                    }
                    ++source->frames;
                    progress.frame(source->frames, source->shots);
                    return true;
                },
                warn);
        } catch (const Interrupted&) {
            // The shot in hand ends where the reading stopped.
        } catch (const Failure& failure) {
            // The failure is kept with the source rather than passed on, so the shots found before
            // it stay in the index and the remaining sources still get their turn.
            source->problem = failure.what();
        }
        // Reached after an interrupt or a failure of the reading too, so the damage not yet told
        // and the shots still open are not lost.
        damage.finish();
        // There may be no shot left here, or more than one. The frame still in held belongs to the
        // last of them, so its counts are added just before that shot is written.
        std::vector<zeb::ScannedShot> last = scanner.finish();
        for (size_t k = 0; k < last.size(); ++k) {
            if (repair && k + 1 == last.size()) {  // the last shot holds the frame read last
                repair->firstPassDamaged += held.firstPassDamaged;
                repair->repaired += held.repaired;
            }
            addShot(std::move(last[k]), s, repair, tiles, shotsJson);
        }
        progress.clear();
        if (!source->problem.empty()) {
            std::fprintf(stderr, "dvstill: %s\n", source->problem.c_str());
        }
        // The tiles have to be in place before append() can open them, and are removed only after
        // they have been copied into the body.
        tiles.commit();
        const fs::path tilesPath = folder_ / ".index-tiles.html";
        body.write(sourceStart(*source));
        body.append(tilesPath);
        body.write(sourceEnd());
        std::error_code ignored;
        fs::remove(tilesPath, ignored);
        // The frames read before a failure or an interrupt count too.
        totalFrames_ += source->frames;
        // An interrupt leaves the problem empty, so an interrupted source is not a failed one.
        return source->problem.empty();
    }

    // The page and the list, each from its head, the body written so far
    // and its end.
    void writePageAndList() {
        const fs::path bodyPath = folder_ / ".index-body.html";
        const fs::path listPath = folder_ / ".shots-list.json";
        // The start of the page is given the totals, so it cannot be written before the scan is
        // over. The working files are removed only after both results are committed.
        IndexFile page(folder_ / "index.html");
        page.write(pageStart(sources_, shots_, totalFrames_));
        page.append(bodyPath);
        page.write(pageEnd());
        page.commit();
        IndexFile json(folder_ / "shots.json");
        json.write(jsonStart());
        json.append(listPath);
        json.write(jsonEnd(sources_, shots_, totalFrames_, options_.stills));
        json.commit();
        // A working file that cannot be removed is no failure, as the page and the list are
        // complete by now.
        std::error_code ignored;
        fs::remove(bodyPath, ignored);
        fs::remove(listPath, ignored);
    }

    // A shot's best still as a PNG with what its frame's packs say (its
    // recording date and time shifted by the clock offset), as batch writes
    // one; the burnt-in text on it.
    void writeStill(zeb::BestStill& best, const zeb::StillCandidate& chosen, zeb::DvSystem system,
                    const std::string& path, const fs::path& still) {
        PictureFacts facts;
        facts.source = path;
        facts.frame = best.frame;
        // The packs come from the raw bytes of the candidate the picture was decoded from, so the
        // date and the text belong to the frame shown.
        facts.packs = zeb::readRawFramePacksAs(chosen.bytes.data(), chosen.bytes.size(), system);
        if (options_.burnIn != nullptr) {
            // The view points into best.picture, so the text is drawn into the picture itself.
            // Whatever needs the pixels without it must run earlier, as the error map does in
            // addShot().
            PixelView view;
            view.top = best.picture.rgb.data();
            view.width = best.picture.width;
            view.height = best.picture.height;
            view.stride = static_cast<ptrdiff_t>(best.picture.width) * 3;
            options_.burnIn->draw(view, options_.burnIn->textOf(facts, options_.clockOffset));
        }
        // Only the dimensions are filled in, for the tags; the pixels go to the encoder directly.
        Picture shape;
        shape.width = best.picture.width;
        shape.height = best.picture.height;
        std::vector<uint8_t> png;
        encodeRgbPng(best.picture.rgb.data(), best.picture.width, best.picture.height,
                     tagsOf(facts, shape, PictureFormat::Png, options_.clockOffset), still.string(),
                     &png);
        IndexFile out(still);
        out.write(png);
        out.commit();
    }

    // The error map of a shot's best still, beside it.
    void writeStillErrorMap(zeb::BestStill& best, zeb::DvSystem system, const fs::path& still) {
        const zeb::BlockMap* map = nullptr;
        const zeb::ConvStatus status =
            converter_.maps.get(converter_.heap, converter_.mapFolder, system, &map);
        // A map that cannot be used throws here. Any other failure just leaves this still without
        // an error map.
        requireMap(system, status);
        if (status == zeb::StatusOk) {
            // The tint is applied to a copy, because the same picture is written as the still
            // afterwards.
            std::vector<uint8_t> pixels = best.picture.rgb;
            writeErrorMap(pixels.data(), best.picture.width, best.picture.height, *map,
                          *best.damage, errorMapPath(still.string()), true);
        }
    }

    // Writes a shot that closed, with the merge's repair of its frames
    // (`repair` then starts over for the next shot).
    void addShot(zeb::ScannedShot&& scanned, size_t source, std::optional<ShotRepair>& repair,
                 IndexFile& tiles, IndexFile& shotsJson) {
        IndexedShot shot;
        // Counted up before use, so the first shot of the index is number 1. The number gives the
        // file name that the still and the thumbnail share in their two folders.
        shot.number = ++shots_;
        shot.source = source;
        shot.summary = scanned.summary;
        if (repair) {
            shot.repair = std::exchange(*repair, ShotRepair{});
        }
        ++sources_[source].shots;
        sources_[source].damagedFrames += scanned.summary.damagedFrames;
        const std::string name = shotFileName(shot.number);
        // The first candidate serves for the thumbnail unless a still is made, whose frame then
        // replaces it so that both show the same one. A shot without candidates gets a tile and an
        // entry but no pictures.
        const zeb::StillCandidate* thumbnailFrom =
            scanned.candidates.empty() ? nullptr : &scanned.candidates.front();

        if (options_.stills && !scanned.candidates.empty()) {
            zeb::BestStill best;
            // The high options go along only for --quality high; a null pointer asks for the exact
            // picture.
            const zeb::ConvStatus status =
                zeb::pickBestStill(converter_, scanned.candidates, options_.mode, &best,
                                   options_.highStills ? &highStills_ : nullptr);
            if (status == zeb::StatusOk) {
                // The stored path is relative to the output folder, where the page lies; the
                // folder is put in front only for writing.
                const std::string file = std::string(kStillFolder) + "/" + name;
                // The error map tints the picture as decoded, without the
                // burnt-in text.
                if (options_.errorMaps && best.damage != nullptr) {
                    writeStillErrorMap(best, scanned.summary.system, folder_ / file);
                }
                writeStill(best, scanned.candidates[best.candidate], scanned.summary.system,
                           sources_[source].path, folder_ / file);
                shot.still = IndexedStill{file,
                                          best.frame,
                                          best.picture.width,
                                          best.picture.height,
                                          best.score,
                                          scanned.candidates.size()};
                thumbnailFrom = &scanned.candidates[best.candidate];
            } else {
                // Unless the map is to blame, which throws, the shot goes on without a still and
                // its thumbnail comes from the first candidate.
                requireMap(scanned.summary.system, status);
                std::fprintf(stderr, "dvstill: no still of shot %lld of %s: %s\n",
                             static_cast<long long>(shot.number),
                             quote(sources_[source].path).c_str(), zeb::describeStatus(status));
            }
        }
        if (thumbnailFrom != nullptr) {
            // The thumbnail is made from the look of the frame, not from the decoded still, so it
            // needs no --stills and does not carry the burnt-in text.
            zeb::RgbPicture thumbnail;
            const zeb::ConvStatus status =
                zeb::makeDcThumbnail(converter_, *thumbnailFrom->look, &thumbnail);
            requireMap(thumbnailFrom->look->system, status);
            if (status == zeb::StatusOk) {
                shot.thumbnail = std::string(kThumbFolder) + "/" + name;
                writePng(thumbnail, folder_ / shot.thumbnail);
                shot.thumbnailWidth = thumbnail.width;
                shot.thumbnailHeight = thumbnail.height;
                shot.thumbnailFrame = thumbnailFrom->frame;
            }
        }
        tiles.write(shotTile(shot));
        // shots_ counts over all the sources and already includes this shot: the first entry of
        // the list has no comma before it, and the first entry of a second source does when shots
        // came before it.
        shotsJson.write(std::string(shots_ > 1 ? ",\n" : "") +
                        shotJson(shot, sources_[source].path));
    }

    // A map that cannot be read fails the whole index: every shot of its
    // line system would go without pictures.
    void requireMap(zeb::DvSystem system, zeb::ConvStatus status) {
        // Only these two statuses can point to the map, so for others the caller decides how to go
        // on.
        if (status != zeb::StatusOpenFailed && status != zeb::StatusInvalid) {
            return;
        }
        // The status came from a larger step, so the map is asked for by itself. If that succeeds
        // the map was not the cause, and the method returns without a failure.
        const zeb::BlockMap* map = nullptr;
        const zeb::ConvStatus got =
            converter_.maps.get(converter_.heap, converter_.mapFolder, system, &map);
        if (got != zeb::StatusOk) {
            throw Failure(
                "cannot use the map file " + mapFileOf(converter_.mapFolder, system) + ": " +
                zeb::describeStatus(got) +
                (got == zeb::StatusOpenFailed ? mapSearchHint(converter_.mapFolder) : ""));
        }
    }

    const IndexOptions& options_;
    fs::path folder_;
    zeb::Converter converter_;
    // findSiting has the chroma siting found from the shot's own frames instead of fixed
    // beforehand.
    const zeb::HighOptions highStills_ = [] {
        zeb::HighOptions options;
        options.findSiting = true;
        return options;
    }();
    std::vector<IndexedSource> sources_;
    int64_t shots_ = 0;
    int64_t totalFrames_ = 0;
};

}  // namespace

int runIndex(const IndexOptions& options) {
    Indexer indexer(options);
    return indexer.run();
}

// Reads the range once, offers its frames to a pool made for the given number of candidates, then
// decodes only those the pool kept and returns the stream index of the best. It writes no picture.
// A negative last reads to the end of the stream.
int64_t pickBestFrame(const std::string& path, int64_t first, int64_t last,
                      const std::string& mapFolder, bool quiet, size_t candidates,
                      const std::vector<std::string>& passes) {
    Source source = recogniseStream(path, false);
    mergeWithPasses(source, passes);
    if (source.stream != nullptr) {
        // The frame chosen is read again to be converted.
        throw Failure("--best reads the stream twice: " + sourceName(path) +
                          " can be read only once; give a file",
                      kExitUsage);
    }
    zeb::CandidatePool pool(candidates);
    // The two looks trade places by pointer, so keeping the previous one needs no copy.
    auto look = std::make_unique<zeb::FrameLook>();
    auto previous = std::make_unique<zeb::FrameLook>();
    bool hasPrevious = false;
    int64_t count = 0;
    readSourceFrames(source, [&](SourceFrame& frame) {
        // Counted before the range is tested, so that frames ahead of it count too and a range
        // beyond the end can be told with the stream's length.
        count = frame.index + 1;
        if (frame.index < first) {
            return true;
        }
        zeb::lookAtAssembledFrame(frame.frame, look.get());
        pool.offer(frame.index, frame.frame.data.data(), frame.frame.data.size(), *look,
                   zeb::motionOf(*look, hasPrevious ? previous.get() : nullptr));
        // A frame without a line system does not become the previous one, so the motion of the
        // next frame is measured against the last frame that had one.
        if (look->system != 0) {
            std::swap(look, previous);
            hasPrevious = true;
        }
        // False ends the reading, so nothing after the last frame of the range is read.
        return last < 0 || frame.index < last;
    });
    // This is one more than the index of the last frame read. In a stream of 10 frames, a range
    // starting at 10 fails because 10 <= 10, while 5-20 passes and is reported as 5-9.
    const int64_t index = count;
    if (index <= first) {
        throw Failure(sourceName(path) + " has " + std::to_string(index) +
                      " frames: there is no frame " + std::to_string(first));
    }
    if (pool.empty()) {
        throw Failure("no frame " + std::to_string(first) + "-" + std::to_string(index - 1) +
                      " of " + sourceName(path) + " has a known line system");
    }
    zeb::Converter converter(mapFolder);
    const std::vector<zeb::StillCandidate> kept = pool.take();
    zeb::BestStill best;
    // The picture decoded here serves the choice alone; convert decodes the chosen frame again
    // with its own options.
    const zeb::ConvStatus status = zeb::pickBestStill(converter, kept, 0, &best);
    if (status != zeb::StatusOk) {
        throw Failure("cannot decode the frames of " + quote(path) +
                      " to choose the best: " + zeb::describeStatus(status));
    }
    if (!quiet) {
        std::fprintf(stderr,
                     "dvstill: best still of frames %lld-%lld: frame %lld (score %.2f: detail "
                     "%.2f, field difference %.2f, %d lost macroblocks; %zu %s decoded)\n",
                     static_cast<long long>(first), static_cast<long long>(index - 1),
                     static_cast<long long>(best.frame), best.score.score, best.score.detail,
                     best.score.fieldDifference, best.score.lostMacroblocks, kept.size(),
                     kept.size() == 1 ? "frame" : "frames");
    }
    return best.frame;
}

namespace {

// CLI11 keeps references to these members and fills them while parsing, so the object must stay at
// one address until then. makeIndexCommand() puts it on the heap for its whole life.
class IndexCommand : public Command {
  public:
    explicit IndexCommand(CLI::App& app);
    int run(const ToolContext& context) override;

  private:
    IndexOptions options_;
    std::string deinterlace_ = "none";
    std::string quality_ = "high";
    std::string clockOffset_;
    BurnInFlags burnIn_;
};

IndexCommand::IndexCommand(CLI::App& app) {
    command_ = app.add_subcommand(
        "index", "find the shots of raw DV streams and write a page of them with thumbnails");
    command_->add_option("SRC", options_.inputs, "raw DV streams, or DV in AVI, MOV or MKV")
        ->type_name("FILE")
        ->required();
    command_
        ->add_option("--pass", options_.passes,
                     "another pass of the tape of SRC (one stream): the index is that of their "
                     "merge, in memory (repeatable)")
        ->type_name("FILE");
    command_->add_option("--output-dir", options_.outputFolder, "folder for the page")
        ->type_name("DIR")
        ->required();
    command_->add_flag("--stills", options_.stills, "also write the best still of each shot");
    // needs() looks up the other option by name, so --stills has to be added before this.
    command_
        ->add_flag("--error-map", options_.errorMaps,
                   "with --stills: beside each still NAME.errors.png, its macroblocks tinted by "
                   "what happened to them (see the manual)")
        ->needs("--stills");
    command_->add_flag("--quiet", options_.quiet, "no progress bar and no summary");
    command_->add_flag("--verbose", options_.verbose, kVerboseHelp);
    // The check admits just these four names, so the lookup in run() is not asked for another.
    command_
        ->add_option("--deinterlace", deinterlace_,
                     "de-interlace of the stills: none (default), average, adaptive-even or "
                     "adaptive-odd")
        ->type_name("MODE")
        ->check(CLI::IsMember({"none", "average", "adaptive-even", "adaptive-odd"}));
    // run() compares the text with "high" and takes the other admitted name as exact.
    command_
        ->add_option("--quality", quality_,
                     "of the stills: high (default: accurate transform, chroma siting found "
                     "from each shot) or exact (the library's bit-exact picture)")
        ->type_name("Q")
        ->check(CLI::IsMember({"high", "exact"}));
    CLI::Option* stills = command_->get_option("--stills");
    command_
        ->add_option("--clock-offset", clockOffset_,
                     "with --stills: the camera clock was off by this much, as convert's option "
                     "takes it; the stills' recording date and time in their texts, EXIF and "
                     "--burn-in are shifted, the recorded ones kept beside them")
        ->type_name("OFFSET")
        ->needs(stills);
    // This adds --burn-in, so it must come before the lookup below, which throws for an unknown
    // option.
    burnIn_.addTo(command_);
    command_->get_option("--burn-in")->needs(stills);
}

// Goes in before the scan, so that a signal during it still lets the page be finished with the
// shots found.
int IndexCommand::run(const ToolContext& context) {
    installInterruptHandler();
    options_.mode = kDeinterlaceModes.at(deinterlace_);
    options_.highStills = quality_ == "high";
    // An empty text means the option was not given, and the offset keeps its default.
    if (!clockOffset_.empty()) {
        options_.clockOffset = parseClockOffset(clockOffset_);
    }
    options_.burnIn = burnIn_.make();
    options_.mapFolder = findMapFolder(context.maps);
    return runIndex(options_);
}

}  // namespace

std::unique_ptr<Command> makeIndexCommand(CLI::App& app) {
    return std::make_unique<IndexCommand>(app);
}

// The exclusion is by name, so --frame must already be on the command; ConvertCommand adds its
// frame options first.
BestFrameOption::BestFrameOption(CLI::App* convert) {
    convert
        ->add_option("--best", range_,
                     "convert the best still of these frames of a raw DV stream: all, N or A-B "
                     "(instead of --frame)")
        ->type_name("RANGE")
        ->excludes("--frame");
}

int64_t BestFrameOption::frameOf(const std::string& source, const std::string& mapFolder,
                                 const std::vector<std::string>& passes) const {
    const FrameRange range = parseFrameRange(range_);
    // The pool is made for 8 candidates, and quiet is false, so the choice and its score are told
    // on standard error.
    return pickBestFrame(source, range.first, range.last, mapFolder, false, 8, passes);
}

}  // namespace dvstill
