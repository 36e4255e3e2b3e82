// Live-object accounting, FBDelete, handles and status flags.
#include "fbsdk/fbsdk.h"
#include "orhost/live_objects.h"
#include "orhost/host_side.h"

#include <gtest/gtest.h>

using namespace ORSDK2019;

namespace {

class Tracked : public FBComponent {
public:
    explicit Tracked(int* destroyed) : mDestroyed(destroyed) {}
    const char* ClassName() const override { return "Tracked"; }
    void FBDestroy() override { ++*mDestroyed; }
    int* mDestroyed;
};

TEST(LiveObjects, CountsByClassAndFBDeleteFreesHostAllocatedObjects)
{
    int destroyed = 0;
    const int before = orhost::LiveObjectCount("Tracked");
    const int allocatedBefore = orhost::HostAllocatedCount();

    auto* first = new Tracked(&destroyed);
    auto* second = new Tracked(&destroyed);
    EXPECT_EQ(orhost::LiveObjectCount("Tracked"), before + 2);
    EXPECT_EQ(orhost::LiveObjectSnapshot()["Tracked"], before + 2);
    EXPECT_EQ(orhost::HostAllocatedCount(), allocatedBefore + 2);
    EXPECT_EQ(orhost::LiveObjectCount("NoSuchClass"), 0);

    first->FBDelete();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(orhost::LiveObjectCount("Tracked"), before + 1);
    second->FBDelete();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(orhost::LiveObjectCount("Tracked"), before);
    EXPECT_EQ(orhost::HostAllocatedCount(), allocatedBefore);
}

TEST(LiveObjects, FBDeleteOfAnObjectNotFromTheHostAllocatorOnlyDestroysIt)
{
    int destroyed = 0;
    {
        Tracked local(&destroyed);
        local.FBDelete();
        EXPECT_EQ(destroyed, 1);
        EXPECT_TRUE(local.GetObjectStatus(kFBStatusDestroying));
        EXPECT_EQ(orhost::LiveObjectCount("Tracked"), 1) << "it lives until its scope ends";
    }
    EXPECT_EQ(orhost::LiveObjectCount("Tracked"), 0);
}

TEST(Handles, FindOnlyLiveComponents)
{
    int destroyed = 0;
    auto* object = new Tracked(&destroyed);
    HIObject handle = object->GetHIObject();
    EXPECT_EQ(FBGetFBObject(handle), object);
    EXPECT_EQ(FBGetFBObject(nullptr), nullptr);
    int notAComponent = 0;
    EXPECT_EQ(FBGetFBObject(&notAComponent), nullptr);
    object->FBDelete();
    EXPECT_EQ(FBGetFBObject(handle), nullptr);
}

TEST(StatusFlags, AreSetAndClearedIndependently)
{
    FBComponent object;
    for (FBObjectStatus flag : {kFBStatusCreating, kFBStatusStoring, kFBStatusRetrieving, kFBStatusDestroying,
                                kFBStatusMerging})
        EXPECT_FALSE(object.GetObjectStatus(flag));
    orhost::HostSide::SetObjectStatus(object, kFBStatusCreating, true);
    orhost::HostSide::SetObjectStatus(object, kFBStatusMerging, true);
    orhost::HostSide::SetObjectStatus(object, kFBStatusCreating, false);
    EXPECT_FALSE(object.GetObjectStatus(kFBStatusCreating));
    EXPECT_TRUE(object.GetObjectStatus(kFBStatusMerging));
    EXPECT_FALSE(object.GetObjectStatus(kFBStatusDestroying));
}

}  // namespace
