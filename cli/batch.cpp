#include "batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "damage_report.h"
#include "format/dv_packs.h"
#include "interrupt.h"
#include "pipeline/salvage.h"

namespace dvstill {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The most frames of one stream that go to one worker together. An
// undamaged frame goes alone, unless damaged frames follow it: then the
// worker that converts it conceals what the next one lost from it without
// decoding it again. A run that starts with a damaged frame carries the last
// undamaged frame before it, which the worker decodes first. Either way a
// frame is concealed from the last undamaged frame before it, whoever
// converts it; single frames share a short stream out evenly among the
// workers.
constexpr size_t kRunFrames = 2;

std::string clockTime(double seconds) {
    const int64_t whole = static_cast<int64_t>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                      static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(whole / 60),
                      static_cast<long long>(whole % 60));
    }
    return text;
}

// Counts the pictures planned and done and draws a progress bar on standard
// error when it is a terminal. Failures and warnings are printed above the
// bar. While streams are still being read the total is not known yet.
class Progress {
  public:
    explicit Progress(bool showBar) : showBar_(showBar) {}

    void planned(int64_t count = 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        total_ += count;
    }

    void planningDone() {
        std::lock_guard<std::mutex> lock(mutex_);
        planning_ = false;
        draw(true);
    }

    // A picture written; `salvaged` when it was of a damaged frame (whose
    // warning the reading of its stream gives).
    void succeeded(bool salvaged) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        warned_ += salvaged ? 1 : 0;
        draw(false);
    }

    // A failure of the picture or input at place `order` in the batch. The
    // first failure of each kind is printed now; `subject` is what the
    // message names (a file or frame), and failures whose messages differ
    // only there are of one kind.
    void failed(int64_t order, const std::string& message, const std::string& subject = "") {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        ++failed_;
        const size_t at = subject.empty() ? std::string::npos : message.find(subject);
        std::string kind;
        if (at == std::string::npos) {
            kind = message;
        } else {
            kind.assign(message, 0, at);
            kind += '\0';
            kind.append(message, at + subject.size());
        }
        auto [place, fresh] = kinds_.try_emplace(kind);
        ErrorKind& error = place->second;
        if (fresh) {
            order_.push_back(kind);
            print(message);
            draw(true);
        }
        if (error.count++ == 0 || order < error.firstOrder) {
            error.firstOrder = order;
            error.firstSubject = at != std::string::npos ? subject : "";
        }
    }

    // A failure that is no picture of its own (a stream that could not be
    // read on).
    void note(const std::string& message, bool failure) {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ += failure ? 1 : 0;
        extraFailures_ += failure ? 1 : 0;
        print(failure ? message : "warning: " + message);
        draw(true);
    }

    // Clears the bar for good and tells again each kind of failure that
    // happened more than once, with its count; returns the seconds since
    // the start.
    double finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        clearBar();
        for (const std::string& kind : order_) {
            const ErrorKind& error = kinds_.at(kind);
            if (error.count < 2) {
                continue;
            }
            std::string line = kind;
            const size_t at = line.find('\0');
            if (at != std::string::npos) {
                line.replace(at, 1,
                             error.firstSubject + " (and " + std::to_string(error.count - 1) +
                                 (error.count == 2 ? " other)" : " others)"));
            }
            std::fprintf(stderr, "dvstill: %lld pictures: %s\n",
                         static_cast<long long>(error.count), line.c_str());
        }
        return seconds();
    }

    int64_t done() const { return done_; }
    int64_t total() const { return total_; }
    int64_t failures() const { return failed_; }
    int64_t pictureFailures() const { return failed_ - extraFailures_; }
    int64_t warnings() const { return warned_; }

  private:
    double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    void print(const std::string& message) {
        clearBar();
        std::fprintf(stderr, "dvstill: %s\n", message.c_str());
    }

    void clearBar() {
        if (drawn_) {
            std::fputs("\r\033[K", stderr);
            drawn_ = false;
        }
    }

    void draw(bool force) {
        if (!showBar_) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) {
            return;
        }
        lastDraw_ = now;
        const double elapsed = seconds();
        const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
        constexpr int kWidth = 30;
        const int filled = total_ > 0 ? static_cast<int>(kWidth * done_ / total_) : 0;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kWidth - filled), '.');
        std::string left = "--:--";
        if (rate > 0 && !planning_) {
            left = clockTime(static_cast<double>(total_ - done_) / rate);
        }
        std::fprintf(stderr, "\r[%s] %lld/%lld%s frames  %.1f frames/s  %s left\033[K", bar.c_str(),
                     static_cast<long long>(done_), static_cast<long long>(total_),
                     planning_ ? "+" : "", rate, left.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    struct ErrorKind {
        int64_t count = 0;
        int64_t firstOrder = 0;
        std::string firstSubject;
    };

    std::mutex mutex_;
    std::map<std::string, ErrorKind> kinds_;  // message, its subject replaced by a NUL
    std::vector<std::string> order_;          // the kinds, as they first happened
    const bool showBar_;
    bool planning_ = true;
    int64_t total_ = 0;
    int64_t done_ = 0;
    int64_t failed_ = 0;
    int64_t extraFailures_ = 0;
    int64_t warned_ = 0;
    bool drawn_ = false;
    const Clock::time_point start_ = Clock::now();
    Clock::time_point lastDraw_{};
};

