// Scene models: hierarchy, label names, namespaces, deletion and global placement.
#include "fbsdk/fbsdk.h"
#include "orhost/host_side.h"
#include "orhost/host_system.h"
#include "orhost/live_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace ORSDK2019;

namespace {

// Checks what the scene does with its models when they are linked, renamed, looked up by name and
// deleted. The tests act through the SDK's own calls and use HostSide to read what those calls do
// not show, such as the model list, the namespaces and the global matrix. Most models are made
// with new and their pointers dropped, because the scene keeps hold of them and the fixture clears
// it after each test. Creation order matters throughout: it settles which of several models with
// the same name is found, and it is the order in which the scene lists them.
class SceneTest : public ::testing::Test {
protected:
    // Runs after the test body has returned, so local devices, templates and models are already
    // gone and only scene models are left to clear. The live counts must be read after ClearScene.
    // They are summed over the three model classes used here, so one left over of any of them
    // fails the test.
    void TearDown() override
    {
        orhost::ClearScene();
        EXPECT_EQ(orhost::LiveObjectCount("FBModelNull") + orhost::LiveObjectCount("FBModelMarker") +
                      orhost::LiveObjectCount("FBModelSkeleton"),
                  0);
    }
    FBScene* Scene() { return FBSystem().Scene; }
};

TEST_F(SceneTest, ChildrenReparentAndRefuseCycles)
{
    auto* root = new FBModelNull("Performer");
    auto* other = new FBModelNull("Other");
    auto* hips = new FBModelSkeleton("Alpha:Hips");
    auto* spine = new FBModelSkeleton("Alpha:Spine");
    EXPECT_EQ(root->Children.Add(hips), 0);
    EXPECT_EQ(hips->Children.Add(spine), 0);
    EXPECT_EQ(hips->Parent.Get(), root);

    // Adding a model that already has a parent moves it. The 0 is its index in the new list, and
    // the old list must shrink in the same call, or hips would stand in two places.
    EXPECT_EQ(other->Children.Add(hips), 0);
    EXPECT_EQ(hips->Parent.Get(), other);
    EXPECT_EQ(root->Children.GetCount(), 0) << "the former parent lost it";

    // The chain is now other, hips, spine, so other is a grandparent of spine. Looking at the
    // direct parent alone would miss this cycle; the check has to climb to the top.
    EXPECT_EQ(spine->Children.Add(other), -1) << "an ancestor cannot become a child";
    EXPECT_EQ(spine->Children.Add(spine), -1);
    EXPECT_EQ(other->Parent.Get(), nullptr);

    EXPECT_TRUE(other->Children.Remove(hips));
    EXPECT_EQ(hips->Parent.Get(), nullptr);
}

TEST_F(SceneTest, FindsTheFirstModelMadeUnderAWholeLabelName)
{
    auto* first = new FBModelNull("Alpha:RootNode");
    // Has the same name as the first but another class, so that after the first is deleted the
    // type tells which model is found. The next one differs by a trailing digit and must not
    // match, since whole names are compared.
    new FBModelMarker("Alpha:RootNode");
    new FBModelNull("Alpha:RootNode2");
    EXPECT_EQ(FBFindModelByLabelName("Alpha:RootNode"), first);
    EXPECT_EQ(FBFindModelByLabelName("Alpha"), nullptr);
    EXPECT_EQ(FBFindModelByLabelName("alpha:rootnode"), nullptr);
    EXPECT_EQ(FBFindModelByLabelName(nullptr), nullptr);
    // Deleting the first holder must pass the name on to the next one made, not drop the name. The
    // ASSERT that follows guards the call through the pointer after it.
    first->FBDelete();
    ASSERT_NE(FBFindModelByLabelName("Alpha:RootNode"), nullptr);
    EXPECT_TRUE(FBFindModelByLabelName("Alpha:RootNode")->Is(FBModelMarker::TypeInfo));
}

TEST_F(SceneTest, DeletingAModelDetachesItEverywhere)
{
    auto* root = new FBModelNull("Root");
    auto* group = new FBModelNull("Beta:RootNode");
    auto* marker = new FBModelMarker("Beta:Head");
    root->Children.Add(group);
    group->Children.Add(marker);
    FBModelTemplate subject("Trelm", "Beta", kFBModelTemplateNull);
    subject.Model = group;
    FBDevice device("device");
    device.ModelBindingRoot = group;

    // At this point group is a child of root, the parent of marker, and the target of two
    // properties. One deletion has to cut all four links, or one of them would keep a pointer to a
    // dead model.
    group->FBDelete();
    EXPECT_EQ(root->Children.GetCount(), 0);
    EXPECT_EQ(marker->Parent.Get(), nullptr) << "its children stay, without a parent";
    EXPECT_EQ(subject.Model.Get(), nullptr) << "a template bound to it is unbound";
    EXPECT_EQ(device.ModelBindingRoot.Get(), nullptr);
    EXPECT_EQ(orhost::HostSide::GetModels(*Scene()), (std::vector<FBModel*>{root, marker}));
}

// A model is found under the name it has now, the first in creation order of those with
// that name; a reference follows its property from model to model.
TEST_F(SceneTest, FindsModelsUnderTheirCurrentNamesAndClearsOnlyReferencesToTheDeletedOne)
{
    auto* a = new FBModelMarker("Alpha:Head");
    auto* b = new FBModelMarker("Beta:Head");
    auto* c = new FBModelMarker("Alpha:Head");
    // All three models now share one name. Renaming must not move b to the end: its place between
    // a and c counts from when it was made, although c held the name earlier.
    b->LongName = "Alpha:Head";
    EXPECT_EQ(FBFindModelByLabelName("Alpha:Head"), a);
    EXPECT_EQ(FBFindModelByLabelName("Beta:Head"), nullptr) << "renamed away";
    a->LongName = "Gamma:Head";
    EXPECT_EQ(FBFindModelByLabelName("Alpha:Head"), b) << "b was made before c";
    EXPECT_EQ(FBFindModelByLabelName("Gamma:Head"), a);
    EXPECT_TRUE(Scene()->NamespaceExist("Gamma"));

    FBModelTemplate head("Alpha", "Alpha:Head", kFBModelTemplateMarker);
    FBModelTemplate other("Alpha", "Alpha:Other", kFBModelTemplateMarker);
    head.Model = a;
    // Moves head from a to b, so deleting a must leave head alone while still clearing other. A
    // stale note that head refers to a would wrongly clear it.
    head.Model = b;
    other.Model = a;
    a->FBDelete();
    EXPECT_EQ(head.Model.Get(), b) << "no longer refers to the deleted model";
    EXPECT_EQ(other.Model.Get(), nullptr);
    b->FBDelete();
    EXPECT_EQ(head.Model.Get(), nullptr);
    EXPECT_EQ(FBFindModelByLabelName("Alpha:Head"), c);
    EXPECT_EQ(orhost::HostSide::GetModels(*Scene()), (std::vector<FBModel*>{c}));
}

// Models renamed back and forth among a few names (onto names that older and newer models
// hold) and deleted in a scattered order: each name finds the first model, in creation
// order, that has it now, and the scene lists the models left in creation order.
TEST_F(SceneTest, EachNameFindsItsFirstModelThroughRenamesAndDeletions)
{
    const std::string names[] = {"Alpha:A", "Alpha:B", "Beta:A"};
    std::vector<FBModel*> models;  // in creation order; null once deleted
    // Deals the names out in turn: models 0, 3, 6 and 9 start as Alpha:A, 1, 4, 7 and 10 as
    // Alpha:B, and the rest as Beta:A.
    for (int i = 0; i < 12; ++i) models.push_back(new FBModelMarker(names[i % 3].c_str()));
    for (int step = 0; step < 40; ++step) {
        // As 7 and 12 have no common factor, twelve steps in a row visit each slot once: 0, 7, 2,
        // 9, 4 and so on. Taken by reference, so that setting it to null marks the slot itself as
        // deleted.
        FBModel*& model = models[static_cast<std::size_t>(step * 7) % models.size()];
        if (!model) continue;
        // Every fourth step deletes, which reaches slots 9, 1 and 5 and then the same slots again.
        // Those later visits find null and are skipped, so nine models remain at the end.
        if (step % 4 == 3) {
            model->FBDelete();
            model = nullptr;
        } else {
            // Step 0 renames model 0 from Alpha:A to Alpha:B, which makes model 3 the first
            // Alpha:A. Step 2 gives model 2 the name it already has, so a rename to the same name
            // is covered too.
            model->LongName = names[(step * 5 + 1) % 3].c_str();
        }
        std::vector<FBModel*> left;
        for (FBModel* at : models)
            if (at) left.push_back(at);
        EXPECT_EQ(orhost::HostSide::GetModels(*Scene()), left) << step;
        for (const std::string& name : names) {
            // Works out the expected answer by a plain scan of the remaining models in creation
            // order, so it does not depend on how the scene looks names up.
            const auto first = std::find_if(left.begin(), left.end(),
                                            [&](FBModel* at) { return at->LongName.Get().str() == name; });
            EXPECT_EQ(FBFindModelByLabelName(name.c_str()), first == left.end() ? nullptr : *first)
                << step << ": " << name;
        }
    }
}

// Many properties refer to one model and move away from it, or go, in a scattered order:
// deleting a model clears exactly those that still refer to it.
TEST_F(SceneTest, DeletingAModelClearsExactlyTheReferencesLeftOnIt)
{
    auto* first = new FBModelMarker("Alpha:First");
    auto* second = new FBModelMarker("Alpha:Second");
    std::vector<std::unique_ptr<FBModelTemplate>> templates;
    for (int i = 0; i < 40; ++i) {
        templates.push_back(
            std::make_unique<FBModelTemplate>("Alpha", ("Alpha:" + std::to_string(i)).c_str(), kFBModelTemplateMarker));
        templates.back()->Model = first;
    }
    // Moves the 14 templates at multiples of 3 to second; the other 26 stay on first.
    for (std::size_t i = 0; i < templates.size(); i += 3) templates[i]->Model = second;
    // Destroys 8 templates, at 1, 6, 11 up to 36. Of these, 6, 21 and 36 referred to second and
    // five to first, so 11 and 21 references remain. Deleting a model later must not touch the
    // properties that went with them.
    for (std::size_t i = 1; i < templates.size(); i += 5) templates[i].reset();
    // Template 2 was neither moved nor destroyed. Setting the same model again must leave it as
    // one reference that is still cleared when first goes.
    templates[2]->Model = first;  // set again to the model it has

    first->FBDelete();
    for (std::size_t i = 0; i < templates.size(); ++i) {
        if (!templates[i]) continue;
        EXPECT_EQ(templates[i]->Model.Get(), i % 3 == 0 ? second : nullptr) << i;
    }
    second->FBDelete();
    for (std::size_t i = 0; i < templates.size(); ++i) {
        if (!templates[i]) continue;
        EXPECT_EQ(templates[i]->Model.Get(), nullptr) << i;
    }
}

TEST_F(SceneTest, NamespacesOutliveTheirModelsUntilDeleted)
{
    auto* hips = new FBModelSkeleton("Alpha:Hips");
    auto* head = new FBModelMarker("Alpha:Head");
    // A name without a colon brings in no namespace, so the list below holds Alpha alone.
    new FBModelNull("Plain");
    EXPECT_TRUE(Scene()->NamespaceExist("Alpha"));
    EXPECT_FALSE(Scene()->NamespaceExist("Alp"));
    EXPECT_FALSE(Scene()->NamespaceExist("Plain"));
    EXPECT_EQ(orhost::HostSide::GetNamespaces(*Scene()), (std::vector<std::string>{"Alpha"}));

    hips->FBDelete();
    // With hips deleted and head renamed, no model is named under Alpha any more, yet the
    // namespace must still be there.
    head->LongName = "Gamma:Head";
    EXPECT_TRUE(Scene()->NamespaceExist("Alpha")) << "a namespace lasts until it is deleted";
    EXPECT_TRUE(Scene()->NamespaceExist("Gamma")) << "a rename brings its namespace in";

    EXPECT_TRUE(Scene()->NamespaceDelete("Gamma"));
    EXPECT_STREQ(head->LongName.Get(), "Head") << "its models lose the namespace";
    EXPECT_FALSE(Scene()->NamespaceExist("Gamma"));
    EXPECT_FALSE(Scene()->NamespaceDelete("Gamma"));
    // An empty namespace can still be deleted, and the result is true because it existed. The
    // second delete of Gamma gave false because it no longer did.
    EXPECT_TRUE(Scene()->NamespaceDelete("Alpha"));
    EXPECT_FALSE(Scene()->NamespaceExist(nullptr));
}

TEST_F(SceneTest, GlobalPlacementComposesAncestorsTranslateThenRotateXYZ)
{
    auto* root = new FBModelNull("Root");
    auto* child = new FBModelNull("Child");
    root->Children.Add(child);
    root->Translation = FBVector3d(10, 0, 0);
    // The root's rotation turns the child's offset but not the root's own translation: (5, 0, 0)
    // becomes (0, 5, 0), and adding (10, 0, 0) gives (10, 5, 0). Rotating after adding would give
    // (0, 15, 0).
    root->Rotation = FBVector3d(0, 0, 90);
    child->Translation = FBVector3d(5, 0, 0);

    const FBVector3d global = orhost::HostSide::GetGlobalTranslation(*child);
    EXPECT_NEAR(global[0], 10, 1e-9);
    EXPECT_NEAR(global[1], 5, 1e-9) << "the root's 90 degrees about Z turns the child's offset onto +Y";
    EXPECT_NEAR(global[2], 0, 1e-9);

    // X first, then Y: (0, 1, 0) turned 90 about X gives (0, 0, 1), then 90 about Y gives (1, 0, 0).
    child->Translation = FBVector3d(0, 0, 0);
    child->Rotation = FBVector3d(90, 90, 0);
    // Puts the root back to identity, so the global matrix read below is the child's own rotation.
    root->Translation = FBVector3d(0, 0, 0);
    root->Rotation = FBVector3d(0, 0, 0);
    const auto m = orhost::HostSide::GetGlobalMatrix(*child);
    // The elements are stored row by row, four to a row, so 1, 5 and 9 are the second column. With
    // Y applied before X, local +Y would end on +Z and the 1 would be in m[9] instead.
    EXPECT_NEAR(m[1], 1, 1e-9);  // column for local +Y, row X
    EXPECT_NEAR(m[5], 0, 1e-9);
    EXPECT_NEAR(m[9], 0, 1e-9);
}

TEST_F(SceneTest, ModelsStartShownWithDefaultLook)
{
    // A local model, destroyed at the end of the body, before TearDown clears the scene.
    FBModelMarker marker("m");
    EXPECT_TRUE(marker.Show.Get());
    EXPECT_EQ(marker.ShadingMode.Get(), kFBModelShadingDefault);
    marker.Color = FBColor(0.3, 0.9, 1.0);
    marker.ShadingMode = kFBModelShadingHard;
    EXPECT_EQ(marker.Color.Get(), FBColor(0.3, 0.9, 1.0));
    EXPECT_EQ(marker.ShadingMode.Get(), kFBModelShadingHard);
}

}  // namespace
