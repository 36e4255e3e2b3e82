// A take recorded by `orhost record` from a real lumbrel-server process, through the
// fault-proxy where the network misbehaves: every key a new pose at the host's default
// evaluation rate, a lost stream told and its gap named, keys resuming with --reconnect,
// jitter never emptying the catalogue, a stop signal (Ctrl-C, SIGTERM, a terminal closing) or
// a reader of the output that goes away keeping the take, options checked first, a
// host behind the stream keying its backlog at the stop or naming what the take misses, a
// host stopped a while keeping its connection, a take across midnight going on into the
// next day.
//
// TRELM_JITTER_RUNS sets how many jittery takes the jitter test records (default 4; the
// "soak" entry runs 20).
#include "playback_recording.h"
#include "process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The number after "label: " in the output, or -1.
double Number(const std::string& output, const std::string& label)
{
    std::smatch found;
    if (!std::regex_search(output, found, std::regex(label + ": (-?[0-9.]+)"))) return -1;
    return std::stod(found[1].str());
}

int PortOf(const std::string& listeningLine)
{
    std::smatch port;
    if (!std::regex_search(listeningLine, port, std::regex(":([0-9]+) "))) return -1;
    return std::stoi(port[1].str());
}

std::string TextOf(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Callbacks {
    double main = -1, evaluation = -1, input = -1, userInterface = -1;
};

Callbacks LongestCallbacks(const std::string& output)
{
    std::smatch found;
    Callbacks callbacks;
    if (std::regex_search(output, found,
                          std::regex("longest callback ms: main ([0-9.]+), evaluation ([0-9.]+), input ([0-9.]+), "
                                     "user interface ([0-9.]+)"))) {
        callbacks = {std::stod(found[1]), std::stod(found[2]), std::stod(found[3]), std::stod(found[4])};
    }
    return callbacks;
}

// For each node, the lengths of its runs of equal consecutive keys longer than one key,
// leaving out the runs the take's start or end cuts short. A stage that stands still gives
// long runs; an evaluation that missed samples gives runs of two or three keys on every
// moving node.
std::map<std::string, std::vector<std::size_t>> RepeatRuns(const playback::Recording& take)
{
    std::map<std::string, std::vector<std::size_t>> runs;
    for (const auto& [name, keys] : take.nodes) {
        const std::size_t count = keys.values.size();
        std::size_t run = 1;
        for (std::size_t i = 1; i < count; ++i) {
            if (keys.values[i] == keys.values[i - 1]) {
                ++run;
                continue;
            }
            if (run > 1 && run < i) runs[name].push_back(run);  // run < i: it did not begin with the take
            run = 1;
        }
    }
    return runs;
}

class TakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDir = fs::path(testing::TempDir()) /
               ("take_" + std::to_string(getpid()) + "_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(mDir);
        fs::create_directories(mDir);
    }
    void TearDown() override
    {
        if (!HasFailure()) fs::remove_all(mDir);
    }

    // A server on the port (0: a free one); its port.
    int StartServer(std::unique_ptr<e2e::BackgroundProcess>& server, int port = 0)
    {
        server = std::make_unique<e2e::BackgroundProcess>(
            std::vector<std::string>{LUMBREL_SERVER_PATH, "--bind", "127.0.0.1", "--port", std::to_string(port)});
        const int listening = PortOf(server->WaitForLine("listening on"));
        EXPECT_GT(listening, 0) << "the server did not say where it listens";
        return listening;
    }

    // A fault proxy in front of the server's port; its own port.
    int StartProxy(std::unique_ptr<e2e::BackgroundProcess>& proxy, int serverPort, std::vector<std::string> faults = {})
    {
        std::vector<std::string> argv{FAULT_PROXY_PATH, "--server-port", std::to_string(serverPort)};
        argv.insert(argv.end(), faults.begin(), faults.end());
        proxy = std::make_unique<e2e::BackgroundProcess>(argv);
        const int listening = PortOf(proxy->WaitForLine("fault-proxy listening on"));
        EXPECT_GT(listening, 0) << "the proxy did not say where it listens";
        return listening;
    }

    std::vector<std::string> Orhost(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {ORHOST_PATH, "--config-dir", (mDir / "config").string()});
        return arguments;
    }

    std::string Out(const std::string& name) const { return (mDir / name).string(); }

    fs::path mDir;
};