struct FrameJob {
    std::shared_ptr<const SourceFrame> frame;
    std::string destination;
    int64_t order = 0;                             // in the batch, for the order of failures
    FrameNeighbours neighbours;                    // when the pictures look at the frames around
    std::shared_ptr<const SourceFrame> lastWhole;  // the last undamaged frame before it
};

// What one worker takes at a time: a single still, or a few frames of one
// stream in order.
struct Run {
    size_t source = 0;
    std::string destination;  // of a still
    int64_t order = 0;        // of a still
    std::vector<FrameJob> frames;
    std::shared_ptr<const SourceFrame> reference;  // the last undamaged frame before them
};

// Runs handed from the reading thread to the workers, at most `capacity`
// waiting at a time.
class RunQueue {
  public:
    explicit RunQueue(size_t capacity) : capacity_(capacity) {}

    // Waits while the queue is full; false when the tool is interrupted.
    bool push(Run run) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (runs_.size() >= capacity_) {
            if (interrupted()) {
                return false;
            }
            // A signal sets no condition: look again now and then.
            space_.wait_for(lock, std::chrono::milliseconds(50));
        }
        runs_.push_back(std::move(run));
        ready_.notify_one();
        return true;
    }

    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }

    // Waits for a run; false once the queue is closed and empty, or the
    // tool is interrupted.
    bool pop(Run* run) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (runs_.empty()) {
            if (closed_ || interrupted()) {
                return false;
            }
            ready_.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (interrupted()) {
            return false;
        }
        *run = std::move(runs_.front());
        runs_.pop_front();
        space_.notify_one();
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable space_;
    std::deque<Run> runs_;
    const size_t capacity_;
    bool closed_ = false;
};

bool isStream(const Source& source) {
    return source.kind == SourceKind::RawStream || source.kind == SourceKind::Container;
}

// The numbers in a picture name ("x-000012.bmp": 12): the frames of a
// stream that could be given that name.
std::vector<int64_t> numbersIn(const std::string& name) {
    std::vector<int64_t> numbers;
    for (size_t at = 0; at < name.size();) {
        if (name[at] < '0' || name[at] > '9') {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < name.size() && name[end] >= '0' && name[end] <= '9') {
            ++end;
        }
        if (end - at <= 12) {
            numbers.push_back(std::stoll(name.substr(at, end - at)));
        }
        at = end;
    }
    return numbers;
}

// Throws a usage failure when `destination` is one of the inputs.
void checkNotAnInput(const std::vector<std::string>& inputs, const std::string& destination) {
    for (const std::string& input : inputs) {
        if (input != "-") {
            checkDestination(input, destination);
        }
    }
}

}  // namespace

