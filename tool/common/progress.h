// The progress of a batch: pictures planned, done and failed, a progress
// bar on a terminal, and each kind of failure told once as it happens and
// counted again at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace dvstill {

// "m:ss", or "h:mm:ss" from an hour on.
std::string clockTime(double seconds);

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

    // What the inputs promise in all (a raw file's size, a container's
    // index), while they are still being read: the bar then shows it as the
    // total, and the time left; 0 when some input promises nothing.
    void expect(int64_t pictures) {
        std::lock_guard<std::mutex> lock(mutex_);
        expected_ = pictures;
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

    // A picture not made because its file exists (--no-clobber).
    void skipped() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        ++skipped_;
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

    // A picture failed by what stops the batch, told once by the batch's
    // summary.
    void failedQuietly() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        ++failed_;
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
    int64_t skips() const { return skipped_; }

  private:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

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
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) {
            return;
        }
        lastDraw_ = now;
        const double elapsed = seconds();
        const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
        // While inputs are read, what they promise stands for the total.
        const bool estimated = planning_ && expected_ > 0;
        const int64_t total = estimated ? std::max(total_, std::max(expected_, done_)) : total_;
        constexpr int kWidth = 30;
        const int filled = total > 0 ? static_cast<int>(kWidth * done_ / total) : 0;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kWidth - filled), '.');
        std::string left = "--:--";
        if (rate > 0 && (!planning_ || estimated)) {
            left = clockTime(static_cast<double>(total - done_) / rate);
        }
        std::fprintf(stderr, "\r[%s] %lld/%lld%s frames  %.1f frames/s  %s left\033[K", bar.c_str(),
                     static_cast<long long>(done_), static_cast<long long>(total),
                     planning_ && !estimated ? "+" : "", rate, left.c_str());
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
    int64_t expected_ = 0;
    int64_t done_ = 0;
    int64_t failed_ = 0;
    int64_t extraFailures_ = 0;
    int64_t warned_ = 0;
    int64_t skipped_ = 0;
    bool drawn_ = false;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace dvstill