TEST_F(TakeTest, EveryKeyIsANewPoseAtTheDefaultEvaluationRateAndADisplayRateShowsRepeats)
{
    std::unique_ptr<e2e::BackgroundProcess> server;
    const std::string address = "127.0.0.1:" + std::to_string(StartServer(server));

    const e2e::ProcessResult paced =
        e2e::Run(Orhost({"record", "--server", address, "--seconds", "10", "--out", Out("paced.json")}));
    ASSERT_EQ(paced.exitCode, 0) << paced.output;
    const double samples = Number(paced.output, "samples taken");
    EXPECT_GT(samples, 700) << paced.output;
    EXPECT_GE(Number(paced.output, "frames streamed"), 1150) << "a 10 s take of a 120 Hz stage" << paced.output;
    EXPECT_EQ(Number(paced.output, "repeated poses"), 0) << paced.output;
    EXPECT_EQ(Number(paced.output, "distinct poses keyed"), samples) << paced.output;
    EXPECT_THAT(paced.output, HasSubstr("stream lost: no"));
    // Node by node: a repeat is the stage standing still (a knee held straight through the
    // stance), never a sample that evaluation did not carry to the node.
    const playback::Recording pacedTake = playback::LoadRecording(Out("paced.json"));
    for (const auto& [node, runs] : RepeatRuns(pacedTake))
        for (std::size_t run : runs) EXPECT_GE(run, 8u) << node << " repeats a key " << run - 1 << " time(s) in a row";

    const e2e::ProcessResult display = e2e::Run(Orhost(
        {"record", "--server", address, "--seconds", "3", "--evaluation-hz", "30", "--out", Out("display.json")}));
    ASSERT_EQ(display.exitCode, 0) << display.output;
    EXPECT_GT(Number(display.output, "repeated poses"), Number(display.output, "samples taken") / 3) << display.output;
    std::size_t shortRuns = 0;
    for (const auto& [node, runs] : RepeatRuns(playback::LoadRecording(Out("display.json"))))
        shortRuns += std::count_if(runs.begin(), runs.end(), [](std::size_t run) { return run < 8; });
    EXPECT_GT(shortRuns, 100u) << "a 30 Hz host keys two or three samples with one evaluation's values";
}

// Ctrl-C, a kill's default signal (as a session's end sends it) and a terminal that closes
// all end a take without --seconds as its natural end would: the take is saved whole (every
// key the summary counted) and the exit code says it is whole.
TEST_F(TakeTest, AStopSignalEndsATakeWithoutSecondsAndKeepsItsKeys)
{
    std::unique_ptr<e2e::BackgroundProcess> server;
    const std::string address = "127.0.0.1:" + std::to_string(StartServer(server));
    for (const auto& [signal, name] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        const std::string out = Out(std::string(name) + ".json");
        e2e::BackgroundProcess record(Orhost({"record", "--server", address, "--out", out}));
        ASSERT_THAT(record.WaitForLine("recording: take started", seconds(15)),
                    HasSubstr("until SIGINT, SIGTERM or SIGHUP"));
        std::this_thread::sleep_for(seconds(2));
        record.Signal(signal);
        const e2e::ProcessResult recorded = record.WaitForExit(seconds(20));
        ASSERT_EQ(recorded.exitCode, 0) << recorded.output;
        EXPECT_THAT(recorded.output, HasSubstr(std::string("recording: stopped by ") + name + " after 2."));
        EXPECT_THAT(recorded.output, HasSubstr("scene saved: " + out));

        const e2e::ProcessResult opened = e2e::Run(Orhost({"open", out}));
        EXPECT_EQ(opened.exitCode, 0) << opened.output;
        const playback::Recording take = playback::LoadRecording(out);
        ASSERT_FALSE(take.nodes.empty());
        for (const auto& [node, keys] : take.nodes) {
            const double span = static_cast<double>(keys.timeTicks.back() - keys.timeTicks.front()) /
                                playback::kTicksPerSecond;
            EXPECT_NEAR(span, 2.0, 0.25) << node;
            EXPECT_GT(keys.timeTicks.size(), 100u) << node;
            EXPECT_EQ(static_cast<double>(keys.timeTicks.size()), Number(recorded.output, "keys per node")) << node;
        }
    }
}

// `orhost record ... | head`: the summary has nowhere to go once head is done, and the take
// is still saved whole.
TEST_F(TakeTest, AReaderOfTheOutputThatGoesAwayDoesNotLoseTheTake)
{
    std::unique_ptr<e2e::BackgroundProcess> server;
    const std::string address = "127.0.0.1:" + std::to_string(StartServer(server));
    const std::string errors = Out("errors.txt");
    std::vector<std::string> argv{
        "/bin/bash", "-c", R"(err=$1; shift; "$@" 2>"$err" | head -n 1; exit "${PIPESTATUS[0]}")", "bash", errors};
    for (const std::string& argument :
         Orhost({"record", "--server", address, "--seconds", "2", "--out", Out("take.json")}))
        argv.push_back(argument);
    const e2e::ProcessResult piped = e2e::Run(argv);
    ASSERT_EQ(piped.exitCode, 0) << piped.output << "\n" << TextOf(errors);
    EXPECT_THAT(piped.output, HasSubstr("status: "));
    const playback::Recording take = playback::LoadRecording(Out("take.json"));
    ASSERT_FALSE(take.nodes.empty());
    for (const auto& [node, keys] : take.nodes) {
        const double span = static_cast<double>(keys.timeTicks.back() - keys.timeTicks.front()) /
                            playback::kTicksPerSecond;
        EXPECT_NEAR(span, 2.0, 0.1) << node;
    }
}

