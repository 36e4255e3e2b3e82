// A started device whose stream stops tells it: "Connection lost" in its status and
// information texts within about a second, offline, until a Reset that reconnects puts
// "Started" back and the samples resume. A pause by the user is no loss. A binding without
// a frame to build the catalogue from is refused with a status that says so.
#include "live_device_fixture.h"

#include <orhost/host.h>
#include <orhost/host_side.h>

#include <functional>

using namespace ORSDK2019;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

class DeviceStreamLossTest : public LiveDeviceTest {
protected:
    // Host cycles without new frames until the status reads "Connection lost" or the time
    // is up; how long that took.
    double CyclesUntilLossIsTold(double longestSeconds)
    {
        const auto start = Clock::now();
        while (SecondsSince(start) < longestSeconds && device->Status.Get().str() != "Connection lost") {
            host->Step(orhost::ms(12));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return SecondsSince(start);
    }
};

TEST_F(DeviceStreamLossTest, EachWayTheStreamStopsIsToldAndAResetClearsIt)
{
    struct Case {
        const char* name;
        std::function<void(lumbrel::server::Engine&)> stop;
        double earliest;  // seconds: a silence is a loss only after about a second
        double latest;
    } cases[] = {
        {"server silent", [](lumbrel::server::Engine&) {}, 0.7, 1.6},
        {"client dropped", [](lumbrel::server::Engine& e) { e.DropAllClients(); }, 0.0, 0.5},
        {"malformed message",
         [](lumbrel::server::Engine& e) { e.SendMalformed(lumbrel::server::MalformedMessage::FailsVerifier); }, 0.0,
         0.5},
    };
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    ASSERT_TRUE(BindRoot());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sample();
        host->Step(orhost::ms(12));  // takes the stepped frame too, should it have come late
        ASSERT_TRUE(device->Online);
        const std::uint64_t acks = orhost::HostSide::GetAckCount(*device);

        c.stop(*engine);
        const double told = CyclesUntilLossIsTold(3.0);
        EXPECT_EQ(device->Status.Get().str(), "Connection lost");
        EXPECT_EQ(device->Information.Get().str(), TrelmSimpleDeviceOptical::kStreamLostInformation);
        EXPECT_GE(told, c.earliest);
        EXPECT_LE(told, c.latest);
        EXPECT_FALSE(device->Online) << "a device that delivers nothing is not online";
        EXPECT_EQ(orhost::HostSide::GetAckCount(*device), acks) << "a sample without a frame";

        // The texts stay until the user acts; a Reset that reconnects clears them.
        host->Step(orhost::ms(12));
        EXPECT_EQ(device->Status.Get().str(), "Connection lost");
        ASSERT_TRUE(OperateWithServerTicking(kOpReset)) << device->Information.Get().str();
        EXPECT_EQ(device->Information.Get().str(), "Started");
        EXPECT_EQ(device->Status.Get().str(), " ") << "Start's text for a device with a bound model";
        EXPECT_TRUE(device->Online);
        Sample();
        EXPECT_GT(orhost::HostSide::GetAckCount(*device), acks) << "no sample after the Reset";
        EXPECT_NE(device->Status.Get().str(), "Connection lost");
    }
}

TEST_F(DeviceStreamLossTest, AResetThatCannotReconnectReportsThatInstead)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    ASSERT_TRUE(BindRoot());
    engine->Stop();
    CyclesUntilLossIsTold(3.0);
    ASSERT_EQ(device->Status.Get().str(), "Connection lost");
    EXPECT_FALSE(host->DeviceOperation(device, kOpReset));
    EXPECT_EQ(device->Information.Get().str(), "Cannot connect to server.");
    EXPECT_FALSE(device->Online);
}

TEST_F(DeviceStreamLossTest, APausedStreamIsNoLoss)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    ASSERT_TRUE(BindRoot());
    Sample();
    device->SetLivePaused(true);
    EXPECT_GT(CyclesUntilLossIsTold(1.6), 1.5) << "the user's pause was told as a lost stream";
    EXPECT_TRUE(device->Online);
    device->SetLivePaused(false);
    const std::uint64_t acks = orhost::HostSide::GetAckCount(*device);
    Sample();
    EXPECT_EQ(orhost::HostSide::GetAckCount(*device), acks + 1);
}

TEST_F(DeviceStreamLossTest, ABindingWithoutAFrameIsRefusedAndSaysWhy)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    const std::size_t modelsBefore = host->Models().size();
    rootModel = host->NewModel(orhost::ModelKind::Null, "Performer");
    // No frame is stepped: the catalogue cannot be read from the server.
    const auto start = Clock::now();
    EXPECT_TRUE(host->Bind(device, host->RootTemplate(device), rootModel));
    EXPECT_LT(SecondsSince(start), 0.6) << "the binding held the host's thread";
    EXPECT_EQ(device->Status.Get().str(), TrelmSimpleDeviceOptical::kBindingRefusedStatus);
    EXPECT_FALSE(device->mModelBound);
    EXPECT_EQ(host->Models().size(), modelsBefore + 1) << "models were made for a catalogue of nothing";

    // A frame that comes late, but within the wait, is enough.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        engine->Step();
    });
    EXPECT_TRUE(host->Bind(device, host->RootTemplate(device), rootModel));
    late.join();
    EXPECT_EQ(device->Status.Get().str(), "Model bound, good to go.");
    EXPECT_TRUE(device->mModelBound);
    EXPECT_NE(FBFindModelByLabelName("Alpha:Alpha_LFHD"), nullptr);
}
