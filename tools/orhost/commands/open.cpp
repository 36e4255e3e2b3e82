// orhost open SCENE [--server HOST:PORT]: open a saved scene in a fresh host, show what the
// device restored before any frame arrives, and optionally stream into the same models.
#include "command_registry.h"
#include "server_check.h"
#include "session.h"

#include "orhost/fbx_field_store.h"
#include "orhost/host_side.h"
#include "orhost/host_system.h"
#include "plugin/plugin_names.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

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
// host's storage call. The host puts back the status text the call changes. Returns the
// subject names.
std::vector<std::string> PrintCatalogue(FBDevice* device, std::ostream& out)
{
    FbxFieldStore entry;
    const FBString status = device->Status;
    device->FbxStore(&entry, kFBStoreChildren);
    device->Status = status;
    // Reads a list of texts from the entry. A field that is not there gives an empty list; one
    // that was opened must be closed again before the next is read.
    auto texts = [&](const char* name) {
        std::vector<std::string> values;
        if (entry.FieldReadBegin(name)) {
            // The count is asked for once, before the first read, and then counted down.
            for (int i = entry.FieldReadGetCount(); i > 0; --i) values.push_back(entry.FieldReadC());
            entry.FieldReadEnd();
        }
        return values;
    };
    out << "address: " << entry.FieldReadC(trelm::plugin_names::kAddressField, "")
        << "\nport: " << entry.FieldReadC(trelm::plugin_names::kPortField, "")
        << "\nmodel name: " << entry.FieldReadC("ModelName", "") << "\nsubjects:";
    const std::vector<std::string> subjects = texts("SubjectNames");
    for (const std::string& subject : subjects) out << " " << subject;
    out << "\n";
    // Records: 11 values per segment, 6 per marker; the first is the record's key.
    for (auto [field, width] : {std::pair{"Bones", 11}, std::pair{"Markers", 6}}) {
        std::vector<std::string> keys;
        if (entry.FieldReadBegin(field)) {
            // The field is one flat run of values, so the number of records is a division: 22
            // values in "Bones" are 22 / 11 = 2 segments.
            const int records = entry.FieldReadGetCount() / width;
            for (int record = 0; record < records; ++record) {
                keys.push_back(entry.FieldReadC());
                // The other values of the record, 10 for a segment and 5 for a marker, are read
                // and dropped to bring the reading position to the next key.
                for (int skip = 1; skip < width; ++skip) entry.FieldReadD();
            }
            entry.FieldReadEnd();
        }
        out << (width == 11 ? "segments" : "markers") << ": " << keys.size() << "\n";
        for (const std::string& key : keys) out << "  " << key << "\n";
    }
    return subjects;
}

std::string Seconds(FBTime time)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << time.GetSecondDouble() << " s";
    return text.str();
}

// Each take the scene holds: its name, span, recorded curves and their keys.
void PrintTakes(std::ostream& out)
{
    const std::vector<FBTake*> takes = Takes();
    out << "takes: " << takes.size() << "\n";
    for (FBTake* take : takes) {
        std::size_t curves = 0, keyed = 0, keys = 0;
        for (const FBTakeCurve& recorded : orhost::HostSide::GetCurves(*take)) {
            // An entry without a curve is left out of all three figures.
            if (!recorded.curve) continue;
            ++curves;
            const auto count = static_cast<std::size_t>(recorded.curve->GetKeyCount());
            // The comparison adds 1 for a curve that has keys and 0 for an empty one. Three curves
            // with 0, 30 and 30 keys are shown as 3 curves, 2 keyed, 60 keys.
            keyed += count > 0;
            keys += count;
        }
        const FBTimeSpan span = take->LocalTimeSpan;
        out << "take: " << take->LongName.Get().str() << "\n  span: " << Seconds(span.GetStart()) << " to "
            << Seconds(span.GetStop()) << "\n  curves: " << curves << " (" << keyed << " keyed)\n  keys: " << keys
            << "\n";
    }
}