TEST_F(TakeTest, OptionsThatCannotGiveATakeAreRefusedBeforeConnecting)
{
    fs::create_directories(mDir / "a-folder");
    // No server listens: a check made after connecting would take the 5 s connect time-out.
    const std::string nowhere = "127.0.0.1:" + std::to_string(e2e::ClosedPort());
    struct Case {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--out", Out("missing-folder/take.json"), "--seconds", "1"}, "does not exist"},
        {{"--out", Out("a-folder"), "--seconds", "1"}, "is a folder"},
        {{"--seconds", "nan"}, "--seconds: must be a number of seconds above 0"},
        {{"--seconds", "inf"}, "--seconds: must be a number of seconds above 0"},
        {{"--seconds", "1e300"}, "at most 86400"},
        {{"--seconds", "1e10"}, "at most 86400"},
        {{"--seconds", "0"}, "--seconds: must be a number of seconds above 0"},
        {{"--seconds", "-3"}, "--seconds: must be a number of seconds above 0"},
        {{"--seconds", "ten"}, "--seconds: must be a number of seconds"},
        {{"--stall-input-ms", "500"}, "--stall-input-ms requires --seconds"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"record", "--server", nowhere};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const e2e::ProcessResult refused = e2e::Run(Orhost(arguments));
        EXPECT_EQ(refused.exitCode, 2) << c.options[1] << "\n" << refused.output;
        EXPECT_THAT(refused.output, HasSubstr(c.message)) << c.options[1];
        EXPECT_LT(refused.seconds, 2.0) << c.options[1] << ": refused only after trying to connect";
    }
}

// Keying every frame, the host's input thread stalls halfway through the take, and the take
// stops during the stall: the stop keys the frames that came before it, so a backlog that
// the client's queue (2 s of frames) held is all in the take; one that overflowed it is
// named, with exit code 4, and what was keyed is saved.
TEST_F(TakeTest, AHostBehindTheStreamAtTheStopKeysItsBacklogOrNamesTheFramesItMisses)
{
    std::unique_ptr<e2e::BackgroundProcess> server;
    const std::string address = "127.0.0.1:" + std::to_string(StartServer(server));
    constexpr double kFramePeriod = 1.0 / 120;
    struct Case {
        double seconds;
        int stallMs;  // from halfway, past the stop
        int exitCode;
        double droppedSeconds;  // of the backlog at the stop, what the queue could not hold
    } cases[] = {
        {3, 2000, 0, 0.0},  // 1.5 s of frames waiting at the stop
        {5, 3000, 4, 0.5},  // 2.5 s waiting: the oldest 0.5 s dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("a " + std::to_string(c.stallMs) + " ms stall");
        const std::string out = Out("stall-" + std::to_string(c.stallMs) + ".json");
        const e2e::ProcessResult take =
            e2e::Run(Orhost({"record", "--server", address, "--seconds", std::to_string(c.seconds), "--key-every-frame",
                             "--stall-input-ms", std::to_string(c.stallMs), "--out", out}));
        ASSERT_EQ(take.exitCode, c.exitCode) << take.output;
        EXPECT_THAT(take.output, HasSubstr("scene saved: " + out));
        EXPECT_GT(Number(take.output, "last key"), c.seconds - 0.1) << "the backlog is keyed up to the stop\n"
                                                                    << take.output;
        // Between keys, not from the take's start: the first frame may lie two periods on.
        double gap = 0;
        for (const auto& [node, keys] : playback::LoadRecording(out).nodes)
            for (std::size_t k = 1; k < keys.timeTicks.size(); ++k)
                gap = std::max(gap, (keys.timeTicks[k] - keys.timeTicks[k - 1]) / playback::kTicksPerSecond);
        std::smatch missing;
        const bool told = std::regex_search(take.output, missing,
                                            std::regex("orhost: The take misses ([0-9]+) frames"));
        if (c.droppedSeconds == 0) {
            EXPECT_FALSE(told) << take.output;
            EXPECT_LT(gap, 1.5 * kFramePeriod) << take.output;
            EXPECT_GT(Number(take.output, "poses keyed"), (c.seconds - 0.1) * 120) << take.output;
        } else {
            ASSERT_TRUE(told) << take.output;
            EXPECT_THAT(take.output, HasSubstr("frames behind the stream and the oldest were dropped"));
            EXPECT_NEAR(std::stod(missing[1].str()) * kFramePeriod, c.droppedSeconds, 0.2) << take.output;
            EXPECT_NEAR(gap, c.droppedSeconds, 0.2) << "the dropped frames leave their gap\n" << take.output;
        }
    }
}

