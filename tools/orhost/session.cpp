/*
 * Takes a command from its options to an initialised device, then helps it watch, run and describe
 * that device. A start goes in a fixed order: check the server text, set the settings folder, load
 * the plug-in, store the server, add the device, run its Init. Storing has to come before the
 * device, which takes its settings from the file. Reads and writes of settings share one file
 * object, and a write is believed only once the value reads back. The template functions walk the
 * device's tree recursively, parents before children.
 */
#include "session.h"

#include "server_check.h"

#include "orhost/config_dir.h"
#include "orhost/fbx_field_store.h"
#include "plugin/plugin_names.h"
#include "reader/unlabeled_name.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace orhost::cli {

using namespace ORSDK2019;

namespace {

constexpr const char* kSettingsSection = "Lumbrel";

// One object for every read and write of the commands, made once the folder is set: a line
// of the file that is no setting is warned about once, not at every read.
FBConfigFile& DeviceSettings()
{
    // A function-local static is built at the first call, not at program start, which is what lets
    // MakeHost choose the folder first.
    static FBConfigFile settings(trelm::plugin_names::kSettingsFile);
    return settings;
}

}  // namespace

Expected<std::unique_ptr<Host>> MakeHost(const GlobalOptions& global)
{
    // An empty configDir leaves the folder as it was. Setting it before the plug-in loads means
    // code that runs during loading already sees the chosen folder.
    if (!global.configDir.empty()) SetConfigDir(global.configDir);
    auto host = std::make_unique<Host>();
    // On failure the unique_ptr destroys the host on return, and only the reason goes to the
    // caller.
    if (Result loaded = LoadTrelmPlugin(*host, global); !loaded) return loaded;
    return host;
}

Result LoadTrelmPlugin(Host& host, const GlobalOptions& global)
{
    const std::string path = global.pluginPath.empty() ? Host::PluginPathBeside(trelm::plugin_names::kLibraryFile)
                                                       : global.pluginPath;
    return host.LoadPlugin(path, trelm::plugin_names::kEntryPoint);
}

Expected<FBDevice*> AddTrelmDevice(Host& host) { return host.AddDevice(trelm::plugin_names::kDeviceEntry); }

CommandStart StartCommand(const GlobalOptions& global, const std::string& server)
{
    CommandStart start;
    // The text is checked before the host is made, so a malformed address ends with exit code 2
    // without loading the plug-in.
    if (!server.empty()) {
        const Expected<ServerAddress> parsed = ParseServerAddress(server);
        if (!parsed) {
            std::cerr << "orhost: --server wants HOST:PORT (e.g. localhost:801 or [::1]:801), not \"" << server
                      << "\": " << parsed.message << "\n";
            start.exitCode = 2;
            return start;
        }
        // Only held here: the settings file stays unchanged until StoreServerSetting is called
        // with this start.
        start.address = parsed->host;
        start.port = parsed->port;
    }
    Expected<std::unique_ptr<Host>> host = MakeHost(global);
    if (!host) {
        std::cerr << "orhost: " << host.message << "\n";
        start.exitCode = 1;
        return start;
    }
    start.host = std::move(*host);
    return start;
}

Result StoreServerSetting(const CommandStart& start)
{
    // An empty address can only mean that no server was given, since ParseServerAddress refuses an
    // empty host.
    if (start.address.empty()) return Result::Success();
    // The first failure ends the storing: the port is not tried after an address that could not be
    // stored.
    if (Result stored = WriteDeviceSetting("HostAddress", start.address); !stored) return stored;
    return WriteDeviceSetting("HostPort", start.port);
}

