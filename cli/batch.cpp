#include "batch.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace dvstill {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int> interruptRequested{0};  // lock-free, so the signal handler may set it

extern "C" void onInterrupt(int) {
    interruptRequested.store(1);
}

bool parseCount(const std::string& text, int64_t* value) {
    if (text.empty() || text.size() > 12) {
        return false;
    }
    int64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + (c - '0');
    }
    *value = result;
    return true;
}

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

// Counts the pictures done and draws a progress bar on standard error when
// it is a terminal. Failures are printed above the bar.
class Progress {
  public:
    Progress(int64_t total, bool showBar) : total_(total), showBar_(showBar) {}

    void succeeded() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        draw(false);
    }

    // A failure of the picture or input at place `order` in the batch. The
    // first failure of each kind is printed now; `subject` is what the
    // message names (a file or frame), and failures whose messages differ
    // only there are of one kind.
    void failed(size_t order, const std::string& message, const std::string& subject = "") {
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
            clearBar();
            std::fprintf(stderr, "dvstill: %s\n", message.c_str());
            draw(true);
        }
        if (error.count++ == 0 || order < error.firstOrder) {
            error.firstOrder = order;
            error.firstSubject = at != std::string::npos ? subject : "";
        }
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
    int64_t failures() const { return failed_; }

  private:
    double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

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
        if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100) &&
            done_ < total_) {
            return;
        }
        lastDraw_ = now;
        const double elapsed = seconds();
        const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
        constexpr int kWidth = 30;
        const int filled = total_ > 0 ? static_cast<int>(kWidth * done_ / total_) : kWidth;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kWidth - filled), '.');
        std::string left = "--:--";
        if (rate > 0) {
            left = clockTime(static_cast<double>(total_ - done_) / rate);
        }
        std::fprintf(stderr, "\r[%s] %lld/%lld frames  %.1f frames/s  %s left\033[K", bar.c_str(),
                     static_cast<long long>(done_), static_cast<long long>(total_), rate,
                     left.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    struct ErrorKind {
        int64_t count = 0;
        size_t firstOrder = 0;
        std::string firstSubject;
    };

    std::mutex mutex_;
    std::map<std::string, ErrorKind> kinds_;  // message, its subject replaced by a NUL
    std::vector<std::string> order_;          // the kinds, as they first happened
    const int64_t total_;
    const bool showBar_;
    int64_t done_ = 0;
    int64_t failed_ = 0;
    bool drawn_ = false;
    const Clock::time_point start_ = Clock::now();
    Clock::time_point lastDraw_{};
};

// One picture to make: a single still (index -1) or one frame of a raw stream.
struct Job {
    size_t source = 0;
    int64_t index = -1;
    zeb::RawFrame frame;
    std::string destination;
};

// Throws a usage failure when `destination` is one of the inputs.
void checkNotAnInput(const std::vector<std::string>& inputs, const std::string& destination) {
    for (const std::string& input : inputs) {
        checkDestination(input, destination);
    }
}

}  // namespace

FrameRange parseFrameRange(const std::string& text) {
    FrameRange range;
    if (text == "all") {
        return range;
    }
    const size_t dash = text.find('-');
    bool valid = false;
    if (dash == std::string::npos) {
        valid = parseCount(text, &range.first);
        range.last = range.first;
    } else {
        valid = parseCount(text.substr(0, dash), &range.first) &&
                parseCount(text.substr(dash + 1), &range.last) && range.first <= range.last;
    }
    if (!valid) {
        throw Failure("--frames: " + quote(text) + " is not 'all', a frame number or a range A-B",
                      kExitUsage);
    }
    return range;
}

