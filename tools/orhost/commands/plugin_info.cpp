// orhost plugin-info [PLUGIN]: what the library registered, and what its device says it is.
#include "command_registry.h"
#include "session.h"

#include <iostream>
#include <memory>

namespace orhost::cli {
namespace {

using namespace ORSDK2019;

// Declares the argument and hands back the closure that does the work, since PLUGIN has no value
// until the command line is parsed.
CommandRun SetUp(CLI::App& command, const GlobalOptions& global)
{
    // Shared with the closure because the parser writes through this reference after SetUp has
    // returned; a plain local would be gone by then.
    auto plugin = std::make_shared<std::string>();
    command.add_option("PLUGIN", *plugin, "Plug-in library (default: --plugin or the one beside orhost)");
    return [plugin, &global] {
        // A copy, so PLUGIN overrides --plugin for this run alone: given both a.so and --plugin
        // b.so, a.so is used.
        GlobalOptions options = global;
        if (!plugin->empty()) options.pluginPath = *plugin;
        Expected<std::unique_ptr<Host>> made = MakeHost(options);
        if (!made) {
            std::cerr << "orhost: " << made.message << "\n";
            return 1;
        }
        Host* host = made->get();
        std::cout << "registered classes:\n";
        // Listed before a device is added, so the registrations are still printed when that step
        // fails and the command returns 1.
        for (const Registration& entry : host->Registrations())
            std::cout << "  group: " << entry.group << "\n    entry: " << entry.entry
                      << "\n    description: " << entry.description << "\n    icon: " << entry.icon << "\n";
        FBDevice* device = AddDeviceOrSay(*host);
        if (!device) return 1;
        std::cout << "device:\n  class name: " << device->ClassName()
                  << "\n  unique class name: " << device->mUniqueClassName.str()
                  << "\n  type id: " << device->GetTypeId()
                  << "\n  is FBDevice: " << (device->Is(FBDevice::TypeInfo) ? "yes" : "no")
                  << "\n  is FBBox: " << (device->Is(FBBox::TypeInfo) ? "yes" : "no")
                  << "\n  is FBModel: " << (device->Is(FBModel::TypeInfo) ? "yes" : "no") << "\n";
        // Must come after the last read of device and before the return, where made destroys the
        // host.
        host->DeleteDevice(device);
        return 0;
    };
}

const CommandRegistration registration{"plugin-info", "List what the plug-in registers and its device's class", SetUp};

}  // namespace
}  // namespace orhost::cli
