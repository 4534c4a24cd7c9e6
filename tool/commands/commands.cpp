/*
 * Registers the commands on one CLI app, in the order of the calls, and hands the caller a list
 * that owns them, to be asked chosen() after parsing.
 */
#include "commands/command.h"

namespace dvstill {

std::vector<std::unique_ptr<Command>> makeCommands(CLI::App& app) {
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(makeConvertCommand(app));
    commands.push_back(makeBatchCommand(app));
    commands.push_back(makeInfoCommand(app));
    commands.push_back(makeIndexCommand(app));
    commands.push_back(makeWrapCommand(app));
    commands.push_back(makeThumbCommand(app));
    commands.push_back(makeSplitCommand(app));
    commands.push_back(makeMergeCommand(app));
    return commands;
}

}  // namespace dvstill
