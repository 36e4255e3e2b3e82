/*
 * Runs the device through its operation codes and checks the texts, flags, root template and
 * reference-time entry that each one leaves behind. The failing Start cases stop at successive
 * stages: no reader, no connection, no frame, no timecode. A full run then goes from Init through
 * Start and Stop to Done. Tests that need connection settings or the timecode switch write them
 * before Init. A failed Start can still leave the device online, so the return value, Online and
 * mStreamStarted are checked separately.
 */
#include "device_test_support.h"

#include <orhost/host_system.h>
#include <orhost/live_objects.h>
#include <test_support/refusing_port.h>

#include <chrono>
#include <cmath>

using namespace ORSDK2019;

namespace {

// Scans the host's list by name and stops at the first match, so it shows that an entry exists but
// not how many there are.
bool HasReferenceTime(const std::string& name)
{
    for (const auto& entry : orhost::ReferenceTimes())
        if (entry.name == name) return true;
    return false;
}

class DeviceOperationsTest : public DeviceTest {};

TEST_F(DeviceOperationsTest, InitSetsTextsPeriodAndOneRootTemplate)
{
    ASSERT_TRUE(device->DeviceOperation(kOpInit));

    EXPECT_EQ(device->Status.Get().str(), "Initialized");
    EXPECT_EQ(device->Information.Get().str(), "Version: 1.0.1.0");
    EXPECT_EQ(device->HardwareVersionInfo.Get().str(), "Trelm Stream Plugin");
    // One period at 120 Hz is about 0.008333 s; the tolerance of one nanosecond absorbs the
    // conversion through FBTime.
    EXPECT_NEAR(FBTime(device->SamplingPeriod).GetSecondDouble(), 1.0 / 120.0, 1e-9);
    // -1 stands for no registered reference time; a Start with timecode makes the index zero or
    // higher, and Stop puts -1 back.
    EXPECT_EQ(device->mReferenceTimeIndex, -1);
    EXPECT_FALSE(device->mModelBound);

    FBModelTemplate* root = device->mRootTemplate;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Prefix.Get().str(), "Trelm");
    EXPECT_EQ(root->LongName.Get().str(), "Optical");
    EXPECT_EQ(root->Style.Get(), kFBModelTemplateRoot);
    EXPECT_EQ(device->ModelTemplate.GetCount(), 1);
    // The stored index and the stored pointer must name the same template in the device's list.
    EXPECT_EQ(device->ModelTemplate[device->mRootTemplateIndex], root);

    // A second Init forgets the first root and publishes another.
    ASSERT_TRUE(device->DeviceOperation(kOpInit));
    // The earlier root stays in the list, so the count reaches 2 and the new root sits at
    // zero-based index 1.
    EXPECT_EQ(device->ModelTemplate.GetCount(), 2);
    EXPECT_EQ(device->mRootTemplateIndex, 1);
    EXPECT_NE(device->mRootTemplate, root);
}

TEST_F(DeviceOperationsTest, StartWithoutReaderFailsAndLeavesDeviceOffline)
{
    device->DeviceOperation(kOpInit);
    // Removed after Init, so Start is the first operation to find the reader missing.
    device->mDataReader.reset();
    EXPECT_FALSE(device->DeviceOperation(kOpStart));
    EXPECT_EQ(device->Information.Get().str(), "Cannot access data reader.");
    EXPECT_FALSE(device->Online);
    EXPECT_FALSE(device->mStreamStarted);

    // Reset shows its status and ends as Start does.
    EXPECT_FALSE(device->DeviceOperation(kOpReset));
    // Status keeps the text set by Reset while Information carries the reason from Start, so the
    // two properties differ after one call.
    EXPECT_EQ(device->Status.Get().str(), "Resetting");
    EXPECT_EQ(device->Information.Get().str(), "Cannot access data reader.");
    // Stop without a reader has nothing to disconnect.
    EXPECT_TRUE(device->DeviceOperation(kOpStop));
}

TEST_F(DeviceOperationsTest, StartWithUnreachableServerGivesUpAfterTheTimeOut)
{
    // Held until the end of the test, because the port has to stay reserved while Start tries to
    // connect to it.
    const test_support::RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    const std::string port = std::to_string(refusing.Port());
    ORSDK2019::FBConfigFile("@TrelmOpticalDevice.txt").Set("Lumbrel", "HostPort", port.c_str());
    ORSDK2019::FBConfigFile("@TrelmOpticalDevice.txt").Set("Lumbrel", "HostAddress", "127.0.0.1");
    device->DeviceOperation(kOpInit);

    // A steady clock keeps the measured time independent of changes to the system clock.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(device->DeviceOperation(kOpStart));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(device->Information.Get().str(), "Cannot connect to server.");
    EXPECT_FALSE(device->Online);
    // The lower bound shows that Start keeps trying instead of giving up at the first refusal; the
    // upper bound catches a Start that waits far too long.
    EXPECT_GE(seconds, 4.5);
    EXPECT_LT(seconds, 9.0);
}

