#include "session.h"

#include "orhost/config_dir.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace orhost::cli {

using namespace ORSDK2019;

std::unique_ptr<Host> MakeHost(const GlobalOptions& global, std::string* error)
{
    if (!global.configDir.empty()) SetConfigDir(global.configDir);
    auto host = std::make_unique<Host>();
    Result loaded = global.pluginPath.empty() ? host->LoadPlugin() : host->LoadPlugin(global.pluginPath);
    if (!loaded) {
        *error = loaded.message;
        return nullptr;
    }
    return host;
}

bool ParseServer(const std::string& text, std::string* address, std::string* port)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    *address = text.substr(0, colon);
    *port = text.substr(colon + 1);
    return true;
}

CommandStart StartCommand(const GlobalOptions& global, const std::string& server)
{
    CommandStart start;
    if (!server.empty() && !ParseServer(server, &start.address, &start.port)) {
        std::cerr << "orhost: --server wants HOST:PORT, not \"" << server << "\"\n";
        start.exitCode = 2;
        return start;
    }
    std::string error;
    start.host = MakeHost(global, &error);
    if (!start.host) {
        std::cerr << "orhost: " << error << "\n";
        start.exitCode = 1;
    }
    return start;
}

void StoreServerSetting(const CommandStart& start)
{
    if (start.address.empty()) return;
    WriteDeviceSetting("HostAddress", start.address);
    WriteDeviceSetting("HostPort", start.port);
}

FBDevice* AddDeviceOrSay(Host& host)
{
    FBDevice* device = host.AddDevice();
    if (!device) std::cerr << "orhost: " << host.LastError() << "\n";
    return device;
}

void WriteDeviceSetting(const char* key, const std::string& value)
{
    FBConfigFile settings("@TrelmOpticalDevice.txt");
    settings.Set("Lumbrel", key, value.c_str());
}

void TextWatcher::Show()
{
    const std::string status = mDevice->Status.Get().str();
    const std::string information = mDevice->Information.Get().str();
    if (!mShown || status != mStatus) mOut << "status: " << status << "\n";
    if (!mShown || information != mInformation) mOut << "information: " << information << "\n";
    mStatus = status;
    mInformation = information;
    mShown = true;
    mOut.flush();
}

void AddEvaluationRateOption(CLI::App& command, double& evaluationHz)
{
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
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    if (!stepped) {
        std::this_thread::sleep_until(until);
        return;
    }
    constexpr int kCycleMs = 4;
    while (std::chrono::steady_clock::now() < until) {
        host.Step(ms(kCycleMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(kCycleMs));
    }
}

namespace {
void Count(const std::vector<FBModelTemplate*>& templates, TemplateCounts& counts)
{
    for (FBModelTemplate* modelTemplate : templates) {
        switch (modelTemplate->Style.Get()) {
        case kFBModelTemplateNull:
            // The unlabeled group is a null template too: "RootNode" under the prefix "Unlabeled".
            if (modelTemplate->Prefix.Get().str() != "Unlabeled") ++counts.subjects;
            break;
        case kFBModelTemplateSkeleton: ++counts.segments; break;
        case kFBModelTemplateMarker: ++counts.markers; break;
        default: break;
        }
        Count(modelTemplate->Children.Snapshot(), counts);
    }
}

void Print(const std::vector<FBModelTemplate*>& templates, int depth, std::ostream& out)
{
    for (FBModelTemplate* modelTemplate : templates) {
        const std::string name = modelTemplate->LongName.Get().str();
        const std::string prefix = modelTemplate->Prefix.Get().str();
        out << std::string(2 * depth + 2, ' ') << name;
        // Subject templates are all called "RootNode"; their prefix tells them apart.
        if (!prefix.empty() && name.rfind(prefix, 0) != 0) out << " (" << prefix << ")";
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
    Print(device->ModelTemplate.Snapshot(), 0, out);
}

}  // namespace orhost::cli
