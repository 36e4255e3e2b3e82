// What the orhost commands share: making the host, the device's settings, watching its
// texts, running for a while, and describing the template tree.
#pragma once

#include "command_registry.h"

#include "orhost/host.h"

#include <iosfwd>
#include <memory>
#include <string>

namespace orhost::cli {

// A host with the settings folder set and the plug-in loaded, or why the plug-in did not load.
Expected<std::unique_ptr<Host>> MakeHost(const GlobalOptions& global);
// Loads our plug-in (--plugin, else the one built beside orhost) by its entry point.
Result LoadTrelmPlugin(Host& host, const GlobalOptions& global);
// Our device, through its "Boxes/Devices" registration, or the host's reason.
Expected<ORSDK2019::FBDevice*> AddTrelmDevice(Host& host);

// The start the server-facing commands share: checks the --server text (when given, see
// ParseServerAddress) and makes the host. On failure it has printed why, and exitCode is
// what the command returns: 2 for a malformed --server (nothing stored), 1 for a host that
// could not load the plug-in.
struct CommandStart {
    std::unique_ptr<Host> host;
    std::string address;  // from --server; empty when it was not given
    std::string port;
    int exitCode = 0;
};
CommandStart StartCommand(const GlobalOptions& global, const std::string& server);

// Writes the --server of a start into the device's settings, as the panel's edits would;
// nothing when none was given. Fails as WriteDeviceSetting does.
Result StoreServerSetting(const CommandStart& start);

// The start of the commands that drive our device as it is set up: StartCommand, the
// --server stored (StoreServerSetting), the device added and its Init run. On failure it
// has printed why, device is null and exitCode is what the command returns (as
// StartCommand's, 1 when the --server could not be stored or the device could not be added).
struct DeviceCommandStart {
    std::unique_ptr<Host> host;
    ORSDK2019::FBDevice* device = nullptr;
    int exitCode = 0;
};
DeviceCommandStart StartDeviceCommand(const GlobalOptions& global, const std::string& server);

// Adds the device through the plug-in's factory; null after printing the host's reason.
ORSDK2019::FBDevice* AddDeviceOrSay(Host& host);

// The server the device connects to, as its scene entry names it ("host:port").
std::string DeviceServer(ORSDK2019::FBDevice* device);

// After a Start that failed: prints the device's information text and, when it could not
// connect, the stream client's own reason (refused, unreachable, no answer) with the address.
void SayStartFailed(ORSDK2019::FBDevice* device);

// Writes a key of the device's settings file, as the panel would, and reads it back. The
// device takes its settings from that file, so a value the file does not hold afterwards (a
// full disk, a folder that cannot be written) would have it run with the one stored before:
// then the result is a failure naming the key, the value, the file, what it holds and what
// to do, for the command to stop on before it connects. The settings file's own warning
// (printed already) says why the write failed.
Result WriteDeviceSetting(const char* key, const std::string& value);
// Whether the device's settings file holds the value for the key, failing as
// WriteDeviceSetting does: for a setting the device itself wrote (a panel's click).
Result CheckDeviceSetting(const char* key, const std::string& value);

// Prints the device's status and information texts whenever they changed since last call.
class TextWatcher {
public:
    TextWatcher(ORSDK2019::FBDevice* device, std::ostream& out) : mDevice(device), mOut(out) {}
    void Show();

private:
    ORSDK2019::FBDevice* mDevice;
    std::ostream& mOut;
    std::string mStatus;
    std::string mInformation;
    bool mShown = false;
};

// --evaluation-hz of the commands that stream: the host's fixed evaluation rate; unset (0),
// the host evaluates at the devices' pace.
void AddEvaluationRateOption(CLI::App& command, double& evaluationHz);
// The host threads' rates for an --evaluation-hz value.
ThreadRates HostRates(double evaluationHz);

// Lets the host run for the given time: the host threads in threaded mode, host cycles
// paced at the real clock in stepped mode.
void RunFor(Host& host, double seconds, bool stepped);

struct TemplateCounts {
    int subjects = 0;  // subject templates (the unlabeled group not counted)
    int segments = 0;
    int markers = 0;  // labeled markers and unlabeled slots
};
TemplateCounts CountTemplates(ORSDK2019::FBDevice* device);

// The template tree, one template per line, indented by depth, with its bound model.
void PrintTemplateTree(ORSDK2019::FBDevice* device, std::ostream& out);

}  // namespace orhost::cli