void installInterruptHandler() {
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int runBatch(const BatchOptions& options) {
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

    // Plan every picture before any is made; inputs that cannot be read are
    // reported now and leave the others alone.
    std::vector<Source> sources;
    std::vector<Job> jobs;
    std::vector<std::string> early;
    std::map<zeb::DvSystem, std::string> mapProblems;  // "" for a sound map
    auto requireMap = [&](zeb::DvSystem system) {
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
            const size_t at = sources.size();
            sources.push_back(source);
            if (source.kind != SourceKind::RawStream) {
                jobs.push_back({at, -1, {}, ""});
                continue;
            }
            const std::vector<zeb::RawFrame> frames = listFrames(source, options.frames.last);
            if (options.frames.first >= static_cast<int64_t>(frames.size())) {
                throw Failure(quote(input) + " has " + std::to_string(frames.size()) +
                              " frames: there is no frame " + std::to_string(options.frames.first));
            }
            for (size_t i = static_cast<size_t>(options.frames.first); i < frames.size(); ++i) {
                jobs.push_back({at, static_cast<int64_t>(i), frames[i], ""});
            }
        } catch (const Failure& failure) {
            early.push_back(failure.what());
        }
    }
    // Names that the packs do not make are all known now: each must be
    // one picture's, and none an input's.
    const fs::path folder(options.outputFolder);
    NameBook book;
    const bool namesAtRead = names.usesPacks();
    for (Job& job : jobs) {
        if (namesAtRead) {
            break;
        }
        const Source& source = sources[job.source];
        PictureFacts facts;
        facts.source = source.path;
        facts.frame = job.index;
        const std::string base = names.expand(facts);
        const std::string label = frameLabel(source, job.index);
        job.destination = (folder / (base + extension)).string();
        std::string holder;
        if (!book.take(base, extension, label, &holder)) {
            const bool sameInput = holder.rfind(quote(source.path), 0) == 0;
            std::fprintf(stderr, "dvstill: %s and %s would both write %s%s\n", holder.c_str(),
                         label.c_str(), quote(job.destination).c_str(),
                         sameInput && !names.usesFrame() ? "; put {frame} in --name" : "");
            return kExitUsage;
        }
        try {
            checkNotAnInput(options.inputs, job.destination);
        } catch (const Failure& failure) {
            std::fprintf(stderr, "dvstill: %s\n", failure.what());
            return kExitUsage;
        }
    }

    const int64_t total = static_cast<int64_t>(jobs.size() + early.size());
    Progress progress(total, !options.quiet && ::isatty(STDERR_FILENO) != 0);
    for (size_t i = 0; i < early.size(); ++i) {
        progress.failed(i, early[i]);
    }
    unsigned workers = options.jobs != 0 ? options.jobs : std::thread::hardware_concurrency();
    workers = std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(jobs.size())));
    std::atomic<size_t> next{0};
    // Names made of packs are handed out in the order of the jobs: a worker
    // takes its job, reads the frame and takes its name under this lock.
    std::mutex readInOrder;
    auto work = [&]() {
        zeb::Converter converter(options.mapFolder);
        while (interruptRequested == 0) {
            std::unique_lock<std::mutex> inOrder(readInOrder, std::defer_lock);
            if (namesAtRead) {
                inOrder.lock();
            }
            const size_t at = next++;
            if (at >= jobs.size()) {
                break;
            }
            const Job& job = jobs[at];
            const Source& source = sources[job.source];
            try {
                const PictureInput input = job.index < 0
                                               ? readStillInput(source)
                                               : readFrameInput(source, job.frame, job.index);
                std::string destination = job.destination;
                if (namesAtRead) {
                    destination =
                        (folder / book.takeFree(names.expand(input.facts), extension, input.label))
                            .string();
                    inOrder.unlock();
                    checkNotAnInput(options.inputs, destination);
                }
                writePicture(converter, input, destination, picture);
                progress.succeeded();
            } catch (const Failure& failure) {
                if (inOrder.owns_lock()) {
                    inOrder.unlock();
                }
                // A failure that names no subject of its own is grouped by
                // the frame it names.
                const std::string subject =
                    failure.subject().empty() ? frameLabel(source, job.index) : failure.subject();
                progress.failed(early.size() + at, failure.what(), subject);
            } catch (const std::exception& failure) {
                if (inOrder.owns_lock()) {
                    inOrder.unlock();
                }
                progress.failed(early.size() + at, failure.what());
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; ++i) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds = progress.finish();
    const int64_t written = progress.done() - progress.failures();
    if (interruptRequested != 0) {
        std::fprintf(stderr, "dvstill: interrupted after %lld of %lld pictures\n",
                     static_cast<long long>(written), static_cast<long long>(total));
        return 130;
    }
    if (!options.quiet && book.changed() > 0) {
        std::string owner;
        const std::string first = book.firstChanged(&owner);
        std::fprintf(stderr,
                     "dvstill: %lld picture names repeated and were given a suffix, the first %s "
                     "(%s)\n",
                     static_cast<long long>(book.changed()),
                     quote((folder / first).string()).c_str(), owner.c_str());
    }
    if (!options.quiet) {
        std::fprintf(stderr, "%lld of %lld pictures written to %s in %.1f s",
                     static_cast<long long>(written), static_cast<long long>(total),
                     quote(options.outputFolder).c_str(), seconds);
        if (progress.failures() > 0) {
            std::fprintf(stderr, ", %lld failed", static_cast<long long>(progress.failures()));
        }
        std::fputs("\n", stderr);
    }
    return progress.failures() > 0 ? kExitFailed : kExitOk;
}

}  // namespace dvstill
