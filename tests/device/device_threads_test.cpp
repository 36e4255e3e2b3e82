// The host calls the device from several threads at once; these runs give the thread
// sanitizer something to see. They assert the end state each thread must leave.
#include "device_test_support.h"

#include <orhost/fbx_field_store.h>

#include <atomic>
#include <thread>

using namespace ORSDK2019;

namespace {

class DeviceThreadsTest : public DeviceTest {};

TEST_F(DeviceThreadsTest, PanelSettersRaceSceneStorageAndEvaluation)
{
    device->DeviceOperation(kOpInit);
    device->mDataReader->mSubjectNames = {"Alpha"};
    std::atomic<bool> stop{false};

    std::thread panel([&] {  // the user-interface thread
        for (int i = 0; i < 200; ++i) {
            device->SetUnlabeledMarkerCount(i);
            device->SetStreamMarkers(i % 2);
            device->SetLivePaused(i % 3 == 0);
            EXPECT_FALSE(device->GetUnlabeledMarkerCount().str().empty());
        }
        device->SetUnlabeledMarkerCount(199);
    });
    std::thread evaluation([&] {  // the evaluation thread
        while (!stop) {
            FBEvaluateInfo info{FBTime(), FBTime()};
            device->AnimationNodeNotify(nullptr, &info);
        }
    });
    for (int i = 0; i < 50; ++i) {  // the main thread saves the scene meanwhile
        orhost::FbxFieldStore entry;
        device->FbxStore(&entry, kFBStoreChildren);
        device->RemoveUnusedCharacters();
    }
    panel.join();
    stop = true;
    evaluation.join();

    EXPECT_EQ(Setting("UnlabeledMarkerCount"), "199");
    orhost::FbxFieldStore entry;
    device->FbxStore(&entry, kFBStoreChildren);
    ASSERT_FALSE(entry.Fields().empty());
    EXPECT_EQ(std::get<std::string>(entry.Fields()[2].values.at(0)), "199");
}

}  // namespace
