// The server dies in the middle of a take and comes back on the same port while the host
// runs threaded: nothing crashes, no call into the device holds a host thread for long,
// the keys recorded before the fault stay in the take (and none is added while the server
// is away), a binding meanwhile keeps the models, and after a Reset the device streams
// into the same models again.
#include "stress_fixture.h"

#include <test_support/refusing_port.h>

#include "orhost/host_side.h"
#include <algorithm>
#include <iostream>
#include <map>
#include <vector>

using namespace ORSDK2019;

namespace {

bool SameKey(const FBAnimationKey& a, const FBAnimationKey& b)
{
    return a.mTime == b.mTime && std::equal(std::begin(a.mValue), std::end(a.mValue), std::begin(b.mValue));
}

class ServerRestartTest : public PluginStressTest {};

TEST_F(ServerRestartTest, TakeKeepsItsKeysAndAResetStreamsIntoTheSameModels)
{
    ASSERT_NO_FATAL_FAILURE(StartServer(0));
    const std::uint16_t port = server->Port();
    FBDevice* device = StartBoundDevice();
    ASSERT_NE(device, nullptr);
    FBModel* head = FBFindModelByLabelName("Alpha:Alpha_LFHD");
    ASSERT_NE(head, nullptr);
    const std::vector<FBModel*> modelsBefore = host->Models();

    ASSERT_TRUE(host->RunThreaded(orhost::ThreadRates{120.0, 1.0, 10.0}));
    host->StartRecording();
    const std::uint64_t samplesAtStart = orhost::HostSide::GetAckCount(*device);
    ASSERT_TRUE(WaitFor([&] { return orhost::HostSide::GetAckCount(*device) >= samplesAtStart + 20; },
                        std::chrono::seconds(5)));

    // The server goes away while the take records; what was keyed so far is kept aside. Its
    // port stays ours meanwhile, so the server can come back on it.
    server.reset();
    auto heldPort = std::make_unique<test_support::RefusingPort>(port);
    ASSERT_EQ(heldPort->Port(), port) << "the closed server's port could not be held";
    const auto keysBeforeFault = TakeKeys(*host->CurrentTake());
    ASSERT_EQ(keysBeforeFault.size(), 6u) << "two markers, two segments with two nodes each (slots are not keyed)";
    for (const auto& [name, keys] : keysBeforeFault) EXPECT_GE(keys.size(), 10u) << name;
    const std::uint64_t inputsAtFault = host->InputNotifyCount();
    const std::uint64_t evaluationsAtFault = host->EvaluationCount();
    // Frames that came before the close may still be keyed; once the device has told the
    // loss, nothing more is: a key while the server is away would be a made-up pose.
    ASSERT_TRUE(WaitFor([&] { return device->Status.Get().str() == "Connection lost"; }, std::chrono::seconds(5)))
        << "the device did not tell the loss: " << device->Status.Get().str();
    const auto keysInOutage = TakeKeys(*host->CurrentTake());
    // The user binds again while the server is away: the scene keeps its models.
    EXPECT_TRUE(host->Bind(device, host->RootTemplate(device), root));
    EXPECT_EQ(host->Models(), modelsBefore) << "a binding without a server made or dropped models";
    EXPECT_TRUE(WaitFor([&] { return host->InputNotifyCount() > inputsAtFault + 10; }, std::chrono::seconds(5)))
        << "the input thread stalled on the lost server";
    EXPECT_TRUE(WaitFor([&] { return host->EvaluationCount() > evaluationsAtFault + 10; }, std::chrono::seconds(5)))
        << "the evaluation thread stalled on the lost server";

    // Back on the same port, with the head somewhere else; the take ends after it.
    heldPort.reset();
    ASSERT_NO_FATAL_FAILURE(StartServer(port, {300, 400, 500}));
    ASSERT_EQ(server->Port(), port);
    host->StopRecording();
    const auto keysAfter = TakeKeys(*host->CurrentTake());
    for (const auto& [name, keys] : keysBeforeFault) {
        const auto after = keysAfter.find(name);
        ASSERT_NE(after, keysAfter.end()) << name << " lost its curve";
        ASSERT_EQ(after->second.size(), keysInOutage.at(name).size()) << name << " was keyed while the server was gone";
        ASSERT_GE(after->second.size(), keys.size()) << name;
        for (std::size_t i = 0; i < keys.size(); ++i)
            EXPECT_TRUE(SameKey(after->second[i], keys[i])) << name << " key " << i << " changed";
    }

    EXPECT_TRUE(host->DeviceOperation(device, kOpReset)) << device->Information.Get().str();
    EXPECT_EQ(device->Information.Get().str(), "Started");
    EXPECT_TRUE(WaitFor([&] { return IsAt(head, FBVector3d(30, 40, 50)); }, std::chrono::seconds(5)))
        << "the head marker stayed at " << head->Translation.Get()[0] << ", " << head->Translation.Get()[1] << ", "
        << head->Translation.Get()[2];
    host->StopThreads();
    EXPECT_EQ(host->Models(), modelsBefore) << "the reset made or dropped models";
    EXPECT_EQ(FBFindModelByLabelName("Alpha:Alpha_LFHD"), head);

    // The fault may hold a thread no longer than the reader's bounded waits allow; the
    // main thread's figure includes the Reset's connect.
    const orhost::CallbackDurations longest = host->LongestCallbacks();
    std::cout << "server restart: longest callback ms: main " << longest.mainMs << ", evaluation "
              << longest.evaluationMs << ", input " << longest.inputMs << ", user interface " << longest.userInterfaceMs
              << "\n";
    EXPECT_LT(longest.evaluationMs, 1000.0);
    EXPECT_LT(longest.inputMs, 1000.0);
    EXPECT_LT(longest.userInterfaceMs, 1000.0);
    EXPECT_LT(longest.mainMs, 1000.0);
}

}  // namespace