// Warns of every subject of the scene that the server does not stream: its models would
// stand still. Says nothing when the server cannot be looked at (the start says why).
void WarnOfSubjectsNotStreamed(const std::vector<std::string>& sceneSubjects, const std::string& server)
{
    const Expected<ServerLook> look = LookAtServer(server, 1500);
    if (!look) return;
    // Names must match exactly, including upper and lower case.
    for (const std::string& subject : sceneSubjects)
        if (std::find(look->subjects.begin(), look->subjects.end(), subject) == look->subjects.end())
            std::cerr << "orhost: warning: subject " << subject << " of the scene is not streamed by " << server
                      << "; its models get no values\n";
}

CommandRun SetUp(CLI::App& command, const GlobalOptions& global)
{
    // Shared with the lambda below, because the values are filled in by the parse after this
    // function has returned.
    auto options = std::make_shared<OpenCommandOptions>();
    command.add_option("SCENE", options->scene, "Scene file to open")->required();
    command.add_option("--server", options->server, "Then start the devices against this server (HOST:PORT)");
    command.add_option("--seconds", options->seconds, "How long to stream with --server")
        ->check(CLI::NonNegativeNumber);
    AddEvaluationRateOption(command, options->evaluationHz);
    return [options, &global] {
        CommandStart start = StartCommand(global, options->server);
        if (start.exitCode != 0) return start.exitCode;
        Host* host = start.host.get();
        OpenOptions open;
        // Only the parts that were given are set, so a missing address or port is not passed on as
        // an empty text.
        if (!start.address.empty()) open.deviceFields[trelm::plugin_names::kAddressField] = start.address;
        if (!start.port.empty()) open.deviceFields[trelm::plugin_names::kPortField] = start.port;
        if (Result opened = host->OpenScene(options->scene, open); !opened) {
            std::cerr << "orhost: " << opened.message << "\n";
            return 1;
        }
        const std::vector<FBDevice*> devices = host->Devices();
        // Taken before streaming and printed again afterwards: a higher second number means that
        // the devices made new models instead of using those of the scene.
        const std::size_t modelsBefore = host->Models().size();
        std::cout << "scene: " << options->scene << "\ndevices: " << devices.size() << "\nmodels: " << modelsBefore
                  << "\n";
        // Collects each subject once over all devices, in the order first met, so that a subject
        // shared by two devices is warned of once.
        std::vector<std::string> sceneSubjects;
        for (FBDevice* device : devices) {
            std::cout << "device: " << device->LongName.Get().str() << "\n";
            for (const std::string& subject : PrintCatalogue(device, std::cout))
                if (std::find(sceneSubjects.begin(), sceneSubjects.end(), subject) == sceneSubjects.end())
                    sceneSubjects.push_back(subject);
            PrintTemplateTree(device, std::cout);
            FBModel* root = device->ModelBindingRoot;
            std::cout << "bound model: " << (root ? root->LongName.Get().str() : std::string("(none)")) << "\n";
        }
        PrintTakes(std::cout);
        // Without a server the command ends here: it has shown what the scene holds and started no
        // device.
        if (options->server.empty()) return 0;
        // Comes before the start, so the warning stands ahead of the devices' own messages.
        WarnOfSubjectsNotStreamed(sceneSubjects, PrintableAddress(start.address, start.port));

        // A failed start does not end the loop: the remaining devices are tried too, so that one
        // run shows the reason for each. Streaming goes ahead only when all have started.
        int exitCode = 0;
        for (FBDevice* device : devices) {
            TextWatcher texts(device, std::cout);
            if (!host->DeviceOperation(device, kOpStart)) {
                SayStartFailed(device);
                exitCode = 1;
            }
            texts.Show();
        }
        if (exitCode != 0) return exitCode;
        // In stepped mode no host threads are started; RunFor advances the host itself for the
        // given time.
        if (!global.stepped) host->RunThreaded(HostRates(options->evaluationHz));
        RunFor(*host, options->seconds, global.stepped);
        // Sample counts and the second model count are read after this, when no host thread can
        // change them any more.
        host->StopThreads();
        for (FBDevice* device : devices)
            std::cout << "samples taken: " << orhost::HostSide::GetAckCount(*device) << "\n";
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