// Sampling, a host that takes no sample for 2 s (its input thread stalled from halfway to
// the stop) leaves a hole while the stream went on: told as the host's, not as a lost
// stream, with exit code 4.
TEST_F(TakeTest, AHoleWhileTheStreamWentOnIsToldAsTheHostsOwn)
{
    std::unique_ptr<e2e::BackgroundProcess> server;
    const std::string address = "127.0.0.1:" + std::to_string(StartServer(server));
    const e2e::ProcessResult take = e2e::Run(Orhost(
        {"record", "--server", address, "--seconds", "4", "--stall-input-ms", "2500", "--out", Out("take.json")}));
    ASSERT_EQ(take.exitCode, 4) << take.output;
    EXPECT_THAT(take.output, HasSubstr("stream lost: no"));
    EXPECT_THAT(take.output, HasSubstr("while the stream went on: the host took no sample then"));
    EXPECT_THAT(take.output, Not(HasSubstr("the stream stopped")));
    EXPECT_NEAR(Number(take.output, "longest gap between keys"), 2.0, 0.25) << take.output;
    EXPECT_THAT(take.output, HasSubstr("scene saved: " + Out("take.json")));
}

// The whole host stopped for 2 s (SIGSTOP: a debugger, a suspended machine) wakes with the
// server's frames unread in its socket: the connection holds, and the hole is the host's.
TEST_F(TakeTest, AHostStoppedAWhileKeepsItsConnectionAndTellsTheHoleAsItsOwn)
{
    std::unique_ptr<e2e::BackgroundProcess> server;
    const std::string address = "127.0.0.1:" + std::to_string(StartServer(server));
    e2e::BackgroundProcess record(Orhost({"record", "--server", address, "--seconds", "6", "--out", Out("take.json")}));
    ASSERT_THAT(record.WaitForLine("recording: take started", seconds(15)), HasSubstr("for 6.000 s"));
    std::this_thread::sleep_for(seconds(2));
    record.Signal(SIGSTOP);
    std::this_thread::sleep_for(seconds(2));
    record.Signal(SIGCONT);
    const e2e::ProcessResult take = record.WaitForExit(seconds(30));
    ASSERT_EQ(take.exitCode, 4) << take.output;
    EXPECT_THAT(take.output, HasSubstr("stream lost: no"));
    EXPECT_THAT(take.output, Not(HasSubstr("Connection lost")));
    EXPECT_THAT(take.output, HasSubstr("while the stream went on: the host took no sample then"));
    EXPECT_NEAR(Number(take.output, "longest gap between keys"), 2.0, 0.3) << take.output;
    EXPECT_GT(Number(take.output, "last key"), 5.9) << take.output;
}

// Keying every frame, a server killed and started again behind --reconnect counts its frames
// from the start again: its frames go on after the gap, neither over the take's earlier keys
// nor before its start.
TEST_F(TakeTest, KeyingEveryFrameTheFramesOfARestartedServerGoOnAfterTheGap)
{
    constexpr double kTakeSeconds = 7.0;
    std::unique_ptr<e2e::BackgroundProcess> server;
    const int serverPort = StartServer(server);
    e2e::BackgroundProcess record(
        Orhost({"record", "--server", "127.0.0.1:" + std::to_string(serverPort), "--seconds",
                std::to_string(kTakeSeconds), "--key-every-frame", "--reconnect", "--out", Out("take.json")}));
    ASSERT_THAT(record.WaitForLine("recording: take started", seconds(15)), HasSubstr("take started"));
    std::this_thread::sleep_for(seconds(2));
    server->Signal(SIGKILL);
    server->WaitForExit(seconds(5));
    std::this_thread::sleep_for(seconds(1));
    ASSERT_EQ(StartServer(server, serverPort), serverPort);

    const e2e::ProcessResult recorded = record.WaitForExit(seconds(40));
    EXPECT_EQ(recorded.exitCode, 3) << recorded.output;
    EXPECT_THAT(recorded.output, HasSubstr("reconnected; keys resume"));
    // A key at a time the take already had would replace it.
    EXPECT_EQ(Number(recorded.output, "keys per node"), Number(recorded.output, "samples taken")) << recorded.output;
    const playback::Recording take = playback::LoadRecording(Out("take.json"));
    ASSERT_FALSE(take.nodes.empty());
    for (const auto& [node, keys] : take.nodes) {
        const auto at = [&](std::size_t k) {
            return static_cast<double>(keys.timeTicks[k] - take.startTicks) / playback::kTicksPerSecond;
        };
        EXPECT_GE(at(0), 0.0) << node << ": a key before the take's start";
        EXPECT_GT(at(keys.timeTicks.size() - 1), kTakeSeconds - 0.5) << node << " did not go on";
        std::vector<double> gaps;
        for (std::size_t k = 1; k < keys.timeTicks.size(); ++k)
            if (at(k) - at(k - 1) > 2.5 / 120) gaps.push_back(at(k) - at(k - 1));
        ASSERT_EQ(gaps.size(), 1u) << node << ": the restart's gap only";
        EXPECT_GT(gaps[0], 0.5) << node;
        EXPECT_LT(gaps[0], 4.0) << node;
    }
}

