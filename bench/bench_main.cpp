// The benchmark program: Google Benchmark's runner with a reporter that
// also keeps each benchmark's time per iteration, so that after the run it
// can print ours / peer ratios measured in that same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zeb::bench {
// The photographic fixtures' labels (photo_bench.cpp, png_bench.cpp).
std::vector<std::string> photoLabels();
std::vector<std::string> pngLabels();
}  // namespace zeb::bench

namespace {

// Forwards everything to the reporter that prints, and records the real
// time per iteration (seconds) of every benchmark that ran without error.
class RecordingReporter : public benchmark::BenchmarkReporter {
  public:
    // Takes ownership of the printing reporter, which must not be null: the overrides forward to
    // it without a check.
    explicit RecordingReporter(std::unique_ptr<benchmark::BenchmarkReporter> inner)
        : inner_(std::move(inner)) {}

    bool ReportContext(const Context& context) override { return inner_->ReportContext(context); }
    // Recording withholds nothing from the output: the whole vector goes to the inner reporter at
    // the end, including the runs the loop skips.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregates also come as mean or stddev, and a stddev stored as a time would spoil
            // the ratios, so of the aggregates the median alone passes.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !median)) {
                continue;
            }
            // The key is function name plus arguments, without the suffixes the library adds for
            // settings such as repetitions. The lookups below spell these keys out: function
            // "BM_DecodeFrame" with argument "525" is found as "BM_DecodeFrame/525".
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) {
                name += "/" + run.run_name.args;
            }
            // With repetitions the median wins over the single runs.
            if (median || seconds_.count(name) == 0 || !hasMedian_[name]) {
                // The adjusted time is per iteration in the benchmark's own unit, and the
                // multiplier is units per second: 4.0 in milliseconds divided by 1e3 is stored as
                // 0.004. Single runs overwrite one another until a median arrives; from then on
                // hasMedian_ keeps later single runs out.
                seconds_[name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                hasMedian_[name] = median;
                auto bytes = run.counters.find("png_bytes");
                if (bytes != run.counters.end()) {
                    pngBytes_[name] = bytes->second.value;
                }
            }
        }
        inner_->ReportRuns(runs);
    }
    void Finalize() override { inner_->Finalize(); }

    // The png_bytes counter of a benchmark, or a negative value.
    double pngBytes(const std::string& name) const {
        auto found = pngBytes_.find(name);
        return found == pngBytes_.end() ? -1.0 : found->second;
    }

    // Seconds per iteration, or a negative value when the benchmark did not run.
    double seconds(const std::string& name) const {
        auto found = seconds_.find(name);
        return found == seconds_.end() ? -1.0 : found->second;
    }

  private:
    std::unique_ptr<benchmark::BenchmarkReporter> inner_;
    std::map<std::string, double> seconds_;
    // Tells whether the entry of the same name in seconds_ is a median; both are written together.
    std::map<std::string, bool> hasMedian_;
    std::map<std::string, double> pngBytes_;
};

struct Comparison {
    const char* what;
    const char* ours;
    const char* peer;
};

// The names must equal the keys that ReportRuns builds, character for character. A name without a
// match drops its row silently, just like a benchmark that was filtered out.
const Comparison kComparisons[] = {
    {"525 decode into planes", "BM_DecodeFrame/525", "BM_PeerDecode/525"},
    {"625 decode into planes", "BM_DecodeFrame/625", "BM_PeerDecode/625"},
    {"525 decode + BGR 640x480", "BM_DecodeAndWrite/525", "BM_PeerDecodeScale/525"},
    {"625 decode + BGR 768x576", "BM_DecodeAndWrite/625", "BM_PeerDecodeScale/625"},
    {"525 whole CNVDV vs decode + scale", "BM_Cnvdv/525_4x3_mode0", "BM_PeerDecodeScale/525"},
    {"625 whole CNVDV vs decode + scale", "BM_Cnvdv/625_4x3_mode0", "BM_PeerDecodeScale/625"},
};

void printComparisons(const RecordingReporter& recorded, std::FILE* out) {
    bool header = false;
    for (const Comparison& c : kComparisons) {
        const double ours = recorded.seconds(c.ours);
        const double peer = recorded.seconds(c.peer);
        // Stops the -1 of a benchmark that was filtered out or failed, and also a zero time, which
        // could not serve as divisor.
        if (ours <= 0.0 || peer <= 0.0) {
            continue;
        }
        // The heading waits for the first row with both times, so a filtered run prints no empty
        // table.
        if (!header) {
            std::fprintf(out,
                         "\nOurs / peer, real time per frame measured in this run "
                         "(ratio above 1: ours is slower)\n");
            std::fprintf(out, "%-36s %-24s %10s  %-24s %10s  %6s\n", "comparison", "ours", "time",
                         "peer", "time", "ratio");
            header = true;
        }
        std::fprintf(out, "%-36s %-24s %7.3f ms  %-24s %7.3f ms  %6.2f\n", c.what, c.ours,
                     ours * 1e3, c.peer, peer * 1e3, ours / peer);
    }
}

// The photographic fixtures: each ratio against its target (a ratio at or
// below the target meets it).
struct PhotoRatio {
    const char* what;
    // Both names are snprintf patterns for withLabel and need exactly one %s, which may stand in
    // the middle of the name.
    const char* ours;  // prefix; the fixture's label follows
    const char* base;
    double target;
};