DeviceCommandStart StartDeviceCommand(const GlobalOptions& global, const std::string& server)
{
    CommandStart command = StartCommand(global, server);
    if (command.exitCode != 0) return {nullptr, nullptr, command.exitCode};
    // Were this done after the device is added and initialised, the device could start from the
    // server stored earlier.
    if (Result stored = StoreServerSetting(command); !stored) {
        std::cerr << "orhost: " << stored.message << "\n";
        return {nullptr, nullptr, 1};
    }
    FBDevice* device = AddDeviceOrSay(*command.host);
    if (!device) return {nullptr, nullptr, 1};
    command.host->DeviceOperation(device, kOpInit);
    // The host moves out together with the device made through it; left in the local start, it
    // would be destroyed on return.
    return {std::move(command.host), device, 0};
}

FBDevice* AddDeviceOrSay(Host& host)
{
    const Expected<FBDevice*> device = AddTrelmDevice(host);
    if (!device) std::cerr << "orhost: " << device.message << "\n";
    return device.ValueOr(nullptr);
}

std::string DeviceServer(FBDevice* device)
{
    // The device's scene entry names the server it uses, from the settings or a scene.
    FbxFieldStore entry;
    // Status is saved and put back around FbxStore, so that asking for the address leaves the text
    // as the caller, or a TextWatcher, last saw it.
    const FBString status = device->Status;
    device->FbxStore(&entry, kFBStoreChildren);
    device->Status = status;
    return PrintableAddress(entry.FieldReadC(trelm::plugin_names::kAddressField, ""),
                            entry.FieldReadC(trelm::plugin_names::kPortField, ""));
}

void SayStartFailed(FBDevice* device)
{
    const std::string information = device->Information.Get().str();
    std::cerr << "orhost: the device did not start: " << information << "\n";
    // The match is exact: if the device's wording changes, this line must change with it, or the
    // client's reason is no longer printed.
    if (information != "Cannot connect to server.") return;
    const std::string server = DeviceServer(device);
    constexpr unsigned kLookTimeoutMs = 1500;
    // LookAtServer succeeds only after a frame has arrived, so the other branch speaks of a server
    // that is streaming by now, not merely one that accepts connections.
    if (const Expected<ServerLook> look = LookAtServer(server, kLookTimeoutMs); !look)
        std::cerr << "orhost: " << look.message << "\n";
    else std::cerr << "orhost: " << server << " answers now; it did not while the device tried\n";
}

Result WriteDeviceSetting(const char* key, const std::string& value)
{
    DeviceSettings().Set(kSettingsSection, key, value.c_str());
    // A failed write may leave the value in place (the same as before): the file decides.
    return CheckDeviceSetting(key, value);
}

Result CheckDeviceSetting(const char* key, const std::string& value)
{
    FBConfigFile& settings = DeviceSettings();
    // The null default tells a key that is absent from one stored with an empty value; the message
    // below names the device's default only for the absent key.
    const char* stored = settings.Get(kSettingsSection, key, nullptr);
    // Texts are compared, not numbers: a stored "0801" does not match "801".
    if (stored && value == stored) return Result::Success();
    const std::string path = settings.GetFullPath();
    const std::string where = path.empty() ? "the settings file (no settings folder is known)" : "'" + path + "'";
    return Result::Failure(
        "cannot store the setting " + std::string(key) + "=" + value + " in " + where +
        " (the warning above says why), and the device takes its settings from that file: it would run with " +
        (stored ? std::string(key) + "=" + stored : "its default " + std::string(key)) +
        " instead. Nothing was started; make room on that disk, or give another --config-dir.");
}

void TextWatcher::Show()
{
    // Each text is read once into a local, so the text compared, printed and remembered is the
    // same one even if the device changes it meanwhile.
    const std::string status = mDevice->Status.Get().str();
    const std::string information = mDevice->Information.Get().str();
    // mShown makes the first call print both texts even when they are empty and so equal to the
    // fresh members.
    if (!mShown || status != mStatus) mOut << "status: " << status << "\n";
    if (!mShown || information != mInformation) mOut << "information: " << information << "\n";
    mStatus = status;
    mInformation = information;
    mShown = true;
    // Flushed so that a change shows at once during a long run, also when the output goes to a
    // pipe or a file.
    mOut.flush();
}

