#include "commands/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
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

#include "commands/command.h"
#include "commands/options.h"
#include "common/interrupt.h"
#include "common/progress.h"
#include "format/dv_packs.h"
#include "input/container_reader.h"
#include "pipeline/salvage.h"
#include "tape/damage_report.h"
#include "tape/pass_merge.h"
#include "tape/siting.h"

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

    // Waits while the queue is full; false when the tool is interrupted or
    // the batch stopped.
    bool push(Run run) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (stopped_ || runs_.size() >= capacity_) {
            if (stopped_ || interrupted()) {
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

    // Ends the batch early: the runs waiting are dropped, and no more are
    // taken or handed out.
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        runs_.clear();
        ready_.notify_all();
        space_.notify_all();
    }

    bool stopped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopped_;
    }

    // Waits for a run; false once the queue is closed and empty, the tool is
    // interrupted or the batch stopped.
    bool pop(Run* run) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (runs_.empty()) {
            if (closed_ || stopped_ || interrupted()) {
                return false;
            }
            ready_.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (interrupted() || stopped_) {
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
    bool stopped_ = false;
};

bool isStream(const Source& source) {
    return source.kind == SourceKind::RawStream || source.kind == SourceKind::Container;
}

// A raw DV file, read where it is asked: its siting is surveyed from the
// first frame a batch takes of it.
bool surveysAtFirstFrame(const Source& source) {
    return source.kind == SourceKind::RawStream && source.stream == nullptr && !source.feed &&
           source.path != "-";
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
        checkDestination(input, destination);
    }
}

}  // namespace

namespace {

bool isDvFileName(const fs::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const char* known : {".dv", ".dif", ".dvf", ".dc", ".avi", ".mov", ".qt", ".mkv"}) {
        if (extension == known) {
            return true;
        }
    }
    return false;
}

template <class Iterator>
void collectDvFiles(Iterator it, std::vector<std::string>* files, const std::string& folder) {
    std::error_code ec;
    for (; it != Iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        std::error_code kind;
        if (isDvFileName(it->path()) && it->is_regular_file(kind)) {
            files->push_back(it->path().string());
        }
    }
    if (ec) {
        throw Failure("cannot read the folder " + quote(folder) + ": " + ec.message());
    }
}

}  // namespace

std::vector<std::string> expandFolders(const std::vector<std::string>& inputs, bool recursive) {
    std::vector<std::string> expanded;
    for (const std::string& input : inputs) {
        std::error_code ec;
        if (input == "-" || !fs::is_directory(input, ec)) {
            expanded.push_back(input);
            continue;
        }
        std::vector<std::string> files;
        if (recursive) {
            fs::recursive_directory_iterator it(input, ec);
            if (!ec) {
                collectDvFiles(std::move(it), &files, input);
            }
        } else {
            fs::directory_iterator it(input, ec);
            if (!ec) {
                collectDvFiles(std::move(it), &files, input);
            }
        }
        if (ec) {
            throw Failure("cannot read the folder " + quote(input) + ": " + ec.message());
        }
        if (files.empty()) {
            throw Failure("the folder " + quote(input) +
                          " holds no DV file (.dv, .dif, .dvf, .dc, " + ".avi, .mov, .qt or .mkv)" +
                          (recursive ? "" : "; --recursive takes those of its subfolders too"));
        }
        std::sort(files.begin(), files.end());
        expanded.insert(expanded.end(), files.begin(), files.end());
    }
    return expanded;
}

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