// In the last two rows the base is the program's own mode 0, so they show the extra cost of a mode
// and not the distance to the peer.
const PhotoRatio kPhotoRatios[] = {
    {"CNVDV file to file / peer decode+scale", "BM_PhotoCnvdv/%s_mode0",
     "BM_PhotoPeerDecodeScale/%s", 1.0},
    {"decode into planes / peer decode", "BM_PhotoDecode/%s", "BM_PhotoPeerDecode/%s", 0.8},
    {"convertBytes in memory / peer decode+scale", "BM_PhotoConvertBytes/%s",
     "BM_PhotoPeerDecodeScale/%s", 1.0},
    {"CNVDV mode 2 / mode 0", "BM_PhotoCnvdv/%s_mode2", "BM_PhotoCnvdv/%s_mode0", 1.25},
    {"CNVDV mode 3 / mode 0", "BM_PhotoCnvdv/%s_mode3", "BM_PhotoCnvdv/%s_mode0", 1.25},
};

// Label "x" turns "BM_PhotoCnvdv/%s_mode2" into "BM_PhotoCnvdv/x_mode2". A result over 127
// characters is cut to fit the buffer and then no longer equals its benchmark's key.
std::string withLabel(const char* pattern, const std::string& label) {
    char name[128];
    std::snprintf(name, sizeof(name), pattern, label.c_str());
    return name;
}

void printPhotoRatios(const RecordingReporter& recorded, std::FILE* out) {
    bool header = false;
    for (const std::string& label : zeb::bench::photoLabels()) {
        for (const PhotoRatio& r : kPhotoRatios) {
            const std::string ours = withLabel(r.ours, label);
            const std::string base = withLabel(r.base, label);
            const double a = recorded.seconds(ours);
            const double b = recorded.seconds(base);
            if (a <= 0.0 || b <= 0.0) {
                continue;
            }
            if (!header) {
                std::fprintf(out,
                             "\nPhotographic fixtures, ratios of real time per frame "
                             "in this run\n");
                std::fprintf(out, "%-10s %-44s %9s %9s %6s %6s\n", "fixture", "ratio", "ours",
                             "base", "ratio", "target");
                header = true;
            }
            // The verdict uses the unrounded ratio: 1.004 against a target of 1.0 prints as 1.00
            // and still counts as not met.
            std::fprintf(out, "%-10s %-44s %6.3f ms %6.3f ms %6.2f %5.2f %s\n", label.c_str(),
                         r.what, a * 1e3, b * 1e3, a / b, r.target,
                         a / b <= r.target ? "met" : "not met");
        }
    }
}

// PNG export: our writer's default against libavcodec's PNG encoder, time
// (target at most 0.5) and file size (target at most 1.0).
void printPngRatios(const RecordingReporter& recorded, std::FILE* out) {
    bool header = false;
    for (const std::string& label : zeb::bench::pngLabels()) {
        const std::string ours = "BM_Png/" + label + "/default";
        const std::string peer = "BM_PeerPng/" + label;
        const double a = recorded.seconds(ours);
        const double b = recorded.seconds(peer);
        const double sa = recorded.pngBytes(ours);
        const double sb = recorded.pngBytes(peer);
        // A row needs both times and both sizes, so a missing png_bytes counter drops it just as a
        // missing run does.
        if (a <= 0.0 || b <= 0.0 || sa <= 0.0 || sb <= 0.0) {
            continue;
        }
        if (!header) {
            std::fprintf(out,
                         "\nPNG export, our writer's default against libavcodec's PNG "
                         "encoder (one thread, its defaults)\n");
            std::fprintf(out, "%-10s %9s %9s %6s %-7s %10s %10s %6s %s\n", "picture", "ours",
                         "peer", "time", "(<=0.5)", "our bytes", "peer bytes", "size", "(<=1.0)");
            header = true;
        }
        std::fprintf(out, "%-10s %6.2f ms %6.2f ms %6.2f %-7s %10.0f %10.0f %6.3f %s\n",
                     label.c_str(), a * 1e3, b * 1e3, a / b, a / b <= 0.5 ? "met" : "not met", sa,
                     sb, sa / sb, sa <= sb ? "met" : "not met");
    }
}

}  // namespace

// --benchmark_format=json prints JSON; any other format the console table.
int main(int argc, char** argv) {
    // The flag has to be read before benchmark::Initialize, which removes the flags it knows from
    // argv. If it is given more than once, the last one counts.
    std::string format = "console";
    for (int i = 1; i < argc; ++i) {
        const char* prefix = "--benchmark_format=";
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) {
            format = argv[i] + std::strlen(prefix);
        }
    }
    benchmark::Initialize(&argc, argv);
    // What Initialize leaves in argv is unknown to the library, so a mistyped flag ends the
    // program before anything is timed.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::unique_ptr<benchmark::BenchmarkReporter> inner;
    // A reporter passed in by the caller takes the place of the one the library would choose from
    // the flag, so the choice is made here.
    if (format == "json") {
        inner = std::make_unique<benchmark::JSONReporter>();
    } else {
        inner = std::make_unique<benchmark::ConsoleReporter>(
            isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                  : benchmark::ConsoleReporter::OO_Tabular);
    }
    RecordingReporter reporter(std::move(inner));
    // Returns when the selected benchmarks have finished; the tables below depend on what the
    // reporter has gathered by then.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Keep stdout machine-readable when it carries JSON.
    printComparisons(reporter, format == "json" ? stderr : stdout);
    printPhotoRatios(reporter, format == "json" ? stderr : stdout);
    printPngRatios(reporter, format == "json" ? stderr : stdout);
    benchmark::Shutdown();
    return 0;
}
