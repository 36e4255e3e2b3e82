// The device base class: properties, status event, base operations, nodes and binding roots.
#include "fbsdk/fbsdk.h"
#include "orhost/host_side.h"
#include "orhost/host_system.h"
#include "orhost/live_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace ORSDK2019;

namespace {

// The counter is atomic because the event is also raised by a write from a second thread. The
// sender is a plain pointer and is read only before that thread starts.
struct StatusListener {
    std::atomic<int> calls{0};
    HISender lastSender = nullptr;
    void OnStatusChange(HISender sender, HKEvent)
    {
        ++calls;
        lastSender = sender;
    }
};

TEST(DeviceBase, StartsOfflineAndRaisesTheStatusEventOnEveryOnlineWrite)
{
    FBDevice device("Optical");
    EXPECT_STREQ(device.LongName.Get(), "Optical");
    EXPECT_FALSE(device.Online);
    EXPECT_FALSE(device.RecordMode);
    EXPECT_FALSE(device.Locked);
    EXPECT_EQ(device.ModelTemplate.GetCount(), 0);

    StatusListener listener;
    device.OnStatusChange.Add(&listener, &StatusListener::OnStatusChange);
    device.Online = true;
    // Writes the value the flag already has. It must raise the event again, which is why two calls
    // are expected below.
    device.Online = true;
    device.Status = "Initialized";
    EXPECT_EQ(listener.calls.load(), 2) << "only the online flag raises it, every time it is written";
    EXPECT_EQ(listener.lastSender, device.GetHIObject());

    std::thread other([&] { device.Online = false; });
    // After the join the count must already include the other thread's write: the event may not be
    // put off until some later step.
    other.join();
    EXPECT_EQ(listener.calls.load(), 3);
    // The listener is declared after the device and so is destroyed first. It is taken off the
    // event here so that the device does not keep a pointer to an object that is gone.
    device.OnStatusChange.Remove(&listener, &StatusListener::OnStatusChange);
}

// The base class starts and stops nothing. It answers most operations with the current online
// flag, kOpInit with true in either state, and kOpAutoDetect and the unlisted value 6 with false.
TEST(DeviceBase, BaseOperationsReportTheOnlineStateAndChangeNothing)
{
    FBDevice device("d");
    struct Case {
        kDeviceOperations operation;
        bool whenOffline, whenOnline;
    };
    const Case cases[] = {{kOpInit, true, true},
                          {kOpStart, false, true},
                          {kOpStop, false, true},
                          {kOpReset, false, true},
                          {kOpDone, false, true},
                          {kOpAutoDetect, false, false},
                          {static_cast<kDeviceOperations>(6), false, false}};
    for (const Case& c : cases) {
        // Set afresh for each case, so that an operation that changed the flag could not affect
        // the cases after it.
        device.Online = false;
        EXPECT_EQ(device.DeviceOperation(c.operation), c.whenOffline) << c.operation;
        EXPECT_FALSE(device.Online) << c.operation;
        device.Online = true;
        EXPECT_EQ(device.DeviceOperation(c.operation), c.whenOnline) << c.operation;
        EXPECT_TRUE(device.Online) << c.operation;
    }
}

TEST(DeviceBase, OutputNodesBelongToTheDeviceAndDieWithIt)
{
    const int before = orhost::LiveObjectCount("FBAnimationNode");
    auto* device = new FBDevice("d");
    // The last argument comes back from GetBufferType. Leaving it out, as in the next call, gives
    // true.
    FBAnimationNode* local = device->AnimationNodeOutCreate(0, "Alpha:Head", "Lcl Translation", false);
    FBAnimationNode* global = device->AnimationNodeOutCreate(1, "Alpha:Hips_Rotation", "Lcl Rotation");
    EXPECT_FALSE(local->GetBufferType());
    EXPECT_TRUE(global->GetBufferType());
    EXPECT_EQ(global->GetUserId(), 1);
    EXPECT_STREQ(global->LongName.Get(), "Alpha:Hips_Rotation");
    EXPECT_EQ(global->GetOwner(), device);
    EXPECT_EQ(orhost::HostSide::AnimationNodesOut(*device), (std::vector<FBAnimationNode*>{local, global}));

    FBDevice other("other");
    EXPECT_FALSE(other.AnimationNodeDestroy(local)) << "another device's node is not this one's to destroy";
    EXPECT_EQ(orhost::LiveObjectCount("FBAnimationNode"), before + 2);
    // Deleting the device deletes both nodes with it, so local and global are dangling from here
    // on and only the count may be checked.
    device->FBDelete();
    EXPECT_EQ(orhost::LiveObjectCount("FBAnimationNode"), before);
}

// Nodes destroyed from the front, the back and the middle, often enough that the device's
// list closes its gaps, with new nodes made in between: the nodes left keep their creation
// order and the first of them leads, and a node destroyed already, or another device's, is
// refused without being touched.
TEST(DeviceBase, OutputNodesKeepCreationOrderThroughDestroysAnywhere)
{
    const int before = orhost::LiveObjectCount("FBAnimationNode");
    FBDevice device("d");
    FBDevice other("other");
    FBAnimationNode* foreign = other.AnimationNodeOutCreate(0, "Other:Head", "Lcl Translation");
    int made = 0;
    std::vector<FBAnimationNode*> left;
    // The counter goes on across calls, so each node gets an id and a name that no earlier node of
    // this device had. The vector is the model that the device's list is compared with.
    const auto make = [&](int count) {
        for (int i = 0; i < count; ++i, ++made)
            left.push_back(
                device.AnimationNodeOutCreate(made, ("N" + std::to_string(made)).c_str(), "Lcl Translation"));
    };
    make(40);
    // Which of the nodes left each destroy takes (as a share of their count) and how many
    // nodes are made after it.
    struct Step {
        double at;
        int make;
    };
    // Eight steps destroy eight nodes and make three, so the list shrinks by five per cycle while
    // the front, back and middle are hit in turn.
    const Step steps[] = {{0.0, 0}, {0.0, 0}, {1.0, 0}, {0.5, 0}, {0.0, 3}, {1.0, 0}, {0.3, 0}, {0.0, 0}};
    for (int round = 0; !left.empty(); ++round) {
        const Step step = steps[round % std::size(steps)];
        // A share of 1.0 gives the count itself, one past the end, so the index is capped at the
        // last node. With 37 nodes left, 0.5 gives 18 and 0.3 gives 11.
        const auto index = std::min(left.size() - 1, static_cast<std::size_t>(step.at * double(left.size())));
        FBAnimationNode* node = left[index];
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(index));
        ASSERT_TRUE(device.AnimationNodeDestroy(node)) << round;
        // The node is already deleted, so the device may only compare the pointer and not follow
        // it. This has to come before make, because a new node could be given the same address and
        // would then be destroyed rightly.
        EXPECT_FALSE(device.AnimationNodeDestroy(node)) << round << ": destroyed already";
        EXPECT_FALSE(device.AnimationNodeDestroy(foreign)) << round;
        // Stops refilling so that the list really runs empty. Rounds 0 to 59 add 7 * 3 = 21 nodes
        // to the first 40, so round 60 destroys the last of 61. Its step would otherwise make
        // three more.
        if (round < 60) make(step.make);
        ASSERT_EQ(orhost::HostSide::AnimationNodesOut(device), left) << round;
        EXPECT_EQ(orhost::HostSide::FirstAnimationNodeOut(device), left.empty() ? nullptr : left.front()) << round;
        // The extra 1 is the other device's node, which must survive every refused attempt to
        // destroy it.
        EXPECT_EQ(orhost::LiveObjectCount("FBAnimationNode"), before + 1 + static_cast<int>(left.size())) << round;
    }
    // The first node after an empty list has to become the leading one again, with nothing left
    // over from those destroyed.
    make(1);
    EXPECT_EQ(orhost::HostSide::AnimationNodesOut(device), left) << "a node made after all went";
    EXPECT_EQ(orhost::HostSide::FirstAnimationNodeOut(device), left.front());
    EXPECT_EQ(orhost::HostSide::AnimationNodesOut(other), (std::vector<FBAnimationNode*>{foreign}));
}