namespace {

// One line of the list of a batch's pictures (--list).
struct ListEntry {
    int64_t order = 0;
    std::string picture;
    std::string status;  // "written", or "skipped" (it existed, --no-clobber)
    std::string source;
    int64_t frame = -1;  // of a stream; -1 for a DvfFile or DcFile
    std::string timecode;
    std::string recorded;  // "YYYY-MM-DD HH:MM:SS"
    std::string damage;    // what the frame lost, "" for none
    std::string siting;    // the chroma siting its picture was made with
};

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

std::string listText(std::vector<ListEntry> entries, bool json) {
    std::sort(entries.begin(), entries.end(),
              [](const ListEntry& a, const ListEntry& b) { return a.order < b.order; });
    std::string text;
    if (!json) {
        text = "picture,status,source,frame,timecode,recorded,damage,siting\r\n";
        for (const ListEntry& e : entries) {
            text += csvField(e.picture) + "," + e.status + "," + csvField(e.source) + "," +
                    (e.frame >= 0 ? std::to_string(e.frame) : "") + "," + e.timecode + "," +
                    e.recorded + "," + csvField(e.damage) + "," + e.siting + "\r\n";
        }
        return text;
    }
    const auto orNull = [](const std::string& value) {
        return value.empty() ? std::string("null") : jsonString(value);
    };
    text = "[";
    for (size_t i = 0; i < entries.size(); ++i) {
        const ListEntry& e = entries[i];
        text += std::string(i == 0 ? "\n" : ",\n") + "  {\"picture\": " + jsonString(e.picture) +
                ", \"status\": " + jsonString(e.status) + ", \"source\": " + jsonString(e.source) +
                ", \"frame\": " + (e.frame >= 0 ? std::to_string(e.frame) : "null") +
                ", \"timecode\": " + orNull(e.timecode) + ", \"recorded\": " + orNull(e.recorded) +
                ", \"damage\": " + orNull(e.damage) + ", \"siting\": " + jsonString(e.siting) + "}";
    }
    return text + (entries.empty() ? "]\n" : "\n]\n");
}

// The chroma siting pictures of `picture` are made with: the library's exact
// picture, or the siting of the high path (as given, or found for the
// stream).
std::string sitingName(const PictureOptions& picture) {
    if (picture.outputQuality != zeb::OutputQuality::High) {
        return "exact";
    }
    switch (picture.high.siting) {
        case zeb::ChromaSiting::Centred:
            return "centred";
        case zeb::ChromaSiting::FieldCentred:
            return "field-centred";
        case zeb::ChromaSiting::Dv:
            break;
    }
    return "dv";
}

// One batch: its inputs recognised and their pictures named before any
// work, then the workers started and the inputs read in order, every
// picture planned into a run for the workers as its frame is read.
class Batch {
  public:
    explicit Batch(const BatchOptions& options)
        : options_(options),
          names_(options.names),
          picture_(options.picture),
          folder_(options.outputFolder) {}

    int run() {
        settleFormat();
        settleList();
        makeOutputFolder();
        recogniseInputs();
        streamPictures_.assign(sources_.size(), picture_);
        namesAtRead_ = names_.usesPacks();
        if (!namesAtRead_) {
            checkNamesApart();
        }
        progress_ = std::make_unique<Progress>(!options_.quiet && ::isatty(STDERR_FILENO) != 0);
        reportEarlyFailures();
        progress_->expect(expectedPictures());
        startWorkers();
        for (size_t at = 0; at < sources_.size() && !interrupted() && !queue_->stopped(); ++at) {
            if (!(isStream(sources_[at]) ? planStream(at) : planStill(at))) {
                break;
            }
        }
        progress_->planningDone();
        stopWorkers();
        return report();
    }

  private:
    friend class StreamPlanner;

    // The format and the names' extension, whose faults are usage failures
    // found before anything is touched.
    void settleFormat() {
        if (std::count(options_.inputs.begin(), options_.inputs.end(), "-") > 1) {
            throw Failure("standard input can be read only once", kExitUsage);
        }
        if (!options_.passes.empty() && options_.inputs.size() != 1) {
            throw Failure("--pass merges other passes into one stream: give one SRC", kExitUsage);
        }
        extension_ = extensionOf(picture_.format);
        const std::string trailing = names_.trailingExtension();
        PictureFormat named = PictureFormat::Bmp;
        if (!trailing.empty() && formatOfExtension(trailing, &named)) {
            if (options_.formatGiven && named != picture_.format) {
                throw Failure("--name ends in " + trailing + " but --format asks for " +
                                  formatName(picture_.format),
                              kExitUsage);
            }
            picture_.format = named;
            extension_.clear();
        }
        requireQualityFits(picture_);
    }

    // --list FILE.csv or FILE.json, refused before any work otherwise.
    void settleList() {
        if (options_.listFile.empty()) {
            return;
        }
        std::string extension = fs::path(options_.listFile).extension().string();
        for (char& c : extension) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (extension != ".csv" && extension != ".json") {
            throw Failure(
                "--list " + quote(options_.listFile) + ": the list is FILE.csv or FILE.json",
                kExitUsage);
        }
        listJson_ = extension == ".json";
        checkNotAnInput(options_.inputs, options_.listFile);
    }

    // Notes a picture for the list, when one is asked for.
    void listPicture(int64_t order, const std::string& destination, const char* status,
                     const Source& source, int64_t frame, const zeb::FramePacks* packs,
                     const std::string& damage, const PictureOptions& picture) {
        if (options_.listFile.empty()) {
            return;
        }
        ListEntry entry;
        entry.order = order;
        entry.picture = destination;
        entry.status = status;
        entry.source = source.path;
        entry.frame = frame;
        if (packs != nullptr) {
            entry.timecode = timecodeText(*packs);
            // As the pictures' names and DateTimeOriginal give it.
            const zeb::FramePacks corrected = shiftClock(*packs, picture.clockOffset);
            const std::string date = dateText(corrected);
            const std::string time = timeText(corrected);
            if (!date.empty() && !time.empty()) {
                entry.recorded = date + " " + time;
            }
        }
        entry.damage = damage;
        entry.siting = sitingName(picture);
        std::lock_guard<std::mutex> lock(listMutex_);
        list_.push_back(std::move(entry));
    }

