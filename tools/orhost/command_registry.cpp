#include "command_registry.h"

#include <algorithm>

namespace orhost::cli {

namespace {
// Built on first use, so registrations in other files' static objects find it ready.
std::vector<Command>& Registry()
{
    static std::vector<Command> commands;
    return commands;
}
}  // namespace

CommandRegistration::CommandRegistration(std::string name, std::string description, CommandSetUp setUp)
{
    Registry().push_back({std::move(name), std::move(description), std::move(setUp)});
}

std::vector<Command> Commands()
{
    std::vector<Command> commands = Registry();
    std::sort(commands.begin(), commands.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
    return commands;
}

}  // namespace orhost::cli