FrameRange parseFrameRange(const std::string& text) {
    FrameRange range;
    if (text == "all") {
        return range;
    }
    const FrameSelection selection = parseFrameSelection(text);
    if (selection.first.by != FramePoint::By::Index) {
        throw Failure(quote(text) + " is not 'all', a frame number or a range A-B", kExitUsage);
    }
    range.first = selection.first.index;
    range.last = selection.last.index;
    return range;
}

int runBatch(const BatchOptions& options) {
    if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1) {
        std::fprintf(stderr, "dvstill: standard input can be read only once\n");
        return kExitUsage;
    }
    // The names and the format, whose faults are usage failures found before
    // anything is touched.
    const NameTemplate& names = options.names;
    PictureOptions picture = options.picture;
    std::string extension = extensionOf(picture.format);
    try {
        const std::string trailing = names.trailingExtension();
        PictureFormat named = PictureFormat::Bmp;
        if (!trailing.empty() && formatOfExtension(trailing, &named)) {
            if (options.formatGiven && named != picture.format) {
                throw Failure("--name ends in " + trailing + " but --format asks for " +
                                  formatName(picture.format),
                              kExitUsage);
            }
            picture.format = named;
            extension.clear();
        }
        requireQualityFits(picture);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "dvstill: %s\n", failure.what());
        return failure.exitCode();
    }

    std::error_code ec;
    fs::create_directories(options.outputFolder, ec);
    if (!fs::is_directory(options.outputFolder)) {
        std::fprintf(stderr, "dvstill: cannot create the output folder %s: %s\n",
                     quote(options.outputFolder).c_str(),
                     ec ? ec.message().c_str() : "not a folder");
        return kExitFailed;
    }
    const fs::path folder(options.outputFolder);

    // Recognise every input before any work; inputs that cannot be read are
    // reported and leave the others alone.
    std::vector<Source> sources;
    std::vector<std::string> early;
    std::map<zeb::DvSystem, std::string> mapProblems;  // "" for a sound map
    auto requireMap = [&](zeb::DvSystem system) {
        if (system == 0) {
            return;
        }
        auto [place, fresh] = mapProblems.emplace(system, "");
        if (fresh) {
            try {
                checkMapFile(options.mapFolder, system);
            } catch (const Failure& failure) {
                place->second = failure.what();
            }
        }
        if (!place->second.empty()) {
            throw Failure(place->second);
        }
    };
    for (const std::string& input : options.inputs) {
        try {
            Source source = recogniseSource(input);
            requireMap(source.system);
            sources.push_back(std::move(source));
        } catch (const Interrupted&) {
            std::fprintf(stderr, "dvstill: interrupted before any picture\n");
            return interruptExitStatus();
        } catch (const Failure& failure) {
            early.push_back(failure.what());
        }
    }

    // The name of frame `index` of a source (-1: a single still) as far as
    // the template makes it without packs.
    auto baseOf = [&](const Source& source, int64_t index) {
        PictureFacts facts;
        facts.source = source.path;
        facts.frame = index;
        return names.expand(facts);
    };
    // Names that the packs do not make are known now, up to the frame
    // number: no two inputs, and no two frames of a stream, may make one,
    // and none may be an input's.
    NameBook book;
    const bool namesAtRead = names.usesPacks();
    if (!namesAtRead) {
        std::map<std::string, std::string> claimed;  // name of a still or frame 0 -> its label
        std::vector<std::pair<std::string, const Source*>> stills;  // name, still
        auto refuse = [&](const std::string& holder, const std::string& label,
                          const std::string& name, bool sameInput) {
            std::fprintf(stderr, "dvstill: %s and %s would both write %s%s\n", holder.c_str(),
                         label.c_str(), quote((folder / name).string()).c_str(),
                         sameInput && !names.usesFrame() ? "; put {frame} in --name" : "");
            return kExitUsage;
        };
        for (const Source& source : sources) {
            const bool stream = isStream(source);
            const std::string name = baseOf(source, stream ? 0 : -1) + extension;
            const std::string label = stream ? frameLabel(source, 0) : sourceName(source.path);
            if (stream && baseOf(source, 1) == baseOf(source, 0)) {
                return refuse(label, frameLabel(source, 1), name, true);
            }
            auto [place, fresh] = claimed.emplace(name, label);
            if (!fresh) {
                return refuse(place->second, label, name, false);
            }
            if (!stream) {
                stills.emplace_back(name, &source);
            }
        }
        // A frame's name that is a still's, or an input's in the folder.
        auto frameNamed = [&](const std::string& name, std::string* label) {
            for (const Source& source : sources) {
                for (int64_t number : isStream(source) ? numbersIn(name) : std::vector<int64_t>{}) {
                    if (baseOf(source, number) + extension == name) {
                        *label = frameLabel(source, number);
                        return true;
                    }
                }
            }
            return false;
        };
        for (const auto& [name, still] : stills) {
            std::string label;
            if (frameNamed(name, &label)) {
                return refuse(sourceName(still->path), label, name, false);
            }
        }
        for (const std::string& input : options.inputs) {
            const std::string name = fs::path(input).filename().string();
            std::string label;
            if (input == "-" || (!claimed.count(name) && !frameNamed(name, &label))) {
                continue;
            }
            try {
                checkDestination(input, (folder / name).string());
            } catch (const Failure& failure) {
                std::fprintf(stderr, "dvstill: %s\n", failure.what());
                return kExitUsage;
            }
        }
    }

    Progress progress(!options.quiet && ::isatty(STDERR_FILENO) != 0);
    progress.planned(static_cast<int64_t>(early.size()));
    for (size_t i = 0; i < early.size(); ++i) {
        progress.failed(static_cast<int64_t>(i), early[i]);
    }
    int64_t planned = static_cast<int64_t>(early.size());  // the order of the next picture
    size_t streamCount = 0;
    for (const Source& source : sources) {
        streamCount += isStream(source) ? 1 : 0;
    }
    unsigned workers = options.jobs != 0 ? options.jobs : std::thread::hardware_concurrency();
    workers = std::max(1u, workers);
    if (streamCount == 0) {
        workers =
            std::min<unsigned>(workers, static_cast<unsigned>(std::max<size_t>(1, sources.size())));
    }
    // The reading runs ahead of the workers by a run for each, no more.
    RunQueue queue(std::max<size_t>(2, workers));

    auto convertRun = [&](zeb::Converter& converter, PictureBuffers& buffers, const Run& run) {
        const Source& source = sources[run.source];
        if (run.frames.empty()) {
            try {
                checkNotAnInput(options.inputs, run.destination);
                convertToPicture(converter, source, run.destination, picture, &buffers);
                progress.succeeded(false);
            } catch (const Failure& failure) {
                progress.failed(run.order, failure.what(), failure.subject());
            } catch (const std::exception& failure) {
                progress.failed(run.order, failure.what());
            }
            return;
        }
        // A run without damage needs no salvager, nor the copy of each
        // frame it keeps.
        std::optional<zeb::FrameSalvager> salvager;
        for (const FrameJob& job : run.frames) {
            if (job.frame->frame.condition != zeb::RawFrameCondition::Complete) {
                salvager.emplace(converter);
                break;
            }
        }
        // The reference matters only to a damaged frame before any
        // undamaged one of the run.
        for (const FrameJob& job : run.frames) {
            const zeb::RawFrameCondition condition = job.frame->frame.condition;
            if (!salvager || condition == zeb::RawFrameCondition::Complete) {
                break;
            }
            if (run.reference != nullptr) {
                rememberFrame(converter, *salvager, run.reference->frame, picture);
            }
            break;
        }
        for (const FrameJob& job : run.frames) {
            if (interrupted()) {
                return;
            }
            try {
                checkNotAnInput(options.inputs, job.destination);
                progress.succeeded(!convertSourceFrame(converter, salvager ? &*salvager : nullptr,
                                                       source, *job.frame, job.destination, picture,
                                                       options.strict, job.neighbours, &buffers)
                                        .empty());
            } catch (const Failure& failure) {
                // A failure that names no subject of its own is grouped by
                // the frame it names.
                const std::string subject = failure.subject().empty()
                                                ? frameLabel(source, job.frame->index)
                                                : failure.subject();
                progress.failed(job.order, failure.what(), subject);
            } catch (const std::exception& failure) {
                progress.failed(job.order, failure.what());
            }
        }
    };
    auto work = [&]() {
        zeb::Converter converter(options.mapFolder);
        PictureBuffers buffers;
        Run run;
        while (queue.pop(&run)) {
            convertRun(converter, buffers, run);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) {
        threads.emplace_back([&]() {
            blockInterruptSignals();  // the reading thread is the one to hear them
            work();
        });
    }

    // Plan as the streams are read: every frame wanted goes into a run, and
    // a run to the workers once it is full.
    for (size_t at = 0; at < sources.size() && !interrupted(); ++at) {
        const Source& source = sources[at];
        if (!isStream(source)) {
            Run run;
            run.source = at;
            run.order = planned++;
            try {
                if (namesAtRead) {
                    // Names of packs are taken in the order of the inputs.
                    const PictureInput input = readStillInput(source);
                    run.destination =
                        (folder / book.takeFree(names.expand(input.facts), extension, input.label))
                            .string();
                } else {
                    run.destination = (folder / (baseOf(source, -1) + extension)).string();
                }
            } catch (const Failure& failure) {
                progress.planned();
                progress.failed(run.order, failure.what(), failure.subject());
                continue;
            }
            progress.planned();
            if (!queue.push(std::move(run))) {
                break;
            }
            continue;
        }
        FrameSelector selector(options.frames);
        const bool byPacks =
            !options.frames.all && options.frames.first.by != FramePoint::By::Index;
        std::shared_ptr<const SourceFrame> lastWhole;
        DamageReport damage(source, DamageUse::Pictures, options.verbose,
                            [&](const std::string& warning) { progress.note(warning, false); });
        // With neighbours, a wanted frame waits for the frame after it
        // before it goes into a run; `lastFrame` is the frame before, when
        // whole.
        const bool withNeighbours = usesNeighbours(picture);
        std::shared_ptr<const SourceFrame> lastFrame;
        std::optional<FrameJob> waiting;
        Run run;
        run.source = at;
        int64_t frames = 0;
        bool stopped = false;
        auto flush = [&]() {
            if (!run.frames.empty()) {
                Run full = std::move(run);
                run = Run{};
                run.source = at;
                if (!queue.push(std::move(full))) {
                    stopped = true;
                }
            }
        };
        // A run is sent once the next frame shows whether it goes with it.
        auto place = [&](FrameJob job) {
            const bool whole = job.frame->frame.condition == zeb::RawFrameCondition::Complete;
            if (run.frames.size() >= kRunFrames || (whole && !run.frames.empty())) {
                flush();
            }
            if (run.frames.empty()) {
                run.reference = job.lastWhole;
            }
            run.frames.push_back(std::move(job));
        };
        auto placeWaiting = [&](const std::shared_ptr<const SourceFrame>& next) {
            if (waiting) {
                if (next != nullptr && followsDirectly(*waiting->frame, *next)) {
                    waiting->neighbours.next = next;
                }
                FrameJob job = std::move(*waiting);
                waiting.reset();
                place(std::move(job));
            }
        };
        try {
            readSourceFrames(
                source,
                [&](SourceFrame& frame) {
                    frames = frame.index + 1;
                    const bool wanted =
                        selector.wants(frame, byPacks ? frameFacts(frame) : FrameFacts{});
                    const bool whole = frame.frame.condition == zeb::RawFrameCondition::Complete;
                    if (!wanted && !whole) {
                        placeWaiting(nullptr);
                        lastFrame = nullptr;
                        return !stopped && !selector.finished(frame.index);
                    }
                    auto shared = std::make_shared<const SourceFrame>(std::move(frame));
                    placeWaiting(shared);
                    if (wanted) {
                        std::string name;
                        if (namesAtRead) {
                            PictureFacts facts;
                            facts.source = source.path;
                            facts.frame = shared->index;
                            facts.packs = zeb::readRawFramePacksAs(shared->frame.data.data(),
                                                                   shared->frame.data.size(),
                                                                   shared->frame.system);
                            name = book.takeFree(names.expand(facts), extension,
                                                 frameLabel(source, shared->index));
                        } else {
                            name = baseOf(source, shared->index) + extension;
                        }
                        FrameJob job{shared, (folder / name).string(), planned++, {}, lastWhole};
                        if (!options.strict) {
                            // (A strict batch refuses a damaged frame: a
                            // failure instead.) Its worker conceals from the
                            // last undamaged frame before it.
                            damage.frame(*shared, lastWhole != nullptr && lastWhole->frame.system ==
                                                                              shared->frame.system);
                        }
                        progress.planned();
                        if (withNeighbours) {
                            if (lastFrame != nullptr && followsDirectly(*lastFrame, *shared)) {
                                job.neighbours.previous = lastFrame;
                            }
                            waiting = std::move(job);
                        } else {
                            place(std::move(job));
                        }
                    }
                    if (whole) {
                        lastWhole = shared;
                    }
                    lastFrame = whole ? shared : nullptr;
                    // A frame that waits for its neighbour reads one more.
                    return !stopped && (waiting || !selector.finished(shared->index));
                },
                [&](const std::string& warning) { progress.note(warning, false); });
            placeWaiting(nullptr);
            flush();
            damage.finish();
            if (!stopped && !interrupted() && selector.taken() == 0) {
                progress.planned();
                progress.failed(planned++, selector.nothingTaken(source, frames));
            }
        } catch (const Interrupted&) {
            break;
        } catch (const Failure& failure) {
            placeWaiting(nullptr);
            flush();
            damage.finish();
            progress.note(failure.what(), true);
        } catch (const std::exception& failure) {
            placeWaiting(nullptr);
            flush();
            damage.finish();
            progress.note("cannot read " + sourceName(source.path) + ": " + failure.what(), true);
        }
    }
    progress.planningDone();
    queue.close();
    for (std::thread& thread : threads) {
        thread.join();
    }

    const double seconds = progress.finish();
    const int64_t written = progress.done() - progress.pictureFailures();
    if (!options.quiet && book.changed() > 0) {
        std::string owner;
        const std::string first = book.firstChanged(&owner);
        std::fprintf(stderr,
                     "dvstill: %lld picture names repeated and were given a suffix, the first %s "
                     "(%s)\n",
                     static_cast<long long>(book.changed()),
                     quote((folder / first).string()).c_str(), owner.c_str());
    }
    if (interrupted()) {
        std::fprintf(stderr, "dvstill: interrupted after %lld of %lld pictures\n",
                     static_cast<long long>(written), static_cast<long long>(progress.total()));
        return interruptExitStatus();
    }
    if (!options.quiet) {
        std::fprintf(stderr, "%lld of %lld pictures written to %s in %.1f s",
                     static_cast<long long>(written), static_cast<long long>(progress.total()),
                     quote(options.outputFolder).c_str(), seconds);
        if (progress.warnings() > 0) {
            std::fprintf(stderr, ", %lld damaged frame%s salvaged",
                         static_cast<long long>(progress.warnings()),
                         progress.warnings() == 1 ? "" : "s");
        }
        if (progress.pictureFailures() > 0) {
            std::fprintf(stderr, ", %lld failed",
                         static_cast<long long>(progress.pictureFailures()));
        }
        std::fputs("\n", stderr);
    }
    return progress.failures() > 0 ? kExitFailed : kExitOk;
}

}  // namespace dvstill