// Both threads count at the same time, 1000 each. An increment lost between them would leave the
// total below 2000.
TEST(DeviceBase, CountsAcknowledgedSamplesFromAnyThread)
{
    FBDevice device("d");
    std::thread input([&] {
        for (int i = 0; i < 1000; ++i) device.AckOneSampleReceived();
    });
    for (int i = 0; i < 1000; ++i) device.AckOneSampleReceived();
    input.join();
    EXPECT_EQ(orhost::HostSide::GetAckCount(device), 2000u);
}

// The templates are asked in list order and one without a model is skipped. "Performer" is both
// the first template's model and the binding root but is entered once, so with the entry already
// in the array there are three.
TEST(DeviceBase, BindingRootsAreTheRootTemplatesModelsThenTheBindingRootEachOnce)
{
    FBDevice device("d");
    FBModelNull performer("Performer"), other("Other"), extra("Extra");
    FBModelTemplate first("Trelm", "Optical", kFBModelTemplateRoot), second("Trelm", "Optical", kFBModelTemplateRoot),
        unbound("Trelm", "Optical", kFBModelTemplateRoot);
    device.ModelTemplate.Add(&first);
    device.ModelTemplate.Add(&unbound);
    device.ModelTemplate.Add(&second);
    first.Model = &performer;
    second.Model = &other;
    device.ModelBindingRoot = &performer;

    FBArrayTemplate<FBModel*> roots;
    roots.Add(&extra);
    device.ModelBindingRootsList(roots);
    ASSERT_EQ(roots.GetCount(), 3);
    EXPECT_EQ(roots[0], &extra) << "the array is appended to";
    EXPECT_EQ(roots[1], &performer);
    EXPECT_EQ(roots[2], &other);

    FBModelNull restored("Restored");
    // This root is no template's model, so it is added after them: Performer, Other, Restored.
    device.ModelBindingRoot = &restored;
    FBArrayTemplate<FBModel*> again;
    device.ModelBindingRootsList(again);
    ASSERT_EQ(again.GetCount(), 3);
    EXPECT_EQ(again[2], &restored);
}

TEST(DeviceBase, DeletedDeviceLeavesNoTemplateHolderBehind)
{
    auto* device = new FBDevice("d");
    auto* root = new FBModelTemplate("Trelm", "Optical", kFBModelTemplateRoot);
    device->ModelTemplate.Add(root);
    // The device does not own its templates: the root must survive this call, because the lines
    // below still use it.
    device->FBDelete();
    // Deleting the template must reach only the lists that still hold it, not the deleted
    // device's (the sanitizer build catches a stale one).
    FBModelTemplate other("Trelm", "Other", kFBModelTemplateRoot);
    other.Children.Add(root);
    // The template takes itself out of the list that still holds it, so the other template is left
    // without a dangling child.
    root->FBDelete();
    EXPECT_EQ(other.Children.GetCount(), 0);
}

}  // namespace