    // The list of the pictures written (and kept) by now; false when it
    // could not be written, which was said.
    bool writeList() {
        if (options_.listFile.empty()) {
            return true;
        }
        const std::string text = listText(list_, listJson_);
        try {
            writeWholeFile(options_.listFile, Bytes(text.begin(), text.end()));
        } catch (const Failure& failure) {
            std::fprintf(stderr, "dvstill: %s\n", failure.what());
            return false;
        }
        return true;
    }

    void makeOutputFolder() const {
        std::error_code ec;
        fs::create_directories(options_.outputFolder, ec);
        if (!fs::is_directory(options_.outputFolder)) {
            throw Failure("cannot create the output folder " + quote(options_.outputFolder) + ": " +
                          (ec ? ec.message() : std::string("not a folder")));
        }
    }

    // Every input is recognised before any work; inputs that cannot be read
    // are failures of their own and leave the others alone.
    void recogniseInputs() {
        for (const std::string& input : options_.inputs) {
            try {
                Source source = recogniseSource(input);
                mergeWithPasses(source, options_.passes);
                requireMap(source.system);
                sources_.push_back(std::move(source));
            } catch (const Interrupted&) {
                throw Failure("interrupted before any picture", interruptExitStatus());
            } catch (const Failure& failure) {
                early_.push_back(failure.what());
            }
        }
    }

    // The map of `system`, checked once for all the inputs of that system.
    void requireMap(zeb::DvSystem system) {
        if (system == 0) {
            return;
        }
        auto [place, fresh] = mapProblems_.emplace(system, "");
        if (fresh) {
            try {
                checkMapFile(options_.mapFolder, system);
            } catch (const Failure& failure) {
                place->second = failure.what();
            }
        }
        if (!place->second.empty()) {
            throw Failure(place->second);
        }
    }

    // The name of frame `index` of a source (-1: a single still) as far as
    // the template makes it without packs.
    std::string baseOf(const Source& source, int64_t index) const {
        PictureFacts facts;
        facts.source = source.path;
        facts.frame = index;
        return names_.expand(facts);
    }

    [[noreturn]] void refuseName(const std::string& holder, const std::string& label,
                                 const std::string& name, bool sameInput) const {
        throw Failure(holder + " and " + label + " would both write " +
                          quote((folder_ / name).string()) +
                          (sameInput && !names_.usesFrame() ? "; put {frame} in --name" : ""),
                      kExitUsage);
    }

    // A frame's name that is a still's, or an input's in the folder.
    bool frameNamed(const std::string& name, std::string* label) const {
        for (const Source& source : sources_) {
            for (int64_t number : isStream(source) ? numbersIn(name) : std::vector<int64_t>{}) {
                if (baseOf(source, number) + extension_ == name) {
                    *label = frameLabel(source, number);
                    return true;
                }
            }
        }
        return false;
    }

    // Names that the packs do not make are known now, up to the frame
    // number: no two inputs, and no two frames of a stream, may make one,
    // and none may be an input's.
    void checkNamesApart() const {
        std::map<std::string, std::string> claimed;  // name of a still or frame 0 -> its label
        std::vector<std::pair<std::string, const Source*>> stills;  // name, still
        for (const Source& source : sources_) {
            const bool stream = isStream(source);
            const std::string name = baseOf(source, stream ? 0 : -1) + extension_;
            const std::string label = stream ? frameLabel(source, 0) : sourceName(source.path);
            if (stream && baseOf(source, 1) == baseOf(source, 0)) {
                refuseName(label, frameLabel(source, 1), name, true);
            }
            auto [place, fresh] = claimed.emplace(name, label);
            if (!fresh) {
                refuseName(place->second, label, name, false);
            }
            if (!stream) {
                stills.emplace_back(name, &source);
            }
        }
        for (const auto& [name, still] : stills) {
            std::string label;
            if (frameNamed(name, &label)) {
                refuseName(sourceName(still->path), label, name, false);
            }
        }
        for (const std::string& input : options_.inputs) {
            const std::vector<std::string> names =
                input == "-" ? namesOfStandardInput()
                             : std::vector<std::string>{fs::path(input).filename().string()};
            for (const std::string& name : names) {
                std::string label;
                if (!claimed.count(name) && !frameNamed(name, &label)) {
                    continue;
                }
                try {
                    checkDestination(input, (folder_ / name).string());
                } catch (const Failure& failure) {
                    throw Failure(failure.what(), kExitUsage);
                }
            }
        }
    }

