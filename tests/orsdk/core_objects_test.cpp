// Live-object accounting, FBDelete, handles and status flags.
#include "fbsdk/fbsdk.h"
#include "orhost/host_side.h"
#include "orhost/live_objects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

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

// A component whose state must start on a cache line of its own, as an animation node's.
class Aligned : public FBComponent {
public:
    const char* ClassName() const override { return "Aligned"; }
    alignas(256) double mState[4] = {};
};

TEST(LiveObjects, HostAllocatorKeepsAnOverAlignedClassOnItsAlignmentAndFBDeleteFreesIt)
{
    const int allocatedBefore = orhost::HostAllocatedCount();
    std::vector<FBComponent*> objects;
    for (int i = 0; i < 8; ++i) {
        auto* aligned = new Aligned;
        auto* node = new FBAnimationNode(i, "n", "Lcl Translation");
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % alignof(Aligned), 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(node) % alignof(FBAnimationNode), 0u);
        objects.insert(objects.end(), {aligned, node});
    }
    EXPECT_EQ(orhost::HostAllocatedCount(), allocatedBefore + 16);
    EXPECT_EQ(orhost::LiveObjectCount("Aligned"), 8);
    for (FBComponent* object : objects) object->FBDelete();
    EXPECT_EQ(orhost::HostAllocatedCount(), allocatedBefore);
    EXPECT_EQ(orhost::LiveObjectCount("Aligned"), 0);
}

// A device makes its output nodes one after another and walks them every sample: they lie
// side by side (across the pool's slabs of 256), and a deleted node's place is taken by the
// next node made, not left as a hole while the heap grows.
TEST(LiveObjects, NodesMadeOneAfterAnotherLieSideBySideAndADeletedNodesPlaceIsReused)
{
    std::vector<FBAnimationNode*> nodes;
    for (int i = 0; i < 600; ++i) nodes.push_back(new FBAnimationNode(i, "n", "Lcl Translation"));
    const std::uintptr_t stride = (sizeof(FBAnimationNode) + 63) / 64 * 64;
    int adjacent = 0;
    for (std::size_t i = 1; i < nodes.size(); ++i)
        adjacent += reinterpret_cast<std::uintptr_t>(nodes[i]) - reinterpret_cast<std::uintptr_t>(nodes[i - 1]) ==
                    stride;
    // Only the step from one slab to the next (and a block freed by an earlier test of
    // this program) may break the row.
    EXPECT_GE(adjacent, 590) << "of " << nodes.size() - 1 << " steps";

    FBAnimationNode* deleted = nodes[300];
    deleted->FBDelete();
    auto* next = new FBAnimationNode(600, "n", "Lcl Translation");
    EXPECT_EQ(next, deleted);
    nodes[300] = next;
    for (FBAnimationNode* node : nodes) node->FBDelete();
}

#if defined(__SANITIZE_ADDRESS__)
// The pool keeps a deleted node's block for the next one: AddressSanitizer must still see a
// use of the node after its deletion.
TEST(LiveObjectsDeathTest, AUseOfADeletedNodeIsStillCaughtUnderAddressSanitizer)
{
    EXPECT_DEATH(
        {
            auto* node = new FBAnimationNode(0, "n", "Lcl Translation");
            node->FBDelete();
            double value[3];
            node->ReadData(value);
        },
        "use-after-poison");
}
#endif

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

// Thousands of components leaving in a scattered order and others taking their places:
// every live one is still found, no departed one is, and the count follows.
TEST(Handles, StayExactThroughManyArrivalsAndDepartures)
{
    constexpr std::size_t kCount = 5000;
    int destroyed = 0;
    const int before = orhost::LiveObjectTotal();
    // Kept in place, so that no departed component's address is handed out again.
    std::vector<std::optional<Tracked>> objects(kCount);
    std::vector<Tracked*> addresses;
    for (auto& object : objects) addresses.push_back(&object.emplace(&destroyed));
    const auto expectLiveExactly = [&](const char* step) {
        int live = 0;
        for (std::size_t i = 0; i < kCount; ++i) {
            EXPECT_EQ(FBGetFBObject(addresses[i]), objects[i] ? addresses[i] : nullptr) << step << ", #" << i;
            live += objects[i].has_value();
        }
        EXPECT_EQ(orhost::LiveObjectTotal(), before + live) << step;
    };
    expectLiveExactly("all made");

    for (std::size_t i = 0; i < kCount; i += 3) objects[i].reset();
    expectLiveExactly("every third gone");
    for (std::size_t i = kCount; i-- > 0;)
        if (i % 7 < 4) objects[i].reset();
    expectLiveExactly("most gone, the last first");
    for (std::size_t i = 0; i < kCount; i += 2)
        if (!objects[i]) addresses[i] = &objects[i].emplace(&destroyed);
    expectLiveExactly("every second made again");
    for (auto& object : objects) object.reset();
    expectLiveExactly("all gone");
}

TEST(StatusFlags, AreSetAndClearedIndependently)
{
    FBComponent object;
    for (FBObjectStatus flag :
         {kFBStatusCreating, kFBStatusStoring, kFBStatusRetrieving, kFBStatusDestroying, kFBStatusMerging})
        EXPECT_FALSE(object.GetObjectStatus(flag));
    orhost::HostSide::SetObjectStatus(object, kFBStatusCreating, true);
    orhost::HostSide::SetObjectStatus(object, kFBStatusMerging, true);
    orhost::HostSide::SetObjectStatus(object, kFBStatusCreating, false);
    EXPECT_FALSE(object.GetObjectStatus(kFBStatusCreating));
    EXPECT_TRUE(object.GetObjectStatus(kFBStatusMerging));
    EXPECT_FALSE(object.GetObjectStatus(kFBStatusDestroying));
}

}  // namespace
