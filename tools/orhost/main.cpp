// orhost: the headless host. Loads the Trelm device plug-in and drives it as the host does.
#include "command_registry.h"

#include <iostream>
#include <map>

int main(int argc, char** argv)
{
    using namespace orhost::cli;

    CLI::App app{"orhost: a headless host that loads a device plug-in and drives it"};
    app.require_subcommand(1);
    GlobalOptions global;
    app.add_option("--plugin", global.pluginPath, "Plug-in library to load (default: the one built beside orhost)");
    app.add_option("--config-dir", global.configDir, "Folder of the host's settings files");
    app.add_flag("--stepped", global.stepped, "Run on one thread with a virtual clock");

    std::map<CLI::App*, CommandRun> runs;
    for (const Command& command : Commands()) {
        CLI::App* sub = app.add_subcommand(command.name, command.description);
        runs[sub] = command.setUp(*sub, global);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);
        std::cerr << "orhost: " << error.what() << "\n";
        std::cerr << "usage: orhost [--plugin PATH] [--config-dir DIR] [--stepped] COMMAND [OPTIONS]\n"
                     "       orhost --help lists every command and option\n";
        return 2;
    }
    for (CLI::App* sub : app.get_subcommands())
        if (auto run = runs.find(sub); run != runs.end()) return run->second();
    return 2;
}