    // The names that standard input has in the output folder, when it is a
    // file there.
    std::vector<std::string> namesOfStandardInput() const {
        std::vector<std::string> names;
        struct stat input {};
        if (::fstat(STDIN_FILENO, &input) != 0 || !S_ISREG(input.st_mode)) {
            return names;
        }
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder_, ec)) {
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) == 0 && info.st_dev == input.st_dev &&
                info.st_ino == input.st_ino) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    void reportEarlyFailures() {
        progress_->planned(static_cast<int64_t>(early_.size()));
        for (size_t i = 0; i < early_.size(); ++i) {
            progress_->failed(static_cast<int64_t>(i), early_[i]);
        }
        planned_ = static_cast<int64_t>(early_.size());
    }

    // The pictures the inputs promise: a still one, a stream what its file's
    // size or its container's index says, cut to --frames by number; 0 when
    // some stream promises nothing or frames are chosen by their packs.
    int64_t expectedPictures() const {
        const FrameSelection& frames = options_.frames;
        if (!frames.all && frames.first.by != FramePoint::By::Index) {
            return 0;
        }
        int64_t pictures = static_cast<int64_t>(early_.size());
        for (const Source& source : sources_) {
            if (!isStream(source)) {
                ++pictures;
                continue;
            }
            if (source.expectedFrames <= 0) {
                return 0;
            }
            int64_t count = source.expectedFrames;
            if (!frames.all) {
                const int64_t last = std::min(frames.last.index, count - 1);
                count = std::max<int64_t>(0, last - frames.first.index + 1);
            }
            pictures += count;
        }
        return pictures;
    }

    // One worker per core (or --jobs); no more than there are stills when
    // no stream is read.
    unsigned workerCount() const {
        unsigned workers = options_.jobs != 0 ? options_.jobs : std::thread::hardware_concurrency();
        workers = std::max(1u, workers);
        const bool anyStream = std::any_of(sources_.begin(), sources_.end(), isStream);
        if (!anyStream) {
            workers = std::min<unsigned>(
                workers, static_cast<unsigned>(std::max<size_t>(1, sources_.size())));
        }
        return workers;
    }

    void startWorkers() {
        const unsigned workers = workerCount();
        // The reading runs ahead of the workers by a run for each, no more.
        queue_ = std::make_unique<RunQueue>(std::max<size_t>(2, workers));
        for (unsigned i = 0; i < workers; ++i) {
            threads_.emplace_back([this]() {
                blockInterruptSignals();  // the reading thread is the one to hear them
                zeb::Converter converter(options_.mapFolder);
                PictureBuffers buffers;
                Run run;
                while (queue_->pop(&run)) {
                    convertRun(converter, buffers, run);
                }
            });
        }
    }

    void stopWorkers() {
        queue_->close();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    void listStill(const Run& run, const char* status) {
        if (options_.listFile.empty()) {
            return;
        }
        const Source& source = sources_[run.source];
        zeb::FramePacks packs;
        try {
            packs = readStillInput(source).facts.packs;
        } catch (const Failure&) {
            // Listed without its packs.
        }
        listPicture(run.order, run.destination, status, source, -1, &packs, "", picture_);
    }

    void convertStill(zeb::Converter& converter, PictureBuffers& buffers, const Run& run) {
        try {
            checkNotAnInput(options_.inputs, run.destination);
            convertToPicture(converter, sources_[run.source], run.destination, picture_, &buffers);
            progress_->succeeded(false);
            listStill(run, "written");
        } catch (const ExistingDestination&) {
            progress_->skipped();
            listStill(run, "skipped");
        } catch (const WriteFailure& failure) {
            if (!stopsTheBatch(failure, run.destination)) {
                progress_->failed(run.order, failure.what(), failure.subject());
            }
        } catch (const Failure& failure) {
            progress_->failed(run.order, failure.what(), failure.subject());
        } catch (const std::exception& failure) {
            progress_->failed(run.order, failure.what());
        }
    }

    // The frames of a run in order. A run without damage needs no salvager,
    // nor the copy of each frame it keeps; the reference (the last undamaged
    // frame before the run) matters only to a damaged frame at its start.
    void convertFrames(zeb::Converter& converter, PictureBuffers& buffers, const Run& run) {
        const Source& source = sources_[run.source];
        std::optional<zeb::FrameSalvager> salvager;
        for (const FrameJob& job : run.frames) {
            if (job.frame->frame.condition != zeb::RawFrameCondition::Complete) {
                salvager.emplace(converter);
                break;
            }
        }
        if (salvager && run.reference != nullptr &&
            run.frames.front().frame->frame.condition != zeb::RawFrameCondition::Complete) {
            rememberFrame(converter, *salvager, run.reference->frame, streamPictures_[run.source]);
        }
        for (const FrameJob& job : run.frames) {
            if (interrupted() || queue_->stopped()) {
                return;
            }
            try {
                checkNotAnInput(options_.inputs, job.destination);
                const std::string warning = convertSourceFrame(
                    converter, salvager ? &*salvager : nullptr, source, *job.frame, job.destination,
                    streamPictures_[run.source], options_.strict, job.neighbours, &buffers);
                progress_->succeeded(!warning.empty());
                listFrame(job, source, "written", warning, streamPictures_[run.source]);
            } catch (const ExistingDestination&) {
                progress_->skipped();
                listFrame(job, source, "skipped", damageText(source, *job.frame),
                          streamPictures_[run.source]);
            } catch (const WriteFailure& failure) {
                if (!stopsTheBatch(failure, job.destination)) {
                    progress_->failed(job.order, failure.what(), failure.subject());
                }
            } catch (const Failure& failure) {
                // A failure that names no subject of its own is grouped by
                // the frame it names.
                const std::string subject = failure.subject().empty()
                                                ? frameLabel(source, job.frame->index)
                                                : failure.subject();
                progress_->failed(job.order, failure.what(), subject);
            } catch (const std::exception& failure) {
                progress_->failed(job.order, failure.what());
            }
        }
    }

    // Whether a picture's write failure is one that no later picture can
    // escape: its filesystem full or read-only, or the output folder gone or
    // closed to new files. The first such failure stops the batch, and the
    // summary tells it; the pictures failing with it meanwhile are counted.
    bool stopsTheBatch(const WriteFailure& failure, const std::string& destination) {
        const int error = failure.error();
        std::string why;
        if (error == ENOSPC || error == EDQUOT || error == EROFS) {
            why = "no later picture can be written there";
        } else if (error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM) {
            why = folderProblem(folderOf(destination));
        }
        if (why.empty()) {
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(stopMutex_);
            if (stopReason_.empty()) {
                stopReason_ = std::string(failure.what()) + "; " + why;
            }
        }
        queue_->stop();
        progress_->failedQuietly();
        return true;
    }

    // Why no file can be made in `folder` ("the output folder 'out' is
    // gone"); "" when it is a folder that takes new files.
    static std::string folderProblem(const fs::path& folder) {
        const std::string name = "the output folder " + quote(folder.string());
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) {
            return name + " is gone";
        }
        if (!S_ISDIR(info.st_mode)) {
            return name + " is no folder any more";
        }
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            return name + " takes no new file";
        }
        return "";
    }

    void listFrame(const FrameJob& job, const Source& source, const char* status,
                   const std::string& damage, const PictureOptions& picture) {
        if (options_.listFile.empty()) {
            return;
        }
        const zeb::FramePacks packs = zeb::readRawFramePacksAs(
            job.frame->frame.data.data(), job.frame->frame.data.size(), job.frame->frame.system);
        listPicture(job.order, job.destination, status, source, job.frame->index, &packs, damage,
                    picture);
    }

    void convertRun(zeb::Converter& converter, PictureBuffers& buffers, const Run& run) {
        if (run.frames.empty()) {
            convertStill(converter, buffers, run);
        } else {
            convertFrames(converter, buffers, run);
        }
    }

    // A single still goes to the workers alone; false when the batch stops.
    bool planStill(size_t at) {
        const Source& source = sources_[at];
        Run run;
        run.source = at;
        run.order = planned_++;
        try {
            if (namesAtRead_) {
                // Names of packs are taken in the order of the inputs.
                const PictureInput input = readStillInput(source);
                run.destination =
                    (folder_ / book_.takeFree(names_.expand(input.facts), extension_, input.label))
                        .string();
            } else {
                run.destination = (folder_ / (baseOf(source, -1) + extension_)).string();
            }
        } catch (const Failure& failure) {
            progress_->planned();
            progress_->failed(run.order, failure.what(), failure.subject());
            return true;
        }
        progress_->planned();
        return queue_->push(std::move(run));
    }

    bool planStream(size_t at);

    // The summary; the exit status.
    int report() {
        const double seconds = progress_->finish();
        const bool listed = writeList();
        const int64_t written =
            progress_->done() - progress_->pictureFailures() - progress_->skips();
        if (!options_.quiet && book_.changed() > 0) {
            std::string owner;
            const std::string first = book_.firstChanged(&owner);
            std::fprintf(stderr,
                         "dvstill: %lld picture names repeated and were given a suffix, the first "
                         "%s (%s)\n",
                         static_cast<long long>(book_.changed()),
                         quote((folder_ / first).string()).c_str(), owner.c_str());
        }
        if (!stopReason_.empty()) {
            std::fprintf(stderr, "dvstill: %s: the batch stopped after %lld %s\n",
                         stopReason_.c_str(), static_cast<long long>(written),
                         written == 1 ? "picture" : "pictures");
            return kExitFailed;
        }
        if (interrupted()) {
            std::fprintf(stderr, "dvstill: interrupted after %lld of %lld pictures\n",
                         static_cast<long long>(written),
                         static_cast<long long>(progress_->total()));
            return interruptExitStatus();
        }
        if (!options_.quiet) {
            std::fprintf(stderr, "dvstill: %lld of %lld pictures written to %s in %.1f s",
                         static_cast<long long>(written),
                         static_cast<long long>(progress_->total()),
                         quote(options_.outputFolder).c_str(), seconds);
            const int64_t salvaged = progress_->warnings();
            if (salvaged > 0) {
                std::fprintf(stderr, ", %lld damaged frame%s salvaged",
                             static_cast<long long>(salvaged), salvaged == 1 ? "" : "s");
            }
            if (progress_->skips() > 0) {
                std::fprintf(stderr, ", %lld skipped as they exist (--no-clobber)",
                             static_cast<long long>(progress_->skips()));
            }
            if (progress_->pictureFailures() > 0) {
                std::fprintf(stderr, ", %lld failed",
                             static_cast<long long>(progress_->pictureFailures()));
            }
            const int64_t sources = progress_->failures() - progress_->pictureFailures();
            if (sources > 0) {
                std::fprintf(stderr, ", %lld %s failed", static_cast<long long>(sources),
                             sources == 1 ? "source" : "sources");
            }
            std::fputs("\n", stderr);
        }
        return progress_->failures() > 0 || !listed ? kExitFailed : kExitOk;
    }

    const BatchOptions& options_;
    const NameTemplate& names_;
    PictureOptions picture_;
    // Per input: picture_ with the siting its survey found (written by the
    // reading thread before the input's first run goes to the workers).
    std::vector<PictureOptions> streamPictures_;
    std::string extension_;
    const fs::path folder_;
    std::vector<Source> sources_;
    std::vector<std::string> early_;                    // inputs that could not be read
    std::map<zeb::DvSystem, std::string> mapProblems_;  // "" for a sound map
    NameBook book_;
    bool namesAtRead_ = false;
    std::unique_ptr<Progress> progress_;
    int64_t planned_ = 0;  // the order of the next picture
    std::unique_ptr<RunQueue> queue_;
    std::vector<std::thread> threads_;
    std::mutex stopMutex_;
    std::string stopReason_;  // of the failure that stopped the batch
    bool listJson_ = false;
    std::mutex listMutex_;
    std::vector<ListEntry> list_;
};

