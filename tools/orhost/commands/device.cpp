// orhost device --server HOST:PORT: add the device, Init, Start, show what it reports, Stop,
// Shutdown.
#include "command_registry.h"
#include "session.h"

#include "orhost/host_side.h"
#include <iostream>
#include <memory>

namespace orhost::cli {
namespace {

using namespace ORSDK2019;

struct DeviceOptions {
    std::string server;
    double seconds = 0.0;
    double evaluationHz = 0.0;
};

CommandRun SetUp(CLI::App& command, const GlobalOptions& global)
{
    auto options = std::make_shared<DeviceOptions>();
    command.add_option("--server", options->server,
                       "Motion-capture server as HOST:PORT (stored in the settings; default: the stored one)");
    command.add_option("--seconds", options->seconds, "Stream this long before stopping")
        ->check(CLI::NonNegativeNumber);
    AddEvaluationRateOption(command, options->evaluationHz);
    command.footer(
        "Exit codes: 0 the device started and stopped; 1 it did not start, or --server could not be stored "
        "in the settings (then nothing is started); 2 a wrong option.");
    return [options, &global] {
        // A null device means that the start did not succeed; the exit code that came with it
        // becomes the command's own.
        auto [host, device, startExitCode] = StartDeviceCommand(global, options->server);
        if (!device) return startExitCode;
        TextWatcher texts(device, std::cout);
        texts.Show();
        const bool started = host->DeviceOperation(device, kOpStart);
        texts.Show();
        if (!started) {
            SayStartFailed(device);
            // A device that did not start is shut down without a Stop before it.
            host->DeviceOperation(device, kOpDone);
            return 1;
        }
        // With the default of 0 seconds the device is only started and stopped, and no sample
        // count is printed.
        if (options->seconds > 0) {
            // A stepped host gets no threads of its own: RunFor is told so by its last argument
            // and drives the time itself.
            if (!global.stepped) host->RunThreaded(HostRates(options->evaluationHz));
            RunFor(*host, options->seconds, global.stepped);
            host->StopThreads();
            // Read only after the threads have stopped, so the count is final.
            std::cout << "samples taken: " << orhost::HostSide::GetAckCount(*device) << "\n";
        }
        host->DeviceOperation(device, kOpStop);
        // Texts are shown after each operation, since Stop and Shutdown may change them as well as
        // Start.
        texts.Show();
        host->DeviceOperation(device, kOpDone);
        texts.Show();
        return 0;
    };
}

const CommandRegistration registration{"device", "Start the device against a server, then stop it", SetUp};

}  // namespace
}  // namespace orhost::cli