void AddEvaluationRateOption(CLI::App& command, double& evaluationHz)
{
    // The parser writes through the reference, so evaluationHz must live until parsing is done.
    // The range applies to a value that is given; an initial 0, meaning no fixed rate, stays
    // valid.
    command
        .add_option("--evaluation-hz", evaluationHz,
                    "Evaluate the devices at this fixed rate (default: at their sampling rate, 120 Hz for ours; "
                    "30 shows a display-rate host)")
        ->check(CLI::Range(1.0, 1000.0));
}

ThreadRates HostRates(double evaluationHz)
{
    ThreadRates rates;
    rates.evaluationHz = evaluationHz;
    return rates;
}

void RunFor(Host& host, double seconds, bool stepped)
{
    // A fixed end time, rather than a number of cycles, keeps slow steps and long sleeps from
    // adding up. A time of zero or less runs no cycle.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    if (!stepped) {
        std::this_thread::sleep_until(until);
        return;
    }
    constexpr int kCycleMs = 4;
    while (std::chrono::steady_clock::now() < until) {
        // The sleep lasts at least 4 ms and the step's own time comes on top, so one second holds
        // at most 250 cycles.
        host.Step(ms(kCycleMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(kCycleMs));
    }
}

namespace {
// Adds to the counts it is given, which lets the recursion share one object; CountTemplates
// supplies a zeroed one.
void Count(const std::vector<FBModelTemplate*>& templates, TemplateCounts& counts)
{
    for (FBModelTemplate* modelTemplate : templates) {
        switch (modelTemplate->Style.Get()) {
        case kFBModelTemplateNull:
            // The unlabeled group is a null template too: "RootNode" under the prefix "Unlabeled".
            if (modelTemplate->Prefix.Get().str() != kUnlabeledSubjectName) ++counts.subjects;
            break;
        case kFBModelTemplateSkeleton: ++counts.segments; break;
        case kFBModelTemplateMarker: ++counts.markers; break;
        default: break;
        }
        // Children are visited whatever the parent's style, so the unlabeled group adds no subject
        // but its markers are counted. A null template over a skeleton template with two marker
        // templates gives 1 subject, 1 segment and 2 markers.
        Count(modelTemplate->Children.Snapshot(), counts);
    }
}

void Print(const std::vector<FBModelTemplate*>& templates, int depth, std::ostream& out)
{
    for (FBModelTemplate* modelTemplate : templates) {
        const std::string name = modelTemplate->LongName.Get().str();
        // The rfind from position 0 tests only the start of the name, so a prefix the name already
        // begins with is not repeated. "RootNode" with the prefix "Unlabeled" prints as "RootNode
        // (Unlabeled)".
        const std::string prefix = modelTemplate->Prefix.Get().str();
        out << std::string(2 * depth + 2, ' ') << name;
        // Subject templates are all called "RootNode"; their prefix tells them apart.
        if (!prefix.empty() && name.rfind(prefix, 0) != 0) out << " (" << prefix << ")";
        // A template without a bound model prints no arrow, which shows in the listing what is
        // still unbound.
        if (FBModel* model = modelTemplate->Model.Get()) out << " -> " << model->LongName.Get().str();
        out << "\n";
        Print(modelTemplate->Children.Snapshot(), depth + 1, out);
    }
}
}  // namespace

TemplateCounts CountTemplates(FBDevice* device)
{
    TemplateCounts counts;
    Count(device->ModelTemplate.Snapshot(), counts);
    return counts;
}

void PrintTemplateTree(FBDevice* device, std::ostream& out)
{
    out << "template tree:\n";
    // Depth 0 is indented by two spaces, so even the topmost templates stand in from the heading.
    Print(device->ModelTemplate.Snapshot(), 0, out);
}

}  // namespace orhost::cli