// The frames of one stream as they are read: every frame wanted goes into a
// run, and a run to the workers once the next frame shows whether it goes
// with it. With neighbours, a wanted frame waits for the frame after it
// before it goes into a run.
class StreamPlanner {
  public:
    StreamPlanner(Batch& batch, size_t at)
        : batch_(batch),
          at_(at),
          source_(batch.sources_[at]),
          selector_(batch.options_.frames),
          byPacks_(!batch.options_.frames.all &&
                   batch.options_.frames.first.by != FramePoint::By::Index),
          byRange_(!batch.options_.frames.all && asksAnotherFrame(batch.options_.frames.first)),
          surveyFirst_(findsSiting(batch.picture_) && surveysAtFirstFrame(source_)),
          withNeighbours_(usesNeighbours(batch.picture_)),
          damage_(source_, DamageUse::Pictures, batch.options_.verbose,
                  [this](const std::string& warning) { batch_.progress_->note(warning, false); }) {
        run_.source = at;
    }

    // False when the batch stops (interrupted, or the workers gone).
    bool read() {
        try {
            const auto take = [this](SourceFrame& frame) { return this->take(frame); };
            // A range far into a raw file is sought: reading begins at the
            // frame before its first (its neighbour, and what a damaged first
            // frame is concealed from).
            const std::unique_ptr<SeekStart> start =
                byRange_ ? seekStart(source_, batch_.options_.frames.first, 1,
                                     &batch_.options_.frames.last)
                         : nullptr;
            seeker_ = start != nullptr ? start->seeker.get() : nullptr;
            const auto warn = [this](const std::string& warning) {
                batch_.progress_->note(warning, false);
            };
            if (start != nullptr && start->none) {
                frames_ = start->frames;
            } else if (start != nullptr && start->seeker->walk(start->from, take)) {
                if (!start->seeker->skippedText().empty() && !source_.skipsTold) {
                    warn(start->seeker->skippedText());
                }
            } else {
                readSourceFrames(source_, take, warn);
            }
            finishRuns();
            if (!stopped_ && !interrupted()) {
                // Nothing taken is the stream's failure, no picture's.
                if (selector_.taken() == 0) {
                    batch_.progress_->note(selector_.nothingTaken(source_, frames_), true);
                }
                const std::string past = selector_.pastTheEnd(source_, frames_);
                if (!past.empty()) {
                    batch_.progress_->note(past, false);
                }
            }
        } catch (const Interrupted&) {
            return false;
        } catch (const Failure& failure) {
            finishRuns();
            batch_.progress_->note(failure.what(), true);
        } catch (const std::exception& failure) {
            finishRuns();
            batch_.progress_->note(
                "cannot read " + sourceName(source_.path) + ": " + failure.what(), true);
        }
        return true;
    }

