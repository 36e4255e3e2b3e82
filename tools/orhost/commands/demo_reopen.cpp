// orhost demo-reopen SCENE [--seconds N]: the fresh host of the demo's reopen check. Opens
// the scene, reports the models, starts the device against the server stored in the scene,
// streams, and reports the models again. Hidden from --help: the demo runs it.
#include "demo_reopen.h"
#include "session.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "orhost/host_side.h"
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

// POSIX leaves it to the program to declare environ itself. It is handed to posix_spawn so that
// the fresh host runs with the same environment as this one.
extern char** environ;

namespace orhost::cli {

using namespace ORSDK2019;

namespace {

// Lines the child prints and the parent reads, one fact per line.
constexpr const char* kRestored = "restored model: ";
constexpr const char* kStreamed = "streamed model: ";
constexpr const char* kBound = "bound model: ";
// Printed once per device; CheckReopen adds the numbers up, so 40 and 35 give 75 samples.
constexpr const char* kSamples = "samples: ";
// For a reader of the output only: CheckReopen looks for no line with this prefix.
constexpr const char* kOpened = "opened: ";

struct ReopenOptions {
    std::string scene;
    double seconds = 1.0;
};

// The order of the steps is what makes the check meaningful: model names are printed once before a
// device is started and once after streaming has stopped, so that the parent can compare both
// lists with the saved one. On failure the reason goes to stderr, which the parent quotes in its
// own message.
int RunChild(const ReopenOptions& options, const GlobalOptions& global)
{
    Expected<std::unique_ptr<Host>> made = MakeHost(global);
    if (!made) {
        std::cerr << "orhost: " << made.message << "\n";
        return 1;
    }
    Host* host = made->get();
    if (Result opened = host->OpenScene(options.scene); !opened) {
        std::cerr << "orhost: " << opened.message << "\n";
        return 1;
    }
    std::cout << kOpened << host->Devices().size() << " device(s)\n";
    for (FBModel* model : host->Models()) std::cout << kRestored << model->LongName.Get().str() << "\n";
    for (FBDevice* device : host->Devices()) {
        FBModel* root = device->ModelBindingRoot;
        // An unbound device still gets its line, with nothing after the prefix. CheckReopen then
        // reads an empty name and fails the check for it.
        std::cout << kBound << (root ? root->LongName.Get().str() : std::string()) << "\n";
        if (!host->DeviceOperation(device, kOpStart)) {
            std::cerr << "orhost: the reopened device did not start: " << device->Information.Get().str() << "\n";
            return 1;
        }
    }
    host->RunThreaded();
    RunFor(*host, options.seconds, false);
    // The threads have to stand still before the sample counts and model names are read, or these
    // could change while they are printed.
    host->StopThreads();
    for (FBDevice* device : host->Devices()) std::cout << kSamples << orhost::HostSide::GetAckCount(*device) << "\n";
    for (FBModel* model : host->Models()) std::cout << kStreamed << model->LongName.Get().str() << "\n";
    for (FBDevice* device : host->Devices()) host->DeviceOperation(device, kOpStop);
    std::cout.flush();
    return 0;
}

CommandRun SetUp(CLI::App& command, const GlobalOptions& global)
{
    command.group("");  // not for people: the demo's own fresh host
    // The options are filled when the command line is parsed, after this function has returned.
    // The lambda's copy of the shared pointer keeps them alive until the run; global is held by
    // reference and must outlive the command.
    auto options = std::make_shared<ReopenOptions>();
    command.add_option("SCENE", options->scene, "Scene file to open")->required();
    command.add_option("--seconds", options->seconds, "How long to stream")->check(CLI::NonNegativeNumber);
    return [options, &global] { return RunChild(*options, global); };
}

const CommandRegistration registration{"demo-reopen", "The demo's reopen check in a fresh host", SetUp};

// What a finished run of a program wrote, stdout and stderr kept apart (the report is read
// from stdout alone, so the progress display on stderr cannot split its lines).
struct CapturedRun {
    int exitCode = -1;  // -1 when it was ended by a signal
    std::string output;
    std::string messages;
};

// Runs the program with the arguments; a failure when it could not be started or was
// killed on time-out.
Expected<CapturedRun> RunCapturing(const std::vector<std::string>& arguments)
{
    // In each pair, index 0 is the end to read from and index 1 the end to write to.
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0)
        return Result::Failure(std::string("cannot make a pipe for the fresh host: ") + std::strerror(errno));
    if (pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return Result::Failure(std::string("cannot make a pipe for the fresh host: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these actions out in the order they are added: first the write ends become
    // its stdout and stderr, then the four original descriptors are closed. Closing first would
    // leave nothing to duplicate.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    for (int end : {outPipe[0], errPipe[0], outPipe[1], errPipe[1]}) posix_spawn_file_actions_addclose(&actions, end);
    std::vector<char*> argv;
    // The pointers lead into the strings of arguments, which must stay unchanged until the spawn
    // call returns. The null pointer added below marks the end of the list, as the call requires.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn returns the error number instead of setting errno, so the message below is made
    // from spawned. It takes argv[0] as a path and does not search PATH.
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copies of the write ends: a read reports the end of a pipe only
    // when no writer is left, so with these open the loop below would run until the deadline.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return Result::Failure("cannot start the fresh host " + arguments[0] + ": " + std::strerror(spawned));
    }
    CapturedRun run;
    // One deadline covers the whole run, however often output arrives. The steady clock keeps it
    // unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kReopenTimeoutSeconds);
    // Both pipes are watched together. Reading one to its end before the other could leave the
    // child blocked on a full pipe that nobody empties.
    pollfd watched[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.output, &run.messages};
    int openPipes = 2;
    bool timedOut = false;
    char buffer[4096];
    while (openPipes > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // Waits no longer than the time left. When nothing came or the wait was interrupted, the
        // loop goes round and checks the deadline again.
        if (poll(watched, 2, static_cast<int>(left.count())) <= 0) continue;
        for (int index = 0; index < 2; ++index) {
            // Tests for any event, not just POLLIN: a closed pipe may report only a hang-up, and
            // the read that returns 0 is what ends its turn.
            if (watched[index].fd < 0 || watched[index].revents == 0) continue;
            const ssize_t got = read(watched[index].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[index]->append(buffer, static_cast<std::size_t>(got));
            } else {  // closed: the child is ending
                close(watched[index].fd);
                // poll skips entries with a negative descriptor, so the closed pipe no longer
                // wakes the loop while the other is still open.
                watched[index].fd = -1;
                --openPipes;
            }
        }
    }
    for (const pollfd& end : watched)
        if (end.fd >= 0) close(end.fd);
    // The kill comes before waitpid, which would otherwise wait for a child that may not end. The
    // wait is still needed after a kill, to collect the ended process.
    if (timedOut) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (timedOut)
        return Result::Failure("the fresh host did not finish within " + std::to_string(kReopenTimeoutSeconds) + " s");
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Tells whether the line starts with the prefix and, if so, puts what follows into rest: "samples:
// 12" with kSamples gives "12". Without a match rest keeps its old value. Searching backwards from
// position 0 compares at the start of the line only.
bool AfterPrefix(const std::string& line, const char* prefix, std::string* rest)
{
    if (line.rfind(prefix, 0) != 0) return false;
    *rest = line.substr(std::strlen(prefix));
    return true;
}

std::string Describe(const std::set<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        // The length is checked before a name is added, so the text may run past 200 characters by
        // one name, and the dots appear only when at least one name is left out.
        if (text.size() > 200) return text + ", ...";
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// What one side has that the other lacks, for a message a person can act on.
std::string Difference(const std::set<std::string>& expected, const std::set<std::string>& found)
{
    std::set<std::string> missing, added;
    for (const std::string& name : expected)
        if (!found.count(name)) missing.insert(name);
    for (const std::string& name : found)
        if (!expected.count(name)) added.insert(name);
    std::string text;
    if (!missing.empty()) text += "missing " + Describe(missing);
    if (!added.empty()) text += std::string(text.empty() ? "" : "; ") + "new " + Describe(added);
    return text;
}

}  // namespace

Expected<ReopenFigures> CheckReopen(const GlobalOptions& global, const std::string& configDir, const std::string& scene,
                                    const std::set<std::string>& expectedModels, double streamSeconds)
{
    // On Linux this path leads to the running program's own binary, so the fresh host is the same
    // build, wherever it was started from.
    std::vector<std::string> arguments{"/proc/self/exe", "--config-dir", configDir};
    if (!global.pluginPath.empty()) arguments.insert(arguments.end(), {"--plugin", global.pluginPath});
    arguments.insert(arguments.end(), {"demo-reopen", scene, "--seconds", std::to_string(streamSeconds)});
    const Expected<CapturedRun> child = RunCapturing(arguments);
    if (!child) return child.Status();
    if (child->exitCode != 0)
        return Result::Failure("the fresh host failed (exit " + std::to_string(child->exitCode) + ")" +
                               (child->messages.empty() ? "" : ":\n" + child->messages));

    ReopenFigures figures;

    // The sets hold different names, the counters hold lines. Both are compared because a set
    // hides duplicates: with A and B expected, the lines A, B, B give an equal set but a count of
    // 3 against 2.
    std::set<std::string> restored, streamed;
    std::size_t restoredCount = 0, streamedCount = 0;
    std::istringstream lines(child->output);
    std::string rest;
    for (std::string line; std::getline(lines, line);) {
        if (AfterPrefix(line, kRestored, &rest)) restored.insert(rest), ++restoredCount;
        else if (AfterPrefix(line, kStreamed, &rest)) streamed.insert(rest), ++streamedCount;
        else if (AfterPrefix(line, kBound, &rest)) figures.boundModel = rest;
        else if (AfterPrefix(line, kSamples, &rest)) figures.samples += std::strtoull(rest.c_str(), nullptr, 10);
    }
    figures.restoredModels = restoredCount;
    figures.streamedModels = streamedCount;
    if (restored != expectedModels || restoredCount != expectedModels.size())
        return Result::Failure("the reopened scene's models differ from the saved ones: " +
                               Difference(expectedModels, restored));
    if (streamed != expectedModels || streamedCount != restoredCount)
        return Result::Failure("the reopened device made or lost models while it streamed: " +
                               Difference(expectedModels, streamed));
    if (figures.samples == 0)
        return Result::Failure("the reopened device took no sample from the server stored in the scene");
    if (figures.boundModel.empty()) return Result::Failure("the reopened device is bound to no model");
    return figures;
}

}  // namespace orhost::cli
