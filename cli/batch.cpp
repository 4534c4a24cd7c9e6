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

    void failed(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        ++failed_;
        clearBar();
        std::fprintf(stderr, "dvstill: %s\n", message.c_str());
        draw(true);
    }

    // Clears the bar for good; returns the seconds since the start.
    double finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        clearBar();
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

    std::mutex mutex_;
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

std::string pictureName(const std::string& input, int64_t index, PictureFormat format) {
    std::string name = fs::path(input).stem().string();
    if (index >= 0) {
        char number[24];
        std::snprintf(number, sizeof number, "-%06lld", static_cast<long long>(index));
        name += number;
    }
    return name + extensionOf(format);
}

void installInterruptHandler() {
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int runBatch(const BatchOptions& options) {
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
    std::map<std::string, std::string> claimed;  // picture name -> the input that makes it
    for (Job& job : jobs) {
        const Source& source = sources[job.source];
        const std::string name = pictureName(source.path, job.index, options.picture.format);
        job.destination = (fs::path(options.outputFolder) / name).string();
        auto [place, fresh] = claimed.emplace(name, source.path);
        if (!fresh && place->second != source.path) {
            std::fprintf(stderr, "dvstill: %s and %s would both write %s\n",
                         quote(place->second).c_str(), quote(source.path).c_str(),
                         quote(job.destination).c_str());
            return kExitUsage;
        }
        for (const std::string& input : options.inputs) {
            try {
                checkDestination(input, job.destination);
            } catch (const Failure& failure) {
                std::fprintf(stderr, "dvstill: %s\n", failure.what());
                return kExitUsage;
            }
        }
    }

    const int64_t total = static_cast<int64_t>(jobs.size() + early.size());
    Progress progress(total, !options.quiet && ::isatty(STDERR_FILENO) != 0);
    for (const std::string& message : early) {
        progress.failed(message);
    }
    unsigned workers = options.jobs != 0 ? options.jobs : std::thread::hardware_concurrency();
    workers = std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(jobs.size())));
    std::atomic<size_t> next{0};
    auto work = [&]() {
        zeb::Converter converter(options.mapFolder);
        while (interruptRequested == 0) {
            const size_t at = next++;
            if (at >= jobs.size()) {
                break;
            }
            const Job& job = jobs[at];
            const Source& source = sources[job.source];
            try {
                if (job.index < 0) {
                    convertToPicture(converter, source, 0, job.destination, options.picture);
                } else {
                    convertRawFrame(converter, source, job.frame, job.index, job.destination,
                                    options.picture);
                }
                progress.succeeded();
            } catch (const std::exception& failure) {
                progress.failed(failure.what());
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