  private:
    void flush() {
        if (run_.frames.empty()) {
            return;
        }
        Run full = std::move(run_);
        run_ = Run{};
        run_.source = at_;
        if (!batch_.queue_->push(std::move(full))) {
            stopped_ = true;
        }
    }

    void place(FrameJob job) {
        const bool whole = job.frame->frame.condition == zeb::RawFrameCondition::Complete;
        if (run_.frames.size() >= kRunFrames || (whole && !run_.frames.empty())) {
            flush();
        }
        if (run_.frames.empty()) {
            run_.reference = job.lastWhole;
        }
        run_.frames.push_back(std::move(job));
    }

    void placeWaiting(const std::shared_ptr<const SourceFrame>& next) {
        if (!waiting_) {
            return;
        }
        // A damaged frame has whole neighbours too, as convert gives it: they
        // conceal what it lost and are averaged in.
        if (next != nullptr && next->frame.condition == zeb::RawFrameCondition::Complete &&
            nextToEachOther(*waiting_->frame, *next)) {
            waiting_->neighbours.next = next;
        }
        FrameJob job = std::move(*waiting_);
        waiting_.reset();
        place(std::move(job));
    }

    void finishRuns() {
        placeWaiting(nullptr);
        flush();
        damage_.finish();
    }

    // The picture's name: from the packs in the order of the frames, or
    // from the template alone.
    std::string nameOf(const SourceFrame& frame) {
        if (!batch_.namesAtRead_) {
            return batch_.baseOf(source_, frame.index) + batch_.extension_;
        }
        PictureFacts facts;
        facts.source = source_.path;
        facts.frame = frame.index;
        facts.packs = zeb::readRawFramePacksAs(frame.frame.data.data(), frame.frame.data.size(),
                                               frame.frame.system);
        return batch_.book_.takeFree(batch_.names_.expand(facts), batch_.extension_,
                                     frameLabel(source_, frame.index));
    }

