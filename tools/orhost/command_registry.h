// The orhost commands: each command file registers itself with one line,
//
//   static const orhost::cli::CommandRegistration registration{"device", "Start a device", SetUp};
//
// where SetUp(CLI::App& command, const GlobalOptions& global) declares the command's
// options on its subcommand and returns what runs it (its result is the exit code).
// Commands are listed in --help in the order of their names.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace orhost::cli {

// The options every command shares; filled in before a command runs.
struct GlobalOptions {
    std::string pluginPath;  // empty: the plug-in beside orhost
    std::string configDir;   // empty: the environment decides
    bool stepped = false;    // one thread and a virtual clock instead of the host threads
};

using CommandRun = std::function<int()>;
using CommandSetUp = std::function<CommandRun(CLI::App& command, const GlobalOptions& global)>;

struct Command {
    std::string name;
    std::string description;
    CommandSetUp setUp;
};

struct CommandRegistration {
    CommandRegistration(std::string name, std::string description, CommandSetUp setUp);
};

// Every registered command, by name.
std::vector<Command> Commands();

}  // namespace orhost::cli
