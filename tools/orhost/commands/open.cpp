// orhost open SCENE [--server HOST:PORT]: open a saved scene in a fresh host, show what the
// device restored before any frame arrives, and optionally stream into the same models.
#include "command_registry.h"
#include "session.h"

#include "orhost/fbx_field_store.h"

#include <iostream>
#include <memory>

namespace orhost::cli {
namespace {

using namespace ORSDK2019;

struct OpenCommandOptions {
    std::string scene;
    std::string server;
    double seconds = 2.0;
    double evaluationHz = 0.0;
};

// The device's own entry as it would store it now: its catalogue, read back through the
// host's storage call. The host puts back the status text the call changes.
void PrintCatalogue(FBDevice* device, std::ostream& out)
{
    FbxFieldStore entry;
    const FBString status = device->Status;
    device->FbxStore(&entry, kFBStoreChildren);
    device->Status = status;
    auto texts = [&](const char* name) {
        std::vector<std::string> values;
        if (entry.FieldReadBegin(name)) {
            for (int i = entry.FieldReadGetCount(); i > 0; --i) values.push_back(entry.FieldReadC());
            entry.FieldReadEnd();
        }
        return values;
    };
    out << "address: " << entry.FieldReadC("NetworkAddress", "") << "\nport: " << entry.FieldReadC("NetworkPort", "")
        << "\nmodel name: " << entry.FieldReadC("ModelName", "") << "\nsubjects:";
    for (const std::string& subject : texts("SubjectNames")) out << " " << subject;
    out << "\n";
    // Records: 11 values per segment, 6 per marker; the first is the record's key.
    for (auto [field, width] : {std::pair{"Bones", 11}, std::pair{"Markers", 6}}) {
        std::vector<std::string> keys;
        if (entry.FieldReadBegin(field)) {
            const int records = entry.FieldReadGetCount() / width;
            for (int record = 0; record < records; ++record) {
                keys.push_back(entry.FieldReadC());
                for (int skip = 1; skip < width; ++skip) entry.FieldReadD();
            }
            entry.FieldReadEnd();
        }
        out << (width == 11 ? "segments" : "markers") << ": " << keys.size() << "\n";
        for (const std::string& key : keys) out << "  " << key << "\n";
    }
}

CommandRun SetUp(CLI::App& command, const GlobalOptions& global)
{
    auto options = std::make_shared<OpenCommandOptions>();
    command.add_option("SCENE", options->scene, "Scene file to open")->required();
    command.add_option("--server", options->server, "Then start the devices against this server (HOST:PORT)");
    command.add_option("--seconds", options->seconds, "How long to stream with --server")->check(CLI::NonNegativeNumber);
    AddEvaluationRateOption(command, options->evaluationHz);
    return [options, &global] {
        CommandStart start = StartCommand(global, options->server);
        if (start.exitCode != 0) return start.exitCode;
        Host* host = start.host.get();
        OpenOptions open;
        open.serverAddress = start.address;
        open.serverPort = start.port;
        if (Result opened = host->OpenScene(options->scene, open); !opened) {
            std::cerr << "orhost: " << opened.message << "\n";
            return 1;
        }
        const std::vector<FBDevice*> devices = host->Devices();
        const std::size_t modelsBefore = host->Models().size();
        std::cout << "scene: " << options->scene << "\ndevices: " << devices.size() << "\nmodels: " << modelsBefore << "\n";
        for (FBDevice* device : devices) {
            std::cout << "device: " << device->LongName.Get().str() << "\n";
            PrintCatalogue(device, std::cout);
            PrintTemplateTree(device, std::cout);
            FBModel* root = device->ModelBindingRoot;
            std::cout << "bound model: " << (root ? root->LongName.Get().str() : std::string("(none)")) << "\n";
        }
        if (options->server.empty()) return 0;

        int exitCode = 0;
        for (FBDevice* device : devices) {
            TextWatcher texts(device, std::cout);
            if (!host->DeviceOperation(device, kOpStart)) {
                std::cerr << "orhost: the device did not start: " << device->Information.Get().str() << "\n";
                exitCode = 1;
            }
            texts.Show();
        }
        if (exitCode != 0) return exitCode;
        if (!global.stepped) host->RunThreaded(HostRates(options->evaluationHz));
        RunFor(*host, options->seconds, global.stepped);
        host->StopThreads();
        for (FBDevice* device : devices) std::cout << "samples taken: " << device->GetAckCount() << "\n";
        std::cout << "models after streaming: " << host->Models().size() << "\n";
        for (FBDevice* device : devices) {
            host->DeviceOperation(device, kOpStop);
        }
        return 0;
    };
}

const CommandRegistration registration{"open", "Open a saved scene and show what its devices restored", SetUp};

}  // namespace
}  // namespace orhost::cli