// Keying every frame through a link that misbehaves without breaking: frozen for less than
// the client's silence limit (a half-open link that comes back), or slower than the stream.
// The device starts and keys every frame that reached it at the frame's own time, a frame
// apart; what had not reached it by the stop is told, with exit code 4.
TEST_F(TakeTest, KeyingEveryFrameASlowOrFrozenLinkKeepsWhatArrivedAndTellsWhatCameTooLate)
{
    constexpr double kFramePeriod = 1.0 / 120;
    std::unique_ptr<e2e::BackgroundProcess> server;
    const int serverPort = StartServer(server);
    struct Case {
        const char* what;
        std::vector<std::string> proxyOptions;
        bool freezeHalfASecond;
        int exitCode;
    } cases[] = {
        {"a link frozen for 0.5 s", {}, true, 0},
        // The stream sends some 660 KB/s: frames arrive ever later, the first one too.
        {"a 200 KB/s link", {"--bytes-per-second", "200000"}, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<e2e::BackgroundProcess> proxy;
        const std::string address = "127.0.0.1:" + std::to_string(StartProxy(proxy, serverPort, c.proxyOptions));
        const std::string out = Out(std::string(c.freezeHalfASecond ? "frozen" : "slow") + ".json");
        e2e::BackgroundProcess record(
            Orhost({"record", "--server", address, "--seconds", "4", "--key-every-frame", "--out", out}));
        ASSERT_THAT(record.WaitForLine("recording: take started", seconds(15)), HasSubstr("take started"));
        if (c.freezeHalfASecond) {
            std::this_thread::sleep_for(seconds(2));
            proxy->Signal(SIGHUP);
            std::this_thread::sleep_for(milliseconds(500));
            proxy->Signal(SIGHUP);
        }
        const e2e::ProcessResult take = record.WaitForExit(seconds(40));
        ASSERT_EQ(take.exitCode, c.exitCode) << take.output;
        EXPECT_THAT(take.output, HasSubstr("stream lost: no"));
        double gap = 0;
        for (const auto& [node, keys] : playback::LoadRecording(out).nodes)
            for (std::size_t k = 1; k < keys.timeTicks.size(); ++k)
                gap = std::max(gap, (keys.timeTicks[k] - keys.timeTicks[k - 1]) / playback::kTicksPerSecond);
        EXPECT_LT(gap, 1.5 * kFramePeriod) << "keys are not a frame apart\n" << take.output;
        const double sent = Number(take.output, "frames streamed");
        const double keyed = Number(take.output, "poses keyed");
        if (c.exitCode == 0) {
            EXPECT_GE(keyed, sent - 2) << take.output;
            EXPECT_THAT(take.output, Not(HasSubstr("had not reached the host")));
        } else {
            std::smatch late;
            ASSERT_TRUE(std::regex_search(take.output, late,
                                          std::regex("the take holds ([0-9]+) of the ([0-9]+) frames the server sent "
                                                     "while it recorded: the other [0-9]+ had not reached the host "
                                                     "when the take stopped")))
                << take.output;
            EXPECT_EQ(std::stod(late[1]), keyed) << take.output;
            EXPECT_EQ(std::stod(late[2]), sent) << take.output;
            EXPECT_LT(keyed, sent / 2) << "a link at a third of the stream's rate\n" << take.output;
        }
    }
}

// Time-of-day timecode passes midnight during the take: sampled, or keyed every frame at
// each frame's timecode, the keys and the take's span go on into the next day instead of
// jumping back a day, the summary says so, and the saved take holds every key in order.
TEST_F(TakeTest, ATakeAcrossMidnightGoesOnIntoTheNextDay)
{
    struct Case {
        std::string rate;
        std::string start;  // a few seconds before midnight: the take starts before it
        bool everyFrame;
        double keysPerSecond;  // at least
    } cases[] = {
        {"30", "23:59:56:00", false, 70},
        {"29.97df", "23:59:56;00", true, 115},
    };
    constexpr double kSeconds = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        e2e::BackgroundProcess server({LUMBREL_SERVER_PATH, "--bind", "127.0.0.1", "--port", "0", "--performers", "1",
                                       "--timecode", c.rate, "--timecode-start", c.start});
        const std::string address = "127.0.0.1:" + std::to_string(PortOf(server.WaitForLine("listening on")));
        const std::string out = Out("midnight-" + c.rate + ".json");
        std::vector<std::string> arguments{"record",     "--server", address, "--seconds", std::to_string(kSeconds),
                                           "--timecode", "--out",    out};
        if (c.everyFrame) arguments.push_back("--key-every-frame");
        const e2e::ProcessResult take = e2e::Run(Orhost(arguments));
        ASSERT_EQ(take.exitCode, 0) << take.output;
        EXPECT_THAT(take.output,
                    testing::ContainsRegex("take span timecode: 23:59:5[6-9].[0-9]+ to 00:00:0[0-9].[0-9]+ "
                                           "the next day"))
            << take.output;

        const playback::Recording recording = playback::LoadRecording(out);
        const double start = recording.startTicks / playback::kTicksPerSecond;
        EXPECT_GT(start, 86395.0);
        EXPECT_NEAR(recording.stopTicks / playback::kTicksPerSecond - start, kSeconds, 0.3);
        ASSERT_FALSE(recording.nodes.empty());
        // Sampled keys count the sampling time from the start's timecode, while the span
        // ends at the stop's timecode label: within a label of each other.
        const auto frame = static_cast<std::int64_t>(playback::kTicksPerSecond / 29.97);
        for (const auto& [node, keys] : recording.nodes) {
            EXPECT_GE(keys.timeTicks.front(), recording.startTicks) << node;
            EXPECT_LE(keys.timeTicks.back(), recording.stopTicks + frame) << node;
            EXPECT_GT(static_cast<double>(keys.timeTicks.size()), c.keysPerSecond * (kSeconds - 0.3)) << node;
            for (std::size_t k = 1; k < keys.timeTicks.size(); ++k)
                ASSERT_LT(keys.timeTicks[k] - keys.timeTicks[k - 1], playback::kTicksPerSecond / 10)
                    << node << ": keys " << k - 1 << " and " << k << " lie apart";
        }
    }
}

