// Model templates: tree operations and what deleting a template or node does to the lists.
#include "fbsdk/fbsdk.h"
#include "orhost/host_side.h"
#include "orhost/live_objects.h"

#include <gtest/gtest.h>

using namespace ORSDK2019;

namespace {

// Checks that template lists and the things in them stay in step when either side goes. Children,
// a device's ModelTemplate list and AnimationNodes refer to their entries without owning them:
// deleting an entry takes it out of the lists that hold it, and deleting a holder leaves its
// entries alive. Templates that a test deletes with FBDelete are made with new, the others are
// locals. The live counts are absolute, so they hold only if no earlier test left a template
// behind.
TEST(ModelTemplate, KeepsPrefixNameStyleAndChildren)
{
    FBModelTemplate root("Trelm", "Optical", kFBModelTemplateRoot);
    EXPECT_STREQ(root.Prefix.Get(), "Trelm");
    EXPECT_STREQ(root.LongName.Get(), "Optical");
    EXPECT_EQ(root.Style.Get(), kFBModelTemplateRoot);
    EXPECT_EQ(root.Model.Get(), nullptr);

    FBModelTemplate alpha("Trelm", "Alpha", kFBModelTemplateNull), beta("Trelm", "Beta", kFBModelTemplateNull);
    EXPECT_EQ(root.Children.Add(&alpha), 0);
    EXPECT_EQ(root.Children.Add(&beta), 1);
    // Adding a template again returns the index it already has, 0, rather than 2, and the list
    // keeps two entries.
    EXPECT_EQ(root.Children.Add(&alpha), 0) << "a template stands in a list once";
    EXPECT_EQ(root.Children.Add(&root), -1) << "a template cannot hold itself";
    EXPECT_EQ(root.Children.Find(&beta), 1);
    // The entries after a removed one move down, so beta goes from index 1 to 0.
    root.Children.RemoveAt(0);
    EXPECT_EQ(root.Children[0], &beta);
    root.Children.RemoveAll();
    EXPECT_EQ(root.Children.GetCount(), 0);
}

TEST(ModelTemplate, DeletedTemplateLeavesEveryListThatHeldIt)
{
    FBDevice device("device");
    auto* root = new FBModelTemplate("Trelm", "Optical", kFBModelTemplateRoot);
    auto* subject = new FBModelTemplate("Trelm", "Alpha", kFBModelTemplateNull);
    auto* segment = new FBModelTemplate("Trelm", "Alpha:Hips", kFBModelTemplateSkeleton);
    auto* other = new FBModelTemplate("Trelm", "Other", kFBModelTemplateNull);
    device.ModelTemplate.Add(root);
    root->Children.Add(subject);
    other->Children.Add(subject);
    subject->Children.Add(segment);

    // Here subject is held by two lists and holds one child itself. Both lists must drop it, while
    // segment lives on without this parent. The 3 counted below are root, segment and other.
    subject->FBDelete();
    EXPECT_EQ(root->Children.GetCount(), 0);
    EXPECT_EQ(other->Children.GetCount(), 0);
    EXPECT_EQ(orhost::LiveObjectCount("FBModelTemplate"), 3) << "its children stay alive";

    // A removed entry is no longer a holder: deleting it later touches no list it left.
    other->Children.Add(segment);
    other->Children.RemoveAll();
    segment->FBDelete();
    // The device's list is a holder like any Children list, so deleting root empties it.
    root->FBDelete();
    EXPECT_EQ(device.ModelTemplate.GetCount(), 0);
    other->FBDelete();
    EXPECT_EQ(orhost::LiveObjectCount("FBModelTemplate"), 0);
}

TEST(ModelTemplate, DestroyedNodeLeavesTemplateNodeListsAndDeletedTemplateLeavesNodes)
{
    FBDevice device("device");
    FBAnimationNode* translation = device.AnimationNodeOutCreate(0, "Alpha:Head", "Lcl Translation");
    FBAnimationNode* rotation = device.AnimationNodeOutCreate(1, "Alpha:Hips_Rotation", "Lcl Rotation");
    FBModelTemplate marker("Trelm", "Alpha:Head", kFBModelTemplateMarker);
    // Made with new because it is deleted further down while the device and its nodes are still in
    // use.
    auto* segment = new FBModelTemplate("Trelm", "Alpha:Hips", kFBModelTemplateSkeleton);
    marker.AnimationNodes.Add(translation);
    segment->AnimationNodes.Add(rotation);
    segment->AnimationNodes.Add(translation);

    // The node stands in both templates' lists and must leave both. In segment's list the other
    // node keeps its place.
    EXPECT_TRUE(device.AnimationNodeDestroy(translation));
    EXPECT_EQ(marker.AnimationNodes.GetCount(), 0);
    EXPECT_EQ(segment->AnimationNodes.Snapshot(), (std::vector<FBAnimationNode*>{rotation}));
    // The device no longer has this node, so the pointer must not be followed from here on. It is
    // passed again to show that an unknown node gives false, as null does.
    EXPECT_FALSE(device.AnimationNodeDestroy(translation));
    EXPECT_FALSE(device.AnimationNodeDestroy(nullptr));

    segment->FBDelete();
    EXPECT_EQ(orhost::HostSide::AnimationNodesOut(device), (std::vector<FBAnimationNode*>{rotation}))
        << "the device owns its nodes";
}

}  // namespace
