// orhost: the headless host. Loads the Trelm device plug-in and drives it as the host does.
#include "command_registry.h"

#include "orhost/result.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace orhost::cli;
using orhost::Result;

constexpr int kUsageError = 2;

const char* const kShortUsage =
    "usage: orhost [--plugin PATH] [--config-dir DIR] [--stepped] COMMAND [OPTIONS]\n"
    "       orhost --help lists every command and option\n";

// Edits (insert, delete, replace) between two words.
std::size_t EditDistance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The command word of the command line when it names no command: the first argument that is
// neither a global option nor its value. Nullopt when there is none or it is a command.
std::optional<std::string> UnknownCommand(int argc, char** argv, const std::vector<Command>& commands)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--plugin" || argument == "--config-dir") {
            ++i;  // its value
            continue;
        }
        if (argument.starts_with('-')) continue;
        for (const Command& command : commands)
            if (command.name == argument) return std::nullopt;
        return std::string(argument);
    }
    return std::nullopt;
}

int SayNoSuchCommand(const std::string& word, const std::vector<Command>& commands)
{
    const Command* closest = nullptr;
    std::size_t best = 0;
    for (const Command& command : commands) {
        const std::size_t distance = EditDistance(word, command.name);
        if (!closest || distance < best) {
            closest = &command;
            best = distance;
        }
    }
    std::cerr << "orhost " << word << ": no such command";
    if (closest && best <= 2) {
        std::cerr << "; did you mean " << closest->name << "?\n";
    } else {
        std::cerr << "; the commands are";
        for (const Command& command : commands) std::cerr << " " << command.name;
        std::cerr << "\n";
    }
    std::cerr << kShortUsage;
    return kUsageError;
}

// Whether the folder can hold settings files (or can be made), or why not.
Result CheckConfigDir(const std::filesystem::path& folder)
{
    std::error_code code;
    // The nearest part of the path that exists decides: a missing folder is made when the
    // first setting is written.
    std::filesystem::path existing = folder;
    while (!existing.empty() && !std::filesystem::exists(existing, code)) {
        if (!existing.has_relative_path() || existing.parent_path() == existing) break;
        existing = existing.parent_path();
    }
    if (existing.empty()) existing = ".";
    if (!std::filesystem::is_directory(existing, code))
        return Result::Failure(existing == folder ? "it is not a folder"
                                                  : "'" + existing.string() + "' is not a folder");
    if (::access(existing.c_str(), W_OK | X_OK) != 0)
        return Result::Failure("'" + existing.string() + "' cannot be written (" +
                               std::error_code(errno, std::generic_category()).message() + ")");
    return Result::Success();
}

// The command's exit code once what it printed is out: output to a file that could not be
// written (a full disk, a size limit) fails a command that succeeded, as the lines a script
// reads from that file are lost. A pipe whose reader went away (`| head`) is the user's
// choice and fails nothing.
int AfterOutputWritten(int exitCode)
{
    errno = 0;
    std::cout.flush();
    if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout.good()) return exitCode;
    if (struct stat output = {};
        ::fstat(STDOUT_FILENO, &output) == 0 && (S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode)))
        return exitCode;
    const int error = errno;
    std::cerr << "orhost: cannot write the standard output"
              << (error != 0 ? ": " + std::error_code(error, std::generic_category()).message() : std::string())
              << "; what the command printed is incomplete\n";
    return exitCode == 0 ? 1 : exitCode;
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader of the output that goes away (`orhost record ... | head`) must not end a take
    // before it is saved: writes to it then fail with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"orhost: a headless host that loads a device plug-in and drives it"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "orhost " TRELM_VERSION);
    GlobalOptions global;
    app.add_option("--plugin", global.pluginPath, "Plug-in library to load (default: the one built beside orhost)");
    app.add_option("--config-dir", global.configDir, "Folder of the host's settings files");
    app.add_flag("--stepped", global.stepped, "Run on one thread with a virtual clock");

    const std::vector<Command> commands = Commands();
    std::map<CLI::App*, CommandRun> runs;
    for (const Command& command : commands) {
        CLI::App* sub = app.add_subcommand(command.name, command.description);
        runs[sub] = command.setUp(*sub, global);
    }

    if (const std::optional<std::string> word = UnknownCommand(argc, argv, commands))
        return SayNoSuchCommand(*word, commands);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);
        std::cerr << "orhost: " << error.what() << "\n" << kShortUsage;
        return kUsageError;
    }
    for (CLI::App* sub : app.get_subcommands()) {
        // The demo keeps its settings in its own --out folder.
        if (!global.configDir.empty() && sub->get_name() != "demo") {
            if (Result usable = CheckConfigDir(global.configDir); !usable) {
                std::cerr << "orhost: --config-dir '" << global.configDir
                          << "' cannot hold settings: " << usable.message << "\n";
                return kUsageError;
            }
        }
        if (auto run = runs.find(sub); run != runs.end()) return AfterOutputWritten(run->second());
    }
    return kUsageError;
}