    void plan(const std::shared_ptr<const SourceFrame>& frame) {
        if (surveyFirst_) {
            // Before any run of the stream goes to the workers.
            surveyFirst_ = false;
            try {
                zeb::Converter converter(batch_.options_.mapFolder);
                batch_.streamPictures_[at_] = withSiting(
                    batch_.picture_, surveyFrom(converter, source_, frame->frame.offset));
            } catch (const Interrupted&) {
                throw;
            } catch (const std::exception&) {
                // Each still finds its own; the conversion reports the problem.
            }
        }
        FrameJob job{
            frame, (batch_.folder_ / nameOf(*frame)).string(), batch_.planned_++, {}, lastWhole_};
        if (!batch_.options_.strict) {
            // (A strict batch refuses a damaged frame: a failure instead.)
            // Its worker conceals from the last undamaged frame before it.
            damage_.frame(*frame,
                          lastWhole_ != nullptr && lastWhole_->frame.system == frame->frame.system);
        }
        batch_.progress_->planned();
        if (withNeighbours_) {
            // (`lastFrame_` is whole.)
            if (lastFrame_ != nullptr && nextToEachOther(*lastFrame_, *frame)) {
                job.neighbours.previous = lastFrame_;
            }
            waiting_ = std::move(job);
        } else {
            place(std::move(job));
        }
    }

    // One frame read; whether to read on.
    bool take(SourceFrame& frame) {
        frames_ = frame.index + 1;
        const FrameFacts facts = byPacks_ ? frameFacts(frame) : FrameFacts{};
        const bool wanted = selector_.wants(frame, facts);
        if (seeker_ != nullptr && !wanted && selector_.taken() > 0 &&
            selector_.past(frame, facts)) {
            // Past the range: read on only where a later recording may hold
            // more of it, as far as the seeker shows.
            const FrameSelection& range = selector_.selection();
            const bool more =
                range.first.by == FramePoint::By::Timecode
                    ? seeker_->timecodeLater(frame.index, range.first.timecode, range.last.timecode)
                    : seeker_->recordedLater(frame.index, *facts.recorded, range.first.recorded,
                                             range.last.recordedEnd);
            seeker_ = nullptr;
            rangeDone_ = !more;
        }
        const bool whole = frame.frame.condition == zeb::RawFrameCondition::Complete;
        if (!wanted && !whole) {
            placeWaiting(nullptr);
            lastFrame_ = nullptr;
            return !stopped_ && !rangeDone_ && !selector_.finished(frame.index);
        }
        auto shared = std::make_shared<const SourceFrame>(std::move(frame));
        placeWaiting(shared);
        if (wanted) {
            plan(shared);
        }
        if (whole) {
            lastWhole_ = shared;
        }
        lastFrame_ = whole ? shared : nullptr;
        // A frame that waits for its neighbour reads one more.
        return !stopped_ && (waiting_ || (!rangeDone_ && !selector_.finished(shared->index)));
    }