TEST_F(DeviceOperationsTest, StartWithoutFrameFailsAfterGoingOnline)
{
    StartServer(true);  // stepped and never stepped: no frame arrives
    WriteConnectionSettings();
    device->DeviceOperation(kOpInit);
    EXPECT_FALSE(device->DeviceOperation(kOpStart));
    EXPECT_EQ(device->Information.Get().str(), "Could not put device in streaming mode");
    // The connection succeeds before the wait for a frame, so Online is already true when Start
    // returns false; only mStreamStarted shows that streaming never began.
    EXPECT_TRUE(device->Online);
    EXPECT_FALSE(device->mStreamStarted);
}

TEST_F(DeviceOperationsTest, StartWithTimecodeOnAndNoTimecodeInStreamFails)
{
    // With false as the first argument frames do arrive, which takes Start past the frame check
    // and on to the timecode check.
    StartServer(false, lumbrel::server::TimecodeStandard::None);
    WriteConnectionSettings();
    ORSDK2019::FBConfigFile("@TrelmOpticalDevice.txt").Set("Lumbrel", "UseTimecode", "1");
    device->DeviceOperation(kOpInit);
    EXPECT_FALSE(device->DeviceOperation(kOpStart));
    EXPECT_EQ(device->Information.Get().str(), "Stream does not contain time code");
    EXPECT_TRUE(device->Online);
    EXPECT_EQ(device->mReferenceTimeIndex, -1);
}

TEST_F(DeviceOperationsTest, StartStopAndShutdownWithTimecode)
{
    StartServer(false, lumbrel::server::TimecodeStandard::Pal25);
    WriteConnectionSettings();
    ORSDK2019::FBConfigFile("@TrelmOpticalDevice.txt").Set("Lumbrel", "UseTimecode", "1");
    // Taken before Init creates the root, so an equal count after Done shows that the template was
    // destroyed and not merely taken off the list.
    const int templatesBefore = orhost::LiveObjectCount("FBModelTemplate");
    device->DeviceOperation(kOpInit);

    ASSERT_TRUE(device->DeviceOperation(kOpStart)) << device->Information.Get().str();
    EXPECT_EQ(device->Information.Get().str(), "Started");
    EXPECT_EQ(device->Status.Get().str(), "Please perform model binding");
    EXPECT_TRUE(device->Online);
    EXPECT_TRUE(device->mStreamStarted);
    EXPECT_GE(device->mReferenceTimeIndex, 0);
    EXPECT_TRUE(HasReferenceTime("TrelmOpticalTimecode"));

    // A second Start without a Stop keeps a single entry.
    ASSERT_TRUE(device->DeviceOperation(kOpStart));
    // Counted by hand because HasReferenceTime would also return true for two entries; each
    // comparison adds 0 or 1.
    int entries = 0;
    for (const auto& entry : orhost::ReferenceTimes()) entries += entry.name == "TrelmOpticalTimecode";
    EXPECT_EQ(entries, 1);

    EXPECT_TRUE(device->DeviceOperation(kOpStop));
    EXPECT_FALSE(device->Online);
    // Stop has to clear the index along with the host's entry, or the device would keep an index
    // to an entry that is gone.
    EXPECT_EQ(device->mReferenceTimeIndex, -1);
    EXPECT_FALSE(HasReferenceTime("TrelmOpticalTimecode"));

    EXPECT_TRUE(device->DeviceOperation(kOpDone));
    EXPECT_EQ(device->Status.Get().str(), "Shutting down");
    EXPECT_EQ(device->mRootTemplate, nullptr);
    EXPECT_EQ(device->mRootTemplateIndex, -1);
    EXPECT_EQ(device->ModelTemplate.GetCount(), 0);
    EXPECT_EQ(orhost::LiveObjectCount("FBModelTemplate"), templatesBefore);
    // A second shutdown finds nothing to do.
    EXPECT_TRUE(device->DeviceOperation(kOpDone));
}

TEST_F(DeviceOperationsTest, OtherCodesGoToTheBaseDevice)
{
    // The base answers false for auto-detect and for codes it does not know.
    EXPECT_FALSE(device->DeviceOperation(kOpAutoDetect));
    EXPECT_FALSE(device->DeviceOperation(static_cast<kDeviceOperations>(6)));
}

TEST_F(DeviceOperationsTest, UnbindClearsTheBindingOnly)
{
    device->DeviceOperation(kOpInit);
    // Set by hand, so the unbind path can be tested without a server or a real binding.
    device->mModelBound = true;
    FBModelTemplate* root = device->mRootTemplate;
    EXPECT_TRUE(device->ModelTemplateUnBindNotify(0, root));
    EXPECT_FALSE(device->mModelBound);
    EXPECT_EQ(device->mRootTemplate, root);
}

}  // namespace
