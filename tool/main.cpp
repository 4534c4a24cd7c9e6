// dvstill: converts DV stills, DC previews and frames of raw DV streams
// into BMP, PNG or JPEG pictures with the ZEB_DV16 library, and tells what such a
// file holds.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "commands/command.h"
#include "common/common.h"
#include "common/interrupt.h"

#ifndef ZEB_VERSION
// Stands in when the build defines no ZEB_VERSION, so that --version prints "dvstill unknown"; a
// definition from the build must be a string, as it is appended to one.
#define ZEB_VERSION "unknown"
#endif

namespace dvstill {
namespace {

// Parses the command line, hands control to the chosen command and turns its status or exception
// into the exit status of the process.
int run(int argc, char** argv) {
    CLI::App app{
        "Converts DV stills (DvfFile), DC previews (DcFile) and frames of DV streams (raw, "
        "or in AVI, QuickTime or Matroska) into BMP, PNG or JPEG pictures.",
        "dvstill"};
    app.set_version_flag("--version", std::string("dvstill ") + ZEB_VERSION);
    app.footer(
        "Exit status:\n"
        "  0        every picture or file written (damaged frames salvaged with a warning,\n"
        "           and pictures a batch skipped as they exist under --no-clobber, included)\n"
        "  1        a conversion or a file operation failed (in a batch: any input or frame)\n"
        "  2        usage error: an unknown command or option, a bad value, or a destination\n"
        "           that is the input itself\n"
        "  130, 143 interrupted by SIGINT or SIGTERM");
    app.require_subcommand(1);
    app.fallthrough();  // --maps may follow the subcommand
    ToolContext context;
    // Parsing writes the folder straight into `context`, which therefore has to outlive the parse
    // and is filled before a command gets it.
    app.add_option("--maps", context.maps,
                   "folder of DV_NTSC.map and DV_PAL.map (default: $ZEB_DV16_MAPS, the "
                   "program's folder, ../share/ZEB_DV16 from it, the configured data folder, the "
                   "current folder)")
        ->type_name("DIR");
    // Made before parsing, since `chosen()` is asked only once the command line has been read.
    const std::vector<std::unique_ptr<Command>> commands = makeCommands(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 also throws for --help and --version, with code 0; its other codes, such as 106
        // for a missing subcommand, become kExitUsage.
        if (error.get_exit_code() == 0) {
            return app.exit(error);  // --help, --version
        }
        std::fprintf(stderr, "dvstill: %s\ndvstill: run with --help for more information\n",
                     error.what());
        return kExitUsage;
    }

    try {
        for (const std::unique_ptr<Command>& command : commands) {
            if (!command->chosen()) {
                continue;
            }
            const int status = command->run(context);
            // A signal overrides success only: a command that already failed keeps its own status.
            if (status == kExitOk && interrupted()) {
                // A signal came while the last picture or file was being finished.
                std::fprintf(stderr, "dvstill: interrupted\n");
                return interruptExitStatus();
            }
            return status;
        }
    } catch (const Failure& failure) {
        // A Failure brings its own status, such as kExitUsage for a --burn-in-font name fontconfig
        // cannot parse; other exceptions end as kExitFailed.
        std::fprintf(stderr, "dvstill: %s\n", failure.what());
        return failure.exitCode();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "dvstill: %s\n", failure.what());
        return kExitFailed;
    }
    // Reached only if no command reports itself chosen.
    return kExitOk;
}

}  // namespace
}  // namespace dvstill

int main(int argc, char** argv) {
    return dvstill::run(argc, argv);
}