// Sampling through a link slower than the stream, the frames sampled come ever later and
// the take keys poses that old at the host's time: the device tells it while the take
// records, and orhost record exits 4 with that message. Ordinary jitter tells nothing.
TEST_F(TakeTest, SamplingThroughALinkSlowerThanTheStreamTellsThatTheStreamComesLate)
{
    std::unique_ptr<e2e::BackgroundProcess> server;
    const int serverPort = StartServer(server);
    struct Case {
        const char* what;
        std::vector<std::string> proxyOptions;
        int exitCode;
    } cases[] = {
        {"a 200 KB/s link", {"--bytes-per-second", "200000"}, 4},
        {"every fifth message held 250 ms", {"--hold-every", "5", "--hold-ms", "250"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<e2e::BackgroundProcess> proxy;
        const std::string address = "127.0.0.1:" + std::to_string(StartProxy(proxy, serverPort, c.proxyOptions));
        const e2e::ProcessResult take = e2e::Run(Orhost({"record", "--server", address, "--seconds", "3"}));
        EXPECT_EQ(take.exitCode, c.exitCode) << take.output;
        EXPECT_THAT(take.output, HasSubstr("stream lost: no"));
        if (c.exitCode == 0) {
            EXPECT_THAT(take.output, Not(HasSubstr("The stream comes late")));
            continue;
        }
        EXPECT_THAT(take.output, HasSubstr("information: The stream comes late: its newest frame was "));
        EXPECT_THAT(take.output, HasSubstr("orhost: The stream comes late: "));
    }
}

// The server dies during a take and comes back on its port with a scene of one performer
// of the two: with --reconnect, the curves of the one still streamed resume, the other's
// keep what they had and get no key after the fault (none at the origin), and orhost names
// the nodes that got no key after the reconnect.
TEST_F(TakeTest, AServerBackWithAnotherSceneResumesOnlyWhatItStillStreams)
{
    std::unique_ptr<e2e::BackgroundProcess> server;
    const int port = StartServer(server);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    constexpr double kTakeSeconds = 7.0;
    e2e::BackgroundProcess record(Orhost({"record", "--server", address, "--seconds", std::to_string(kTakeSeconds),
                                          "--reconnect", "--out", Out("take.json")}));
    ASSERT_THAT(record.WaitForLine("recording: take started", seconds(15)), HasSubstr("take started"));
    std::this_thread::sleep_for(seconds(2));
    server->Signal(SIGKILL);
    server->WaitForExit(seconds(5));
    server = std::make_unique<e2e::BackgroundProcess>(std::vector<std::string>{
        LUMBREL_SERVER_PATH, "--bind", "127.0.0.1", "--port", std::to_string(port), "--performers", "1"});
    ASSERT_THAT(server->WaitForLine("stage:"), HasSubstr("1 walking performer (Alpha)"));

    const e2e::ProcessResult recorded = record.WaitForExit(seconds(40));
    EXPECT_EQ(recorded.exitCode, 3) << recorded.output;
    std::smatch named;
    ASSERT_TRUE(std::regex_search(recorded.output, named,
                                  std::regex("([0-9]+) of ([0-9]+) keyed nodes got no key after the device reconnected "
                                             "at ([0-9.]+) s: the server no longer streams what they are bound to")))
        << recorded.output;
    const double reconnectedAt = std::stod(named[3]);

    const playback::Recording take = playback::LoadRecording(Out("take.json"));
    std::size_t alphaNodes = 0, betaNodes = 0;
    for (const auto& [node, keys] : take.nodes) {
        const double last = (keys.timeTicks.back() - take.startTicks) / playback::kTicksPerSecond;
        if (node.rfind("Alpha:", 0) == 0) {
            ++alphaNodes;
            EXPECT_GT(last, kTakeSeconds - 0.5) << node << " did not resume";
        } else if (node.rfind("Beta:", 0) == 0) {
            ++betaNodes;
            EXPECT_LT(last, reconnectedAt) << node << " was keyed after the server came back without Beta";
            for (const Eigen::Vector3d& value : keys.values)
                EXPECT_FALSE(value.isZero() && node.find("Rotation") == std::string::npos)
                    << node << " keyed at the origin";
        }
    }
    EXPECT_GT(alphaNodes, 0u);
    EXPECT_EQ(std::stoul(named[1]), betaNodes) << recorded.output;
    EXPECT_EQ(std::stoul(named[2]), alphaNodes + betaNodes) << recorded.output;
}

// The faults, each put into a take 2 s after it started.
enum class Fault { PauseServer3s, KillAndRestartServer, GarbleMessage, CutConnections, FreezeLink3s };

struct FaultCase {
    Fault fault;
    bool reconnect;
    bool keyEveryFrame = false;
};

std::string Name(const testing::TestParamInfo<FaultCase>& info)
{
    const char* names[] = {"ServerPausedFor3s", "ServerKilledAndRestarted", "GarbledMessage", "ConnectionsCut",
                           "LinkFrozenFor3s"};
    return std::string(names[static_cast<int>(info.param.fault)]) + (info.param.reconnect ? "WithReconnect" : "") +
           (info.param.keyEveryFrame ? "KeyingEveryFrame" : "");
}

class FaultTest : public TakeTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, TheLossIsToldAndTheGapNamedAndReconnectResumesTheCurves)
{
    constexpr double kTakeSeconds = 9.0;
    constexpr auto kFaultAfter = seconds(2);
    const FaultCase param = GetParam();
    std::unique_ptr<e2e::BackgroundProcess> server, proxy;
    const int serverPort = StartServer(server);
    const std::string address = "127.0.0.1:" + std::to_string(StartProxy(proxy, serverPort));

    std::vector<std::string> arguments{"record", "--server",      address, "--seconds", std::to_string(kTakeSeconds),
                                       "--out",  Out("take.json")};
    if (param.reconnect) arguments.push_back("--reconnect");
    if (param.keyEveryFrame) arguments.push_back("--key-every-frame");
    e2e::BackgroundProcess record(Orhost(arguments));
    ASSERT_THAT(record.WaitForLine("recording: take started", seconds(15)), HasSubstr("take started"));
    std::this_thread::sleep_for(kFaultAfter);

    const auto faultAt = Clock::now();
    switch (param.fault) {
    case Fault::PauseServer3s: server->Signal(SIGSTOP); break;
    case Fault::KillAndRestartServer: server->Signal(SIGKILL); break;
    case Fault::GarbleMessage: proxy->Signal(SIGUSR1); break;
    case Fault::CutConnections: proxy->Signal(SIGUSR2); break;
    case Fault::FreezeLink3s: proxy->Signal(SIGHUP); break;  // nothing passes, nothing is closed
    }
    const std::string told = record.WaitForLine("status: Connection lost", seconds(3));
    const double toldAfter = SecondsSince(faultAt);
    EXPECT_THAT(told, HasSubstr("Connection lost")) << "the device did not tell the loss";
    EXPECT_LT(toldAfter, 1.3) << "the device told the loss " << toldAfter << " s after the fault";
    if (param.fault == Fault::PauseServer3s) {
        std::this_thread::sleep_until(faultAt + seconds(3));
        server->Signal(SIGCONT);
    } else if (param.fault == Fault::FreezeLink3s) {
        std::this_thread::sleep_until(faultAt + seconds(3));
        proxy->Signal(SIGHUP);
    } else if (param.fault == Fault::KillAndRestartServer) {
        server->WaitForExit(seconds(5));
        std::this_thread::sleep_until(faultAt + seconds(1));
        ASSERT_EQ(StartServer(server, serverPort), serverPort);
    }

    const e2e::ProcessResult recorded = record.WaitForExit(seconds(40));
    EXPECT_EQ(recorded.exitCode, 3) << recorded.output;
    EXPECT_THAT(recorded.output, HasSubstr("scene saved: "));
    std::smatch gap;
    ASSERT_TRUE(std::regex_search(recorded.output, gap,
                                  std::regex("the stream stopped ([0-9.]+) s into the take \\(the device told the loss "
                                             "at ([0-9.]+) s\\); keys are missing for ([0-9.]+) s")))
        << recorded.output;
    // The fault came 2 s after this test read "take started", which it may read late on a
    // loaded machine, and frames sent before it may still reach the device late through the
    // proxy: so the stop lies at 2 s or later in the take, and never after the told loss.
    const double stopped = std::stod(gap[1]);
    const double toldInTake = std::stod(gap[2]);
    EXPECT_GT(stopped, 2.0 - 0.6) << "when the stream stopped";
    EXPECT_LT(stopped, 2.0 + 1.5) << "when the stream stopped";
    EXPECT_GE(toldInTake - stopped, -0.05) << "keys after the loss was told";
    EXPECT_LT(toldInTake - stopped, 1.6) << "the loss was told long after the last frame";
    const double missing = std::stod(gap[3]);

    const playback::Recording take = playback::LoadRecording(Out("take.json"));
    ASSERT_FALSE(take.nodes.empty());
    double lastKey = 0;
    for (const auto& [node, keys] : take.nodes) {
        lastKey = std::max(lastKey,
                           static_cast<double>(keys.timeTicks.back() - take.startTicks) / playback::kTicksPerSecond);
        // Keying every frame, frames after a reset lie after the outage, not over the keys
        // made before it or before the take (a restarted server counts its frames afresh, a
        // paused one stopped counting).
        EXPECT_GE(keys.timeTicks.front(), take.startTicks) << node << " keyed before the take";
    }
    if (param.reconnect) {
        EXPECT_THAT(recorded.output, HasSubstr("reconnected; keys resume"));
        // The keys after the gap continue the curves the take had before it, node by node.
        for (const auto& [node, keys] : take.nodes) {
            const double first = static_cast<double>(keys.timeTicks.front() - take.startTicks) /
                                 playback::kTicksPerSecond;
            const double last = static_cast<double>(keys.timeTicks.back() - take.startTicks) /
                                playback::kTicksPerSecond;
            EXPECT_LT(first, 1.0) << node;
            EXPECT_GT(last, kTakeSeconds - 0.5) << node << " did not resume";
        }
        // Back within a few seconds of the server (the garbled stream at once), not at the end.
        const bool threeSecondFault = param.fault == Fault::PauseServer3s || param.fault == Fault::FreezeLink3s;
        EXPECT_LT(missing, threeSecondFault ? 5.5 : 4.5) << recorded.output;
    } else {
        EXPECT_GT(missing, kTakeSeconds - 2.0 - 1.0) << recorded.output;
        EXPECT_LT(lastKey, 3.0) << "keys after the loss without a reconnect";
    }
    const Callbacks longest = LongestCallbacks(recorded.output);
    EXPECT_GE(longest.evaluation, 0) << recorded.output;
    EXPECT_LT(longest.evaluation, 600);
    EXPECT_LT(longest.input, 600);
    EXPECT_LT(longest.userInterface, 600);
    // With --reconnect the resets wait for the server to answer, so none holds the main thread
    // on the device's 5 s connect time-out while the server is stopped or down. A reset that
    // reconnects still waits for the server's welcome and first frame: 10-100 ms here, 730 ms
    // once on a loaded two-core machine under the sanitizers, just after the server resumed.
    EXPECT_LT(longest.main, 2500) << recorded.output;
    std::cout << Name({param, 0}) << ": told after " << toldAfter << " s; keys missing " << missing
              << " s; longest callback ms: main " << longest.main << ", evaluation " << longest.evaluation << ", input "
              << longest.input << ", user interface " << longest.userInterface << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(FaultCase{Fault::PauseServer3s, false}, FaultCase{Fault::PauseServer3s, true},
                      FaultCase{Fault::KillAndRestartServer, false}, FaultCase{Fault::KillAndRestartServer, true},
                      FaultCase{Fault::GarbleMessage, false}, FaultCase{Fault::GarbleMessage, true},
                      FaultCase{Fault::CutConnections, true}, FaultCase{Fault::FreezeLink3s, true},
                      FaultCase{Fault::PauseServer3s, true, true}, FaultCase{Fault::KillAndRestartServer, true, true},
                      FaultCase{Fault::CutConnections, false, true}),
    Name);

TEST_F(TakeTest, JitterNeverEmptiesTheCatalogueOrTheTake)
{
    const char* runsText = std::getenv("TRELM_JITTER_RUNS");
    const int runs = runsText ? std::max(1, std::atoi(runsText)) : 4;
    std::unique_ptr<e2e::BackgroundProcess> server;
    const int serverPort = StartServer(server);
    const std::string direct = "127.0.0.1:" + std::to_string(serverPort);
    const e2e::ProcessResult reference = e2e::Run(Orhost({"record", "--server", direct, "--seconds", "0.5"}));
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    const double subjects = Number(reference.output, "subjects"), segments = Number(reference.output, "segments"),
                 markers = Number(reference.output, "markers");
    ASSERT_GT(subjects, 0);

    // Every fifth message held 40 ms, as ordinary jitter does; every fifth run 250 ms.
    std::unique_ptr<e2e::BackgroundProcess> holdShort, holdLong;
    const std::string shortHold =
        "127.0.0.1:" + std::to_string(StartProxy(holdShort, serverPort, {"--hold-every", "5", "--hold-ms", "40"}));
    const std::string longHold =
        "127.0.0.1:" + std::to_string(StartProxy(holdLong, serverPort, {"--hold-every", "5", "--hold-ms", "250"}));
    int full = 0;
    for (int run = 0; run < runs; ++run) {
        const bool isLong = run % 5 == 4 || (runs < 5 && run == runs - 1);
        const e2e::ProcessResult take =
            e2e::Run(Orhost({"record", "--server", isLong ? longHold : shortHold, "--seconds", "0.5"}));
        const bool whole = take.exitCode == 0 && Number(take.output, "subjects") == subjects &&
                           Number(take.output, "segments") == segments && Number(take.output, "markers") == markers &&
                           Number(take.output, "poses keyed") > 0;
        EXPECT_TRUE(whole) << "run " << run << (isLong ? " (250 ms)" : " (40 ms)") << ":\n" << take.output;
        full += whole;
    }
    std::cout << "jitter: " << full << " of " << runs << " takes with the full catalogue and keys\n";
}

}  // namespace