    Batch& batch_;
    const size_t at_;
    const Source& source_;
    FrameSelector selector_;
    const bool byPacks_;
    const bool byRange_;  // from a frame other than the first
    bool surveyFirst_;    // the siting is surveyed when the first frame is taken
    const bool withNeighbours_;
    DamageReport damage_;
    std::shared_ptr<const SourceFrame> lastWhole_;  // the last undamaged frame
    std::shared_ptr<const SourceFrame> lastFrame_;  // the frame before, when whole
    std::optional<FrameJob> waiting_;
    Run run_;
    int64_t frames_ = 0;
    bool stopped_ = false;
    // The seeker of a range sought, until the range is passed; once passed,
    // whether nothing later can be in it.
    TapeSeeker* seeker_ = nullptr;
    bool rangeDone_ = false;
};

bool Batch::planStream(size_t at) {
    // A raw file is judged on the seconds from the first frame taken (the
    // planner surveys them when it comes); another stream that can be read
    // twice once, on its first seconds; standard input leaves each frame to
    // find its own.
    if (findsSiting(picture_) && sources_[at].stream == nullptr &&
        !surveysAtFirstFrame(sources_[at])) {
        try {
            zeb::Converter converter(options_.mapFolder);
            streamPictures_[at] = withSiting(picture_, surveySource(converter, sources_[at]));
        } catch (const Interrupted&) {
            return false;
        } catch (const std::exception&) {
            // The read that follows reports what is wrong with the stream.
        }
    }
    StreamPlanner planner(*this, at);
    return planner.read();
}

}  // namespace

int runBatch(const BatchOptions& options) {
    return Batch(options).run();
}

namespace {

class BatchCommand : public Command {
  public:
    explicit BatchCommand(CLI::App& app) {
        command_ = app.add_subcommand(
            "batch", "convert many files, or every frame of raw DV streams, on several threads");
        command_
            ->add_option("SRC", options_.inputs,
                         "DvfFiles, DcFiles, raw DV streams (- for standard input), DV in "
                         "containers, or folders of them")
            ->type_name("FILE")
            ->required();
        command_->add_option("--output-dir", options_.outputFolder, "folder for the pictures")
            ->type_name("DIR")
            ->required();
        command_
            ->add_option("--pass", options_.passes,
                         "another pass of the tape of SRC (one stream): the frames are those of "
                         "their merge, in memory (repeatable)")
            ->type_name("FILE");
        command_
            ->add_option("--jobs", options_.jobs,
                         "worker threads, 1 to 1024 (default: one per core)")
            ->type_name("N")
            ->check(CLI::Range(1u, 1024u).description(""));
        command_
            ->add_option("--frames", frames_,
                         "frames of streams: all (default), N, A-B, a timecode or a range of "
                         "them (01:02:03:04-01:02:03:10), a recording time or a range of them")
            ->type_name("RANGE");
        command_
            ->add_option("--list", options_.listFile,
                         "also write a list of the pictures, FILE.csv or FILE.json: picture, "
                         "source, frame, timecode, recording time, damage, siting")
            ->type_name("FILE");
        command_->add_flag("--recursive", recursive_,
                           "the DV files in the subfolders of a folder given too");
        command_->add_flag("--strict", options_.strict, kStrictHelp);
        command_->add_flag("--quiet", options_.quiet, "no progress bar and no summary");
        command_->add_flag("--verbose", options_.verbose, kVerboseHelp);
        nameOption_ =
            command_
                ->add_option(
                    "--name", nameTemplate_,
                    "picture names, e.g. \"{stem}-{frame:06}\", of {stem}, {frame}, {frame:0N}, "
                    "{timecode}, {date} and {time}")
                ->type_name("TEMPLATE");
        flags_.addTo(command_, "png (default), bmp or jpeg");
    }

    int run(const ToolContext& context) override {
        installInterruptHandler();
        options_.frames = parseFrameSelection(frames_);
        options_.inputs = expandFolders(options_.inputs, recursive_);
        options_.picture = flags_.picture("");
        options_.formatGiven = !flags_.format.empty();
        if (!options_.formatGiven) {
            // A tape's frames as BMP would take some 120 GB an hour.
            options_.picture.format = PictureFormat::Png;
        }
        if (nameOption_->count() > 0) {
            options_.names = NameTemplate::parse(nameTemplate_);
        }
        options_.names.setClockOffset(options_.picture.clockOffset);
        options_.mapFolder = findMapFolder(context.maps);
        if (options_.verbose) {
            zeb::showContainerLibraryMessages(true);
        }
        return runBatch(options_);
    }

  private:
    BatchOptions options_;
    std::string frames_ = "all";
    bool recursive_ = false;
    std::string nameTemplate_;
    CLI::Option* nameOption_ = nullptr;
    ConvertFlags flags_;
};

}  // namespace

std::unique_ptr<Command> makeBatchCommand(CLI::App& app) {
    return std::make_unique<BatchCommand>(app);
}

}  // namespace dvstill
