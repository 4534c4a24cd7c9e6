// A command of dvstill: it adds its subcommand and options to the command
// line, and runs once the line has chosen it. Every command is made the same
// way (make...Command in its own file) and listed in commands.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

namespace dvstill {

// What every command is given besides its own options.
struct ToolContext {
    std::string maps;  // --maps as given; findMapFolder() finds the folder
};

class Command {
  public:
    virtual ~Command() = default;
    // Whether the command line chose this command.
    bool chosen() const { return command_ != nullptr && command_->parsed(); }
    // Runs the parsed command; the exit status.
    virtual int run(const ToolContext& context) = 0;

  protected:
    CLI::App* command_ = nullptr;
};

std::unique_ptr<Command> makeConvertCommand(CLI::App& app);
std::unique_ptr<Command> makeBatchCommand(CLI::App& app);
std::unique_ptr<Command> makeInfoCommand(CLI::App& app);
std::unique_ptr<Command> makeIndexCommand(CLI::App& app);
std::unique_ptr<Command> makeWrapCommand(CLI::App& app);
std::unique_ptr<Command> makeThumbCommand(CLI::App& app);
std::unique_ptr<Command> makeSplitCommand(CLI::App& app);
std::unique_ptr<Command> makeMergeCommand(CLI::App& app);

// Every command, in the order --help lists them.
std::vector<std::unique_ptr<Command>> makeCommands(CLI::App& app);

}  // namespace dvstill
